#include "install_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>

namespace setup {

namespace {

const char kRecordFolder[] = "share/quorin-setup";
// A record lists paths: far more than any tree's list fits.
constexpr off_t kMaxRecordSize = 256 << 20;

std::string Leaf(const std::string& rel) { return rel.substr(rel.rfind('/') + 1); }

// Why the folder or file `st` describes cannot be trusted as this user's
// own, or "" when it can.
std::string Untrusted(const struct stat& st, bool folder) {
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return folder ? "not a folder" : "not a regular file";
  if (st.st_uid != ::geteuid()) return "owned by user " + std::to_string(st.st_uid) + ", not by this one";
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "writable by other users";
  return {};
}

// The records' folder, open, when it is this user's own; -1 and `why` otherwise.
int OpenRecordFolder(const TreeRoot& root, bool create, std::vector<std::string>* created, std::string& why) {
  const int folder = root.open_folder(kRecordFolder, create, created, why);
  if (folder < 0) return -1;
  struct stat st;
  if (::fstat(folder, &st) != 0) why = std::strerror(errno);
  else why = Untrusted(st, true);
  if (why.empty()) return folder;
  why = std::string(kRecordFolder) + " is " + why;
  ::close(folder);
  return -1;
}

}  // namespace

std::string RecordPath(const std::string& title) {
  std::string name;
  for (char c : title) name += (isalnum((unsigned char)c) ? (char)tolower((unsigned char)c) : '-');
  return std::string(kRecordFolder) + "/" + name + ".installed";
}

RecordRead ReadRecord(const TreeRoot& root, const std::string& rel, const RecordOwner& owner, InstalledItems& items,
                      std::string& why) {
  struct stat st;
  if (!root.lookup(rel, st)) return RecordRead::None;
  const int folder = OpenRecordFolder(root, false, nullptr, why);
  if (folder < 0) return RecordRead::Ignored;
  const int fd = ::openat(folder, Leaf(rel).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  ::close(folder);
  if (fd < 0) return why = rel + ": " + std::strerror(errno), RecordRead::Ignored;
  why = ::fstat(fd, &st) != 0 ? std::strerror(errno) : Untrusted(st, false);
  if (why.empty() && st.st_size > kMaxRecordSize) why = "larger than a record can be";
  std::string text;
  char buffer[65536];
  for (ssize_t n; why.empty() && (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) why = std::strerror(errno);
    else text.append(buffer, (size_t)n);
    if (text.size() > (size_t)kMaxRecordSize) why = "larger than a record can be";
  }
  ::close(fd);
  if (!why.empty()) return why = rel + " is " + why, RecordRead::Ignored;

  InstalledItems read;
  std::string product, destination;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t space = line.find(' ');
    const std::string kind = line.substr(0, space);
    std::string value;
    if (space == std::string::npos || !DecodeField(line.substr(space + 1), value))
      return why = rel + " is malformed", RecordRead::Ignored;
    if (kind == "product") product = value;
    else if (kind == "destination") destination = value;
    else if (!IsSafeRelativePath(value)) return why = rel + " names the unsafe path " + EncodeField(value), RecordRead::Ignored;
    else if (kind == "file") read.files.push_back(value);
    else if (kind == "link") read.links.push_back(value);
    else if (kind == "folder") read.folders.push_back(value);
    else return why = rel + " is malformed", RecordRead::Ignored;
  }
  if (product != owner.product || destination != owner.destination)
    return why = rel + " is not the record of " + owner.product + " in " + owner.destination, RecordRead::Ignored;
  items = std::move(read);
  return RecordRead::Believed;
}

bool WriteRecord(const TreeRoot& root, const std::string& rel, const RecordOwner& owner, InstalledItems& items,
                 std::string& error) {
  // The records' folder, where this installation made it, is one of its own.
  std::vector<std::string> created;
  const int folder = OpenRecordFolder(root, true, &created, error);
  for (const std::string& made : created) {
    std::string ignored;
    const int fd = root.open_folder(made, false, nullptr, ignored);
    if (fd >= 0) ::fchmod(fd, 0755), ::close(fd);
    items.folders.push_back(made);
  }
  if (folder < 0) return false;
  std::string text = "product " + EncodeField(owner.product) + "\ndestination " + EncodeField(owner.destination) + "\n";
  for (const std::string& p : items.files) text += "file " + EncodeField(p) + "\n";
  for (const std::string& p : items.links) text += "link " + EncodeField(p) + "\n";
  for (const std::string& p : items.folders) text += "folder " + EncodeField(p) + "\n";
  const std::string leaf = Leaf(rel), temporary = "." + leaf + ".new";
  ::unlinkat(folder, temporary.c_str(), 0);  // a leftover of a run that was killed
  const int fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == (ssize_t)text.size();
  if (fd >= 0) ok = ::close(fd) == 0 && ok;
  ok = ok && ::renameat(folder, temporary.c_str(), folder, leaf.c_str()) == 0;
  if (!ok) {
    error = "cannot write " + rel + ": " + std::strerror(errno);
    ::unlinkat(folder, temporary.c_str(), 0);
  }
  ::close(folder);
  return ok;
}

void RemoveRecord(const TreeRoot& root, const std::string& rel) {
  std::string ignored;
  const int share = root.open_folder("share", false, nullptr, ignored);
  if (share < 0) return;
  const int folder = ::openat(share, "quorin-setup", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder >= 0) {
    ::unlinkat(folder, Leaf(rel).c_str(), 0);
    ::close(folder);
    ::unlinkat(share, "quorin-setup", AT_REMOVEDIR);  // only when it was the last record
  }
  ::close(share);
}

}  // namespace setup
