// What video streaming keeps in the process: the FFmpeg adapter and the
// registry of open streams. Both are created on first use and destroyed by
// the last DMR_Close, the streams first (each finishes its file), then the
// adapter with its libraries.
#pragma once

#include <memory>
#include <mutex>

#include "devices/media_objects.h"
#include "media/ffmpeg_library_adapter.h"

namespace kt {

class VideoStreamRegistry;

class VideoStreaming : public MediaObject {
 public:
  VideoStreaming();
  ~VideoStreaming() override;
  VideoStreaming(const VideoStreaming&) = delete;
  VideoStreaming& operator=(const VideoStreaming&) = delete;

  // The object of this process, created on first use. The holder keeps it
  // alive while the caller works with it, also across a DMR_Close on another
  // thread.
  static std::shared_ptr<VideoStreaming> get();

  ffmpeg::LibraryAdapter& adapter() { return adapter_; }

  // The stream registry. When it does not exist yet, the FFmpeg libraries
  // are loaded and the empty registry is made; two threads asking at once
  // load once. A failed load throws the load's exception and is tried again
  // by the next call, unless refuseAfterFailedLoad is set: then a failed
  // earlier load throws EFeatureNotAvailable at once.
  VideoStreamRegistry& registry(bool refuseAfterFailedLoad);

 private:
  std::mutex mutex_;
  ffmpeg::LibraryAdapter adapter_;
  std::unique_ptr<VideoStreamRegistry> registry_;
};

}  // namespace kt
