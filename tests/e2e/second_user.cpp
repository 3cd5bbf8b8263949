/*
 * Makes a throwaway system account with useradd and runs a test's callback under it in a forked
 * child. The constructor has to succeed before start(), which takes on the uid and gid found
 * there; the destructor ends the child first and then deletes the account.
 */
#include "second_user.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "child.h"

namespace e2e {

SecondUser::SecondUser() {
  if (::geteuid() != 0) {
    m_reason = "a second local user can only be made as root";
    return;
  }
  m_name = "qsfx" + std::to_string(::getpid());
  const auto made = quorin::test::run_child({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                                             "--user-group", m_name});
  const struct passwd* pw = made.exit_code() == 0 ? ::getpwnam(m_name.c_str()) : nullptr;
  if (pw == nullptr) {
    m_reason = "useradd failed: " + made.err;
    m_name.clear();
    return;
  }
  m_uid = pw->pw_uid;
  m_gid = pw->pw_gid;
}

SecondUser::~SecondUser() {
  stop();
  if (!m_name.empty()) quorin::test::run_child({"userdel", m_name});
}

void SecondUser::start(const std::function<void()>& body) {
  m_child = ::fork();
  if (m_child != 0) return;
  // Groups and gid go first, because setuid gives up the root rights that both calls need.
  if (::setgroups(0, nullptr) != 0 || ::setgid(m_gid) != 0 || ::setuid(m_uid) != 0) ::_exit(120);
  body();
  ::_exit(0);
}

void SecondUser::stop() {
  if (m_child <= 0) return;
  ::kill(m_child, SIGKILL);
  int status = 0;
  ::waitpid(m_child, &status, 0);
  m_child = -1;
}

}  // namespace e2e
