#include "passphrase.h"

#include <fcntl.h>
#include <sodium/utils.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "mapped_file.h"
#include "posix/io.h"
#include "posix/unique_fd.h"

namespace pack {
namespace {

constexpr size_t kMaxPassphrase = 1024;

Result<std::string> from_file(const char* path) {
  const posix::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(std::string("QUORIN_PACK_PASSPHRASE_FILE ") + path + ": " + errno_text(errno));
  std::string text(kMaxPassphrase + 1, '\0');
  size_t got = 0;
  if (const int error = posix::read_full(fd.get(), text.data(), text.size(), &got); error != 0)
    return wipe(text), fail(std::string("QUORIN_PACK_PASSPHRASE_FILE ") + path + ": " + errno_text(error));
  text.resize(got);
  if (const size_t end = text.find_first_of("\r\n"); end != std::string::npos) text.resize(end);
  if (text.size() > kMaxPassphrase) return wipe(text), fail("the passphrase file's first line is too long");
  return text;
}

// One line typed at the terminal with echo off; the terminal is left as it was.
Result<std::string> from_terminal(int tty, const std::string& prompt) {
  struct termios saved {};
  if (::tcgetattr(tty, &saved) != 0) return fail("cannot read a passphrase: " + errno_text(errno));
  struct termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  if (::write(tty, prompt.data(), prompt.size()) < 0) return fail("cannot ask for a passphrase: " + errno_text(errno));
  ::tcsetattr(tty, TCSAFLUSH, &quiet);
  std::string text;
  char c = 0;
  ssize_t n = 0;
  while ((n = ::read(tty, &c, 1)) == 1 && c != '\n' && text.size() <= kMaxPassphrase) text.push_back(c);
  ::tcsetattr(tty, TCSAFLUSH, &saved);
  if (n < 0) return wipe(text), fail("cannot read a passphrase: " + errno_text(errno));
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.size() > kMaxPassphrase) return wipe(text), fail("the passphrase is too long");
  return text;
}

}  // namespace

void wipe(std::string& secret) {
  sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

Result<std::string> read_passphrase(const std::string& prompt, bool confirm) {
  if (const char* path = std::getenv("QUORIN_PACK_PASSPHRASE_FILE"); path && *path) {
    auto text = from_file(path);
    if (text && confirm && text->empty()) return fail("the passphrase file's first line is empty");
    return text;
  }
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (tty < 0)
    return fail("no terminal to read the passphrase from: set QUORIN_PACK_PASSPHRASE_FILE, or give --no-passphrase to keygen");
  auto first = from_terminal(tty, prompt + ": ");
  if (first && confirm) {
    if (first->empty()) {
      ::close(tty);
      return fail("an empty passphrase: give --no-passphrase for a key without one");
    }
    auto again = from_terminal(tty, "Enter it again: ");
    const bool same = again && *again == *first;
    if (again) wipe(*again);
    if (!same) {
      wipe(*first);
      ::close(tty);
      return fail(again ? "the two passphrases differ" : again.error());
    }
  }
  ::close(tty);
  return first;
}

}  // namespace pack
