/*
 * Keeps a text record of what an installation put in place, one file, link or folder per line, in
 * a file named after the title. RecordPath gives the relative name that the other functions take;
 * they reach it through folder descriptors opened from the TreeRoot and use only its last part.
 * Writing goes through a temporary file and a rename, and removal also tries to drop the records'
 * folder.
 */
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

// RemoveRecord spells out the two parts of this path separately, so a change here has to be made
// there as well.
const char kRecordFolder[] = "share/quorin-setup";

// Without a slash, rfind gives npos and npos + 1 is 0, so the whole string is returned.
std::string Leaf(const std::string& rel) { return rel.substr(rel.rfind('/') + 1); }

}  // namespace

std::string RecordPath(const std::string& title) {
  std::string name;
  // "My App 2" becomes "my-app-2", and a slash in a title turns into a dash, so the name stays one
  // path component. The casts matter because isalnum and tolower are undefined for negative char
  // values.
  for (char c : title) name += (isalnum((unsigned char)c) ? (char)tolower((unsigned char)c) : '-');
  return std::string(kRecordFolder) + "/" + name + ".installed";
}

// Adds to `items` without clearing it. False means that the record could not be opened.
bool ReadRecord(const TreeRoot& root, const std::string& rel, InstalledItems& items) {
  std::string ignored;
  const int folder = root.open_folder(kRecordFolder, false, nullptr, ignored);
  if (folder < 0) return false;
  const int fd = ::openat(folder, Leaf(rel).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  ::close(folder);
  if (fd < 0) return false;
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, (size_t)n);
  ::close(fd);

  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    const size_t space = line.find(' ');
    const std::string kind = line.substr(0, space);
    std::string path;
    // "file bin/tool" is split at its first space, so the path may contain more of them. A line
    // that does not fit this form is tried as a bare path and counted as a file: "bin/tool" has no
    // space, so its kind is the whole line and matches none of the three words.
    if (space != std::string::npos && DecodeField(line.substr(space + 1), path) && IsSafeRelativePath(path) &&
        (kind == "file" || kind == "link" || kind == "folder")) {
      (kind == "file" ? items.files : kind == "link" ? items.links : items.folders).push_back(path);
    } else if (IsSafeRelativePath(line)) {
      items.files.push_back(line);
    }
  }
  return true;
}

bool WriteRecord(const TreeRoot& root, const std::string& rel, InstalledItems& items, std::string& error) {
  // The records' folder, where this installation made it, is one of its own.
  std::vector<std::string> created;
  const int folder = root.open_folder(kRecordFolder, true, &created, error);
  if (folder < 0) return false;
  for (const std::string& made : created) {
    const int fd = root.open_folder(made, false, nullptr, error);
    if (fd >= 0) ::fchmod(fd, 0755), ::close(fd);
    // Added before the text is built, so that the record lists the folders made for it; the caller
    // sees them in `items` too.
    items.folders.push_back(made);
  }
  std::string text;
  for (const std::string& p : items.files) text += "file " + EncodeField(p) + "\n";
  for (const std::string& p : items.links) text += "link " + EncodeField(p) + "\n";
  for (const std::string& p : items.folders) text += "folder " + EncodeField(p) + "\n";
  // The temporary file lies in the same folder, ".my-app.installed.new" for "my-app.installed", so
  // the rename can replace the old record in one step and a failed write leaves it as it was.
  const std::string leaf = Leaf(rel), temporary = "." + leaf + ".new";
  const int fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == (ssize_t)text.size();
  // close stands first so that it runs even after a failed write; its own failure counts too, as
  // it can report a late write error.
  if (fd >= 0) ok = ::close(fd) == 0 && ok;
  ok = ok && ::renameat(folder, temporary.c_str(), folder, leaf.c_str()) == 0;
  if (!ok) {
    // The message is built before unlinkat, which could change errno.
    error = "cannot write " + rel + ": " + std::strerror(errno);
    ::unlinkat(folder, temporary.c_str(), 0);
  }
  ::close(folder);
  return ok;
}

void RemoveRecord(const TreeRoot& root, const std::string& rel) {
  std::string ignored;
  // The parent is opened first because the records' folder has to be removed by name from it.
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
