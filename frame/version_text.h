// A version text that DMR_GetVersion hands out while another thread may
// replace it.
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>

namespace kt {

class VersionText {
 public:
  VersionText() = default;
  VersionText(const VersionText&) = delete;
  VersionText& operator=(const VersionText&) = delete;

  // The current text; "" until the first set(). The pointer stays valid,
  // with its text unchanged, until the library is unloaded.
  const char* get() const noexcept { return current_.load(std::memory_order_acquire); }

  void set(const std::string& text);

 private:
  // Every text ever set is kept, never changed and never freed: a caller may
  // still read a text handed out before a later set(), so changing or
  // freeing it in place would pull the memory from under that caller. Only
  // a handful of distinct versions ever occur.
  std::mutex mutex_;
  std::set<std::string> texts_;
  std::atomic<const char*> current_{""};
};

}  // namespace kt
