// What a run killed while replacing a file leaves. Header-only.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/replacefile.h"

namespace qmtest {

// Leaves beside `target` what a run killed while replacing it leaves: its new
// file, half-written. True when the child wrote it.
inline bool leaveKilledReplacement(const std::string& target, const std::string& partial) {
  pid_t pid = fork();
  if (pid == 0) {
    pf::FileReplacement killed(target);
    bool wrote = killed.open() && killed.write(partial.data(), partial.size());
    std::fflush(nullptr);
    _exit(wrote ? 0 : 1);  // no destructor runs, as when killed
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace qmtest
