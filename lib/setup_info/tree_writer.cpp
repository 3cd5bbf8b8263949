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

std::string ErrnoText(int e = errno) { return std::strerror(e); }

std::string Parent(const std::string& rel) {
  const size_t slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

std::string Leaf(const std::string& rel) {
  const size_t slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

using posix::UniqueFd;

// Opens `rel` as a folder beneath `root_fd`, never leaving it: a link on the
// way is followed while it stays beneath where the kernel can tell (openat2),
// else not at all.
UniqueFd OpenBeneath(int root_fd, const std::string& rel) {
  return posix::open_beneath(root_fd, rel, O_RDONLY | O_DIRECTORY, 0, posix::Links::FollowBeneath);
}

std::string TemporaryName(const std::string& leaf) {
  static std::mt19937_64 random{std::random_device{}()};
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", (unsigned long long)random());
  return "." + leaf.substr(0, 100) + ".quorin-" + suffix;
}

}  // namespace

bool TreeRoot::open(const std::string& path, std::string& error) {
  if (path.empty()) return error = "no destination", false;
  // The destination itself is the user's choice; make it as mkdir -p would.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
      return error = "cannot create " + prefix + ": " + ErrnoText(), false;
    if (slash == std::string::npos) break;
  }
  m_fd = posix::open_at(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY);
  if (!m_fd) return error = "cannot open " + path + ": " + ErrnoText(), false;
  return true;
}

int TreeRoot::open_folder(const std::string& rel, bool create, std::vector<std::string>* created,
                          std::string& error) const {
  UniqueFd fd = OpenBeneath(m_fd.get(), rel);
  if (fd || !create || errno != ENOENT) {
    if (!fd) error = "cannot open the folder " + rel + ": " + ErrnoText();
    return fd.release();
  }
  const std::string parent = Parent(rel);
  UniqueFd parent_fd;
  if (parent.empty()) {
    parent_fd = OpenBeneath(m_fd.get(), "");
    if (!parent_fd) return error = "cannot open the destination: " + ErrnoText(), -1;
  } else {
    parent_fd.reset(open_folder(parent, true, created, error));
    if (!parent_fd) return -1;
  }
  const bool made = ::mkdirat(parent_fd.get(), Leaf(rel).c_str(), 0700) == 0;
  if (!made && errno != EEXIST) return error = "cannot create the folder " + rel + ": " + ErrnoText(), -1;
  if (made && created != nullptr) created->push_back(rel);
  fd = posix::open_folder_at(parent_fd.get(), Leaf(rel).c_str());
  if (!fd) error = "cannot open the folder " + rel + ": " + ErrnoText();
  return fd.release();
}

bool TreeRoot::lookup(const std::string& rel, struct stat& st) const {
  const UniqueFd parent = OpenBeneath(m_fd.get(), Parent(rel));
  return parent && posix::lstat_at(parent.get(), Leaf(rel).c_str(), &st) == 0;
}

std::vector<TreeItem> ItemsToInstall(const SetupInfo& info) {
  std::vector<TreeItem> items = info.tree;
  for (const FileRule& rule : info.files) {
    TreeItem item;
    item.kind = ItemKind::File;
    item.path = rule.target;
    item.source = rule.source;
    item.mode = rule.executable ? 0755 : 0644;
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
  UniqueFd folder(root.open_folder(Parent(item.path), true, &done.folders, error));
  if (!folder) return false;
  const std::string leaf = Leaf(item.path), temporary = TemporaryName(leaf);
  const UniqueFd out = posix::open_at(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!out) return error = "cannot create a file in " + Parent(item.path) + ": " + ErrnoText(), false;
  std::string why;
  const bool ok = fill(out.get(), why) && ::fchmod(out.get(), item.mode) == 0 &&
                  ::renameat(folder.get(), temporary.c_str(), folder.get(), leaf.c_str()) == 0;
  if (!ok) {
    if (why.empty()) why = ErrnoText();
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    return error = item.path + ": " + why, false;
  }
  done.files.push_back(item.path);
  return true;
}

bool PlaceLink(const TreeRoot& root, const TreeItem& item, InstalledItems& done, std::string& error) {
  UniqueFd folder(root.open_folder(Parent(item.path), true, &done.folders, error));
  if (!folder) return false;
  const std::string leaf = Leaf(item.path), temporary = TemporaryName(leaf);
  if (::symlinkat(item.target.c_str(), folder.get(), temporary.c_str()) != 0 ||
      ::renameat(folder.get(), temporary.c_str(), folder.get(), leaf.c_str()) != 0) {
    const int saved = errno;
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    return error = item.path + ": cannot make the link: " + ErrnoText(saved), false;
  }
  done.links.push_back(item.path);
  return true;
}

}  // namespace

