// Helpers for tests that run the saver program and look at the X server
// from outside it.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/common/x11_test.h"

extern char** environ;

namespace shelltest {

using qmtest::children;
using qmtest::findChildren;
using qmtest::ignoreXErrors;
using qmtest::pixelAt;
using qmtest::waitFor;

class Process {
 public:
  // `extraEnv` entries ("NAME=value") come before the inherited ones, so they
  // win; with `errorFile` the standard error stream goes there.
  Process(const std::string& program, const std::vector<std::string>& args,
          const std::vector<std::string>& extraEnv = {}, const std::string& errorFile = {}) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> env;
    for (const std::string& e : extraEnv) env.push_back(const_cast<char*>(e.c_str()));
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!errorFile.empty())
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  pid_t pid() const { return pid_; }
  ~Process() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  bool running() {
    poll();
    return pid_ > 0 && !status_;
  }
  // The exit code (0..255) once it has ended within `seconds`; -1 on a signal.
  std::optional<int> waitExit(double seconds = 20.0) {
    waitFor([this] { return !running(); }, seconds);
    if (!status_) return std::nullopt;
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
  }

 private:
  void poll() {
    if (pid_ <= 0 || status_) return;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
  }
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace shelltest
