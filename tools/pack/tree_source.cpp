#include "tree_source.h"

#include "setup_info/setup_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <climits>
#include <fstream>
#include <functional>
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
    if ((st.st_mode & 07000) != 0 && warnings) warnings->push_back(full + ": set-id and sticky bits are not installed");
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

// Feeds the files' bytes, one after the other, to `consume`.
Status read_files(const std::string& root, const std::vector<setup::TreeItem>& files,
                  const std::function<Status(const char*, size_t)>& consume) {
  std::vector<char> buffer(1 << 20);
  for (const setup::TreeItem& file : files) {
    const std::string full = root + "/" + file.path;
    const int fd = ::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail("cannot read " + full + ": " + errno_text());
    uint64_t read_total = 0;
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int saved = errno;
        ::close(fd);
        return fail("cannot read " + full + ": " + errno_text(saved));
      }
      if (n == 0) break;
      read_total += (uint64_t)n;
      if (auto consumed = consume(buffer.data(), (size_t)n); !consumed) {
        ::close(fd);
        return consumed;
      }
    }
    ::close(fd);
    if (read_total != file.size) return fail(full + " changed while it was being packed");
  }
  return success();
}

// One xz stream, preset 9 as xz -9 makes it. Its blocks are cut at fixed
// sizes whatever the number of threads, so the output does not depend on -j.
Status write_solid_xz(const std::string& root, const std::vector<setup::TreeItem>& files, const TreeOptions& options,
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
Status write_solid(const std::string& root, const std::vector<setup::TreeItem>& files, const TreeOptions& options,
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
      xz ? write_solid_xz(root, found.files, options, solid_path) : write_solid(root, found.files, options, solid_path);
  if (!solid) return fail(solid.error());
  return std::vector<EntryRequest>{{EntryKind::Expand, info_path, kTreeInfoName},
                                   {EntryKind::Store, solid_path, info.solid}};
}

}  // namespace pack
