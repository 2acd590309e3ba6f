// Image buffers to image files and back, through FreeImage.
#pragma once

#include "ktDeviceManager.h"
#include "media/freeimage_adapter.h"

namespace kt {

// Converts between image buffers and FreeImage bitmaps. It keeps no state of
// its own: everything it needs is the loaded adapter.
//
// Both functions record their failures as the last error and return the
// code:
//   DMR_LIBRARY_NOT_FOUND (-2125)     the adapter is not loaded;
//   DEV_INPUT_PARAM_INVALID (-2112)   (save) a pixel format without a
//                                     conversion, or a buffer that does not
//                                     hold what its format and size need;
//   DMR_INTERNAL_ERROR (-2122)        (save) no bitmap, or FreeImage could
//                                     not write the file;
//   DMR_FILE_ACCESS_ERROR (-2143)     (load) the file could not be read;
//   DEV_UNSUPPORTED_PARAMETER (-2120) (load) a bitmap kind without a pixel
//                                     format.
class FreeImageImageBuilder {
 public:
  explicit FreeImageImageBuilder(const FreeImageAdapter& adapter) : adapter_(adapter) {}

  // Writes the buffer to `fileName`. BMP and JPEG files (chosen by `format`,
  // or by the file name when `format` is iffAuto) get 8 bits per channel;
  // other files keep up to 16. The first buffer line is the top of the image.
  int saveImageBuffer(const ImageBuffer* pBuffer, const char* fileName, int format) const;

  // Reads `fileName` into a new buffer stored in *ppBuffer: 8-bit files as
  // ibpfMono8 (palette images as their indices), 16-bit grey as ibpfMono16,
  // 24-bit as ibpfRGB888Packed, 32-bit as ibpfRGBx888Packed, 48-bit as
  // ibpfRGB161616Packed. A file too large for an image buffer is refused as
  // DMR_AllocImageBuffer refuses it.
  int loadImageBuffer(ImageBuffer** ppBuffer, const char* fileName) const;

 private:
  const FreeImageAdapter& adapter_;
};

}  // namespace kt
