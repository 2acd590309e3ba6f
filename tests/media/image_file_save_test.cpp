// DMR_SaveImageBuffer through the exported interface: every pixel format of
// the conversion table written as PNG, TIFF, BMP and JPEG, each file read
// back by ImageMagick and compared with values worked out here from the
// buffer's bytes; then the refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "image_file_support.h"

namespace {

using kt_test::DecodedImage;
using kt_test::ScratchFolder;
using kt_test::TestBuffer;

// Little-endian reads through at(), so an offset outside the data throws std::out_of_range instead
// of reading past it. unit32At combines two 16-bit halves: bytes 01 02 03 04 give 0x04030201.
uint32_t byteAt(const TestBuffer& t, size_t offset) { return t.data.at(offset); }
uint32_t unit16At(const TestBuffer& t, size_t offset) { return t.data.at(offset) | (t.data.at(offset + 1) << 8); }
uint32_t unit32At(const TestBuffer& t, size_t offset) {
  return unit16At(t, offset) | (unit16At(t, offset + 2) << 16);
}

// The value is cut toward zero, then clamped to 0..maximum. For example, 256.7 gives 255 when
// maximum is 255, and -3.9 gives 0.
int clampTrunc(double value, int maximum) {
  const double t = std::trunc(value);
  return t < 0 ? 0 : (t > maximum ? maximum : static_cast<int>(t));
}

// The colour formula, with o the neutral value and m the largest value.
void yuvFormula(int y, int u, int v, int o, int m, uint32_t rgb[3]) {
  // For example, y=100, v=150 and o=128 give 100 + 1.14 x 22 = 125.08, so red is 125.
  rgb[0] = clampTrunc(y + 1.14 * (v - o), m);
  rgb[1] = clampTrunc(y - 0.394 * (u - o) - 0.581 * (v - o), m);
  rgb[2] = clampTrunc(y + 2.032 * (u - o), m);
}

// grey and depth come from the last pixel worked out; every pixel of one format gives the same
// values.
struct Expected {
  bool grey;
  int depth;
  std::vector<uint32_t> rgb;  // as DecodedImage::rgb
};

// Y, U and V of pixel (x, y) of a YUV format, as 16-bit units or bytes.
void yuvSamples(const TestBuffer& t, int32_t x, int32_t y, int& yy, int& u, int& v) {
  const int32_t w = t.buffer.iWidth;
  const int32_t h = t.buffer.iHeight;
  const size_t wz = static_cast<size_t>(w);
  const size_t line = static_cast<size_t>(y);
  switch (t.buffer.iPixelFormat) {
    case ibpfYUV422Packed: {  // Y0 U Y1 V
      // Two pixels share 4 bytes and a line is 2w bytes. For example, x=3 gives g = line*2w + 4,
      // with Y at g+2.
      const size_t g = line * 2 * wz + (x / 2) * 4;
      yy = byteAt(t, g + (x % 2) * 2), u = byteAt(t, g + 1), v = byteAt(t, g + 3);
      return;
    }
    case ibpfYUV422_UYVYPacked: {  // U Y0 V Y1
      const size_t g = line * 2 * wz + (x / 2) * 4;
      yy = byteAt(t, g + 1 + (x % 2) * 2), u = byteAt(t, g), v = byteAt(t, g + 2);
      return;
    }
    case ibpfYUV422_10Packed: {
      // These are the same layouts in 16-bit units: 8 bytes per pixel pair and 4w bytes per line.
      const size_t g = line * 4 * wz + (x / 2) * 8;
      yy = unit16At(t, g + (x % 2) * 4), u = unit16At(t, g + 2), v = unit16At(t, g + 6);
      return;
    }
    case ibpfYUV422_UYVY_10Packed: {
      const size_t g = line * 4 * wz + (x / 2) * 8;
      yy = unit16At(t, g + 2 + (x % 2) * 4), u = unit16At(t, g), v = unit16At(t, g + 4);
      return;
    }
    case ibpfYUV444Packed: {
      const size_t p = line * 3 * wz + x * 3;
      yy = byteAt(t, p), u = byteAt(t, p + 1), v = byteAt(t, p + 2);
      return;
    }
    case ibpfYUV444_UYVPacked: {
      const size_t p = line * 3 * wz + x * 3;
      yy = byteAt(t, p + 1), u = byteAt(t, p), v = byteAt(t, p + 2);
      return;
    }
    case ibpfYUV444_10Packed: {
      const size_t p = line * 6 * wz + x * 6;
      yy = unit16At(t, p), u = unit16At(t, p + 2), v = unit16At(t, p + 4);
      return;
    }
    case ibpfYUV444_UYV_10Packed: {
      const size_t p = line * 6 * wz + x * 6;
      yy = unit16At(t, p + 2), u = unit16At(t, p), v = unit16At(t, p + 4);
      return;
    }
    case ibpfYUV411_UYYVYY_Packed: {  // U Y Y V Y Y
      // Four pixels share 6 bytes and a line is 3w/2 bytes. For example, x=5 lies in the group at
      // byte 6, with its Y at g+2.
      const size_t g = line * (3 * wz / 2) + (x / 4) * 6;
      const int yPos[4] = {1, 2, 4, 5};
      yy = byteAt(t, g + yPos[x % 4]), u = byteAt(t, g), v = byteAt(t, g + 3);
      return;
    }
    case ibpfYUV422Planar: {
      // U and V planes are half as wide as the Y plane. V starts after the Y plane and the U
      // plane, at plane + plane/2.
      const size_t plane = wz * static_cast<size_t>(h);
      yy = byteAt(t, line * wz + x);
      u = byteAt(t, plane + line * (wz / 2) + x / 2);
      v = byteAt(t, plane + plane / 2 + line * (wz / 2) + x / 2);
      return;
    }
    case ibpfYUV444Planar: {
      const size_t plane = wz * static_cast<size_t>(h);
      yy = byteAt(t, line * wz + x), u = byteAt(t, plane + line * wz + x), v = byteAt(t, 2 * plane + line * wz + x);
      return;
    }
    default:
      // The outputs are left as passed in.
      ADD_FAILURE() << "not a YUV format";
  }
}

bool isTenBitYuv(int32_t f) {
  return f == ibpfYUV422_10Packed || f == ibpfYUV422_UYVY_10Packed || f == ibpfYUV444_10Packed ||
         f == ibpfYUV444_UYV_10Packed;
}

// What the file must hold, worked out pixel by pixel from the conversion
// table. `eightBit`: a BMP or JPEG file.
Expected expectedImage(const TestBuffer& t, bool eightBit) {
  const int32_t f = t.buffer.iPixelFormat;
  const int32_t w = t.buffer.iWidth;
  const int32_t h = t.buffer.iHeight;
  const size_t wz = static_cast<size_t>(w);
  Expected e{false, 8, {}};
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t line = static_cast<size_t>(y);
      uint32_t rgb[3] = {0, 0, 0};
      bool grey = false;
      uint32_t g = 0;
      int depth = 8;
      switch (f) {
        case ibpfMono8:
          grey = true, g = byteAt(t, line * wz + x);
          break;
        case ibpfMono16:
        case ibpfMono10:
        case ibpfMono12:
        case ibpfMono14: {
          // The number of bits is picked from the format. For example, Mono12 value 0xABC gives
          // 0xAB in an 8-bit file and 0xABC0 in a 16-bit file.
          const int n = f == ibpfMono16 ? 16 : f == ibpfMono10 ? 10 : f == ibpfMono12 ? 12 : 14;
          const uint32_t v = unit16At(t, line * 2 * wz + 2 * x);
          grey = true;
          if (eightBit) {
            g = (v >> (n - 8)) & 0xFF;
          } else {
            g = (v << (16 - n)) & 0xFFFF, depth = 16;
          }
          break;
        }
        case ibpfMono12Packed_V1:
        case ibpfMono12Packed_V2: {
          const size_t i = line * wz + x;
          // Pixel i counts over the whole image, so lines have no padding. Two pixels share three
          // bytes: i=0 starts at byte 0 and i=1 at byte 1. An odd pixel takes b0's high nibble as
          // its low four bits. An even pixel differs between V1 (b0 as the low byte) and V2 (b0 as
          // the high byte).
          const size_t o = (3 * i) / 2;
          const uint32_t b0 = byteAt(t, o);
          const uint32_t b1 = byteAt(t, o + 1);
          uint32_t v = 0;
          if (i % 2 == 1) {
            v = (b1 << 4) | (b0 >> 4);
          } else if (f == ibpfMono12Packed_V1) {
            v = ((b1 & 0x0F) << 8) | b0;
          } else {
            v = (b0 << 4) | (b1 & 0x0F);
          }
          grey = true;
          if (eightBit) {
            g = v >> 4;
          } else {
            g = v << 4, depth = 16;
          }
          break;
        }
        case ibpfRGB888Packed: {  // blue, green, red in memory
          const size_t p = line * 3 * wz + 3 * x;
          rgb[0] = byteAt(t, p + 2), rgb[1] = byteAt(t, p + 1), rgb[2] = byteAt(t, p);
          break;
        }
        case ibpfBGR888Packed: {  // red, green, blue in memory
          const size_t p = line * 3 * wz + 3 * x;
          rgb[0] = byteAt(t, p), rgb[1] = byteAt(t, p + 1), rgb[2] = byteAt(t, p + 2);
          break;
        }
        case ibpfRGBx888Packed: {
          const size_t p = line * 4 * wz + 4 * x;
          rgb[0] = byteAt(t, p + 2), rgb[1] = byteAt(t, p + 1), rgb[2] = byteAt(t, p);
          break;
        }
        case ibpfRGBx888Planar:
        case ibpfRGB888Planar: {
          const size_t plane = wz * static_cast<size_t>(h);
          for (int c = 0; c < 3; ++c) rgb[c] = byteAt(t, c * plane + line * wz + x);
          break;
        }
        case ibpfRGB101010Packed:
        case ibpfRGB121212Packed:
        case ibpfRGB141414Packed:
        case ibpfRGB161616Packed: {
          // This assumes the four formats are consecutive values, giving 10, 12, 14 and 16 bits.
          const int n = 10 + 2 * (f - ibpfRGB101010Packed);
          const size_t p = line * 6 * wz + 6 * x;
          // components in memory: blue, green, red
          for (int c = 0; c < 3; ++c) {
            // Red (c=0) reads the third unit and blue the first.
            const uint32_t v = unit16At(t, p + 2 * (2 - c));
            rgb[c] = eightBit ? ((v >> (n - 8)) & 0xFF) : ((v << (16 - n)) & 0xFFFF);
          }
          depth = eightBit ? 8 : 16;
          break;
        }
        case ibpfBGR101010Packed_V2: {
          // Red is in bits 0-9, green in 10-19 and blue in 20-29. An 8-bit file keeps the top 8 of
          // each 10 bits.
          const uint32_t v = unit32At(t, line * 4 * wz + 4 * x);
          if (eightBit) {
            rgb[0] = (v >> 2) & 0xFF, rgb[1] = (v >> 12) & 0xFF, rgb[2] = (v >> 22) & 0xFF;
          } else {
            rgb[0] = (v & 0x3FF) << 6, rgb[1] = ((v >> 10) & 0x3FF) << 6, rgb[2] = ((v >> 20) & 0x3FF) << 6;
            depth = 16;
          }
          break;
        }
        default: {
          int yy = 0, u = 0, v = 0;
          yuvSamples(t, x, y, yy, u, v);
          if (!isTenBitYuv(f)) {
            yuvFormula(yy, u, v, 128, 255, rgb);
          } else if (eightBit) {
            // 10-bit YUV drops 2 bits for 8-bit files with neutral 128. For 16-bit files it shifts
            // up 6 with neutral 32768 and maximum 65535.
            yuvFormula((yy >> 2) & 0xFF, (u >> 2) & 0xFF, (v >> 2) & 0xFF, 128, 255, rgb);
          } else {
            yuvFormula((yy << 6) & 0xFFFF, (u << 6) & 0xFFFF, (v << 6) & 0xFFFF, 32768, 65535, rgb);
            depth = 16;
          }
        }
      }
      e.grey = grey;
      e.depth = depth;
      if (grey) {
        e.rgb.insert(e.rgb.end(), {g, g, g});
      } else {
        e.rgb.insert(e.rgb.end(), {rgb[0], rgb[1], rgb[2]});
      }
    }
  }
  return e;
}

