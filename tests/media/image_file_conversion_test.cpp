// The pixel conversions behind image files, tested below the exported
// functions: the fast colour conversion against the formula for every input,
// and the last, incomplete pixel groups of a line, read from buffers that end
// exactly where their data ends (AddressSanitizer reports any read beyond).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/pixel_formats.h"
#include "ktDeviceManager.h"
#include "media/freeimage_pixel_conversion.h"

namespace {

using kt::imagefile::BitmapKind;
using kt::imagefile::SaveConversion;
using kt::imagefile::SourceImage;

TEST(ImageFileColourConversion, FastPathGivesTheFormulaForEveryInput) {
  int mismatches = 0;
  for (int y = 0; y < 256; ++y) {
    for (int u = 0; u < 256; ++u) {
      for (int v = 0; v < 256; ++v) {
        uint8_t fast[3];
        uint8_t exact[3];
        kt::imagefile::yuvToRgb8(y, u, v, fast);
        kt::imagefile::yuvToRgb8Reference(y, u, v, exact);
        if (std::memcmp(fast, exact, 3) != 0 && ++mismatches <= 5) {
          ADD_FAILURE() << "Y " << y << " U " << u << " V " << v << ": " << int(fast[0]) << "," << int(fast[1]) << ","
                        << int(fast[2]) << " instead of " << int(exact[0]) << "," << int(exact[1]) << ","
                        << int(exact[2]);
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(ImageFileColourConversion, FormulaValues) {
  struct Case {
    int y, u, v;
    uint8_t r, g, b;
  };
  // Worked by hand: R = Y + 1.14(V-128), G = Y - 0.394(U-128) - 0.581(V-128),
  // B = Y + 2.032(U-128), each truncated toward zero and clamped.
  const Case cases[] = {
      {128, 128, 128, 128, 128, 128},  // neutral grey
      {0, 128, 128, 0, 0, 0},
      {255, 128, 128, 255, 255, 255},
      {100, 138, 118, 88, 101, 120},   // 100-11.4=88.6; 100-3.94+5.81=101.87; 100+20.32=120.32
      {10, 0, 255, 154, 0, 0},         // 10+144.78; G negative; B negative
      {250, 255, 0, 104, 255, 255},    // 250-145.92=104.08; G 250-50.038+74.368 > 255
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "Y " << c.y << " U " << c.u << " V " << c.v);
    uint8_t rgb[3];
    kt::imagefile::yuvToRgb8Reference(c.y, c.u, c.v, rgb);
    EXPECT_EQ(rgb[0], c.r);
    EXPECT_EQ(rgb[1], c.g);
    EXPECT_EQ(rgb[2], c.b);
  }
  uint16_t rgb16[3];
  kt::imagefile::yuvToRgb16Reference(32768, 32768, 32768, rgb16);
  EXPECT_EQ(rgb16[0], 32768);
  EXPECT_EQ(rgb16[1], 32768);
  EXPECT_EQ(rgb16[2], 32768);
  kt::imagefile::yuvToRgb16Reference(40000, 0, 65535, rgb16);
  EXPECT_EQ(rgb16[0], 65535);  // 40000 + 1.14 x 32767
  EXPECT_EQ(rgb16[1], 33872);  // 40000 + 12910.592 - 19037.627 = 33872.965
  EXPECT_EQ(rgb16[2], 0);
}

// A buffer whose pixel data is a heap block of exactly the size the layout
// needs, so that a read past its end is caught by AddressSanitizer.
struct ExactBuffer {
  std::unique_ptr<uint8_t[]> data;
  std::vector<ChannelData> channels;
  ImageBuffer buffer{};

  ExactBuffer(int32_t format, int32_t width, int32_t height, const std::vector<uint8_t>& bytes,
              int32_t linePitch, int32_t dataSize) {
    data.reset(new uint8_t[static_cast<size_t>(dataSize)]);
    std::memcpy(data.get(), bytes.data(), static_cast<size_t>(dataSize));
    channels.resize(3);
    for (ChannelData& c : channels) {
      c = ChannelData{};
      c.iLinePitch = linePitch;
    }
    buffer.iPixelFormat = format;
    buffer.iWidth = width;
    buffer.iHeight = height;
    buffer.iDataSize = dataSize;
    buffer.vpData = data.get();
    buffer.iChannelCount = 3;
    buffer.pChannelData = channels.data();
  }
};

std::vector<uint8_t> convert(const ImageBuffer& buffer, bool eightBit, BitmapKind expectedKind) {
  SaveConversion conversion{};
  EXPECT_TRUE(kt::imagefile::findSaveConversion(buffer.iPixelFormat, eightBit, conversion));
  EXPECT_EQ(conversion.kind, expectedKind);
  SourceImage source;
  std::string reason;
  EXPECT_TRUE(kt::imagefile::prepareSource(buffer, source, reason)) << reason;
  const size_t lineBytes = static_cast<size_t>(buffer.iWidth) * kt::imagefile::bitmapBitsPerPixel(conversion.kind) / 8;
  struct Lines {
    std::vector<uint8_t> bytes;
    size_t lineBytes;
  } lines{std::vector<uint8_t>(lineBytes * static_cast<size_t>(buffer.iHeight), 0xEE), lineBytes};
  kt::imagefile::convertImage(
      conversion, source,
      [](void* context, int32_t y) {
        Lines& l = *static_cast<Lines*>(context);
        return l.bytes.data() + static_cast<size_t>(y) * l.lineBytes;
      },
      &lines);
  return lines.bytes;
}

std::vector<uint8_t> bgrOf(int y, int u, int v) {
  uint8_t rgb[3];
  kt::imagefile::yuvToRgb8Reference(y, u, v, rgb);
  return {rgb[2], rgb[1], rgb[0]};
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The last pixel of a line whose width leaves its group incomplete: its
// samples beyond the line are not read; a missing U or V counts as the
// neutral 128 and a missing Y as 0.
TEST(ImageFileLineTails, IncompleteGroupsAreReadWithinTheLine) {
  struct Case {
    const char* name;
    int32_t format;
    int32_t width;
    std::vector<uint8_t> line;    // one line, exactly as long as the table's line
    std::vector<uint8_t> expect;  // blue, green, red per pixel
  };
  const Case cases[] = {
      {"YUYV width 3", ibpfYUV422Packed, 3, {50, 100, 60, 200, 70, 140},
       join({bgrOf(50, 100, 200), bgrOf(60, 100, 200), bgrOf(70, 140, 128)})},
      {"UYVY width 1", ibpfYUV422_UYVYPacked, 1, {90, 40}, bgrOf(40, 90, 128)},
      {"YUV411 width 5", ibpfYUV411_UYYVYY_Packed, 5, {100, 10, 20, 150, 30, 40, 160},
       join({bgrOf(10, 100, 150), bgrOf(20, 100, 150), bgrOf(30, 100, 150), bgrOf(40, 100, 150),
             bgrOf(0, 160, 128)})},
      {"YUV411 width 6", ibpfYUV411_UYYVYY_Packed, 6, {100, 10, 20, 150, 30, 40, 160, 50, 60},
       join({bgrOf(10, 100, 150), bgrOf(20, 100, 150), bgrOf(30, 100, 150), bgrOf(40, 100, 150),
             bgrOf(50, 160, 128), bgrOf(60, 160, 128)})},
      {"YUV411 width 7", ibpfYUV411_UYYVYY_Packed, 7, {100, 10, 20, 150, 30, 40, 160, 50, 60, 170},
       join({bgrOf(10, 100, 150), bgrOf(20, 100, 150), bgrOf(30, 100, 150), bgrOf(40, 100, 150),
             bgrOf(50, 160, 170), bgrOf(60, 160, 170), bgrOf(0, 160, 170)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t size = static_cast<int32_t>(c.line.size());
    ExactBuffer b(c.format, c.width, 1, c.line, size, size);
    EXPECT_EQ(convert(b.buffer, true, BitmapKind::bgr8), c.expect);
  }
}

TEST(ImageFileLineTails, TenBitYuvOfOddWidth) {
  // Y0 U Y1 V of 10-bit samples in 16-bit units, width 3: the third pixel
  // has Y and U but its V lies beyond the line.
  const uint16_t units[] = {400, 512, 600, 300, 800, 1000};
  std::vector<uint8_t> bytes(sizeof(units));
  std::memcpy(bytes.data(), units, sizeof(units));
  ExactBuffer b(ibpfYUV422_10Packed, 3, 1, bytes, 12, 12);
  EXPECT_EQ(convert(b.buffer, true, BitmapKind::bgr8),
            join({bgrOf(100, 128, 75), bgrOf(150, 128, 75), bgrOf(200, 250, 128)}));

  const std::vector<uint8_t> wide = convert(b.buffer, false, BitmapKind::rgb16);
  ASSERT_EQ(wide.size(), 18u);
  uint16_t got[9];
  std::memcpy(got, wide.data(), sizeof(got));
  uint16_t expect[3];
  kt::imagefile::yuvToRgb16Reference(800 << 6, 1000 << 6, 32768, expect);
  EXPECT_EQ(got[6], expect[0]);
  EXPECT_EQ(got[7], expect[1]);
  EXPECT_EQ(got[8], expect[2]);
  kt::imagefile::yuvToRgb16Reference(400 << 6, 512 << 6, 300 << 6, expect);
  EXPECT_EQ(got[0], expect[0]);
  EXPECT_EQ(got[1], expect[1]);
  EXPECT_EQ(got[2], expect[2]);
}

TEST(ImageFileLineTails, PlanarYuv422OfOddWidth) {
  // Width 3, one line: Y plane 3 bytes, U and V planes 1 byte each (W/2).
  const std::vector<uint8_t> bytes = {20, 40, 60, 90, 170};
  ExactBuffer b(ibpfYUV422Planar, 3, 1, bytes, 0, 5);
  b.channels[0] = ChannelData{0, 3, 1, "Y"};
  b.channels[1] = ChannelData{3, 1, 1, "U"};
  b.channels[2] = ChannelData{4, 1, 1, "V"};
  EXPECT_EQ(convert(b.buffer, true, BitmapKind::bgr8),
            join({bgrOf(20, 90, 170), bgrOf(40, 90, 170), bgrOf(60, 128, 128)}));
}

TEST(ImageFileLineTails, Mono12PackedWithOddPixelCount) {
  // Three pixels in the 4 bytes (3 x 3) / 2: the last pixel has only its
  // first byte inside the data.
  const std::vector<uint8_t> bytes = {0xAB, 0xCD, 0xEF, 0x12};
  ExactBuffer v1(ibpfMono12Packed_V1, 3, 1, bytes, 4, 4);
  std::vector<uint8_t> out = convert(v1.buffer, false, BitmapKind::grey16);
  uint16_t got[3];
  std::memcpy(got, out.data(), sizeof(got));
  EXPECT_EQ(got[0], 0xDAB << 4);
  EXPECT_EQ(got[1], 0xEFC << 4);
  EXPECT_EQ(got[2], 0x012 << 4);

  ExactBuffer v2(ibpfMono12Packed_V2, 3, 1, bytes, 4, 4);
  out = convert(v2.buffer, false, BitmapKind::grey16);
  std::memcpy(got, out.data(), sizeof(got));
  EXPECT_EQ(got[0], 0xABD << 4);
  EXPECT_EQ(got[1], 0xEFC << 4);
  EXPECT_EQ(got[2], 0x120 << 4);
  EXPECT_EQ(convert(v2.buffer, true, BitmapKind::grey8), (std::vector<uint8_t>{0xAB, 0xEF, 0x12}));
}

TEST(ImageFileSourceChecks, BuffersThatDoNotHoldTheirImageAreRefused) {
  std::vector<uint8_t> bytes(64, 0);
  std::vector<ChannelData> three(3);
  for (int i = 0; i < 3; ++i) three[i] = ChannelData{i * 16, 4, 1, ""};
  struct Case {
    const char* name;
    int32_t format;
    int32_t width, height, dataSize, channelCount;
    bool channelRecords;
    int32_t linePitch;
    const char* reasonPart;
  };
  const Case cases[] = {
      {"no channel records", ibpfMono8, 4, 4, 16, 1, false, 4, "channel record"},
      {"channel count 0", ibpfRGB888Packed, 2, 2, 12, 0, true, 6, "channel record"},
      {"planar with one record", ibpfRGB888Planar, 4, 4, 48, 1, true, 4, "channel record"},
      {"pitch shorter than a line", ibpfRGB888Packed, 4, 2, 24, 3, true, 11, "line pitch"},
      {"negative pitch", ibpfMono16, 2, 2, 8, 1, true, -4, "line pitch"},
      {"data size one byte short", ibpfYUV422Packed, 4, 4, 31, 3, true, 8, "data size"},
      {"data size 0", ibpfMono8, 1, 1, 0, 1, true, 1, "data size"},
      {"Mono12 packed one byte short", ibpfMono12Packed_V1, 4, 2, 11, 1, true, 6, "data size"},
      {"planar plane beyond the data", ibpfYUV444Planar, 4, 4, 47, 3, true, 4, "data size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageBuffer b{};
    b.iPixelFormat = c.format;
    b.iWidth = c.width;
    b.iHeight = c.height;
    b.iDataSize = c.dataSize;
    b.vpData = bytes.data();
    b.iChannelCount = c.channelCount;
    std::vector<ChannelData> channels = three;
    for (ChannelData& ch : channels) ch.iLinePitch = c.linePitch;
    b.pChannelData = c.channelRecords ? channels.data() : nullptr;
    SourceImage source;
    std::string reason;
    EXPECT_FALSE(kt::imagefile::prepareSource(b, source, reason));
    EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << reason;
  }
}

TEST(ImageFileSourceChecks, ExactBuffersAreAccepted) {
  // One line needs no pitch; the table's layouts fit their data size exactly.
  std::vector<uint8_t> bytes(4096, 0);
  for (int32_t format = ibpfMono8; format <= ibpfRGB888Planar; ++format) {
    SaveConversion conversion{};
    if (!kt::imagefile::findSaveConversion(format, false, conversion)) continue;
    kt::PixelFormatLayout layout{};
    ASSERT_EQ(kt::computePixelFormatLayout(format, 8, 5, layout), kt::LayoutStatus::ok) << format;
    std::vector<ChannelData> channels(static_cast<size_t>(layout.channelCount));
    for (int i = 0; i < layout.channelCount; ++i) {
      channels[i] = ChannelData{layout.channels[i].offset, layout.channels[i].linePitch, layout.channels[i].pixelPitch,
                                ""};
    }
    ImageBuffer b{};
    b.iBytesPerPixel = layout.bytesPerPixel;
    b.iHeight = 5;
    b.iWidth = 8;
    b.iPixelFormat = format;
    b.iDataSize = layout.dataSize;
    b.vpData = bytes.data();
    b.iChannelCount = layout.channelCount;
    b.pChannelData = channels.data();
    SourceImage source;
    std::string reason;
    EXPECT_TRUE(kt::imagefile::prepareSource(b, source, reason)) << kt::pixelFormatName(format) << ": " << reason;
  }
}

}  // namespace
