/*
 * Opens and makes folders below a destination one component at a time, each from the descriptor of
 * the one before. A TreeRoot must first be opened, by open (which makes the destination) or
 * open_existing; both set m_fd, where walks start. open_folder notes the device and inode of each
 * folder it makes in m_made, and later walks and is_as_made compare against that to notice a
 * replaced folder. FolderOnTheWayProblem stands apart and looks at the folders leading to a path.
 */
#include "setup_info/tree_root.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "posix/open_at.h"

namespace setup {

namespace {

// Descriptors of made folders are held up to half of what the process may
// open; beyond that, each one is reopened and checked instead.
size_t HoldBudget() {
  // A limit of 1024 gives 512, which is also the answer when the limit is unknown or infinite.
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 512;
  return limit.rlim_cur / 2;
}

// The copy has an owner of its own, so closing it leaves the held descriptor open. On failure the
// result is empty and errno says why.
posix::UniqueFd Duplicate(int fd) { return posix::UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

std::string Why(const std::string& rel, bool create, int err) {
  if (err == ELOOP) return (rel.empty() ? std::string("the destination") : rel) + " is a symbolic link, which is not followed";
  return std::string(create ? "cannot create the folder " : "cannot open the folder ") + rel + ": " + std::strerror(err);
}

// Whether a user other than this one, or root, can write the folder `st`.
bool OthersCanWrite(const struct stat& st) {
  if (st.st_mode & S_ISVTX) return false;  // others may add, not rename or remove what is ours
  const uid_t me = ::geteuid();
  if (st.st_uid != 0 && st.st_uid != me && (st.st_mode & S_IWUSR)) return true;
  if (st.st_mode & S_IWOTH) return true;
  // A group of root's, or this user's own group (one user per group, as
  // Debian makes them), adds no other writer.
  return (st.st_mode & S_IWGRP) && st.st_gid != 0 && (me == 0 || st.st_gid != ::getegid());
}

}  // namespace

std::string FolderOnTheWayProblem(const std::string& path) {
  // The deepest part that exists, with its links resolved, is the way.
  std::string existing = path;
  char* resolved = nullptr;
  while ((resolved = ::realpath(existing.c_str(), nullptr)) == nullptr) {
    // Only a missing part leads one level up: "/opt/app/x" is tried, then "/opt/app", then "/opt".
    // Other errors end the search with an empty result, which therefore also stands for a path
    // that could not be examined.
    if (errno != ENOENT || existing == "/") return {};
    const size_t slash = existing.rfind('/');
    existing = slash == 0 || slash == std::string::npos ? "/" : existing.substr(0, slash);
  }
  const std::string way = resolved;
  std::free(resolved);
  posix::UniqueFd current = posix::open_at(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY);
  std::string walked;
  for (size_t start = 1;; ) {
    struct stat st {};
    if (!current || ::fstat(current.get(), &st) != 0) return {};
    if (OthersCanWrite(st))
      return (walked.empty() ? "/" : walked) + " can be written by other users and is not sticky";
    // Comes after the test of the current folder, so both "/" and the last folder of the way are
    // tested.
    if (start >= way.size()) return {};
    size_t slash = way.find('/', start);
    if (slash == std::string::npos) slash = way.size();
    const std::string name = way.substr(start, slash - start);
    walked += "/" + name;
    current = posix::open_folder_at(current.get(), name.c_str());
    start = slash + 1;
  }
}

bool TreeRoot::open(const std::string& path, std::string& error, std::vector<std::string>* made) {
  if (path.empty()) return error = "no destination", false;
  // The destination itself is the user's choice; make it as mkdir -p would.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    // The search starts at 1 to pass a leading slash: "/opt/app" gives "/opt", then, with slash at
    // npos, the whole path. EEXIST may also mean a file of that name; open_existing then fails on
    // O_DIRECTORY.
    const std::string prefix = path.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0755) == 0) {
      if (made != nullptr) made->push_back(prefix);
    } else if (errno != EEXIST) {
      return error = "cannot create " + prefix + ": " + std::strerror(errno), false;
    }
    if (slash == std::string::npos) break;
  }
  return open_existing(path, error);
}