// Samples within the format's own bit width, as a camera delivers them.
void fillSamples(TestBuffer& t, uint32_t seed, bool random) {
  // The odd bytes are the high bytes of little-endian 16-bit units. For 12 bits the mask is (1 <<
  // 4) - 1 = 0x0F, so every sample stays below 4096. When random is false, only the masking is
  // applied.
  if (random) kt_test::fillRandom(t.data, seed);
  const int32_t f = t.buffer.iPixelFormat;
  int bits = 16;
  if (f == ibpfMono10 || f == ibpfRGB101010Packed || isTenBitYuv(f)) bits = 10;
  if (f == ibpfMono12 || f == ibpfRGB121212Packed) bits = 12;
  if (f == ibpfMono14 || f == ibpfRGB141414Packed) bits = 14;
  // The range stops at RGB141414, so RGB161616 and Mono16 are left unmasked, since they have no
  // unused bits.
  const bool sixteenBitUnits = f == ibpfMono10 || f == ibpfMono12 || f == ibpfMono14 ||
                               (f >= ibpfRGB101010Packed && f <= ibpfRGB141414Packed) || isTenBitYuv(f);
  if (!sixteenBitUnits) return;
  for (size_t i = 1; i < t.data.size(); i += 2) t.data[i] &= static_cast<uint8_t>((1u << (bits - 8)) - 1);
}

