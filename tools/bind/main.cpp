// quorin-bind BARE IMAGE.res OUT: writes OUT = BARE + IMAGE.res + trailer, the
// layout an installer has, and makes it executable. The image must be a
// valid .RES image and BARE must not carry one already. OUT is written to a
// temporary file beside it and renamed into place, so a failed run leaves
// neither a partial OUT nor a temporary file behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "res/res_image.h"

namespace {

void complain(const std::string& what) { std::fprintf(stderr, "quorin-bind: %s\n", what.c_str()); }

std::string errno_text() { return std::strerror(errno); }

std::optional<std::vector<uint8_t>> read_whole_file(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    complain("cannot open " + path + ": " + errno_text());
    return std::nullopt;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    complain(path + ": not a regular file");
    close(fd);
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  uint8_t chunk[1 << 16];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      complain("cannot read " + path + ": " + errno_text());
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  close(fd);
  return bytes;
}

bool write_all(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return true;
}

bool carries_trailer_magic(std::span<const uint8_t> file) {
  return file.size() >= res::kTrailerSize &&
         std::memcmp(file.data() + file.size() - res::kTrailerSize, res::kTrailerMagic, sizeof res::kTrailerMagic) == 0;
}

// The executable bits follow the umask, as for any file a compiler links.
mode_t executable_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0777 & ~mask;
}

bool write_installer(const std::string& out_path, std::span<const uint8_t> bare, std::span<const uint8_t> image) {
  const std::vector<uint8_t> trailer = res::make_trailer(bare.size(), image);
  std::string temp = out_path + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    complain("cannot create a temporary file beside " + out_path + ": " + errno_text());
    return false;
  }
  std::string failure;
  if (!write_all(fd, bare) || !write_all(fd, image) || !write_all(fd, trailer)) {
    failure = "cannot write " + temp + ": " + errno_text();
  } else if (fchmod(fd, executable_mode()) != 0) {
    failure = "cannot make " + temp + " executable: " + errno_text();
  }
  if (close(fd) != 0 && failure.empty()) failure = "cannot write " + temp + ": " + errno_text();
  if (failure.empty() && rename(temp.c_str(), out_path.c_str()) != 0) {
    failure = "cannot rename " + temp + " to " + out_path + ": " + errno_text();
  }
  if (!failure.empty()) {
    unlink(temp.c_str());
    complain(failure);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: quorin-bind BARE IMAGE.res OUT\n");
    return 2;
  }
  const std::string bare_path = argv[1], image_path = argv[2], out_path = argv[3];
  std::optional<std::vector<uint8_t>> bare = read_whole_file(bare_path);
  if (!bare) return 1;
  std::optional<std::vector<uint8_t>> image = read_whole_file(image_path);
  if (!image) return 1;

  std::string why;
  if (!res::Image::parse(*image, &why)) {
    complain(image_path + ": not a valid .RES image: " + why);
    return 1;
  }
  // A second image behind the first would hide it from every reader.
  if (carries_trailer_magic(*bare)) {
    complain(bare_path + " already carries a resource image; bind a bare executable");
    return 1;
  }
  return write_installer(out_path, *bare, *image) ? 0 : 1;
}
