// Writing image buffers to image files.
#include "media/freeimage_image_builder.h"

#include <string>

#include "acquisition/pixel_formats.h"
#include "frame/api_frame.h"
#include "media/freeimage_pixel_conversion.h"
#include "media/image_file_messages.h"

namespace kt {
namespace {

using imagefile::formatText;
using imagefile::logAndFail;

constexpr const char* kSaveFunction = "kt::FreeImageImageBuilder::saveImageBuffer";

// Maps the conversion's kind to a FreeImage image type: 8-bit grey and 24-bit BGR are standard
// bitmaps, while 16-bit grey and 48-bit colour have their own types.
FREE_IMAGE_TYPE bitmapType(imagefile::BitmapKind kind) {
  switch (kind) {
    case imagefile::BitmapKind::grey8:
    case imagefile::BitmapKind::bgr8:
      return FIT_BITMAP;
    case imagefile::BitmapKind::grey16:
      return FIT_UINT16;
    case imagefile::BitmapKind::rgb16:
      return FIT_RGB16;
  }
  return FIT_UNKNOWN;
}

// The context handed to convertImage through a void pointer; the height is kept so buffer lines
// can be flipped into scan lines.
struct Bitmap {
  const FreeImageAdapter* adapter;
  FIBITMAP* bitmap;
  int32_t height;
};

// Buffer line y is bitmap scan line height - 1 - y: FreeImage counts from the
// bottom, so files show the first buffer line at the top.
uint8_t* bitmapLine(void* context, int32_t y) {
  const Bitmap& b = *static_cast<const Bitmap*>(context);
  return b.adapter->pFreeImage_GetScanLine_(b.bitmap, b.height - 1 - y);
}

}  // namespace

int FreeImageImageBuilder::saveImageBuffer(const ImageBuffer* pBuffer, const char* fileName, int format) const {
  if (!adapter_.isLoaded()) return imagefile::freeImageNotLoaded();

  FREE_IMAGE_FORMAT fif = FIF_UNKNOWN;
  int fileFormat = format;
  // A listed format fixes the FreeImage type whatever the file's extension; any other value,
  // iffAuto included, asks the file name.
  switch (format) {
    case iffBMP:
      fif = FIF_BMP;
      break;
    case iffJPEG:
      fif = FIF_JPEG;
      break;
    case iffPNG:
      fif = FIF_PNG;
      break;
    case iffTIFF:
      fif = FIF_TIFF;
      break;
    default:
      fif = adapter_.pFreeImage_GetFIFFromFilename_(fileName);
      // Only iffAuto takes its format back from the name; any other unlisted value keeps its own
      // value and so never counts as an 8-bit file. Mono12 saved as iffAuto to a ".jpg" name is
      // shifted to 8 bits, while to ".png" it keeps 16.
      if (format == iffAuto) {
        if (fif == FIF_BMP) fileFormat = iffBMP;
        if (fif == FIF_JPEG) fileFormat = iffJPEG;
        if (fif == FIF_PNG) fileFormat = iffPNG;
        if (fif == FIF_TIFF) fileFormat = iffTIFF;
      }
      break;
  }
  const bool eightBitFile = fileFormat == iffBMP || fileFormat == iffJPEG;

  const int32_t pixelFormat = pBuffer->iPixelFormat;
  imagefile::SaveConversion conversion{};
  if (!imagefile::findSaveConversion(pixelFormat, eightBitFile, conversion)) {
    return logAndFail(kSaveFunction, __LINE__, DEV_INPUT_PARAM_INVALID,
                      formatText("Unsupported pixel format value(%s(%d))", pixelFormatName(pixelFormat), pixelFormat));
  }
  // The buffer is checked against what the conversion reads before any
  // pixel is touched.
  imagefile::SourceImage source;
  std::string reason;
  if (!imagefile::prepareSource(*pBuffer, source, reason)) {
    return logAndFail(kSaveFunction, __LINE__, DEV_INPUT_PARAM_INVALID,
                      formatText("Invalid image buffer of pixel format %s(%d) and size %dx%d: %s",
                                 pixelFormatName(pixelFormat), pixelFormat, pBuffer->iWidth, pBuffer->iHeight,
                                 reason.c_str()));
  }

  // Width and height come from the buffer and the bits per pixel from the kind; the colour masks
  // are 0.
  FIBITMAP* allocated = adapter_.pFreeImage_AllocateT_(bitmapType(conversion.kind), pBuffer->iWidth,
                                                       pBuffer->iHeight, imagefile::bitmapBitsPerPixel(conversion.kind),
                                                       0, 0, 0);
  if (allocated == nullptr) {
    return frame::failf(DMR_INTERNAL_ERROR,
                        "Failed to allocate internal image structure for storing image to file '%s'", fileName);
  }
  // From here on, every return releases the bitmap.
  BitmapGuard bitmap(adapter_, allocated);
  Bitmap context{&adapter_, bitmap.get(), pBuffer->iHeight};
  imagefile::convertImage(conversion, source, bitmapLine, &context);
  // With fif still FIF_UNKNOWN, saveBitmap asks the file name again and refuses a type it cannot
  // resolve.
  if (!adapter_.saveBitmap(bitmap.get(), fileName, fif)) {
    return frame::failf(DMR_INTERNAL_ERROR, "Failed to store image with format '%s'(%dx%d)to file '%s'",
                        pixelFormatName(pixelFormat), pBuffer->iWidth, pBuffer->iHeight, fileName);
  }
  return DMR_NO_ERROR;
}

}  // namespace kt