// 28 formats; the suite below is instantiated once for each.
const int32_t kSavableFormats[] = {
    ibpfMono8,           ibpfMono16,           ibpfRGBx888Packed,      ibpfYUV422Packed,
    ibpfRGBx888Planar,   ibpfMono10,           ibpfMono12,             ibpfMono14,
    ibpfRGB888Packed,    ibpfYUV444Planar,     ibpfYUV422Planar,       ibpfRGB101010Packed,
    ibpfRGB121212Packed, ibpfRGB141414Packed,  ibpfRGB161616Packed,    ibpfYUV422_UYVYPacked,
    ibpfMono12Packed_V2, ibpfYUV422_10Packed,  ibpfYUV422_UYVY_10Packed, ibpfBGR888Packed,
    ibpfBGR101010Packed_V2, ibpfYUV444_UYVPacked, ibpfYUV444_UYV_10Packed, ibpfYUV444Packed,
    ibpfYUV444_10Packed, ibpfMono12Packed_V1,  ibpfYUV411_UYYVYY_Packed, ibpfRGB888Planar,
};

struct FileKind {
  const char* extension;
  const char* type;  // as ImageMagick names it
  bool eightBit;
  bool lossy;
};
// BMP and JPEG expect values reduced to 8 bits, and JPEG is compared with a tolerance instead of
// exactly.
const FileKind kFileKinds[] = {
    {"png", "PNG", false, false},
    {"tif", "TIFF", false, false},
    {"bmp", "BMP", true, false},
    {"jpg", "JPEG", true, true},
};


