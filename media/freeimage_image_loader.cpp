// Reading image files into new image buffers.
#include <omp.h>

#include <climits>
#include <cstring>
#include <string>

#include "frame/api_frame.h"
#include "media/freeimage_image_builder.h"
#include "media/image_file_messages.h"

namespace kt {
namespace {

using imagefile::formatText;
using imagefile::logAndFail;

constexpr const char* kLoadFunction = "kt::FreeImageImageBuilder::loadImageBuffer";

// The pixel format a bitmap is read into, or ibpfAuto for none. The image
// type decides together with the bits per pixel: a 16-bit colour bitmap is
// not grey, and a 32-bit float bitmap is not RGBx.
int32_t loadFormat(FREE_IMAGE_TYPE type, unsigned bpp) {
  if (type == FIT_BITMAP) {
    if (bpp == 8) return ibpfMono8;
    if (bpp == 24) return ibpfRGB888Packed;
    if (bpp == 32) return ibpfRGBx888Packed;
  } else if (type == FIT_UINT16 && bpp == 16) {
    return ibpfMono16;
  } else if (type == FIT_RGB16 && bpp == 48) {
    return ibpfRGB161616Packed;
  }
  return ibpfAuto;
}

bool isLoadableDepth(unsigned bpp) { return bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32 || bpp == 48; }

void copyLoadedLine(const uint8_t* source, uint8_t* destination, int32_t width, int32_t bytesPerPixel,
                    bool reverseComponents) {
  if (!reverseComponents) {
    std::memcpy(destination, source, static_cast<size_t>(width) * static_cast<size_t>(bytesPerPixel));
    return;
  }
  // 16-bit colour bitmaps hold red, green, blue; buffers of 16-bit colour
  // keep them in the reverse order.
  for (int32_t x = 0; x < width; ++x, source += 6, destination += 6) {
    std::memcpy(destination, source + 4, 2);
    std::memcpy(destination + 2, source + 2, 2);
    std::memcpy(destination + 4, source, 2);
  }
}

}  // namespace

int FreeImageImageBuilder::loadImageBuffer(ImageBuffer** ppBuffer, const char* fileName) const {
  if (!adapter_.isLoaded()) return imagefile::freeImageNotLoaded();

  // The header first: a file that claims an image too large for a buffer is
  // refused before FreeImage allocates its pixels.
  BitmapGuard header(adapter_, adapter_.loadBitmap(fileName, FIF_LOAD_NOPIXELS));
  if (header.get() == nullptr) return frame::failf(DMR_FILE_ACCESS_ERROR, "File '%s' could not be loaded", fileName);
  const FREE_IMAGE_TYPE type = adapter_.pFreeImage_GetImageType_(header.get());
  const unsigned bpp = adapter_.pFreeImage_GetBPP_(header.get());
  const unsigned width = adapter_.pFreeImage_GetWidth_(header.get());
  const unsigned height = adapter_.pFreeImage_GetHeight_(header.get());
  const int32_t pixelFormat = loadFormat(type, bpp);
  if (pixelFormat == ibpfAuto) {
    const std::string message =
        isLoadableDepth(bpp)
            ? formatText("Unsupported image type(%d) with bit depth(%u) detected in file '%s'", static_cast<int>(type),
                         bpp, fileName)
            : formatText("Unsupported bit depth(%u) detected in file '%s'", bpp, fileName);
    return logAndFail(kLoadFunction, __LINE__, DEV_UNSUPPORTED_PARAMETER, message);
  }
  if (width > INT32_MAX || height > INT32_MAX) {
    return logAndFail(kLoadFunction, __LINE__, DEV_UNSUPPORTED_PARAMETER,
                      formatText("Unsupported image size(%ux%u) detected in file '%s'", width, height, fileName));
  }

  ImageBuffer* buffer = nullptr;
  const int allocated = DMR_AllocImageBuffer(&buffer, static_cast<TImageBufferPixelFormat>(pixelFormat),
                                             static_cast<int>(width), static_cast<int>(height));
  if (allocated != DMR_NO_ERROR) return allocated;
  // Owned here until it is handed to the caller.
  struct BufferGuard {
    ImageBuffer* buffer;
    ~BufferGuard() {
      if (buffer != nullptr) DMR_ReleaseImageBuffer(&buffer);
    }
  } owned{buffer};

  BitmapGuard bitmap(adapter_, adapter_.loadBitmap(fileName, 0));
  // The pixels must be what the header promised: the buffer is made for it.
  if (bitmap.get() == nullptr || adapter_.pFreeImage_GetImageType_(bitmap.get()) != type ||
      adapter_.pFreeImage_GetBPP_(bitmap.get()) != bpp || adapter_.pFreeImage_GetWidth_(bitmap.get()) != width ||
      adapter_.pFreeImage_GetHeight_(bitmap.get()) != height) {
    return frame::failf(DMR_FILE_ACCESS_ERROR, "File '%s' could not be loaded", fileName);
  }

  const int32_t w = buffer->iWidth;
  const int32_t h = buffer->iHeight;
  const int32_t bytesPerPixel = static_cast<int32_t>(bpp / 8);
  const int64_t linePitch = static_cast<int64_t>(w) * bytesPerPixel;
  const bool reverse = bpp == 48;
  uint8_t* data = static_cast<uint8_t*>(buffer->vpData);
  FIBITMAP* dib = bitmap.get();
  const FreeImageAdapter& adapter = adapter_;
  // Buffer line y is bitmap scan line h - 1 - y (FreeImage counts from the
  // bottom). Small images are not worth starting threads for.
  if (static_cast<int64_t>(w) * h < (1 << 16) || h < 2) {
    for (int32_t y = 0; y < h; ++y) {
      copyLoadedLine(adapter.pFreeImage_GetScanLine_(dib, h - 1 - y), data + y * linePitch, w, bytesPerPixel, reverse);
    }
  } else {
#pragma omp parallel for schedule(static)
    for (int32_t y = 0; y < h; ++y) {
      copyLoadedLine(adapter.pFreeImage_GetScanLine_(dib, h - 1 - y), data + y * linePitch, w, bytesPerPixel,
                     reverse);
    }
  }

  *ppBuffer = buffer;
  owned.buffer = nullptr;
  return DMR_NO_ERROR;
}

}  // namespace kt
