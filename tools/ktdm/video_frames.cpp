/*
 * Converts 8-bit mono and packed RGB camera images into a three-plane YUV 4:2:2 buffer, one line
 * at a time. toYuv422Planar checks both buffers, then picks the convertLines instance for the
 * source format. That template reads each pixel through the matching pixelAt specialisation. It
 * writes one luma byte per pixel, plus one Cb and one Cr byte per horizontal pair, into planes
 * found by offset from dst.vpData.
 */
#include "tools/ktdm/video_frames.h"

#include <cstdint>
#include <cstring>

namespace ktdm {

namespace {

struct Rgb {
  int r, g, b;
};

// Integer BT.601 limited-range luma: white (255,255,255) gives ((220*255+128)>>8)+16 = 235, black
// gives 16.
inline uint8_t lumaOf(const Rgb& p) { return static_cast<uint8_t>(((66 * p.r + 129 * p.g + 25 * p.b + 128) >> 8) + 16); }
inline uint8_t blueDiffOf(int r, int g, int b) {
  // Equal r, g and b cancel out, so any grey gives 128; mono input therefore yields neutral
  // chroma.
  return static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
}
inline uint8_t redDiffOf(int r, int g, int b) {
  return static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

// Reads pixel x of a source line as 8-bit RGB.
template <int Format>
Rgb pixelAt(const uint8_t* line, int x);

template <>
Rgb pixelAt<ibpfMono8>(const uint8_t* line, int x) {
  const int v = line[x];
  return {v, v, v};
}
// The packed RGB formats keep their components in memory in the order that
// the image files take them: RGB888Packed and RGBx888Packed as B, G, R (then
// an unused byte), BGR888Packed as R, G, B.
template <>
Rgb pixelAt<ibpfRGB888Packed>(const uint8_t* line, int x) {
  const uint8_t* p = line + 3 * x;
  return {p[2], p[1], p[0]};
}
template <>
Rgb pixelAt<ibpfBGR888Packed>(const uint8_t* line, int x) {
  const uint8_t* p = line + 3 * x;
  return {p[0], p[1], p[2]};
}
template <>
Rgb pixelAt<ibpfRGBx888Packed>(const uint8_t* line, int x) {
  const uint8_t* p = line + 4 * x;
  return {p[2], p[1], p[0]};
}

template <int Format>
void convertLines(const ImageBuffer& src, ImageBuffer& dst) {
  const int w = src.iWidth;
  const int srcPitch = src.pChannelData[0].iLinePitch;
  auto* base = static_cast<uint8_t*>(dst.vpData);
  const ChannelData* planes = dst.pChannelData;
  for (int y = 0; y < src.iHeight; ++y) {
    // Row offsets are computed in size_t, so large heights times pitch do not overflow int.
    const uint8_t* line = static_cast<const uint8_t*>(src.vpData) + static_cast<size_t>(y) * srcPitch;
    uint8_t* yLine = base + planes[0].iChannelOffset + static_cast<size_t>(y) * planes[0].iLinePitch;
    uint8_t* uLine = base + planes[1].iChannelOffset + static_cast<size_t>(y) * planes[1].iLinePitch;
    uint8_t* vLine = base + planes[2].iChannelOffset + static_cast<size_t>(y) * planes[2].iLinePitch;
    // Stops before a lone last pixel: with w = 5, pairs (0,1) and (2,3) are done and each chroma
    // line gets 2 entries.
    for (int x = 0; x + 1 < w; x += 2) {
      const Rgb a = pixelAt<Format>(line, x);
      const Rgb b = pixelAt<Format>(line, x + 1);
      yLine[x] = lumaOf(a);
      yLine[x + 1] = lumaOf(b);
      // Rounds the pair mean up on halves, e.g. 10 and 13 give 12.
      const int r = (a.r + b.r + 1) / 2, g = (a.g + b.g + 1) / 2, bl = (a.b + b.b + 1) / 2;
      uLine[x / 2] = blueDiffOf(r, g, bl);
      vLine[x / 2] = redDiffOf(r, g, bl);
    }
    // The unpaired last pixel of an odd-width line gets luma only; no chroma byte is written for
    // it.
    if (w % 2 != 0) yLine[w - 1] = lumaOf(pixelAt<Format>(line, w - 1));
  }
}

}  // namespace

bool videoTakesFormat(int pixelFormat) {
  return pixelFormat == ibpfYUV422Packed || pixelFormat == ibpfYUV422Planar;
}

bool canConvertForVideo(int pixelFormat) {
  switch (pixelFormat) {
    case ibpfMono8:
    case ibpfRGB888Packed:
    case ibpfBGR888Packed:
    case ibpfRGBx888Packed: return true;
    default: return false;
  }
}

bool toYuv422Planar(const ImageBuffer& src, ImageBuffer& dst) {
  if (src.vpData == nullptr || src.pChannelData == nullptr || src.iChannelCount < 1) return false;
  // Planes 0, 1 and 2 are read as Y, Cb and Cr, so three channels are required.
  if (dst.iPixelFormat != ibpfYUV422Planar || dst.iChannelCount < 3 || dst.pChannelData == nullptr) return false;
  // A width below 2 would leave no pixel pair to take chroma from.
  if (src.iWidth != dst.iWidth || src.iHeight != dst.iHeight || src.iWidth < 2) return false;
  switch (src.iPixelFormat) {
    case ibpfMono8: convertLines<ibpfMono8>(src, dst); return true;
    case ibpfRGB888Packed: convertLines<ibpfRGB888Packed>(src, dst); return true;
    case ibpfBGR888Packed: convertLines<ibpfBGR888Packed>(src, dst); return true;
    case ibpfRGBx888Packed: convertLines<ibpfRGBx888Packed>(src, dst); return true;
    default: return false;
  }
}

}  // namespace ktdm
