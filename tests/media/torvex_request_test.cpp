// DMR_GetTorvexRequestBuffer(Ex) with the simulated camera: every pixel
// format it captures, read back through libpx_base and checked against the
// camera's documented pattern; both flags; the Bayer parity of a request.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/pixel_formats.h"
#include "frame/null_pointer_cases.h"
#include "gorse/gorse_fixture.h"
#include "gorse/gorse_pattern.h"
#include "ktDeviceManager.h"
#include "px_base.h"
#include "tests/media/torvex_test_support.h"

namespace {

using gorse_test::Camera;
using torvex_test::inquire;
using torvex_test::readBand;

// Drives DMR_GetTorvexRequestBuffer and DMR_GetTorvexRequestBufferEx against an opened simulated
// camera. TorvexRequestTest writes the pixel format, size and Bayer parity settings, captures one
// request, and compares each band of the built buffer with gorse_test::expectedSample for the ramp
// pattern and that request's frame number. The tests check all known formats, reuse of one buffer
// across frames with flag 0x2, direct use of the request memory with flag 0x1, a Bayer parity
// carried by the request, and bad request numbers and pointers. Each captured request is unlocked
// once it has been checked, and Handle frees the built buffer at scope exit unless it holds -1.
struct Handle {
  int value = -1;
  ~Handle() {
    if (value != -1) IPL_BufFree(value);
  }
};

class TorvexRequestTest : public gorse_test::OpenCameraTest {
 protected:
  // All four settings are written on each call, so a parity from an earlier call is reset; -1
  // means no parity.
  void configure(int32_t format, int32_t width, int32_t height, int32_t bayerParity = -1) {
    ASSERT_EQ(gorse_test::setInt(cam().setting("PixelFormat"), format), 0) << format;
    ASSERT_EQ(gorse_test::setInt(cam().setting("Width"), width), 0);
    ASSERT_EQ(gorse_test::setInt(cam().setting("Height"), height), 0);
    ASSERT_EQ(gorse_test::setInt(cam().setting("BayerMosaicParity"), bayerParity), 0);
  }

  // Queues one request and waits for it; the request number.
  int32_t capture() {
    const int32_t queued = cam().single();
    EXPECT_GE(queued, 0);
    // Waits up to 5000 for a request and expects the one just queued; EXPECT rather than ASSERT
    // because the function returns a value, so callers check the number.
    const int32_t number = cam().waitFor(5000);
    EXPECT_EQ(number, queued);
    return number;
  }

  // The ramp depends on the frame number, so it is read from the request's own info.
  uint64_t frameOf(int32_t number) {
    return static_cast<uint64_t>(gorse_test::getInt64(cam().request(number, "Info/FrameNr")));
  }

