/*
 * Runs the quorin-pack program as a child process and supplies the files and data the pack tests
 * feed it. run_pack puts the program's path in front of the arguments and passes them to run,
 * which reduces the outcome to a status and the captured output. The PackTest fixture gives each
 * test its own temporary folder, which SetUp must create before a helper writes files there.
 */
#include "pack_test_support.h"

#include "installer.h"

#include <sys/wait.h>

#include <algorithm>
#include <random>

#include "child.h"

namespace pack_test {

std::string pack_binary() { return QUORIN_PACK_PATH; }

RunResult run(const std::vector<std::string>& argv, const std::string& stdin_path) {
  quorin::test::ChildOptions options;
  options.stdin_path = stdin_path;
  const quorin::test::ChildResult child = quorin::test::run_child(argv, options);
  // A child killed by a signal is reported as 128 plus the signal number, as shells do, so signal
  // 9 gives 137. A timeout overrides this with -1, which no exit code can equal.
  const int status = WIFEXITED(child.wait_status) ? WEXITSTATUS(child.wait_status) : 128 + WTERMSIG(child.wait_status);
  return {child.timed_out ? -1 : status, child.out, child.err};
}

RunResult run_pack(const std::vector<std::string>& args) {
  std::vector<std::string> argv{pack_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv);
}

// The same size and seed give the same bytes, as the sequence of mt19937 is fixed by the standard.
// The few repeated words compress well, and the last one is cut off where size is reached.
std::vector<uint8_t> text_data(size_t size, uint32_t seed) {
  static const char* const words[] = {"setup ",     "file ",   "the ",  "installer ", "expand ", "window ",
                                      "folder\r\n", "Quorin ", "data ", "of ",        "and "};
  std::mt19937 random(seed);
  std::vector<uint8_t> out;
  while (out.size() < size) {
    const char* word = words[random() % std::size(words)];
    for (const char* c = word; *c && out.size() < size; ++c) out.push_back(static_cast<uint8_t>(*c));
  }
  return out;
}

std::vector<uint8_t> noise_data(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> out(size);
  for (uint8_t& byte : out) byte = static_cast<uint8_t>(random());
  return out;
}

// Directory order is unspecified, so the names are sorted to let tests compare whole lists.
// Subfolders are listed but not entered, and a missing folder throws.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string bare_stub_path() { return "/bin/true"; }

void PackTest::SetUp() {
  m_tmpdir.emplace("pack-test");
  m_dir = m_tmpdir->path();
}

void PackTest::TearDown() { m_tmpdir.reset(); }

std::string PackTest::file(const std::string& name, const std::vector<uint8_t>& bytes) {
  write_bytes(path(name), bytes);
  return path(name);
}

std::string PackTest::setup_script() { return file("setup-script.sh", "#!/bin/sh\nexit 0\n"); }

// Puts a shebang line in front of arbitrary bytes; the caller's vector is untouched because the
// parameter is a copy.
std::vector<uint8_t> as_script(std::vector<uint8_t> bytes) {
  const std::string shebang = "#!/bin/sh\n";
  bytes.insert(bytes.begin(), shebang.begin(), shebang.end());
  return bytes;
}

std::string PackTest::file(const std::string& name, const std::string& text) {
  write_text(path(name), text);
  return path(name);
}

// Builds the file straight from the payload, without the create command, so tests can pack tables
// that extract has to refuse. Reusing a name within a test reuses the same path.
std::string PackTest::installer(const std::string& name, const pack::Payload& payload) {
  const std::vector<uint8_t> stub = read_bytes(bare_stub_path());
  const res::Image image = pack::payload_image(std::nullopt, payload);
  const std::vector<uint8_t> bytes = pack::assemble_installer(stub, image.serialize());
  write_bytes(path(name), bytes);
  return path(name);
}

}  // namespace pack_test
