#include "cli.h"

#include "architecture.h"
#include "extract.h"
#include "file_table.h"
#include "installer.h"
#include "installer_needs.h"
#include "listing.h"
#include "output_file.h"
#include "payload_builder.h"
#include "setup_check.h"
#include "setup_info_check.h"
#include "scratch_folder.h"
#include "stub_locator.h"
#include "tree_payload.h"
#include "tree_source.h"
#include "usage_text.h"
#include "verify.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>
#include <optional>
#include <string>
#include <vector>

#ifndef QUORIN_VERSION
#define QUORIN_VERSION "0"
#endif

namespace pack {
namespace {

constexpr int kFailure = 1;
constexpr int kUsage = 2;

void error(const std::string& message) { std::fprintf(stderr, "quorin-pack: %s\n", message.c_str()); }

void warn_all(const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) std::fprintf(stderr, "quorin-pack: warning: %s\n", warning.c_str());
}

int usage_error(const std::string& command, const std::string& message) {
  error(command.empty() ? message : command + ": " + message);
  std::fprintf(stderr, "Try 'quorin-pack --help' for more information.\n");
  return kUsage;
}

enum Option {
  kReadme = 256,
  kSetup,
  kExpand,
  kCompress,
  kStore,
  kName,
  kStub,
  kForce,
  kTree,
  kInstallTo,
  kProduct,
  kAllowAbsoluteLinks,
  kKeepFolderModes,
  kLevel,
  kEntriesOnly,
  kCodec,
  kTreeCodec,
  kArch,
};

const struct option kOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"title", required_argument, nullptr, 't'},
    {"dir", required_argument, nullptr, 'd'},
    {"jobs", required_argument, nullptr, 'j'},
    {"stub", required_argument, nullptr, kStub},
    {"name", required_argument, nullptr, kName},
    {"arch", required_argument, nullptr, kArch},
    {"readme", required_argument, nullptr, kReadme},
    {"setup", required_argument, nullptr, kSetup},
    {"expand", required_argument, nullptr, kExpand},
    {"compress", required_argument, nullptr, kCompress},
    {"store", required_argument, nullptr, kStore},
    {"force", no_argument, nullptr, kForce},
    {"tree", required_argument, nullptr, kTree},
    {"install-to", required_argument, nullptr, kInstallTo},
    {"product", required_argument, nullptr, kProduct},
    {"allow-absolute-links", no_argument, nullptr, kAllowAbsoluteLinks},
    {"keep-folder-modes", no_argument, nullptr, kKeepFolderModes},
    {"level", required_argument, nullptr, kLevel},
    {"entries", no_argument, nullptr, kEntriesOnly},
    {"codec", required_argument, nullptr, kCodec},
    {"tree-codec", required_argument, nullptr, kTreeCodec},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

struct Arguments {
  std::string output, dir, stub, arch, tree, install_to, product;
  bool allow_absolute_links = false;
  bool keep_folder_modes = false;
  bool entries_only = false;
  TreeCodec tree_codec = TreeCodec::Zstd;
  int level = 0;
  std::optional<std::string> title;
  std::vector<EntryRequest> entries;
  std::vector<std::string> positional;
  unsigned jobs = 0;
  Codec codec = Codec::Szdd;
  bool level_given = false;
  bool codec_given = false;
  bool force = false;
  bool help = false;
  bool version = false;
};

// Parses the options every command shares; `allowed` lists the option
// codes the command takes. Returns an error message, or "" when fine.
std::string parse(int argc, char** argv, const std::vector<int>& allowed, Arguments& args) {
  std::optional<std::string> pending_name;
  opterr = 0;
  optind = 0;  // restart glibc's scanner for this argument vector
  for (int code; (code = getopt_long(argc, argv, ":o:t:d:j:hV", kOptions, nullptr)) != -1;) {
    const std::string argument = optarg ? optarg : "";
    if (code == '?') {
      const std::string bad = optopt ? std::string("-") + static_cast<char>(optopt) : argv[optind - 1];
      return "unknown or ambiguous option '" + bad + "'";
    }
    if (code == ':') return "option '" + std::string(argv[optind - 1]) + "' needs an argument";
    if (code == 'h') {
      args.help = true;
      continue;
    }
    if (code == 'V') {
      args.version = true;
      continue;
    }
    if (std::find(allowed.begin(), allowed.end(), code) == allowed.end()) {
      const struct option* known = kOptions;
      while (known->name && known->val != code) ++known;
      return "option '--" + std::string(known->name ? known->name : "?") + "' does not apply here";
    }
    switch (code) {
      case 'o': args.output = argument; break;
      case 't': args.title = argument; break;
      case 'd': args.dir = argument; break;
      case kStub: args.stub = argument; break;
      case kArch: {
        const auto arch = canonical_arch(argument);
        if (!arch) return "--arch takes x86_64 or aarch64, not '" + argument + "'";
        args.arch = *arch;
        break;
      }
      case kForce: args.force = true; break;
      case kTree: args.tree = argument; break;
      case kInstallTo: args.install_to = argument; break;
      case kProduct: args.product = argument; break;
      case kAllowAbsoluteLinks: args.allow_absolute_links = true; break;
      case kKeepFolderModes: args.keep_folder_modes = true; break;
      case kEntriesOnly: args.entries_only = true; break;
      case kTreeCodec:
        if (argument != "zstd" && argument != "xz") return "--tree-codec takes zstd or xz, not '" + argument + "'";
        args.tree_codec = argument == "xz" ? TreeCodec::Xz : TreeCodec::Zstd;
        break;
      case kLevel: {
        char* end = nullptr;
        const long level = std::strtol(argument.c_str(), &end, 10);
        if (argument.empty() || *end != '\0' || level < 1 || level > 22)
          return "--level takes a number from 1 to 22, not '" + argument + "'";
        args.level = static_cast<int>(level);
        args.level_given = true;
        break;
      }
      case 'j': {
        char* end = nullptr;
        const unsigned long jobs = std::strtoul(argument.c_str(), &end, 10);
        if (argument.empty() || *end != '\0' || jobs == 0 || jobs > 1024)
          return "--jobs takes a number from 1 to 1024, not '" + argument + "'";
        args.jobs = static_cast<unsigned>(jobs);
        break;
      }
      case kCodec: {
        const auto codec = parse_codec(argument);
        if (!codec) return "--codec takes szdd or zstd, not '" + argument + "'";
        args.codec = *codec;
        args.codec_given = true;
        break;
      }
      case kName:
        if (pending_name) return "--name '" + argument + "' follows another --name without an entry between";
        pending_name = argument;
        break;
      default: {
        static const EntryKind kinds[] = {EntryKind::Readme, EntryKind::Setup, EntryKind::Expand, EntryKind::Compress,
                                          EntryKind::Store};
        args.entries.push_back({kinds[code - kReadme], argument, pending_name.value_or("")});
        if (pending_name && pending_name->empty()) return "--name needs a non-empty name";
        pending_name.reset();
      }
    }
  }
  if (pending_name) return "--name '" + *pending_name + "' is not followed by an entry option";
  if (args.level_given && args.codec != Codec::Zstd && args.tree.empty())
    return "--level applies to --codec zstd and --tree only";
  for (int i = optind; i < argc; ++i) args.positional.push_back(argv[i]);
  return {};
}

