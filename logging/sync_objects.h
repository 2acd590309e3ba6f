// The lock classes of the library: a process-local critical section, mutexes
// and counting semaphores that may carry a name (and are then shared by every
// process of the user that uses the same name), a reader/writer lock that lets
// writers go first, and scope guards for each of them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/kernel_objects.h"

// Results of kt::CMutex::lock and kt::CSemaphore::lock.
namespace kt {
constexpr int32_t kLockAbandoned = 0;  // obtained; the previous owner ended without releasing it
constexpr int32_t kLockSignalled = 1;  // obtained normally
constexpr int32_t kLockFailed = 2;     // time-out, or the object could not be created
// The time-out that waits without limit.
constexpr uint32_t kInfinite = platform::kWaitForever;
}  // namespace kt

// A recursive lock private to the process. The owning thread may enter it
// again and must leave it as often.
class CCriticalSection {
 public:
  CCriticalSection() = default;
  CCriticalSection(const CCriticalSection&) = delete;
  CCriticalSection& operator=(const CCriticalSection&) = delete;

  void enter() { cs_.lock(); }
  // Enters without waiting; false when another thread is inside.
  bool tryEnter() { return cs_.try_lock(); }
  void leave() { cs_.unlock(); }

  // BasicLockable, so that the standard guards work as well.
  void lock() { enter(); }
  void unlock() { leave(); }

 private:
  // Held by value: the lock can then never be missing, so enter() never has
  // to decide what to do without one.
  std::recursive_mutex cs_;
};

namespace kt {

// Base of the locks over kernel objects.
class CSyncObj {
 public:
  virtual ~CSyncObj() = default;
  // The native object; null when it could not be created.
  virtual platform::KernelObject* handle() const = 0;
};

class CMutexImpl {
 public:
  explicit CMutexImpl(std::unique_ptr<platform::KernelMutex> nativeHandle);
  virtual ~CMutexImpl();
  CMutexImpl(const CMutexImpl&) = delete;
  CMutexImpl& operator=(const CMutexImpl&) = delete;

  platform::KernelMutex* handle() const { return handle_.get(); }

 private:
  // Closing the handle drops this process's reference to the object; the
  // object (and its name) lives on while another process holds it.
  std::unique_ptr<platform::KernelMutex> handle_;
};

class CMutex : public CSyncObj {
 public:
  // Creates the mutex, or opens the existing one when a mutex of that name
  // exists (initialOwner is then ignored). A null or empty name makes a mutex
  // private to this object. When the object cannot be created the mutex has
  // a null handle: lock() answers kLockFailed and unlock() false.
  CMutex(bool initialOwner, const char* name);
  // The same, and tells in alreadyExisted whether a mutex of that name was
  // held open already, learnt in the same step as the creation (as
  // CreateMutexA tells with ERROR_ALREADY_EXISTS). False as well when the
  // object could not be created; handle() is then null.
  CMutex(bool initialOwner, const char* name, bool& alreadyExisted);
  ~CMutex() override;

  platform::KernelObject* handle() const override;

  // Waits up to timeoutMs milliseconds (kInfinite: without limit; 0: only
  // tries). kLockSignalled or kLockAbandoned when the calling thread now owns
  // the mutex, kLockFailed on time-out or failure. The owner may lock again
  // and must unlock as often.
  int32_t lock(uint32_t timeoutMs);
  // Releases one hold; false when the calling thread does not own the mutex.
  bool unlock();

 private:
  std::unique_ptr<CMutexImpl> impl_;
};

class CSemaphoreImpl {
 public:
  explicit CSemaphoreImpl(std::unique_ptr<platform::KernelSemaphore> nativeHandle);
  virtual ~CSemaphoreImpl();
  CSemaphoreImpl(const CSemaphoreImpl&) = delete;
  CSemaphoreImpl& operator=(const CSemaphoreImpl&) = delete;

  platform::KernelSemaphore* handle() const { return handle_.get(); }

