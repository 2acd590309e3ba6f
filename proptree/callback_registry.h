// The change callbacks that exist, by handle. Handles are numbers handed out
// once (never reused), so a stale or made-up handle is simply not found.
// Which components a callback is attached to is kept by the tree.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ktPropHandling.h"

namespace kt::ph {

using CallbackId = uint64_t;

struct Callback {
  PHCallbackFunction function;
  void* userParam;
};

class CallbackRegistry {
 public:
  CallbackId create(PHCallbackFunction function, void* userParam);
  bool remove(CallbackId id);
  // Null when the callback does not exist (any more).
  std::shared_ptr<const Callback> find(CallbackId id) const;
  bool exists(CallbackId id) const { return find(id) != nullptr; }

 private:
  mutable std::mutex mutex_;
  CallbackId nextId_ = 1;
  std::unordered_map<CallbackId, std::shared_ptr<const Callback>> callbacks_;
};

// Callbacks due after a change: collected while the tree is locked, run
// after the lock has been released.
class Notifications {
 public:
  void add(CallbackId id, HOBJ handle) { due_.emplace_back(id, handle); }
  // Runs every due callback that still exists, on the calling thread.
  void fire(const CallbackRegistry& registry);

 private:
  std::vector<std::pair<CallbackId, HOBJ>> due_;
};

}  // namespace kt::ph
