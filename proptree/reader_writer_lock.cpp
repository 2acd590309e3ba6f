#include "proptree/reader_writer_lock.h"


namespace kt::ph {

size_t ReaderWriterLock::slotOfThisThread() {
  // Threads are spread over the slots in the order in which they first take
  // a lock; the slot of a thread never changes, so unlockShared() finds the
  // counter that lockShared() raised.
  static std::atomic<size_t> nextSlot{0};
  thread_local const size_t slot = nextSlot.fetch_add(1, std::memory_order_relaxed) % kSlotCount;
  return slot;
}

namespace {

// How often a waiter looks again before it sleeps: a lock held for a few
// hundred nanoseconds is usually free by then, and the sleep costs more.
// The looks do not give the processor up (on a busy machine one yield can
// take a whole time slice), so the spin lasts microseconds.
constexpr int kSpins = 1000;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

bool ReaderWriterLock::noReaders() const {
  for (const Slot& slot : slots_) {
    if (slot.readers.load(std::memory_order_seq_cst) != 0) return false;
  }
  return true;
}

void ReaderWriterLock::wakeWriter() {
  // Taking the sleep lock orders this wake-up after the writer's last look
  // at the slots or before its next one: it cannot be lost.
  { std::lock_guard<std::mutex> guard(sleep_); }
  writerWake_.notify_one();
}

void ReaderWriterLock::lockShared() {
  Slot& slot = slots_[slotOfThisThread()];
  for (;;) {
    // Sequentially consistent on both sides: either this reader sees the
    // writer's announcement, or the writer sees this reader's count.
    slot.readers.fetch_add(1, std::memory_order_seq_cst);
    if (!writerWaiting_.load(std::memory_order_seq_cst)) return;
    slot.readers.fetch_sub(1, std::memory_order_seq_cst);
    // The writer may have seen the count and gone to sleep on it.
    wakeWriter();
    for (int i = 0; i < kSpins && writerWaiting_.load(std::memory_order_seq_cst); ++i) cpuRelax();
    if (writerWaiting_.load(std::memory_order_seq_cst)) {
      std::unique_lock<std::mutex> sleeping(sleep_);
      readersWake_.wait(sleeping, [this] { return !writerWaiting_.load(std::memory_order_seq_cst); });
    }
  }
}

void ReaderWriterLock::unlockShared() {
  slots_[slotOfThisThread()].readers.fetch_sub(1, std::memory_order_seq_cst);
  if (writerWaiting_.load(std::memory_order_seq_cst)) wakeWriter();
}

void ReaderWriterLock::lock() {
  writers_.lock();
  writerWaiting_.store(true, std::memory_order_seq_cst);
  for (int i = 0; i < kSpins && !noReaders(); ++i) cpuRelax();
  if (!noReaders()) {
    std::unique_lock<std::mutex> sleeping(sleep_);
    writerWake_.wait(sleeping, [this] { return noReaders(); });
  }
}

void ReaderWriterLock::unlock() {
  {
    // Changed under the sleep lock, so that a reader between its look at
    // the flag and its sleep cannot miss the wake-up.
    std::lock_guard<std::mutex> guard(sleep_);
    writerWaiting_.store(false, std::memory_order_seq_cst);
  }
  readersWake_.notify_all();
  writers_.unlock();
}

}  // namespace kt::ph
