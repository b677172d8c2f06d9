/*
 * Tests of the platform's random numbers, tick counter, threads and priorities. The random state
 * is per thread and starts from seed 1, and tickCount keeps the low 32 bits of the monotonic clock
 * in milliseconds. pf::Thread runs a function with a chosen stack size, can be started again once
 * joined, and joins in its destructor. The priority tests read nice values per kernel thread id,
 * and the idle-priority test runs in a child process so the test process keeps its own priority.
 */
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <gtest/gtest.h>
#include <thread>

#include "platform/random.h"
#include "platform/thread.h"
#include "platform/ticks.h"

namespace {

TEST(Random, SequenceFromTheDefaultSeed) {
  // The eight values expected from seed 1.
  const int expected[] = {16838, 5758, 10113, 17515, 31051, 5627, 23010, 7419};
  // A fresh thread starts at seed 1, whatever other threads did.
  pf::seedRandom(12345);
  pf::nextRandom();
  std::vector<int> fresh;
  std::thread([&] {
    for (int i = 0; i < 8; ++i) fresh.push_back(pf::nextRandom());
  }).join();
  EXPECT_EQ(fresh, std::vector<int>(std::begin(expected), std::end(expected)));

  pf::seedRandom(1);
  for (int v : expected) EXPECT_EQ(pf::nextRandom(), v);
}

TEST(Random, StaysInRange) {
  // A time-based seed samples different values each run; over 100000 draws, both ends of 0 to
  // kRandMax should come within 100.
  pf::seedRandom(static_cast<unsigned>(time(nullptr)));
  int lo = pf::kRandMax, hi = 0;
  for (int i = 0; i < 100000; ++i) {
    int r = pf::nextRandom();
    ASSERT_GE(r, 0);
    ASSERT_LE(r, pf::kRandMax);
    lo = std::min(lo, r);
    hi = std::max(hi, r);
  }
  EXPECT_LT(lo, 100);
  EXPECT_GT(hi, pf::kRandMax - 100);
}

TEST(Ticks, LowBitsOfTheMonotonicClock) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Milliseconds of CLOCK_MONOTONIC, reduced modulo 2^32 by the cast.
  std::uint32_t expected = static_cast<std::uint32_t>(std::uint64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
  std::uint32_t t0 = pf::tickCount();
  // t0 is read after the clock, so the unsigned difference is small even if t0 has wrapped past
  // zero.
  EXPECT_LE(std::uint32_t(t0 - expected), 50u);  // truncated like the original counter, not saturated

  pf::sleepMilliseconds(30);
  std::uint32_t elapsed = pf::tickCount() - t0;
  EXPECT_GE(elapsed, 30u);
  // The 5 s bound allows for a slow machine.
  EXPECT_LT(elapsed, 5000u);

  // Differences taken unsigned stay right across the wrap.
  std::uint32_t before = 0xFFFFFFF0u, after = before + 0x25u;
  // 0xFFFFFFF0 + 0x25 wraps to 0x15, and 0x15 - 0xFFFFFFF0 taken modulo 2^32 is 0x25 again.
  EXPECT_EQ(after - before, 0x25u);
}

TEST(Thread, RunsWithTheRequestedStack) {
  pf::Thread t;
  std::atomic<bool> ran{false}, current{false};
  std::size_t stack = 0;
  ASSERT_TRUE(t.start(
      [&] {
        pthread_attr_t attr;
        // pthread_getattr_np reads the stack size the running thread actually has.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        current = t.isCurrent();
        volatile char deep[3 * 1024 * 1024];  // fits only in the larger stack
        deep[0] = 1;
        // Both ends are touched through volatile, so the whole array must be in the stack.
        deep[sizeof deep - 1] = deep[0];
        ran = true;
      },
      6 * 1024 * 1024));
  EXPECT_TRUE(t.joinable());
  t.join();
  EXPECT_FALSE(t.joinable());
  EXPECT_TRUE(ran);
  EXPECT_TRUE(current);
  EXPECT_FALSE(t.isCurrent());
  EXPECT_GE(stack, 6u * 1024 * 1024);

  // Restartable once joined; the destructor joins a running thread.
  std::atomic<int> count{0};
  {
    pf::Thread u;
    ASSERT_TRUE(u.start([&] { pf::sleepMilliseconds(20); ++count; }, 64 * 1024));
    // start on a thread that is still running answers false, and the second function never runs.
    EXPECT_FALSE(u.start([&] { ++count; }, 64 * 1024));  // still running
  }
  EXPECT_EQ(count, 1);
  // Restarting with a stack size of 0 is also accepted.
  ASSERT_TRUE(t.start([&] { ++count; }, 0));
  t.join();
  EXPECT_EQ(count, 2);
}

TEST(Thread, LowestPriorityLowersOnlyTheCallingThread) {
  // errno is cleared because getpriority can rightly answer -1.
  errno = 0;
  // On Linux, PRIO_PROCESS with a thread id reads that one thread's nice value.
  int mainNice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  int threadNice = 0;
  pf::Thread t;
  t.start(
      [&] {
        pf::setCurrentThreadLowestPriority();
        threadNice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
      },
      64 * 1024);
  t.join();
  // The lowest priority adds 2 to the nice value, up to 19: from 0 it gives 2, from 18 it gives
  // 19.
  EXPECT_EQ(threadNice, std::min(19, mainNice + 2));
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))), mainNice);
}

TEST(ThreadDeathTest, IdleProcessPriorityReachesEveryThread) {
  // EXPECT_EXIT runs the block in a child process, so the idle priority stays out of the test
  // process.
  EXPECT_EXIT(
      {
        std::atomic<bool> stop{false};
        std::atomic<pid_t> otherTid{0};
        std::thread other([&] {
          otherTid = static_cast<pid_t>(syscall(SYS_gettid));
          while (!stop) pf::sleepMilliseconds(1);
        });
        while (otherTid == 0) pf::sleepMilliseconds(1);
        pf::setProcessPriority(pf::ProcessPriority::Idle);
        auto idle = [](pid_t tid) {
          // A thread counts as idle under the SCHED_IDLE policy or at nice 19.
          return sched_getscheduler(tid) == SCHED_IDLE || getpriority(PRIO_PROCESS, static_cast<id_t>(tid)) == 19;
        };
        bool ok = idle(static_cast<pid_t>(syscall(SYS_gettid))) && idle(otherTid);
        stop = true;
        other.join();
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
