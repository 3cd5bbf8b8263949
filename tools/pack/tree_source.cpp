#include "tree_source.h"

#include "posix/dir_walk.h"
#include "posix/open_at.h"
#include "setup_info/setup_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <climits>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

namespace pack {
namespace {

// The default argument is evaluated at each call, so it picks up errno as it stands there. A
// caller that makes another system call first has to save the value and pass it, as read_files
// does around close.
std::string errno_text(int e = errno) { return std::strerror(e); }

// What the walk found, and each file's identity when it was listed: a file
// is read only while it is still the one listed.
struct Walk {
  std::vector<setup::TreeItem> folders, files, links;
  std::map<std::string, std::pair<dev_t, ino_t>> identity;
};

// The tree being packed: its root folder, held open, and what was listed.
struct Source {
  int root_fd;
  std::string root;
  const Walk& walk;
};

// Depth first by descriptors, without following links, so that a folder
// swapped for a link while the walk runs is found rather than entered; names
// in byte order so the output does not depend on the file system's order.
// `skip` is a file to leave out (the installer being written, when -o lies
// inside the tree).
Status walk(int root_fd, const std::string& root, const struct stat* skip, Walk& out,
            std::vector<std::string>* warnings) {
  std::string problem;
  const posix::WalkResult walked = posix::walk_tree(root_fd, [&](const posix::WalkEntry& e) {
    const struct stat& st = e.entry.st;
    const std::string full = root + "/" + e.path;
    setup::TreeItem item;
    item.path = e.path;
    item.mode = st.st_mode & 0777;
    if ((st.st_mode & 07000) != 0 && warnings) warnings->push_back(full + ": set-id and sticky bits are not installed");
    if (S_ISDIR(st.st_mode)) {
      item.kind = setup::ItemKind::Folder;
      out.folders.push_back(item);
    } else if (S_ISREG(st.st_mode)) {
      if (skip != nullptr && st.st_dev == skip->st_dev && st.st_ino == skip->st_ino) {
        if (warnings) warnings->push_back(full + " is the installer being written: left out of the tree");
        return posix::WalkStep::Continue;
      }
      item.kind = setup::ItemKind::File;
      item.size = (uint64_t)st.st_size;
      out.files.push_back(item);
      out.identity[e.path] = {st.st_dev, st.st_ino};
    } else if (S_ISLNK(st.st_mode)) {
      std::string target(PATH_MAX, '\0');
      const ssize_t n = ::readlinkat(e.parent_fd, e.entry.name.c_str(), target.data(), target.size());
      if (n < 0) return problem = "cannot read the link " + full + ": " + errno_text(), posix::WalkStep::Stop;
      target.resize((size_t)n);
      item.kind = setup::ItemKind::Link;
      item.mode = 0;
      item.target = target;
      out.links.push_back(item);
    } else {
      problem = full + ": only files, folders and symbolic links can be installed";
      return posix::WalkStep::Stop;
    }
    return posix::WalkStep::Continue;
  });
  if (!problem.empty()) return fail(problem);
  // A folder replaced, or an entry gone between listing and examining it.
  if (walked.error == ELOOP || walked.error == ESTALE || walked.error == ENOTDIR ||
      (walked.error == ENOENT && !walked.path.empty()))
    return fail(root + "/" + walked.path + " changed while it was being packed (an entry replaced or removed)");
  if (!walked) return fail("cannot read the folder " + root + (walked.path.empty() ? "" : "/" + walked.path) + ": " +
                           errno_text(walked.error));
  return success();
}

// Every link of the tree that would lead out of it, all in one run.
Status check_links(const std::string& root, const Walk& found, bool allow_absolute) {
  std::vector<std::string> problems;
  for (const setup::TreeItem& link : found.links)
    if (std::string why = setup::LinkProblem(link, allow_absolute); !why.empty()) problems.push_back(why);
  if (problems.empty()) return success();
  std::string message = "--tree " + root + ": " + std::to_string(problems.size()) +
                        (problems.size() == 1 ? " link leads" : " links lead") + " out of the tree:";
  for (const std::string& problem : problems) message += "\n  " + problem;
  return fail(message);
}

std::string extension_of(const std::string& path) {
  // A dot counts only after the last slash: "lib/a.so" gives ".so", while "v1.2/README" gives an
  // empty extension. Of "a.tar.gz" only ".gz" is taken, and ".profile" counts as an extension as a
  // whole.
  const size_t slash = path.rfind('/'), dot = path.rfind('.');
  return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : path.substr(dot);
}

// The file `file` of the tree, open for reading from its folder's descriptor,
// when it is still the regular file the walk listed.
Result<posix::UniqueFd> open_listed(const Source& source, const setup::TreeItem& file) {
  const std::string full = source.root + "/" + file.path;
  const size_t slash = file.path.rfind('/');
  const std::string parent = slash == std::string::npos ? "" : file.path.substr(0, slash);
  const std::string leaf = file.path.substr(slash + 1);
  posix::UniqueFd folder = posix::open_beneath(source.root_fd, parent, O_RDONLY | O_DIRECTORY);
  if (!folder && (errno == ELOOP || errno == ENOTDIR))
    return fail(full + " changed while it was being packed (a folder on its way replaced)");
  if (!folder) return fail("cannot read " + full + ": " + errno_text());
  posix::UniqueFd fd = posix::open_at(folder.get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!fd && errno == ELOOP) return fail(full + " changed while it was being packed (replaced by a link)");
  if (!fd) return fail("cannot read " + full + ": " + errno_text());
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail("cannot read " + full + ": " + errno_text());
  const auto listed = source.walk.identity.find(file.path);
  if (!S_ISREG(st.st_mode) || listed == source.walk.identity.end() || listed->second.first != st.st_dev ||
      listed->second.second != st.st_ino)
    return fail(full + " changed while it was being packed (another file in its place)");
  return fd;
}

// Feeds the files' bytes, one after the other, to `consume`.
Status read_files(const Source& source, const std::vector<setup::TreeItem>& files,
                  const std::function<Status(const char*, size_t)>& consume) {
  std::vector<char> buffer(1 << 20);
  for (const setup::TreeItem& file : files) {
    const std::string full = source.root + "/" + file.path;
    auto opened = open_listed(source, file);
    if (!opened) return fail(opened.error());
    const int fd = opened->get();
    uint64_t read_total = 0;
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail("cannot read " + full + ": " + errno_text());
      if (n == 0) break;
      read_total += (uint64_t)n;
      if (auto consumed = consume(buffer.data(), (size_t)n); !consumed) return consumed;
    }
    if (read_total != file.size) return fail(full + " changed while it was being packed");
  }
  return success();
}

// One xz stream, preset 9 as xz -9 makes it. Its blocks are cut at fixed
// sizes whatever the number of threads, so the output does not depend on -j.
Status write_solid_xz(const Source& root, const std::vector<setup::TreeItem>& files, const TreeOptions& options,
                      const std::string& out_path) {
  lzma_stream strm = LZMA_STREAM_INIT;
  lzma_mt mt = {};
  mt.preset = (uint32_t)(options.level ? options.level : 9);
  mt.check = LZMA_CHECK_CRC64;
  mt.threads = std::max(1u, std::min(options.jobs ? options.jobs : std::thread::hardware_concurrency(), 64u));
  mt.block_size = 0;  // the preset's default: three dictionaries
  if (lzma_stream_encoder_mt(&strm, &mt) != LZMA_OK) return fail("cannot start the xz encoder");
  struct End {
    lzma_stream* s;
    ~End() { lzma_end(s); }
  } end{&strm};
  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  if (!out) return fail("cannot write " + out_path + ": " + errno_text());
  std::vector<uint8_t> out_buf(1 << 20);
  auto run = [&](const char* data, size_t size, lzma_action action) -> Status {
    strm.next_in = reinterpret_cast<const uint8_t*>(data);
    strm.avail_in = size;
    for (;;) {
      strm.next_out = out_buf.data();
      strm.avail_out = out_buf.size();
      const lzma_ret rc = lzma_code(&strm, action);
      out.write(reinterpret_cast<const char*>(out_buf.data()), (std::streamsize)(out_buf.size() - strm.avail_out));
      if (rc == LZMA_STREAM_END) return success();
      if (rc != LZMA_OK) return fail("xz compression failed (" + std::to_string((int)rc) + ")");
      if (action == LZMA_RUN && strm.avail_in == 0) return success();
    }
  };
  if (auto fed = read_files(root, files, [&](const char* d, size_t n) { return run(d, n, LZMA_RUN); }); !fed)
    return fed;
  if (auto ended = run(nullptr, 0, LZMA_FINISH); !ended) return ended;
  if (!out.flush()) return fail("cannot write " + out_path + ": " + errno_text());
  return success();
}

// Writes the files' bytes one after the other as one zstd frame. Frames
// made with one worker or many are the same for the same level, so the
// installer does not depend on -j.
Status write_solid(const Source& root, const std::vector<setup::TreeItem>& files, const TreeOptions& options,
                   const std::string& out_path) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  if (cctx == nullptr) return fail("out of memory");
  struct Free {
    ZSTD_CCtx* c;
    ~Free() { ZSTD_freeCCtx(c); }
  } free_cctx{cctx};
  uint64_t total = 0;
  for (const auto& f : files) total += f.size;
  const unsigned workers = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, options.level ? options.level : 19);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_nbWorkers, (int)std::min(workers, 64u));
  // Long-distance matching pays on trees with repeated content far apart;
  // its window stays within what quorin-setup accepts.
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, 27);
  ZSTD_CCtx_setPledgedSrcSize(cctx, total);

  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  if (!out) return fail("cannot write " + out_path + ": " + errno_text());
  std::vector<char> out_buf(ZSTD_CStreamOutSize());
  auto drain = [&](ZSTD_inBuffer& input, ZSTD_EndDirective mode) -> Status {
    for (;;) {
      ZSTD_outBuffer output = {out_buf.data(), out_buf.size(), 0};
      const size_t left = ZSTD_compressStream2(cctx, &output, &input, mode);
      if (ZSTD_isError(left)) return fail(std::string("compression failed: ") + ZSTD_getErrorName(left));
      out.write(out_buf.data(), (std::streamsize)output.pos);
      if (mode == ZSTD_e_end ? left == 0 : input.pos == input.size) return success();
    }
  };
  auto fed = read_files(root, files, [&](const char* data, size_t size) {
    ZSTD_inBuffer input = {data, size, 0};
    return drain(input, ZSTD_e_continue);
  });
  if (!fed) return fed;
  ZSTD_inBuffer none = {nullptr, 0, 0};
  if (auto ended = drain(none, ZSTD_e_end); !ended) return ended;
  if (!out.flush()) return fail("cannot write " + out_path + ": " + errno_text());
  return success();
}

}  // namespace