bool TreeRoot::open_existing(const std::string& path, std::string& error) {
  if (path.empty()) return error = "no destination", false;
  posix::UniqueFd fd = posix::open_at(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY);
  if (!fd) {
    // Building the message may change errno, so it is saved and put back for the caller.
    const int saved = errno;
    error = "cannot open " + path + ": " + std::strerror(saved);
    errno = saved;
    return false;
  }
  // Replaced only after success, so a failed call leaves the earlier root usable. The records
  // belong to the old root and must go with it.
  m_fd = std::move(fd);
  m_made.clear();
  m_held = 0;
  return true;
}

// A folder without a record was not made by this object and counts as unchanged.
bool TreeRoot::is_as_made(const std::string& rel, const struct stat& st) const {
  const auto made = m_made.find(rel);
  return made == m_made.end() || (made->second.dev == st.st_dev && made->second.ino == st.st_ino);
}

posix::UniqueFd TreeRoot::open_folder(const std::string& rel, bool create, std::vector<std::string>* created,
                                      std::string& error) const {
  // From the deepest folder this run made and still holds, or the root.
  size_t start = 0;
  posix::UniqueFd current;
  // For "a/b/c" this tries "a/b/c", "a/b" and "a". If "a/b" is held, start becomes 4 and only "c"
  // is left to walk. An empty `rel` skips both loops and yields the root itself.
  for (size_t end = rel.size(); end != std::string::npos && end > 0; end = rel.rfind('/', end - 1)) {
    const auto made = m_made.find(rel.substr(0, end));
    if (made == m_made.end() || !made->second.fd) continue;
    current = Duplicate(made->second.fd.get());
    start = end == rel.size() ? end : end + 1;
    break;
  }
  if (!current) current = Duplicate(m_fd.get());
  if (!current) return error = Why(rel, create, errno), posix::UniqueFd();
  while (start < rel.size()) {
    size_t slash = rel.find('/', start);
    if (slash == std::string::npos) slash = rel.size();
    const std::string name = rel.substr(start, slash - start), prefix = rel.substr(0, slash);
    bool made_now = false;
    // Mode 0700 keeps other users out while the folder is being filled; InstallItems sets the
    // final modes at the end.
    posix::UniqueFd next = create ? posix::make_folder_at(current.get(), name.c_str(), 0700, &made_now)
                                  : posix::open_folder_at(current.get(), name.c_str());
    if (!next) return error = Why(prefix, create && errno != ELOOP, errno), posix::UniqueFd();
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) return error = Why(prefix, false, errno), posix::UniqueFd();
    if (made_now) {
      Made& record = m_made[prefix];
      record.dev = st.st_dev;
      record.ino = st.st_ino;
      // Over the budget the record stays without a descriptor; later walks then open the folder by
      // name and compare it with the record.
      if (m_held < HoldBudget() && (record.fd = Duplicate(next.get()))) ++m_held;
      if (created != nullptr) created->push_back(prefix);
    } else if (!is_as_made(prefix, st)) {
      error = "the folder " + prefix + " was replaced while it was being installed";
      return posix::UniqueFd();
    }
    current = std::move(next);
    start = slash + 1;
  }
  return current;
}

// The last name is not followed, so a dangling link counts as existing. False also covers a parent
// that cannot be opened. Without a slash, npos + 1 wraps to 0 and the whole of `rel` is the name.
bool TreeRoot::lookup(const std::string& rel, struct stat& st) const {
  const size_t slash = rel.rfind('/');
  std::string ignored;
  const posix::UniqueFd parent = open_folder(slash == std::string::npos ? "" : rel.substr(0, slash), false, nullptr, ignored);
  return parent && posix::lstat_at(parent.get(), rel.substr(slash + 1).c_str(), &st) == 0;
}

}  // namespace setup
