/*
 * Installs a list of items below an open TreeRoot and removes them again. InstallItems makes
 * folders, files and links in that order and sets folder modes last; files and links appear under
 * a temporary name and are renamed into place. What has been made is added to `done` at once, so
 * after a failure the caller can pass it to RemoveItems. That should get the same TreeRoot, whose
 * records tell this run's folders from later replacements.
 */
#include "setup_info/tree_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <set>

#include "posix/open_at.h"
#include "setup_info/content_stream.h"


namespace setup {

namespace {

// The default argument is evaluated at each call, so it reads errno as it stands there.
std::string ErrnoText(int e = errno) { return std::strerror(e); }

// "a/b/c" gives "a/b"; a name without a slash gives "", which open_folder takes as the root.
std::string Parent(const std::string& rel) {
  const size_t slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

std::string Leaf(const std::string& rel) {
  const size_t slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

// The leaf is cut to 100 bytes so that the name stays below the usual limit of 255: 1 + 100 + 8 +
// 16 makes 125 at most. A name that happens to exist makes the creation fail instead of being
// overwritten.
std::string TemporaryName(const std::string& leaf) {
  static std::mt19937_64 random{std::random_device{}()};
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", (unsigned long long)random());
  return "." + leaf.substr(0, 100) + ".quorin-" + suffix;
}

}  // namespace

std::vector<TreeItem> ItemsToInstall(const SetupInfo& info) {
  std::vector<TreeItem> items = info.tree;
  for (const FileRule& rule : info.files) {
    TreeItem item;
    item.kind = ItemKind::File;
    item.path = rule.target;
    item.source = rule.source;
    item.mode = rule.executable ? 0755 : 0644;
    // A [Files] line gives no size to check the written file against.
    item.size = kUncheckedSize;
    items.push_back(item);
  }
  return items;
}

std::vector<std::string> ForeignConflicts(const TreeRoot& root, const std::vector<TreeItem>& items,
                                          const std::vector<std::string>& ours) {
  const std::set<std::string> known(ours.begin(), ours.end());
  std::vector<std::string> conflicts;
  struct stat st;
  // Folders are passed over because an existing one is used, not replaced. Paths are compared as
  // strings, so `ours` must be spelled relative to the root like the items.
  for (const TreeItem& item : items)
    if (item.kind != ItemKind::Folder && !known.count(item.path) && root.lookup(item.path, st))
      conflicts.push_back(item.path);
  return conflicts;
}

namespace {

// Writes a file beside its target, complete and with its mode, then renames
// it over the target: what was there is replaced only by a whole new file.
bool PlaceFile(const TreeRoot& root, const TreeItem& item, const std::function<bool(int, std::string&)>& fill,
               InstalledItems& done, std::string& error) {
  // Parents made here go into done.folders even if the file itself fails afterwards, so they can
  // still be removed.
  posix::UniqueFd folder(root.open_folder(Parent(item.path), true, &done.folders, error));
  if (folder.get() < 0) return false;
  const std::string leaf = Leaf(item.path), temporary = TemporaryName(leaf);
  // O_EXCL refuses a name that already exists, and mode 0600 keeps the unfinished content private
  // until fchmod.
  posix::UniqueFd out(posix::open_at(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
  if (out.get() < 0) return error = "cannot create a file in " + Parent(item.path) + ": " + ErrnoText(), false;
  std::string why;
  // The order matters: the target's name must not show a file without its full content and mode.
  // Both names lie in one folder, so the rename stays within one file system and replaces the
  // target in a single step.
  const bool ok = fill(out.get(), why) && ::fchmod(out.get(), item.mode) == 0 &&
                  ::renameat(folder.get(), temporary.c_str(), folder.get(), leaf.c_str()) == 0;
  if (!ok) {
    // If `fill` gave no reason, errno does, and it must be read before unlinkat can change it.
    if (why.empty()) why = ErrnoText();
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    return error = item.path + ": " + why, false;
  }
  done.files.push_back(item.path);
  return true;
}

bool PlaceLink(const TreeRoot& root, const TreeItem& item, InstalledItems& done, std::string& error) {
  posix::UniqueFd folder(root.open_folder(Parent(item.path), true, &done.folders, error));
  if (folder.get() < 0) return false;
  const std::string leaf = Leaf(item.path), temporary = TemporaryName(leaf);
  // symlinkat cannot replace an existing name, so the link is made beside it and renamed over it.
  // The target text is stored as given; whether it may leave the destination was for
  // CheckSetupInfo to decide.
  if (::symlinkat(item.target.c_str(), folder.get(), temporary.c_str()) != 0 ||
      ::renameat(folder.get(), temporary.c_str(), folder.get(), leaf.c_str()) != 0) {
    const int saved = errno;
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    return error = item.path + ": cannot make the link: " + ErrnoText(saved), false;
  }
  done.links.push_back(item.path);
  return true;
}

// An empty `progress` means go on. The fixed text kInterrupted lets the caller tell a stop from a
// real failure.
bool Report(const TreeProgress& progress, size_t index, size_t count, const std::string& path, std::string& error) {
  if (!progress || progress(index, count, path)) return true;
  error = kInterrupted;
  return false;
}

}  // namespace

bool InstallItems(const SetupInfo& info, const std::vector<TreeItem>& items, const std::string& working_folder,
                  const TreeRoot& root, const TreeProgress& progress, InstalledItems& done, std::string& error) {
  SolidReader solid;
  const bool uses_solid = std::any_of(items.begin(), items.end(), [](const TreeItem& item) {
    return item.kind == ItemKind::File && item.source.empty();
  });
  // Opened before anything is written, so a missing stream leaves the destination untouched.
  if (uses_solid && !solid.open(working_folder + "/" + info.solid, error)) return false;

  // Runs on through all three passes, so the reports count up to items.size() once.
  size_t index = 0;
  for (const TreeItem& item : items) {
    if (item.kind != ItemKind::Folder) continue;
    if (!Report(progress, ++index, items.size(), item.path, error)) return false;
    posix::UniqueFd folder(root.open_folder(item.path, true, &done.folders, error));
    if (folder.get() < 0) return false;
  }
  for (const TreeItem& item : items) {
    if (item.kind != ItemKind::File) continue;
    if (!Report(progress, ++index, items.size(), item.path, error)) return false;
    const bool ok = PlaceFile(
        root, item,
        [&](int out, std::string& why) {
          // No offset is passed, so files from the solid stream must be listed in the order in
          // which the stream holds them.
          if (item.source.empty()) return solid.copy_to(out, item.size, why);
          posix::UniqueFd in(OpenRegularFile(working_folder + "/" + item.source, why));
          if (in.get() < 0) return false;
          return ExpandEntry(in.get(), out, item.size, why);
        },
        done, error);
    if (!ok) return false;
  }
  // A failure here comes before any link is made, but the files are already in place and listed in
  // `done`.
  if (uses_solid && !solid.finish(error)) return false;
  for (const TreeItem& item : items) {
    if (item.kind != ItemKind::Link) continue;
    if (!Report(progress, ++index, items.size(), item.path, error)) return false;
    if (!PlaceLink(root, item, done, error)) return false;
  }
  // Folders this installation made get their modes last, so that a
  // read-only folder could still be filled.
  const std::set<std::string> made_here(done.folders.begin(), done.folders.end());
  std::set<std::string> listed;
  for (const TreeItem& item : items) {
    if (item.kind != ItemKind::Folder) continue;
    listed.insert(item.path);
    // A folder that was there before keeps the mode it had.
    if (!made_here.count(item.path)) continue;
    posix::UniqueFd folder(root.open_folder(item.path, false, nullptr, error));
    if (folder.get() < 0 || ::fchmod(folder.get(), item.mode) != 0)
      return error = item.path + ": cannot set its mode: " + ErrnoText(), false;
  }
  // These were made only as parents, as "bin" is for "bin/tool" when no item names "bin". They
  // still have the 0700 of their creation and get 0755; a failure here is not reported.
  for (const std::string& made : done.folders) {
    if (listed.count(made)) continue;
    posix::UniqueFd folder(root.open_folder(made, false, nullptr, error));
    if (folder.get() >= 0) ::fchmod(folder.get(), 0755);
  }
  return true;
}

// Reports nothing: an item that is gone or cannot be reached is skipped and the rest still goes.
void RemoveItems(const TreeRoot& root, const InstalledItems& items) {
  auto remove = [&](const std::string& rel, int flags) {
    std::string ignored;
    posix::UniqueFd parent(root.open_folder(Parent(rel), false, nullptr, ignored));
    if (parent.get() < 0) return;
    struct stat st;
    // The entry itself is examined, not what a link points to. Without AT_REMOVEDIR anything but a
    // folder is removed, so a folder now standing under a file's name stays.
    if (::fstatat(parent.get(), Leaf(rel).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    // A folder another took the place of, since this run made it, is not this run's to remove.
    if ((flags & AT_REMOVEDIR) ? S_ISDIR(st.st_mode) && root.is_as_made(rel, st) : !S_ISDIR(st.st_mode))
      ::unlinkat(parent.get(), Leaf(rel).c_str(), flags);
  };
  // Folders this installation made are its own: make them writable again
  // (a read-only one could otherwise not be emptied).
  for (const std::string& folder : items.folders) {
    std::string ignored;
    posix::UniqueFd fd(root.open_folder(folder, false, nullptr, ignored));
    if (fd.get() >= 0) ::fchmod(fd.get(), 0700);
  }
  // Files and links go first, because a folder can only be removed once it is empty.
  for (const std::string& file : items.files) remove(file, 0);
  for (const std::string& link : items.links) remove(link, 0);
  std::vector<std::string> folders = items.folders;
  // More slashes means deeper: "a/b/c" (2) comes before "a/b" (1) and "a" (0), so each folder is
  // tried after those inside it.
  std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
  });
  for (const std::string& folder : folders) remove(folder, AT_REMOVEDIR);  // fails, harmlessly, unless empty
}

}  // namespace setup
