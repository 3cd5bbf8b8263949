// Writes an installer's entries into a folder as the stub would (FIE_EXPAND
// entries expanded, others byte for byte) without running anything: the
// packer's extract and an installer's own --extract.
#pragma once

#include "inspect/result.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace inspect {

enum class Overwrite { Refuse, Replace };

struct ExtractOptions {
  Overwrite overwrite = Overwrite::Refuse;
};

// Refuses a payload that breaks any table invariant (unsafe names included)
// before touching the disk. Entries are written under temporary names in
// `dir` and renamed into place only once all are complete, so a failure
// leaves nothing behind (and removes `dir` again if it was made here).
// Renaming never follows a link at an entry's name: nothing outside `dir`
// is ever written. The setup entry gets mode 0755, the others 0644 (less
// the umask).
Status extract_payload(std::span<const uint8_t> fileinfo, std::span<const uint8_t> filedata, const std::string& dir,
                       const ExtractOptions& options, std::vector<std::string>* warnings);

// Creates `dir` and any missing parents (0777 less the umask); `created`
// receives the folders made, outermost first.
Status make_folders(const std::string& dir, std::vector<std::string>* created);

}  // namespace inspect
