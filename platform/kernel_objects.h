// Mutexes and counting semaphores with the semantics of the Windows kernel
// objects that the library was designed around:
//  - an object may carry a name; every process of the same user that uses
//    the same name shares one object. Any text is a valid name (it is mapped
//    to a safe identifier internally);
//  - a name exists while any process holds a handle to it; a process that
//    ends, even by SIGKILL, drops its handles;
//  - a mutex is owned by a thread and is recursive for that thread; when the
//    owning thread or process ends without releasing it, the next waiter
//    obtains it with WaitResult::Abandoned;
//  - a semaphore has a count and a maximum; release reports the previous count.
// An object without a name is private to its process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kt::platform {

constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

// Common base of the kernel objects, so that a lock class can hand out its
// native object whatever its kind.
class KernelObject {
 public:
  virtual ~KernelObject() = default;
};

enum class WaitResult {
  Signalled,  // obtained normally
  Abandoned,  // obtained, but the previous owner ended while holding it
  Failed,     // time-out or failure
};

class KernelMutex : public KernelObject {
 public:
  // Creates the mutex, or opens the existing one of that name (then
  // initialOwner is ignored, as with CreateMutexA). A null or empty name
  // makes a private mutex. Null when the object cannot be created.
  static std::unique_ptr<KernelMutex> create(const char* name, bool initialOwner);
  // The same, and tells in *alreadyExisted whether the name was held open
  // already (by any process, this one included). Creation and the answer are
  // one step: of several processes that create the same name at once, exactly
  // one learns that it created it.
  static std::unique_ptr<KernelMutex> create(const char* name, bool initialOwner, bool* alreadyExisted);
  // Whether some process currently holds a mutex of that name.
  static bool exists(const char* name);

  virtual WaitResult wait(uint32_t timeoutMs) = 0;
  // False when the calling thread does not own the mutex.
  virtual bool release() = 0;
};

class KernelSemaphore : public KernelObject {
 public:
  // Creates the semaphore or opens the existing one of that name (then the
  // counts are ignored). Null when it cannot be created or the counts are
  // invalid (initial < 0, maximum <= 0, initial > maximum).
  static std::unique_ptr<KernelSemaphore> create(int32_t initialCount, int32_t maximumCount,
                                                 const char* name);

  virtual WaitResult wait(uint32_t timeoutMs) = 0;
  // Adds count (> 0); fails, changing nothing, when the maximum would be
  // exceeded. Writes the previous count where previousCount is not null.
  virtual bool release(int32_t count, int32_t* previousCount) = 0;
};

// The users of a named resource (for example a log file shared by processes),
// counted by the kernel: each user holds a shared lock on the name's file,
// which the kernel drops when the user's process ends, however it ends. So
// no user that died is counted for ever.
class SharedUsers {
 public:
  ~SharedUsers();  // leaves, if leave() was not called
  SharedUsers(const SharedUsers&) = delete;
  SharedUsers& operator=(const SharedUsers&) = delete;

  // Becomes one more user of name; *first tells whether there was no other
  // user. Each call is a user of its own, also within one process. Null on
  // failure (an empty name among them).
  static std::unique_ptr<SharedUsers> join(const char* name, bool* first);
  // Whether name has any user at all. True when that cannot be determined.
  static bool inUse(const char* name);

  // Stops being a user; true when there was no other user left. Later calls
  // return false.
  bool leave();

 private:
  SharedUsers(int fd, std::string path);
  int fd_;
  std::string path_;
};

// Named objects live as small files in a private directory of the user,
// "<root>/ktdm-<uid>", with the root "/dev/shm". Tests point the root
// elsewhere (an empty text restores the default); every process that is to
// share objects must use the same root.
void setKernelObjectRootForTest(const std::string& root);

}  // namespace kt::platform
