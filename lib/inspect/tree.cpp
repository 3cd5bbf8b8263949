/*
 * Reads, lists, checks and extracts the folder tree that a payload describes in one of its own
 * entries. read_tree finds and parses that description, and the other public functions work on the
 * resulting SetupInfo. A file's bytes come either from an entry of its own, named by source, or
 * from one solid stream shared by the files without a source; check_tree expands that stream only
 * to count it. extract_tree unpacks the entries into a temporary folder first, installs from
 * there, and undoes its work when a step fails.
 */
#include "inspect/tree.h"

#include "inspect/signal_cleanup.h"
#include "payload/checked_reader.h"
#include "setup_info/content_stream.h"
#include "setup_info/tree_writer.h"
#include "szdd/szdd.h"
#include "zstd/zstd_entry.h"

#include <lzma.h>
#include <zstd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace inspect {
namespace {

// Gives the first row that has the name and lies within FILEDATA, as a view into filedata that
// copies nothing. The table's problems are not consulted, so the range is tested here, in 64 bits:
// offset 0xFFFFFFF0 plus size 0x20 must give 0x100000010, not 0x10.
std::optional<std::span<const uint8_t>> entry_bytes(std::span<const uint8_t> fileinfo,
                                                    std::span<const uint8_t> filedata, const std::string& name) {
  const payload::Reading table = payload::read_table(fileinfo, filedata.size());
  for (const payload::Row& row : table.rows)
    if (row.name_text() == name && uint64_t{row.offset} + row.size <= filedata.size())
      return filedata.subspan(row.offset, row.size);
  return std::nullopt;
}

// The bytes an xz stream expands to, counted, within the memory setup allows.
Result<uint64_t> xz_expanded_size(std::span<const uint8_t> stream) {
  lzma_stream strm = LZMA_STREAM_INIT;
  if (const lzma_ret rc = lzma_stream_decoder(&strm, setup::kMaxXzMemory, 0); rc != LZMA_OK)
    return fail("the tree's stream cannot be read: " + setup::XzStartError(rc));
  std::vector<uint8_t> out(1 << 20);
  strm.next_in = stream.data();
  strm.avail_in = stream.size();
  uint64_t total = 0;
  for (;;) {
    // The same buffer is overwritten each round, since only the number of bytes matters and the
    // expanded tree may be far larger than memory should hold.
    strm.next_out = out.data();
    strm.avail_out = out.size();
    // LZMA_FINISH tells the decoder that no more input will come, so a truncated stream ends in an
    // error instead of a wait for more.
    const lzma_ret rc = lzma_code(&strm, LZMA_FINISH);
    total += out.size() - strm.avail_out;
    if (rc == LZMA_STREAM_END) break;
    if (rc != LZMA_OK) {
      lzma_end(&strm);
      return fail("the tree's stream is damaged or truncated (xz error " + std::to_string((int)rc) + ")");
    }
  }
  // The decoder stops at the end of the first xz stream, so input left over is padding, a second
  // stream or stray bytes; each is refused.
  const bool trailing = strm.avail_in != 0;
  lzma_end(&strm);
  if (trailing) return fail("the tree's stream has bytes after its end");
  return total;
}

// The bytes a zstd or xz stream (or plain bytes) expands to, counted, not kept.
Result<uint64_t> expanded_size(std::span<const uint8_t> stream) {
  // The literal is split because 7 is a hex digit and would otherwise join the escape before it.
  // The length is given as 6 since the magic itself ends in a NUL.
  if (stream.size() >= 6 && std::memcmp(stream.data(),
                                        "\xFD"
                                        "7zXZ\0",
                                        6) == 0)
    return xz_expanded_size(stream);
  if (stream.size() < 4 || std::memcmp(stream.data(), "\x28\xB5\x2F\xFD", 4) != 0) return uint64_t{stream.size()};
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  if (dctx == nullptr) return fail("out of memory");
  // A frame that asks for a larger window than setup allows then fails in the decoder, so the
  // check does not accept what setup could not expand.
  ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, setup::kMaxZstdWindowLog);
  std::vector<uint8_t> out(1 << 20);
  ZSTD_inBuffer input = {stream.data(), stream.size(), 0};
  uint64_t total = 0;
  // ZSTD_decompressStream returns 0 once a frame is complete and flushed. Starting at 1 makes the
  // loop run at least once, and a further frame behind the first is counted too.
  size_t rc = 1;
  while (input.pos < input.size || rc != 0) {
    ZSTD_outBuffer output = {out.data(), out.size(), 0};
    rc = ZSTD_decompressStream(dctx, &output, &input);
    if (ZSTD_isError(rc)) {
      const std::string why = ZSTD_getErrorName(rc);
      ZSTD_freeDCtx(dctx);
      return fail("the tree's stream is damaged: " + why);
    }
    total += output.pos;
    // With all input taken, a nonzero rc may only mean that output is still waiting to be flushed.
    // A round that also produces nothing shows that the frame lacks its end, and without this test
    // the loop would not finish.
    if (input.pos == input.size && output.pos == 0 && rc != 0) {
      ZSTD_freeDCtx(dctx);
      return fail("the tree's stream is truncated");
    }
  }
  ZSTD_freeDCtx(dctx);
  return total;
}

}  // namespace

