#include "pack_test_support.h"

#include "installer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace pack_test {

std::string pack_binary() { return QUORIN_PACK_PATH; }

RunResult run(const std::vector<std::string>& argv, const std::string& stdin_path) {
  const std::string tmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  std::string out_path = tmp + "/.run-out-XXXXXX", err_path = tmp + "/.run-err-XXXXXX";
  const int out_fd = ::mkstemp(out_path.data());
  const int err_fd = ::mkstemp(err_path.data());
  RunResult result;
  if (out_fd < 0 || err_fd < 0) {
    ADD_FAILURE() << "mkstemp: " << std::strerror(errno);
    return result;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in_fd = ::open(stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), O_RDONLY);
    ::dup2(in_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ::close(out_fd);
  ::close(err_fd);
  result.out = read_text(out_path);
  result.err = read_text(err_path);
  ::unlink(out_path.c_str());
  ::unlink(err_path.c_str());
  return result;
}

RunResult run_pack(const std::vector<std::string>& args) {
  std::vector<std::string> argv{pack_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv);
}

std::vector<uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

void write_text(const fs::path& path, const std::string& text) {
  write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> text_data(size_t size, uint32_t seed) {
  static const char* const words[] = {"setup ", "file ", "the ", "installer ", "expand ", "window ",
                                      "folder\r\n", "Quorin ", "data ", "of ", "and "};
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

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string bare_stub_path() { return "/bin/true"; }

void PackTest::SetUp() {
  const char* base = std::getenv("TMPDIR");
  if (base) m_old_tmpdir = base;
  std::string pattern = std::string(base ? base : "/tmp") + "/pack-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
  m_dir = pattern;
  ::setenv("TMPDIR", m_dir.c_str(), 1);
}

void PackTest::TearDown() {
  if (m_old_tmpdir) {
    ::setenv("TMPDIR", m_old_tmpdir->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  std::error_code ignored;
  fs::remove_all(m_dir, ignored);
}

std::string PackTest::file(const std::string& name, const std::vector<uint8_t>& bytes) {
  write_bytes(path(name), bytes);
  return path(name);
}

std::string PackTest::setup_script() { return file("setup-script.sh", "#!/bin/sh\nexit 0\n"); }

std::vector<uint8_t> as_script(std::vector<uint8_t> bytes) {
  const std::string shebang = "#!/bin/sh\n";
  bytes.insert(bytes.begin(), shebang.begin(), shebang.end());
  return bytes;
}

std::string PackTest::file(const std::string& name, const std::string& text) {
  write_text(path(name), text);
  return path(name);
}

std::string PackTest::installer(const std::string& name, const pack::Payload& payload) {
  const std::vector<uint8_t> stub = read_bytes(bare_stub_path());
  const res::Image image = pack::payload_image(std::nullopt, payload);
  const std::vector<uint8_t> bytes = pack::assemble_installer(stub, image.serialize());
  write_bytes(path(name), bytes);
  return path(name);
}

}  // namespace pack_test
