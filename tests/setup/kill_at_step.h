// Runs a program under ptrace and kills it with SIGKILL as it enters a given
// step, before the step's first system call runs: the files are then what
// every earlier step made of them, as after a kill at any moment. A step is a
// system call that can change a file; writes that follow one another into
// one file are one step. Calls of threads other than the first are not
// counted. Writes through a mapping are not seen (setup makes none).
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/setup/run_program.h"

namespace setuptest {

// The calls that can change a file, by name; "" for any other call.
inline const char* fileChange(const __ptrace_syscall_info& call) {
  const long nr = static_cast<long>(call.entry.nr);
  auto opensForWriting = [](unsigned long long flags) {
    return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
  };
  if (nr == SYS_openat) return opensForWriting(call.entry.args[2]) ? "openat" : "";
#ifdef SYS_open
  if (nr == SYS_open) return opensForWriting(call.entry.args[1]) ? "open" : "";
#endif
#define QM_CALL(name) {SYS_##name, #name}
  static const struct {
    long nr;
    const char* name;
  } kChanging[] = {
      QM_CALL(write), QM_CALL(writev), QM_CALL(pwrite64), QM_CALL(pwritev), QM_CALL(pwritev2),
      QM_CALL(ftruncate), QM_CALL(truncate), QM_CALL(fallocate), QM_CALL(fsync), QM_CALL(fdatasync),
      QM_CALL(sync_file_range), QM_CALL(copy_file_range), QM_CALL(sendfile), QM_CALL(fchmod), QM_CALL(fchmodat),
      QM_CALL(fchown), QM_CALL(fchownat), QM_CALL(renameat), QM_CALL(renameat2), QM_CALL(linkat),
      QM_CALL(symlinkat), QM_CALL(unlinkat), QM_CALL(mkdirat), QM_CALL(mknodat),
#ifdef SYS_creat
      QM_CALL(creat), QM_CALL(chmod), QM_CALL(chown), QM_CALL(lchown), QM_CALL(rename), QM_CALL(link),
      QM_CALL(symlink), QM_CALL(unlink), QM_CALL(mkdir), QM_CALL(rmdir), QM_CALL(mknod),
#endif
  };
#undef QM_CALL
  for (const auto& c : kChanging)
    if (nr == c.nr) return c.name;
  return "";
}

inline bool writesData(const __ptrace_syscall_info& call) {
  const long nr = static_cast<long>(call.entry.nr);
  return nr == SYS_write || nr == SYS_writev || nr == SYS_pwrite64 || nr == SYS_pwritev || nr == SYS_pwritev2;
}

struct KilledRun {
  int steps = 0;        // steps entered
  bool killed = false;  // killed at the last of them
  std::string call;     // the call it was killed at
  bool traced = true;   // false when ptrace is not allowed here
  int status = -1;      // exit code of a run that ended by itself
};

// `killAt` 0 lets the program finish: then `steps` counts all such calls.
inline KilledRun runKilledAt(const std::string& program, std::vector<std::string> args,
                             std::vector<std::string> env, int killAt) {
  args.insert(args.begin(), program);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);
  KilledRun run;
  pid_t pid = fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
    raise(SIGSTOP);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) {
    run.traced = false;
    return run;
  }
  if (!WIFSTOPPED(status)) {
    run.traced = false;  // PTRACE_TRACEME refused
    return run;
  }
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
  bool started = false;  // the program itself runs: past its execve
  long signal = 0;
  long long writingTo = -1;  // the file of the writes of the step
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(signal)) != 0 ||
        waitpid(pid, &status, 0) != pid) {
      kill(pid, SIGKILL);  // not reaped yet: still ours
      waitpid(pid, &status, 0);
      return run;
    }
    signal = 0;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return run;
    }
    const int stop = WSTOPSIG(status);
    if (stop == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info call{};
      if (started && ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof call), &call) > 0 &&
          call.op == PTRACE_SYSCALL_INFO_ENTRY && *fileChange(call)) {
        const bool sameStep = writesData(call) && writingTo == static_cast<long long>(call.entry.args[0]);
        writingTo = writesData(call) ? static_cast<long long>(call.entry.args[0]) : -1;
        if (!sameStep && ++run.steps == killAt) {
          // A fatal signal pending at the entry stop keeps the call from running.
          kill(pid, SIGKILL);
          waitpid(pid, &status, 0);
          run.killed = true;
          run.call = fileChange(call);
          return run;
        }
      }
    } else if (stop == SIGTRAP && status >> 16 == PTRACE_EVENT_EXEC) {
      started = true;
    } else if (stop != SIGTRAP) {
      signal = stop;  // the program's own signal goes on to it
    }
  }
}

}  // namespace setuptest