// Tells three cases apart: an error when the description is there but cannot be parsed, an empty
// optional when there is none or its tree has no items, and otherwise the parsed info.
Result<std::optional<setup::SetupInfo>> read_tree(std::span<const uint8_t> fileinfo,
                                                  std::span<const uint8_t> filedata) {
  const auto stored = entry_bytes(fileinfo, filedata, kTreeInfoName);
  if (!stored) return std::optional<setup::SetupInfo>{};
  setup::SetupInfo info;
  std::string error;
  if (!setup::ReadStoredSetupInfo(*stored, info, error)) return fail(std::string(kTreeInfoName) + ": " + error);
  if (info.tree.empty()) return std::optional<setup::SetupInfo>{};
  return std::optional<setup::SetupInfo>{info};
}

namespace {

struct TreeCounts {
  size_t folders = 0, files = 0, links = 0;
  uint64_t bytes = 0;
};

TreeCounts count_tree(const setup::SetupInfo& info) {
  TreeCounts counts;
  for (const setup::TreeItem& item : info.tree) {
    if (item.kind == setup::ItemKind::Folder) ++counts.folders;
    if (item.kind == setup::ItemKind::Link) ++counts.links;
    if (item.kind == setup::ItemKind::File) ++counts.files, counts.bytes += item.size;
  }
  return counts;
}

}  // namespace

std::string tree_summary(const setup::SetupInfo& info) {
  const TreeCounts n = count_tree(info);
  return "Tree: " + std::to_string(n.folders) + " folders, " + std::to_string(n.files) + " files (" +
         std::to_string(n.bytes) + " bytes), " + std::to_string(n.links) + " links; installs to " +
         payload::printable(info.destination) +
         (info.root_destination.empty() ? "" : " (as root: " + payload::printable(info.root_destination) + ")") +
         (info.solid.empty() ? "" : "; stored solid in " + payload::printable(info.solid)) + "\n";
}

std::string list_tree(const setup::SetupInfo& info) {
  std::string lines;
  // Holds only the fixed columns, at most 36 characters even for the largest mode and size. The
  // path is appended to the string separately, so a long one is not cut.
  char line[64];
  for (const setup::TreeItem& item : info.tree) {
    const std::string path = payload::printable(item.path);
    switch (item.kind) {
      case setup::ItemKind::Folder:
        std::snprintf(line, sizeof line, "  %04o %12s  ", item.mode, "-");
        lines += line + path + "/\n";
        break;
      case setup::ItemKind::File:
        std::snprintf(line, sizeof line, "  %04o %12llu  ", item.mode, (unsigned long long)item.size);
        lines += line + path + (item.source.empty() ? "" : "  (entry " + payload::printable(item.source) + ")") + "\n";
        break;
      case setup::ItemKind::Link:
        std::snprintf(line, sizeof line, "  %4s %12s  ", "link", "-");
        lines += line + path + " -> " + payload::printable(item.target) + "\n";
        break;
    }
  }
  return tree_summary(info) + lines;
}

