// Where an installer runs. The released stubs of this build, installed with
// `cmake --install`, are checked for what they need from the machine
// (NEEDED entries, glibc symbol versions, size), and installers made from
// them by the installed packer are run where a packager ships them: a
// Debian 11 root (glibc 2.31), a root holding nothing but the C library and
// its loader, an arm64 root under qemu-aarch64, and a kernel that refuses the
// newest system calls the layer uses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "private_bus.h"
#include "tmux_pane.h"
#include "wait_until.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorin::test::Env;
using quorin::test::TmuxPane;
using quorin::test::wait_until;

namespace {

constexpr char kDeadBus[] = "unix:path=/proc/nonexistent";
constexpr char kTitle[] = "Quorin Portability Test";
constexpr char kReadme[] = "Read me first: this installs nothing.\n";
// The stripped stub's budget: what a download of the smallest installer
// costs, whatever it carries (the signature check took it from under 600).
constexpr uint64_t kMaxStubBytes = 640 * 1024;
// What a run with neither a terminal nor a desktop says, and all it says.
constexpr char kHeadlessLine[] =
    "Setup: the read-me cannot be shown here (no terminal and no desktop); nothing was installed.\n";

// The setup program: records what it got, and whether the stub's terminfo
// search path leaked into its environment, to the log named by the variable.
constexpr char kSetupScript[] =
    "#!/bin/sh\n"
    "{\n"
    "  echo \"args=$*\"\n"
    "  echo \"cwd=$(pwd)\"\n"
    "  echo \"terminfo_dirs=${TERMINFO_DIRS-unset}\"\n"
    "} > \"$QUORIN_PORTABILITY_LOG\"\n";

struct Arch {
  std::string name;    // ELF's: the packer's --arch
  std::string debian;  // the root's
  std::string loader;  // the dynamic loader's file name
  std::string libdir;  // the C library's folder, under /lib
};

void PrintTo(const Arch& arch, std::ostream* out) { *out << arch.name; }

const Arch kX86_64{"x86_64", "amd64", "ld-linux-x86-64.so.2", "x86_64-linux-gnu"};
const Arch kAarch64{"aarch64", "arm64", "ld-linux-aarch64.so.1", "aarch64-linux-gnu"};

std::string host_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "other";
#endif
}

bool built(const std::string& arch) {
  std::istringstream list(QUORIN_PORTABILITY_ARCHES);
  for (std::string item; std::getline(list, item, ',');)
    if (item == arch) return true;
  return false;
}

fs::path root_of(const Arch& arch) { return fs::path(QUORIN_PORTABILITY_ROOTS) / ("bullseye-" + arch.debian); }

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text,
                fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(path, mode);
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

struct Outcome {
  bool exited = false;
  int code = -1;
  std::string out, err;
};

std::string describe(const Outcome& o) {
  return "exited=" + std::to_string(o.exited) + " code=" + std::to_string(o.code) + "\nstdout:\n" + o.out +
         "\nstderr:\n" + o.err;
}

