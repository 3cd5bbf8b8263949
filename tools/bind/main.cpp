// quorin-bind BARE IMAGE.res OUT: writes OUT = BARE + IMAGE.res + trailer, the
// layout an installer has, and makes it executable. The image must be a
// valid .RES image and BARE a bare ELF executable (one that carries an image
// already would hide the new one). Reading, the ELF check and the writing
// (a temporary file renamed into place, so a failed run leaves neither a
// partial OUT nor a temporary file) are the packer's own.
#include <cstdio>
#include <string>

#include "installer.h"
#include "mapped_file.h"
#include "res/res_image.h"

namespace {

int complain(const std::string& what) {
  std::fprintf(stderr, "quorin-bind: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: quorin-bind BARE IMAGE.res OUT\n");
    return 2;
  }
  const std::string bare_path = argv[1], image_path = argv[2], out_path = argv[3];
  auto bare = pack::MappedFile::open(bare_path);
  if (!bare) return complain(bare.error());
  auto image = pack::MappedFile::open(image_path);
  if (!image) return complain(image.error());

  std::string why;
  if (!res::Image::parse(image->bytes(), &why)) return complain(image_path + ": not a valid .RES image: " + why);
  auto parts = pack::split_stub(bare->bytes());
  if (!parts) return complain(bare_path + ": " + parts.error());
  if (parts->image) return complain(bare_path + " already carries a resource image; bind a bare executable");
  if (auto written = pack::write_installer(out_path, parts->executable, image->bytes()); !written)
    return complain(written.error());
  return 0;
}
