#include "proptree/string_pool.h"

#include <array>
#include <vector>

namespace kt::ph {

namespace {

constexpr size_t kUnlockedKeep = 64;

struct ThreadPool {
  int lockCount = 0;
  std::vector<Text> locked;
  std::array<Text, kUnlockedKeep> recent;
  size_t next = 0;
};

ThreadPool& pool() {
  thread_local ThreadPool threadPool;
  return threadPool;
}

}  // namespace

Text makeText(std::string value) { return std::make_shared<const std::string>(std::move(value)); }

const Text& emptyText() {
  // Pools that still hold this text keep the string alive by their own
  // reference, also after this object is destroyed at exit.
  static const Text empty = std::make_shared<const std::string>();
  return empty;
}

const char* handOut(const Text& text) {
  ThreadPool& threadPool = pool();
  if (threadPool.lockCount > 0) {
    threadPool.locked.push_back(text);
  } else {
    threadPool.recent[threadPool.next] = text;
    threadPool.next = (threadPool.next + 1) % kUnlockedKeep;
  }
  return text->c_str();
}

void lockStrings() { ++pool().lockCount; }

bool unlockStrings() {
  ThreadPool& threadPool = pool();
  if (threadPool.lockCount == 0) return false;
  if (--threadPool.lockCount == 0) threadPool.locked.clear();
  return true;
}

}  // namespace kt::ph
