/*
 * Builds the sample tree on disk and reads any tree back into a map keyed by relative path, so
 * that two trees can be compared entry by entry.
 */
#include "tree_fixture.h"

#include <sys/stat.h>

#include <fstream>
#include <random>

#include "files.h"

namespace e2e {

namespace fs = std::filesystem;
using quorin::test::read_text;

std::map<std::string, Node> snapshot(const fs::path& root, const std::set<std::string>& skip) {
  std::map<std::string, Node> nodes;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // Lexically: fs::relative resolves links, which would file a link under its target's path.
    const std::string rel = it->path().lexically_relative(root).string();
    // Skipping a folder leaves out everything below it too; without stopping the descent its
    // contents would still be listed.
    if (skip.count(rel)) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    struct stat st;
    // lstat describes a link itself, so a link to a folder is recorded as 'l' and not as 'd'.
    lstat(it->path().c_str(), &st);
    Node node{S_ISDIR(st.st_mode) ? 'd' : S_ISLNK(st.st_mode) ? 'l' : 'f', (unsigned)(st.st_mode & 0777), ""};
    if (node.kind == 'l') {
      node.content = fs::read_symlink(it->path()).string();
      // Links count by target alone; their mode bits are no part of the comparison.
      node.mode = 0;
    } else if (node.kind == 'f') {
      node.content = read_text(it->path());
    }
    nodes[rel] = node;
  }
  return nodes;
}

fs::path make_tree(const fs::path& root, size_t big_size) {
  fs::create_directories(root / "bin");
  fs::create_directories(root / "share/empty");
  fs::create_directories(root / "share/doc/with space");
  std::ofstream(root / "bin/tool") << "#!/bin/sh\necho tool\n";
  chmod((root / "bin/tool").c_str(), 0755);
  std::ofstream(root / "share/doc/READONLY") << "do not touch\n";
  chmod((root / "share/doc/READONLY").c_str(), 0444);
  std::ofstream(root / "share/doc/with space/na\xc3\xafve caf\xc3\xa9.txt") << "accents\n";
  std::ofstream(root / ("share/" + std::string(200, 'n'))) << "long name\n";
  std::ofstream(root / "share/zero");
  fs::create_symlink("../bin/tool", root / "share/tool-link");
  // A large file of text-like data with a fixed seed: compressible, as real data is.
  std::mt19937 random(7);
  std::string big(big_size, '\0');
  // Draws from the letters a to h, which is 3 bits of chance in each 8-bit byte.
  for (char& c : big) c = (char)('a' + random() % 8);
  std::ofstream(root / "share/big.dat", std::ios::binary) << big;
  return root;
}

}  // namespace e2e