// Runs argv with exactly `env`, without a terminal (a session of its own),
// standard input from /dev/null; killed after `limit`.
Outcome run(const std::vector<std::string>& argv, const Env& env, const fs::path& scratch,
            std::chrono::milliseconds limit = 60s) {
  static int serial = 0;
  const fs::path out_path = scratch / ("out." + std::to_string(++serial));
  const fs::path err_path = scratch / ("err." + std::to_string(serial));
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  Outcome outcome;
  if (pid < 0) return outcome;
  int status = 0;
  const bool ended = wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
  if (!ended) {
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  outcome.exited = ended && WIFEXITED(status);
  outcome.code = outcome.exited ? WEXITSTATUS(status) : -1;
  outcome.out = slurp(out_path);
  outcome.err = slurp(err_path);
  fs::remove(out_path);
  fs::remove(err_path);
  return outcome;
}

// Folders made and removed directly in one folder while it is watched: the
// proof that an installer that shows nothing did unpack (and clean up).
class FolderWatch {
 public:
  explicit FolderWatch(const fs::path& dir) {
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd >= 0 && inotify_add_watch(m_fd, dir.c_str(), IN_CREATE | IN_DELETE | IN_ONLYDIR) < 0) {
      close(m_fd);
      m_fd = -1;
    }
  }
  ~FolderWatch() {
    if (m_fd >= 0) close(m_fd);
  }
  bool ok() const { return m_fd >= 0; }
  // "+NAME" for each folder made, "-NAME" for each removed, in order.
  std::vector<std::string> events() {
    alignas(inotify_event) char buffer[8192];
    for (ssize_t n; (n = read(m_fd, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        if (event->len && (event->mask & IN_ISDIR))
          m_events.push_back(((event->mask & IN_CREATE) ? "+" : "-") + std::string(event->name));
        p += sizeof(inotify_event) + event->len;
      }
    }
    return m_events;
  }

 private:
  int m_fd = -1;
  std::vector<std::string> m_events;
};

// One working folder, made and then removed again. (The layer's own
// per-user folder for its window registry may come and go there too.)
void expect_one_folder_made_and_removed(FolderWatch& watch) {
  std::vector<std::string> events;
  for (const std::string& event : watch.events())
    if (event.compare(1, 3, "KVW") == 0) events.push_back(event);
  ASSERT_EQ(events.size(), 2u) << joined(events);
  EXPECT_TRUE(std::regex_match(events[0], std::regex("\\+KVW[0-9A-F]{1,4}\\.TMP"))) << events[0];
  EXPECT_EQ(events[1], "-" + events[0].substr(1));
}

std::map<std::string, std::string> read_log(const fs::path& path) {
  std::map<std::string, std::string> log;
  std::istringstream lines(slurp(path));
  for (std::string line; std::getline(lines, line);)
    log[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
  return log;
}

bool is_root() { return geteuid() == 0; }

// A tool's standard output; `status` gets its exit code (-1: it did not exit).
std::string run_command(const std::vector<std::string>& args, int* status) {
  const quorin::test::ChildResult result = quorin::test::run_child(args);
  *status = result.exit_code();
  return result.out;
}

// The suite's installed tree, made once per test process.
fs::path g_prefix;
fs::path g_suite_dir;

class Portability : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/portability-suite-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    g_suite_dir = pattern;
    g_prefix = g_suite_dir / "prefix";
    Env env = {{"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"}};
    const Outcome installed =
        run({QUORIN_PORTABILITY_CMAKE, "--install", QUORIN_PORTABILITY_BUILD_DIR, "--prefix", g_prefix.string()}, env,
            g_suite_dir);
    ASSERT_TRUE(installed.exited && installed.code == 0) << describe(installed);
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(g_suite_dir, ignored);
  }

  void SetUp() override {
    quorin::test::require_private_system_bus();
    ASSERT_FALSE(g_prefix.empty());
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/portability-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
    fs::permissions(m_dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    m_tmp = m_dir / "tmp";
    m_scratch = m_dir / "scratch";
    for (const fs::path& dir : {m_tmp, m_scratch}) fs::create_directory(dir);
    fs::permissions(m_tmp, fs::perms::owner_all);
    write_file(m_dir / "README.TXT", kReadme);
    write_file(m_dir / "setup.sh", kSetupScript);
  }

  void TearDown() override {
    m_pane.reset();
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
  }

  static fs::path packer() { return g_prefix / "bin/quorin-pack"; }
  static fs::path stub(const Arch& arch) { return g_prefix / "lib/quorin-sfx" / arch.name / "quorin-extractor"; }
  static fs::path setup_program(const Arch& arch) { return g_prefix / "lib/quorin-sfx" / arch.name / "quorin-setup"; }
  static Env tool_env() { return {{"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"}}; }

  // An installer from the installed packer; `arch` empty: the packer's default.
  fs::path pack(const std::string& arch, const fs::path& setup, const std::string& codec = "") {
    const fs::path out = m_dir / ("installer-" + (arch.empty() ? std::string("default") : arch) + codec);
    std::vector<std::string> argv = {packer().string(), "create", "-o", out.string(), "--title", kTitle};
    if (!arch.empty()) argv.insert(argv.end(), {"--arch", arch});
    if (!codec.empty()) argv.insert(argv.end(), {"--codec", codec});
    argv.insert(argv.end(), {"--readme", (m_dir / "README.TXT").string(), "--setup", setup.string()});
    const Outcome packed = run(argv, tool_env(), m_scratch);
    EXPECT_TRUE(packed.exited && packed.code == 0 && packed.err.empty()) << describe(packed);
    return out;
  }

  // The installer's environment: everything it gets, nothing inherited.
  // `tmp` and `log` are as the installer sees them.
  static Env installer_env(const std::string& tmp, const std::string& log) {
    return {{"TMPDIR", tmp},
            {"DBUS_SYSTEM_BUS_ADDRESS", kDeadBus},
            {"QUORIN_PORTABILITY_LOG", log},
            {"LANG", "C.UTF-8"},
            {"PATH", "/usr/bin:/bin"}};
  }

  // A root holding the C library, its loader and nothing else: copied out
  // of the Debian 11 root, with the mount points run-in-root needs. /lib and
  // /usr/lib are separate folders here, as on a system without merged /usr.
  fs::path make_bare_root(const Arch& arch) {
    const fs::path bare = m_dir / ("bare-" + arch.debian);
    const fs::path from = root_of(arch) / "lib" / arch.libdir;
    fs::create_directories(bare / "lib" / arch.libdir);
    for (const char* dir : {"proc", "dev", "quorin", "usr/lib", "usr/share", "etc", "tmp"})
      fs::create_directories(bare / dir);
    for (const std::string& lib : {std::string("libc.so.6"), std::string("libm.so.6"), std::string("libdl.so.2"),
                                   std::string("libpthread.so.0"), arch.loader})
      fs::copy_file(fs::canonical(from / lib), bare / "lib" / arch.libdir / lib);
    // The loader's path as every program names it.
    if (arch.name == "x86_64") {
      fs::create_directories(bare / "lib64");
      fs::create_symlink("../lib/" + arch.libdir + "/" + arch.loader, bare / "lib64" / arch.loader);
    } else {
      fs::create_symlink(arch.libdir + "/" + arch.loader, bare / "lib" / arch.loader);
    }
    return bare;
  }

  // Resolves the links of the copied libraries against the Debian root.
  static void copy_resolved(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(fs::canonical(from), to, fs::copy_options::overwrite_existing);
  }

  // argv that runs `program` (a path inside `root`) chrooted into it, with
  // m_dir at /quorin.
  std::vector<std::string> in_root(const fs::path& root, const std::string& program) const {
    return {QUORIN_PORTABILITY_RUN_IN_ROOT, root.string(), m_dir.string(), program};
  }

  // Starts argv in a 100x30 tmux pane with exactly `env`; stdout and stderr
  // go to files, so the terminal holds only what the dialog draws.
  void start_in_pane(const std::vector<std::string>& argv, Env env) {
    env["PATH"] = tool_env()["PATH"];
    quorin::test::Streams streams;
    streams.input = quorin::test::Streams::Input::DevNull;
    streams.output = m_scratch / "stdout";
    streams.error = m_scratch / "stderr";
    // A fresh folder each time: a pane's files must not be read by the next.
    m_pane = std::make_unique<TmuxPane>(m_scratch / ("pane" + std::to_string(++m_panes)), 100, 30);
    m_pane->start(argv, env, streams);
  }

  // The read-me dialog is on the screen; Enter presses Continue.
  void continue_in_dialog() {
    std::string screen;
    const bool shown = m_pane->wait_for_screen(
        [&](const std::string& capture) {
          return capture.find(kTitle) != std::string::npos && capture.find("Read me first") != std::string::npos &&
                 capture.find("Continue") != std::string::npos;
        },
        &screen, 30s);
    ASSERT_TRUE(shown) << "pane:\n" << screen << "\nstderr:\n" << slurp(m_scratch / "stderr");
    m_pane->keys({"Enter"});
  }

  int wait_exit() {
    const std::optional<int> rc = m_pane->wait_exit(30s);
    EXPECT_TRUE(rc) << "the installer did not end; pane:\n" << m_pane->capture();
    return rc.value_or(-1);
  }

  // The setup program ran once, in its working folder under `tmp` (as the
  // installer saw it), got the folder as its argument, and inherited the
  // environment as it was given (no terminfo search path of the stub's).
  void expect_setup_ran(const fs::path& log_path, const std::string& tmp) {
    auto log = read_log(log_path);
    const std::regex folder("^" + tmp + "/KVW[0-9A-F]{1,4}\\.TMP$");
    EXPECT_TRUE(std::regex_match(log["cwd"], folder)) << "log:\n" << slurp(log_path);
    EXPECT_EQ(log["args"], log["cwd"]);
    EXPECT_EQ(log["terminfo_dirs"], "unset");
  }

  fs::path m_dir, m_tmp, m_scratch;
  std::unique_ptr<TmuxPane> m_pane;
  int m_panes = 0;
};

#define REQUIRE_ARCH(arch)                                                        \
  if (!built((arch).name))                                                        \
  GTEST_SKIP() << "no " << (arch).name << " stub built against a Debian 11 root " \
               << "(scripts/make-build-root)"
#define REQUIRE_ROOT_USER() \
  if (!is_root()) GTEST_SKIP() << "running in a root needs chroot and mounts: run as root (CI does)"
#define REQUIRE_HOST(arch) \
  if (host_arch() != (arch).name) GTEST_SKIP() << "the root's programs run only on " << (arch).name

// ---- what the released stubs need -------------------------------------------------

// The glibc versions a stub's dynamic symbols require, from objdump -T.
std::set<std::string> symbol_versions(const fs::path& elf, int* status) {
  const std::string table = run_command({QUORIN_PORTABILITY_OBJDUMP, "-T", elf.string()}, status);
  std::set<std::string> versions;
  const std::regex version("\\b((GLIBC|GLIBCXX|CXXABI|GCC)_[A-Za-z0-9_.]+)");
  for (auto it = std::sregex_iterator(table.begin(), table.end(), version); it != std::sregex_iterator(); ++it)
    versions.insert((*it)[1]);
  return versions;
}

// "2.31" < "2.4"? No: compared number by number.
bool version_at_most(const std::string& version, int major, int minor) {
  int a = 0, b = 0;
  if (std::sscanf(version.c_str(), "%d.%d", &a, &b) < 1) return false;
  return a < major || (a == major && b <= minor);
}

bool version_at_most(const std::string& version, const std::string& limit) {
  int major = 0, minor = 0;
  std::sscanf(limit.c_str(), "%d.%d", &major, &minor);
  return version_at_most(version, major, minor);
}

// The glibc version the README says no symbol of the stub goes above.
std::string readme_floor() {
  const std::string readme = slurp(fs::path(QUORIN_PORTABILITY_SOURCE_DIR) / "README.md");
  std::smatch found;
  if (!std::regex_search(readme, found, std::regex("no symbol needs a version above `GLIBC_([0-9]+\\.[0-9]+)`")))
    return "(the README states no floor)";
  return found[1];
}

class ReleasedStub : public Portability, public ::testing::WithParamInterface<Arch> {};

// The stub, and quorin-setup, which travels in installers of trees.
TEST_P(ReleasedStub, NeedsNothingButTheCLibraryFromTheFloorTheReadmeStates) {
  const Arch& arch = GetParam();
  REQUIRE_ARCH(arch);
  // Stripped before binding, so the ELF part is the whole stripped program.
  // objcopy writes the ELF file from its headers, without the appended
  // image: what is left is the stripped program.
  const fs::path bare = m_dir / "bare";
  int status = 0;
  run_command({QUORIN_PORTABILITY_OBJCOPY, "--strip-all", stub(arch).string(), bare.string()}, &status);
  ASSERT_EQ(status, 0);
  EXPECT_LT(fs::file_size(bare), kMaxStubBytes) << "the stripped " << arch.name << " stub";

  for (const fs::path& program : {stub(arch), setup_program(arch)}) {
    SCOPED_TRACE(program.string());
    const std::string dynamic = run_command({QUORIN_PORTABILITY_READELF, "-d", "-h", program.string()}, &status);
    ASSERT_EQ(status, 0) << dynamic;
    EXPECT_NE(dynamic.find(arch.name == "x86_64" ? "Advanced Micro Devices X86-64" : "AArch64"), std::string::npos)
        << dynamic;
    std::set<std::string> needed;
    const std::regex entry("\\(NEEDED\\)\\s+Shared library: \\[([^\\]]+)\\]");
    for (auto it = std::sregex_iterator(dynamic.begin(), dynamic.end(), entry); it != std::sregex_iterator(); ++it)
      needed.insert((*it)[1]);
    // glibc's own libraries only: before 2.34 dlopen lives in libdl and the
    // thread functions in libpthread; afterwards both are empty stubs.
    const std::set<std::string> allowed = {"libc.so.6", "libm.so.6", "libdl.so.2", "libpthread.so.0", arch.loader};
    EXPECT_TRUE(needed.count("libc.so.6")) << joined({needed.begin(), needed.end()});
    for (const std::string& library : needed) EXPECT_TRUE(allowed.count(library)) << "needs " << library;

    const std::set<std::string> versions = symbol_versions(program, &status);
    ASSERT_EQ(status, 0);
    ASSERT_FALSE(versions.empty()) << "objdump -T found no symbol versions";
    std::string highest;
    for (const std::string& version : versions) {
      SCOPED_TRACE(version);
      // The C++ runtime and libgcc are linked in: no version of theirs.
      ASSERT_EQ(version.rfind("GLIBC_", 0), 0u);
      EXPECT_TRUE(version_at_most(version.substr(6), 2, 31));
      if (version == "GLIBC_PRIVATE") continue;
      if (highest.empty() || !version_at_most(version.substr(6), highest)) highest = version.substr(6);
    }
    // The floor the README promises is the one the loader will ask for.
    EXPECT_EQ(highest, readme_floor()) << "the highest GLIBC_ version " << program.filename().string() << " asks for";
  }
}

TEST_P(ReleasedStub, PackerPicksItByArchitectureAndNamesIt) {
  const Arch& arch = GetParam();
  REQUIRE_ARCH(arch);
  const fs::path installer = pack(arch.name, m_dir / "setup.sh");
  const Outcome listed = run({packer().string(), "list", installer.string()}, tool_env(), m_scratch);
  EXPECT_TRUE(listed.exited && listed.code == 0) << describe(listed);
  // Where it runs: the released stub asks for nothing but the C library.
  const std::string runs_on = "Runs on: Linux " + std::string(arch.name == "x86_64" ? "x86-64" : "arm64") + ", glibc " +
                              readme_floor() + " or later; needs nothing else\n";
  EXPECT_EQ(listed.out.rfind("Architecture: " + arch.name + "\n" + runs_on + "Setup script: #!/bin/sh\nTitle: " +
                                 kTitle + "\n",
                             0),
            0u)
      << listed.out;
  const Outcome verified = run({packer().string(), "verify", installer.string()}, tool_env(), m_scratch);
  EXPECT_TRUE(verified.exited && verified.code == 0) << describe(verified);
  EXPECT_EQ(verified.out.rfind(installer.string() + ": OK (" + arch.name + ")\n" + runs_on +
                                   "Setup script: #!/bin/sh\nSignature: none\nSHA-256: ",
                               0),
            0u)
      << verified.out;

  // The default is the packer's own architecture; --arch takes Debian's names too.
  if (arch.name == host_arch()) {
    const fs::path by_default = pack("", m_dir / "setup.sh");
    const Outcome listed_default = run({packer().string(), "list", by_default.string()}, tool_env(), m_scratch);
    EXPECT_EQ(listed_default.out.rfind("Architecture: " + arch.name + "\n", 0), 0u) << listed_default.out;
  }
  const fs::path by_debian_name = pack(arch.debian, m_dir / "setup.sh");
  EXPECT_EQ(slurp(by_debian_name), slurp(installer));

  // A tree's installer carries quorin-setup for the same architecture, so
  // verify finds the setup program startable by the stub.
  fs::create_directories(m_dir / "tree");
  write_file(m_dir / "tree/file", "x\n");
  const fs::path tree_installer = m_dir / "tree-installer";
  const Outcome tree_packed = run({packer().string(), "create", "-o", tree_installer.string(), "--title", kTitle,
                                   "--arch", arch.name, "--tree", (m_dir / "tree").string()},
                                  tool_env(), m_scratch);
  EXPECT_TRUE(tree_packed.exited && tree_packed.code == 0) << describe(tree_packed);
  const Outcome tree_verified = run({packer().string(), "verify", tree_installer.string()}, tool_env(), m_scratch);
  // quorin-setup is built as the stub is: still nothing else.
  EXPECT_EQ(tree_verified.out.rfind(tree_installer.string() + ": OK (" + arch.name + ")\n" + runs_on +
                                        "Signature: none\nSHA-256: ",
                                    0),
            0u)
      << describe(tree_verified);
  EXPECT_EQ(tree_packed.err.find("needs"), std::string::npos) << describe(tree_packed);

  // A stub named with --stub must be the architecture asked for.
  const Arch& other = arch.name == "x86_64" ? kAarch64 : kX86_64;
  const Outcome mismatched =
      run({packer().string(), "create", "-o", (m_dir / "wrong").string(), "--title", "T", "--arch", other.name,
           "--stub", stub(arch).string(), "--setup", (m_dir / "setup.sh").string()},
          tool_env(), m_scratch);
  EXPECT_TRUE(mismatched.exited && mismatched.code == 1) << describe(mismatched);
  EXPECT_NE(mismatched.err.find("is an " + arch.name + " stub, not " + other.name), std::string::npos)
      << mismatched.err;
  EXPECT_FALSE(fs::exists(m_dir / "wrong"));
}

// The released stub's own zstd decoder: the read-me and the setup program
// go in as zstd frames and come out whole, unattended, in the Debian 11 root
// of each architecture.
TEST_P(ReleasedStub, ExpandsZstdEntriesAndRunsTheSetupUnattended) {
  const Arch& arch = GetParam();
  REQUIRE_ARCH(arch);
  const fs::path installer = pack(arch.name, m_dir / "setup.sh", "zstd");
  std::vector<std::string> argv;
  Env env;
  std::string tmp;
  if (arch.name == host_arch()) {
    REQUIRE_ROOT_USER();
    argv = in_root(root_of(arch), "/quorin/" + installer.filename().string());
    tmp = "/quorin/tmp";
    env = installer_env(tmp, "/quorin/setup.log");
  } else if (arch.name == "aarch64" && *QUORIN_PORTABILITY_QEMU_AARCH64) {
    argv = {QUORIN_PORTABILITY_QEMU_AARCH64, "-L", root_of(arch).string(), installer.string()};
    tmp = m_tmp.string();
    env = installer_env(tmp, (m_dir / "setup.log").string());
  } else {
    GTEST_SKIP() << "no way to run " << arch.name << " programs here (qemu-user)";
  }
  const Outcome listed = run({packer().string(), "list", installer.string()}, tool_env(), m_scratch);
  ASSERT_NE(listed.out.find("zstd"), std::string::npos) << describe(listed);
  env["QUORIN_SFX_UNATTENDED"] = "1";
  const Outcome ran = run(argv, env, m_scratch);
  EXPECT_TRUE(ran.exited && ran.code == 0 && ran.err == std::string("Setup: ") + kTitle + " [Continue]\n")
      << describe(ran);
  expect_setup_ran(m_dir / "setup.log", tmp);
  EXPECT_EQ(joined(names_in(m_tmp)), "");
}

INSTANTIATE_TEST_SUITE_P(Arches, ReleasedStub, ::testing::Values(kX86_64, kAarch64),
                         [](const auto& info) { return info.param.name; });

TEST_F(Portability, PackerWithoutTheStubOfAnArchitectureSaysWhereItLooked) {
  const Outcome packed = run({packer().string(), "create", "-o", (m_dir / "x").string(), "--title", "T", "--arch",
                              "sparc", "--setup", (m_dir / "setup.sh").string()},
                             tool_env(), m_scratch);
  EXPECT_TRUE(packed.exited && packed.code == 2) << describe(packed);
  EXPECT_NE(packed.err.find("--arch takes x86_64 or aarch64, not 'sparc'"), std::string::npos) << packed.err;

  // A prefix whose library folder lacks one architecture's stub.
  const fs::path prefix = m_dir / "prefix";
  fs::create_directories(prefix / "bin");
  fs::copy_file(packer(), prefix / "bin/quorin-pack");
  const Outcome missing = run({(prefix / "bin/quorin-pack").string(), "create", "-o", (m_dir / "x").string(), "--title",
                               "T", "--arch", "aarch64", "--setup", (m_dir / "setup.sh").string()},
                              tool_env(), m_scratch);
  EXPECT_TRUE(missing.exited && missing.code == 1) << describe(missing);
  EXPECT_NE(missing.err.find("no aarch64 stub found"), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("/bin/../lib/quorin-sfx/aarch64/quorin-extractor"), std::string::npos) << missing.err;
}

// ---- a Debian 11 root ---------------------------------------------------------------

TEST_F(Portability, InstallerRunsInDebian11RootHeadlessAndLeavesNothing) {
  REQUIRE_ARCH(kX86_64);
  REQUIRE_HOST(kX86_64);
  REQUIRE_ROOT_USER();
  const fs::path installer = pack("", m_dir / "setup.sh");
  FolderWatch watch(m_tmp);
  ASSERT_TRUE(watch.ok());
  const Outcome ran = run(in_root(root_of(kX86_64), "/quorin/" + installer.filename().string()),
                          installer_env("/quorin/tmp", "/quorin/setup.log"), m_scratch);
  // No terminal: the read-me cannot be shown, so the installation is
  // cancelled after unpacking and nothing is started.
  EXPECT_TRUE(ran.exited && ran.code == 0 && ran.err == kHeadlessLine) << describe(ran);
  EXPECT_FALSE(fs::exists(m_dir / "setup.log"));
  EXPECT_EQ(joined(names_in(m_tmp)), "");
  expect_one_folder_made_and_removed(watch);
}

TEST_F(Portability, InstallerShowsItsReadmeAndRunsItsSetupInDebian11RootTerminal) {
  REQUIRE_ARCH(kX86_64);
  REQUIRE_HOST(kX86_64);
  REQUIRE_ROOT_USER();
  const fs::path installer = pack("", m_dir / "setup.sh");
  start_in_pane(in_root(root_of(kX86_64), "/quorin/" + installer.filename().string()),
                installer_env("/quorin/tmp", "/quorin/setup.log"));
  continue_in_dialog();
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_EQ(slurp(m_scratch / "stderr"), "");
  expect_setup_ran(m_dir / "setup.log", "/quorin/tmp");
  EXPECT_EQ(joined(names_in(m_tmp)), "");
}

// A folder tree, installed by the quorin-setup the packer puts in, unattended.
TEST_F(Portability, TreeInstallerInstallsItsTreeInDebian11Root) {
  REQUIRE_ARCH(kX86_64);
  REQUIRE_HOST(kX86_64);
  REQUIRE_ROOT_USER();
  const fs::path tree = m_dir / "tree";
  fs::create_directories(tree / "bin");
  write_file(tree / "bin/hello", "#!/bin/sh\necho hello\n", fs::perms::owner_all);
  const fs::path installer = m_dir / "tree-installer";
  const Outcome packed = run({packer().string(), "create", "-o", installer.string(), "--title", kTitle, "--readme",
                              (m_dir / "README.TXT").string(), "--tree", tree.string()},
                             tool_env(), m_scratch);
  ASSERT_TRUE(packed.exited && packed.code == 0) << describe(packed);
  Env env = installer_env("/quorin/tmp", "/quorin/setup.log");
  env["QUORIN_SFX_UNATTENDED"] = "1";
  env["QUORIN_SETUP_PREFIX"] = "/quorin/dest";
  const Outcome ran = run(in_root(root_of(kX86_64), "/quorin/tree-installer"), env, m_scratch);
  EXPECT_TRUE(ran.exited && ran.code == 0) << describe(ran);
  EXPECT_EQ(slurp(m_dir / "dest/bin/hello"), "#!/bin/sh\necho hello\n") << describe(ran);
  EXPECT_EQ(joined(names_in(m_tmp)), "");
}

// ---- a root with the C library alone ---------------------------------------------------

class BareRoot : public Portability, public ::testing::WithParamInterface<Arch> {};

// Headless: it unpacks, cancels and removes everything. An arm64 root runs
// under qemu-aarch64 with the bare root as its library prefix.
TEST_P(BareRoot, InstallerUnpacksCancelsAndRemovesEverythingHeadless) {
  const Arch& arch = GetParam();
  REQUIRE_ARCH(arch);
  const fs::path installer = pack(arch.name, m_dir / "setup.sh");
  std::vector<std::string> argv;
  Env env;
  if (arch.name == host_arch()) {
    REQUIRE_ROOT_USER();
    argv = in_root(make_bare_root(arch), "/quorin/" + installer.filename().string());
    env = installer_env("/quorin/tmp", "/quorin/setup.log");
  } else if (arch.name == "aarch64" && *QUORIN_PORTABILITY_QEMU_AARCH64) {
    argv = {QUORIN_PORTABILITY_QEMU_AARCH64, "-L", make_bare_root(arch).string(), installer.string()};
    env = installer_env(m_tmp.string(), (m_dir / "setup.log").string());
  } else {
    GTEST_SKIP() << "no way to run " << arch.name << " programs here (qemu-user)";
  }
  FolderWatch watch(m_tmp);
  ASSERT_TRUE(watch.ok());
  const Outcome ran = run(argv, env, m_scratch);
  EXPECT_TRUE(ran.exited && ran.code == 0 && ran.out.empty() && ran.err == kHeadlessLine) << describe(ran);
  EXPECT_FALSE(fs::exists(m_dir / "setup.log"));
  EXPECT_EQ(joined(names_in(m_tmp)), "");
  expect_one_folder_made_and_removed(watch);
}

INSTANTIATE_TEST_SUITE_P(Arches, BareRoot, ::testing::Values(kX86_64, kAarch64),
                         [](const auto& info) { return info.param.name; });

// In a terminal whose description is nowhere on the machine, the dialog
// cannot be drawn: the same clean cancel, and the terminal is left as it was.
TEST_F(Portability, InstallerInATerminalWithoutAnyTerminfoCancelsCleanly) {
  REQUIRE_ARCH(kX86_64);
  REQUIRE_HOST(kX86_64);
  REQUIRE_ROOT_USER();
  const fs::path installer = pack("", m_dir / "setup.sh");
  const fs::path bare = make_bare_root(kX86_64);
  FolderWatch watch(m_tmp);
  ASSERT_TRUE(watch.ok());
  start_in_pane(in_root(bare, "/quorin/" + installer.filename().string()),
                installer_env("/quorin/tmp", "/quorin/setup.log"));
  EXPECT_EQ(wait_exit(), 0);
  // Without terminfo the terminal cannot be drawn on: as with no terminal.
  EXPECT_EQ(slurp(m_scratch / "stderr"), kHeadlessLine);
  EXPECT_FALSE(fs::exists(m_dir / "setup.log"));
  EXPECT_EQ(joined(names_in(m_tmp)), "");
  expect_one_folder_made_and_removed(watch);
}

// The terminal's description is found wherever a distribution keeps it,
// and where the user points: each case puts it in one place only.
TEST_F(Portability, TerminfoIsFoundInEveryStandardFolderAndWhereTheUserPointsIt) {
  REQUIRE_ARCH(kX86_64);
  REQUIRE_HOST(kX86_64);
  REQUIRE_ROOT_USER();
  const fs::path entry = root_of(kX86_64) / "lib/terminfo/t/tmux-256color";
  ASSERT_TRUE(fs::exists(entry)) << entry;
  struct Case {
    const char* where;  // inside the root
    const char* variable;
    const char* value;
  };
  const Case cases[] = {
      {"/etc/terminfo", nullptr, nullptr},
      {"/lib/terminfo", nullptr, nullptr},
      {"/usr/share/terminfo", nullptr, nullptr},
      {"/usr/lib/terminfo", nullptr, nullptr},
      {"/home/user/.terminfo", "HOME", "/home/user"},
      {"/opt/own-terminfo", "TERMINFO", "/opt/own-terminfo"},
      {"/opt/dirs-terminfo", "TERMINFO_DIRS", "/opt/elsewhere:/opt/dirs-terminfo"},
  };
  const fs::path installer = pack("", m_dir / "setup.sh");
  const fs::path bare = make_bare_root(kX86_64);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const fs::path place = bare / fs::path(c.where).relative_path();
    copy_resolved(entry, place / "t/tmux-256color");
    Env env = installer_env("/quorin/tmp", "/quorin/setup.log");
    if (c.variable) env[c.variable] = c.value;
    start_in_pane(in_root(bare, "/quorin/" + installer.filename().string()), env);
    const bool shown = m_pane->wait_for_screen(
        [&](const std::string& capture) { return capture.find("Continue") != std::string::npos; }, nullptr, 20s);
    EXPECT_TRUE(shown) << "pane:\n" << m_pane->capture();
    m_pane->keys({"Escape"});
    EXPECT_EQ(wait_exit(), 0);
    EXPECT_FALSE(fs::exists(m_dir / "setup.log"));
    m_pane.reset();
    fs::remove_all(place);
  }
  EXPECT_EQ(joined(names_in(m_tmp)), "");
}

