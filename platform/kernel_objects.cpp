#include "platform/kernel_objects.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/process_info.h"
#include "platform/sha256.h"
#include "platform/unique_fd.h"

#if defined(__SANITIZE_THREAD__)
#define KT_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KT_THREAD_SANITIZER 1
#endif
#endif

// How a named object is shared.
//
// Each named object is a small file "<kind>-<sha256 of the name>" in the
// directory "<root>/ktdm-<uid>" (mode 0700, owned by the user). The file holds
// the object's state and is mapped into every process that uses the object.
//
// Lifetime follows the open handles. Every process that holds the object
// keeps a shared open-file-description lock on byte 0 of the file; the kernel
// drops it when the descriptor is closed or the process dies, however it
// dies. Opening and the last close are serialised by an exclusive lock on
// byte 1. Under that lock, an opener that can take byte 0 exclusively knows
// that nobody holds the object and (re)initialises the state, so a file left
// behind by dead processes is a fresh object; a closer that can take byte 0
// exclusively is the last holder and removes the file.
//
// Inside a process all handles of one name share one descriptor and one
// mapping, so a thread that owns a mutex owns it through every handle.
namespace kt::platform {
namespace {

constexpr off_t kHoldByte = 0;
constexpr off_t kSetupByte = 1;

constexpr uint32_t kMutexMagic = 0x4B544D58;      // "KTMX"
constexpr uint32_t kSemaphoreMagic = 0x4B545345;  // "KTSE"

// Leading fields of every state file. `layout` is the size of the state, so
// that processes built with a different layout refuse each other's objects
// instead of misreading them.
struct StateHeader {
  uint32_t magic;
  uint32_t layout;
};

struct MutexState {
  StateHeader header;
  pthread_mutex_t mutex;  // robust; process-shared when named
};

struct SemaphoreState {
  StateHeader header;
  std::atomic<int32_t> count;     // also the futex word
  int32_t maximum;
  std::atomic<uint32_t> waiters;  // threads that may sleep on count
};

static_assert(std::atomic<int32_t>::is_always_lock_free && sizeof(std::atomic<int32_t>) == sizeof(int32_t),
              "the futex word must be a plain 32-bit integer");
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the waiter count lives in shared memory");

// ---------------------------------------------------------------------------
// Process-wide bookkeeping. It is created on first use and never destroyed,
// so that locks owned by other static objects may still be closed while the
// process exits.

struct SharedFile {
  std::string path;
  UniqueFd fd;
  void* addr = nullptr;
  size_t size = 0;
  int handles = 0;  // open handles in this process; guarded by the registry mutex
  // For a mutex: the kernel id of the thread of this process that owns it,
  // 0 when none does. While that thread lives it has the mutex on its robust
  // list, and the mapping must stay.
  std::atomic<uint64_t> localOwner{0};

