// Runs without privileges, written once. Permission bits do not stop the superuser, so the
// tests that check how a refused open or write is reported run that part as the user and
// group 65534 (nobody) when they run as root: a child process of the program under test
// through setpriv, or a child of the test itself (a death test) that drops its own rights.
#pragma once

#include <grp.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace matdiag::testing_support {

// The user and group of an unprivileged run.
inline constexpr unsigned kUnprivilegedId = 65534;

// Whether this process may start a program as the unprivileged user: it runs as root (for
// whom permission bits stop nothing) and setpriv exists.
inline bool can_drop_privileges() {
  return ::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0;
}

// The words that start a program as the unprivileged user, to be followed by its path and
// arguments.
inline std::vector<std::string> unprivileged_command() {
  const std::string id = std::to_string(kUnprivilegedId);
  return {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
}

// Makes this process the unprivileged user when it runs as root (groups first: once the user
// is dropped they can no longer be changed); does nothing otherwise. False when a change
// failed. Meant for a child process, such as a death test's.
inline bool drop_privileges() {
  if (::geteuid() != 0) return true;
  const gid_t gid = kUnprivilegedId;
  const uid_t uid = kUnprivilegedId;
  return ::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 &&
         ::setresuid(uid, uid, uid) == 0;
}

// A fixture for tests that start the program as the unprivileged user: skipped where that is
// not possible.
class UnprivilegedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!can_drop_privileges()) {
      GTEST_SKIP() << "needs root and /usr/bin/setpriv to run the program as user "
                   << kUnprivilegedId << " (permission bits do not stop root); running as uid "
                   << ::geteuid();
    }
  }
};

}  // namespace matdiag::testing_support
