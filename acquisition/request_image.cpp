// The image of a filled request: described in a caller's descriptor, read
// value by value, and copied rectangle-wise out of and into the driver's
// pixel memory.
#include <cstdint>
#include <cstring>
#include <memory>

#include "acquisition/image_buffer_memory.h"
#include "acquisition/request_access.h"
#include "frame/api_frame.h"
#include "frame/exceptions.h"
#include "ktDeviceManager.h"

using kt::frame::DeviceManagerShape;

namespace kt {
namespace {

// The geometry of one rectangle copy, all in 64 bits so that no offset or
// product wraps. Rows are `rowBytes` long and `rowStep` apart in the image;
// the first starts at `start`.
struct RectangleCopy {
  int64_t start = 0;
  int64_t rowStep = 0;
  int64_t rowBytes = 0;
  int64_t rows = 0;
  int64_t bytes() const { return rowBytes * rows; }
};

[[noreturn]] void throwInvalidRectangle() {
  throw EDeviceManager("At least one input parameter is invalid", DMR_INVALID_PARAMETER);
}

bool isPlanarRgb(int32_t format) { return format == ibpfRGBx888Planar || format == ibpfRGB888Planar; }

// Checks a rectangle against the image and works out what it touches. The
// planar RGB formats read their planes as lines stacked one below the other
// (`stackedPlanes`), one byte a sample. Every row of the rectangle must lie
// inside the image's data, whatever the format's packing.
RectangleCopy planRectangle(const ImageBuffer& image, int xOffset, int yOffset, int copyWidth, int copyHeight,
                            bool stackedPlanes) {
  const int64_t width = image.iWidth;
  const bool planar = stackedPlanes && isPlanarRgb(image.iPixelFormat);
  const int64_t lines = planar ? int64_t{image.iChannelCount} * image.iHeight : image.iHeight;
  const int64_t bytesPerSample = planar ? 1 : image.iBytesPerPixel;
  if (xOffset < 0 || yOffset < 0 || copyWidth < 0 || copyHeight < 0 || bytesPerSample < 0) throwInvalidRectangle();
  if (xOffset >= width || yOffset >= lines) throwInvalidRectangle();
  if (copyWidth > width - xOffset || copyHeight > lines - yOffset) throwInvalidRectangle();

  RectangleCopy copy;
  copy.rowStep = width * bytesPerSample;
  copy.rowBytes = int64_t{copyWidth} * bytesPerSample;
  copy.rows = copyHeight;
  copy.start = (int64_t{yOffset} * width + xOffset) * bytesPerSample;
  if (copy.rows > 0 && copy.rowBytes > 0) {
    const int64_t end = copy.start + (copy.rows - 1) * copy.rowStep + copy.rowBytes;
    if (end > image.iDataSize) throwInvalidRectangle();
  }
  return copy;
}

// Makes *ppDst describe `image`, reusing its channel array when the count is
// unchanged. A new array is made before the old one goes.
// A descriptor made here is handed out only when it is complete.
void fillDescriptor(const ImageBuffer& image, ImageBuffer** ppDst) {
  struct DescriptorDeleter {
    void operator()(ImageBuffer* b) const noexcept { freeDescriptor(b); }
  };
  std::unique_ptr<ImageBuffer, DescriptorDeleter> created;
  if (*ppDst == nullptr) created.reset(newDescriptor());
  ImageBuffer& dst = created ? *created : **ppDst;
  if (dst.iChannelCount != image.iChannelCount || (image.iChannelCount > 0 && dst.pChannelData == nullptr)) {
    ChannelData* channels = newChannelArray(image.iChannelCount);
    freeChannelArray(dst.pChannelData);
    dst.pChannelData = channels;
  }
  dst.iBytesPerPixel = image.iBytesPerPixel;
  dst.iChannelCount = image.iChannelCount;
  dst.iHeight = image.iHeight;
  dst.vpData = image.vpData;
  dst.iPixelFormat = image.iPixelFormat;
  dst.iDataSize = image.iDataSize;
  dst.iWidth = image.iWidth;
  if (image.iChannelCount > 0) {
    std::memcpy(dst.pChannelData, image.pChannelData,
                static_cast<std::size_t>(image.iChannelCount) * sizeof(ChannelData));
  }
  if (created) *ppDst = created.release();
}

}  // namespace
}  // namespace kt

