// Running the independent SZDD implementations on test data.
#include <mspack.h>

#include "szdd_test_support.h"

namespace szdd_test {

std::optional<Bytes> run_mscompress(const std::string& dir, const Bytes& input) {
  std::string tool = find_program("mscompress");
  if (tool.empty()) return std::nullopt;
  write_file(dir + "/plain.bin", input);
  // It writes its output beside the input, named with an underscore appended.
  if (run_program({tool, "plain.bin"}, dir) != 0) return std::nullopt;
  Bytes out = read_file(dir + "/plain.bin_");
  std::remove((dir + "/plain.bin_").c_str());
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<Bytes> run_msexpand(const std::string& dir, const Bytes& file) {
  std::string tool = find_program("msexpand");
  if (tool.empty()) return std::nullopt;
  write_file(dir + "/packed.sz", file);
  if (run_program({tool}, dir, dir + "/packed.sz", dir + "/expanded.bin") != 0) return std::nullopt;
  return read_file(dir + "/expanded.bin");
}

std::optional<Bytes> run_libmspack(const std::string& dir, const Bytes& file) {
  msszdd_decompressor* d = mspack_create_szdd_decompressor(nullptr);
  if (!d) return std::nullopt;
  write_file(dir + "/packed.sz", file);
  std::string in = dir + "/packed.sz", out = dir + "/expanded.bin";
  int err = d->decompress(d, in.c_str(), out.c_str());
  mspack_destroy_szdd_decompressor(d);
  if (err != MSPACK_ERR_OK) return std::nullopt;
  return read_file(out);
}

}  // namespace szdd_test
