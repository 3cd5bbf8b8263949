/*
 * Extracts a payload into a folder, giving entries their final names only after all of them have
 * been written. extract_payload turns down a table with problems and makes missing folders;
 * extract_into then checks the targets, stages each entry under a temporary name and commits by
 * renaming. StagedFiles owns the temporaries: its destructor removes those not yet renamed, and
 * they stay registered for signal cleanup until then. After a failure, the folders recorded as
 * created are removed again if empty.
 */
#include "inspect/extract.h"

#include "inspect/entry_expansion.h"
#include "inspect/progress.h"
#include "inspect/signal_cleanup.h"
#include "payload/checked_reader.h"
#include "posix/io.h"
#include "posix/open_at.h"
#include "posix/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace inspect {
namespace {

using payload::printable;
using payload::Row;

// One entry's finished bytes under a temporary name in the folder.
struct Staged {
  // Emptied once the file has its final name, which tells the destructor to leave it alone.
  std::string temp;
  std::string name;
  TemporaryHandle handle = nullptr;
};

class StagedFiles {
 public:
  StagedFiles(int dirfd, std::string dir) : m_dirfd(dirfd), m_dir(std::move(dir)) {}
  ~StagedFiles() {
    for (Staged& staged : m_files) {
      if (staged.temp.empty()) continue;
      ::unlinkat(m_dirfd, staged.temp.c_str(), 0);
      // Comes after the unlink, so a signal arriving in between still finds the file registered.
      unregister_temporary(staged.handle);
    }
  }

  Result<int> create(const std::string& name, mode_t mode) {
    static std::mt19937_64 generator{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
      char temp[64];
      std::snprintf(temp, sizeof temp, ".quorin-pack-%016llx.tmp", static_cast<unsigned long long>(generator()));
      // Created and registered with the cleanup signals held back.
      const SignalsHeld held;
      // O_EXCL refuses a name that already exists, even as a link, and the loop then tries another
      // random one. Errors other than EEXIST end the attempt at once.
      const int fd = ::openat(m_dirfd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (fd >= 0) {
        m_files.push_back({temp, name, register_temporary(m_dir + "/" + temp)});
        return fd;
      }
      if (errno != EEXIST) return fail(m_dir + ": " + errno_text(errno));
    }
    return fail(m_dir + ": could not create a temporary file");
  }

  // Moves every staged file onto its name, in table order, so a later entry
  // of the same name replaces an earlier one as in the stub.
  Status commit() {
    // Each rename is atomic, but the series is not: if the third fails, the first two files keep
    // their final names and the rest are removed by the destructor.
    for (Staged& staged : m_files) {
      if (::renameat(m_dirfd, staged.temp.c_str(), m_dirfd, staged.name.c_str()) != 0)
        return fail(m_dir + "/" + printable(staged.name) + ": " + errno_text(errno));
      staged.temp.clear();
      unregister_temporary(staged.handle);
    }
    return success();
  }

 private:
  int m_dirfd;
  std::string m_dir;
  std::vector<Staged> m_files;
};

Status check_targets(int dirfd, const std::string& dir, const std::vector<Row>& rows, const ExtractOptions& options) {
  for (const Row& row : rows) {
    const std::string name = row.name_text();
    struct stat st;
    // Links are not followed, so a dangling link counts as existing. The later rename replaces a
    // link itself, not what it points to.
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return fail(dir + "/" + printable(name) + ": " + errno_text(errno));
    }
    // Refused even when overwriting is allowed, since a file cannot be renamed over a folder.
    if (S_ISDIR(st.st_mode)) return fail(dir + "/" + printable(name) + " is a folder");
    if (options.overwrite == Overwrite::Refuse)
      return fail(dir + "/" + printable(name) + " already exists (--force replaces it)");
  }
  return success();
}

Status extract_into(int dirfd, const std::string& dir, const std::vector<Row>& rows, std::span<const uint8_t> filedata,
                    const ExtractOptions& options) {
  // Runs before anything is staged, so a refused target costs no expansion and leaves no
  // temporaries.
  if (auto checked = check_targets(dirfd, dir, rows, options); !checked) return checked;
  StagedFiles staged(dirfd, dir);
  Progress progress("extracting", filedata.size(), progress_wanted(filedata.size()));
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const std::string name = row.name_text();
    const std::string what = dir + "/" + printable(name);
    auto created = staged.create(name, (row.flags & payload::kFlagSetup) ? 0755 : 0644);
    if (!created) return fail(created.error());
    posix::UniqueFd fd(*created);
    // subspan does not check its range. The rows must come from a table read against this
    // filedata's size and found without problems, as extract_payload ensures.
    const auto bytes = filedata.subspan(row.offset, row.size);
    Status written = success();
    if (row.flags & payload::kFlagExpand) {
      if (auto expanded = expand_entry(bytes, fd.get()); !expanded)
        written = fail("entry " + std::to_string(i + 1) + " (" + printable(name) + "): " + expanded.error());
    } else if (!posix::write_exact(fd.get(), bytes.data(), bytes.size())) {
      written = fail(what + ": " + errno_text(errno));
    }
    // Closing can report a write error that was held back until then, so it counts as a failure,
    // but it does not replace an earlier message.
    if (!fd.close() && written) written = fail(what + ": " + errno_text(errno));
    if (!written) return written;
    progress.advance(row.size);
  }
  progress.finish();
  return staged.commit();
}

}  // namespace

