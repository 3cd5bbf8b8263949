#include "tree_source.h"

#include "setup_info/setup_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <climits>
#include <fstream>
#include <thread>

namespace pack {
namespace {

std::string errno_text(int e = errno) { return std::strerror(e); }

struct Walk {
  std::vector<setup::TreeItem> folders, files, links;
};

// Depth first, without following links; names in byte order so the output
// does not depend on the file system's order.
Status walk(const std::string& root, const std::string& rel, Walk& out, std::vector<std::string>* warnings) {
  const std::string here = rel.empty() ? root : root + "/" + rel;
  DIR* dir = ::opendir(here.c_str());
  if (dir == nullptr) return fail("cannot read the folder " + here + ": " + errno_text());
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(dir))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = rel.empty() ? name : rel + "/" + name, full = root + "/" + path;
    struct stat st;
    if (::lstat(full.c_str(), &st) != 0) return fail("cannot read " + full + ": " + errno_text());
    setup::TreeItem item;
    item.path = path;
    item.mode = st.st_mode & 0777;
    if ((st.st_mode & 07000) != 0 && warnings)
      warnings->push_back(full + ": set-id and sticky bits are not installed");
    if (S_ISDIR(st.st_mode)) {
      item.kind = setup::ItemKind::Folder;
      out.folders.push_back(item);
      if (auto inner = walk(root, path, out, warnings); !inner) return inner;
    } else if (S_ISREG(st.st_mode)) {
      item.kind = setup::ItemKind::File;
      item.size = (uint64_t)st.st_size;
      out.files.push_back(item);
    } else if (S_ISLNK(st.st_mode)) {
      std::string target(PATH_MAX, '\0');
      const ssize_t n = ::readlink(full.c_str(), target.data(), target.size());
      if (n < 0) return fail("cannot read the link " + full + ": " + errno_text());
      target.resize((size_t)n);
      item.kind = setup::ItemKind::Link;
      item.mode = 0;
      item.target = target;
      out.links.push_back(item);
    } else {
      return fail(full + ": only files, folders and symbolic links can be installed");
    }
  }
  return success();
}

std::string extension_of(const std::string& path) {
  const size_t slash = path.rfind('/'), dot = path.rfind('.');
  return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : path.substr(dot);
}

// Writes the files' bytes one after the other as one zstd frame. Frames
// made with one worker or many are the same for the same level, so the
// installer does not depend on -j.
Status write_solid(const std::string& root, const std::vector<setup::TreeItem>& files, const TreeOptions& options,
                   const std::string& out_path) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  if (cctx == nullptr) return fail("out of memory");
  struct Free { ZSTD_CCtx* c; ~Free() { ZSTD_freeCCtx(c); } } free_cctx{cctx};
  uint64_t total = 0;
  for (const auto& f : files) total += f.size;
  const unsigned workers = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, options.level);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_nbWorkers, (int)std::min(workers, 64u));
  // Long-distance matching pays on trees with repeated content far apart;
  // its window stays within what quorin-setup accepts.
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, 27);
  ZSTD_CCtx_setPledgedSrcSize(cctx, total);

  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  if (!out) return fail("cannot write " + out_path + ": " + errno_text());
  std::vector<char> in_buf(ZSTD_CStreamInSize()), out_buf(ZSTD_CStreamOutSize());
  auto drain = [&](ZSTD_inBuffer& input, ZSTD_EndDirective mode) -> Status {
    for (;;) {
      ZSTD_outBuffer output = {out_buf.data(), out_buf.size(), 0};
      const size_t left = ZSTD_compressStream2(cctx, &output, &input, mode);
      if (ZSTD_isError(left)) return fail(std::string("compression failed: ") + ZSTD_getErrorName(left));
      out.write(out_buf.data(), (std::streamsize)output.pos);
      if (mode == ZSTD_e_end ? left == 0 : input.pos == input.size) return success();
    }
  };
  uint64_t seen = 0;
  for (const setup::TreeItem& file : files) {
    const std::string full = root + "/" + file.path;
    const int fd = ::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail("cannot read " + full + ": " + errno_text());
    uint64_t read_total = 0;
    for (;;) {
      const ssize_t n = ::read(fd, in_buf.data(), in_buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int saved = errno;
        ::close(fd);
        return fail("cannot read " + full + ": " + errno_text(saved));
      }
      if (n == 0) break;
      read_total += (uint64_t)n;
      ZSTD_inBuffer input = {in_buf.data(), (size_t)n, 0};
      if (auto drained = drain(input, ZSTD_e_continue); !drained) {
        ::close(fd);
        return drained;
      }
    }
    ::close(fd);
    if (read_total != file.size) return fail(full + " changed while it was being packed");
    seen += read_total;
  }
  ZSTD_inBuffer none = {nullptr, 0, 0};
  if (auto ended = drain(none, ZSTD_e_end); !ended) return ended;
  if (!out.flush()) return fail("cannot write " + out_path + ": " + errno_text());
  return success();
}

}  // namespace

Result<std::vector<EntryRequest>> tree_entries(const TreeOptions& options, std::vector<std::string>* warnings) {
  std::string root = options.dir;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  struct stat st;
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("--tree " + root + ": not a folder");
  Walk found;
  if (auto walked = walk(root, "", found, warnings); !walked) return fail(walked.error());

  // Files of a kind lie next to each other in the stream: they compress better so.
  std::stable_sort(found.files.begin(), found.files.end(), [](const setup::TreeItem& a, const setup::TreeItem& b) {
    return extension_of(a.path) < extension_of(b.path);
  });
  setup::SetupInfo info;
  info.title = options.title;
  info.destination = options.install_to.empty() ? "~/.local" : options.install_to;
  info.root_destination = options.install_to.empty() ? "/usr/local" : options.install_to;
  info.allow_absolute_links = options.allow_absolute_links;
  info.solid = kTreeSolidName;
  for (auto* group : {&found.folders, &found.files, &found.links})
    info.tree.insert(info.tree.end(), group->begin(), group->end());
  if (info.tree.empty()) return fail("--tree " + root + ": the folder is empty");
  std::string problem;
  if (!setup::CheckTree(info, problem)) return fail("--tree " + root + ": " + problem);

  const std::string info_path = options.work_dir + "/" + kTreeInfoName;
  const std::string solid_path = options.work_dir + "/" + kTreeSolidName;
  {
    std::ofstream out(info_path, std::ios::binary | std::ios::trunc);
    out << setup::FormatSetupInfo(info);
    if (!out.flush()) return fail("cannot write " + info_path + ": " + errno_text());
  }
  if (auto solid = write_solid(root, found.files, options, solid_path); !solid) return fail(solid.error());
  return std::vector<EntryRequest>{{EntryKind::Expand, info_path, kTreeInfoName},
                                   {EntryKind::Store, solid_path, kTreeSolidName}};
}

}  // namespace pack