bool InstallItems(const SetupInfo& info, const std::vector<TreeItem>& items, const std::string& working_folder,
                  const TreeRoot& root, const TreeProgress& progress, InstalledItems& done, std::string& error) {
  SolidReader solid;
  const bool uses_solid = std::any_of(items.begin(), items.end(), [](const TreeItem& item) {
    return item.kind == ItemKind::File && item.source.empty();
  });
  if (uses_solid && !solid.open(working_folder + "/" + info.solid, error)) return false;

  size_t index = 0;
  for (const TreeItem& item : items) {
    if (item.kind != ItemKind::Folder) continue;
    if (progress) progress(++index, items.size(), item.path);
    UniqueFd folder(root.open_folder(item.path, true, &done.folders, error));
    if (!folder) return false;
  }
  for (const TreeItem& item : items) {
    if (item.kind != ItemKind::File) continue;
    if (progress) progress(++index, items.size(), item.path);
    const bool ok = PlaceFile(
        root, item,
        [&](int out, std::string& why) {
          if (item.source.empty()) return solid.copy_to(out, item.size, why);
          const UniqueFd in =
              posix::open_at(AT_FDCWD, (working_folder + "/" + item.source).c_str(), O_RDONLY | O_NOFOLLOW);
          if (!in) return why = "cannot open " + item.source + ": " + ErrnoText(), false;
          return ExpandEntry(in.get(), out, item.size, why);
        },
        done, error);
    if (!ok) return false;
  }
  if (uses_solid && !solid.finish(error)) return false;
  for (const TreeItem& item : items) {
    if (item.kind != ItemKind::Link) continue;
    if (progress) progress(++index, items.size(), item.path);
    if (!PlaceLink(root, item, done, error)) return false;
  }
  // Folders this installation made get their modes last, so that a
  // read-only folder could still be filled.
  for (const TreeItem& item : items) {
    if (item.kind != ItemKind::Folder) continue;
    if (std::find(done.folders.begin(), done.folders.end(), item.path) == done.folders.end()) continue;
    UniqueFd folder(root.open_folder(item.path, false, nullptr, error));
    if (!folder || ::fchmod(folder.get(), item.mode) != 0)
      return error = item.path + ": cannot set its mode: " + ErrnoText(), false;
  }
  for (const std::string& made : done.folders) {
    const bool listed = std::any_of(items.begin(), items.end(), [&](const TreeItem& item) {
      return item.kind == ItemKind::Folder && item.path == made;
    });
    if (listed) continue;
    UniqueFd folder(root.open_folder(made, false, nullptr, error));
    if (folder) ::fchmod(folder.get(), 0755);
  }
  return true;
}

void RemoveItems(const TreeRoot& root, const InstalledItems& items) {
  auto remove = [&](const std::string& rel, int flags) {
    std::string ignored;
    UniqueFd parent(root.open_folder(Parent(rel), false, nullptr, ignored));
    if (!parent) return;
    struct stat st;
    if (posix::lstat_at(parent.get(), Leaf(rel).c_str(), &st) != 0) return;
    if ((flags & AT_REMOVEDIR) ? S_ISDIR(st.st_mode) : !S_ISDIR(st.st_mode))
      ::unlinkat(parent.get(), Leaf(rel).c_str(), flags);
  };
  // Folders this installation made are its own: make them writable again
  // (a read-only one could otherwise not be emptied).
  for (const std::string& folder : items.folders) {
    std::string ignored;
    UniqueFd fd(root.open_folder(folder, false, nullptr, ignored));
    if (fd) ::fchmod(fd.get(), 0700);
  }
  for (const std::string& file : items.files) remove(file, 0);
  for (const std::string& link : items.links) remove(link, 0);
  std::vector<std::string> folders = items.folders;
  std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
  });
  for (const std::string& folder : folders) remove(folder, AT_REMOVEDIR);  // fails, harmlessly, unless empty
}

}  // namespace setup