  SharedFile() = default;
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;
  ~SharedFile() {
    if (addr != nullptr) munmap(addr, size);
  }
};

struct Globals {
  std::mutex mutex;
  std::string root;  // empty: the default
  std::unordered_map<std::string, std::unique_ptr<SharedFile>> files;
};

Globals& globals();

// A fork while another thread holds the registry's mutex would leave the
// child with a mutex that nobody there can release: the forking thread takes
// it first and gives it back on both sides.
void lockRegistryForFork() { globals().mutex.lock(); }
void unlockRegistryAfterFork() { globals().mutex.unlock(); }

Globals& globals() {
  alignas(Globals) static unsigned char storage[sizeof(Globals)];
  static Globals* const instance = [] {
    Globals* g = new (storage) Globals();
    pthread_atfork(lockRegistryForFork, unlockRegistryAfterFork, unlockRegistryAfterFork);
    return g;
  }();
  return *instance;
}

// ---------------------------------------------------------------------------
// Files and locks.

bool setLock(int fd, short type, off_t byte, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Whether some open file description holds a lock on the byte.
bool isLocked(int fd, off_t byte) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

std::string objectDirectory(const std::string& root) {
  return (root.empty() ? std::string("/dev/shm") : root) + "/ktdm-" + std::to_string(geteuid());
}

// Opens the private object directory, creating it when asked. Refuses a
// symbolic link, anything but a directory, and a directory of another user;
// a directory of ours that others may enter is closed to them again.
UniqueFd openObjectDirectory(const std::string& dir, bool create) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
      if (errno != ENOENT || !create) return UniqueFd();
      if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return UniqueFd();
      continue;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return UniqueFd();
    if ((st.st_mode & 077) != 0 && fchmod(fd.get(), 0700) != 0) return UniqueFd();
    return fd;
  }
  return UniqueFd();
}

std::string objectFileName(const char* kind, const char* name) {
  return std::string(kind) + "-" + sha256Hex(name, std::strlen(name));
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

using InitialiseState = std::function<bool(void* state)>;

// Opens the named object's file in this process, or finds it open already.
// `initialise` runs on zero-filled memory when the object is new; `created`
// tells the caller which case it was. Null on any failure.
SharedFile* openSharedFile(const char* kind, const char* name, uint32_t magic, size_t size,
                           const InitialiseState& initialise, bool& created) {
  created = false;
  Globals& g = globals();
  std::lock_guard<std::mutex> registryLock(g.mutex);
  const std::string dir = objectDirectory(g.root);
  const std::string fileName = objectFileName(kind, name);
  const std::string path = dir + "/" + fileName;
  auto found = g.files.find(path);
  if (found != g.files.end()) {
    ++found->second->handles;
    return found->second.get();
  }

  UniqueFd dirFd = openObjectDirectory(dir, true);
  if (!dirFd.valid()) return nullptr;

  // A few attempts: a last closer may remove the file between our open and
  // our setup lock, and then we start over on the new file.
  for (int attempt = 0; attempt < 64; ++attempt) {
    UniqueFd fd(openat(dirFd.get(), fileName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return nullptr;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) return nullptr;
    if (!setLock(fd.get(), F_WRLCK, kSetupByte, true)) return nullptr;
    struct stat onDisk {};
    if (fstat(fd.get(), &st) != 0) return nullptr;
    if (st.st_nlink == 0 || fstatat(dirFd.get(), fileName.c_str(), &onDisk, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameFile(st, onDisk)) {
      continue;  // removed or replaced meanwhile; closing fd drops our lock
    }

    const bool fresh = setLock(fd.get(), F_WRLCK, kHoldByte, false);
    if (fresh) {
      // Nobody holds the object: whatever the file contains is left over.
      if (ftruncate(fd.get(), 0) != 0 || ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return nullptr;
    } else if (st.st_size != static_cast<off_t>(size)) {
      return nullptr;  // an object of another layout
    }
    void* addr = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (addr == MAP_FAILED) return nullptr;
    auto file = std::make_unique<SharedFile>();
    file->path = path;
    file->addr = addr;
    file->size = size;
    auto* header = static_cast<StateHeader*>(addr);
    if (fresh) {
      if (!initialise(addr)) return nullptr;
      header->layout = static_cast<uint32_t>(size);
      header->magic = magic;
    } else if (header->magic != magic || header->layout != size) {
      return nullptr;
    }
    // Downgrade (or take) the hold; no one else can hold byte 0
    // exclusively while we own the setup byte.
    if (!setLock(fd.get(), F_RDLCK, kHoldByte, false)) return nullptr;
    setLock(fd.get(), F_UNLCK, kSetupByte, false);
    file->fd = std::move(fd);
    file->handles = 1;
    created = fresh;
    SharedFile* result = file.get();
    g.files.emplace(path, std::move(file));
    return result;
  }
  return nullptr;
}

// Drops one handle. On the last handle of the process, `mayUnmap` decides
// whether the state may leave this process (a mutex that a thread of ours
// still owns must stay mapped). The last holder of all removes the file.
void closeSharedFile(SharedFile* file, const std::function<bool()>& mayUnmap) {
  Globals& g = globals();
  std::lock_guard<std::mutex> registryLock(g.mutex);
  if (--file->handles > 0) return;
  if (!mayUnmap()) return;  // kept open and registered; a later open finds it again
  const int fd = file->fd.get();
  if (setLock(fd, F_WRLCK, kSetupByte, true) && setLock(fd, F_WRLCK, kHoldByte, false)) {
    struct stat mine {};
    struct stat onDisk {};
    if (fstat(fd, &mine) == 0 && lstat(file->path.c_str(), &onDisk) == 0 && sameFile(mine, onDisk)) {
      unlink(file->path.c_str());
    }
  }
  g.files.erase(file->path);  // unmaps and closes, which drops our locks
}

// ---------------------------------------------------------------------------
// Time.

timespec monotonicNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts;
}

timespec addMs(timespec t, uint32_t ms) {
  t.tv_sec += static_cast<time_t>(ms / 1000u);
  t.tv_nsec += static_cast<long>(ms % 1000u) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

bool reached(const timespec& now, const timespec& deadline) {
  return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

// ---------------------------------------------------------------------------
// Mutex.
//
// The native lock is a robust, non-recursive pthread mutex: the kernel marks
// it when its owner thread ends, and the next locker gets EOWNERDEAD, which is
// the abandoned state. Recursion is counted per thread in a thread-local
// ledger, which also tells whether the calling thread owns a mutex at all, so
// that release by a non-owner fails without touching the native lock.

struct LedgerEntry {
  const pthread_mutex_t* mutex;
  uint32_t depth;
};

// The per-thread ledger is a fixed array of trivially destructible entries,
// not a container: thread-local objects with destructors are destroyed before
// static objects at exit, and objects such as the library's logger still lock
// mutexes from their destructors then. A thread holding more distinct
// mutexes at once than the ledger has room for fails to take one more.
constexpr size_t kLedgerCapacity = 64;

struct Ledger {
  LedgerEntry entries[kLedgerCapacity];
  size_t count;
};

// A forked child starts with a copy of the forking thread's ledger, but
// ownership is not inherited: the child's thread owns nothing.
void clearLedgerInChild();

Ledger& ledger() {
  static const bool registered = pthread_atfork(nullptr, nullptr, clearLedgerInChild) == 0;
  (void)registered;
  thread_local Ledger l{};
  return l;
}

void clearLedgerInChild() { ledger().count = 0; }

LedgerEntry* findInLedger(const pthread_mutex_t* m) {
  Ledger& l = ledger();
  for (size_t i = 0; i < l.count; ++i) {
    if (l.entries[i].mutex == m) return &l.entries[i];
  }
  return nullptr;
}

bool ledgerFull() { return ledger().count == kLedgerCapacity; }

void addToLedger(const pthread_mutex_t* m) {
  Ledger& l = ledger();
  l.entries[l.count++] = LedgerEntry{m, 1};
}

void eraseFromLedger(const pthread_mutex_t* m) {
  Ledger& l = ledger();
  for (size_t i = 0; i < l.count; ++i) {
    if (l.entries[i].mutex == m) {
      l.entries[i] = l.entries[--l.count];
      return;
    }
  }
}

// The kernel unhashes an ending thread only after it has processed the
// thread's robust list, so a thread that can no longer be signalled has no
// robust list any more. A thread id that was reused by a new thread counts
// as live, which only keeps memory that could have gone.
bool isLiveThreadOfThisProcess(uint64_t tid) {
  return syscall(SYS_tgkill, getpid(), static_cast<pid_t>(tid), 0) == 0 || errno != ESRCH;
}

bool initialiseMutex(pthread_mutex_t* m, bool processShared) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  bool ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_NORMAL) == 0 &&
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutexattr_setpshared(&attr, processShared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE) ==
                0 &&
            pthread_mutex_init(m, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok;
}

int timedLock(pthread_mutex_t* m, uint32_t timeoutMs) {
  const timespec deadline = addMs(monotonicNow(), timeoutMs);
#if defined(KT_THREAD_SANITIZER)
  // ThreadSanitizer intercepts neither the monotonic timed lock nor an
  // abandoned result of the wall-clock one, and would then miss the lock
  // being taken. Its build polls with the try-lock, which it does follow.
  for (;;) {
    const int rc = pthread_mutex_trylock(m);
    if (rc != EBUSY) return rc;
    if (reached(monotonicNow(), deadline)) return ETIMEDOUT;
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
#else
  return pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &deadline);
#endif
}

class PosixMutex final : public KernelMutex {
 public:
  // A private mutex.
  PosixMutex() : private_(std::make_unique<PrivateMutex>()) {}
  // A named mutex, sharing the process's mapping of the object.
  explicit PosixMutex(SharedFile* file) : file_(file) {}
  ~PosixMutex() override;

  bool initialisePrivate() { return initialiseMutex(native(), false); }

  WaitResult wait(uint32_t timeoutMs) override;
  bool release() override;

  pthread_mutex_t* native() const {
    return file_ != nullptr ? &static_cast<MutexState*>(file_->addr)->mutex : &private_->mutex;
  }

  // Books a hold taken in the native lock (by wait() or at creation).
  void recordAcquired();

 private:
  struct PrivateMutex {
    pthread_mutex_t mutex;
    std::atomic<uint64_t> localOwner{0};
  };

  std::atomic<uint64_t>& localOwner() const {
    return file_ != nullptr ? file_->localOwner : private_->localOwner;
  }
  // True when no live thread of this process can have the mutex on its
  // robust list any more, so that its memory may go.
  bool prepareDisposal();

  std::unique_ptr<PrivateMutex> private_;
  SharedFile* file_ = nullptr;
};

void PosixMutex::recordAcquired() {
  localOwner().store(threadId());
  addToLedger(native());
}

WaitResult PosixMutex::wait(uint32_t timeoutMs) {
  pthread_mutex_t* m = native();
  if (LedgerEntry* e = findInLedger(m)) {
    if (e->depth == UINT32_MAX) return WaitResult::Failed;
    ++e->depth;
    return WaitResult::Signalled;
  }
  if (ledgerFull()) return WaitResult::Failed;
  int rc;
  if (timeoutMs == 0) {
    rc = pthread_mutex_trylock(m);
  } else if (timeoutMs == kWaitForever) {
    rc = pthread_mutex_lock(m);
  } else {
    rc = timedLock(m, timeoutMs);
  }
  if (rc == EOWNERDEAD) {
    if (pthread_mutex_consistent(m) != 0) {
      pthread_mutex_unlock(m);
      return WaitResult::Failed;
    }
    recordAcquired();
    return WaitResult::Abandoned;
  }
  if (rc != 0) return WaitResult::Failed;
  recordAcquired();
  return WaitResult::Signalled;
}

bool PosixMutex::release() {
  pthread_mutex_t* m = native();
  LedgerEntry* e = findInLedger(m);
  if (e == nullptr) return false;
  if (--e->depth > 0) return true;
  eraseFromLedger(m);
  localOwner().store(0);
  return pthread_mutex_unlock(m) == 0;
}

bool PosixMutex::prepareDisposal() {
  pthread_mutex_t* m = native();
  // Closing the last handle ends the calling thread's ownership: nothing
  // could release it afterwards.
  if (findInLedger(m) != nullptr) {
    eraseFromLedger(m);
    localOwner().store(0);
    pthread_mutex_unlock(m);
    return true;
  }
  // A named mutex's native lock is not touched here: taking it to look would make
  // another process's try fail at that moment, and taking it from a dead
  // owner would swallow the abandonment that the next owner is to learn of.
  // An owner in another process is no concern of ours; a thread of ours that
  // ended has left the robust lists behind.
  const uint64_t owner = localOwner().load();
  if (owner == 0) return true;
  if (isLiveThreadOfThisProcess(owner)) return false;
  if (file_ == nullptr) {
    // Nobody else can learn of a private mutex's abandonment; it is taken
    // over so that it is destroyed unlocked.
    const int rc = pthread_mutex_trylock(m);
    if (rc == EOWNERDEAD) pthread_mutex_consistent(m);
    if (rc == 0 || rc == EOWNERDEAD) pthread_mutex_unlock(m);
  }
  return true;
}

PosixMutex::~PosixMutex() {
  if (file_ != nullptr) {
    closeSharedFile(file_, [this] { return prepareDisposal(); });
    return;
  }
  if (prepareDisposal()) {
    pthread_mutex_destroy(&private_->mutex);
  } else {
    // A live thread of ours still owns the mutex and has it on its robust
    // list; the kernel would write into the memory when that thread ends.
    // The memory is left to it on purpose.
    (void)private_.release();
  }
}

// ---------------------------------------------------------------------------
// Semaphore: a counter in (shared) memory with futex waits.

long futexCall(std::atomic<int32_t>* word, int op, int32_t value, const timespec* deadline, bool processShared) {
  if (!processShared) op |= FUTEX_PRIVATE_FLAG;
  return syscall(SYS_futex, reinterpret_cast<int32_t*>(word), op, value, deadline, nullptr,
                 FUTEX_BITSET_MATCH_ANY);
}

bool tryTake(std::atomic<int32_t>& count) {
  int32_t c = count.load();
  while (c > 0) {
    if (count.compare_exchange_weak(c, c - 1)) return true;
  }
  return false;
}

class PosixSemaphore final : public KernelSemaphore {
 public:
  PosixSemaphore(int32_t initialCount, int32_t maximumCount) : private_(std::make_unique<SemaphoreState>()) {
    private_->count.store(initialCount);
    private_->maximum = maximumCount;
    private_->waiters.store(0);
  }
  explicit PosixSemaphore(SharedFile* file) : file_(file) {}
  ~PosixSemaphore() override {
    if (file_ != nullptr) closeSharedFile(file_, [] { return true; });
  }

  WaitResult wait(uint32_t timeoutMs) override;
  bool release(int32_t count, int32_t* previousCount) override;

 private:
  SemaphoreState& state() const {
    return file_ != nullptr ? *static_cast<SemaphoreState*>(file_->addr) : *private_;
  }

  std::unique_ptr<SemaphoreState> private_;
  SharedFile* file_ = nullptr;
};

WaitResult PosixSemaphore::wait(uint32_t timeoutMs) {
  SemaphoreState& s = state();
  if (tryTake(s.count)) return WaitResult::Signalled;
  if (timeoutMs == 0) return WaitResult::Failed;
  const bool forever = timeoutMs == kWaitForever;
  const timespec deadline = forever ? timespec{} : addMs(monotonicNow(), timeoutMs);
  // The waiter count is raised before the count is read again, and release
  // raises the count before it reads the waiters: one of the two sees the
  // other, so no wake-up is lost.
  s.waiters.fetch_add(1);
  WaitResult result = WaitResult::Failed;
  for (;;) {
    if (tryTake(s.count)) {
      result = WaitResult::Signalled;
      break;
    }
    if (!forever && reached(monotonicNow(), deadline)) break;
    // Sleeps only while the count is still 0; EAGAIN, EINTR and time-outs
    // all lead back to the checks above.
    futexCall(&s.count, FUTEX_WAIT_BITSET, 0, forever ? nullptr : &deadline, file_ != nullptr);
  }
  s.waiters.fetch_sub(1);
  return result;
}

bool PosixSemaphore::release(int32_t count, int32_t* previousCount) {
  if (count <= 0) return false;
  SemaphoreState& s = state();
  int32_t c = s.count.load();
  do {
    if (count > s.maximum - c) return false;
  } while (!s.count.compare_exchange_weak(c, c + count));
  if (previousCount != nullptr) *previousCount = c;
  if (s.waiters.load() > 0) futexCall(&s.count, FUTEX_WAKE, count, nullptr, file_ != nullptr);
  return true;
}

bool validCounts(int32_t initialCount, int32_t maximumCount) {
  return initialCount >= 0 && maximumCount > 0 && initialCount <= maximumCount;
}

}  // namespace

std::unique_ptr<KernelMutex> KernelMutex::create(const char* name, bool initialOwner) {
  return create(name, initialOwner, nullptr);
}

std::unique_ptr<KernelMutex> KernelMutex::create(const char* name, bool initialOwner, bool* alreadyExisted) {
  if (alreadyExisted != nullptr) *alreadyExisted = false;
  if (name == nullptr || *name == '\0') {
    auto mutex = std::make_unique<PosixMutex>();
    if (!mutex->initialisePrivate()) return nullptr;
    if (initialOwner && mutex->wait(0) != WaitResult::Signalled) return nullptr;
    return mutex;
  }
  bool ownedAtCreation = false;
  bool created = false;
  SharedFile* file = openSharedFile(
      "mutex", name, kMutexMagic, sizeof(MutexState),
      [&](void* state) {
        pthread_mutex_t* m = &static_cast<MutexState*>(state)->mutex;
        if (!initialiseMutex(m, true)) return false;
        // Taken before anyone else can see the object, as the creator asked.
        ownedAtCreation = initialOwner && pthread_mutex_trylock(m) == 0;
        return !initialOwner || ownedAtCreation;
      },
      created);
  if (file == nullptr) return nullptr;
  if (alreadyExisted != nullptr) *alreadyExisted = !created;
  auto mutex = std::make_unique<PosixMutex>(file);
  if (created && ownedAtCreation) mutex->recordAcquired();
  return mutex;
}

bool KernelMutex::exists(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  std::string dir;
  {
    Globals& g = globals();
    std::lock_guard<std::mutex> registryLock(g.mutex);
    dir = objectDirectory(g.root);
  }
  UniqueFd dirFd = openObjectDirectory(dir, false);
  if (!dirFd.valid()) return false;
  const std::string fileName = objectFileName("mutex", name);
  UniqueFd fd(openat(dirFd.get(), fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return false;
  return isLocked(fd.get(), kHoldByte);
}

std::unique_ptr<KernelSemaphore> KernelSemaphore::create(int32_t initialCount, int32_t maximumCount,
                                                         const char* name) {
  if (!validCounts(initialCount, maximumCount)) return nullptr;
  if (name == nullptr || *name == '\0') return std::make_unique<PosixSemaphore>(initialCount, maximumCount);
  bool created = false;
  SharedFile* file = openSharedFile(
      "semaphore", name, kSemaphoreMagic, sizeof(SemaphoreState),
      [&](void* state) {
        auto* s = static_cast<SemaphoreState*>(state);
        s->count.store(initialCount);
        s->maximum = maximumCount;
        s->waiters.store(0);
        return true;
      },
      created);
  if (file == nullptr) return nullptr;
  return std::make_unique<PosixSemaphore>(file);
}

// ---------------------------------------------------------------------------
// Users of a name: byte 0 of "users-<sha256>" is held shared by every user;
// byte 1 serialises joining, leaving and probing, so that a user that can
// take byte 0 exclusively under it knows that it is alone. The last user to
// leave removes the file; a joiner that finds its file removed meanwhile
// starts over on the new one.

namespace {

std::string usersDirectory() {
  Globals& g = globals();
  std::lock_guard<std::mutex> registryLock(g.mutex);
  return objectDirectory(g.root);
}

// Opens the name's file and takes byte 1; invalid when that fails or (without
// create) when there is no file.
UniqueFd openUsersFile(const std::string& dir, const std::string& fileName, bool create) {
  UniqueFd dirFd = openObjectDirectory(dir, create);
  if (!dirFd.valid()) return UniqueFd();
  for (int attempt = 0; attempt < 64; ++attempt) {
    UniqueFd fd(openat(dirFd.get(), fileName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), 0600));
    if (!fd.valid()) return UniqueFd();
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) return UniqueFd();
    if (!setLock(fd.get(), F_WRLCK, kSetupByte, true)) return UniqueFd();
    struct stat onDisk {};
    if (fstat(fd.get(), &st) == 0 && st.st_nlink > 0 &&
        fstatat(dirFd.get(), fileName.c_str(), &onDisk, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(st, onDisk)) {
      return fd;
    }
    if (!create) return UniqueFd();  // removed by its last user: nobody uses the name
  }
  return UniqueFd();
}

}  // namespace

SharedUsers::SharedUsers(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

SharedUsers::~SharedUsers() { leave(); }

std::unique_ptr<SharedUsers> SharedUsers::join(const char* name, bool* first) {
  if (first != nullptr) *first = false;
  if (name == nullptr || *name == '\0') return nullptr;
  const std::string dir = usersDirectory();
  const std::string fileName = objectFileName("users", name);
  UniqueFd fd = openUsersFile(dir, fileName, true);
  if (!fd.valid()) return nullptr;
  const bool alone = setLock(fd.get(), F_WRLCK, kHoldByte, false);
  // Converts our exclusive hold, or waits out a prober's short one.
  if (!setLock(fd.get(), F_RDLCK, kHoldByte, true)) return nullptr;
  setLock(fd.get(), F_UNLCK, kSetupByte, false);
  if (first != nullptr) *first = alone;
  return std::unique_ptr<SharedUsers>(new SharedUsers(fd.release(), dir + "/" + fileName));
}

bool SharedUsers::inUse(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  const std::string dir = usersDirectory();
  const std::string fileName = objectFileName("users", name);
  UniqueFd fd = openUsersFile(dir, fileName, false);
  if (!fd.valid()) {
    // No file: no user. A file that could not be used tells nothing.
    struct stat st {};
    return lstat((dir + "/" + fileName).c_str(), &st) == 0;
  }
  // Closing fd drops the probe's locks.
  return !setLock(fd.get(), F_WRLCK, kHoldByte, false);
}

bool SharedUsers::leave() {
  if (fd_ < 0) return false;
  UniqueFd fd(fd_);
  fd_ = -1;
  if (!setLock(fd.get(), F_WRLCK, kSetupByte, true)) return false;
  // Our own shared hold converts to an exclusive one only when no other
  // user holds the byte.
  const bool last = setLock(fd.get(), F_WRLCK, kHoldByte, false);
  if (last) {
    struct stat mine {};
    struct stat onDisk {};
    if (fstat(fd.get(), &mine) == 0 && lstat(path_.c_str(), &onDisk) == 0 && sameFile(mine, onDisk)) {
      unlink(path_.c_str());
    }
  }
  return last;  // closing fd drops our locks
}

void setKernelObjectRootForTest(const std::string& root) {
  Globals& g = globals();
  std::lock_guard<std::mutex> registryLock(g.mutex);
  g.root = root;
}

}  // namespace kt::platform
