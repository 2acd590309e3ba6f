// A reader/writer lock whose readers do not share a cache line: each thread
// counts itself in one of several padded slots, so that parallel readers do
// not slow each other down the way a single shared counter would. Writers
// announce themselves first and then wait until every slot is empty; new
// readers step back while a writer is announced, so writers cannot starve.
// A thread that has to wait spins only briefly and then sleeps until it is
// woken; the common paths (a reader with no writer about) take no lock.
// Not recursive: a thread must not take the lock again while it holds it.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace kt::ph {

class ReaderWriterLock {
 public:
  ReaderWriterLock() = default;
  ReaderWriterLock(const ReaderWriterLock&) = delete;
  ReaderWriterLock& operator=(const ReaderWriterLock&) = delete;

  void lockShared();
  void unlockShared();
  void lock();
  void unlock();

 private:
  static constexpr size_t kSlotCount = 32;
  struct alignas(64) Slot {
    std::atomic<int> readers{0};
  };
  static size_t slotOfThisThread();
  bool noReaders() const;
  // Called after a reader has left its slot while a writer is announced.
  void wakeWriter();

  std::array<Slot, kSlotCount> slots_;
  alignas(64) std::atomic<bool> writerWaiting_{false};
  std::mutex writers_;
  // Sleeping: readers wait for the writer to go, the writer for the readers.
  std::mutex sleep_;
  std::condition_variable readersWake_;
  std::condition_variable writerWake_;
};

// Scope guards for both sides of the lock.
class SharedGuard {
 public:
  explicit SharedGuard(ReaderWriterLock& lock) : lock_(lock) { lock_.lockShared(); }
  ~SharedGuard() { lock_.unlockShared(); }
  SharedGuard(const SharedGuard&) = delete;
  SharedGuard& operator=(const SharedGuard&) = delete;

 private:
  ReaderWriterLock& lock_;
};

class ExclusiveGuard {
 public:
  explicit ExclusiveGuard(ReaderWriterLock& lock) : lock_(lock) { lock_.lock(); }
  ~ExclusiveGuard() { lock_.unlock(); }
  ExclusiveGuard(const ExclusiveGuard&) = delete;
  ExclusiveGuard& operator=(const ExclusiveGuard&) = delete;

 private:
  ReaderWriterLock& lock_;
};

}  // namespace kt::ph
