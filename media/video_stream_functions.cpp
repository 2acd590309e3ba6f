// The exported video-stream functions.
#include <memory>
#include <new>

#include "acquisition/request_access.h"
#include "devices/tree_queries.h"
#include "frame/api_frame.h"
#include "frame/library_globals.h"
#include "ktDeviceManager.h"
#include "ktPropHandling.h"
#include "logging/log_msg_writer.h"
#include "media/ffmpeg_stream.h"
#include "media/video_stream_registry.h"
#include "media/video_streaming.h"

namespace {

using kt::frame::DeviceManagerShape;

// Runs `operation(stream)` on the stream of `handle`, creating the registry
// (and loading FFmpeg) first when needed.
template <typename Operation>
int onStream(HVIDEOSTREAM handle, Operation&& operation) {
  // The shared_ptr keeps the streaming object alive until the operation returns, even if a
  // DMR_Close on another thread drops it meanwhile.
  std::shared_ptr<kt::VideoStreaming> streaming = kt::VideoStreaming::get();
  // Passing false means an earlier failed FFmpeg load is tried again here rather than refused. The
  // handle lookup and the operation both run under the registry's lock.
  return streaming->registry(false).withStream(handle, std::forward<Operation>(operation));
}

// The request's capture time in µs: its "TimeStamp_us" information property,
// read as the 64-bit or 32-bit integer it is; INT64_MIN when the driver has
// none.
int64_t captureTime(const kt::Request& request) {
  const HOBJ h = request.infoProperty(kt::Request::kTimeStamp_us);
  // A missing or unusable property yields INT64_MIN as the "no time" marker rather than an error.
  if (h == INVALID_ID || !kt::isUsable(h)) return INT64_MIN;
  // The property's own type decides the width read, so a 64-bit stamp is not read through a 32-bit
  // slot.
  const bool is64 = kt::queryInt(h, PH_QUERY_TYPE) == PH_CT_PROP_INT64;
  PHValue value{};
  // One value of the chosen type, written into `value`.
  ValBuffer buffer{is64 ? PH_VT_INT64 : PH_VT_INT32, 0, 1, &value};
  const int status = phPropGetVal(h, &buffer, 0, PH_FLAG_OWNER);
  if (status != 0) kt::throwForStatus(h, status);
  // A 32-bit stamp is widened to int64_t, so 1500000 from either kind returns 1500000 µs.
  return is64 ? value.int64Value : value.intValue;
}

// Releases a request's image descriptor however the call ends.
class DescriptorRelease {
 public:
  // A reference to the caller's pointer, not a copy, so a descriptor that
  // DMR_GetImageRequestBuffer stores after construction is still released.
  explicit DescriptorRelease(ImageBuffer*& buffer) : buffer_(buffer) {}
  ~DescriptorRelease() {
    // When the buffer was never obtained the pointer stays null and nothing is released.
    if (buffer_ != nullptr) DMR_ReleaseImageRequestBufferDesc(&buffer_);
  }
  DescriptorRelease(const DescriptorRelease&) = delete;
  DescriptorRelease& operator=(const DescriptorRelease&) = delete;

 private:
  ImageBuffer*& buffer_;
};

}  // namespace

// Both reserved arguments must be zero. Passing true makes an earlier failed FFmpeg load throw
// EFeatureNotAvailable at once; otherwise the first call loads FFmpeg and makes the empty
// registry.
KT_DMR_API int DMR_InitVideoStreamAPI(void* pReserved, int reserved) {
  return kt::frame::call(__func__, {}, DeviceManagerShape{}, [&]() -> int {
    if (pReserved != nullptr) return kt::frame::fail(DEV_INPUT_PARAM_INVALID, "'pReserved' must be 0");
    if (reserved != 0) return kt::frame::fail(DEV_INPUT_PARAM_INVALID, "'reserved' must be 0");
    kt::VideoStreaming::get()->registry(true);
    return DMR_NO_ERROR;
  });
}

KT_DMR_API int DMR_OpenVideoStream(const char* pFileName, int width, int height, TVideoCodec codec,
                                   unsigned int quality_pc, unsigned int bitrate, HVIDEOSTREAM* pHVideoStream) {
  return kt::frame::call(__func__, {KT_ARG(pFileName), KT_ARG(pHVideoStream)}, DeviceManagerShape{}, [&]() -> int {
    // quality_pc is unsigned, so only the upper bound needs a check; 0 through 100 pass.
    if (quality_pc > 100) {
      return kt::frame::fail(DMR_INVALID_PARAMETER, "Invalid value for 'quality_pc'. Must be in the range of 0 to 100.");
    }
    std::shared_ptr<kt::VideoStreaming> streaming = kt::VideoStreaming::get();
    // Getting the registry first loads FFmpeg if needed, before the encoder is built on the
    // adapter.
    kt::VideoStreamRegistry& registry = streaming->registry(false);
    // The file and the encoder are made outside the registry's lock; only
    // the insertion takes it.
    auto stream = std::make_unique<kt::FFmpegStream>(streaming->adapter(), kt::logger(), pFileName, width, height,
                                                     codec, quality_pc, bitrate);
    *pHVideoStream = registry.add(std::move(stream));
    // The handle is written only after the stream was made and added. If the FFmpegStream
    // constructor throws, add is never reached and *pHVideoStream is left as it was.
    return DMR_NO_ERROR;
  });
}