// Walks up from dir to the nearest existing folder, then creates the missing ones downwards. With
// only /a present, /a/b/c collects /a/b/c and /a/b, and the reverse loop makes /a/b first.
Status make_folders(const std::string& dir, std::vector<std::string>* created) {
  std::string start = dir;
  while (start.size() > 1 && start.back() == '/') start.pop_back();
  std::vector<std::string> chain;
  for (std::string path = start; !path.empty() && path != "/" && path != ".";) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return fail(path + ": not a folder");
      break;
    }
    if (errno != ENOENT) return fail(path + ": " + errno_text(errno));
    chain.push_back(path);
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) break;
    // For a path like /a this leaves an empty string, which ends the loop at the root.
    path.resize(slash);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) return fail(*it + ": " + errno_text(errno));
    // Recorded one by one, so that after a failure partway the caller knows which folders to
    // remove.
    created->push_back(*it);
  }
  return success();
}

Status extract_payload(std::span<const uint8_t> fileinfo, std::span<const uint8_t> filedata, const std::string& dir,
                       const ExtractOptions& options, std::vector<std::string>* warnings) {
  payload::Reading table = payload::read_table(fileinfo, filedata.size());
  if (!table.problems.empty()) {
    std::string message = "refusing to extract: " + table.problems.front();
    if (table.problems.size() > 1)
      message += " (and " + std::to_string(table.problems.size() - 1) + " more; see verify)";
    return fail(message);
  }
  for (size_t i = 0; i < table.rows.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (table.rows[i].name_text() == table.rows[j].name_text()) {
        // Each entry is paired only with the first earlier one of its name: three alike give two
        // warnings, for 1 and 2 and for 1 and 3. The later one wins because commit renames in
        // table order.
        warnings->push_back("entries " + std::to_string(j + 1) + " and " + std::to_string(i + 1) + " are both named '" +
                            printable(table.rows[i].name_text()) + "': the later one is kept");
        break;
      }

  // Set up before the first folder or temporary is made.
  install_cleanup_on_signals();
  std::vector<std::string> created;
  Status made = make_folders(dir, &created);
  Status result = made;
  if (made) {
    const posix::UniqueFd dirfd = posix::open_at(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (!dirfd) {
      result = fail(dir + ": " + errno_text(errno));
    } else {
      result = extract_into(dirfd.get(), dir, table.rows, filedata, options);
    }
  }
  // Goes deepest first, because rmdir takes only empty folders; one that holds anything else
  // stays. The temporaries are already gone, as StagedFiles was destroyed when extract_into
  // returned.
  if (!result)
    for (auto it = created.rbegin(); it != created.rend(); ++it) ::rmdir(it->c_str());
  return result;
}

}  // namespace inspect
