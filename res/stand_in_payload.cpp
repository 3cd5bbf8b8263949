// Writes a small stand-in payload (FILEINFO.bin, FILEDATA.bin, TITLE.bin)
// into a directory, for building the extractor before the real demo payload
// exists: a read-me text and a setup script that does nothing, both stored
// as they are.
//
// Usage: quorin-stand-in-payload DIR
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "payload/table.h"

namespace {

struct File {
  const char* name;
  std::string bytes;
  uint32_t flags;
};

template <class Bytes>
bool write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "quorin-stand-in-payload: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quorin-stand-in-payload DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::vector<File> files = {
      {"README.TXT", "Stand-in payload.\r\nThe demo payload replaces it once it is built.\r\n", payload::kFlagReadme},
      {"SETUP.SH", "#!/bin/sh\nexit 0\n", payload::kFlagSetup},
  };
  std::vector<payload::Row> rows;
  std::string data;
  for (const File& f : files) {
    rows.push_back(
        payload::make_row(f.name, static_cast<uint32_t>(data.size()), static_cast<uint32_t>(f.bytes.size()), f.flags));
    data += f.bytes;
  }
  const std::vector<uint8_t> table = payload::encode_table(rows);
  const std::string title = std::string("Quorin Stand-in Setup") + '\0';
  return write_file(dir + "/FILEINFO.bin", table) && write_file(dir + "/FILEDATA.bin", data) &&
                 write_file(dir + "/TITLE.bin", title)
             ? 0
             : 1;
}
