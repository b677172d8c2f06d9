// Helpers for tests that look at the X server from outside the program.
#pragma once
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace shelltest {

// Polls `done` every 20 ms for up to `seconds`.
inline bool waitFor(const std::function<bool()>& done, double seconds = 20.0) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

inline std::string windowName(Display* d, Window w) {
  char* name = nullptr;
  std::string out;
  if (XFetchName(d, w, &name) && name) {
    out = name;
    XFree(name);
  }
  return out;
}

inline std::string windowClass(Display* d, Window w) {
  XClassHint hint{};
  std::string out;
  if (XGetClassHint(d, w, &hint)) {
    if (hint.res_class) out = hint.res_class;
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  return out;
}

inline std::vector<Window> children(Display* d, Window parent) {
  Window root, p;
  Window* list = nullptr;
  unsigned n = 0;
  std::vector<Window> out;
  if (XQueryTree(d, parent, &root, &p, &list, &n)) {
    out.assign(list, list + n);
    if (list) XFree(list);
  }
  return out;
}

// Children of `parent` with this class and title.
inline std::vector<Window> findChildren(Display* d, Window parent, const std::string& cls, const std::string& title) {
  std::vector<Window> out;
  for (Window w : children(d, parent))
    if (windowClass(d, w) == cls && windowName(d, w) == title) out.push_back(w);
  return out;
}

// The pixel at (x, y) of a window, as 0xRRGGBB; nothing when unreadable.
inline std::optional<unsigned long> pixelAt(Display* d, Window w, int x, int y) {
  XImage* image = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFF;
  XDestroyImage(image);
  return p;
}

// Swallows X errors: windows come and go while the tests look at them.
inline int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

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
