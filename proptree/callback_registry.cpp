#include "proptree/callback_registry.h"

namespace kt::ph {

CallbackId CallbackRegistry::create(PHCallbackFunction function, void* userParam) {
  auto callback = std::make_shared<const Callback>(Callback{function, userParam});
  std::lock_guard<std::mutex> guard(mutex_);
  const CallbackId id = nextId_++;
  callbacks_.emplace(id, std::move(callback));
  return id;
}

bool CallbackRegistry::remove(CallbackId id) {
  std::lock_guard<std::mutex> guard(mutex_);
  return callbacks_.erase(id) != 0;
}

std::shared_ptr<const Callback> CallbackRegistry::find(CallbackId id) const {
  std::lock_guard<std::mutex> guard(mutex_);
  const auto it = callbacks_.find(id);
  return it == callbacks_.end() ? nullptr : it->second;
}

void Notifications::fire(const CallbackRegistry& registry) {
  for (const auto& [id, handle] : due_) {
    // The record is held for the duration of the call, so a callback that
    // deletes itself (or is deleted by another thread) finishes safely;
    // one deleted by an earlier callback of this change is skipped.
    const std::shared_ptr<const Callback> callback = registry.find(id);
    if (callback != nullptr && callback->function != nullptr) {
      callback->function(PH_CALLBACK_CHANGED, handle, callback->userParam);
    }
  }
  due_.clear();
}

}  // namespace kt::ph
