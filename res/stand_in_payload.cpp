// Writes a small stand-in payload (FILEINFO.bin, FILEDATA.bin, TITLE.bin)
// into a directory, for building the extractor before the real demo payload
// exists: a read-me text and a setup script that does nothing, both stored
// as they are.
//
// Usage: quorin-stand-in-payload DIR
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kFlagReadme = 0x02;
constexpr uint32_t kFlagSetup = 0x04;

struct File {
  const char* name;
  std::string bytes;
  uint32_t flags;
};

void append_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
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
      {"README.TXT", "Stand-in payload.\r\nThe demo payload replaces it once it is built.\r\n", kFlagReadme},
      {"SETUP.SH", "#!/bin/sh\nexit 0\n", kFlagSetup},
  };
  std::string table, data;
  append_u32(table, static_cast<uint32_t>(files.size()));
  for (const File& f : files) {
    char name[16] = {};
    std::strncpy(name, f.name, sizeof name - 1);
    table.append(name, sizeof name);
    append_u32(table, static_cast<uint32_t>(data.size()));
    append_u32(table, static_cast<uint32_t>(f.bytes.size()));
    append_u32(table, f.flags);
    data += f.bytes;
  }
  const std::string title = std::string("Quorin Stand-in Setup") + '\0';
  return write_file(dir + "/FILEINFO.bin", table) && write_file(dir + "/FILEDATA.bin", data) &&
                 write_file(dir + "/TITLE.bin", title)
             ? 0
             : 1;
}
