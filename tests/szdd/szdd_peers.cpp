// Running the independent SZDD implementations on test data.
#include <mspack.h>

#include "child.h"
#include "szdd_test_support.h"

namespace szdd_test {

// Gives nullopt when the tool is absent, exits nonzero or leaves no output, so callers that
// require the peer check for it first.
std::optional<Bytes> run_mscompress(const std::string& dir, const Bytes& input) {
  const std::string tool = peer_path(Peer::Mscompress);
  if (tool.empty()) return std::nullopt;
  write_bytes(dir + "/plain.bin", input);
  // It writes its output beside the input, named with an underscore appended.
  quorin::test::ChildOptions in_dir;
  in_dir.cwd = dir;
  if (quorin::test::run_child({tool, "plain.bin"}, in_dir).exit_code() != 0) return std::nullopt;
  Bytes out = read_bytes(dir + "/plain.bin_");
  // Removed once read, so that a later run in the same directory cannot pick up this run's output.
  std::remove((dir + "/plain.bin_").c_str());
  // Even an empty input packs to a header, so no bytes here means failure.
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<Bytes> run_msexpand(const std::string& dir, const Bytes& file) {
  const std::string tool = peer_path(Peer::Msexpand);
  if (tool.empty()) return std::nullopt;
  write_bytes(dir + "/packed.sz", file);
  quorin::test::ChildOptions from_file;
  from_file.cwd = dir;
  // The tool gets no arguments: packed data goes in on stdin and the expansion is taken from
  // stdout.
  from_file.stdin_path = dir + "/packed.sz";
  const quorin::test::ChildResult expanded = quorin::test::run_child({tool}, from_file);
  if (expanded.exit_code() != 0) return std::nullopt;
  return quorin::test::bytes_of(expanded.out);
}

// An empty result is a valid expansion of a zero-length file; only nullopt means failure.
std::optional<Bytes> run_libmspack(const std::string& dir, const Bytes& file) {
  msszdd_decompressor* d = mspack_create_szdd_decompressor(nullptr);
  if (!d) return std::nullopt;
  write_bytes(dir + "/packed.sz", file);
  std::string in = dir + "/packed.sz", out = dir + "/expanded.bin";
  int err = d->decompress(d, in.c_str(), out.c_str());
  // Destroyed before the error check, so both outcomes release it.
  mspack_destroy_szdd_decompressor(d);
  if (err != MSPACK_ERR_OK) return std::nullopt;
  return read_bytes(out);
}

}  // namespace szdd_test
