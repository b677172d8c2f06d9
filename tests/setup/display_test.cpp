// The licence box on a display: it appears with its title, and closing it
// declines the licence.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>

#include "tests/common/test_io.h"
#include "tests/common/x11_test.h"
#include "tests/setup/run_program.h"

namespace {

TEST(SetupDisplay, LicenceBoxAppearsAndClosingItInstallsNothing) {
  Display* d = qmtest::openDisplay(nullptr);
  ASSERT_NE(d, nullptr) << "needs a display (run under xvfb-run)";
  XSetErrorHandler(qmtest::ignoreXErrors);
  qmtest::TempDir sys;
  pid_t pid = setuptest::start(SETUP_PROGRAM, {},
                               setuptest::environmentWith({"QUILLMOOR_SYSTEM_DIR=" + sys.path()},
                                                          {"QUILLMOOR_SETUP_ANSWER"}));
  ASSERT_GT(pid, 0);
  int status = 0;
  bool ended = false;
  auto reap = [&] {
    ended = ended || waitpid(pid, &status, WNOHANG) == pid;
    return ended;
  };

  Window box = 0;
  EXPECT_TRUE(qmtest::waitFor([&] {
    box = qmtest::findTitled(d, DefaultRootWindow(d), "Quillmoor for Windows Installation");
    return box != 0 || reap();
  }));
  EXPECT_NE(box, 0u) << "no licence box";
  if (box) {
    qmtest::askToClose(d, box);
    EXPECT_TRUE(qmtest::waitFor(reap, 20.0)) << "closing the box did not end setup";
  }
  if (!reap()) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  EXPECT_TRUE(std::filesystem::is_empty(sys.path())) << "a declined licence installs nothing";
  XCloseDisplay(d);
}

}  // namespace
