// Output written under a temporary name in the target's own folder and
// renamed over the target only once complete, so a failure, or a signal,
// never leaves a half-written file under the target's name.
#pragma once

#include "inspect/signal_cleanup.h"
#include "posix/unique_fd.h"
#include "result.h"

#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>

namespace pack {

class OutputFile {
 public:
  // `mode` is filtered by the umask, as for any created file.
  static Result<OutputFile> create(const std::string& target, mode_t mode);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  ~OutputFile();  // removes the temporary file unless committed

  Status write(std::span<const uint8_t> bytes);
  // Moves on past `bytes` zero bytes without writing them: the file keeps a
  // hole there, which reads as zeros.
  Status skip_zeros(uint64_t bytes);
  // Writes over bytes already written (a field filled in once known).
  Status write_at(uint64_t offset, std::span<const uint8_t> bytes);
  // Flushes and renames onto the target. Renaming replaces a link at the
  // target rather than writing through it.
  Status commit();
  // Removes the temporary file now.
  void discard();

  int fd() const { return m_fd.get(); }
  const std::string& temp_path() const { return m_temp; }

 private:
  OutputFile() = default;
  posix::UniqueFd m_fd;
  bool m_holes = false;    // a skip may have left the file shorter than its position
  void* m_slot = nullptr;  // in the signal-cleanup registry
  std::string m_target;
  std::string m_temp;
};

// The signal cleanup is inspect's: the packer's output and scratch folders
// are registered there as the extraction's are.
using inspect::install_cleanup_on_signals;
using inspect::register_temporary;
using inspect::SignalsHeld;
using inspect::TemporaryHandle;
using inspect::unregister_temporary;

// `path`'s folder, "." when it has none.
std::string folder_of(const std::string& path);

}  // namespace pack
