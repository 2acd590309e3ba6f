#include "proptree/reader_writer_lock.h"

#include <thread>

namespace kt::ph {

size_t ReaderWriterLock::slotOfThisThread() {
  // Threads are spread over the slots in the order in which they first take
  // a lock; the slot of a thread never changes, so unlockShared() finds the
  // counter that lockShared() raised.
  static std::atomic<size_t> nextSlot{0};
  thread_local const size_t slot = nextSlot.fetch_add(1, std::memory_order_relaxed) % kSlotCount;
  return slot;
}

void ReaderWriterLock::lockShared() {
  Slot& slot = slots_[slotOfThisThread()];
  for (;;) {
    // Sequentially consistent on both sides: either this reader sees the
    // writer's announcement, or the writer sees this reader's count.
    slot.readers.fetch_add(1, std::memory_order_seq_cst);
    if (!writerWaiting_.load(std::memory_order_seq_cst)) return;
    slot.readers.fetch_sub(1, std::memory_order_seq_cst);
    while (writerWaiting_.load(std::memory_order_seq_cst)) std::this_thread::yield();
  }
}

void ReaderWriterLock::unlockShared() {
  slots_[slotOfThisThread()].readers.fetch_sub(1, std::memory_order_seq_cst);
}

void ReaderWriterLock::lock() {
  writers_.lock();
  writerWaiting_.store(true, std::memory_order_seq_cst);
  for (Slot& slot : slots_) {
    while (slot.readers.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  }
}

void ReaderWriterLock::unlock() {
  writerWaiting_.store(false, std::memory_order_seq_cst);
  writers_.unlock();
}

}  // namespace kt::ph