// Bytes of one pixel group of a packed format (the smallest run of bytes
// that repeats in an image of one colour).
size_t groupBytes(int32_t f) {
  // For example, Mono12Packed holds two pixels in 3 bytes, the 411 format four pixels in 6 bytes,
  // and 10-bit 4:2:2 two pixels in 8 bytes. A return of 0 sends the caller down the per-plane
  // path.
  switch (f) {
    case ibpfMono8:
      return 1;
    case ibpfMono16:
    case ibpfMono10:
    case ibpfMono12:
    case ibpfMono14:
      return 2;
    case ibpfRGB888Packed:
    case ibpfBGR888Packed:
    case ibpfYUV444Packed:
    case ibpfYUV444_UYVPacked:
    case ibpfMono12Packed_V1:
    case ibpfMono12Packed_V2:
      return 3;
    case ibpfRGBx888Packed:
    case ibpfBGR101010Packed_V2:
    case ibpfYUV422Packed:
    case ibpfYUV422_UYVYPacked:
      return 4;
    case ibpfYUV411_UYYVYY_Packed:
    case ibpfRGB101010Packed:
    case ibpfRGB121212Packed:
    case ibpfRGB141414Packed:
    case ibpfRGB161616Packed:
    case ibpfYUV444_10Packed:
    case ibpfYUV444_UYV_10Packed:
      return 6;
    case ibpfYUV422_10Packed:
    case ibpfYUV422_UYVY_10Packed:
      return 8;
    default:
      return 0;  // planar
  }
}

