/*
 * Converts image buffers of many pixel formats into lines of a FreeImage bitmap.
 * findSaveConversion maps a pixel format, together with whether the file is 8-bit, to a bitmap
 * kind and a line function. prepareSource checks the buffer's data size, channel records and
 * pitches, and records where each plane's lines start and how many bytes each holds. convertImage
 * then calls the line function once per line, serially or through OpenMP, writing to the address
 * the caller's lineAddress callback returns. The YUV-to-8-bit path uses integer tables that
 * reproduce a double-precision reference formula, which it falls back to pixel by pixel where the
 * tables cannot decide.
 */
#include "media/freeimage_pixel_conversion.h"

#include <omp.h>

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "acquisition/pixel_formats.h"

namespace kt {
namespace imagefile {
namespace {

// Samples wider than a byte are little-endian and need not be aligned: line
// pitches and offsets come from outside.
inline uint32_t load16(const uint8_t* p) {
  // memcpy reads the bytes with no alignment requirement, in the host's byte order.
  uint16_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
inline void store16(uint8_t* p, uint32_t v) {
  const uint16_t w = static_cast<uint16_t>(v);
  std::memcpy(p, &w, sizeof(w));
}

// planeStart and linePitch come from prepareSource; for a one-line image the pitch is 0.
inline const uint8_t* lineOf(const SourceImage& s, int plane, int32_t y) {
  return s.planeStart[plane] + static_cast<int64_t>(y) * s.linePitch[plane];
}

// Truncates toward zero before clamping, so 254.9 gives 254, -0.3 gives 0 and 300.2 gives the
// maximum; the comparisons run on doubles, so no out-of-range value is ever cast.
inline int clampTruncated(double value, int maximum) {
  const double t = std::trunc(value);
  if (t <= 0.0) return 0;
  if (t >= maximum) return maximum;
  return static_cast<int>(t);
}

inline uint8_t clamp255(int value) {
  return static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

// ---------------------------------------------------------------------------
// The 8-bit colour conversion in integers.
//
// Each component is Y plus a term of the chroma alone: with ku = U - 128 and
// kv = V - 128 the terms are 114 kv / 100 (red), -(394 ku + 581 kv) / 1000
// (green) and 2032 ku / 1000 (blue). Where such a fraction is not an integer
// it lies at least 1/1000 from one, far beyond the error of the double
// arithmetic, so the formula gives Y + floor(fraction), clamped (truncating
// toward zero and flooring differ only below 0, which the clamp makes 0).
// Where it is an integer other than 0 the doubles land just above or below
// it and their rounding decides: those pixels are computed with the formula
// itself. The tests compare all 2^24 inputs with the formula.

inline int floorDiv(int n, int d) {
  // C++ division truncates toward zero, so a negative quotient with a remainder is moved down by
  // one: floorDiv(-581, 1000) is 0 - 1 = -1, while floorDiv(581, 1000) is 0.
  const int q = n / d;
  return (n % d != 0 && n < 0) ? q - 1 : q;
}

// Real terms lie in [-261, 258], so INT16_MIN can only mean that the pixel must go through the
// double formula.
constexpr int16_t kFormula = INT16_MIN;

// The term of a numerator over its denominator, or kFormula.
int16_t term(int numerator, int denominator) {
  // A zero numerator stays a term because the formula then adds exactly 0.0. For example, V = 129
  // gives 114/100, whose floor is 1, while V = 228 gives 11400/100 = 114, an exact non-zero
  // quotient, so it yields kFormula.
  if (numerator != 0 && numerator % denominator == 0) return kFormula;
  return static_cast<int16_t>(floorDiv(numerator, denominator));
}

// The terms by chroma value, so that a pixel pair costs three look-ups, and
// the clamp to [0, 255] as a table too.
struct ChromaTables {
  // Adding 384 maps Y plus a term, in [-261, 513], onto indices 123 to 897, inside the 1024
  // entries.
  static constexpr int kClampOffset = 384;  // Y plus a term lies in [-261, 513]

  int16_t red[256];          // by V
  int16_t blue[256];         // by U
  // One entry per chroma pair, since green depends on both U and V.
  int16_t green[256 * 256];  // by U * 256 + V
  uint8_t clamped[1024];     // by value + kClampOffset

  uint8_t clamp(int value) const { return clamped[value + kClampOffset]; }

  ChromaTables() {
    // Each entry holds clamp255 of its value, so clamp costs a single look-up.
    for (int i = 0; i < 1024; ++i) clamped[i] = clamp255(i - kClampOffset);
    for (int c = 0; c < 256; ++c) {
      red[c] = term(114 * (c - 128), 100);
      blue[c] = term(2032 * (c - 128), 1000);
    }
    for (int u = 0; u < 256; ++u) {
      for (int v = 0; v < 256; ++v) green[u * 256 + v] = term(-(394 * (u - 128) + 581 * (v - 128)), 1000);
    }
  }
};

// Built on the first call; C++ initialises a function-local static once, even when several threads
// call at the same time.
const ChromaTables& chromaTables() {
  static const ChromaTables tables;
  return tables;
}

// Terms of one chroma pair; `exact` is false when a pixel needs the formula.
struct ChromaTerms {
  int red, green, blue;
  bool exact;
};

// u and v must lie in [0, 255]; 10-bit samples arrive here already shifted down to 8 bits.
inline ChromaTerms chromaTerms(int u, int v) {
  const ChromaTables& t = chromaTables();
  const int r = t.red[v];
  const int g = t.green[u * 256 + v];
  const int b = t.blue[u];
  return ChromaTerms{r, g, b, r != kFormula && g != kFormula && b != kFormula};
}

// Worked case: Y 100, U 128, V 129 give the terms blue 0, green floor(-0.581) = -1 and red 1, so B
// 100, G 99, R 101, which is what the formula's 100, 99.419 and 101.14 truncate to. The formula
// branch reorders the reference's RGB into BGR.
inline void pixelToBgr8(const ChromaTerms& c, int y, int u, int v, uint8_t* d) {
  if (c.exact) {
    d[0] = clamp255(y + c.blue);
    d[1] = clamp255(y + c.green);
    d[2] = clamp255(y + c.red);
  } else {
    uint8_t rgb[3];
    yuvToRgb8Reference(y, u, v, rgb);
    d[0] = rgb[2];
    d[1] = rgb[1];
    d[2] = rgb[0];
  }
}

// ---------------------------------------------------------------------------
// Where Y, U and V lie in the YUV formats: pixels come in groups of
// `groupPixels` pixels stored in `groupUnits` units of `unitBytes` bytes.

struct YuvLayout {
  int unitBytes;    // 1 (8-bit) or 2 (10-bit samples in 16-bit units)
  int groupPixels;
  int groupUnits;
  // Unit offsets of each pixel's Y within its group; only the first groupPixels entries are used.
  int yPos[4];
  int uPos;
  int vPos;
  // Planar formats read Y, U and V from three separate planes, so the positions above go unused.
  bool planar;
  bool chromaHalved;  // planar 4:2:2: one U and V per two pixels
};

constexpr YuvLayout yuvLayout(int32_t format) {
  switch (format) {
    case ibpfYUV422Packed:
      // Units Y0 U Y1 V: two pixels share one U and one V.
      return {1, 2, 4, {0, 2, 0, 0}, 1, 3, false, false};
    case ibpfYUV422_UYVYPacked:
      // Units U Y0 V Y1.
      return {1, 2, 4, {1, 3, 0, 0}, 0, 2, false, false};
    case ibpfYUV422_10Packed:
      return {2, 2, 4, {0, 2, 0, 0}, 1, 3, false, false};
    case ibpfYUV422_UYVY_10Packed:
      return {2, 2, 4, {1, 3, 0, 0}, 0, 2, false, false};
    case ibpfYUV444Packed:
      // Y U V for every pixel, with no chroma shared.
      return {1, 1, 3, {0, 0, 0, 0}, 1, 2, false, false};
    case ibpfYUV444_UYVPacked:
      return {1, 1, 3, {1, 0, 0, 0}, 0, 2, false, false};
    case ibpfYUV444_10Packed:
      return {2, 1, 3, {0, 0, 0, 0}, 1, 2, false, false};
    case ibpfYUV444_UYV_10Packed:
      return {2, 1, 3, {1, 0, 0, 0}, 0, 2, false, false};
    case ibpfYUV411_UYYVYY_Packed:
      // Units U Y0 Y1 V Y2 Y3: four pixels share one chroma pair within six bytes.
      return {1, 4, 6, {1, 2, 4, 5}, 0, 3, false, false};
    case ibpfYUV422Planar:
      return {1, 1, 1, {0, 0, 0, 0}, 0, 0, true, true};
    case ibpfYUV444Planar:
    // Any other value gets the 4:4:4 planar layout; only the YUV formats from findSaveConversion
    // and yuv422PackedLineToBgr8 reach this function.
    default:
      return {1, 1, 1, {0, 0, 0, 0}, 0, 0, true, false};
  }
}

template <int UnitBytes>
inline int unitAt(const uint8_t* line, uint64_t index) {
  if constexpr (UnitBytes == 1) {
    return line[index];
  } else {
    return static_cast<int>(load16(line + 2 * index));
  }
}

// One YUV sample scaled to the conversion's width: 10-bit samples in 16-bit
// units are shifted right by 2 (8-bit conversion) or left by 6 (16-bit
// conversion); the result keeps the low 8 or 16 bits.
template <int UnitBytes, bool Eight>
inline int scaled(int raw) {
  if constexpr (UnitBytes == 1) {
    return raw;
  } else if constexpr (Eight) {
    // A full-scale 10-bit 1023 becomes 255 on the 8-bit path and 65472 on the 16-bit path.
    return static_cast<uint8_t>(raw >> 2);
  } else {
    return static_cast<uint16_t>(raw << 6);
  }
}

template <bool Eight>
inline void storeYuvPixel(int y, int u, int v, uint8_t* d) {
  if constexpr (Eight) {
    pixelToBgr8(chromaTerms(u, v), y, u, v, d);
  } else {
    uint16_t rgb[3];
    yuvToRgb16Reference(y, u, v, rgb);
    store16(d, rgb[0]);
    store16(d + 2, rgb[1]);
    store16(d + 4, rgb[2]);
  }
}

// A line of a YUV format. Pixels whose group lies wholly inside the line go
// through the fast loop; in the last, incomplete group a sample beyond the
// line's bytes is not read: a missing Y counts as 0, a missing U or V as the
// neutral middle value.
template <int32_t Format, bool Eight>
void yuvLine(const SourceImage& s, int32_t y, uint8_t* d) {
  constexpr YuvLayout L = yuvLayout(Format);
  constexpr int kBytesOut = Eight ? 3 : 6;
  // The raw middle value; 512 in 10 bits scales to 128 or 32768 like any other sample.
  constexpr int kRawNeutral = (L.unitBytes == 1) ? 128 : 512;
  const int32_t w = s.width;

  // Planar YUV is read as 8 bits only. For 4:2:2, pixel x uses chroma index x / 2; with width 5
  // the chroma lines hold 2 bytes, so pixel 4 asks for index 2 and gets the neutral 128 rather
  // than reading past the line.
  if constexpr (L.planar) {
    const uint8_t* py = lineOf(s, 0, y);
    const uint8_t* pu = lineOf(s, 1, y);
    const uint8_t* pv = lineOf(s, 2, y);
    for (int32_t x = 0; x < w; ++x) {
      const uint64_t c = L.chromaHalved ? static_cast<uint64_t>(x) >> 1 : static_cast<uint64_t>(x);
      const int u = (c < s.lineBytes[1]) ? pu[c] : 128;
      const int v = (c < s.lineBytes[2]) ? pv[c] : 128;
      storeYuvPixel<true>(py[x], u, v, d + 3 * static_cast<int64_t>(x));
    }
    return;
  } else {
    const uint8_t* line = lineOf(s, 0, y);
    // Worked case, YUV422Packed at width 5: the line holds 10 units, giving 2 full groups of 4,
    // while the width needs 3 groups; fast is 2, so pixel 4 is left to the per-pixel loop.
    const uint64_t lineUnits = s.lineBytes[0] / L.unitBytes;
    const uint64_t fullGroups = lineUnits / L.groupUnits;
    const uint64_t groups = (static_cast<uint64_t>(w) + L.groupPixels - 1) / L.groupPixels;
    const uint64_t fast = (fullGroups < groups) ? fullGroups : groups;

    uint64_t g = 0;
    if constexpr (Eight && L.unitBytes == 1 && L.groupPixels == 2) {
      // 8-bit 4:2:2, the common camera format: one chroma look-up per pair.
      const ChromaTables& t = chromaTables();
      const uint8_t* p = line;
      uint8_t* out = d;
      // Capped at w / 2 pairs, so a pair never writes a pixel beyond the width.
      const uint64_t pairs = (fast < static_cast<uint64_t>(w) / 2) ? fast : static_cast<uint64_t>(w) / 2;
      for (; g < pairs; ++g, p += 4, out += 6) {
        const int y0 = p[L.yPos[0]];
        const int y1 = p[L.yPos[1]];
        const int u = p[L.uPos];
        const int v = p[L.vPos];
        const int r = t.red[v];
        const int gr = t.green[(u << 8) | v];
        const int b = t.blue[u];
        // When all three terms are exact, both pixels come from six table look-ups; otherwise both
        // go through the formula, since the terms are passed as inexact.
        if (r != kFormula && gr != kFormula && b != kFormula) {
          out[0] = t.clamp(y0 + b);
          out[1] = t.clamp(y0 + gr);
          out[2] = t.clamp(y0 + r);
          out[3] = t.clamp(y1 + b);
          out[4] = t.clamp(y1 + gr);
          out[5] = t.clamp(y1 + r);
        } else {
          const ChromaTerms c{0, 0, 0, false};
          pixelToBgr8(c, y0, u, v, out);
          pixelToBgr8(c, y1, u, v, out + 3);
        }
      }
    }
    // Groups whose pixels are all inside the image as well as the line.
    for (; g < fast && (g + 1) * L.groupPixels <= static_cast<uint64_t>(w); ++g) {
      const uint64_t base = g * L.groupUnits;
      const int u = scaled<L.unitBytes, Eight>(unitAt<L.unitBytes>(line, base + L.uPos));
      const int v = scaled<L.unitBytes, Eight>(unitAt<L.unitBytes>(line, base + L.vPos));
      uint8_t* out = d + static_cast<int64_t>(g * L.groupPixels) * kBytesOut;
      if constexpr (Eight) {
        const ChromaTerms c = chromaTerms(u, v);
        for (int j = 0; j < L.groupPixels; ++j) {
          const int yy = scaled<L.unitBytes, Eight>(unitAt<L.unitBytes>(line, base + L.yPos[j]));
          pixelToBgr8(c, yy, u, v, out + 3 * j);
        }
      } else {
        for (int j = 0; j < L.groupPixels; ++j) {
          const int yy = scaled<L.unitBytes, Eight>(unitAt<L.unitBytes>(line, base + L.yPos[j]));
          storeYuvPixel<false>(yy, u, v, out + 6 * j);
        }
      }
    }
    // The rest, one pixel at a time with every sample checked against the
    // line.
    for (uint64_t x = g * L.groupPixels; x < static_cast<uint64_t>(w); ++x) {
      // Continuing that case, pixels 4 and 5 use group base 6: their Y samples sit at units 7 and
      // 8 and U at unit 6, all inside the 9, but V would be at unit 9, past the line, so it takes
      // the neutral value.
      const uint64_t base = (x / L.groupPixels) * L.groupUnits;
      const uint64_t yIndex = base + L.yPos[x % L.groupPixels];
      const uint64_t uIndex = base + L.uPos;
      const uint64_t vIndex = base + L.vPos;
      const int yy = scaled<L.unitBytes, Eight>(yIndex < lineUnits ? unitAt<L.unitBytes>(line, yIndex) : 0);
      const int u = scaled<L.unitBytes, Eight>(uIndex < lineUnits ? unitAt<L.unitBytes>(line, uIndex) : kRawNeutral);
      const int v = scaled<L.unitBytes, Eight>(vIndex < lineUnits ? unitAt<L.unitBytes>(line, vIndex) : kRawNeutral);
      storeYuvPixel<Eight>(yy, u, v, d + static_cast<int64_t>(x) * kBytesOut);
    }
  }
}

// ---------------------------------------------------------------------------
// Grey formats.

void copyMono8(const SourceImage& s, int32_t y, uint8_t* d) { std::memcpy(d, lineOf(s, 0, y), s.width); }

void copyMono16(const SourceImage& s, int32_t y, uint8_t* d) {
  std::memcpy(d, lineOf(s, 0, y), 2 * static_cast<size_t>(s.width));
}

// Shift keeps the top 8 bits of the format's depth: a Mono12 value of 4095 >> 4 gives 255.
template <int Shift>
void mono16To8(const SourceImage& s, int32_t y, uint8_t* d) {
  const uint8_t* p = lineOf(s, 0, y);
  for (int32_t x = 0; x < s.width; ++x) d[x] = static_cast<uint8_t>(load16(p + 2 * x) >> Shift);
}

// Moves the samples to the top of 16 bits: Mono10 1023 << 6 gives 65472; store16 keeps only the
// low 16 bits.
template <int Shift>
void mono16Widened(const SourceImage& s, int32_t y, uint8_t* d) {
  const uint8_t* p = lineOf(s, 0, y);
  for (int32_t x = 0; x < s.width; ++x) store16(d + 2 * x, load16(p + 2 * x) << Shift);
}

// Pixel i of a Mono12 packed buffer: two pixels in three bytes, numbered over
// the whole buffer. The last pixel of a buffer with an odd pixel count has
// only its first byte inside the data; its missing bits count as 0.
template <bool V1>
inline uint32_t unpackMono12(const SourceImage& s, uint64_t i) {
  // Pixel i starts at byte i + i / 2, so pixels 0, 1, 2 and 3 start at bytes 0, 1, 3 and 4, and
  // each odd pixel shares its first byte with the even pixel before it. An even pixel takes all of
  // b0 plus the low nibble of b1, in an order set by the variant; an odd pixel takes b1 plus the
  // high nibble of b0.
  const uint64_t o = i + i / 2;
  const uint32_t b0 = s.data[o];
  // With 3 pixels, packedBytes is 4, so pixel 2, starting at byte 3, reads b1 as 0.
  const uint32_t b1 = (o + 1 < s.packedBytes) ? s.data[o + 1] : 0;
  if ((i & 1) == 0) return V1 ? (((b1 & 0x0F) << 8) | b0) : ((b0 << 4) | (b1 & 0x0F));
  return (b1 << 4) | (b0 >> 4);
}

template <bool V1, bool Eight>
void mono12PackedLine(const SourceImage& s, int32_t y, uint8_t* d) {
  // This format has no line pitch: line y starts at pixel y * width of the whole run.
  const uint64_t first = static_cast<uint64_t>(y) * static_cast<uint64_t>(s.width);
  for (int32_t x = 0; x < s.width; ++x) {
    const uint32_t value = unpackMono12<V1>(s, first + x);
    if constexpr (Eight) {
      // 12 bits become 8 by dropping the low 4, or 16 by moving them to the top.
      d[x] = static_cast<uint8_t>(value >> 4);
    } else {
      store16(d + 2 * x, value << 4);
    }
  }
}

// ---------------------------------------------------------------------------
// 8-bit colour formats.

void copyBgr8(const SourceImage& s, int32_t y, uint8_t* d) {
  // The buffer's three bytes per pixel are copied unchanged.
  std::memcpy(d, lineOf(s, 0, y), 3 * static_cast<size_t>(s.width));
}

// The first and third bytes of each pixel swap places.
void reverseBgr8(const SourceImage& s, int32_t y, uint8_t* d) {
  const uint8_t* p = lineOf(s, 0, y);
  for (int32_t x = 0; x < s.width; ++x, p += 3, d += 3) {
    d[0] = p[2];
    d[1] = p[1];
    d[2] = p[0];
  }
}

// Each source pixel has four bytes; the fourth is dropped.
void firstThreeOfFour(const SourceImage& s, int32_t y, uint8_t* d) {
  const uint8_t* p = lineOf(s, 0, y);
  for (int32_t x = 0; x < s.width; ++x, p += 4, d += 3) {
    d[0] = p[0];
    d[1] = p[1];
    d[2] = p[2];
  }
}

// Plane 2 becomes the first byte and plane 0 the third; for RGBx888Planar only three planes are
// read.
void planarToBgr8(const SourceImage& s, int32_t y, uint8_t* d) {
  const uint8_t* p0 = lineOf(s, 0, y);
  const uint8_t* p1 = lineOf(s, 1, y);
  const uint8_t* p2 = lineOf(s, 2, y);
  for (int32_t x = 0; x < s.width; ++x, d += 3) {
    d[0] = p2[x];
    d[1] = p1[x];
    d[2] = p0[x];
  }
}

// Three 16-bit components per pixel.
template <int Shift>
void rgb48To8(const SourceImage& s, int32_t y, uint8_t* d) {
  // Components keep their order; Shift drops the bits below the top 8 of the depth, for example 8
  // for RGB161616.
  const uint8_t* p = lineOf(s, 0, y);
  for (int32_t x = 0; x < s.width; ++x, p += 6, d += 3) {
    d[0] = static_cast<uint8_t>(load16(p) >> Shift);
    d[1] = static_cast<uint8_t>(load16(p + 2) >> Shift);
    d[2] = static_cast<uint8_t>(load16(p + 4) >> Shift);
  }
}

// The first and third components swap places and are widened to the top of 16 bits; the shift is 0
// for 16-bit data.
template <int Shift>
void rgb48To16(const SourceImage& s, int32_t y, uint8_t* d) {
  const uint8_t* p = lineOf(s, 0, y);
  for (int32_t x = 0; x < s.width; ++x, p += 6, d += 6) {
    store16(d, load16(p + 4) << Shift);
    store16(d + 2, load16(p + 2) << Shift);
    store16(d + 4, load16(p) << Shift);
  }
}

// Each 32-bit word holds three 10-bit fields at bits 0, 10 and 20; taking bits 22-29, 12-19 and
// 2-9 keeps the top 8 bits of each field, highest field first.
void bgr101010To8(const SourceImage& s, int32_t y, uint8_t* d) {
  const uint8_t* p = lineOf(s, 0, y);
  for (int32_t x = 0; x < s.width; ++x, p += 4, d += 3) {
    const uint32_t v = load32(p);
    d[0] = static_cast<uint8_t>(v >> 22);
    d[1] = static_cast<uint8_t>(v >> 12);
    d[2] = static_cast<uint8_t>(v >> 2);
  }
}

// Here the lowest field goes first, where bgr101010To8 puts it last, matching the reversed
// component order of 16-bit bitmaps compared with 8-bit ones.
void bgr101010To16(const SourceImage& s, int32_t y, uint8_t* d) {
  const uint8_t* p = lineOf(s, 0, y);
  for (int32_t x = 0; x < s.width; ++x, p += 4, d += 6) {
    const uint32_t v = load32(p);
    store16(d, (v & 0x3FF) << 6);
    store16(d + 2, ((v >> 10) & 0x3FF) << 6);
    store16(d + 4, ((v >> 20) & 0x3FF) << 6);
  }
}

// ---------------------------------------------------------------------------
// What a conversion reads.

bool isPlanar(int32_t format) {
  // These formats read three planes, one from each of the first three channel records.
  return format == ibpfRGBx888Planar || format == ibpfRGB888Planar || format == ibpfYUV422Planar ||
         format == ibpfYUV444Planar;
}

bool isMono12Packed(int32_t format) { return format == ibpfMono12Packed_V1 || format == ibpfMono12Packed_V2; }

// Bytes one line of a packed format occupies.
uint64_t packedLineBytes(int32_t format, uint64_t w) {
  // Returns 0 for planar and Mono12 packed formats, which prepareSource sizes by other rules, and
  // for any unlisted format. For 4:1:1 the result rounds down: width 6 gives 9 bytes, width 5
  // gives 7.
  switch (format) {
    case ibpfMono8:
      return w;
    case ibpfMono16:
    case ibpfMono10:
    case ibpfMono12:
    case ibpfMono14:
    case ibpfYUV422Packed:
    case ibpfYUV422_UYVYPacked:
      return 2 * w;
    case ibpfRGB888Packed:
    case ibpfBGR888Packed:
    case ibpfYUV444Packed:
    case ibpfYUV444_UYVPacked:
      return 3 * w;
    case ibpfRGBx888Packed:
    case ibpfBGR101010Packed_V2:
    case ibpfYUV422_10Packed:
    case ibpfYUV422_UYVY_10Packed:
      return 4 * w;
    case ibpfRGB101010Packed:
    case ibpfRGB121212Packed:
    case ibpfRGB141414Packed:
    case ibpfRGB161616Packed:
    case ibpfYUV444_10Packed:
    case ibpfYUV444_UYV_10Packed:
      return 6 * w;
    case ibpfYUV411_UYYVYY_Packed:
      return (3 * w) / 2;
    default:
      return 0;
  }
}

std::string text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string text(const char* format, ...) {
  // vsnprintf cuts the message at 255 characters and still terminates it.
  char buffer[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return buffer;
}

}  // namespace

// The bits per pixel FreeImage allocates for each kind.
int bitmapBitsPerPixel(BitmapKind kind) {
  switch (kind) {
    case BitmapKind::grey8:
      return 8;
    case BitmapKind::grey16:
      return 16;
    case BitmapKind::bgr8:
      return 24;
    case BitmapKind::rgb16:
      return 48;
  }
  return 0;
}

bool findSaveConversion(int32_t format, bool eightBitFile, SaveConversion& c) {
  // e picks the 8-bit kind for BMP and JPEG files; Mono8, the 8-bit RGB formats and the 8-bit YUV
  // formats have a single 8-bit conversion whatever the file.
  const bool e = eightBitFile;
  switch (format) {
    case ibpfMono8:
      c = {BitmapKind::grey8, copyMono8};
      return true;
    case ibpfMono16:
      c = e ? SaveConversion{BitmapKind::grey8, mono16To8<8>} : SaveConversion{BitmapKind::grey16, copyMono16};
      return true;
    case ibpfMono10:
      c = e ? SaveConversion{BitmapKind::grey8, mono16To8<2>} : SaveConversion{BitmapKind::grey16, mono16Widened<6>};
      return true;
    case ibpfMono12:
      c = e ? SaveConversion{BitmapKind::grey8, mono16To8<4>} : SaveConversion{BitmapKind::grey16, mono16Widened<4>};
      return true;
    case ibpfMono14:
      c = e ? SaveConversion{BitmapKind::grey8, mono16To8<6>} : SaveConversion{BitmapKind::grey16, mono16Widened<2>};
      return true;
    case ibpfMono12Packed_V1:
      c = e ? SaveConversion{BitmapKind::grey8, mono12PackedLine<true, true>}
            : SaveConversion{BitmapKind::grey16, mono12PackedLine<true, false>};
      return true;
    case ibpfMono12Packed_V2:
      c = e ? SaveConversion{BitmapKind::grey8, mono12PackedLine<false, true>}
            : SaveConversion{BitmapKind::grey16, mono12PackedLine<false, false>};
      return true;
    case ibpfRGB888Packed:
      c = {BitmapKind::bgr8, copyBgr8};
      return true;
    case ibpfBGR888Packed:
      c = {BitmapKind::bgr8, reverseBgr8};
      return true;
    case ibpfRGBx888Packed:
      c = {BitmapKind::bgr8, firstThreeOfFour};
      return true;
    case ibpfRGBx888Planar:
    case ibpfRGB888Planar:
      c = {BitmapKind::bgr8, planarToBgr8};
      return true;
    case ibpfRGB101010Packed:
      c = e ? SaveConversion{BitmapKind::bgr8, rgb48To8<2>} : SaveConversion{BitmapKind::rgb16, rgb48To16<6>};
      return true;
    case ibpfRGB121212Packed:
      c = e ? SaveConversion{BitmapKind::bgr8, rgb48To8<4>} : SaveConversion{BitmapKind::rgb16, rgb48To16<4>};
      return true;
    case ibpfRGB141414Packed:
      c = e ? SaveConversion{BitmapKind::bgr8, rgb48To8<6>} : SaveConversion{BitmapKind::rgb16, rgb48To16<2>};
      return true;
    case ibpfRGB161616Packed:
      c = e ? SaveConversion{BitmapKind::bgr8, rgb48To8<8>} : SaveConversion{BitmapKind::rgb16, rgb48To16<0>};
      return true;
    case ibpfBGR101010Packed_V2:
      c = e ? SaveConversion{BitmapKind::bgr8, bgr101010To8} : SaveConversion{BitmapKind::rgb16, bgr101010To16};
      return true;
    case ibpfYUV422Packed:
      c = {BitmapKind::bgr8, yuvLine<ibpfYUV422Packed, true>};
      return true;
    case ibpfYUV422_UYVYPacked:
      c = {BitmapKind::bgr8, yuvLine<ibpfYUV422_UYVYPacked, true>};
      return true;
    case ibpfYUV444Packed:
      c = {BitmapKind::bgr8, yuvLine<ibpfYUV444Packed, true>};
      return true;
    case ibpfYUV444_UYVPacked:
      c = {BitmapKind::bgr8, yuvLine<ibpfYUV444_UYVPacked, true>};
      return true;
    case ibpfYUV411_UYYVYY_Packed:
      c = {BitmapKind::bgr8, yuvLine<ibpfYUV411_UYYVYY_Packed, true>};
      return true;
    case ibpfYUV422Planar:
      c = {BitmapKind::bgr8, yuvLine<ibpfYUV422Planar, true>};
      return true;
    case ibpfYUV444Planar:
      c = {BitmapKind::bgr8, yuvLine<ibpfYUV444Planar, true>};
      return true;
    case ibpfYUV422_10Packed:
      c = e ? SaveConversion{BitmapKind::bgr8, yuvLine<ibpfYUV422_10Packed, true>}
            : SaveConversion{BitmapKind::rgb16, yuvLine<ibpfYUV422_10Packed, false>};
      return true;
    case ibpfYUV422_UYVY_10Packed:
      c = e ? SaveConversion{BitmapKind::bgr8, yuvLine<ibpfYUV422_UYVY_10Packed, true>}
            : SaveConversion{BitmapKind::rgb16, yuvLine<ibpfYUV422_UYVY_10Packed, false>};
      return true;
    case ibpfYUV444_10Packed:
      c = e ? SaveConversion{BitmapKind::bgr8, yuvLine<ibpfYUV444_10Packed, true>}
            : SaveConversion{BitmapKind::rgb16, yuvLine<ibpfYUV444_10Packed, false>};
      return true;
    case ibpfYUV444_UYV_10Packed:
      c = e ? SaveConversion{BitmapKind::bgr8, yuvLine<ibpfYUV444_UYV_10Packed, true>}
            : SaveConversion{BitmapKind::rgb16, yuvLine<ibpfYUV444_UYV_10Packed, false>};
      return true;
    default:
      return false;
  }
}

bool prepareSource(const ImageBuffer& b, SourceImage& s, std::string& reason) {
  // Reset first, so planes left unset stay null with zero pitch and size.
  s = SourceImage{};
  s.format = b.iPixelFormat;
  s.width = b.iWidth;
  s.height = b.iHeight;
  s.data = static_cast<const uint8_t*>(b.vpData);
  if (b.iWidth < 1 || b.iHeight < 1 || s.data == nullptr) {
    reason = "the image is empty";
    return false;
  }
  const uint64_t w = static_cast<uint64_t>(b.iWidth);
  const uint64_t h = static_cast<uint64_t>(b.iHeight);
  // A negative data size counts as 0, so every size check below then fails.
  const uint64_t dataSize = b.iDataSize > 0 ? static_cast<uint64_t>(b.iDataSize) : 0;

  if (isMono12Packed(b.iPixelFormat)) {
    // The whole buffer is one run of 1.5 bytes per pixel with no pitch: 5x3 pixels need 22 bytes,
    // rounded down.
    s.packedBytes = (3 * w * h) / 2;
    if (s.packedBytes > dataSize) {
      reason = text("the data size %d is smaller than the %llu bytes the image needs", b.iDataSize,
                    static_cast<unsigned long long>(s.packedBytes));
      return false;
    }
    return true;
  }

  const int planes = isPlanar(b.iPixelFormat) ? 3 : 1;
  // Packed formats need one channel record for their pitch, planar formats three.
  if (b.pChannelData == nullptr || b.iChannelCount < planes) {
    reason = text("the buffer has %d channel record(s) where %d are needed",
                  b.pChannelData == nullptr ? 0 : b.iChannelCount, planes);
    return false;
  }
  for (int p = 0; p < planes; ++p) {
    const ChannelData& channel = b.pChannelData[p];
    uint64_t lineBytes = packedLineBytes(b.iPixelFormat, w);
    int64_t offset = 0;
    if (planes == 3) {
      // Planar planes hold one byte per pixel and start at their channel's offset; the chroma
      // planes of YUV422Planar hold half as many, rounded down, so width 5 gives 2 bytes.
      const bool halved = b.iPixelFormat == ibpfYUV422Planar && p > 0;
      lineBytes = halved ? (w >> 1) : w;
      offset = channel.iChannelOffset;
    }
    const int64_t pitch = channel.iLinePitch;
    if (offset < 0) {
      reason = text("channel %d starts at the negative offset %d", p, channel.iChannelOffset);
      return false;
    }
    // The pitch is checked only when there is a second line; a one-line image ignores it.
    if (h > 1 && (pitch < 0 || static_cast<uint64_t>(pitch) < lineBytes)) {
      reason = text("the line pitch %d of channel %d is shorter than a line of %llu bytes", channel.iLinePitch, p,
                    static_cast<unsigned long long>(lineBytes));
      return false;
    }
    const uint64_t step = (h > 1) ? static_cast<uint64_t>(pitch) : 0;
    // The end of the last line read: offset 0, 480 lines, pitch 1280 and 1280-byte lines give 479
    // * 1280 + 1280 = 614400, which must not exceed the data size.
    const uint64_t end = static_cast<uint64_t>(offset) + (h - 1) * step + lineBytes;
    if (end > dataSize) {
      reason = text("the data size %d is smaller than the %llu bytes channel %d needs", b.iDataSize,
                    static_cast<unsigned long long>(end), p);
      return false;
    }
    s.planeStart[p] = s.data + offset;
    s.linePitch[p] = static_cast<int64_t>(step);
    s.lineBytes[p] = lineBytes;
  }
  return true;
}

void convertImage(const SaveConversion& conversion, const SourceImage& source, LineAddress lineAddress,
                  void* context, int threads) {
  // Below this many pixels starting threads costs more than it saves.
  constexpr uint64_t kParallelPixels = 1u << 16;
  const int32_t h = source.height;
  // 256x256 = 65536 pixels is the smallest size run in parallel; a thread count of 1 or a single
  // line keeps the loop serial.
  const bool parallel = static_cast<uint64_t>(source.width) * static_cast<uint64_t>(h) >= kParallelPixels &&
                        threads != 1 && h > 1;
  if (!parallel) {
    // Each call reads only its own source line and writes only to the address lineAddress returns
    // for that line, so lines can run in any order.
    for (int32_t y = 0; y < h; ++y) conversion.convertLine(source, y, lineAddress(context, y));
    return;
  }
  // A count of zero or below takes OpenMP's default maximum.
  const int n = threads > 0 ? threads : omp_get_max_threads();
#pragma omp parallel for schedule(static) num_threads(n)
  for (int32_t y = 0; y < h; ++y) conversion.convertLine(source, y, lineAddress(context, y));
}

// The formula the integer path reproduces: chroma centred on 128, each component truncated and
// clamped to [0, 255].
void yuvToRgb8Reference(int y, int u, int v, uint8_t rgb[3]) {
  const double dy = y;
  const double du = u - 128;
  const double dv = v - 128;
  rgb[0] = static_cast<uint8_t>(clampTruncated(dy + 1.14 * dv, 255));
  rgb[1] = static_cast<uint8_t>(clampTruncated(dy - 0.394 * du - 0.581 * dv, 255));
  rgb[2] = static_cast<uint8_t>(clampTruncated(dy + 2.032 * du, 255));
}

// The same coefficients for 16-bit samples, with chroma centred on 32768.
void yuvToRgb16Reference(int y, int u, int v, uint16_t rgb[3]) {
  const double dy = y;
  const double du = u - 32768;
  const double dv = v - 32768;
  rgb[0] = static_cast<uint16_t>(clampTruncated(dy + 1.14 * dv, 65535));
  rgb[1] = static_cast<uint16_t>(clampTruncated(dy - 0.394 * du - 0.581 * dv, 65535));
  rgb[2] = static_cast<uint16_t>(clampTruncated(dy + 2.032 * du, 65535));
}

// The table path, reordered from BGR into RGB.
void yuvToRgb8(int y, int u, int v, uint8_t rgb[3]) {
  uint8_t bgr[3];
  pixelToBgr8(chromaTerms(u, v), y, u, v, bgr);
  rgb[0] = bgr[2];
  rgb[1] = bgr[1];
  rgb[2] = bgr[0];
}

void yuv422PackedLineToBgr8(const uint8_t* source, int32_t width, uint8_t* destination) {
  SourceImage s;
  s.format = ibpfYUV422Packed;
  s.width = width;
  s.height = 1;
  s.data = source;
  s.planeStart[0] = source;
  // The line is taken as 2 * width bytes of 8-bit YUYV; with an odd width, the last pixel's V lies
  // past those bytes and counts as 128.
  s.lineBytes[0] = 2 * static_cast<uint64_t>(width);
  yuvLine<ibpfYUV422Packed, true>(s, 0, destination);
}

}  // namespace imagefile
}  // namespace kt
