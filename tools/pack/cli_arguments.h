// The packer's options, shared by every command: one getopt table, and the
// parsed arguments each command reads what applies to it from.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "payload_builder.h"
#include "tree_source.h"

namespace pack {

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
  kSign,
  kKey,
  kDetached,
  kNoPassphrase,
  kTrustedComment,
  kProductVersion,
};

struct Arguments {
  std::string output, dir, stub, arch, tree, install_to, product;
  std::string sign_key, key, trusted_comment, product_version;
  bool detached = false;
  bool no_passphrase = false;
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
std::string parse(int argc, char** argv, const std::vector<int>& allowed, Arguments& args);

// The options of every command that packs entries.
extern const std::vector<int> kEntryOptions;

}  // namespace pack
