// The pixel-format table: geometry of every format, the order of the
// refusals, names, and sizes that do not fit an int32.
#include "acquisition/pixel_formats.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One expected row: the format and size passed in, then channel count, bytes per pixel and total
// byte size. The row ends with up to three channel records. Single-channel rows leave the other
// two value-initialised, and the loop below reads only the first channelCount records.
struct LayoutCase {
  int32_t format;
  int32_t width;
  int32_t height;
  int32_t channelCount;
  int32_t bytesPerPixel;
  int32_t dataSize;
  // Channel records: offset, line pitch, pixel pitch, name.
  kt::ChannelLayout channels[3];
};

// Every format is checked at 640 x 480, with P = 307200 pixels. The packed 12-bit mono formats
// store 640 pixels at 12 bits in 960 bytes a line, so their dataSize is 960 * H even though
// bytesPerPixel reads 2. YUV411_UYYVYY also uses 960 bytes a line: 4 pixels in 6 bytes.
TEST(PixelFormatLayout, EveryFormatHasTheGeometryOfItsRow) {
  constexpr int32_t W = 640;
  constexpr int32_t H = 480;
  constexpr int32_t P = W * H;
  // The last row traces the truncation: P = 5 * 3 = 15 and the U plane starts at P = 15 with pitch
  // 5 / 2 = 2. V starts at 3 * 15 / 2 = 22, and dataSize is 2 * P = 30.
  const LayoutCase cases[] = {
      {ibpfMono8, W, H, 1, 1, P, {{0, W, 1, "Mono8"}}},
      {ibpfMono16, W, H, 1, 2, 2 * P, {{0, 2 * W, 2, "Mono16"}}},
      {ibpfRGBx888Packed, W, H, 3, 4, 4 * P, {{0, 4 * W, 4, "R"}, {0, 4 * W, 4, "G"}, {0, 4 * W, 4, "B"}}},
      {ibpfYUV422Packed, W, H, 3, 2, 2 * P, {{0, 2 * W, 2, "Y"}, {0, 2 * W, 4, "U"}, {0, 2 * W, 4, "V"}}},
      {ibpfRGBx888Planar, W, H, 3, 3, 4 * P, {{0, W, 1, "R"}, {P, W, 1, "G"}, {2 * P, W, 1, "B"}}},
      {ibpfMono10, W, H, 1, 2, 2 * P, {{0, 2 * W, 2, "Mono10"}}},
      {ibpfMono12, W, H, 1, 2, 2 * P, {{0, 2 * W, 2, "Mono12"}}},
      {ibpfMono14, W, H, 1, 2, 2 * P, {{0, 2 * W, 2, "Mono14"}}},
      {ibpfRGB888Packed, W, H, 3, 3, 3 * P, {{0, 3 * W, 3, "R"}, {0, 3 * W, 3, "G"}, {0, 3 * W, 3, "B"}}},
      {ibpfYUV444Planar, W, H, 3, 3, 3 * P, {{0, W, 1, "Y"}, {P, W, 1, "U"}, {2 * P, W, 1, "V"}}},
      {ibpfMono32, W, H, 1, 4, 4 * P, {{0, 4 * W, 4, "Mono32"}}},
      {ibpfYUV422Planar, W, H, 3, 2, 2 * P, {{0, W, 1, "Y"}, {P, W / 2, 1, "U"}, {3 * P / 2, W / 2, 1, "V"}}},
      {ibpfRGB101010Packed, W, H, 3, 6, 6 * P, {{0, 6 * W, 6, "R"}, {0, 6 * W, 6, "G"}, {0, 6 * W, 6, "B"}}},
      {ibpfRGB121212Packed, W, H, 3, 6, 6 * P, {{0, 6 * W, 6, "R"}, {0, 6 * W, 6, "G"}, {0, 6 * W, 6, "B"}}},
      {ibpfRGB141414Packed, W, H, 3, 6, 6 * P, {{0, 6 * W, 6, "R"}, {0, 6 * W, 6, "G"}, {0, 6 * W, 6, "B"}}},
      {ibpfRGB161616Packed, W, H, 3, 6, 6 * P, {{0, 6 * W, 6, "R"}, {0, 6 * W, 6, "G"}, {0, 6 * W, 6, "B"}}},
      {ibpfYUV422_UYVYPacked, W, H, 3, 2, 2 * P, {{0, 2 * W, 4, "U"}, {0, 2 * W, 2, "Y"}, {0, 2 * W, 4, "V"}}},
      {ibpfMono12Packed_V2, W, H, 1, 2, 960 * H, {{0, 960, 2, "Mono12Packed_V2"}}},
      {ibpfYUV422_10Packed, W, H, 3, 4, 4 * P, {{0, 4 * W, 4, "Y"}, {0, 4 * W, 8, "U"}, {0, 4 * W, 8, "V"}}},
      {ibpfYUV422_UYVY_10Packed, W, H, 3, 4, 4 * P, {{0, 4 * W, 8, "U"}, {0, 4 * W, 4, "Y"}, {0, 4 * W, 8, "V"}}},
      {ibpfBGR888Packed, W, H, 3, 3, 3 * P, {{0, 3 * W, 3, "B"}, {0, 3 * W, 3, "G"}, {0, 3 * W, 3, "R"}}},
      {ibpfBGR101010Packed_V2, W, H, 3, 4, 4 * P, {{0, 4 * W, 4, "B"}, {0, 4 * W, 4, "G"}, {0, 4 * W, 4, "R"}}},
      {ibpfYUV444_UYVPacked, W, H, 3, 3, 3 * P, {{0, 3 * W, 3, "U"}, {0, 3 * W, 3, "Y"}, {0, 3 * W, 3, "V"}}},
      {ibpfYUV444_UYV_10Packed, W, H, 3, 6, 6 * P, {{0, 6 * W, 6, "U"}, {0, 6 * W, 6, "Y"}, {0, 6 * W, 6, "V"}}},
      {ibpfYUV444Packed, W, H, 3, 3, 3 * P, {{0, 3 * W, 3, "Y"}, {0, 3 * W, 3, "U"}, {0, 3 * W, 3, "V"}}},
      {ibpfYUV444_10Packed, W, H, 3, 6, 6 * P, {{0, 6 * W, 6, "Y"}, {0, 6 * W, 6, "U"}, {0, 6 * W, 6, "V"}}},
      {ibpfMono12Packed_V1, W, H, 1, 2, 960 * H, {{0, 960, 2, "Mono12Packed_V1"}}},
      {ibpfYUV411_UYYVYY_Packed, W, H, 3, 2, 960 * H, {{0, 960, 4, "U"}, {0, 960, 2, "Y"}, {0, 960, 4, "V"}}},
      {ibpfRGB888Planar, W, H, 3, 3, 3 * P, {{0, W, 1, "R"}, {P, W, 1, "G"}, {2 * P, W, 1, "B"}}},
      // Odd sizes: the half-width planes of 4:2:2 truncate.
      {ibpfYUV422Planar, 5, 3, 3, 2, 30, {{0, 5, 1, "Y"}, {15, 2, 1, "U"}, {22, 2, 1, "V"}}},
  };
  // The trace puts the format name and size on each failure. A wrong field therefore points
  // straight at its row.
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(std::string(kt::pixelFormatName(c.format)) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    // ASSERT ends this row on a refusal. A refused call leaves the layout unwritten, so comparing
    // its fields would only add noise.
    kt::PixelFormatLayout layout{};
    ASSERT_EQ(kt::computePixelFormatLayout(c.format, c.width, c.height, layout), kt::LayoutStatus::ok);
    EXPECT_EQ(layout.channelCount, c.channelCount);
    EXPECT_EQ(layout.bytesPerPixel, c.bytesPerPixel);
    EXPECT_EQ(layout.dataSize, c.dataSize);
    for (int32_t i = 0; i < c.channelCount; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(layout.channels[i].offset, c.channels[i].offset);
      EXPECT_EQ(layout.channels[i].linePitch, c.channels[i].linePitch);
      EXPECT_EQ(layout.channels[i].pixelPitch, c.channels[i].pixelPitch);
      // The channel names are compared as C strings by content, not by pointer.
      EXPECT_STREQ(layout.channels[i].desc, c.channels[i].desc);
    }
  }
}

