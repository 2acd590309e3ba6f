// The geometry of the image pixel formats: for a format, a width and a
// height, the bytes per pixel, the data size and the channel records that an
// image buffer of that format receives.
//
// This is the one table of the formats. The device manager builds its
// buffers from it and the simulated camera lays out its images with it, so
// a request's buffer and an allocated buffer of the same format and size
// are alike byte for byte. It depends on nothing but the public enumeration.
//
// Sizes are computed in 64 bits and refused when they do not fit the int32
// fields of an image buffer.
#pragma once

#include <cstdint>

#include "ktDeviceManager.h"

namespace kt {

inline constexpr int32_t kMaxPixelFormatChannels = 3;

struct ChannelLayout {
  int32_t offset;      // bytes from the start of the data to the channel's first sample
  int32_t linePitch;   // bytes from one line of the channel to the next
  int32_t pixelPitch;  // bytes from one sample of the channel to the next
  const char* desc;    // the channel's name ("R", "Y", "Mono8", ...)
};

struct PixelFormatLayout {
  int32_t channelCount;
  int32_t bytesPerPixel;
  int32_t dataSize;
  ChannelLayout channels[kMaxPixelFormatChannels];
};

enum class LayoutStatus {
  ok,
  badSize,                 // width or height below 1
  autoFormat,              // ibpfAuto: not allocatable
  rawFormat,               // ibpfRaw: not allocatable
  mono12PackedOddWidth,    // Mono12Packed_V1/V2 need an even width
  yuv411WidthNotMultipleOf4,
  unknownFormat,           // a value without a row
  tooLarge                 // the data size does not fit an int32
};

// The format's name ("ibpfMono8", ...); "" for a value without a row.
const char* pixelFormatName(int32_t format) noexcept;

// Whether the value names a format with a row in the table (ibpfAuto and
// ibpfRaw included).
bool isKnownPixelFormat(int32_t format) noexcept;

// Significant bits of one channel value: 8 for the 8-bit formats, 10, 12,
// 14 or 16 for the wider ones, 32 for Mono32; 0 for ibpfAuto, ibpfRaw and
// values without a row.
int32_t pixelFormatChannelBitDepth(int32_t format) noexcept;

// Fills `layout` for an allocatable format of the given size and returns
// ok, or returns why there is no layout (checked in this order: size,
// ibpfAuto, ibpfRaw, width rules, unknown value, data size). `layout` is
// written only on ok.
LayoutStatus computePixelFormatLayout(int32_t format, int32_t width, int32_t height,
                                      PixelFormatLayout& layout) noexcept;

}  // namespace kt
