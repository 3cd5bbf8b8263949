// libFuzzer target for installing and removing a tree below a hostile
// destination. The input is a plan of what is already in the destination,
// one line each ("L PATH TARGET" a symbolic link, "D PATH" a folder, "F PATH"
// a file), then a line "==", then setup information. The tree's entries and
// its solid stream (plain bytes) are made to the sizes it lists. A folder
// beside the destination, "outside", holds a file and a folder that links
// may be planted to reach.
//
// Invariants checked on every input, beyond "no crash, no read outside":
// - installing and removing never change anything outside the destination
//   (names, kinds, modes, inodes and bytes of everything in "outside");
// - after removal, no file or link the installation reported is left.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "private_dir.h"
#include "setup_info/setup_info.h"
#include "setup_info/tree_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMaxBytes = 1 << 16;  // what the tree's files may add up to

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "tree_install fuzz: %s\n", what);
    std::abort();
  }
}

// Everything below `root`, links not followed: path -> "kind mode inode bytes".
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    if (lstat(it->path().c_str(), &st) != 0) continue;
    std::string bytes;
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(it->path(), std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    out[it->path().string()] = std::to_string(st.st_mode) + " " + std::to_string(st.st_ino) + " " + bytes;
  }
  return out;
}

// The planted destination; false when the plan is not one to try.
bool plant(const fs::path& dest, const std::string& plan) {
  std::istringstream lines(plan);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 3 || line[1] != ' ') return false;
    std::string path = line.substr(2), target;
    if (line[0] == 'L') {
      const size_t space = path.find(' ');
      if (space == std::string::npos) return false;
      target = path.substr(space + 1);
      path = path.substr(0, space);
    }
    if (!setup::IsSafeRelativePath(path) || path.size() > 200) return false;
    std::error_code ec;
    fs::create_directories((dest / path).parent_path(), ec);
    if (line[0] == 'L') fs::create_symlink(target, dest / path, ec);
    else if (line[0] == 'D') fs::create_directory(dest / path, ec);
    else if (line[0] == 'F') std::ofstream(dest / path) << "planted";
    else return false;
  }
  return true;
}

std::string g_top;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find("\n==\n");
  if (split == std::string::npos) return 0;
  setup::SetupInfo info;
  std::string error;
  if (!setup::ParseSetupInfo(input.substr(split + 4), info, error)) return 0;
  uint64_t total = 0;
  for (const setup::TreeItem& item : setup::ItemsToInstall(info))
    if (item.kind == setup::ItemKind::File) total += item.size == setup::kUncheckedSize ? 1 : item.size;
  if (total > kMaxBytes || setup::ItemsToInstall(info).size() > 200) return 0;

  if (g_top.empty()) g_top = fuzz_support::make_private_dir("tree-install");
  const fs::path top = g_top, dest = top / "dest", work = top / "work", outside = top / "outside";
  std::error_code ec;
  fs::remove_all(dest, ec);
  fs::remove_all(work, ec);
  fs::remove_all(outside, ec);
  fs::create_directories(dest);
  fs::create_directories(work);
  fs::create_directories(outside / "sub");
  std::ofstream(outside / "canary") << "not the tree's";
  if (!plant(dest, input.substr(0, split))) return 0;

  // The entries and the solid stream hold what the tree says they do.
  std::string solid;
  for (const setup::TreeItem& item : setup::ItemsToInstall(info)) {
    if (item.kind != setup::ItemKind::File) continue;
    const std::string bytes(item.size == setup::kUncheckedSize ? 1 : item.size, 'x');
    if (item.source.empty()) solid += bytes;
    else if (item.source.size() > 255) return 0;  // no file system holds such a name
    else if (!fs::exists(work / item.source, ec)) std::ofstream(work / item.source, std::ios::binary) << bytes;
  }
  if (info.solid.size() > 255) return 0;
  if (!info.solid.empty()) std::ofstream(work / info.solid, std::ios::binary) << solid;

  const auto before = snapshot(outside);
  setup::TreeRoot root;
  check(root.open(dest.string(), error), "the destination cannot be opened");
  setup::InstalledItems done;
  setup::InstallItems(info, setup::ItemsToInstall(info), work.string(), root, nullptr, done, error);
  check(snapshot(outside) == before, "installing changed something outside the destination");
  setup::RemoveItems(root, done);
  check(snapshot(outside) == before, "removing changed something outside the destination");
  struct stat st;
  for (const auto* list : {&done.files, &done.links})
    for (const std::string& path : *list) check(!root.lookup(path, st), "an installed file or link is left");
  return 0;
}
