/*
 * Works out which systems an installer can run on, from the ELF needs of its stub and of the
 * program it starts. setup_needs picks the setup entry and reads its stored bytes, or an expanded
 * copy held in an anonymous file. where_it_runs then joins both sets of needs into printable
 * lines.
 */
#include "inspect/elf_needs.h"

#include "inspect/entry_expansion.h"
#include "payload/checked_reader.h"
#include "posix/unique_fd.h"

#include <sys/mman.h>

namespace inspect {
namespace {

// An expanded setup program, held in an anonymous file while it is read.
class ExpandedProgram {
 public:
  explicit ExpandedProgram(std::span<const uint8_t> entry) : m_fd(anonymous_file("quorin-setup")) {
    if (!m_fd) return;
    auto length = expand_entry(entry, m_fd.get());
    // A zero length stops here because mmap refuses an empty mapping. As on the other early
    // returns, m_bytes stays empty and the destructor has nothing to unmap.
    if (!length || *length == 0) return;
    void* at = ::mmap(nullptr, static_cast<size_t>(*length), PROT_READ, MAP_PRIVATE, m_fd.get(), 0);
    if (at == MAP_FAILED) return;
    m_bytes = {static_cast<const uint8_t*>(at), static_cast<size_t>(*length)};
  }
  ~ExpandedProgram() {
    if (!m_bytes.empty()) ::munmap(const_cast<uint8_t*>(m_bytes.data()), m_bytes.size());
  }
  // A copy would unmap the same range a second time.
  ExpandedProgram(const ExpandedProgram&) = delete;
  ExpandedProgram& operator=(const ExpandedProgram&) = delete;
  std::span<const uint8_t> bytes() const { return m_bytes; }

 private:
  posix::UniqueFd m_fd;
  std::span<const uint8_t> m_bytes;
};

}  // namespace

SetupNeeds setup_needs(const PayloadResources& payload) {
  const payload::Reading table = payload::read_table(payload.fileinfo, payload.filedata.size());
  // Counting down finds the last flagged row, the same one the setup check judges.
  for (size_t i = table.rows.size(); i-- > 0;) {
    const payload::Row& row = table.rows[i];
    if (!(row.flags_read() & payload::kFlagSetup)) continue;
    // Widened before adding: in 32 bits, 0xFFFFFFF0 + 0x20 would wrap to 0x10 and pass as inside.
    if (uint64_t{row.offset} + row.size > payload.filedata.size()) return {};
    const auto stored = payload.filedata.subspan(row.offset, row.size);
    if (!(row.flags_read() & payload::kFlagExpand)) return {read_elf_needs(stored), script_interpreter(stored)};
    const ExpandedProgram program(stored);
    // Both reads must finish while program still holds its mapping; if expansion failed, they get
    // an empty span.
    return {read_elf_needs(program.bytes()), script_interpreter(program.bytes())};
  }
  return {};
}

std::string where_it_runs(std::span<const uint8_t> executable, const SetupNeeds& setup) {
  const auto stub = read_elf_needs(executable);
  if (!stub) return "Runs on: unknown (the stub is not a 64-bit little-endian ELF program)\n";
  std::string lines = runs_on(*stub, setup.elf, setup.interpreter) + "\n";
  if (!setup.interpreter.empty()) lines += "Setup script: #!" + setup.interpreter + "\n";
  return lines;
}

std::string where_it_runs(const InstallerView& installer) {
  return where_it_runs(installer.executable, setup_needs(installer.payload));
}

}  // namespace inspect
