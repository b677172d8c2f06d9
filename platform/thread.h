// Threads with a chosen stack size, and process/thread priorities where the
// system permits (silently skipped where not).
#pragma once
#include <cstddef>
#include <functional>
#include <memory>

namespace pf {

class Thread {
 public:
  Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();  // joins when still joinable

  // Starts `body` on a new thread with the given stack size. false on failure.
  bool start(std::function<void()> body, std::size_t stackBytes);
  bool joinable() const;
  void join();
  bool isCurrent() const;  // called from the thread itself

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

enum class ProcessPriority { Idle, Normal, RealTime };
void setProcessPriority(ProcessPriority p);
void setCurrentThreadLowestPriority();

}  // namespace pf
