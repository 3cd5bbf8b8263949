#include "installer_needs.h"

#include "architecture.h"
#include "entry_expansion.h"
#include "file_table.h"
#include "installer.h"
#include "mapped_file.h"
#include "posix/unique_fd.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace pack {
namespace {

// An expanded setup program, held in an anonymous file while it is read.
class ExpandedProgram {
 public:
  explicit ExpandedProgram(std::span<const uint8_t> entry) {
    m_fd.reset(::memfd_create("quorin-pack-setup", MFD_CLOEXEC));
    if (!m_fd) return;
    auto length = expand_entry(entry, m_fd.get());
    if (!length || *length == 0) return;
    void* at = ::mmap(nullptr, static_cast<size_t>(*length), PROT_READ, MAP_PRIVATE, m_fd.get(), 0);
    if (at == MAP_FAILED) return;
    m_bytes = {static_cast<const uint8_t*>(at), static_cast<size_t>(*length)};
  }
  ~ExpandedProgram() {
    if (!m_bytes.empty()) ::munmap(const_cast<uint8_t*>(m_bytes.data()), m_bytes.size());
  }
  ExpandedProgram(const ExpandedProgram&) = delete;
  ExpandedProgram& operator=(const ExpandedProgram&) = delete;
  std::span<const uint8_t> bytes() const { return m_bytes; }

 private:
  posix::UniqueFd m_fd;
  std::span<const uint8_t> m_bytes;
};

struct SetupNeeds {
  std::optional<ElfNeeds> elf;
  std::string interpreter;
};

// The program the stub starts: the last row flagged SETUP, expanded when
// flagged EXPAND.
SetupNeeds setup_needs(const Installer& installer) {
  const payload::Reading table = read_table(installer.fileinfo(), installer.filedata().size());
  for (size_t i = table.rows.size(); i-- > 0;) {
    const Row& row = table.rows[i];
    if (!(row.flags_read() & FIE_SETUP)) continue;
    if (uint64_t{row.offset} + row.size > installer.filedata().size()) return {};
    const auto stored = installer.filedata().subspan(row.offset, row.size);
    if (!(row.flags_read() & FIE_EXPAND)) return {read_elf_needs(stored), script_interpreter(stored)};
    const ExpandedProgram program(stored);
    return {read_elf_needs(program.bytes()), script_interpreter(program.bytes())};
  }
  return {};
}

std::string stub_runs_on(std::span<const uint8_t> executable, const SetupNeeds& setup) {
  const auto stub = read_elf_needs(executable);
  if (!stub) return "Runs on: unknown (the stub is not a 64-bit little-endian ELF program)\n";
  std::string lines = runs_on(*stub, setup.elf, setup.interpreter) + "\n";
  if (!setup.interpreter.empty()) lines += "Setup script: #!" + setup.interpreter + "\n";
  return lines;
}

}  // namespace

std::string where_it_runs(const Installer& installer, bool with_arch) {
  const std::string arch =
      with_arch ? "Architecture: " + elf_arch(installer.executable()).value_or("unknown") + "\n" : "";
  return arch + stub_runs_on(installer.executable(), setup_needs(installer));
}

std::optional<std::string> bare_stub_listing(const std::string& path) {
  auto file = MappedFile::open(path);
  if (!file) return std::nullopt;
  auto parts = split_stub(file->bytes());
  if (!parts) return std::nullopt;
  // A plain ELF file is no stub of ours: it has no dialog to show.
  if (!parts->image) return std::nullopt;
  {
    for (const res::Entry& entry : parts->image->entries())
      if (entry.type.matches(fileinfo_type()) || entry.type.matches(filedata_type()) ||
          entry.type.matches(title_type()))
        return std::nullopt;
  }
  return "Architecture: " + elf_arch(parts->executable).value_or("unknown") + "\n" +
         stub_runs_on(parts->executable, {}) +
         "Payload: none (a stub: quorin-pack create binds a payload to a copy of it)\n";
}

void add_needs_warnings(std::vector<std::string>& warnings, std::span<const uint8_t> stub, const std::string& stub_path,
                        const std::vector<EntryRequest>& entries, bool tree) {
  if (const auto needs = read_elf_needs(stub)) {
    if (const std::string beyond = beyond_release(*needs); !beyond.empty())
      warnings.push_back("the stub " + stub_path + " needs " + beyond +
                         " where the installer runs (a released stub needs glibc " + kReleaseGlibc.text() +
                         " and nothing else); the installer fails to start on systems without it");
  }
  const auto setup =
      std::find_if(entries.rbegin(), entries.rend(), [](const EntryRequest& e) { return e.kind == EntryKind::Setup; });
  if (setup == entries.rend()) return;
  auto program = MappedFile::open(setup->path);
  if (!program) return;  // the build reports it
  if (tree) {
    if (const auto needs = read_elf_needs(program->bytes())) {
      if (const std::string beyond = beyond_release(*needs); !beyond.empty())
        warnings.push_back("the setup program " + setup->path + " needs " + beyond +
                           " where the installer runs; the tree cannot be installed on systems without it");
    }
  }
  if (const std::string interpreter = script_interpreter(program->bytes()); !interpreter.empty())
    if (const std::string concern = interpreter_concern(interpreter); !concern.empty())
      warnings.push_back(setup->path + ": " + concern);
}

}  // namespace pack
