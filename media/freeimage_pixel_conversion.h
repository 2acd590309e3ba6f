// The pixel conversions between image buffers and the bitmaps that image
// files are written from: for each pixel format the bitmap it becomes (8-bit
// grey, 16-bit grey, 8-bit BGR or 16-bit RGB) and the conversion of one line.
//
// These functions know nothing of FreeImage: a destination line is plain
// memory laid out as FreeImage's bitmaps are (8-bit colour pixels blue,
// green, red; 16-bit colour pixels red, green, blue).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ktDeviceManager.h"

namespace kt {
namespace imagefile {

enum class BitmapKind {
  grey8,   // FIT_BITMAP, 8 bits per pixel
  grey16,  // FIT_UINT16, 16 bits per pixel
  bgr8,    // FIT_BITMAP, 24 bits per pixel: blue, green, red
  rgb16    // FIT_RGB16, 48 bits per pixel: red, green, blue
};

// Bits per pixel of a bitmap of that kind.
int bitmapBitsPerPixel(BitmapKind kind);

// A validated view of a buffer's pixels for one conversion.
struct SourceImage {
  int32_t format = 0;
  int32_t width = 0;
  int32_t height = 0;
  const uint8_t* data = nullptr;
  // Start, line step and readable bytes of one line, per plane (packed
  // formats use plane 0 only).
  const uint8_t* planeStart[3] = {nullptr, nullptr, nullptr};
  int64_t linePitch[3] = {0, 0, 0};
  uint64_t lineBytes[3] = {0, 0, 0};
  // Mono12 packed formats: pixels are numbered over the whole buffer, and
  // these are the bytes that hold them.
  uint64_t packedBytes = 0;
};

struct SaveConversion {
  BitmapKind kind;
  void (*convertLine)(const SourceImage& source, int32_t y, uint8_t* destination);
};

// The conversion of `format` into an 8-bit file (BMP, JPEG) or another file.
// False for a format without a conversion.
bool findSaveConversion(int32_t format, bool eightBitFile, SaveConversion& conversion);

// Checks that the buffer holds everything the conversion of its format reads
// (channel records, line pitches, data size) and fills `source`. On failure
// returns false and says why in `reason`. The format must have a conversion.
bool prepareSource(const ImageBuffer& buffer, SourceImage& source, std::string& reason);

// Where line y of the bitmap starts.
using LineAddress = uint8_t* (*)(void* context, int32_t y);

// Converts every line of `source`; line y goes to lineAddress(context, y).
// Runs in parallel over lines for images large enough to gain from it;
// `threads` 0 leaves the number of threads to the parallel runtime.
void convertImage(const SaveConversion& conversion, const SourceImage& source, LineAddress lineAddress,
                  void* context, int threads = 0);

// One pixel of the colour conversion, exactly as the formula defines it:
// each component in double precision, truncated toward zero and clamped to
// [0, 255] (8-bit) or [0, 65535] (16-bit).
void yuvToRgb8Reference(int y, int u, int v, uint8_t rgb[3]);
void yuvToRgb16Reference(int y, int u, int v, uint16_t rgb[3]);
// The same through the integer arithmetic the 8-bit conversions use.
void yuvToRgb8(int y, int u, int v, uint8_t rgb[3]);

// Converts a line of YUV422Packed (Y0 U Y1 V) pixels into blue, green, red
// bytes: the conversion alone, exposed for measurement.
void yuv422PackedLineToBgr8(const uint8_t* source, int32_t width, uint8_t* destination);

}  // namespace imagefile
}  // namespace kt
