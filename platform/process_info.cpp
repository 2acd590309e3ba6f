/*
 * Thin wrappers over POSIX and Linux calls for a monotonic millisecond clock, process and kernel
 * thread ids, the effective user's name, the system name and release, the environment and the
 * running program's path. threadId caches the kernel id per thread and registers, on its first
 * call, a fork handler that clears the cache in the child so the child looks its own id up again.
 * The other functions keep no state and report failure as an empty string or false.
 */
#include "platform/process_info.h"

#include <pthread.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace kt::platform {

uint32_t tickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The sum is formed in 64 bits and only then cut to 32. For example, 50 days is 4,320,000,000
  // ms, which returns as 25,032,704 after wrapping.
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

uint32_t processId() { return static_cast<uint32_t>(getpid()); }

namespace {

// The calling thread's id, looked up once per thread. A forked child starts
// with its parent's copy of the forking thread's cache, under a new id, so
// the child drops it.
thread_local uint64_t cachedThreadId = 0;

void forgetThreadIdInChild() { cachedThreadId = 0; }

}  // namespace

uint64_t threadId() {
  // The function-local static makes the registration happen once per process, on the first call,
  // with thread-safe initialisation. A failed registration is ignored.
  static const bool registered = pthread_atfork(nullptr, nullptr, forgetThreadIdInChild) == 0;
  (void)registered;
  if (cachedThreadId == 0) cachedThreadId = static_cast<uint64_t>(syscall(SYS_gettid));
  return cachedThreadId;
}

std::string userName() {
  long bufSize = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system sets no limit, so a fixed 16 KiB buffer is used instead.
  if (bufSize <= 0) bufSize = 16384;
  std::vector<char> buf(static_cast<size_t>(bufSize));
  passwd pwd{};
  passwd* result = nullptr;
  // getpwuid_r returns 0 with a null result when the user has no entry, so both outcomes are
  // checked before the name is read.
  if (getpwuid_r(geteuid(), &pwd, buf.data(), buf.size(), &result) != 0 || result == nullptr ||
      result->pw_name == nullptr) {
    return std::string();
  }
  return std::string(result->pw_name);
}

std::string systemDescription() {
  utsname u{};
  if (uname(&u) != 0) return std::string();
  return std::string(u.sysname) + " " + u.release;
}

bool getEnv(const char* name, std::string& value) {
  const char* v = std::getenv(name);
  if (v == nullptr) return false;
  value = v;
  return true;
}

bool setEnv(const char* name, const char* value) { return ::setenv(name, value, 1) == 0; }

bool unsetEnv(const char* name) { return ::unsetenv(name) == 0; }

std::string executablePath() {
  std::vector<char> buf(4096);
  // readlink writes no terminator, so the string is built from the n bytes it reports, keeping one
  // byte of the buffer spare.
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return std::string();
  return std::string(buf.data(), static_cast<size_t>(n));
}

}  // namespace kt::platform
