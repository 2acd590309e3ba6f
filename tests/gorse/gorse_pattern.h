// Expected pixels of the simulated camera (libktGorse), for tests.
//
// Written from the description of the patterns in drivers/gorse/README.md,
// not from the driver's code: a test compares what the camera delivered
// with what these functions compute.
//
//   expectedSample(format, pattern, width, x, y, frame, component[, offsetX, offsetY])
//       the sample the camera writes for one component of one pixel;
//   readSample(format, data, width, height, x, y, component)
//       the sample found in an image buffer of that format;
//   componentCount(format), bitDepth(format).
//
// Components are numbered by meaning, not by position in memory: 0, 1, 2 are
// R, G, B for the RGB formats, Y, U, V for the YUV formats; mono formats have
// component 0 only.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ktDeviceManager.h"

namespace gorse_test {

enum Pattern { kRamp = 0, kColourBars = 1, kMovingBars = 2 };

inline bool isMono(int format) {
  switch (format) {
    case ibpfMono8: case ibpfMono16: case ibpfMono10: case ibpfMono12: case ibpfMono14: case ibpfMono32:
    case ibpfMono12Packed_V1: case ibpfMono12Packed_V2:
      return true;
    default:
      return false;
  }
}

inline bool isYuv(int format) {
  switch (format) {
    case ibpfYUV422Packed: case ibpfYUV444Planar: case ibpfYUV422Planar: case ibpfYUV422_UYVYPacked:
    case ibpfYUV422_10Packed: case ibpfYUV422_UYVY_10Packed: case ibpfYUV444_UYVPacked:
    case ibpfYUV444_UYV_10Packed: case ibpfYUV444Packed: case ibpfYUV444_10Packed: case ibpfYUV411_UYYVYY_Packed:
      return true;
    default:
      return false;
  }
}

inline int componentCount(int format) { return isMono(format) ? 1 : 3; }

inline int bitDepth(int format) {
  switch (format) {
    case ibpfMono16: case ibpfRGB161616Packed: return 16;
    case ibpfMono10: case ibpfRGB101010Packed: case ibpfYUV422_10Packed: case ibpfYUV422_UYVY_10Packed:
    case ibpfBGR101010Packed_V2: case ibpfYUV444_UYV_10Packed: case ibpfYUV444_10Packed: return 10;
    case ibpfMono12: case ibpfRGB121212Packed: case ibpfMono12Packed_V1: case ibpfMono12Packed_V2: return 12;
    case ibpfMono14: case ibpfRGB141414Packed: return 14;
    case ibpfMono32: return 32;
    default: return 8;
  }
}

// Pixels that share one U and V sample (1 where every pixel has its own).
inline int chromaGroup(int format) {
  switch (format) {
    case ibpfYUV422Packed: case ibpfYUV422Planar: case ibpfYUV422_UYVYPacked: case ibpfYUV422_10Packed:
    case ibpfYUV422_UYVY_10Packed:
      return 2;
    case ibpfYUV411_UYYVYY_Packed:
      return 4;
    default:
      return 1;
  }
}

// An 8-bit level at a bit depth: its bits repeated from the top down.
inline uint32_t expand(uint32_t level, int bits) {
  level &= 0xFF;
  if (bits == 8) return level;
  if (bits == 32) return level | (level << 8) | (level << 16) | (level << 24);
  return (level << (bits - 8)) | (level >> (16 - bits));
}

inline int barWidth(int width) { return std::max(4, (width / 8) / 4 * 4); }

// The 8-bit level of a bar: RGB from the table, YUV converted from it.
inline uint32_t barLevel(int bar, int format, int component) {
  static const int kRgb[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                 {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
  const double r = kRgb[bar][0], g = kRgb[bar][1], b = kRgb[bar][2];
  if (!isMono(format) && !isYuv(format)) return static_cast<uint32_t>(kRgb[bar][component]);
  const double y = 0.299 * r + 0.587 * g + 0.114 * b;
  double v = y;
  if (component == 1) v = 128.0 + 0.492 * (b - y);
  if (component == 2) v = 128.0 + 0.877 * (r - y);
  return static_cast<uint32_t>(std::lround(std::min(255.0, std::max(0.0, v))));
}

inline uint32_t expectedSample(int format, int pattern, int width, int x, int y, uint64_t frame, int component,
                               int offsetX = 0, int offsetY = 0) {
  // U and V of a group of pixels are those of its first pixel.
  const int xc = component == 0 ? x : x - x % chromaGroup(format);
  uint32_t level = 0;
  if (pattern == kRamp) {
    const uint64_t sum = static_cast<uint64_t>(xc + offsetX) + 4u * static_cast<uint64_t>(y + offsetY) + 4u * frame +
                         85u * static_cast<uint64_t>(component);
    level = static_cast<uint32_t>(sum % 256u);
  } else {
    const int w = barWidth(width);
    int bar = 0;
    if (pattern == kColourBars) {
      bar = std::min(xc / w, 7);
    } else {
      const uint64_t period = 8u * static_cast<uint64_t>(w);
      bar = static_cast<int>(((static_cast<uint64_t>(xc) + 4u * frame) % period) / static_cast<uint64_t>(w));
    }
    level = barLevel(bar, format, component);
  }
  return expand(level, bitDepth(format));
}

namespace detail {
inline uint32_t u16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8); }
inline uint32_t u32(const uint8_t* p) { return u16(p) | (u16(p + 2) << 16); }
}  // namespace detail

// The sample of one component of pixel (x, y) in an image of the format,
// laid out as an image buffer of that format and size is.
inline uint32_t readSample(int format, const uint8_t* data, int width, int height, int x, int y, int component) {
  using detail::u16;
  using detail::u32;
  const int64_t w = width, h = height, i = static_cast<int64_t>(y) * w + x;
  const int c = component;
  switch (format) {
    case ibpfMono8: return data[i];
    case ibpfMono10: case ibpfMono12: case ibpfMono14: case ibpfMono16: return u16(data + 2 * i);
    case ibpfMono32: return u32(data + 4 * i);
    case ibpfRGBx888Packed: return data[4 * i + (2 - c)];           // B G R x
    case ibpfRGB888Packed: return data[3 * i + (2 - c)];            // B G R
    case ibpfBGR888Packed: return data[3 * i + c];                  // R G B
    case ibpfRGB101010Packed: case ibpfRGB121212Packed: case ibpfRGB141414Packed: case ibpfRGB161616Packed:
      return u16(data + 6 * i + 2 * (2 - c));                       // B G R, 16 bits each
    case ibpfBGR101010Packed_V2: return (u32(data + 4 * i) >> (10 * c)) & 0x3FF;  // R in bits 0-9
    case ibpfRGBx888Planar: case ibpfRGB888Planar: case ibpfYUV444Planar: return data[c * w * h + i];
    case ibpfYUV422Planar:
      if (c == 0) return data[i];
      return data[(c == 1 ? w * h : (3 * w * h) / 2) + static_cast<int64_t>(y) * (w / 2) + x / 2];
    case ibpfYUV422Packed: {  // Y0 U Y1 V
      const int64_t pair = 4 * (i / 2);
      return c == 0 ? data[2 * i] : data[pair + (c == 1 ? 1 : 3)];
    }
    case ibpfYUV422_UYVYPacked: {  // U Y0 V Y1
      const int64_t pair = 4 * (i / 2);
      return c == 0 ? data[2 * i + 1] : data[pair + (c == 1 ? 0 : 2)];
    }
    case ibpfYUV422_10Packed: {
      const int64_t pair = 8 * (i / 2);
      return c == 0 ? u16(data + 4 * i) : u16(data + pair + (c == 1 ? 2 : 6));
    }
    case ibpfYUV422_UYVY_10Packed: {
      const int64_t pair = 8 * (i / 2);
      return c == 0 ? u16(data + 4 * i + 2) : u16(data + pair + (c == 1 ? 0 : 4));
    }
    case ibpfYUV444Packed: return data[3 * i + c];                        // Y U V
    case ibpfYUV444_UYVPacked: return data[3 * i + (c == 0 ? 1 : c == 1 ? 0 : 2)];  // U Y V
    case ibpfYUV444_10Packed: return u16(data + 6 * i + 2 * c);
    case ibpfYUV444_UYV_10Packed: return u16(data + 6 * i + 2 * (c == 0 ? 1 : c == 1 ? 0 : 2));
    case ibpfYUV411_UYYVYY_Packed: {  // U Y0 Y1 V Y2 Y3
      const uint8_t* group = data + 6 * (i / 4);
      static const int kY[4] = {1, 2, 4, 5};
      return c == 0 ? group[kY[i % 4]] : group[c == 1 ? 0 : 3];
    }
    case ibpfMono12Packed_V1: {
      const uint8_t* b = data + i + i / 2;
      return (i % 2 == 0) ? (((b[1] & 0x0Fu) << 8) | b[0]) : ((static_cast<uint32_t>(b[1]) << 4) | (b[0] >> 4));
    }
    case ibpfMono12Packed_V2: {
      const uint8_t* b = data + (3 * i) / 2;
      return (i % 2 == 0) ? ((static_cast<uint32_t>(b[0]) << 4) | (b[1] & 0x0Fu))
                          : ((static_cast<uint32_t>(b[1]) << 4) | (b[0] >> 4));
    }
    default: return 0xFFFFFFFFu;
  }
}

}  // namespace gorse_test
