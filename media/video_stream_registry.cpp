#include "media/video_stream_registry.h"

#include <atomic>
#include <cstdio>

#include "media/ffmpeg_stream.h"

namespace kt {

namespace {

// Handles of the whole process run of the library, so a handle stays unique
// across DMR_Close and a new registry.
std::atomic<uintptr_t> nextHandle{1};

}  // namespace

VideoStreamRegistry::VideoStreamRegistry() = default;

VideoStreamRegistry::~VideoStreamRegistry() {
  CriticalSectionGuard guard(lock_);
  // Handles grow with every stream, so this closes them in the order they
  // were opened.
  for (auto& entry : streams_) entry.second.reset();
  streams_.clear();
}

HVIDEOSTREAM VideoStreamRegistry::add(std::unique_ptr<FFmpegStream> stream) {
  const uintptr_t id = nextHandle.fetch_add(1);
  CriticalSectionGuard guard(lock_);
  streams_.emplace(id, std::move(stream));
  return reinterpret_cast<HVIDEOSTREAM>(id);
}

FFmpegStream& VideoStreamRegistry::find(HVIDEOSTREAM handle) {
  const auto it = streams_.find(reinterpret_cast<uintptr_t>(handle));
  if (it == streams_.end()) {
    char text[128];
    std::snprintf(text, sizeof text, "The supplied stream handle(%p) does not refer to a known video stream",
                  static_cast<void*>(handle));
    throw EInvalidInputParameter(text);
  }
  return *it->second;
}

void VideoStreamRegistry::remove(HVIDEOSTREAM handle) {
  CriticalSectionGuard guard(lock_);
  find(handle);
  const auto it = streams_.find(reinterpret_cast<uintptr_t>(handle));
  std::unique_ptr<FFmpegStream> stream = std::move(it->second);
  streams_.erase(it);
  // Finishing the file happens under the lock as every other operation on
  // a stream does.
  stream.reset();
}

size_t VideoStreamRegistry::size() {
  CriticalSectionGuard guard(lock_);
  return streams_.size();
}

}  // namespace kt