// Adds up the sizes of the files without a source and compares the sum with what the solid stream
// really expands to: files of 100 and 50 bytes need a stream of exactly 150.
Status check_tree(std::span<const uint8_t> fileinfo, std::span<const uint8_t> filedata, const setup::SetupInfo& info) {
  uint64_t solid_bytes = 0;
  for (const setup::TreeItem& item : info.tree) {
    if (item.kind != setup::ItemKind::File) continue;
    if (item.source.empty()) solid_bytes += item.size;
    else if (!entry_bytes(fileinfo, filedata, item.source))
      return fail("the tree's file " + payload::printable(item.path) + " names the missing entry " + item.source);
  }
  if (info.solid.empty()) return success();
  const auto stream = entry_bytes(fileinfo, filedata, info.solid);
  if (!stream) return fail("the tree's stream " + info.solid + " is missing");
  auto size = expanded_size(*stream);
  if (!size) return fail(size.error());
  if (*size != solid_bytes)
    return fail("the tree's stream holds " + std::to_string(*size) + " bytes, its files " +
                std::to_string(solid_bytes));
  return success();
}

Status extract_tree(std::span<const uint8_t> fileinfo, std::span<const uint8_t> filedata, const setup::SetupInfo& info,
                    const std::string& dir, const ExtractOptions& options, std::vector<std::string>* warnings) {
  install_cleanup_on_signals();
  std::vector<std::string> made;
  TemporaryHandle made_registered = nullptr;
  {
    // A folder made here goes with everything in it when a signal ends the
    // extraction, and its parents made with it when the extraction fails.
    const SignalsHeld held;
    if (auto folders = make_folders(dir, &made); !folders) return folders;
    // made lists the outermost new folder first, so registering that one covers the rest. When dir
    // already existed nothing is registered, and a signal leaves it in place.
    if (!made.empty()) made_registered = register_temporary(made.front(), /*folder=*/true);
  }
  const auto failed = [&](const std::string& message) -> Status {
    // Innermost first, because rmdir removes only empty folders: a/b has to go before a.
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder) ::rmdir(folder->c_str());
    unregister_temporary(made_registered);
    return fail(message);
  };
  setup::TreeRoot root;
  std::string error;
  if (!root.open(dir, error)) return failed(error);
  const std::vector<setup::TreeItem> items = setup::ItemsToInstall(info);
  if (options.overwrite == Overwrite::Refuse) {
    const auto conflicts = setup::ForeignConflicts(root, items, {});
    if (!conflicts.empty())
      return failed(dir + "/" + payload::printable(conflicts.front()) + " exists (--force replaces it)");
  }

  std::string entries = dir + "/.quorin-entries-XXXXXX";
  TemporaryHandle registered = nullptr;
  {
    // Signals wait until the folder is registered; one arriving between mkdtemp and the
    // registration would leave the folder behind.
    const SignalsHeld held;
    if (::mkdtemp(entries.data()) == nullptr) return failed(dir + ": " + errno_text(errno));
    registered = register_temporary(entries, /*folder=*/true);
  }
  const auto remove_entries = [&] { remove_temporary(registered); };
  if (auto written = extract_payload(fileinfo, filedata, entries, ExtractOptions{}, warnings); !written) {
    remove_entries();
    return failed(written.error());
  }
  setup::InstalledItems done;
  const bool installed = setup::InstallItems(info, items, entries, root, nullptr, done, error);
  // Needed on both outcomes, and before failed runs: the entries folder lies inside dir, which
  // could not be removed while it is there.
  remove_entries();
  if (!installed) {
    // The installed items go first, so that the folders made for dir are empty when failed tries
    // to remove them.
    setup::RemoveItems(root, done);
    return failed(error);
  }
  // The tree is complete: from here on a signal must no longer delete it.
  unregister_temporary(made_registered);
  return success();
}

}  // namespace inspect
