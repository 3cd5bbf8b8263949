// A second local user for the tests of what another user can do to a run as
// root: made with useradd for the test's lifetime (root only), and a
// process of that user that runs a bounded loop beside the run under test.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace e2e {

class SecondUser {
 public:
  // Empty reason() when the user exists; otherwise why not (not root, no useradd).
  SecondUser();
  ~SecondUser();
  SecondUser(const SecondUser&) = delete;
  SecondUser& operator=(const SecondUser&) = delete;

  const std::string& reason() const { return m_reason; }
  uid_t uid() const { return m_uid; }
  gid_t gid() const { return m_gid; }

  // Starts `body` in a child that has become this user; stop() ends it.
  void start(const std::function<void()>& body);
  void stop();

 private:
  std::string m_name, m_reason;
  uid_t m_uid = 0;
  gid_t m_gid = 0;
  pid_t m_child = -1;
};

}  // namespace e2e
