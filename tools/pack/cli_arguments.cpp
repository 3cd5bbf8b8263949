#include "cli_arguments.h"

#include <getopt.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>

#include "architecture.h"

namespace pack {
namespace {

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
    {"sign", required_argument, nullptr, kSign},
    {"key", required_argument, nullptr, kKey},
    {"detached", no_argument, nullptr, kDetached},
    {"no-passphrase", no_argument, nullptr, kNoPassphrase},
    {"trusted-comment", required_argument, nullptr, kTrustedComment},
    {"product-version", required_argument, nullptr, kProductVersion},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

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
      case kSign: args.sign_key = argument; break;
      case kKey: args.key = argument; break;
      case kDetached: args.detached = true; break;
      case kNoPassphrase: args.no_passphrase = true; break;
      case kTrustedComment: args.trusted_comment = argument; break;
      case kProductVersion: args.product_version = argument; break;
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
        // The entry options, looked up by their code: an option a command
        // allows but no case above handles is refused, not taken for an entry.
        static constexpr std::pair<int, EntryKind> kEntryKinds[] = {{kReadme, EntryKind::Readme},
                                                                    {kSetup, EntryKind::Setup},
                                                                    {kExpand, EntryKind::Expand},
                                                                    {kCompress, EntryKind::Compress},
                                                                    {kStore, EntryKind::Store}};
        const auto* kind = std::find_if(std::begin(kEntryKinds), std::end(kEntryKinds),
                                        [code](const auto& entry) { return entry.first == code; });
        if (kind == std::end(kEntryKinds))
          return "an option this command takes is not handled (code " + std::to_string(code) + ")";
        args.entries.push_back({kind->second, argument, pending_name.value_or("")});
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

extern const std::vector<int> kEntryOptions;
const std::vector<int> kEntryOptions = {kReadme, kSetup, kExpand,   kCompress,  kStore,   kName,
                                        't',     'j',    kTree,     kInstallTo, kProduct, kAllowAbsoluteLinks, kKeepFolderModes,
                                        kLevel,  kCodec, kTreeCodec};

}  // namespace pack
