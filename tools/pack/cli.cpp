#include "cli.h"

#include "cli_arguments.h"

#include "architecture.h"
#include "file_table.h"
#include "inspect/extract.h"
#include "inspect/listing.h"
#include "inspect/tree.h"
#include "installer.h"
#include "installer_check.h"
#include "installer_needs.h"
#include "output_file.h"
#include "payload_builder.h"
#include "setup_info_check.h"
#include "sign_commands.h"
#include "scratch_folder.h"
#include "stub_locator.h"
#include "tree_source.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifndef QUORIN_VERSION
// A build that defines no version reports itself as "quorin-pack 0".
#define QUORIN_VERSION "0"
#endif

namespace pack {
namespace {

using inspect::ExtractOptions;
using inspect::make_folders;
using inspect::Overwrite;

constexpr int kFailure = 1;
constexpr int kUsage = 2;

const char kUsageText[] =
    "Usage: quorin-pack COMMAND [OPTION]...\n"
    "Build, list, check and unpack self-extracting installers.\n"
    "\n"
    "Commands:\n"
    "  create -o OUT --title TEXT [--arch ARCH | --stub STUB] ENTRY...\n"
    "                                                     bind a payload to the stub\n"
    "  create -o OUT --title TEXT [--arch ARCH] --tree DIR [ENTRY]...\n"
    "                                                     an installer of the folder tree DIR\n"
    "  payload -d DIR --title TEXT ENTRY...               write FILEINFO.bin, FILEDATA.bin, TITLE.bin\n"
    "  list INSTALLER                                     show the caption and the entries\n"
    "  verify [--key NAME.pub] INSTALLER                  check the trailer, table, entries and signature;\n"
    "                                                     print the SHA-256\n"
    "  keygen -o NAME [--no-passphrase] [--force]         write the key pair NAME.pub and NAME.key\n"
    "  sign --key NAME.key [SIGNING]... INSTALLER         sign (or re-sign) an installer\n"
    "  extract [--force] [--entries] INSTALLER DIR        write the entries (or the tree) into DIR, run nothing\n"
    "\n"
    "Entries, in table order (each may be preceded by --name NAME):\n"
    "  --readme FILE     the read-me text (compressed, expanded by the installer)\n"
    "  --setup FILE      the setup program (compressed, expanded by the installer)\n"
    "  --expand FILE     a file compressed and expanded by the installer\n"
    "  --compress FILE   a file left compressed (always SZDD) for the setup program, its\n"
    "                    name with the last character replaced by _ (setup.inf: setup.in_)\n"
    "  --store FILE      a file stored as it is\n"
    "\n"
    "Stubs:\n"
    "  --arch ARCH       the installed stub for x86_64 or aarch64 (default: this packer's own)\n"
    "  --stub STUB       this stub (or installer) instead\n"
    "\n"
    "Trees (quorin-setup installs the tree; it is found beside the stub):\n"
    "  --tree DIR             every file, folder and link below DIR, with modes\n"
    "  --install-to PATH      default destination (default: ~/.local, or /usr/local as root)\n"
    "  --product NAME         the name quorin-setup shows (default: the --title text)\n"
    "  --allow-absolute-links allow links to absolute paths\n"
    "  --keep-folder-modes    installed as root, folders keep write permission for group and others\n"
    "  --tree-codec zstd|xz   the tree's stream: zstd (default, fastest to install) or xz (smallest)\n"
    "  --level N              the level of the tree's stream (zstd 1 to 22, default 19; xz 1 to 9,\n"
    "                         default 9) and of --codec zstd entries\n"
    "\n"
    "Signing (create --sign NAME.key, or sign; minisign's formats):\n"
    "  --detached             also write INSTALLER.minisig, for minisign -V\n"
    "  --trusted-comment TEXT the signed comment (default: product, version, title, time)\n"
    "  --product NAME         the product named in the comment (default: the title)\n"
    "  --product-version V    its version\n"
    "  The passphrase is read from the terminal, or from the file QUORIN_PACK_PASSPHRASE_FILE names.\n"
    "\n"
    "Other options:\n"
    "  --codec CODEC     szdd (default) or zstd, for --readme, --setup and --expand\n"
    "  -j, --jobs N      compression threads (default: one per core)\n"
    "  -h, --help        show this help\n"
    "  -V, --version     show the version\n";

// Messages go to stderr, which leaves stdout to the help, the version, the listings and the OK
// line.
void error(const std::string& message) { std::fprintf(stderr, "quorin-pack: %s\n", message.c_str()); }

void warn_all(const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) std::fprintf(stderr, "quorin-pack: warning: %s\n", warning.c_str());
}

// Returns the usage status so that a caller can print and leave in one statement. With command
// "create" the first line reads "quorin-pack: create: -o OUT is required"; an empty command leaves
// that prefix out.
int usage_error(const std::string& command, const std::string& message) {
  error(command.empty() ? message : command + ": " + message);
  std::fprintf(stderr, "Try 'quorin-pack --help' for more information.\n");
  return kUsage;
}


// The entries to pack: those given, and with --tree the tree's own, then
// the setup program that installs it unless one was given.
Result<std::vector<EntryRequest>> entries_from(const Arguments& args, const std::string& arch,
                                               const ScratchFolder& work, std::vector<std::string>& warnings) {
  std::vector<EntryRequest> entries = args.entries;
  if (args.tree.empty()) return entries;
  if (work.path().empty()) return fail("cannot make a temporary folder: " + std::string(std::strerror(errno)));
  TreeOptions options;
  options.dir = args.tree;
  options.title = args.product.empty() ? *args.title : args.product;
  options.install_to = args.install_to;
  options.allow_absolute_links = args.allow_absolute_links;
  options.keep_folder_modes = args.keep_folder_modes;
  options.level = args.level;
  options.codec = args.tree_codec;
  if (options.codec == TreeCodec::Xz && options.level > 9) return fail("--level for xz goes from 1 to 9");
  options.jobs = args.jobs;
  options.work_dir = work.path();
  options.output = args.output;
  auto tree = tree_entries(options, &warnings);
  if (!tree) return fail(tree.error());
  entries.insert(entries.end(), tree->begin(), tree->end());
  const bool has_setup =
      std::any_of(entries.begin(), entries.end(), [](const EntryRequest& e) { return e.kind == EntryKind::Setup; });
  if (!has_setup) {
    auto setup = find_default_setup_program(arch);
    if (!setup) return fail(setup.error());
    entries.push_back({EntryKind::Setup, *setup, "SETUP"});
  }
  return entries;
}

// The entries to pack, after the options that apply to --tree only are
// checked. `work` is made for a tree only: a run without one leaves no
// folder behind, not even when a signal ends it.
Result<std::vector<EntryRequest>> entries_for(const Arguments& args, const std::string& arch,
                                              const std::optional<ScratchFolder>& work,
                                              std::vector<std::string>& warnings) {
  if (args.tree.empty() && (!args.install_to.empty() || args.allow_absolute_links || args.keep_folder_modes ||
                            (!args.product.empty() && args.sign_key.empty())))
    return fail(
        "--install-to, --product, --allow-absolute-links and --keep-folder-modes apply to --tree only (--product to "
        "--sign too)");
  if (auto checked = check_text_options({{"--title", args.title.value_or("")},
                                         {"--product", args.product},
                                         {"--install-to", args.install_to}});
      !checked)
    return fail(checked.error());
  auto entries = args.tree.empty() ? Result<std::vector<EntryRequest>>(args.entries)
                                   : entries_from(args, arch, *work, warnings);
  if (!entries) return entries;
  if (auto checked = check_given_setup_info(*entries); !checked) return fail(checked.error());
  return entries;
}

// A tree's installer is new: its own entries (the setup information, quorin-setup) take zstd.
Codec codec_for(const Arguments& args) { return !args.tree.empty() && !args.codec_given ? Codec::Zstd : args.codec; }

int command_create(const std::string& name, const Arguments& args) {
  if (!args.positional.empty()) return usage_error(name, "unexpected argument '" + args.positional[0] + "'");
  if (args.output.empty()) return usage_error(name, "-o OUT is required");
  if (!args.title) return usage_error(name, "--title TEXT is required");

  std::string stub_path = args.stub;
  if (stub_path.empty()) {
    auto found = find_default_stub(args.arch.empty() ? own_arch() : args.arch);
    if (!found) return error(found.error()), kFailure;
    stub_path = *found;
  }
  // The installer replaces OUT only once it is whole, but OUT must not be
  // one of the files it is made from: that input would be lost.
  if (struct stat out_st{}; ::stat(args.output.c_str(), &out_st) == 0) {
    const auto same = [&](const std::string& path) {
      struct stat st {};
      return ::stat(path.c_str(), &st) == 0 && st.st_dev == out_st.st_dev && st.st_ino == out_st.st_ino;
    };
    if (same(stub_path))
      return error("-o " + args.output + " is the stub " + stub_path + "; give another output"), kFailure;
    for (const EntryRequest& entry : args.entries)
      if (same(entry.path))
        return error("-o " + args.output + " is the input of " + option_for(entry.kind) + " " + entry.path +
                     "; give another output"),
               kFailure;
  }
  auto stub = MappedFile::open(stub_path);
  if (!stub) return error("--stub " + stub.error()), kFailure;
  auto parts = split_stub(stub->bytes());
  if (!parts) return error(stub_path + ": " + parts.error()), kFailure;
  // An installer for the wrong machine would only fail where it is shipped.
  if (const auto arch = elf_arch(parts->executable); !args.arch.empty() && arch != args.arch)
    return error(stub_path + " is " + (arch ? "an " + *arch : std::string("not an ELF")) + " stub, not " + args.arch),
           kFailure;

  // The key is opened first: a wrong passphrase costs no packing.
  std::optional<signature::SecretKey> signing_key;
  if (!args.sign_key.empty()) {
    auto key = open_signing_key(args);
    if (!key) return error(key.error()), kFailure;
    signing_key.emplace(std::move(*key));
  } else if (args.detached || !args.trusted_comment.empty() || !args.product_version.empty()) {
    return usage_error(name, "--detached, --trusted-comment and --product-version go with --sign");
  }

  std::vector<std::string> warnings;
  std::optional<ScratchFolder> work;
  if (!args.tree.empty()) work.emplace();
  // quorin-setup runs beside the stub: the stub's architecture's.
  const std::optional<uint16_t> machine = elf_machine(parts->executable);
  const std::string arch = machine ? machine_arch(*machine) : args.arch.empty() ? own_arch() : args.arch;
  auto entries = entries_for(args, arch, work, warnings);
  if (!entries) return warn_all(warnings), error(entries.error()), kFailure;
  add_needs_warnings(warnings, parts->executable, stub_path, *entries, !args.tree.empty());
  if (!parts->image ||
      !parts->image->find(res::Id::from_ordinal(res::kTypeDialog), res::Id::from_ordinal(kReadmeDialogId)))
    warnings.push_back("the stub has no read-me dialog resource (102): the installer cannot show its dialog");
  const BuildOptions options{.jobs = args.jobs,
                             .codec = codec_for(args),
                             .level = args.level,
                             .machine = elf_machine(parts->executable)};
  const Status created = create_installer(args.output, *parts, *args.title, *entries, options, &warnings);
  warn_all(warnings);
  if (!created) return error(created.error()), kFailure;
  if (signing_key)
    if (auto signed_ = sign_installer(args.output, *signing_key, sign_request(args)); !signed_)
      return error(signed_.error()), kFailure;
  return 0;
}

// Writes the same kind of payload as create, but as three separate files and with no stub. If
// building fails, the files not yet committed and the folders made for them are taken away again.
int command_payload(const std::string& name, const Arguments& args) {
  if (!args.positional.empty()) return usage_error(name, "unexpected argument '" + args.positional[0] + "'");
  if (args.dir.empty()) return usage_error(name, "-d DIR is required");
  if (!args.title) return usage_error(name, "--title TEXT is required");
  std::vector<std::string> warnings;
  std::optional<ScratchFolder> work;
  if (!args.tree.empty()) work.emplace();
  auto entries = entries_for(args, args.arch.empty() ? own_arch() : args.arch, work, warnings);
  if (!entries) return warn_all(warnings), error(entries.error()), kFailure;
  std::vector<std::string> created;
  if (auto made = make_folders(args.dir, &created); !made) return error(made.error()), kFailure;
  // Folders made for a payload that then failed go again, newest first.
  const auto failed = [&](const std::string& message) {
    error(message);
    for (auto folder = created.rbegin(); folder != created.rend(); ++folder) ::rmdir(folder->c_str());
    return kFailure;
  };
  std::vector<OutputFile> files;
  {
    // All three are written before any is renamed, so the folder never holds
    // a mix of an old and a new payload after a failure.
    auto filedata = OutputFile::create(args.dir + "/FILEDATA.bin", 0644);
    if (!filedata) return failed(filedata.error());
    files.push_back(std::move(*filedata));
  }
  // The sink works on the first element of files, so nothing may be pushed onto files while it is
  // in use: growing the vector can move its elements.
  OutputFileSink sink(files.front());
  const BuildOptions options{.jobs = args.jobs, .codec = codec_for(args), .level = args.level, .machine = std::nullopt};
  // The entries' data goes to the sink as it is produced, while the table and the title come back
  // in memory, to be written once the data is complete.
  auto payload = stream_payload(*args.title, *entries, options, sink, &warnings);
  warn_all(warnings);
  if (!payload) {
    // The unfinished output has to go before failed() runs, because rmdir cannot remove a folder
    // that still holds a file.
    files.clear();
    return failed(payload.error());
  }
  const std::pair<const char*, const std::vector<uint8_t>*> parts[] = {{"FILEINFO.bin", &payload->fileinfo},
                                                                       {"TITLE.bin", &payload->title}};
  for (const auto& [file_name, bytes] : parts) {
    auto file = OutputFile::create(args.dir + "/" + file_name, 0644);
    if (!file) return files.clear(), failed(file.error());
    if (auto written = file->write(*bytes); !written) return files.clear(), failed(written.error());
    files.push_back(std::move(*file));
  }
  // Reached only when all three files have been written in full.
  for (OutputFile& file : files)
    if (auto committed = file.commit(); !committed) return error(committed.error()), kFailure;
  return 0;
}

int command_list(const std::string& name, const Arguments& args) {
  if (args.positional.size() != 1) return usage_error(name, "give one INSTALLER");
  auto installer = Installer::open(args.positional[0]);
  if (const auto stub = installer ? std::nullopt : bare_stub_listing(args.positional[0]))
    return std::fputs(stub->c_str(), stdout), 0;
  if (!installer) return error(installer.error()), kFailure;
  const inspect::Listing listing = inspect::list_installer((*installer)->view());
  std::fputs(listing.text.c_str(), stdout);
  for (const std::string& problem : listing.problems) error(args.positional[0] + ": " + problem);
  return listing.problems.empty() ? 0 : kFailure;
}

int command_verify(const std::string& name, const Arguments& args) {
  if (args.positional.size() != 1) return usage_error(name, "give one INSTALLER");
  // The reason an installer cannot be opened names the file already.
  auto installer = Installer::open(args.positional[0]);
  if (!installer) return error(installer.error()), kFailure;
  VerifyReport report = verify_installer(**installer);
  const std::string signature_lines = signature_verdict((*installer)->file(), args.key, &report.failures);
  warn_all(report.warnings);
  for (const std::string& failure : report.failures) error(args.positional[0] + ": " + failure);
  if (!report.ok()) return kFailure;
  std::printf("%s: OK (%s)\n%s", args.positional[0].c_str(), report.architecture.c_str(),
              where_it_runs(**installer, false).c_str());
  std::fputs(signature_lines.c_str(), stdout);
  return 0;
}

int command_extract(const std::string& name, const Arguments& args) {
  if (args.positional.size() != 2) return usage_error(name, "give INSTALLER and DIR");
  std::vector<std::string> warnings;
  ExtractOptions options;
  options.overwrite = args.force ? Overwrite::Replace : Overwrite::Refuse;
  auto installer = Installer::open(args.positional[0]);
  if (!installer) return error(installer.error()), kFailure;
  const auto fileinfo = (*installer)->fileinfo();
  const auto filedata = (*installer)->filedata();
  // An installer of a tree is extracted as the tree; --entries gives its raw entries.
  std::optional<setup::SetupInfo> tree;
  if (!args.entries_only) {
    auto read = inspect::read_tree(fileinfo, filedata);
    if (!read) return error(args.positional[0] + ": " + read.error()), kFailure;
    tree = *read;
  }
  const Status done = tree ? inspect::extract_tree(fileinfo, filedata, *tree, args.positional[1], options, &warnings)
                           : inspect::extract_payload(fileinfo, filedata, args.positional[1], options, &warnings);
  warn_all(warnings);
  if (!done) return error(done.error()), kFailure;
  return 0;
}

// One row of the command table: the word typed, the function to run and the option codes parse
// lets through for it.
struct Command {
  const char* name;
  int (*run)(const std::string&, const Arguments&);
  std::vector<int> options;
};

}  // namespace