  // Every band of the built buffer against the camera's ramp.
  void expectRamp(int handle, int32_t format, int32_t w, int32_t h, uint64_t frame) {
    // The band count comes from the format's component count, e.g. 3 for a packed RGB format and 1
    // for a mono one.
    const int bands = gorse_test::componentCount(format);
    ASSERT_EQ(inquire(handle, IPL_NB_BANDS), bands);
    for (int c = 0; c < bands; ++c) {
      const std::vector<uint32_t> got = readBand(handle, c, w, h);
      ASSERT_EQ(got.size(), static_cast<size_t>(w) * h);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
          ASSERT_EQ(got[static_cast<size_t>(y) * w + x], gorse_test::expectedSample(format, gorse_test::kRamp, w, x, y, frame, c))
              << kt::pixelFormatName(format) << " band " << c << " at (" << x << ", " << y << ")";
    }
  }
};

std::vector<int32_t> allFormats() {
  std::vector<int32_t> formats;
  // Walks the numeric range and keeps the values isKnownPixelFormat accepts, so gaps in the
  // enumeration are skipped.
  for (int32_t f = ibpfMono8; f <= ibpfRGB888Planar; ++f)
    if (kt::isKnownPixelFormat(f)) formats.push_back(f);
  return formats;
}

TEST_F(TorvexRequestTest, EveryFormatOfTheCameraReadsBackAsItsPattern) {
  // 44 pixels: the vector kernels' blocks and a tail; a multiple of 4.
  const int32_t w = 44, h = 5;
  for (const int32_t format : allFormats()) {
    SCOPED_TRACE(kt::pixelFormatName(format));
    configure(format, w, h);
    const int32_t number = capture();
    ASSERT_GE(number, 0);
    Handle buffer;
    ASSERT_EQ(DMR_GetTorvexRequestBuffer(cam().hDrv(), number, &buffer.value), 0) << gorse_test::lastError();
    EXPECT_EQ(inquire(buffer.value, IPL_USAGETYPE), IPL_UT_IMAGE);
    expectRamp(buffer.value, format, w, h, frameOf(number));
    // Unlocking hands the request back so the next capture can use it.
    EXPECT_EQ(cam().unlock(number), 0);
  }
}

TEST_F(TorvexRequestTest, ReuseAcrossFramesKeepsTheBuffer) {
  configure(ibpfRGB888Packed, 64, 8);
  Handle buffer;
  int first = -1;
  for (int i = 0; i < 3; ++i) {
    const int32_t number = capture();
    // Flag 0x2 makes each frame reuse the buffer, so its handle must stay the one from the first
    // frame.
    ASSERT_EQ(DMR_GetTorvexRequestBufferEx(cam().hDrv(), number, &buffer.value, 0x2), 0) << gorse_test::lastError();
    if (i == 0) first = buffer.value;
    EXPECT_EQ(buffer.value, first);
    expectRamp(buffer.value, ibpfRGB888Packed, 64, 8, frameOf(number));
    EXPECT_EQ(cam().unlock(number), 0);
  }
}

// With flag 0x1 a mono image is used where it lies in the request's memory;
// a packed colour image is made planar there.
TEST_F(TorvexRequestTest, DirectUseOfTheRequestMemory) {
  for (const int32_t format : {ibpfMono8, ibpfMono12, ibpfRGB888Packed, ibpfRGB161616Packed, ibpfRGBx888Packed}) {
    SCOPED_TRACE(kt::pixelFormatName(format));
    configure(format, 48, 6);
    const int32_t number = capture();
    Handle buffer;
    ASSERT_EQ(DMR_GetTorvexRequestBufferEx(cam().hDrv(), number, &buffer.value, 0x1), 0) << gorse_test::lastError();
    expectRamp(buffer.value, format, 48, 6, frameOf(number));
    int pitch = 0;
    void* p = nullptr;
    // A nonzero result is treated as success; the pointer is released right away, and only its
    // value is compared afterwards.
    ASSERT_NE(IPL_GetPtrEx(buffer.value, IPL_ACCESS_READ, 0, 0, 0, 0, 0, 48, 6, &pitch, &p), 0);
    IPL_ReleasePtrEx(buffer.value, IPL_ACCESS_READ, 0, 0, 0, 0, 0, 48, 6, p);
    // With flag 0x1 the buffer's first plane starts at the request's image data, for packed colour
    // formats too.
    EXPECT_EQ(p, gorse_test::getPointer(cam().request(number, "Image/Data")));
    // The pitch reported is 48, the width, for each listed format.
    EXPECT_EQ(pitch, 48);
    // Freed before the request goes back to the driver.
    ASSERT_NE(IPL_BufFree(buffer.value), 0);
    // Reset so Handle's destructor does not free the buffer a second time.
    buffer.value = -1;
    EXPECT_EQ(cam().unlock(number), 0);
  }
}

TEST_F(TorvexRequestTest, BayerParityOfTheRequest) {
  // Parity 2 on a mono format makes the request carry a Bayer mosaic.
  configure(ibpfMono8, 32, 4, 2);
  int32_t number = capture();
  Handle buffer;
  ASSERT_EQ(DMR_GetTorvexRequestBuffer(cam().hDrv(), number, &buffer.value), 0) << gorse_test::lastError();
  EXPECT_EQ(inquire(buffer.value, IPL_USAGETYPE), IPL_UT_BAYER);
  EXPECT_EQ(inquire(buffer.value, IPL_BAYER_PARITY), 2);
  EXPECT_EQ(inquire(buffer.value, IPL_NB_BANDS), 1);
  expectRamp(buffer.value, ibpfMono8, 32, 4, frameOf(number));
  EXPECT_EQ(cam().unlock(number), 0);

  // The next frame without a parity does not fit the Bayer buffer.
  configure(ibpfMono8, 32, 4, -1);
  number = capture();
  const int kept = buffer.value;
  // Flag 0x2 tries to reuse the Bayer buffer for a frame without parity, which fails validation.
  EXPECT_EQ(DMR_GetTorvexRequestBufferEx(cam().hDrv(), number, &buffer.value, 0x2), DEV_INTERNAL_ERROR);
  int code = 0;
  EXPECT_EQ(kt_test::lastErrorMessage(&code), "Buffer type mismatch(is: 15, must be 1)");
  EXPECT_EQ(code, DEV_INTERNAL_ERROR);
  // The failed reuse leaves the caller's handle unchanged.
  EXPECT_EQ(buffer.value, kept);
  // Without reuse it is replaced by a plain image.
  ASSERT_EQ(DMR_GetTorvexRequestBuffer(cam().hDrv(), number, &buffer.value), 0) << gorse_test::lastError();
  EXPECT_EQ(inquire(buffer.value, IPL_USAGETYPE), IPL_UT_IMAGE);
  EXPECT_EQ(cam().unlock(number), 0);
}

TEST_F(TorvexRequestTest, BadRequestNumbersAndPointers) {
  configure(ibpfMono8, 16, 2);
  int handle = -1;
  // -1 as an unsigned 32-bit request number prints as 4294967295; the count of 4 is the number of
  // requests the camera holds in this fixture.
  const kt_test::NullPointerCase cases[] = {
      {"DMR_GetTorvexRequestBuffer", "requestNr 99", [&] { return DMR_GetTorvexRequestBuffer(cam().hDrv(), 99, &handle); },
       DEV_INVALID_REQUEST_NUMBER, "Request number 99 is invalid. There are only 4 requests at the moment"},
      {"DMR_GetTorvexRequestBufferEx", "requestNr -1",
       [&] { return DMR_GetTorvexRequestBufferEx(cam().hDrv(), -1, &handle, 0); }, DEV_INVALID_REQUEST_NUMBER,
       "Request number 4294967295 is invalid. There are only 4 requests at the moment"},
      {"DMR_GetTorvexRequestBuffer", "phDstBuf", [&] { return DMR_GetTorvexRequestBuffer(cam().hDrv(), 0, nullptr); },
       DMR_INVALID_PARAMETER, "Invalid value for 'hDstBuf'(NULL)"},
  };
  kt_test::expectNullPointerAnswers(cases);
  // None of the failing calls writes to the handle.
  EXPECT_EQ(handle, -1);
}

}  // namespace
