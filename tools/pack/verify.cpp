#include "verify.h"

#include "architecture.h"
#include "entry_expansion.h"
#include "entry_name.h"
#include "file_table.h"
#include "installer.h"
#include "szdd/szdd.h"

#include <algorithm>

namespace pack {

VerifyReport verify_payload(std::span<const uint8_t> fileinfo, std::span<const uint8_t> filedata,
                            std::span<const uint8_t> title) {
  VerifyReport report;
  TableReading table = read_table(fileinfo, filedata.size());
  report.failures = std::move(table.problems);
  if (std::find(title.begin(), title.end(), uint8_t{0}) == title.end())
    report.failures.push_back("TITLE has no terminating NUL");

  bool has_setup = false;
  for (size_t i = 0; i < table.rows.size(); ++i) {
    const Row& row = table.rows[i];
    if (row.flags & FIE_SETUP) has_setup = true;
    if (uint64_t{row.offset} + row.size > filedata.size()) continue;  // already reported
    const auto bytes = filedata.subspan(row.offset, row.size);
    std::string label = "entry " + std::to_string(i + 1);
    if (row.name_terminated()) label += " (" + printable(row.name_text()) + ")";
    const bool expand = row.flags & FIE_EXPAND;
    const bool szdd_file = szdd::has_signature(bytes);
    if (expand && !szdd_file) {
      report.failures.push_back(label + ": flagged EXPAND but not an SZDD file");
      continue;
    }
    if (szdd_file) {
      if (auto expanded = expand_entry(bytes, -1); !expanded)
        report.failures.push_back(label + ": " + expanded.error());
    }
    if (szdd_file && !expand && (row.flags & (FIE_README | FIE_SETUP)))
      report.warnings.push_back(label + ": " + flag_names(row.flags) +
                                " entry is compressed but not flagged EXPAND: the installer would use the compressed bytes");
  }
  if (table.readable && table.count > 0 && !has_setup)
    report.warnings.push_back("no entry is flagged SETUP: the installer has no program to start");
  return report;
}

VerifyReport verify_installer(const std::string& path) {
  auto installer = Installer::open(path);
  if (!installer) {
    VerifyReport report;
    report.failures.push_back(installer.error());
    return report;
  }
  VerifyReport report = verify_payload((*installer)->fileinfo(), (*installer)->filedata(), (*installer)->title());
  const auto arch = elf_arch((*installer)->executable());
  report.architecture = arch.value_or("unknown");
  if (!arch) {
    report.failures.push_back("the stub in front of the image is not an ELF file");
  } else if (!canonical_arch(*arch)) {
    report.warnings.push_back("the stub is for " + *arch + ", not x86_64 or aarch64");
  }
  return report;
}

}  // namespace pack