int run_cli(int argc, char** argv) {
  const Command commands[] = {
      {"create", command_create,
       [] {
         auto o = kEntryOptions;
         o.insert(o.end(), {'o', kStub, kArch, kSign, kDetached, kTrustedComment, kProductVersion});
         return o;
       }()},
      {"payload", command_payload,
       [] {
         auto o = kEntryOptions;
         o.push_back('d');
         return o;
       }()},
      {"list", command_list, {}},
      {"verify", command_verify, {kKey}},
      {"keygen", command_keygen, {'o', kNoPassphrase, kForce}},
      {"sign", command_sign, {kKey, kDetached, kTrustedComment, kProduct, kProductVersion}},
      {"extract", command_extract, {kForce, kEntriesOnly}},
  };
  if (argc < 2) return usage_error("", "no command given");
  const std::string first = argv[1];
  if (first == "-h" || first == "--help" || first == "help") return std::fputs(kUsageText, stdout), 0;
  if (first == "-V" || first == "--version") return std::printf("quorin-pack %s\n", QUORIN_VERSION), 0;
  for (const Command& command : commands) {
    if (first != command.name) continue;
    Arguments args;
    if (std::string why = parse(argc - 1, argv + 1, command.options, args); !why.empty())
      return usage_error(command.name, why);
    if (args.help) return std::fputs(kUsageText, stdout), 0;
    if (args.version) return std::printf("quorin-pack %s\n", QUORIN_VERSION), 0;
    return command.run(command.name, args);
  }
  return usage_error("", "unknown command '" + first + "'");
}

}  // namespace pack