 private:
  std::unique_ptr<platform::KernelSemaphore> handle_;
};

class CSemaphore : public CSyncObj {
 public:
  // Creates the semaphore, or opens the existing one of that name (the counts
  // are then ignored). Invalid counts (initialCount < 0, maximumCount <= 0,
  // initialCount > maximumCount) or a failed creation leave a null handle.
  CSemaphore(int32_t initialCount, int32_t maximumCount, const char* name);
  ~CSemaphore() override;

  platform::KernelObject* handle() const override;

  // Takes one unit of the count, waiting up to timeoutMs milliseconds.
  // kLockSignalled when obtained, kLockFailed on time-out or failure.
  int32_t lock(uint32_t timeoutMs);
  // Adds count (> 0) to the semaphore's count and writes the count before the
  // release to *previousCount when previousCount is not null. False, changing
  // nothing, when the maximum would be exceeded or the handle is null.
  bool unlock(int32_t count, int32_t* previousCount);

 private:
  std::unique_ptr<CSemaphoreImpl> impl_;
};

// Whether any process currently holds a mutex of that name open.
bool namedMutexExists(const char* name);

// Reader/writer lock in which writers take precedence: a reader that arrives
// while a writer waits waits as well. Not recursive: a thread that holds the
// lock and asks for it again (for reading or writing) may wait for itself.
class CSingleWriteMultipleReadAccess {
 public:
  CSingleWriteMultipleReadAccess();
  virtual ~CSingleWriteMultipleReadAccess();
  CSingleWriteMultipleReadAccess(const CSingleWriteMultipleReadAccess&) = delete;
  CSingleWriteMultipleReadAccess& operator=(const CSingleWriteMultipleReadAccess&) = delete;

  // Both wait without time-out.
  void lockRead();
  void lockWrite();
  // Ends the calling thread's hold: 1 when a read hold ended, 2 when the
  // write hold ended, 0 when the lock was not held.
  int unlock();

  // Snapshots of the counters, for tests that must wait until a thread has
  // really started waiting.
  int32_t waitingReadersForTest();
  int32_t waitingWritersForTest();
  int32_t activeForTest();

 private:
  CCriticalSection cs_;
  CSemaphore readersSem;
  CSemaphore writersSem;
  int32_t waitingReaders = 0;
  int32_t waitingWriters = 0;
  // Readers holding the lock when positive, -1 while a writer holds it.
  int32_t active = 0;
};

// Scope guards. Each takes its lock in the constructor and gives it back in
// the destructor, also when an exception passes.
class ReadLockGuard {
 public:
  explicit ReadLockGuard(CSingleWriteMultipleReadAccess& lock) : lock_(lock) { lock_.lockRead(); }
  ~ReadLockGuard() { lock_.unlock(); }
  ReadLockGuard(const ReadLockGuard&) = delete;
  ReadLockGuard& operator=(const ReadLockGuard&) = delete;

 private:
  CSingleWriteMultipleReadAccess& lock_;
};

class WriteLockGuard {
 public:
  explicit WriteLockGuard(CSingleWriteMultipleReadAccess& lock) : lock_(lock) { lock_.lockWrite(); }
  ~WriteLockGuard() { lock_.unlock(); }
  WriteLockGuard(const WriteLockGuard&) = delete;
  WriteLockGuard& operator=(const WriteLockGuard&) = delete;

 private:
  CSingleWriteMultipleReadAccess& lock_;
};

class CriticalSectionGuard {
 public:
  explicit CriticalSectionGuard(CCriticalSection& cs) : cs_(cs) { cs_.enter(); }
  ~CriticalSectionGuard() { cs_.leave(); }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

 private:
  CCriticalSection& cs_;
};

// Holds a mutex for its scope when the wait succeeded (owned() tells); a
// wait that failed leaves nothing to release.
class MutexGuard {
 public:
  explicit MutexGuard(CMutex& mutex, uint32_t timeoutMs = kInfinite)
      : mutex_(mutex), result_(mutex.lock(timeoutMs)) {}
  ~MutexGuard() {
    if (owned()) mutex_.unlock();
  }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;

  bool owned() const { return result_ != kLockFailed; }
  int32_t result() const { return result_; }

 private:
  CMutex& mutex_;
  int32_t result_;
};

}  // namespace kt