const std::vector<int> kEntryOptions = {kReadme, kSetup, kExpand,   kCompress,  kStore,   kName,
                                        't',     'j',    kTree,     kInstallTo, kProduct, kAllowAbsoluteLinks, kKeepFolderModes,
                                        kLevel,  kCodec, kTreeCodec};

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
  if (args.tree.empty() &&
      (!args.install_to.empty() || !args.product.empty() || args.allow_absolute_links || args.keep_folder_modes))
    return fail("--install-to, --product, --allow-absolute-links and --keep-folder-modes apply to --tree only");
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
  return 0;
}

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
  OutputFileSink sink(files.front());
  const BuildOptions options{.jobs = args.jobs, .codec = codec_for(args), .level = args.level, .machine = std::nullopt};
  auto payload = stream_payload(*args.title, *entries, options, sink, &warnings);
  warn_all(warnings);
  if (!payload) {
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
  const Listing listing = list_payload((*installer)->fileinfo(), (*installer)->filedata(), (*installer)->title());
  std::fputs(where_it_runs(**installer, true).c_str(), stdout);
  std::fputs(listing.text.c_str(), stdout);
  for (const std::string& problem : listing.problems) error(args.positional[0] + ": " + problem);
  auto tree = read_tree((*installer)->fileinfo(), (*installer)->filedata());
  if (!tree) return error(args.positional[0] + ": " + tree.error()), kFailure;
  if (*tree) std::fputs(list_tree(**tree).c_str(), stdout);
  return listing.problems.empty() ? 0 : kFailure;
}

int command_verify(const std::string& name, const Arguments& args) {
  if (args.positional.size() != 1) return usage_error(name, "give one INSTALLER");
  // The reason an installer cannot be opened names the file already.
  auto installer = Installer::open(args.positional[0]);
  if (!installer) return error(installer.error()), kFailure;
  VerifyReport report = verify_installer(**installer);
  if (report.ok()) {
    auto tree = read_tree((*installer)->fileinfo(), (*installer)->filedata());
    if (!tree) report.failures.push_back(tree.error());
    else if (*tree)
      if (auto checked = check_tree((*installer)->fileinfo(), (*installer)->filedata(), **tree); !checked)
        report.failures.push_back(checked.error());
  }
  warn_all(report.warnings);
  for (const std::string& failure : report.failures) error(args.positional[0] + ": " + failure);
  if (!report.ok()) return kFailure;
  std::printf("%s: OK (%s)\n%s", args.positional[0].c_str(), report.architecture.c_str(),
              where_it_runs(**installer, false).c_str());
  return 0;
}

int command_extract(const std::string& name, const Arguments& args) {
  if (args.positional.size() != 2) return usage_error(name, "give INSTALLER and DIR");
  std::vector<std::string> warnings;
  ExtractOptions options;
  options.overwrite = args.force ? Overwrite::Replace : Overwrite::Refuse;
  // An installer of a tree is extracted as the tree; --entries gives its raw entries.
  std::optional<setup::SetupInfo> tree;
  if (!args.entries_only) {
    auto installer = Installer::open(args.positional[0]);
    if (!installer) return error(installer.error()), kFailure;
    auto read = read_tree((*installer)->fileinfo(), (*installer)->filedata());
    if (!read) return error(args.positional[0] + ": " + read.error()), kFailure;
    tree = *read;
  }
  const Status done = tree ? extract_tree(args.positional[0], *tree, args.positional[1], options, &warnings)
                           : extract_installer(args.positional[0], args.positional[1], options, &warnings);
  warn_all(warnings);
  if (!done) return error(done.error()), kFailure;
  return 0;
}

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
         o.insert(o.end(), {'o', kStub, kArch});
         return o;
       }()},
      {"payload", command_payload,
       [] {
         auto o = kEntryOptions;
         o.push_back('d');
         return o;
       }()},
      {"list", command_list, {}},
      {"verify", command_verify, {}},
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
