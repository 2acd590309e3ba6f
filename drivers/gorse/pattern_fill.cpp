/*
 * Builds one template line per plane for a pixel format, size and pattern, with the samples
 * already packed into the format's bytes. Each image is then filled by copying a slice of that
 * template into every line. prepare sorts the format by component family and chroma grouping,
 * computes 8-bit levels per template pixel, expands them to the channel depth and packs them.
 * shiftOf picks where each slice starts from the line, frame and offsets. fill reads only what
 * prepare stored, so prepare must run first.
 */
#include "drivers/gorse/pattern_fill.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gorse {
namespace {

enum class Family { mono, rgb, yuv };

// Any format not listed as mono or YUV counts as RGB.
Family familyOf(int32_t format) {
  switch (format) {
    case ibpfMono8:
    case ibpfMono16:
    case ibpfMono10:
    case ibpfMono12:
    case ibpfMono14:
    case ibpfMono32:
    case ibpfMono12Packed_V1:
    case ibpfMono12Packed_V2:
      return Family::mono;
    case ibpfYUV422Packed:
    case ibpfYUV444Planar:
    case ibpfYUV422Planar:
    case ibpfYUV422_UYVYPacked:
    case ibpfYUV422_10Packed:
    case ibpfYUV422_UYVY_10Packed:
    case ibpfYUV444_UYVPacked:
    case ibpfYUV444_UYV_10Packed:
    case ibpfYUV444Packed:
    case ibpfYUV444_10Packed:
    case ibpfYUV411_UYYVYY_Packed:
      return Family::yuv;
    default:
      return Family::rgb;
  }
}

// Pixels that share one chroma sample.
int32_t chromaGroup(int32_t format) {
  switch (format) {
    case ibpfYUV422Packed:
    case ibpfYUV422Planar:
    case ibpfYUV422_UYVYPacked:
    case ibpfYUV422_10Packed:
    case ibpfYUV422_UYVY_10Packed:
      return 2;
    case ibpfYUV411_UYYVYY_Packed:
      return 4;
    default:
      return 1;
  }
}

// Planar formats get one plane per component at a byte per sample instead of one packed plane.
bool isPlanar(int32_t format) {
  return format == ibpfRGBx888Planar || format == ibpfRGB888Planar || format == ibpfYUV444Planar ||
         format == ibpfYUV422Planar;
}

constexpr uint8_t kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                 {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};

// Rounds to the nearest level within 0..255, e.g. blue's U, 128 + 0.492 * (255 - 29.07) ≈ 239.2,
// becomes 239.
uint8_t clampLevel(double v) { return static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, v)))); }

// The three 8-bit levels of a bar in the family's components.
void barLevels(int32_t bar, Family family, uint8_t out[3]) {
  const double r = kBars[bar][0], g = kBars[bar][1], b = kBars[bar][2];
  if (family == Family::rgb) {
    out[0] = kBars[bar][0];
    out[1] = kBars[bar][1];
    out[2] = kBars[bar][2];
    return;
  }
  // Luma with BT.601 weights and colour differences centred on 128; mono uses only out[0]. White
  // gives Y 255, U and V 128.
  const double y = 0.299 * r + 0.587 * g + 0.114 * b;
  out[0] = clampLevel(y);
  out[1] = clampLevel(128.0 + 0.492 * (b - y));
  out[2] = clampLevel(128.0 + 0.877 * (r - y));
}