KT_DMR_API int DMR_CloseVideoStream(HVIDEOSTREAM hVideoStream) {
  return kt::frame::call(__func__, {KT_ARG(hVideoStream)}, DeviceManagerShape{}, [&]() -> int {
    // Throws for an unknown handle; otherwise the stream's file is finished before this returns.
    kt::VideoStreaming::get()->registry(false).remove(hVideoStream);
    return DMR_NO_ERROR;
  });
}

KT_DMR_API int DMR_PauseVideoStream(HVIDEOSTREAM hVideoStream) {
  return kt::frame::call(__func__, {KT_ARG(hVideoStream)}, DeviceManagerShape{}, [&]() -> int {
    // Pause and resume only start or stop the stream's pause timer, and its result is returned
    // unchanged.
    return onStream(hVideoStream, [](kt::FFmpegStream& s) -> int { return s.startPauseTimer(); });
  });
}

KT_DMR_API int DMR_ResumeVideoStream(HVIDEOSTREAM hVideoStream) {
  return kt::frame::call(__func__, {KT_ARG(hVideoStream)}, DeviceManagerShape{}, [&]() -> int {
    return onStream(hVideoStream, [](kt::FFmpegStream& s) -> int { return s.stopPauseTimer(); });
  });
}

KT_DMR_API int DMR_IsVideoStreamPaused(HVIDEOSTREAM hVideoStream) {
  return kt::frame::call(__func__, {KT_ARG(hVideoStream)}, DeviceManagerShape{}, [&]() -> int {
    // "Not paused" is an answer, not a failure: no last error is recorded.
    return onStream(hVideoStream,
                    [](kt::FFmpegStream& s) -> int { return s.isPaused() ? DMR_NO_ERROR : DMR_NOT_INITIALIZED; });
  });
}

KT_DMR_API int DMR_SaveImageBufferToVideoStream(HVIDEOSTREAM hVideoStream, const ImageBuffer* pBuffer,
                                                int64_t timestamp_us) {
  return kt::frame::call(__func__, {KT_ARG(hVideoStream), KT_ARG(pBuffer)}, DeviceManagerShape{}, [&]() -> int {
    // The size is checked before the handle is looked up, so a zero-sized image is refused even
    // for an unknown stream.
    if (pBuffer->iWidth < 1) {
      return kt::frame::failf(DEV_INPUT_PARAM_INVALID, "Invalid value for 'pBuffer->iWidth'(%d). Must be larger than 0",
                              pBuffer->iWidth);
    }
    if (pBuffer->iHeight < 1) {
      return kt::frame::failf(DEV_INPUT_PARAM_INVALID,
                              "Invalid value for 'pBuffer->iHeight'(%d). Must be larger than 0", pBuffer->iHeight);
    }
    return onStream(hVideoStream, [&](kt::FFmpegStream& s) -> int { return s.storeImage(pBuffer, timestamp_us); });
  });
}

KT_DMR_API int DMR_ImageRequestSaveToVideoStream(HDRV hDrv, int requestNr, HVIDEOSTREAM hVideoStream) {
  return kt::frame::call(__func__, {}, kt::frame::DeviceFunctionShape{}, [&]() -> int {
    // An unknown device returns DMR_DEV_NOT_FOUND before any buffer is requested.
    if (!kt::findOpenedDevice(hDrv)) return DMR_DEV_NOT_FOUND;
    ImageBuffer* pBuffer = nullptr;
    // The guard exists before the fetch, so every later return or exception releases whatever
    // descriptor pBuffer holds by then.
    DescriptorRelease release(pBuffer);
    if (const int result = DMR_GetImageRequestBuffer(hDrv, requestNr, &pBuffer)) return result;
    // The time stamp is read under the device's request lock, as all request
    // data is; the stream's registry lock is taken inside it.
    return kt::withRequest(hDrv, requestNr, [&](kt::Request& request) -> int {
      // This runs a second frame call inside this one, with the request lock held. The time stamp,
      // possibly INT64_MIN, goes to the stream unchanged.
      return DMR_SaveImageBufferToVideoStream(hVideoStream, pBuffer, captureTime(request));
    });
  });
}
