// A folder tree as an installer's payload: every file, folder and link below
// DIR, with its relative path, mode and link target, described in a setup
// information file for quorin-setup, the files' bytes in one solid zstd
// stream that quorin-setup expands straight into place.
#pragma once

#include "payload_builder.h"
#include "inspect/tree.h"
#include "result.h"

#include <string>
#include <vector>

namespace pack {

// The solid stream's codec: zstd expands several times faster, xz makes the
// smaller installer (bench/results/tree.md has both on one tree).
enum class TreeCodec { Zstd, Xz };

struct TreeOptions {
  std::string dir;         // the tree's root
  std::string title;       // the product's name in quorin-setup's boxes
  std::string install_to;  // empty: ~/.local for a user, /usr/local for root
  bool allow_absolute_links = false;
  bool keep_folder_modes = false;  // installed as root, folders keep group and others' write permission
  TreeCodec codec = TreeCodec::Zstd;
  int level = 0;         // 0: the codec's default (zstd 19, xz 9)
  unsigned jobs = 0;     // compression threads; 0: one per core
  std::string work_dir;  // where the generated entries are written
  std::string output;    // the installer being written: never packed into itself
};

using inspect::kTreeInfoName;
inline constexpr const char* kTreeSolidName = "TREE.ZST";
inline constexpr const char* kTreeSolidXzName = "TREE.XZ";

// Walks the tree, refusing what cannot be installed safely (see the setup
// information checks), writes SETUP.INF and TREE.ZST (or TREE.XZ) into `work_dir`, and
// gives the entries to pack, in table order, before the setup program.
Result<std::vector<EntryRequest>> tree_entries(const TreeOptions& options, std::vector<std::string>* warnings);

}  // namespace pack
