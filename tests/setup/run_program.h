// Runs the built setup program as a child with some environment variables
// set or removed, collecting its standard output and error streams.
#pragma once
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace setuptest {

// `set` holds "NAME=VALUE" entries, `unset` names; both override the
// test's own environment.
inline std::vector<std::string> environmentWith(const std::vector<std::string>& set,
                                                const std::vector<std::string>& unset) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& s : set) replaced |= s.substr(0, s.find('=')) == name;
    for (const std::string& u : unset) replaced |= u == name;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), set.begin(), set.end());
  return env;
}

inline std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Starts the program; its stdout goes to `outFd` and its stderr to `errFd`
// when those are not -1. Its files cannot grow past `fileSizeLimit` bytes, as
// after "ulimit -f" in a shell: a write beyond raises SIGXFSZ, which kills a
// program that does not ignore it.
inline pid_t start(const std::string& program, std::vector<std::string> args, std::vector<std::string> env,
                   int outFd = -1, rlim_t fileSizeLimit = RLIM_INFINITY, int errFd = -1) {
  args.insert(args.begin(), program);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);
  pid_t pid = fork();
  if (pid == 0) {
    if (outFd != -1) dup2(outFd, 1);
    if (errFd != -1) dup2(errFd, 2);
    if (fileSizeLimit != RLIM_INFINITY) {
      signal(SIGXFSZ, SIG_DFL);
      rlimit limit{fileSizeLimit, fileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

struct Result {
  int status = -1;  // exit code, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

inline Result run(const std::string& program, std::vector<std::string> args, std::vector<std::string> env,
                  rlim_t fileSizeLimit = RLIM_INFINITY) {
  int fds[2];
  Result result;
  // stderr into a file, so that neither stream can fill while the other is read.
  FILE* err = std::tmpfile();
  if (!err) return result;
  if (pipe(fds) != 0) {
    std::fclose(err);
    return result;
  }
  pid_t pid = start(program, std::move(args), std::move(env), fds[1], fileSizeLimit, fileno(err));
  close(fds[1]);
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) result.out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  std::rewind(err);
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, err)) > 0;) result.err.append(buf, n);
  std::fclose(err);
  return result;
}

}  // namespace setuptest
