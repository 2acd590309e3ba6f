/*
 * Implements the mutex and semaphore wrappers over platform kernel objects, and a reader/writer
 * lock built from two of those semaphores. Each wrapper keeps its native object in an Impl that
 * owns it, and first checks whether the object is null. A wait result is mapped to the kLock
 * constants by toLockResult. The reader/writer lock keeps its counters under a process-local
 * critical section. A thread that cannot enter at once counts itself as waiting and blocks on a
 * semaphore after leaving the critical section, and unlock hands the lock to waiting threads by
 * setting the counters for them.
 */
#include "logging/sync_objects.h"

#include <utility>

namespace kt {
namespace {

int32_t toLockResult(platform::WaitResult r) {
  switch (r) {
    case platform::WaitResult::Signalled: return kLockSignalled;
    case platform::WaitResult::Abandoned: return kLockAbandoned;
    // Failed and any unlisted value fall through to kLockFailed, so callers cannot tell a time-out
    // from a failure.
    case platform::WaitResult::Failed: break;
  }
  return kLockFailed;
}

// The readers' and writers' semaphores of the reader/writer lock start empty
// and may count as high as any number of waiting threads.
constexpr int32_t kRwSemaphoreMaximum = 0x7FFFFFFF;

}  // namespace

CMutexImpl::CMutexImpl(std::unique_ptr<platform::KernelMutex> nativeHandle)
    : handle_(std::move(nativeHandle)) {}

CMutexImpl::~CMutexImpl() = default;

CMutex::CMutex(bool initialOwner, const char* name)
    : impl_(std::make_unique<CMutexImpl>(platform::KernelMutex::create(name, initialOwner))) {}

CMutex::CMutex(bool initialOwner, const char* name, bool& alreadyExisted)
    : impl_(std::make_unique<CMutexImpl>(platform::KernelMutex::create(name, initialOwner, &alreadyExisted))) {}

CMutex::~CMutex() = default;

platform::KernelObject* CMutex::handle() const { return impl_->handle(); }

int32_t CMutex::lock(uint32_t timeoutMs) {
  platform::KernelMutex* m = impl_->handle();
  if (m == nullptr) return kLockFailed;
  return toLockResult(m->wait(timeoutMs));
}

bool CMutex::unlock() {
  platform::KernelMutex* m = impl_->handle();
  return m != nullptr && m->release();
}

CSemaphoreImpl::CSemaphoreImpl(std::unique_ptr<platform::KernelSemaphore> nativeHandle)
    : handle_(std::move(nativeHandle)) {}

CSemaphoreImpl::~CSemaphoreImpl() = default;

CSemaphore::CSemaphore(int32_t initialCount, int32_t maximumCount, const char* name)
    : impl_(std::make_unique<CSemaphoreImpl>(
          platform::KernelSemaphore::create(initialCount, maximumCount, name))) {}

CSemaphore::~CSemaphore() = default;

platform::KernelObject* CSemaphore::handle() const { return impl_->handle(); }

int32_t CSemaphore::lock(uint32_t timeoutMs) {
  platform::KernelSemaphore* s = impl_->handle();
  if (s == nullptr) return kLockFailed;
  return toLockResult(s->wait(timeoutMs));
}

bool CSemaphore::unlock(int32_t count, int32_t* previousCount) {
  platform::KernelSemaphore* s = impl_->handle();
  return s != nullptr && s->release(count, previousCount);
}

bool namedMutexExists(const char* name) { return platform::KernelMutex::exists(name); }

CSingleWriteMultipleReadAccess::CSingleWriteMultipleReadAccess()
    : readersSem(0, kRwSemaphoreMaximum, nullptr), writersSem(0, kRwSemaphoreMaximum, nullptr) {}

CSingleWriteMultipleReadAccess::~CSingleWriteMultipleReadAccess() = default;

void CSingleWriteMultipleReadAccess::lockRead() {
  cs_.enter();
  // A waiting writer keeps new readers out even while other readers hold the lock, which gives
  // writers precedence: with active 3 and waitingWriters 1, the reader waits.
  if (waitingWriters == 0 && active >= 0) {
    ++active;
    cs_.leave();
    return;
  }
  // The waiter is counted before leaving the critical section, so an unlock that runs between
  // leave and the wait still sees it; the semaphore keeps that release, so the wake-up is not
  // lost.
  ++waitingReaders;
  cs_.leave();
  // The releasing thread has already counted us in `active`.
  readersSem.lock(kInfinite);
}

void CSingleWriteMultipleReadAccess::lockWrite() {
  cs_.enter();
  // A writer enters only when nobody holds the lock at all.
  if (active == 0) {
    active = -1;
    cs_.leave();
    return;
  }
  ++waitingWriters;
  cs_.leave();
  writersSem.lock(kInfinite);
}

int CSingleWriteMultipleReadAccess::unlock() {
  int result = 0;
  CSemaphore* toRelease = nullptr;
  int32_t releaseCount = 0;
  cs_.enter();
  // When active is 0, result stays 0 and the hand-over below is skipped.
  if (active > 0) {
    --active;
    result = 1;
  } else if (active < 0) {
    ++active;
    result = 2;
  }
  // Hand-over happens only when the last holder leaves, and a waiting writer is chosen before any
  // reader. With one reader active, one writer and two readers waiting: the writer gets active -1;
  // when it unlocks, both readers are admitted at once with active 2.
  if (result != 0 && active == 0) {
    if (waitingWriters > 0) {
      --waitingWriters;
      active = -1;
      toRelease = &writersSem;
      releaseCount = 1;
    } else if (waitingReaders > 0) {
      active = waitingReaders;
      releaseCount = waitingReaders;
      waitingReaders = 0;
      toRelease = &readersSem;
    }
  }
  cs_.leave();
  // Ownership was handed over above; the woken threads do not touch the
  // counters again.
  if (toRelease != nullptr) toRelease->unlock(releaseCount, nullptr);
  return result;
}

int32_t CSingleWriteMultipleReadAccess::waitingReadersForTest() {
  CriticalSectionGuard guard(cs_);
  return waitingReaders;
}

int32_t CSingleWriteMultipleReadAccess::waitingWritersForTest() {
  CriticalSectionGuard guard(cs_);
  return waitingWriters;
}

int32_t CSingleWriteMultipleReadAccess::activeForTest() {
  CriticalSectionGuard guard(cs_);
  return active;
}

}  // namespace kt
