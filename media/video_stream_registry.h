// The open video streams of the process and the handles given out for them.
//
// A handle is a number drawn from a process-wide counter, never an address,
// and never given out twice: a handle is looked up here before anything is
// done with it, so a made-up value, a closed stream's handle, or a handle
// from before the last DMR_Close is refused without being touched.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "frame/exceptions.h"
#include "ktDeviceManager.h"
#include "logging/sync_objects.h"

namespace kt {

class FFmpegStream;

class VideoStreamRegistry {
 public:
  VideoStreamRegistry();
  // Closes every stream still open, in the order they were opened.
  ~VideoStreamRegistry();
  VideoStreamRegistry(const VideoStreamRegistry&) = delete;
  VideoStreamRegistry& operator=(const VideoStreamRegistry&) = delete;

  // Takes over a stream made outside the lock and returns its new handle.
  HVIDEOSTREAM add(std::unique_ptr<FFmpegStream> stream);

  // Runs `operation(stream)` on the stream of `handle` with the registry's
  // lock held and returns its result. Throws EInvalidInputParameter when the
  // handle names no open stream.
  template <typename Operation>
  auto withStream(HVIDEOSTREAM handle, Operation&& operation) {
    CriticalSectionGuard guard(lock_);
    return operation(find(handle));
  }

  // Closes the stream of `handle`: its file is finished. Throws as
  // withStream does.
  void remove(HVIDEOSTREAM handle);

  size_t size();

 private:
  FFmpegStream& find(HVIDEOSTREAM handle);

  CCriticalSection lock_;
  std::map<uintptr_t, std::unique_ptr<FFmpegStream>> streams_;
};

}  // namespace kt
