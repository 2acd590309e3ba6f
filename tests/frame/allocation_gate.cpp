// Replaces the program's operator new and delete; kept in a file of its own so
// that the compiler does not inline them into the code under test.
#include "tests/frame/allocation_gate.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>

namespace allocation_gate {
namespace {

thread_local bool armed = false;
std::mutex mutex;
std::condition_variable changed;
bool held = false;
bool open = false;

void passIfArmed() {
  if (!armed) return;
  armed = false;
  std::unique_lock<std::mutex> lock(mutex);
  held = true;
  changed.notify_all();
  changed.wait(lock, [] { return open; });
}

}  // namespace

void arm() { armed = true; }

void waitUntilHeld() {
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait(lock, [] { return held; });
}

void letGo() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
  }
  changed.notify_all();
}

}  // namespace allocation_gate

void* operator new(std::size_t size) {
  allocation_gate::passIfArmed();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
