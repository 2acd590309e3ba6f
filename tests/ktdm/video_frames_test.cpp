// The conversion that brings camera images into the planar YUV 4:2:2 format
// the video streams encode: component order of each source format, the
// BT.601 limited-range levels, chroma of each pixel pair, and refusals.
#include "tools/ktdm/video_frames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// An image buffer over memory of the test's own, laid out as the pixel
// format table lays out the formats used here.
struct TestImage {
  // Owns the bytes that buffer points into; a planar destination is prefilled with 0xEE so the
  // refusal test can tell whether anything was written.
  std::vector<uint8_t> data;
  std::vector<ChannelData> channels;
  ImageBuffer buffer{};

  // Planar 4:2:2 puts Y first (width*height bytes) and then U and V (half that each), so width 4
  // and height 2 give Y at bytes 0–7, U at 8–11 and V at 12–15.
  TestImage(int format, int width, int height) {
    buffer.iPixelFormat = format;
    buffer.iWidth = width;
    buffer.iHeight = height;
    if (format == ibpfYUV422Planar) {
      data.assign(static_cast<size_t>(2 * width * height), 0xEE);
      channels.resize(3);
      channels[0] = {0, width, 1, "Y"};
      channels[1] = {width * height, width / 2, 1, "U"};
      channels[2] = {(3 * width * height) / 2, width / 2, 1, "V"};
      buffer.iBytesPerPixel = 2;
    } else {
      // Mono8 takes 1 byte per pixel, RGBx 4, any other format here 3; the one channel's line
      // pitch is bpp*width.
      const int bpp = format == ibpfMono8 ? 1 : format == ibpfRGBx888Packed ? 4 : 3;
      data.assign(static_cast<size_t>(bpp * width * height), 0);
      channels.resize(1);
      channels[0] = {0, bpp * width, bpp, "C"};
      buffer.iBytesPerPixel = bpp;
    }
    // buffer keeps raw pointers into data and channels, so neither vector may be resized after
    // this.
    buffer.iDataSize = static_cast<int>(data.size());
    buffer.vpData = data.data();
    buffer.iChannelCount = static_cast<int>(channels.size());
    buffer.pChannelData = channels.data();
  }
  // Row y starts at y times channel 0's pitch and each pixel takes iBytesPerPixel bytes, so pixel
  // (2,1) of a 10-wide RGB888 image is at byte 30+6=36.
  uint8_t* pixel(int x, int y) {
    return data.data() + y * channels[0].iLinePitch + x * buffer.iBytesPerPixel;
  }
  // For U and V, x is the index of the pixel pair, not of the pixel.
  uint8_t plane(int p, int x, int y) const {
    return data[static_cast<size_t>(channels[p].iChannelOffset + y * channels[p].iLinePitch + x)];
  }
};

struct Colour {
  const char* name;
  int r, g, b;
  int y, u, v;  // expected BT.601 limited-range levels
};

// Worked for red: Y = 16 + 219*0.299 ≈ 81.5, rounded to 82; white and black land on the range ends
// 235 and 16, with neutral chroma 128.
const Colour kColours[] = {
    {"white", 255, 255, 255, 235, 128, 128}, {"black", 0, 0, 0, 16, 128, 128},
    {"red", 255, 0, 0, 82, 90, 240},         {"green", 0, 255, 0, 145, 54, 34},
    {"blue", 0, 0, 255, 41, 240, 110},
};

void writeRgb(TestImage& image, int x, int y, const Colour& c) {
  uint8_t* p = image.pixel(x, y);
  switch (image.buffer.iPixelFormat) {
    case ibpfRGB888Packed:
    // The converter is expected to read these orders: both RGB formats hold blue in byte 0 and red
    // in byte 2, BGR the reverse, and RGBx leaves byte 3 at zero.
    case ibpfRGBx888Packed: p[0] = c.b, p[1] = c.g, p[2] = c.r; break;
    case ibpfBGR888Packed: p[0] = c.r, p[1] = c.g, p[2] = c.b; break;
    default: FAIL() << "not an RGB format";
  }
}

class PackedRgbToYuv : public ::testing::TestWithParam<int> {};