TEST(PixelFormatLayout, RefusalsComeInTheirOrder) {
  // The first row shows that size is checked before format: ibpfAuto with width 0 gives badSize,
  // not autoFormat. The width rules refuse 641 and 3 because they are odd, and 642 because it is 4
  // * 160 + 2. The values 19, -2, 31 and 64 lie outside the known range or in its gap.
  struct Refusal {
    int32_t format;
    int32_t width;
    int32_t height;
    kt::LayoutStatus status;
  } const cases[] = {
      {ibpfAuto, 0, 10, kt::LayoutStatus::badSize},  // size before format
      {ibpfMono8, 10, -1, kt::LayoutStatus::badSize},
      {ibpfAuto, 10, 10, kt::LayoutStatus::autoFormat},
      {ibpfRaw, 10, 10, kt::LayoutStatus::rawFormat},
      {ibpfMono12Packed_V1, 641, 10, kt::LayoutStatus::mono12PackedOddWidth},
      {ibpfMono12Packed_V2, 3, 10, kt::LayoutStatus::mono12PackedOddWidth},
      {ibpfYUV411_UYYVYY_Packed, 642, 10, kt::LayoutStatus::yuv411WidthNotMultipleOf4},
      {19, 10, 10, kt::LayoutStatus::unknownFormat},
      {-2, 10, 10, kt::LayoutStatus::unknownFormat},
      {31, 10, 10, kt::LayoutStatus::unknownFormat},
      {64, 10, 10, kt::LayoutStatus::unknownFormat},
      // 4 x 32768 x 32768 is 2^32: it would wrap to 0 in 32 bits.
      {ibpfRGBx888Packed, 32768, 32768, kt::LayoutStatus::tooLarge},
      {ibpfMono8, 0x7fffffff, 2, kt::LayoutStatus::tooLarge},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(std::to_string(c.format) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    kt::PixelFormatLayout layout{};
    // No successful layout has a negative size. An unchanged -7 after each call therefore shows
    // that the refusal did not write dataSize.
    layout.dataSize = -7;
    EXPECT_EQ(kt::computePixelFormatLayout(c.format, c.width, c.height, layout), c.status);
    EXPECT_EQ(layout.dataSize, -7) << "the layout is written only on success";
  }
  kt::PixelFormatLayout layout{};
  // One row of 0x7fffffff Mono8 pixels needs exactly INT32_MAX bytes and is accepted. Two rows of
  // it overflow and are refused, so the size bound includes INT32_MAX itself.
  EXPECT_EQ(kt::computePixelFormatLayout(ibpfMono8, 0x7fffffff, 1, layout), kt::LayoutStatus::ok);
  EXPECT_EQ(layout.dataSize, 0x7fffffff);
}

// Walks -2 through 64 and expects known values to be exactly -1 through 30 without 19. That is 32
// values minus one, hence 31 named. For every value, isKnownPixelFormat and a non-empty name must
// agree, and an unknown value gives "".
TEST(PixelFormatNames, EveryValueFromMinusOneToSixtyFour) {
  int named = 0;
  for (int32_t value = -2; value <= 64; ++value) {
    const std::string name = kt::pixelFormatName(value);
    const bool known = value >= -1 && value <= 30 && value != 19;
    EXPECT_EQ(kt::isKnownPixelFormat(value), known) << value;
    EXPECT_EQ(!name.empty(), known) << value;
    named += known ? 1 : 0;
  }
  EXPECT_EQ(named, 31);
  EXPECT_STREQ(kt::pixelFormatName(ibpfMono8), "ibpfMono8");
  EXPECT_STREQ(kt::pixelFormatName(ibpfYUV411_UYYVYY_Packed), "ibpfYUV411_UYYVYY_Packed");
  EXPECT_STREQ(kt::pixelFormatName(19), "");
}

// Bit depth per channel comes from the format family. 8-bit planar YUV and the 10/12/14/16-bit
// mono and RGB variants each report their depth. Raw, auto and the unused value 19 all give 0.
TEST(PixelFormatBitDepth, FollowsTheFormatFamily) {
  const std::pair<int32_t, int32_t> cases[] = {
      {ibpfMono8, 8},          {ibpfYUV422Planar, 8},        {ibpfMono16, 16}, {ibpfRGB161616Packed, 16},
      {ibpfMono10, 10},        {ibpfBGR101010Packed_V2, 10}, {ibpfYUV444_UYV_10Packed, 10},
      {ibpfMono12Packed_V1, 12}, {ibpfRGB121212Packed, 12}, {ibpfMono14, 14}, {ibpfMono32, 32},
      {ibpfRaw, 0},            {ibpfAuto, 0},                {19, 0},
  };
  for (const auto& [format, bits] : cases) EXPECT_EQ(kt::pixelFormatChannelBitDepth(format), bits) << format;
}

}  // namespace
