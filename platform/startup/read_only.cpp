#include "read_only.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "inspect/elf_needs.h"
#include "inspect/extract.h"
#include "inspect/installer_view.h"
#include "inspect/listing.h"
#include "inspect/payload_check.h"
#include "inspect/setup_check.h"
#include "inspect/tree.h"
#include "kernel/module_file.h"
#include "kernel/run_outcome.h"
#include "payload/checked_reader.h"
#include "posix/unique_fd.h"
#include "trust/signature_check.h"

#ifndef QUORIN_VERSION
#define QUORIN_VERSION "0"
#endif

namespace platform::startup {
namespace {

constexpr int kDamaged = outcome::kCouldNotStart;
constexpr int kNotWritten = outcome::kExtractionFailed;

void say(const std::string& message) { std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, message.c_str()); }

// The installer this process is, read from its own file.
inspect::Result<inspect::InstallerView> own_installer() {
  std::string error;
  const std::span<const uint8_t> file = module_file(&error);
  if (file.empty()) return inspect::fail(error);
  return inspect::view_installer(file, module_checksum);
}

// Who signed it, as a run would show it; "Signature: none" when unsigned.
std::string signature_line(const trust::Verdict& verdict) {
  return (verdict.publisher.empty() ? "Signature: none" : verdict.publisher) + "\n";
}

int print_listing(const inspect::Listing& listing) {
  std::fputs(listing.text.c_str(), stdout);
  for (const std::string& problem : listing.problems) say(problem);
  return listing.problems.empty() ? 0 : kDamaged;
}

int check(const inspect::InstallerView& installer, const trust::Verdict& verdict) {
  const inspect::PayloadResources& payload = installer.payload;
  const inspect::VerifyReport report = inspect::verify_payload_and_tree(
      payload.fileinfo, payload.filedata, payload.title, inspect::elf_machine(installer.executable));
  for (const std::string& warning : report.warnings) say("warning: " + warning);
  for (const std::string& failure : report.failures) say(failure);
  if (!report.ok()) return kDamaged;
  std::printf("%s: OK (%s)\n%s%s", program_invocation_short_name,
              inspect::elf_arch(installer.executable).value_or("unknown").c_str(),
              inspect::where_it_runs(installer).c_str(), signature_line(verdict).c_str());
  return 0;
}

// A folder to extract into must be new or empty: the installer's files never
// mix with what is there already.
std::string unusable_folder(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return errno == ENOENT ? "" : dir + ": " + inspect::errno_text(errno);
  if (!S_ISDIR(st.st_mode)) return dir + " is not a folder";
  const posix::UniqueDir folder(::opendir(dir.c_str()));
  if (!folder) return dir + ": " + inspect::errno_text(errno);
  while (const dirent* entry = ::readdir(folder.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") return dir + " is not empty";
  }
  return "";
}

int extract(const inspect::InstallerView& installer, const std::string& dir) {
  const inspect::PayloadResources& resources = installer.payload;
  if (const std::string problem = unusable_folder(dir); !problem.empty()) return say(problem), kNotWritten;
  const payload::Reading table = payload::read_table(resources.fileinfo, resources.filedata.size());
  if (!table.ok()) return say(table.problems.front()), kDamaged;
  auto tree = inspect::read_tree(resources.fileinfo, resources.filedata);
  if (!tree) return say(tree.error()), kDamaged;
  std::vector<std::string> warnings;
  const inspect::ExtractOptions options;
  const inspect::Status done =
      *tree ? inspect::extract_tree(resources.fileinfo, resources.filedata, **tree, dir, options, &warnings)
            : inspect::extract_payload(resources.fileinfo, resources.filedata, dir, options, &warnings);
  for (const std::string& warning : warnings) say("warning: " + warning);
  if (!done) return say(done.error()), kNotWritten;
  return 0;
}

}  // namespace

int run_read_only(const Options& options) {
  if (options.action == Action::Version) return std::printf("quorin-extractor %s\n", QUORIN_VERSION), 0;
  auto installer = own_installer();
  if (options.action == Action::Help) {
    // A stub with no payload bound to it still says what it is.
    const std::string title = installer ? inspect::caption_of(installer->payload.title) : "";
    std::fputs(help_text(title).c_str(), stdout);
    return 0;
  }
  if (!installer) return say(installer.error()), kDamaged;
  // What a run would refuse is not listed, checked or unpacked either.
  const trust::Verdict verdict = trust::check_signature();
  if (verdict.refused) return say(verdict.reason), outcome::kSignatureRefused;
  switch (options.action) {
    case Action::Info: {
      inspect::Listing listing = inspect::describe_installer(*installer);
      listing.text += signature_line(verdict);
      return print_listing(listing);
    }
    case Action::List: return print_listing(inspect::list_installer(*installer));
    case Action::Check: return check(*installer, verdict);
    case Action::Extract: return extract(*installer, options.dir);
    default: return kUsageStatus;
  }
}

}  // namespace platform::startup
