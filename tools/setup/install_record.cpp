#include "install_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "posix/io.h"
#include "posix/open_at.h"

namespace setup {

namespace {

const char kRecordFolder[] = "share/quorin-setup";
// A record lists paths: far more than any tree's list fits.
constexpr off_t kMaxRecordSize = 256 << 20;

// Without a slash, rfind gives npos and npos + 1 is 0, so the whole string is returned.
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
posix::UniqueFd OpenRecordFolder(const TreeRoot& root, bool create, std::vector<std::string>* created,
                                 std::string& why) {
  posix::UniqueFd folder = root.open_folder(kRecordFolder, create, created, why);
  if (!folder) return folder;
  struct stat st;
  if (::fstat(folder.get(), &st) != 0) why = std::strerror(errno);
  else why = Untrusted(st, true);
  if (why.empty()) return folder;
  why = std::string(kRecordFolder) + " is " + why;
  return posix::UniqueFd();
}

}  // namespace

std::string RecordPath(const std::string& title) {
  std::string name;
  // "My App 2" becomes "my-app-2", and a slash in a title turns into a dash, so the name stays one
  // path component. The casts matter because isalnum and tolower are undefined for negative char
  // values.
  for (char c : title) name += (isalnum((unsigned char)c) ? (char)tolower((unsigned char)c) : '-');
  return std::string(kRecordFolder) + "/" + name + ".installed";
}

RecordRead ReadRecord(const TreeRoot& root, const std::string& rel, const RecordOwner& owner, InstalledItems& items,
                      std::string& why) {
  struct stat st;
  if (!root.lookup(rel, st)) return RecordRead::None;
  const posix::UniqueFd folder = OpenRecordFolder(root, false, nullptr, why);
  if (!folder) return RecordRead::Ignored;
  const posix::UniqueFd fd = posix::open_at(folder.get(), Leaf(rel).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!fd) return why = rel + ": " + std::strerror(errno), RecordRead::Ignored;
  why = ::fstat(fd.get(), &st) != 0 ? std::strerror(errno) : Untrusted(st, false);
  if (why.empty() && st.st_size > kMaxRecordSize) why = "larger than a record can be";
  std::string text;
  if (why.empty()) {
    text.resize((size_t)st.st_size);
    size_t done = 0;
    // What was stated is read; a record that grows meanwhile is not read further.
    if (const int err = posix::read_full(fd.get(), text.data(), text.size(), &done); err != 0) why = std::strerror(err);
    text.resize(done);
  }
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
  const posix::UniqueFd folder = OpenRecordFolder(root, true, &created, error);
  for (const std::string& made : created) {
    std::string ignored;
    if (const posix::UniqueFd fd = root.open_folder(made, false, nullptr, ignored)) ::fchmod(fd.get(), 0755);
    items.folders.push_back(made);
  }
  if (!folder) return false;
  std::string text = "product " + EncodeField(owner.product) + "\ndestination " + EncodeField(owner.destination) + "\n";
  for (const std::string& p : items.files) text += "file " + EncodeField(p) + "\n";
  for (const std::string& p : items.links) text += "link " + EncodeField(p) + "\n";
  for (const std::string& p : items.folders) text += "folder " + EncodeField(p) + "\n";
  const std::string leaf = Leaf(rel), temporary = "." + leaf + ".new";
  ::unlinkat(folder.get(), temporary.c_str(), 0);  // a leftover of a run that was killed
  posix::UniqueFd fd = posix::open_at(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  bool ok = fd && posix::write_exact(fd.get(), text.data(), text.size());
  if (fd) ok = fd.close() && ok;
  ok = ok && ::renameat(folder.get(), temporary.c_str(), folder.get(), leaf.c_str()) == 0;
  if (!ok) {
    error = "cannot write " + rel + ": " + std::strerror(errno);
    ::unlinkat(folder.get(), temporary.c_str(), 0);
  }
  return ok;
}

void RemoveRecord(const TreeRoot& root, const std::string& rel) {
  std::string ignored;
  const posix::UniqueFd share = root.open_folder("share", false, nullptr, ignored);
  if (!share) return;
  if (const posix::UniqueFd folder = posix::open_folder_at(share.get(), "quorin-setup")) {
    ::unlinkat(folder.get(), Leaf(rel).c_str(), 0);
    ::unlinkat(share.get(), "quorin-setup", AT_REMOVEDIR);  // only when it was the last record
  }
}

}  // namespace setup
