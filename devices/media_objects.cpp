#include "devices/media_objects.h"

#include "devices/device_manager.h"

namespace kt {

void MediaObjects::destroyAll() noexcept {
  for (Slot& s : slots_) {
    std::shared_ptr<MediaObject> object;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      object.swap(s.object);
    }
    // Destroyed outside the slot's lock: a destructor that closes files or
    // unloads a library must not hold up a thread creating the next object.
    object.reset();
  }
}

MediaObjects& mediaObjects() { return deviceManager().media(); }

}  // namespace kt