void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Writes pixel p of a packed line. v holds the samples of the family's
// components (R, G, B / Y, U, V / mono) at the format's bit depth; for the
// subsampled formats U and V are those of the pixel's group.
void packPixel(int32_t format, uint8_t* line, int64_t p, const uint32_t v[3]) {
  // In the 4:2:2 layouts even pixels carry the pair's U and odd pixels its V.
  const bool even = (p & 1) == 0;
  const uint32_t chroma = even ? v[1] : v[2];
  switch (format) {
    case ibpfMono8:
      line[p] = static_cast<uint8_t>(v[0]);
      break;
    case ibpfMono16:
    case ibpfMono10:
    case ibpfMono12:
    case ibpfMono14:
      put16(line + 2 * p, v[0]);
      break;
    case ibpfMono32:
      put32(line + 4 * p, v[0]);
      break;
    case ibpfRGBx888Packed:
      line[4 * p] = static_cast<uint8_t>(v[2]);
      line[4 * p + 1] = static_cast<uint8_t>(v[1]);
      line[4 * p + 2] = static_cast<uint8_t>(v[0]);
      line[4 * p + 3] = 0;
      break;
    case ibpfRGB888Packed:
      line[3 * p] = static_cast<uint8_t>(v[2]);
      line[3 * p + 1] = static_cast<uint8_t>(v[1]);
      line[3 * p + 2] = static_cast<uint8_t>(v[0]);
      break;
    case ibpfBGR888Packed:
      line[3 * p] = static_cast<uint8_t>(v[0]);
      line[3 * p + 1] = static_cast<uint8_t>(v[1]);
      line[3 * p + 2] = static_cast<uint8_t>(v[2]);
      break;
    case ibpfRGB101010Packed:
    case ibpfRGB121212Packed:
    case ibpfRGB141414Packed:
    case ibpfRGB161616Packed:
      put16(line + 6 * p, v[2]);
      put16(line + 6 * p + 2, v[1]);
      put16(line + 6 * p + 4, v[0]);
      break;
    case ibpfBGR101010Packed_V2:
      // One little-endian 32-bit word: v[0] in bits 0-9, v[1] in bits 10-19, v[2] in bits 20-29.
      put32(line + 4 * p, v[0] | (v[1] << 10) | (v[2] << 20));
      break;
    case ibpfYUV422Packed:
      line[2 * p] = static_cast<uint8_t>(v[0]);
      line[2 * p + 1] = static_cast<uint8_t>(chroma);
      break;
    case ibpfYUV422_UYVYPacked:
      line[2 * p] = static_cast<uint8_t>(chroma);
      line[2 * p + 1] = static_cast<uint8_t>(v[0]);
      break;
    case ibpfYUV422_10Packed:
      put16(line + 4 * p, v[0]);
      put16(line + 4 * p + 2, chroma);
      break;
    case ibpfYUV422_UYVY_10Packed:
      put16(line + 4 * p, chroma);
      put16(line + 4 * p + 2, v[0]);
      break;
    case ibpfYUV444_UYVPacked:
      line[3 * p] = static_cast<uint8_t>(v[1]);
      line[3 * p + 1] = static_cast<uint8_t>(v[0]);
      line[3 * p + 2] = static_cast<uint8_t>(v[2]);
      break;
    case ibpfYUV444Packed:
      line[3 * p] = static_cast<uint8_t>(v[0]);
      line[3 * p + 1] = static_cast<uint8_t>(v[1]);
      line[3 * p + 2] = static_cast<uint8_t>(v[2]);
      break;
    case ibpfYUV444_UYV_10Packed:
      put16(line + 6 * p, v[1]);
      put16(line + 6 * p + 2, v[0]);
      put16(line + 6 * p + 4, v[2]);
      break;
    case ibpfYUV444_10Packed:
      put16(line + 6 * p, v[0]);
      put16(line + 6 * p + 2, v[1]);
      put16(line + 6 * p + 4, v[2]);
      break;
    // Six bytes per four pixels, U Y Y V Y Y: pixel 0 also writes the group's U and pixel 2 its V.
    case ibpfYUV411_UYYVYY_Packed: {
      uint8_t* group = line + 6 * (p / 4);
      switch (p % 4) {
        case 0:
          group[0] = static_cast<uint8_t>(v[1]);
          group[1] = static_cast<uint8_t>(v[0]);
          break;
        case 1:
          group[2] = static_cast<uint8_t>(v[0]);
          break;
        case 2:
          group[3] = static_cast<uint8_t>(v[2]);
          group[4] = static_cast<uint8_t>(v[0]);
          break;
        default:
          group[5] = static_cast<uint8_t>(v[0]);
          break;
      }
      break;
    }
    // Two 12-bit pixels share three bytes, and the middle byte is merged by nibble so that each
    // pixel of a pair keeps its half. V2: byte 0 holds even bits 4-11, byte 1 holds even bits 0-3
    // low and odd bits 0-3 high, byte 2 holds odd bits 4-11.
    case ibpfMono12Packed_V2: {
      uint8_t* pair = line + 3 * (p / 2);
      if (even) {
        pair[0] = static_cast<uint8_t>(v[0] >> 4);
        pair[1] = static_cast<uint8_t>((pair[1] & 0xF0) | (v[0] & 0x0F));
      } else {
        pair[1] = static_cast<uint8_t>((pair[1] & 0x0F) | ((v[0] & 0x0F) << 4));
        pair[2] = static_cast<uint8_t>(v[0] >> 4);
      }
      break;
    }
    // V1 differs only for the even pixel: its low 8 bits in byte 0, bits 8-11 in the low nibble of
    // byte 1.
    case ibpfMono12Packed_V1: {
      uint8_t* pair = line + 3 * (p / 2);
      if (even) {
        pair[0] = static_cast<uint8_t>(v[0]);
        pair[1] = static_cast<uint8_t>((pair[1] & 0xF0) | ((v[0] >> 8) & 0x0F));
      } else {
        pair[1] = static_cast<uint8_t>((pair[1] & 0x0F) | ((v[0] & 0x0F) << 4));
        pair[2] = static_cast<uint8_t>(v[0] >> 4);
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace

// Example: level 200 at 12 bits is (200 << 4) | (200 >> 4) = 3200 | 12 = 3212, so 255 maps to 4095
// and 0 stays 0.
uint32_t expandLevel(uint32_t level8, int32_t bits) {
  level8 &= 0xFF;
  if (bits <= 8) return level8;
  if (bits >= 32) return level8 * 0x01010101u;
  return (level8 << (bits - 8)) | (level8 >> (16 - bits));
}

// Example: width 1000 gives 125 & ~3 = 124; width 20 gives 0, so the minimum of 4 applies.
int32_t barWidth(int32_t width) { return std::max<int32_t>(4, (width / 8) & ~3); }

void PatternFill::prepare(int32_t format, int32_t width, int32_t height, int32_t pattern,
                          const kt::PixelFormatLayout& layout) {
  // ready_ stays false until every member below is rebuilt, so prepared() never matches a
  // half-built state.
  ready_ = false;
  planes_.clear();
  format_ = format;
  width_ = width;
  height_ = height;
  pattern_ = pattern;
  const Family family = familyOf(format);
  const int32_t group = chromaGroup(format);
  const int32_t bits = kt::pixelFormatChannelBitDepth(format);
  const int32_t bar = barWidth(width);
  // The template holds one period past the width so that any shift below the period still leaves
  // width pixels to copy. For width 640, the ramp gives 640 + 256 = 896 pixels and moving bars
  // (bar 80) give 640 + 640 = 1280.
  period_ = pattern == tpRamp ? 256u : pattern == tpMovingBars ? static_cast<uint32_t>(8 * bar) : 0u;
  // Template pixels: the width plus one period, rounded up to whole groups
  // of four so that the packed formats end on a full group.
  const int64_t pixels = ((static_cast<int64_t>(width) + period_ + 3) / 4) * 4;

  // The 8-bit levels of each component at every template position.
  std::vector<uint8_t> levels[3];
  for (auto& l : levels) l.resize(static_cast<size_t>(pixels));
  for (int64_t p = 0; p < pixels; ++p) {
    for (int c = 0; c < 3; ++c) {
      const int64_t q = c == 0 ? p : p - p % group;  // chroma comes from the group's first pixel
      uint8_t value = 0;
      // Ramp components are 85 levels apart (pixel 10 gives 10, 95, 180). Bars past the eighth
      // wrap for moving bars and stay black for still ones.
      if (pattern == tpRamp) {
        value = static_cast<uint8_t>((q + 85 * c) & 0xFF);
      } else {
        const int64_t index = q / bar;
        const int32_t barIndex = pattern == tpMovingBars ? static_cast<int32_t>(index % 8)
                                                         : static_cast<int32_t>(std::min<int64_t>(index, 7));
        uint8_t three[3];
        barLevels(barIndex, family, three);
        value = three[c];
      }
      levels[c][static_cast<size_t>(p)] = value;
    }
  }

  double sum = 0.0;
  for (int32_t p = 0; p < width; ++p) sum += expandLevel(levels[0][static_cast<size_t>(p)], bits);
  // Averages over the unshifted first width pixels; width 0 gives 0 rather than dividing by zero.
  average_ = width > 0 ? sum / width : 0.0;

  if (isPlanar(format)) {
    const int64_t planeSize = static_cast<int64_t>(width) * height;
    // RGBx888Planar adds a fourth plane with an empty template, which fill writes as zeros.
    const int planeCount = format == ibpfRGBx888Planar ? 4 : 3;
    for (int k = 0; k < planeCount; ++k) {
      Plane plane;
      const bool half = format == ibpfYUV422Planar && k > 0;
      if (format == ibpfYUV422Planar) {
        // YUV422Planar: Y takes width*height bytes, then U and V take half that each, e.g. 640x480
        // puts U at 307200 and V at 460800.
        plane.offset = k == 0 ? 0 : k == 1 ? planeSize : (3 * planeSize) / 2;
      } else {
        plane.offset = k * planeSize;
      }
      plane.linePitch = half ? width / 2 : width;
      plane.lineBytes = plane.linePitch;
      // Half planes keep every second template sample, so shiftDen 2 turns a shift of s pixels
      // into s/2 samples.
      plane.shiftDen = half ? 2 : 1;
      if (k < 3) {
        const int64_t samples = half ? pixels / 2 : pixels;
        plane.line.resize(static_cast<size_t>(samples));
        for (int64_t s = 0; s < samples; ++s) {
          plane.line[static_cast<size_t>(s)] = levels[k][static_cast<size_t>(half ? 2 * s : s)];
        }
      }
      planes_.push_back(std::move(plane));
    }
  } else {
    Plane plane;
    plane.offset = 0;
    plane.linePitch = layout.channels[0].linePitch;
    plane.lineBytes = plane.linePitch;
    if (format == ibpfMono12Packed_V1 || format == ibpfMono12Packed_V2 || format == ibpfYUV411_UYYVYY_Packed) {
      // These formats use 3 bytes per 2 pixels (6 per 4 for YUV411), so a shift of s pixels moves
      // 3s/2 bytes.
      plane.shiftNum = 3;
      plane.shiftDen = 2;
    } else {
      plane.shiftNum = layout.bytesPerPixel;
    }
    // Starts zeroed because the 12-bit formats merge nibbles into bytes shared by two pixels.
    plane.line.assign(static_cast<size_t>(pixels * plane.shiftNum / plane.shiftDen), 0);
    for (int64_t p = 0; p < pixels; ++p) {
      const uint32_t v[3] = {expandLevel(levels[0][static_cast<size_t>(p)], bits),
                             expandLevel(levels[1][static_cast<size_t>(p)], bits),
                             expandLevel(levels[2][static_cast<size_t>(p)], bits)};
      packPixel(format, plane.line.data(), p, v);
    }
    planes_.push_back(std::move(plane));
  }
  ready_ = true;
}

uint32_t PatternFill::shiftOf(int32_t y, uint64_t frame, int32_t offsetX, int32_t offsetY) const {
  if (period_ == 0) return 0;
  // Moves four pixels per line and per frame, giving the diagonal, plus offsetX. Negative sums
  // wrap in the casts, and the result stays right modulo 256 because 2^32 is a multiple of 256.
  // Example: y 2, frame 1, no offsets gives 12.
  if (pattern_ == tpRamp) {
    const uint64_t s = 4u * (static_cast<uint64_t>(static_cast<uint32_t>(y + offsetY)) + frame) +
                       static_cast<uint64_t>(static_cast<uint32_t>(offsetX));
    return static_cast<uint32_t>(s % period_);
  }
  // Every line shares one shift; e.g. period 640 at frame 170 gives 680 % 640 = 40.
  return static_cast<uint32_t>((4u * frame) % period_);
}

void PatternFill::fill(uint8_t* data, uint64_t frame, int32_t offsetX, int32_t offsetY,
                       int32_t firstMissingLine) const {
  const int32_t filled = std::min(height_, std::max(0, firstMissingLine));
  for (const Plane& plane : planes_) {
    uint8_t* base = data + plane.offset;
    for (int32_t y = 0; y < filled; ++y) {
      uint8_t* dst = base + static_cast<int64_t>(y) * plane.linePitch;
      if (plane.line.empty()) {
        std::memset(dst, 0, static_cast<size_t>(plane.lineBytes));
        continue;
      }
      const int64_t shift = shiftOf(y, frame, offsetX, offsetY);
      // lineBytes equals the pitch, so a full pitch is copied, starting shift*num/den bytes into
      // the template.
      std::memcpy(dst, plane.line.data() + shift * plane.shiftNum / plane.shiftDen,
                  static_cast<size_t>(plane.lineBytes));
    }
    if (filled < height_) {
      std::memset(base + static_cast<int64_t>(filled) * plane.linePitch, 0,
                  static_cast<size_t>(static_cast<int64_t>(height_ - filled) * plane.linePitch));
    }
  }
}

}  // namespace gorse
