// The component tree's reader/writer lock: exclusion, writers first, and
// waiting that sleeps instead of burning the processor.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "proptree/reader_writer_lock.h"

namespace kt::ph {
namespace {

using std::chrono::milliseconds;

// Processor time the calling thread has used.
milliseconds threadCpuTime() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return milliseconds(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

long kernelThreadId() { return static_cast<long>(syscall(SYS_gettid)); }

// Whether the kernel has the thread asleep (state 'S') rather than running or
// ready to run: a thread that spins while it waits is almost never asleep.
bool isAsleep(long tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::stringstream text;
  text << in.rdbuf();
  const std::string stat = text.str();
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

// Looks at the threads every few milliseconds for `span` and returns the
// share of looks that found them asleep.
double asleepShare(const std::vector<long>& tids, milliseconds span) {
  int looks = 0;
  int asleep = 0;
  for (const auto end = std::chrono::steady_clock::now() + span; std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(milliseconds(5));
    for (const long tid : tids) {
      ++looks;
      asleep += isAsleep(tid) ? 1 : 0;
    }
  }
  return looks == 0 ? 0.0 : static_cast<double>(asleep) / looks;
}

constexpr milliseconds kHold{800};
// A waiter that spun through the hold would use most of it even on a busy
// machine; one that sleeps uses next to nothing.
constexpr milliseconds kMostCpuOfAWaiter{60};

TEST(ReaderWriterLockTest, ReadersWaitingForAWriterSleep) {
  ReaderWriterLock lock;
  lock.lock();
  std::atomic<int> started{0};
  std::vector<milliseconds> used(4);
  std::vector<long> tids(4);
  std::vector<std::thread> readers;
  for (size_t i = 0; i < used.size(); ++i) {
    readers.emplace_back([&, i] {
      tids[i] = kernelThreadId();
      ++started;
      const milliseconds before = threadCpuTime();
      lock.lockShared();
      used[i] = threadCpuTime() - before;
      lock.unlockShared();
    });
  }
  while (started.load() < 4) std::this_thread::yield();
  // After a short spin every waiter sleeps for the rest of the hold.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_GT(asleepShare(tids, kHold), 0.9);
  lock.unlock();
  for (auto& t : readers) t.join();
  for (const milliseconds m : used) EXPECT_LT(m.count(), kMostCpuOfAWaiter.count());
}

TEST(ReaderWriterLockTest, WriterWaitingForReadersSleeps) {
  ReaderWriterLock lock;
  std::atomic<int> holding{0};
  std::atomic<bool> release{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      lock.lockShared();
      ++holding;
      while (!release.load()) std::this_thread::sleep_for(milliseconds(1));
      lock.unlockShared();
    });
  }
  while (holding.load() < 3) std::this_thread::yield();
  milliseconds used{};
  std::atomic<bool> written{false};
  std::atomic<long> writerTid{0};
  std::thread writer([&] {
    writerTid = kernelThreadId();
    const milliseconds before = threadCpuTime();
    lock.lock();
    used = threadCpuTime() - before;
    written = true;
    lock.unlock();
  });
  while (writerTid.load() == 0) std::this_thread::yield();
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_GT(asleepShare({writerTid.load()}, kHold), 0.9);
  EXPECT_FALSE(written.load());
  release = true;
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_TRUE(written.load());
  EXPECT_LT(used.count(), kMostCpuOfAWaiter.count());
}

// Readers and writers hammering one counter pair: a writer changes both
// halves, readers must never see them differ, and nobody is left waiting.
TEST(ReaderWriterLockTest, ExcludesWritersFromReadersAndEachOther) {
  ReaderWriterLock lock;
  long a = 0;
  long b = 0;
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        ExclusiveGuard guard(lock);
        ++a;
        std::this_thread::yield();
        ++b;
      }
    });
  }
  for (int r = 0; r < 4; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        SharedGuard guard(lock);
        if (a != b) torn = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(torn.load());
  EXPECT_EQ(a, 600);
  EXPECT_EQ(b, 600);
}

}  // namespace
}  // namespace kt::ph