// ---- arm64 under qemu-aarch64 ----------------------------------------------------------

// The Debian 11 arm64 root is the program's library prefix; the setup
// script, started by the stub, runs as any script here does.
TEST_F(Portability, Arm64InstallerUnderQemuRunsHeadlessAndInATerminal) {
  REQUIRE_ARCH(kAarch64);
  if (host_arch() != "aarch64" && !*QUORIN_PORTABILITY_QEMU_AARCH64) GTEST_SKIP() << "qemu-aarch64 is missing";
  const fs::path installer = pack("aarch64", m_dir / "setup.sh");
  std::vector<std::string> argv = {installer.string()};
  if (host_arch() != "aarch64")
    argv = {QUORIN_PORTABILITY_QEMU_AARCH64, "-L", root_of(kAarch64).string(), installer.string()};
  const Env env = installer_env(m_tmp.string(), (m_dir / "setup.log").string());
  {
    FolderWatch watch(m_tmp);
    ASSERT_TRUE(watch.ok());
    const Outcome ran = run(argv, env, m_scratch);
    EXPECT_TRUE(ran.exited && ran.code == 0 && ran.err == kHeadlessLine) << describe(ran);
    EXPECT_FALSE(fs::exists(m_dir / "setup.log"));
    EXPECT_EQ(joined(names_in(m_tmp)), "");
    expect_one_folder_made_and_removed(watch);
  }
  start_in_pane(argv, env);
  continue_in_dialog();
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_EQ(slurp(m_scratch / "stderr"), "");
  expect_setup_ran(m_dir / "setup.log", m_tmp.string());
  EXPECT_EQ(joined(names_in(m_tmp)), "");
}