Result<std::vector<EntryRequest>> tree_entries(const TreeOptions& options, std::vector<std::string>* warnings) {
  std::string root = options.dir;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // The root is the packager's choice, a link to it included; below it nothing is followed.
  const posix::UniqueFd root_fd = posix::open_at(AT_FDCWD, root.c_str(), O_RDONLY | O_DIRECTORY);
  if (!root_fd) return fail("--tree " + root + ": not a folder");
  struct stat output {};
  const bool output_exists = !options.output.empty() && ::stat(options.output.c_str(), &output) == 0;
  Walk found;
  if (auto walked = walk(root_fd.get(), root, output_exists ? &output : nullptr, found, warnings); !walked)
    return fail(walked.error());
  if (auto links = check_links(root, found, options.allow_absolute_links); !links) return fail(links.error());
  const Source source{root_fd.get(), root, found};

  // Files of a kind lie next to each other in the stream: they compress better so.
  std::stable_sort(found.files.begin(), found.files.end(), [](const setup::TreeItem& a, const setup::TreeItem& b) {
    return extension_of(a.path) < extension_of(b.path);
  });
  setup::SetupInfo info;
  info.title = options.title;
  info.destination = options.install_to.empty() ? "~/.local" : options.install_to;
  info.root_destination = options.install_to.empty() ? "/usr/local" : options.install_to;
  info.allow_absolute_links = options.allow_absolute_links;
  info.keep_folder_modes = options.keep_folder_modes;
  std::vector<std::string> writable;
  for (const setup::TreeItem& folder : found.folders)
    if ((folder.mode & 022) != 0) writable.push_back(folder.path);
  if (!writable.empty() && warnings)
    warnings->push_back(std::to_string(writable.size()) + " folders of the tree (" + root + "/" + writable.front() +
                        (writable.size() > 1 ? ", ..." : "") + ") are writable by group or others: " +
                        (options.keep_folder_modes ? "with --keep-folder-modes they stay so when installed as root"
                                                   : "installed as root, they are not (--keep-folder-modes keeps them)"));
  const bool xz = options.codec == TreeCodec::Xz;
  info.solid = xz ? kTreeSolidXzName : kTreeSolidName;
  for (auto* group : {&found.folders, &found.files, &found.links})
    info.tree.insert(info.tree.end(), group->begin(), group->end());
  if (info.tree.empty()) return fail("--tree " + root + ": the folder is empty");
  std::string problem;
  if (!setup::CheckSetupInfo(info, problem)) return fail("--tree " + root + ": " + problem);

  const std::string info_path = options.work_dir + "/" + kTreeInfoName;
  const std::string solid_path = options.work_dir + "/" + info.solid;
  // What is written must read back as it was meant, by the checks verify and quorin-setup run.
  const std::string text = setup::FormatSetupInfo(info);
  setup::SetupInfo back;
  if (!setup::ParseSetupInfo(text, back, problem) || setup::FormatSetupInfo(back) != text)
    return fail("--tree " + root + ": the setup information does not read back as written" +
                (problem.empty() ? "" : " (" + problem + ")"));
  {
    std::ofstream out(info_path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return fail("cannot write " + info_path + ": " + errno_text());
  }
  auto solid =
      xz ? write_solid_xz(source, found.files, options, solid_path) : write_solid(source, found.files, options, solid_path);
  if (!solid) return fail(solid.error());
  return std::vector<EntryRequest>{{EntryKind::Expand, info_path, kTreeInfoName},
                                   {EntryKind::Store, solid_path, info.solid}};
}

}  // namespace pack
