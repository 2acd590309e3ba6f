// The image builder's own class: loading its library, the Bayer buffers that
// only a request's parity reaches, and allocation and validation messages.
#include "media/torvex_image_builder.h"

#include <gtest/gtest.h>

#include <string>

#include "devices/media_objects.h"
#include "frame/null_pointer_cases.h"
#include "ktDeviceManager.h"
#include "px_base.h"
#include "tests/media/torvex_test_support.h"

namespace {

using torvex_test::inquire;
using torvex_test::makeSource;
using torvex_test::readBand;

// Tests kt::TorvexImageBuilder in four areas: how it reports a missing library or a missing symbol
// and keeps reporting it on each later build; how a Bayer parity on mono formats yields an
// IPL_UT_BAYER buffer that reuse with flag 0x2 accepts only with a parity; the error codes and
// messages of allocateTORVEXBuffer; and getChannelBitDepth and the builder's lifetime under
// DMR_Init and DMR_Close. lastError wraps kt_test::lastErrorMessage and passes its code out when a
// pointer is given. Handle frees an IPL buffer at scope exit unless it still holds -1, so a
// failing ASSERT does not leak it.
std::string lastError(int* code = nullptr) {
  int c = 0;
  std::string text = kt_test::lastErrorMessage(&c);
  if (code != nullptr) *code = c;
  return text;
}

struct Handle {
  int value = -1;
  ~Handle() {
    if (value != -1) IPL_BufFree(value);
  }
};

// The builders below load libpx_base by path: a sanitizer's loader hooks do
// not search this program's run path, and the library the test reads the
// bands with must be the same one.
TEST(TorvexBuilderLoad, MissingLibraryFailsEveryBuild) {
  kt::TorvexImageBuilder builder("libpx_base_not_installed");
  EXPECT_EQ(builder.status(), DMR_LIBRARY_NOT_FOUND);
  int code = 0;
  EXPECT_EQ(lastError(&code), "'libpx_base_not_installed.so' could not be loaded");
  EXPECT_EQ(code, DMR_LIBRARY_NOT_FOUND);
  // A null source is tried as well, to show that the load status is returned before the source is
  // looked at.
  auto src = makeSource(ibpfMono8, 4, 4);
  const ImageBuffer* sources[] = {&src->buffer, nullptr};
  for (const ImageBuffer* s : sources) {
    // These four values cover each combination of the 0x1 and 0x2 flag bits.
    for (const unsigned flags : {0u, 1u, 2u, 3u}) {
      int handle = -1;
      // Clearing the last error first shows that the message checked below is set again by this
      // build, not left over from the constructor.
      phSetLastError(0, "");
      EXPECT_EQ(builder.buildImage(s, -1, &handle, flags), DMR_LIBRARY_NOT_FOUND);
      // A null handle pointer with a valid parity still gets the load status rather than a
      // parameter error.
      EXPECT_EQ(builder.buildImage(s, 2, nullptr, flags), DMR_LIBRARY_NOT_FOUND);
      EXPECT_EQ(lastError(&code), "'libpx_base_not_installed.so' could not be loaded");
      // No failed build writes to the caller's handle.
      EXPECT_EQ(handle, -1);
    }
  }
}

TEST(TorvexBuilderLoad, MissingCallIsReported) {
  // By path: a sanitizer's loader hooks do not search the test's run path.
  kt::TorvexImageBuilder builder(KT_PARTIAL_PX_BASE_PATH);
  // The partial library defines IPL_BufAlloc but not IPL_BufAlloc2D, so the load succeeds and
  // binding stops at that symbol.
  EXPECT_EQ(builder.status(), DMR_EXPORTED_SYMBOL_NOT_FOUND);
  int code = 0;
  EXPECT_EQ(lastError(&code), std::string("The symbol 'IPL_BufAlloc2D' couldn't be found in ") + KT_PARTIAL_PX_BASE_PATH);
  EXPECT_EQ(code, DMR_EXPORTED_SYMBOL_NOT_FOUND);
  auto src = makeSource(ibpfMono8, 4, 4);
  int handle = -1;
  EXPECT_EQ(builder.buildImage(&src->buffer, -1, &handle, 0), DMR_EXPORTED_SYMBOL_NOT_FOUND);
}

TEST(TorvexBuilderBayer, ParityMakesABayerBufferThatValidatesOnlyWithParity) {
  kt::TorvexImageBuilder builder(KT_PX_BASE_PATH);
  ASSERT_EQ(builder.status(), 0) << lastError();
  struct {
    int32_t format;
    int bits;
  } const cases[] = {{ibpfMono8, 8}, {ibpfMono16, 16}, {ibpfMono12, 12}, {ibpfMono12Packed_V2, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(kt::pixelFormatName(c.format));
    auto src = makeSource(c.format, 6, 4);
    // Expected samples are computed from this copy, taken before the build, so the check does not
    // depend on what the build does with the source memory.
    const std::vector<uint8_t> original = src->bytes;
    Handle h;
    ASSERT_EQ(builder.buildImage(&src->buffer, 2, &h.value, 0), 0) << lastError();
    EXPECT_EQ(inquire(h.value, IPL_USAGETYPE), IPL_UT_BAYER);
    EXPECT_EQ(inquire(h.value, IPL_BAYER_PARITY), 2);
    EXPECT_EQ(inquire(h.value, IPL_NB_BANDS), 1);
    EXPECT_EQ(inquire(h.value, IPL_BITS_PER_SAMPLE), c.bits);
    const std::vector<uint32_t> band = readBand(h.value, 0, 6, 4);
    // 24 = 6 × 4 samples; i % 6 is x and i / 6 is y, so i = 13 checks the sample at (1, 2).
    for (int32_t i = 0; i < 24; ++i)
      ASSERT_EQ(band[static_cast<size_t>(i)],
                torvex_test::expectedSample(c.format, original, src->channels, 6, 0, i % 6, i / 6));

    // Reused with a parity it validates; without one it does not.
    EXPECT_EQ(builder.buildImage(&src->buffer, 1, &h.value, 0x2), 0) << lastError();
    int code = 0;
    const int kept = h.value;
    // Reusing the Bayer buffer with flag 0x2 but no parity fails validation with the buffer type
    // mismatch checked below.
    EXPECT_EQ(builder.buildImage(&src->buffer, -1, &h.value, 0x2), DEV_INTERNAL_ERROR);
    EXPECT_EQ(lastError(&code), "Buffer type mismatch(is: 15, must be 1)");
    // A failed reuse leaves the caller's handle as it was.
    EXPECT_EQ(h.value, kept);
  }
}

// Formats that are never Bayer images keep usage type 1 with a parity, and
// a buffer built that way validates with the same parity again.
TEST(TorvexBuilderBayer, ColourFormatsIgnoreTheParity) {
  kt::TorvexImageBuilder builder(KT_PX_BASE_PATH);
  ASSERT_EQ(builder.status(), 0);
  for (const int32_t format : {ibpfRGB888Packed, ibpfMono32, ibpfYUV422Packed}) {
    SCOPED_TRACE(kt::pixelFormatName(format));
    auto src = makeSource(format, 6, 4);
    Handle h;
    // Parity 3 is passed to formats that are not Bayer images; the build still succeeds.
    ASSERT_EQ(builder.buildImage(&src->buffer, 3, &h.value, 0), 0) << lastError();
    EXPECT_EQ(inquire(h.value, IPL_USAGETYPE), IPL_UT_IMAGE);
    // Reuse with the same parity validates against the IPL_UT_IMAGE buffer just built.
    EXPECT_EQ(builder.buildImage(&src->buffer, 3, &h.value, 0x2), 0) << lastError();
  }
}

TEST(TorvexBuilderAllocate, RefusalsAndMessages) {
  kt::TorvexImageBuilder builder(KT_PX_BASE_PATH);
  ASSERT_EQ(builder.status(), 0);
  uint8_t memory[64] = {};
  // Only the first two cases pass this 64-byte block as external memory; both formats refuse user
  // data before it is used.
  const IPL_UserData userData{-1, IPL_UD_EXTERNAL_MEMORY, memory};
  struct {
    const char* what;
    int32_t format;
    int w, h, parity;
    bool withUserData;
    int code;
    const char* message;
  } const cases[] = {
      {"packed mono12 over user memory", ibpfMono12Packed_V1, 4, 2, -1, true, DEV_INTERNAL_ERROR,
       "Can't use user data pointer for pixel format 'ibpfMono12Packed_V1'"},
      {"BGR101010 over user memory", ibpfBGR101010Packed_V2, 4, 2, -1, true, DEV_INTERNAL_ERROR,
       "Can't use user data pointer for pixel format 'ibpfBGR101010Packed_V2'"},
      {"mono8 that px_base refuses", ibpfMono8, 0, 2, -1, false, DEV_INTERNAL_ERROR,
       "Can't allocate buffer for pixel format 'ibpfMono8'(code: 3)"},
      {"two-byte mono that px_base refuses", ibpfMono10, 4, 0, -1, false, DEV_INTERNAL_ERROR,
       "(2 byte mono): Can't allocate buffer for pixel format 'ibpfMono10'(code: 3)"},
      {"three planes that px_base refuses", ibpfRGB888Packed, -1, 2, -1, false, DEV_INTERNAL_ERROR,
       "(3 planes): Can't allocate buffer for pixel format 'ibpfRGB888Packed'(code: 3)"},
      {"4:2:2 that px_base refuses", ibpfYUV422Packed, 0, 2, -1, false, DEV_INTERNAL_ERROR,
       "Can't allocate buffer for pixel format 'ibpfYUV422Packed'(code: 3)"},
      {"parity px_base refuses", ibpfMono8, 4, 2, 7, false, DEV_INTERNAL_ERROR,
       "Can't set Bayer parity (7) for pixel format 'ibpfMono8'(code: 5)"},
      {"parity px_base refuses, 2 bytes", ibpfMono14, 4, 2, 9, false, DEV_INTERNAL_ERROR,
       "(2 byte mono): Can't set Bayer parity (9) for pixel format 'ibpfMono14'(code: 5)"},
      {"ibpfRaw", ibpfRaw, 4, 2, -1, false, DEV_UNSUPPORTED_PARAMETER,
       "Pixel format 'ibpfRaw' is not supported by this function"},
      {"value 40", 40, 4, 2, -1, false, DEV_UNSUPPORTED_PARAMETER, "Unsupported pixel format value((40))"},
  };
  // A message prefix such as "(2 byte mono)" or "(3 planes)" names the allocation path taken, and
  // the trailing code is px_base's answer; a zero, negative or otherwise refused size or parity
  // makes px_base refuse.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ImageBuffer b{};
    b.iWidth = c.w;
    b.iHeight = c.h;
    b.iPixelFormat = c.format;
    // Starting from 77 rather than -1 shows that allocateTORVEXBuffer writes -1 on failure instead
    // of leaving the handle alone.
    int handle = 77;
    int code = 0;
    EXPECT_EQ(builder.allocateTORVEXBuffer(b, c.parity, &handle, c.withUserData ? &userData : nullptr), c.code);
    EXPECT_EQ(lastError(&code), c.message);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(handle, -1) << "no buffer is left behind";
  }
}

TEST(TorvexBuilderAllocate, ChannelBitDepths) {
  struct {
    int32_t format;
    int bits;
  } const cases[] = {{ibpfMono8, 8},           {ibpfRGBx888Planar, 8},  {ibpfYUV411_UYYVYY_Packed, 0},
                     {ibpfMono16, 16},         {ibpfRGB161616Packed, 16}, {ibpfMono10, 10},
                     {ibpfYUV422_UYVY_10Packed, 10}, {ibpfMono12Packed_V1, 12}, {ibpfRGB141414Packed, 14},
                     {ibpfMono32, 32},         {ibpfAuto, 0},           {19, 0}};
  // Formats without a single channel depth, here ibpfYUV411_UYYVYY_Packed, ibpfAuto and the value
  // 19, are expected to give 0.
  for (const auto& c : cases) EXPECT_EQ(kt::TorvexImageBuilder::getChannelBitDepth(c.format), c.bits) << c.format;
}

// The builder lives from the first build until the last DMR_Close.
TEST(TorvexBuilderLifetime, LastCloseDestroysTheBuilder) {
  HDMR hDmr = INVALID_ID;
  ASSERT_EQ(DMR_Init(&hDmr), 0) << lastError();
  auto src = makeSource(ibpfMono8, 4, 4);
  Handle h;
  // The result is not checked: the first build is what puts the builder into the media slot
  // checked next.
  DMR_BuildTorvexImage(&src->buffer, &h.value, 0, nullptr, 0);
  EXPECT_NE(kt::mediaObjects().find<kt::TorvexImageBuilder>(kt::MediaSlot::imageBuilder), nullptr);
  // A second DMR_Init raises the count of open users to two.
  ASSERT_EQ(DMR_Init(&hDmr), 0);
  // Closing once leaves one user, so the builder must survive.
  ASSERT_EQ(DMR_Close(), 0);
  EXPECT_NE(kt::mediaObjects().find<kt::TorvexImageBuilder>(kt::MediaSlot::imageBuilder), nullptr)
      << "not before the last close";
  // This is the last close, after which the slot is empty.
  ASSERT_EQ(DMR_Close(), 0);
  EXPECT_EQ(kt::mediaObjects().find<kt::TorvexImageBuilder>(kt::MediaSlot::imageBuilder), nullptr);
}

}  // namespace