// ---- an older kernel -------------------------------------------------------------------

// Without execveat, pidfd_open and close_range (kernels before 3.19, 5.3
// and 5.9) the setup program, an ELF file, still starts, is waited for,
// and everything is removed afterwards.
TEST_F(Portability, InstallerOnAKernelWithoutTheNewestCallsStillRunsItsSetup) {
  REQUIRE_ARCH(kX86_64);
  REQUIRE_HOST(kX86_64);
  const fs::path installer = pack("", QUORIN_PORTABILITY_FIXTURE_SETUP);
  Env env = installer_env(m_tmp.string(), "");
  env["QUORIN_FIXTURE_LOG"] = (m_dir / "setup.log").string();
  // Long enough that a wait that did not wait would be seen.
  env["QUORIN_FIXTURE_SLEEP_MS"] = "300";
  start_in_pane({QUORIN_PORTABILITY_OLD_KERNEL, installer.string()}, env);
  continue_in_dialog();
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_EQ(slurp(m_scratch / "stderr"), "");
  auto log = read_log(m_dir / "setup.log");
  EXPECT_TRUE(std::regex_match(log["cwd"], std::regex("^" + m_tmp.string() + "/KVW[0-9A-F]{1,4}\\.TMP$")))
      << slurp(m_dir / "setup.log");
  EXPECT_EQ(joined(names_in(m_tmp)), "");
}

}  // namespace
