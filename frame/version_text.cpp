/*
 * Keeps every version text ever set and publishes the newest one's pointer atomically.
 */
#include "frame/version_text.h"

namespace kt {

void VersionText::set(const std::string& text) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // An equal text set again reuses its stored copy.
  const auto it = texts_.insert(text).first;
  // Release pairs with get()'s acquire load, so readers see the complete text.
  current_.store(it->c_str(), std::memory_order_release);
}

}  // namespace kt
