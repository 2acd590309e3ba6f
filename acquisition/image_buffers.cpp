// Image buffers of their own: allocated for a pixel format and size from the
// one table of format geometry, copied deeply, released.
#include <cstring>
#include <memory>

#include "acquisition/image_buffer_memory.h"
#include "acquisition/pixel_formats.h"
#include "frame/api_frame.h"
#include "ktDeviceManager.h"
#include "logging/log_msg_writer.h"

namespace kt {

namespace {

struct PixelDataDeleter {
  void operator()(void* p) const noexcept { freePixelData(p); }
};
using PixelData = std::unique_ptr<void, PixelDataDeleter>;

struct DescriptorDeleter {
  void operator()(ImageBuffer* b) const noexcept { freeDescriptor(b); }
};

// The answer to a format and size without a layout; 0 for ok.
int refuseLayout(LayoutStatus status, int32_t format, int line) {
  const char* const function = "DMR_AllocImageBuffer";
  switch (status) {
    case LayoutStatus::ok:
      return DMR_NO_ERROR;
    case LayoutStatus::badSize:
      return frame::fail(DMR_INVALID_PARAMETER, "Both 'width' and 'height' must be larger than 0");
    case LayoutStatus::autoFormat:
      return frame::fail(DMR_INVALID_PARAMETER, "'ibpfAuto' is not a valid pixel format for this operation");
    case LayoutStatus::rawFormat:
      return frame::fail(DMR_INVALID_PARAMETER, "'ibpfRaw' is not a valid pixel format for this operation");
    case LayoutStatus::mono12PackedOddWidth:
      logger().logError("%s(%d): For Mono12Packed_V1/V2 the width must be a multiple of 2.\n", function, line);
      return frame::fail(DMR_INVALID_PARAMETER, "For Mono12Packed_V1/V2 the width must be a multiple of 2");
    case LayoutStatus::yuv411WidthNotMultipleOf4:
      logger().logError("%s(%d): For YUV411_UYYVYY_Packed the width must be a multiple of 4.\n", function, line);
      return frame::fail(DMR_INVALID_PARAMETER, "For YUV411_UYYVYY_Packed the width must be a multiple of 4");
    case LayoutStatus::unknownFormat:
      return frame::failf(DMR_INVALID_PARAMETER, "Invalid pixel format: %d", format);
    case LayoutStatus::tooLarge:
      // The record's data size is an int32: a larger image cannot be
      // described, and a wrapped size would be overrun by every reader.
      return frame::failf(DMR_INVALID_PARAMETER,
                          "The image data of format '%s' does not fit into 2147483647 bytes", pixelFormatName(format));
  }
  return frame::fail(DMR_INTERNAL_ERROR, "Unknown pixel-format layout status");
}

}  // namespace

}  // namespace kt

using kt::frame::DeviceManagerShape;

extern "C" {

KT_DMR_API int DMR_AllocImageBuffer(ImageBuffer** ppBuffer, TImageBufferPixelFormat pixelFormat, int width,
                                    int height) {
  return kt::frame::call(__func__, {}, DeviceManagerShape{}, [&]() -> int {
    kt::PixelFormatLayout layout{};
    const kt::LayoutStatus status = kt::computePixelFormatLayout(pixelFormat, width, height, layout);
    if (const int result = kt::refuseLayout(status, pixelFormat, __LINE__)) return result;

    // Built aside and published only when complete: a failed allocation
    // leaves *ppBuffer as it was.
    ImageBuffer* built = nullptr;
    if (const int result = DMR_AllocImageRequestBufferDesc(ppBuffer != nullptr ? &built : nullptr,
                                                           layout.channelCount)) {
      return result;
    }
    std::unique_ptr<ImageBuffer, kt::DescriptorDeleter> buffer(built);
    buffer->vpData = kt::newPixelData(layout.dataSize);
    buffer->iPixelFormat = pixelFormat;
    buffer->iHeight = height;
    buffer->iWidth = width;
    buffer->iBytesPerPixel = layout.bytesPerPixel;
    buffer->iDataSize = layout.dataSize;
    for (int32_t i = 0; i < layout.channelCount; ++i) {
      ChannelData& channel = buffer->pChannelData[i];
      channel.iChannelOffset = layout.channels[i].offset;
      channel.iLinePitch = layout.channels[i].linePitch;
      channel.iPixelPitch = layout.channels[i].pixelPitch;
      std::strncpy(channel.szChannelDesc, layout.channels[i].desc, sizeof(channel.szChannelDesc) - 1);
    }
    *ppBuffer = buffer.release();
    return DMR_NO_ERROR;
  });
}

KT_DMR_API int DMR_CopyImageBuffer(const ImageBuffer* pSrc, ImageBuffer** ppDst, int flags) {
  return kt::frame::call(__func__, {}, DeviceManagerShape{}, [&]() -> int {
    // Copying a buffer onto itself keeps it as it is.
    if (flags == 0 && pSrc != nullptr && ppDst != nullptr && *ppDst == pSrc) {
      return DMR_CopyImageRequestBufferDesc(pSrc, ppDst, flags);
    }
    // The pixel copy is made before the descriptor is touched, so that a
    // failed allocation leaves the destination without a borrowed pixel
    // pointer that a later release would free a second time.
    kt::PixelData pixels;
    const bool copiesPixels = flags == 0 && pSrc != nullptr && ppDst != nullptr && pSrc->vpData != nullptr &&
                              pSrc->iDataSize > 0;
    if (copiesPixels) {
      pixels.reset(kt::newPixelData(pSrc->iDataSize));
      std::memcpy(pixels.get(), pSrc->vpData, static_cast<std::size_t>(pSrc->iDataSize));
    }
    if (const int result = DMR_CopyImageRequestBufferDesc(pSrc, ppDst, flags)) return result;
    if (pSrc->vpData != nullptr) (*ppDst)->vpData = pixels.release();
    return DMR_NO_ERROR;
  });
}

KT_DMR_API int DMR_ReleaseImageBuffer(ImageBuffer** ppBuffer) {
  return kt::frame::call(__func__, {}, DeviceManagerShape{}, [&]() -> int {
    if (ppBuffer != nullptr && *ppBuffer != nullptr && (*ppBuffer)->vpData != nullptr) {
      kt::freePixelData((*ppBuffer)->vpData);
      (*ppBuffer)->vpData = nullptr;
    }
    return DMR_ReleaseImageRequestBufferDesc(ppBuffer);
  });
}

}  // extern "C"
