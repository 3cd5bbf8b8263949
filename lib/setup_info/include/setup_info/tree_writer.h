// Writing an installation tree below a destination folder that is held open:
// every path is walked beneath it without following links (see TreeRoot),
// so nothing the tree says, and no link met on the way, can make a write
// land outside it. Shared by quorin-setup
// (installing) and quorin-pack (extracting a tree).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "posix/unique_fd.h"
#include "setup_info/setup_info.h"
#include "setup_info/tree_root.h"

namespace setup {

// What an installation made, in the order it made it.
struct InstalledItems {
  std::vector<std::string> files, links, folders;  // folders: only those this installation created
};

// Reports each item before it is written: (index from 1, count, item path);
// false stops the installation there (a termination signal), as a failure.
using TreeProgress = std::function<bool(size_t, size_t, const std::string&)>;
inline constexpr const char* kInterrupted = "interrupted";

// The installation as a list of items: the tree form as it stands, or the
// flat form turned into files (0755 for "exec", else 0644; size unchecked).
std::vector<TreeItem> ItemsToInstall(const SetupInfo& info);
inline constexpr uint64_t kUncheckedSize = UINT64_MAX;

// Paths of `items` that already exist below the root and are not in `ours`
// (what an earlier installation of the same product recorded).
std::vector<std::string> ForeignConflicts(const TreeRoot& root, const std::vector<TreeItem>& items,
                                          const std::vector<std::string>& ours);

// Installs `items` from `working_folder` (entries expanded from SZDD or zstd
// or copied; the solid stream, if named, decoded straight into place): folders
// first, then files, each complete before it replaces what was there, then
// links. On failure what was written so far is listed in `done` for the
// caller to remove, and `error` says why.
bool InstallItems(const SetupInfo& info, const std::vector<TreeItem>& items, const std::string& working_folder,
                  const TreeRoot& root, const TreeProgress& progress, InstalledItems& done, std::string& error);

// Removes what `items` lists: files and links, then the folders (deepest
// first) when they are empty. What a user added stays, and so do its folders.
void RemoveItems(const TreeRoot& root, const InstalledItems& items);

}  // namespace setup
