#include "platform/thread.h"

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>
#include <vector>

namespace pf {

struct Thread::Impl {
  pthread_t handle{};
  // Written by the new thread itself, which may run before pthread_create returns.
  std::atomic<pthread_t> self{};
  std::function<void()> body;
  std::atomic<bool> joinable{false};
};

Thread::Thread() = default;

Thread::~Thread() {
  if (joinable()) join();
}

bool Thread::start(std::function<void()> body, std::size_t stackBytes) {
  if (joinable()) return false;
  if (!impl_) impl_ = std::make_unique<Impl>();
  impl_->body = std::move(body);

  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) page = 4096;
  std::size_t stack = std::max<std::size_t>(stackBytes, PTHREAD_STACK_MIN);
  // The C library needs room of its own; AddressSanitizer's frames are several
  // times larger than plain ones.
  stack = std::max<std::size_t>(stack, 256 * 1024);
#if defined(__SANITIZE_ADDRESS__)
  stack *= 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  stack *= 4;
#endif
#endif
  stack = (stack + static_cast<std::size_t>(page) - 1) / static_cast<std::size_t>(page) * static_cast<std::size_t>(page);
  pthread_attr_setstacksize(&attr, stack);
  impl_->self = pthread_t{};
  auto trampoline = +[](void* arg) -> void* {
    auto* impl = static_cast<Impl*>(arg);
    impl->self = pthread_self();
    impl->body();
    return nullptr;
  };
  impl_->joinable = true;
  int rc = pthread_create(&impl_->handle, &attr, trampoline, impl_.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) impl_->joinable = false;
  return rc == 0;
}

bool Thread::joinable() const { return impl_ && impl_->joinable; }

void Thread::join() {
  if (!joinable()) return;
  if (pthread_equal(impl_->handle, pthread_self())) {
    pthread_detach(impl_->handle);  // joining itself would deadlock
  } else {
    pthread_join(impl_->handle, nullptr);
    impl_->self = pthread_t{};
  }
  impl_->joinable = false;
}

// Still true while another thread waits in join() for this one to finish.
bool Thread::isCurrent() const { return impl_ && pthread_equal(impl_->self.load(), pthread_self()); }

namespace {

// Nice value of the process when it started; "normal" means going back to it.
const int kStartNice = [] {
  errno = 0;
  int n = getpriority(PRIO_PROCESS, 0);
  return errno ? 0 : n;
}();

std::atomic<int> g_baseNice{kStartNice};
std::atomic<bool> g_idle{false};

// Linux keeps scheduling attributes per thread: apply them to every thread.
template <class F>
void forEachThread(F f) {
  DIR* d = opendir("/proc/self/task");
  if (!d) {
    f(static_cast<pid_t>(syscall(SYS_gettid)));
    return;
  }
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    long tid = std::strtol(e->d_name, &end, 10);
    if (end != e->d_name && *end == '\0' && tid > 0) f(static_cast<pid_t>(tid));
  }
  closedir(d);
}

void setPolicy(pid_t tid, int policy, int nice) {
  sched_param sp{};
  sp.sched_priority = 0;
  sched_setscheduler(tid, policy, &sp);  // refused without privilege: skipped
  setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

// Moves every thread to the ordinary policy at `base`, keeping how far below
// the process's threads at the top it was (as a priority class keeps a
// thread's level): a lowered thread, and the threads it started, stay lower.
void setBase(int base) {
  std::vector<std::pair<pid_t, int>> threads;
  int top = INT_MAX;
  forEachThread([&](pid_t tid) {
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno != 0) return;
    threads.emplace_back(tid, nice);
    top = std::min(top, nice);
  });
  for (auto [tid, nice] : threads) setPolicy(tid, SCHED_OTHER, std::min(19, base + (nice - top)));
}

}  // namespace

void setProcessPriority(ProcessPriority p) {
  switch (p) {
    case ProcessPriority::Idle:
      g_idle = true;
      g_baseNice = 19;
      forEachThread([](pid_t tid) {
        sched_param sp{};
        if (sched_setscheduler(tid, SCHED_IDLE, &sp) != 0) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 19);
      });
      break;
    case ProcessPriority::Normal:
      g_idle = false;
      g_baseNice = kStartNice;
      setBase(kStartNice);
      break;
    case ProcessPriority::RealTime:
      // Only the highest share of the ordinary scheduler: a real-time policy
      // could starve the machine if a thread spins.
      g_idle = false;
      g_baseNice = -20;
      setBase(-20);
      break;
  }
}

void setCurrentThreadLowestPriority() {
  if (g_idle) return;  // an idle process has nothing lower
  pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  setpriority(PRIO_PROCESS, static_cast<id_t>(tid), std::min(19, g_baseNice.load() + 2));
}

}  // namespace pf