// An image of one colour: JPEG keeps it to within a few levels.
void fillUniform(TestBuffer& t, uint32_t seed) {
  // 8 bytes cover the largest group.
  std::vector<uint8_t> pattern(8);
  kt_test::fillRandom(pattern, seed);
  const size_t group = groupBytes(t.buffer.iPixelFormat);
  // Pixels that share a group share one Y as well.
  switch (t.buffer.iPixelFormat) {
    case ibpfYUV422Packed:
      // Y0 is byte 0 and Y1 is byte 2 of the group.
      pattern[2] = pattern[0];
      break;
    case ibpfYUV422_UYVYPacked:
      pattern[3] = pattern[1];
      break;
    case ibpfYUV422_10Packed:
      pattern[4] = pattern[0], pattern[5] = pattern[1];
      break;
    case ibpfYUV422_UYVY_10Packed:
      pattern[6] = pattern[2], pattern[7] = pattern[3];
      break;
    case ibpfYUV411_UYYVYY_Packed:
      pattern[2] = pattern[4] = pattern[5] = pattern[1];
      break;
    default:
      break;
  }
  // Planar formats fill each channel's range, from its offset to offset + pitch x height, with its
  // own byte of the pattern.
  if (group == 0) {
    for (int c = 0; c < t.buffer.iChannelCount; ++c) {
      const ChannelData& ch = t.channels[static_cast<size_t>(c)];
      const size_t start = static_cast<size_t>(ch.iChannelOffset);
      const size_t end = start + static_cast<size_t>(ch.iLinePitch) * static_cast<size_t>(t.buffer.iHeight);
      std::fill(t.data.begin() + static_cast<std::ptrdiff_t>(start), t.data.begin() + static_cast<std::ptrdiff_t>(end),
                pattern[static_cast<size_t>(c)]);
    }
  } else {
    for (size_t i = 0; i < t.data.size(); ++i) t.data[i] = pattern[i % group];
  }
  // Masking comes after the pattern, so 10- to 14-bit samples stay within their width while the
  // image stays one colour.
  fillSamples(t, seed, false);
}

class ImageFileSave : public testing::TestWithParam<int32_t> {};

TEST_P(ImageFileSave, EveryFileKindHoldsTheConvertedPixels) {
  const int32_t format = GetParam();
  ScratchFolder folder;
  TestBuffer noise(format, 8, 3);
  // Seeds depend on the format, so each instance gets its own data.
  fillSamples(noise, 1000u + static_cast<uint32_t>(format), true);
  TestBuffer uniform(format, 8, 4);
  fillUniform(uniform, 2000u + static_cast<uint32_t>(format));

  for (const FileKind& kind : kFileKinds) {
    SCOPED_TRACE(kind.extension);
    // The lossy file gets the one-colour image, which JPEG keeps within a few levels.
    const TestBuffer& source = kind.lossy ? uniform : noise;
    const std::string file = folder.file(std::string("image.") + kind.extension);
    EXPECT_DMR_OK(DMR_SaveImageBuffer(&source.buffer, file.c_str(), iffAuto));
    const DecodedImage got = kt_test::decodeImage(file);
    ASSERT_TRUE(got.ok) << "ImageMagick could not read " << file;
    const Expected want = expectedImage(source, kind.eightBit);
    EXPECT_EQ(got.type.substr(0, std::strlen(kind.type)), kind.type);
    EXPECT_EQ(got.width, source.buffer.iWidth);
    EXPECT_EQ(got.height, source.buffer.iHeight);
    EXPECT_EQ(got.depth, want.depth);
    // BMP files keep grey images as 8-bit palette images, which read as
    // colour whose three values agree.
    if (want.grey && !kind.eightBit) {
      EXPECT_EQ(got.channels, "gray");
    }
    if (!kind.lossy) {
      EXPECT_EQ(got.rgb, want.rgb);
      continue;
    }
    ASSERT_EQ(got.rgb.size(), want.rgb.size());
    for (size_t i = 0; i < got.rgb.size(); ++i) {
      // Each value may differ by up to 4 levels.
      ASSERT_NEAR(static_cast<double>(got.rgb[i]), static_cast<double>(want.rgb[i]), 4.0) << "value " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllFormats, ImageFileSave, testing::ValuesIn(kSavableFormats),
                         [](const testing::TestParamInfo<int32_t>& p) {
                           // The first four characters of the format name are dropped, so a name
                           // such as ibpfMono8 becomes Mono8.
                           return std::string(kt::pixelFormatName(p.param)).substr(4);
                         });

}  // namespace
