// The objects the image-output code creates on first use and the last
// DMR_Close destroys: the image builder, the image-file adapter and the
// video-stream library adapter.
//
// The device manager owns them, but the code that makes them sits in the
// layer above; it hands its object over as a MediaObject. A slot keeps its
// object through a shared holder, so a save that is still running on one
// thread keeps its adapter alive while DMR_Close on another empties the
// slot: the object dies with its last user.
#pragma once

#include <array>
#include <memory>
#include <mutex>

namespace kt {

class MediaObject {
 public:
  virtual ~MediaObject() = default;
};

enum class MediaSlot : int { imageBuilder = 0, imageFileAdapter = 1, videoStreamAdapter = 2 };

class MediaObjects {
 public:
  MediaObjects() = default;
  MediaObjects(const MediaObjects&) = delete;
  MediaObjects& operator=(const MediaObjects&) = delete;

  // The object in `slot`; when there is none, `create()` makes it (a
  // std::shared_ptr<T> or std::unique_ptr<T>, T derived from MediaObject).
  // Two threads asking at once create it once. When `create` throws or
  // returns null the slot stays empty, so that the next call tries again,
  // and the exception reaches the caller.
  template <typename T, typename Create>
  std::shared_ptr<T> getOrCreate(MediaSlot slot, Create&& create) {
    Slot& s = slots_[static_cast<size_t>(slot)];
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.object) s.object = std::shared_ptr<MediaObject>(std::forward<Create>(create)());
    return std::static_pointer_cast<T>(s.object);
  }

  // The object in `slot`, or null when it has not been created.
  template <typename T>
  std::shared_ptr<T> find(MediaSlot slot) {
    Slot& s = slots_[static_cast<size_t>(slot)];
    std::lock_guard<std::mutex> lock(s.mutex);
    return std::static_pointer_cast<T>(s.object);
  }

  // Empties every slot in this order: image builder, image-file adapter,
  // video-stream adapter.
  void destroyAll() noexcept;

 private:
  struct Slot {
    std::mutex mutex;
    std::shared_ptr<MediaObject> object;
  };
  std::array<Slot, 3> slots_;
};

// The slots of this process, owned by the device manager.
MediaObjects& mediaObjects();

}  // namespace kt