TEST_P(PackedRgbToYuv, EachColourKeepsItsLevels) {
  const int format = GetParam();
  // Each colour fills a whole pixel pair, so the pair's shared chroma is that colour's own; five
  // colours make the image 10 pixels wide.
  const int width = 2 * static_cast<int>(std::size(kColours));
  TestImage src(format, width, 2);
  for (int y = 0; y < 2; ++y) {
    for (size_t i = 0; i < std::size(kColours); ++i) {
      writeRgb(src, static_cast<int>(2 * i), y, kColours[i]);
      writeRgb(src, static_cast<int>(2 * i + 1), y, kColours[i]);
    }
  }
  TestImage dst(ibpfYUV422Planar, width, 2);
  ASSERT_TRUE(ktdm::toYuv422Planar(src.buffer, dst.buffer));
  for (int y = 0; y < 2; ++y) {
    for (size_t i = 0; i < std::size(kColours); ++i) {
      const Colour& c = kColours[i];
      const int x = static_cast<int>(2 * i);
      EXPECT_NEAR(dst.plane(0, x, y), c.y, 1) << c.name;
      EXPECT_NEAR(dst.plane(0, x + 1, y), c.y, 1) << c.name;
      EXPECT_NEAR(dst.plane(1, x / 2, y), c.u, 1) << c.name;
      EXPECT_NEAR(dst.plane(2, x / 2, y), c.v, 1) << c.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, PackedRgbToYuv,
                         ::testing::Values(ibpfRGB888Packed, ibpfBGR888Packed, ibpfRGBx888Packed));

TEST(MonoToYuv, GreyLevelsAndNeutralChroma) {
  TestImage src(ibpfMono8, 4, 1);
  const uint8_t levels[] = {0, 255, 128, 64};
  for (int x = 0; x < 4; ++x) *src.pixel(x, 0) = levels[x];
  TestImage dst(ibpfYUV422Planar, 4, 1);
  ASSERT_TRUE(ktdm::toYuv422Planar(src.buffer, dst.buffer));
  EXPECT_EQ(dst.plane(0, 0, 0), 16);
  EXPECT_EQ(dst.plane(0, 1, 0), 235);
  // 128 maps to 16 + 219*128/255 ≈ 125.9, hence 126 within one level.
  EXPECT_NEAR(dst.plane(0, 2, 0), 126, 1);
  // Grey has no colour, so both chroma planes hold 128; plane(2,1,0) is the second pixel pair.
  EXPECT_EQ(dst.plane(1, 0, 0), 128);
  EXPECT_EQ(dst.plane(2, 1, 0), 128);
}

TEST(PairChroma, IsTheMeanOfBothPixels) {
  TestImage src(ibpfRGB888Packed, 2, 1);
  writeRgb(src, 0, 0, kColours[0]);  // white
  writeRgb(src, 1, 0, kColours[1]);  // black
  TestImage dst(ibpfYUV422Planar, 2, 1);
  ASSERT_TRUE(ktdm::toYuv422Planar(src.buffer, dst.buffer));
  EXPECT_EQ(dst.plane(0, 0, 0), 235);
  EXPECT_EQ(dst.plane(0, 1, 0), 16);
  EXPECT_EQ(dst.plane(1, 0, 0), 128);
  EXPECT_EQ(dst.plane(2, 0, 0), 128);
}

TEST(YuvConversion, RefusesWhatItCannotConvert) {
  TestImage dst(ibpfYUV422Planar, 4, 2);
  TestImage mono16(ibpfMono8, 4, 2);
  // Only the format label changes while the memory keeps its Mono8 layout, so the refusal comes
  // from the format alone.
  mono16.buffer.iPixelFormat = ibpfMono16;
  EXPECT_FALSE(ktdm::toYuv422Planar(mono16.buffer, dst.buffer));
  TestImage wider(ibpfMono8, 6, 2);
  // A 6-wide source against the 4-wide destination: sizes must match.
  EXPECT_FALSE(ktdm::toYuv422Planar(wider.buffer, dst.buffer));
  TestImage noData(ibpfMono8, 4, 2);
  noData.buffer.vpData = nullptr;
  EXPECT_FALSE(ktdm::toYuv422Planar(noData.buffer, dst.buffer));
  TestImage notPlanar(ibpfMono8, 4, 2);
  TestImage src(ibpfMono8, 4, 2);
  EXPECT_FALSE(ktdm::toYuv422Planar(src.buffer, notPlanar.buffer));
  // The destination is left as it was.
  for (uint8_t b : dst.data) ASSERT_EQ(b, 0xEE);
}

TEST(YuvConversion, FormatsTheVideoTakesAsTheyAre) {
  EXPECT_TRUE(ktdm::videoTakesFormat(ibpfYUV422Packed));
  EXPECT_TRUE(ktdm::videoTakesFormat(ibpfYUV422Planar));
  EXPECT_FALSE(ktdm::videoTakesFormat(ibpfMono8));
  EXPECT_TRUE(ktdm::canConvertForVideo(ibpfBGR888Packed));
  EXPECT_FALSE(ktdm::canConvertForVideo(ibpfMono16));
}

}  // namespace
