#include "installer_needs.h"

#include "architecture.h"
#include "file_table.h"
#include "installer.h"
#include "mapped_file.h"

#include <algorithm>

namespace pack {

std::string where_it_runs(const Installer& installer, bool with_arch) {
  const std::string arch =
      with_arch ? "Architecture: " + elf_arch(installer.executable()).value_or("unknown") + "\n" : "";
  return arch + inspect::where_it_runs(installer.view());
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
         inspect::where_it_runs(parts->executable, {}) +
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
