// DMR_BuildTorvexImage through the exported interface: every pixel format
// built and read back through libpx_base, both flags, and bad input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/null_pointer_cases.h"
#include "ktDeviceManager.h"
#include "ktPropHandling.h"
#include "px_base.h"
#include "tests/media/torvex_test_support.h"

namespace {

using torvex_test::expectedSample;
using torvex_test::inquire;
using torvex_test::makeSource;
using torvex_test::readBand;

// This local form of the check expects the build to return 0 and prints the last error text when
// it does not.
#define EXPECT_DMR_OK(expr)                                                  \
  do {                                                                       \
    const int dmrResult_ = (expr);                                           \
    int lastCode_ = 0;                                                       \
    EXPECT_EQ(dmrResult_, 0) << kt_test::lastErrorMessage(&lastCode_);       \
  } while (0)

// Frees the buffer a handle names at the end of a test.
struct Handle {
  // A value of -1 means there is no buffer. Any other value is freed with IPL_BufFree when the
  // test ends, including after a failed ASSERT.
  int value = -1;
  ~Handle() {
    if (value != -1) IPL_BufFree(value);
  }
};

// Returns the last error text and, when asked, its code, so refusals can be checked on both.
std::string lastError(int* code = nullptr) {
  int c = 0;
  std::string text = kt_test::lastErrorMessage(&c);
  if (code != nullptr) *code = c;
  return text;
}

struct FormatCase {
  int32_t format;
  int bands;
  int dataType;
  int bits;  // bits per sample the buffer reports
};

// Each entry gives the band count, data type and bits per sample the built buffer must report.
// Formats with a padding byte, such as RGBx888, still give three bands.
const FormatCase kFormats[] = {
    {ibpfMono8, 1, IPL_DT_UINT8, 8},
    {ibpfMono16, 1, IPL_DT_UINT16, 16},
    {ibpfMono10, 1, IPL_DT_UINT16, 10},
    {ibpfMono12, 1, IPL_DT_UINT16, 12},
    {ibpfMono14, 1, IPL_DT_UINT16, 14},
    {ibpfMono32, 1, IPL_DT_INT32, 32},
    {ibpfMono12Packed_V1, 1, IPL_DT_UINT16, 12},
    {ibpfMono12Packed_V2, 1, IPL_DT_UINT16, 12},
    {ibpfRGBx888Packed, 3, IPL_DT_UINT8, 8},
    {ibpfRGBx888Planar, 3, IPL_DT_UINT8, 8},
    {ibpfRGB888Planar, 3, IPL_DT_UINT8, 8},
    {ibpfRGB888Packed, 3, IPL_DT_UINT8, 8},
    {ibpfBGR888Packed, 3, IPL_DT_UINT8, 8},
    {ibpfYUV444Planar, 3, IPL_DT_UINT8, 8},
    {ibpfYUV444Packed, 3, IPL_DT_UINT8, 8},
    {ibpfYUV444_UYVPacked, 3, IPL_DT_UINT8, 8},
    {ibpfYUV422Packed, 3, IPL_DT_UINT8, 8},
    {ibpfYUV422_UYVYPacked, 3, IPL_DT_UINT8, 8},
    {ibpfYUV422Planar, 3, IPL_DT_UINT8, 8},
    {ibpfYUV411_UYYVYY_Packed, 3, IPL_DT_UINT8, 8},
    {ibpfRGB101010Packed, 3, IPL_DT_UINT16, 10},
    {ibpfRGB121212Packed, 3, IPL_DT_UINT16, 12},
    {ibpfRGB141414Packed, 3, IPL_DT_UINT16, 14},
    {ibpfRGB161616Packed, 3, IPL_DT_UINT16, 16},
    {ibpfYUV444_UYV_10Packed, 3, IPL_DT_UINT16, 10},
    {ibpfYUV444_10Packed, 3, IPL_DT_UINT16, 10},
    {ibpfBGR101010Packed_V2, 3, IPL_DT_UINT16, 10},
    {ibpfYUV422_10Packed, 3, IPL_DT_UINT16, 16},
    {ibpfYUV422_UYVY_10Packed, 3, IPL_DT_UINT16, 16},
};

struct Size {
  int32_t w, h;
};
// Even and odd widths, a single pixel, and widths that cross the kernels'
// vector blocks with a tail.
const Size kSizes[] = {{1, 1}, {4, 3}, {7, 2}, {6, 5}, {67, 3}};

// First checks the reported size, band count, data type, usage and bits. Then every sample of
// every band is compared with expectedSample, which works from the saved copy of the source bytes
// and the channel records.
void expectBandsMatch(const FormatCase& f, int handle, const std::vector<uint8_t>& original,
                      const std::vector<ChannelData>& channels, Size s) {
  EXPECT_EQ(inquire(handle, IPL_XSIZE), s.w);
  EXPECT_EQ(inquire(handle, IPL_YSIZE), s.h);
  EXPECT_EQ(inquire(handle, IPL_NB_BANDS), f.bands);
  EXPECT_EQ(inquire(handle, IPL_DATATYPE), f.dataType);
  EXPECT_EQ(inquire(handle, IPL_USAGETYPE), IPL_UT_IMAGE);
  EXPECT_EQ(inquire(handle, IPL_BITS_PER_SAMPLE), f.bits);
  for (int band = 0; band < f.bands; ++band) {
    const std::vector<uint32_t> got = readBand(handle, band, s.w, s.h);
    // ASSERT stops at the first wrong sample, so one bad format does not flood the output.
    ASSERT_EQ(got.size(), static_cast<size_t>(s.w) * s.h);
    for (int32_t y = 0; y < s.h; ++y)
      for (int32_t x = 0; x < s.w; ++x)
        ASSERT_EQ(got[static_cast<size_t>(y) * s.w + x], expectedSample(f.format, original, channels, s.w, band, x, y))
            << "band " << band << " x " << x << " y " << y;
  }
}

// Each of the 29 formats is built at each of the five sizes, 145 copying builds in all.
TEST(TorvexBuild, EveryFormatAndSizeReadsBackThroughPxBase) {
  for (const FormatCase& f : kFormats) {
    for (const Size s : kSizes) {
      SCOPED_TRACE(std::string(kt::pixelFormatName(f.format)) + " " + std::to_string(s.w) + "x" + std::to_string(s.h));
      auto src = makeSource(f.format, s.w, s.h);
      // The bands are compared with this copy taken before the build, so a build that changed its
      // source could not hide an error.
      const std::vector<uint8_t> original = src->bytes;
      Handle h;
      EXPECT_DMR_OK(DMR_BuildTorvexImage(&src->buffer, &h.value, 0, nullptr, 0));
      ASSERT_NE(h.value, -1);
      // Flag 0 builds a copy, so the source bytes must stay exactly as they were.
      EXPECT_EQ(src->bytes, original) << "a copying build leaves the source alone";
      expectBandsMatch(f, h.value, original, src->channels, s);
    }
  }
}

// With flag 0x1 the formats that allow it use the source memory as the
// buffer's: bands lie one after the other over vpData (packed sources are
// made planar in place); the others are built as copies.
TEST(TorvexBuild, DirectUseOfTheSourceMemory) {
  for (const FormatCase& f : kFormats) {
    for (const Size s : {Size{7, 2}, Size{67, 3}}) {
      SCOPED_TRACE(std::string(kt::pixelFormatName(f.format)) + " " + std::to_string(s.w) + "x" + std::to_string(s.h));
      auto src = makeSource(f.format, s.w, s.h);
      const std::vector<uint8_t> original = src->bytes;
      Handle h;
      EXPECT_DMR_OK(DMR_BuildTorvexImage(&src->buffer, &h.value, 0x1, nullptr, 0));
      ASSERT_NE(h.value, -1);
      expectBandsMatch(f, h.value, original, src->channels, s);
      // These formats cannot use the source memory as it stands: their samples must be rearranged
      // (subsampled chroma or packed samples), so direct use falls back to a copy.
      const bool converted = f.format == ibpfYUV422Packed || f.format == ibpfYUV422Planar ||
                             f.format == ibpfYUV422_UYVYPacked || f.format == ibpfMono12Packed_V1 ||
                             f.format == ibpfMono12Packed_V2 || f.format == ibpfYUV422_10Packed ||
                             f.format == ibpfYUV422_UYVY_10Packed || f.format == ibpfBGR101010Packed_V2 ||
                             f.format == ibpfYUV411_UYYVYY_Packed;
      int pitch = 0;
      void* p = nullptr;
      // The last band's pointer is fetched and released again only so its address and pitch can be
      // compared.
      ASSERT_NE(IPL_GetPtrEx(h.value, IPL_ACCESS_READ, 0, 0, f.bands - 1, 0, 0, s.w, s.h, &pitch, &p), 0);
      IPL_ReleasePtrEx(h.value, IPL_ACCESS_READ, 0, 0, f.bands - 1, 0, 0, s.w, s.h, p);
      // The sample size in bytes comes from the data type: 1 for 8-bit, 2 for 16-bit and 4
      // otherwise.
      const size_t sample = f.dataType == IPL_DT_UINT8 ? 1 : f.dataType == IPL_DT_UINT16 ? 2 : 4;
      // With the bands laid one after the other, the last band starts bands-1 whole bands in. For
      // RGB888Packed at 7x2 that is 2*1*14 = 28 bytes.
      const uint8_t* lastBandInSource = src->bytes.data() + (f.bands - 1) * sample * s.w * s.h;
      if (converted) {
        EXPECT_EQ(src->bytes, original);
        // A copy must leave the source unchanged and must not lie anywhere inside the source's
        // memory.
        EXPECT_FALSE(p >= static_cast<void*>(src->bytes.data()) &&
                     p < static_cast<void*>(src->bytes.data() + src->bytes.size()));
      } else {
        EXPECT_EQ(p, lastBandInSource);
        // The pitch is compared with the width for 16-bit formats as well, so it is counted in
        // samples, not bytes.
        EXPECT_EQ(pitch, s.w);
      }
    }
  }
}

TEST(TorvexBuild, YUV422PackedFourByOneGivesFullWidthChroma) {
  // Y0 U0 Y1 V0 Y2 U1 Y3 V1
  auto src = makeSource(ibpfYUV422Packed, 4, 1);
  const uint8_t pixels[8] = {10, 20, 11, 30, 12, 21, 13, 31};
  std::copy(pixels, pixels + 8, src->bytes.begin());
  Handle h;
  EXPECT_DMR_OK(DMR_BuildTorvexImage(&src->buffer, &h.value, 0, nullptr, 0));
  // Each U and V value serves two pixels, so each chroma value appears twice in its band.
  EXPECT_EQ(readBand(h.value, 0, 4, 1), (std::vector<uint32_t>{10, 11, 12, 13}));
  EXPECT_EQ(readBand(h.value, 1, 4, 1), (std::vector<uint32_t>{20, 20, 21, 21}));
  EXPECT_EQ(readBand(h.value, 2, 4, 1), (std::vector<uint32_t>{30, 30, 31, 31}));
}

TEST(TorvexBuild, Mono12PackedUnpacksKnownBytes) {
  // Pixels 0xABC and 0x123 in each layout.
  struct {
    int32_t format;
    uint8_t bytes[3];
  } const cases[] = {{ibpfMono12Packed_V1, {0xBC, 0x3A, 0x12}}, {ibpfMono12Packed_V2, {0xAB, 0x3C, 0x12}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(kt::pixelFormatName(c.format));
    auto src = makeSource(c.format, 2, 1);
    // A 2x1 image of packed 12-bit samples needs exactly 3 bytes, so the known bytes fill the
    // whole source.
    ASSERT_EQ(src->bytes.size(), 3u);
    std::copy(c.bytes, c.bytes + 3, src->bytes.begin());
    Handle h;
    EXPECT_DMR_OK(DMR_BuildTorvexImage(&src->buffer, &h.value, 0, nullptr, 0));
    EXPECT_EQ(readBand(h.value, 0, 2, 1), (std::vector<uint32_t>{0xABC, 0x123}));
  }
}

TEST(TorvexBuild, WithoutReuseTheOldBufferIsFreedAndReplaced) {
  auto src = makeSource(ibpfRGB888Packed, 6, 5);
  Handle h;
  EXPECT_DMR_OK(DMR_BuildTorvexImage(&src->buffer, &h.value, 0, nullptr, 0));
  const int first = h.value;
  // A second build without reuse must hand back a new handle.
  EXPECT_DMR_OK(DMR_BuildTorvexImage(&src->buffer, &h.value, 0, nullptr, 0));
  EXPECT_NE(h.value, first);
  int value = 0;
  // Inquiring the first handle now fails with an invalid-handle code, which shows the first buffer
  // was freed.
  EXPECT_EQ(IPL_BufInquire(first, IPL_XSIZE, &value), 0) << "the first buffer is freed";
  EXPECT_EQ(IPL_GetErrorCode(), IPL_ERR_INVALID_HANDLE);
}

TEST(TorvexBuild, ReuseKeepsTheBufferAndRefillsIt) {
  // The last arguments (3 and 99) differ, so the two sources hold different bytes and the refill
  // can be seen.
  auto a = makeSource(ibpfRGB888Packed, 6, 5, 3);
  auto b = makeSource(ibpfRGB888Packed, 6, 5, 99);
  Handle h;
  // With flag 0x2 and no buffer yet to reuse, the first build still creates one.
  EXPECT_DMR_OK(DMR_BuildTorvexImage(&a->buffer, &h.value, 0x2, nullptr, 0));
  const int first = h.value;
  const std::vector<uint8_t> bBytes = b->bytes;
  EXPECT_DMR_OK(DMR_BuildTorvexImage(&b->buffer, &h.value, 0x2, nullptr, 0));
  EXPECT_EQ(h.value, first);
  // The bands must now match the second source, under the handle kept from the first build.
  expectBandsMatch(FormatCase{ibpfRGB888Packed, 3, IPL_DT_UINT8, 8}, h.value, bBytes, b->channels, Size{6, 5});
}

TEST(TorvexBuild, ReuseRefusesADifferentBufferAndKeepsTheHandle) {
  Handle h;
  auto six = makeSource(ibpfMono8, 6, 4);
  EXPECT_DMR_OK(DMR_BuildTorvexImage(&six->buffer, &h.value, 0, nullptr, 0));
  const int kept = h.value;
  struct {
    const char* what;
    int32_t format, w, hgt;
    const char* message;
  } const cases[] = {
      {"width", ibpfMono8, 8, 4, "Buffer width mismatch(is: 6, must be 8)"},
      {"height", ibpfMono8, 6, 3, "Buffer height mismatch(is: 4, must be 3)"},
      {"bands", ibpfRGB888Packed, 6, 4, "Buffer bands mismatch(is: 1, must be 3)"},
      {"data type", ibpfMono16, 6, 4, "Buffer data type mismatch(is: 2, must be 4)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto other = makeSource(c.format, c.w, c.hgt);
    int code = 0;
    // The refusal leaves both the handle and its buffer in place.
    EXPECT_EQ(DMR_BuildTorvexImage(&other->buffer, &h.value, 0x2, nullptr, 0), DEV_INTERNAL_ERROR);
    EXPECT_EQ(lastError(&code), c.message);
    EXPECT_EQ(code, DEV_INTERNAL_ERROR);
    EXPECT_EQ(h.value, kept);
    EXPECT_EQ(inquire(h.value, IPL_XSIZE), 6) << "the buffer is still there";
  }
}

// A buffer built over a source's memory must not be written through once
// that source is gone: reusing it for a copying build gives it memory of its
// own first.
TEST(TorvexBuild, ReuseAfterDirectUseNeverCopiesIntoTheOldSource) {
  auto first = makeSource(ibpfMono16, 8, 4, 5);
  Handle h;
  // Flag 0x1 builds the buffer over the first source's memory.
  EXPECT_DMR_OK(DMR_BuildTorvexImage(&first->buffer, &h.value, 0x1, nullptr, 0));
  const int kept = h.value;
  const std::vector<uint8_t> firstBytes = first->bytes;
  first.reset();  // the application releases the first source

  auto second = makeSource(ibpfMono16, 8, 4, 77);
  // A reuse with flag 0x2 alone must copy into memory the buffer owns, not into the released first
  // source.
  EXPECT_DMR_OK(DMR_BuildTorvexImage(&second->buffer, &h.value, 0x2, nullptr, 0));
  EXPECT_EQ(h.value, kept);
  const std::vector<uint8_t> secondBytes = second->bytes;
  second.reset();  // the copy does not depend on the second source either
  // Mono16 has no channel records to pass, so an empty list is given.
  expectBandsMatch(FormatCase{ibpfMono16, 1, IPL_DT_UINT16, 16}, h.value, secondBytes, {}, Size{8, 4});

  // Reused with direct use again, it points at the new source.
  auto third = makeSource(ibpfMono16, 8, 4, 120);
  // The value 0x3 combines both flags: reuse the handle and use the new source's memory.
  EXPECT_DMR_OK(DMR_BuildTorvexImage(&third->buffer, &h.value, 0x3, nullptr, 0));
  EXPECT_EQ(h.value, kept);
  int pitch = 0;
  void* p = nullptr;
  ASSERT_NE(IPL_GetPtrEx(h.value, IPL_ACCESS_READ, 0, 0, 0, 0, 0, 8, 4, &pitch, &p), 0);
  IPL_ReleasePtrEx(h.value, IPL_ACCESS_READ, 0, 0, 0, 0, 0, 8, 4, p);
  // Band 0 must start at the third source's bytes.
  EXPECT_EQ(p, third->bytes.data());
  // Seeds 5 and 77 must give different data; otherwise the earlier comparison could not tell the
  // two sources apart.
  EXPECT_NE(firstBytes, secondBytes);
}

// The cached planes are sized by what each format needs: the four-channel
// split of RGBx888Packed after a three-plane build of the same size.
TEST(TorvexBuild, FourPlaneSplitAfterThreePlaneBuildOfTheSameSize) {
  // Each flag value is checked: a copying build and direct use.
  for (const unsigned flags : {0u, 1u}) {
    SCOPED_TRACE(flags);
    auto rgb = makeSource(ibpfRGB888Packed, 40, 8);
    Handle a;
    EXPECT_DMR_OK(DMR_BuildTorvexImage(&rgb->buffer, &a.value, flags, nullptr, 0));
    auto rgbx = makeSource(ibpfRGBx888Packed, 40, 8);
    const std::vector<uint8_t> original = rgbx->bytes;
    Handle b;
    // The second handle keeps both buffers alive at once. The RGBx source needs four planes where
    // the RGB build needed three.
    EXPECT_DMR_OK(DMR_BuildTorvexImage(&rgbx->buffer, &b.value, flags, nullptr, 0));
    expectBandsMatch(FormatCase{ibpfRGBx888Packed, 3, IPL_DT_UINT8, 8}, b.value, original, rgbx->channels,
                     Size{40, 8});
  }
}

// A source that is not what it claims is refused before anything is read,
// and the caller's destination stays as it was.
TEST(TorvexBuild, InconsistentSourcesAreRefused) {
  Handle h;
  auto good = makeSource(ibpfMono8, 4, 4);
  // A valid buffer is built first, so each refusal can be shown to leave it untouched.
  EXPECT_DMR_OK(DMR_BuildTorvexImage(&good->buffer, &h.value, 0, nullptr, 0));
  const int kept = h.value;
  struct Case {
    const char* what;
    int32_t format;
    void (*spoil)(ImageBuffer&);
    unsigned flags;
    int code;
    const char* message;
  };
  // The expected byte counts at 4x4 are: 48 for three 8-bit samples per pixel, 96 for three 16-bit
  // samples, 24 for packed 12-bit mono (16 pixels at 1.5 bytes), 24 for 4:1:1, and 32 for 4:2:2
  // planar (16 luma bytes plus two 8-byte chroma planes).
  const Case cases[] = {
      {"null data", ibpfRGB888Packed, [](ImageBuffer& b) { b.vpData = nullptr; }, 0, DMR_INVALID_PARAMETER,
       "Invalid value for 'pSrcBuf->vpData'(NULL)"},
      {"width 0", ibpfRGB888Packed, [](ImageBuffer& b) { b.iWidth = 0; }, 0, DEV_INPUT_PARAM_INVALID,
       "Invalid image size(0x4) of pixel format 'ibpfRGB888Packed'"},
      {"negative height", ibpfMono8, [](ImageBuffer& b) { b.iHeight = -4; }, 0, DEV_INPUT_PARAM_INVALID,
       "Invalid image size(4x-4) of pixel format 'ibpfMono8'"},
      {"no channels", ibpfRGB888Packed, [](ImageBuffer& b) { b.iChannelCount = 0; }, 0, DEV_INPUT_PARAM_INVALID,
       "Pixel format 'ibpfRGB888Packed' needs 3 channels, the buffer has 0"},
      {"data too small", ibpfRGB888Packed, [](ImageBuffer& b) { b.iDataSize -= 1; }, 0, DEV_INPUT_PARAM_INVALID,
       "A 4x4 'ibpfRGB888Packed' buffer needs 48 bytes of data, the buffer has 47"},
      {"data too small for 16 bits", ibpfRGB161616Packed, [](ImageBuffer& b) { b.iDataSize = 48; }, 0,
       DEV_INPUT_PARAM_INVALID, "A 4x4 'ibpfRGB161616Packed' buffer needs 96 bytes of data, the buffer has 48"},
      {"packed mono12 too small", ibpfMono12Packed_V1, [](ImageBuffer& b) { b.iDataSize = 23; }, 0,
       DEV_INPUT_PARAM_INVALID, "A 4x4 'ibpfMono12Packed_V1' buffer needs 24 bytes of data, the buffer has 23"},
      {"4:1:1 too small", ibpfYUV411_UYYVYY_Packed, [](ImageBuffer& b) { b.iDataSize = 20; }, 0,
       DEV_INPUT_PARAM_INVALID, "A 4x4 'ibpfYUV411_UYYVYY_Packed' buffer needs 24 bytes of data, the buffer has 20"},
      {"planar without channel records", ibpfRGB888Planar, [](ImageBuffer& b) { b.pChannelData = nullptr; }, 0,
       DMR_INVALID_PARAMETER, "Invalid value for 'pSrcBuf->pChannelData'(NULL)"},
      {"plane beyond the data", ibpfRGB888Planar, [](ImageBuffer& b) { b.pChannelData[2].iChannelOffset = 40; }, 0,
       DEV_INPUT_PARAM_INVALID, "Channel 2 of the 4x4 'ibpfRGB888Planar' buffer lies outside its 48 bytes of data"},
      {"negative plane offset", ibpfYUV444Planar, [](ImageBuffer& b) { b.pChannelData[0].iChannelOffset = -1; }, 0,
       DEV_INPUT_PARAM_INVALID, "Channel 0 of the 4x4 'ibpfYUV444Planar' buffer lies outside its 48 bytes of data"},
      {"chroma pitch too small", ibpfYUV422Planar, [](ImageBuffer& b) { b.pChannelData[1].iLinePitch = 1; }, 0,
       DEV_INPUT_PARAM_INVALID, "Channel 1 of the 4x4 'ibpfYUV422Planar' buffer lies outside its 32 bytes of data"},
      {"direct use needs three whole planes of data", ibpfRGBx888Planar,
       [](ImageBuffer& b) {
         // With flag 1 the bands are laid one after the other over the data, so three whole planes
         // need 3*16 = 48 bytes, whatever the channel offsets say.
         for (int k = 0; k < 3; ++k) b.pChannelData[k].iChannelOffset = 0;
         b.iDataSize = 47;
       },
       1,
       DEV_INPUT_PARAM_INVALID, "A 4x4 'ibpfRGBx888Planar' buffer needs 48 bytes of data, the buffer has 47"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto src = makeSource(c.format, 4, 4);
    // The source starts out valid and is spoiled in exactly one field.
    c.spoil(src->buffer);
    int code = 0;
    EXPECT_EQ(DMR_BuildTorvexImage(&src->buffer, &h.value, c.flags, nullptr, 0), c.code);
    EXPECT_EQ(lastError(&code), c.message);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(h.value, kept);
    // A build without reuse frees the old buffer, as shown above. The kept buffer still answering
    // shows that these checks run before that step.
    EXPECT_EQ(inquire(kept, IPL_XSIZE), 4) << "the destination was not freed";
  }
}

TEST(TorvexBuild, UnsupportedFormats) {
  struct {
    int32_t format;
    int code;
    const char* message;
  } const cases[] = {
      {ibpfAuto, DEV_UNSUPPORTED_PARAMETER, "Pixel format 'ibpfAuto' is not supported by this function"},
      {ibpfRaw, DEV_UNSUPPORTED_PARAMETER, "Pixel format 'ibpfRaw' is not supported by this function"},
      {19, DEV_UNSUPPORTED_PARAMETER, "Unsupported pixel format value((19))"},
      {31, DEV_UNSUPPORTED_PARAMETER, "Unsupported pixel format value((31))"},
  };
  // Named formats outside the supported set are refused by name; numbers the table does not name
  // are reported as numbers.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    auto src = makeSource(ibpfMono8, 4, 4);
    src->buffer.iPixelFormat = c.format;
    int handle = -1;
    int code = 0;
    EXPECT_EQ(DMR_BuildTorvexImage(&src->buffer, &handle, 0, nullptr, 0), c.code);
    EXPECT_EQ(lastError(&code), c.message);
    EXPECT_EQ(code, c.code);
    // A refusal writes nothing into the handle.
    EXPECT_EQ(handle, -1);
  }
}

TEST(TorvexBuild, ReservedArgumentsAndNullPointers) {
  auto src = makeSource(ibpfMono8, 4, 4);
  int handle = -1;
  int reserved = 0;
  // Each lambda is run with its expected return value and message. The last case shows that the
  // reserved arguments are checked before the source pointer.
  const kt_test::NullPointerCase cases[] = {
      {"DMR_BuildTorvexImage", "pBuffer", [&] { return DMR_BuildTorvexImage(nullptr, &handle, 0, nullptr, 0); },
       DMR_INVALID_PARAMETER, "Invalid value for 'pSrcBuf'(NULL)"},
      {"DMR_BuildTorvexImage", "phDstBuf",
       [&] { return DMR_BuildTorvexImage(&src->buffer, nullptr, 0, nullptr, 0); }, DMR_INVALID_PARAMETER,
       "Invalid value for 'hDstBuf'(NULL)"},
      {"DMR_BuildTorvexImage", "pReserved (not null)",
       [&] { return DMR_BuildTorvexImage(&src->buffer, &handle, 0, &reserved, 0); }, DEV_INPUT_PARAM_INVALID,
       "'pReserved' must be 0"},
      {"DMR_BuildTorvexImage", "reservedSize (not 0)",
       [&] { return DMR_BuildTorvexImage(&src->buffer, &handle, 0, nullptr, 4); }, DEV_INPUT_PARAM_INVALID,
       "'reservedSize' must be 0"},
      {"DMR_BuildTorvexImage", "pReserved before pBuffer",
       [&] { return DMR_BuildTorvexImage(nullptr, &handle, 0, &reserved, 0); }, DEV_INPUT_PARAM_INVALID,
       "'pReserved' must be 0"},
  };
  kt_test::expectNullPointerAnswers(cases);
  // No case may set the handle.
  EXPECT_EQ(handle, -1);
}

TEST(TorvexBuild, FreedOrNeverMadeHandlesWithReuseAreRefused) {
  auto src = makeSource(ibpfMono8, 4, 4);
  int handle = -1;
  EXPECT_DMR_OK(DMR_BuildTorvexImage(&src->buffer, &handle, 0, nullptr, 0));
  // The handle is freed here, so below it names no buffer.
  ASSERT_NE(IPL_BufFree(handle), 0);
  // A freed handle, a value never issued, and 0 are each tried as the buffer to reuse.
  for (const int stale : {handle, 999999, 0}) {
    SCOPED_TRACE(stale);
    int reused = stale;
    int code = 0;
    // With reuse, the buffer's usage type is inquired. That inquiry fails on a dead handle, so the
    // build is refused and the handle is left as it was passed.
    EXPECT_EQ(DMR_BuildTorvexImage(&src->buffer, &reused, 0x2, nullptr, 0), DEV_INTERNAL_ERROR);
    EXPECT_EQ(lastError(&code), "Failed to call IPL_BufInquire for IPL_USAGETYPE(code: 2)");
    EXPECT_EQ(reused, stale);
  }
  // Without reuse a stale handle is simply replaced.
  Handle h;
  h.value = handle;
  // Without reuse, the stale value is replaced by a new buffer, which Handle frees at the end.
  EXPECT_DMR_OK(DMR_BuildTorvexImage(&src->buffer, &h.value, 0, nullptr, 0));
  EXPECT_NE(h.value, handle);
}

// A driver handle that names no open device is answered without a message.
TEST(TorvexRequestBuffer, UnknownDeviceGivesDevNotFoundAndNoLastError) {
  int handle = -1;
  // A null message means no last error is expected. The third case passes a null destination, yet
  // it is answered as an unknown device, so the device is looked up before the pointer is checked.
  const kt_test::NullPointerCase cases[] = {
      {"DMR_GetTorvexRequestBuffer", "hDrv (unknown)", [&] { return DMR_GetTorvexRequestBuffer(0x1234, 0, &handle); },
       DMR_DEV_NOT_FOUND, nullptr},
      {"DMR_GetTorvexRequestBufferEx", "hDrv (unknown)",
       [&] { return DMR_GetTorvexRequestBufferEx(0x1234, 0, &handle, 0x3); }, DMR_DEV_NOT_FOUND, nullptr},
      {"DMR_GetTorvexRequestBufferEx", "phDstBuf with an unknown hDrv",
       [&] { return DMR_GetTorvexRequestBufferEx(INVALID_ID, 0, nullptr, 0); }, DMR_DEV_NOT_FOUND, nullptr},
  };
  kt_test::expectNullPointerAnswers(cases);
  EXPECT_EQ(handle, -1);
}

}  // namespace
