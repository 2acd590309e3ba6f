// Images of filled requests into a video stream, with the request's capture
// time, from a device whose tree is built in the test process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "acquisition/device_tree.h"
#include "ktDeviceManager.h"
#include "media/video_test_support.h"

namespace {

using kt_test::DeviceTree;
using kt_test::decodeToYuv422p;
using kt_test::probeFrameTimes;
using kt_test::probeStream;
using kt_test::ScratchDir;
using kt_test::videoLastError;

constexpr int kWidth = 32;
constexpr int kHeight = 16;
// A device handle that no device in this test was opened under.
constexpr HDRV kNotOpen = 0x7AB00001u;

// Publishes a packed YUV 4:2:2 image of the test pattern `n` in request r.
void publishPattern(DeviceTree& device, int r, int n) {
  ASSERT_TRUE(device.publishImage(r, ibpfYUV422Packed, kWidth, kHeight));
  // The buffer behind request r, sized for the 32×16 packed image just published.
  std::vector<unsigned char>& pixels = device.pixels(r);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // This is the same Y0 U Y1 V layout as fillYuyv. For x = 3, y = 1, byte 38 gets Y and byte
      // 39 gets V taken from pixel 2.
      pixels[(y * kWidth + x) * 2] = kt_test::patternY(x, y, n);
      pixels[(y * kWidth + x) * 2 + 1] = x % 2 == 0 ? kt_test::patternU(x, y, n) : kt_test::patternV(x - 1, y, n);
    }
  }
}

void expectRefusal(int result, int code, const std::string& message) {
  EXPECT_EQ(result, code);
  int lastCode = 0;
  EXPECT_EQ(videoLastError(&lastCode), message);
  EXPECT_EQ(lastCode, code);
}

TEST(VideoRequests, ImagesGoInWithTheirCaptureTimes) {
  DeviceTree device;
  const int64_t stamps[3] = {0, 40000, 100000};
  for (int r = 0; r < 3; ++r) {
    publishPattern(device, r, r);
    // The save takes each frame's time from this info value, in microseconds.
    device.setInfoInt(r, "TimeStamp_us", stamps[r]);
  }
  ScratchDir dir;
  const std::string file = dir.file("requests.mp4");
  HVIDEOSTREAM stream = nullptr;
  // Quality 95 keeps lossy coding error small enough for the pixel comparison below.
  ASSERT_EQ(DMR_OpenVideoStream(file.c_str(), kWidth, kHeight, vcH264, 95, 0, &stream), DMR_NO_ERROR)
      << videoLastError();
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(DMR_ImageRequestSaveToVideoStream(device.hDrv(), r, stream), DMR_NO_ERROR) << videoLastError();
  }
  ASSERT_EQ(DMR_CloseVideoStream(stream), DMR_NO_ERROR);

  const std::vector<double> times = probeFrameTimes(file);
  ASSERT_EQ(times.size(), 3u);
  EXPECT_NEAR(times[0], 0.0, 0.001);
  EXPECT_NEAR(times[1], 0.04, 0.001);
  // 0, 40000 and 100000 µs become 0, 0.04 and 0.1 s, with the first stamp as the origin.
  EXPECT_NEAR(times[2], 0.1, 0.001);
  // The frames are the requests' images.
  const std::vector<uint8_t> decoded = decodeToYuv422p(file);
  // Three frames of 32×16 at two bytes per pixel in 4:2:2 make 3072 bytes.
  ASSERT_EQ(decoded.size(), size_t{3} * kWidth * kHeight * 2);
  for (int n = 0; n < 3; ++n) {
    double error = 0;
    // Each frame's 1024 bytes start with its 512-byte Y plane; only luma is compared.
    const uint8_t* y = decoded.data() + size_t(n) * kWidth * kHeight * 2;
    for (int row = 0; row < kHeight; ++row) {
      for (int x = 0; x < kWidth; ++x) error += std::abs(y[row * kWidth + x] - kt_test::patternY(x, row, n));
    }
    // The mean absolute luma difference must stay under 2 of 255.
    EXPECT_LT(error / (kWidth * kHeight), 2.0) << "frame " << n;
  }
}

TEST(VideoRequests, RefusalsKeepTheirCodesAndReleaseTheDescriptor) {
  DeviceTree device;
  publishPattern(device, 0, 0);
  // Mono8 has no conversion to the encoder's format, so request 1 exists only to be refused.
  ASSERT_TRUE(device.publishImage(1, ibpfMono8, kWidth, kHeight));
  ScratchDir dir;
  HVIDEOSTREAM stream = nullptr;
  ASSERT_EQ(DMR_OpenVideoStream(dir.file("r").c_str(), kWidth, kHeight, vcH264, 50, 0, &stream), DMR_NO_ERROR);

  // A device that is not open: the code alone.
  phSetLastError(-1, "untouched");
  EXPECT_EQ(DMR_ImageRequestSaveToVideoStream(kNotOpen, 0, stream), DMR_DEV_NOT_FOUND);
  EXPECT_EQ(videoLastError(), "untouched");

  expectRefusal(DMR_ImageRequestSaveToVideoStream(device.hDrv(), 99, stream), DEV_INVALID_REQUEST_NUMBER,
                "Request number 99 is invalid. There are only 4 requests at the moment");
  // The request number is printed unsigned, so -1 appears as 4294967295.
  expectRefusal(DMR_ImageRequestSaveToVideoStream(device.hDrv(), -1, stream), DEV_INVALID_REQUEST_NUMBER,
                "Request number 4294967295 is invalid. There are only 4 requests at the moment");
  expectRefusal(DMR_ImageRequestSaveToVideoStream(device.hDrv(), 1, stream), DEV_INPUT_PARAM_INVALID,
                "Unsupported pixel format value(ibpfMono8(1))! No conversion implemented to format "
                "AV_PIX_FMT_YUV422P(4) of FFmpeg so far");
  const HVIDEOSTREAM unknown = reinterpret_cast<HVIDEOSTREAM>(0x4321);
  char text[128];
  std::snprintf(text, sizeof text, "The supplied stream handle(%p) does not refer to a known video stream",
                static_cast<void*>(unknown));
  // Any pointer not returned by DMR_OpenVideoStream is refused, and the message prints it with %p.
  expectRefusal(DMR_ImageRequestSaveToVideoStream(device.hDrv(), 0, unknown), PH_INVALID_INPUT_PARAMETER, text);
  expectRefusal(DMR_ImageRequestSaveToVideoStream(device.hDrv(), 0, nullptr), DMR_INVALID_PARAMETER,
                "Invalid value for 'hVideoStream'(NULL)");

  // After all the refusals the stream still accepts request 0, and it is the only frame in the
  // file.
  EXPECT_EQ(DMR_ImageRequestSaveToVideoStream(device.hDrv(), 0, stream), DMR_NO_ERROR) << videoLastError();
  ASSERT_EQ(DMR_CloseVideoStream(stream), DMR_NO_ERROR);
  EXPECT_EQ(probeStream(dir.file("r.mp4"), "nb_read_frames"), "1");
  // Every descriptor taken above was released: the AddressSanitizer build
  // reports any that was not as a leak.
}

}  // namespace
