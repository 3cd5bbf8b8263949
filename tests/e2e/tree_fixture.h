// The folder tree the end-to-end tests pack, and a snapshot of a folder
// tree to compare what an installer wrote against what was packed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace e2e {

struct Node {
  char kind;  // 'd', 'f' or 'l'
  unsigned mode;
  std::string content;  // file bytes or link target
};

// Everything below `root` as path -> (kind, mode, bytes or target).
std::map<std::string, Node> snapshot(const std::filesystem::path& root, const std::set<std::string>& skip = {});

// The tree a packager would ship, with every kind of thing that can go
// wrong, and a file of `big_size` bytes of compressible data.
std::filesystem::path make_tree(const std::filesystem::path& root, size_t big_size);

}  // namespace e2e