extern "C" {

KT_DMR_API int DMR_GetImageRequestBuffer(HDRV hDrv, int requestNumber, ImageBuffer** ppBuffer) {
  return kt::frame::call(__func__, {KT_ARG(ppBuffer)}, DeviceManagerShape{}, [&]() -> int {
    return kt::withRequest(hDrv, requestNumber, [&](kt::Request& request) -> int {
      kt::fillDescriptor(request.image(), ppBuffer);
      return DMR_NO_ERROR;
    });
  });
}

KT_DMR_API int DMR_GetImageRequestBufferData(HDRV hDrv, int requestNumber, int* pBytesPerPixel, int* pChannelCount,
                                             int* pHeight, int* pWidth, int* pDataSize, int* pPixelFormat,
                                             void** ppData) {
  return kt::frame::call(__func__, {}, DeviceManagerShape{}, [&]() -> int {
    return kt::withRequest(hDrv, requestNumber, [&](kt::Request& request) -> int {
      const ImageBuffer& image = request.image();
      if (pBytesPerPixel != nullptr) *pBytesPerPixel = image.iBytesPerPixel;
      if (pChannelCount != nullptr) *pChannelCount = image.iChannelCount;
      if (pHeight != nullptr) *pHeight = image.iHeight;
      if (pWidth != nullptr) *pWidth = image.iWidth;
      if (pDataSize != nullptr) *pDataSize = image.iDataSize;
      if (pPixelFormat != nullptr) *pPixelFormat = image.iPixelFormat;
      if (ppData != nullptr) *ppData = image.vpData;
      return DMR_NO_ERROR;
    });
  });
}

KT_DMR_API int DMR_GetImageRequestBufferChannelData(HDRV hDrv, int requestNumber, int channelNr, int* pChannelOffset,
                                                    int* pLinePitch, int* pPixelPitch, char* pChannelDesc,
                                                    int channelDescSize) {
  return kt::frame::call(__func__, {}, DeviceManagerShape{}, [&]() -> int {
    return kt::withRequest(hDrv, requestNumber, [&](kt::Request& request) -> int {
      const ImageBuffer& image = request.image();
      if (channelNr < 0 || channelNr >= image.iChannelCount) {
        char message[128];
        std::snprintf(message, sizeof(message),
                      "Channel number %d is invalid. There are only %d channels allocated in the current buffer",
                      channelNr, image.iChannelCount);
        throw kt::EDeviceManager(message, DMR_INVALID_PARAMETER);
      }
      const ChannelData& channel = image.pChannelData[channelNr];
      if (pChannelOffset != nullptr) *pChannelOffset = channel.iChannelOffset;
      if (pLinePitch != nullptr) *pLinePitch = channel.iLinePitch;
      if (pPixelPitch != nullptr) *pPixelPitch = channel.iPixelPitch;
      if (pChannelDesc != nullptr && channelDescSize >= 1) {
        const std::size_t room = static_cast<std::size_t>(channelDescSize);
        std::strncpy(pChannelDesc, channel.szChannelDesc, room);
        pChannelDesc[room - 1] = '\0';
      }
      return DMR_NO_ERROR;
    });
  });
}

KT_DMR_API int DMR_GetImageRequestBufferImageData(HDRV hDrv, int requestNumber, int xOffset, int yOffset,
                                                  int copyWidth, int copyHeight, void* pBuf, size_t bufSize) {
  return kt::frame::call(__func__, {}, DeviceManagerShape{}, [&]() -> int {
    return kt::withRequest(hDrv, requestNumber, [&](kt::Request& request) -> int {
      const ImageBuffer& image = request.image();
      if (image.vpData == nullptr) return DMR_NO_ERROR;
      const kt::RectangleCopy copy = kt::planRectangle(image, xOffset, yOffset, copyWidth, copyHeight, true);
      if (pBuf == nullptr) kt::throwInvalidRectangle();
      // The need is what the copy writes, so the caller's buffer is never
      // overrun whatever the format's pitches say.
      if (static_cast<uint64_t>(copy.bytes()) > bufSize) {
        char message[128];
        std::snprintf(message, sizeof(message), "'bufSize' is too small. Need at least %lld bytes, got %llu",
                      static_cast<long long>(copy.bytes()), static_cast<unsigned long long>(bufSize));
        throw kt::EDeviceManager(message, DMR_INPUT_BUFFER_TOO_SMALL);
      }
      const auto* source = static_cast<const unsigned char*>(image.vpData) + copy.start;
      auto* target = static_cast<unsigned char*>(pBuf);
      for (int64_t r = 0; r < copy.rows; ++r) {
        std::memcpy(target + r * copy.rowBytes, source + r * copy.rowStep, static_cast<std::size_t>(copy.rowBytes));
      }
      return DMR_NO_ERROR;
    });
  });
}

KT_DMR_API int DMR_SetImageRequestBufferImageData(HDRV hDrv, int requestNumber, int xOffset, int yOffset,
                                                  int copyWidth, int copyHeight, const void* pImageData) {
  return kt::frame::call(__func__, {}, DeviceManagerShape{}, [&]() -> int {
    return kt::withRequest(hDrv, requestNumber, [&](kt::Request& request) -> int {
      const ImageBuffer& image = request.image();
      const kt::RectangleCopy copy = kt::planRectangle(image, xOffset, yOffset, copyWidth, copyHeight, false);
      if (pImageData == nullptr) kt::throwInvalidRectangle();
      if (image.vpData == nullptr) return DMR_NO_ERROR;
      auto* target = static_cast<unsigned char*>(image.vpData) + copy.start;
      const auto* source = static_cast<const unsigned char*>(pImageData);
      for (int64_t r = 0; r < copy.rows; ++r) {
        std::memcpy(target + r * copy.rowStep, source + r * copy.rowBytes, static_cast<std::size_t>(copy.rowBytes));
      }
      return DMR_NO_ERROR;
    });
  });
}

}  // extern "C"
