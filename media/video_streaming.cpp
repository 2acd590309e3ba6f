/*
 * Keeps the process's FFmpeg adapter and video stream registry. get() fetches the single shared
 * instance from a media-object slot or creates it. registry() loads the adapter and makes the
 * registry under a mutex, and destruction tears them down in reverse order.
 */
#include "media/video_streaming.h"

#include "frame/exceptions.h"
#include "frame/library_globals.h"
#include "media/ffmpeg_stream.h"
#include "media/video_stream_registry.h"

namespace kt {

VideoStreaming::VideoStreaming() = default;

VideoStreaming::~VideoStreaming() {
  // The streams use the adapter's entry points to finish their files, so
  // they go first.
  registry_.reset();
  // The adapter is unloaded last, after every stream has finished its file.
  adapter_.unload();
}

std::shared_ptr<VideoStreaming> VideoStreaming::get() {
  return mediaObjects().getOrCreate<VideoStreaming>(MediaSlot::videoStreamAdapter,
                                                    [] { return std::make_shared<VideoStreaming>(); });
}

VideoStreamRegistry& VideoStreaming::registry(bool refuseAfterFailedLoad) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (refuseAfterFailedLoad && adapter_.state() == ffmpeg::LibraryAdapter::kLoadFailed) {
    throw EFeatureNotAvailable("The video stream API could not be loaded/located.");
  }
  if (!registry_) {
    adapter_.load(logger());
    // The registry is made only after load returns. If load throws, registry_ stays null and the
    // next call loads again.
    registry_ = std::make_unique<VideoStreamRegistry>();
  }
  return *registry_;
}

}  // namespace kt
