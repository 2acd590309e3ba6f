// Images captured by the simulated camera into video files: the decoded
// frames are the camera's documented pattern and the file's time line is
// the camera's capture times.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gorse/gorse_fixture.h"
#include "gorse/gorse_pattern.h"
#include "ktDeviceManager.h"
#include "media/video_test_support.h"

namespace {

using gorse_test::Camera;
using kt_test::decodeToYuv422p;
using kt_test::probeFrameTimes;
using kt_test::probeStream;
using kt_test::ScratchDir;

// Each frame is 64 by 32 pixels, so one decoded YUV 4:2:2 planar frame takes 64 * 32 * 2 = 4096
// bytes.
constexpr int kWidth = 64;
constexpr int kHeight = 32;

class VideoCamera : public gorse_test::OpenCameraTest {};

// One camera set-up: label names the instantiated test, format and pattern are applied to the
// camera, and codec picks both the encoder and the file extension.
struct CameraCase {
  const char* label;
  int32_t format;
  TVideoCodec codec;
  int pattern;
};

class VideoCameraTest : public VideoCamera, public ::testing::WithParamInterface<CameraCase> {};

TEST_P(VideoCameraTest, DecodedFramesAreTheCamerasPatternAtItsCaptureTimes) {
  const CameraCase& c = GetParam();
  Camera& cam = *camera_;
  // Every setting is applied before the stream is opened and before the first capture, so all five
  // frames share one format, size, pattern and rate.
  ASSERT_EQ(gorse_test::setInt(cam.setting("PixelFormat"), c.format), 0);
  ASSERT_EQ(gorse_test::setInt(cam.setting("Width"), kWidth), 0);
  ASSERT_EQ(gorse_test::setInt(cam.setting("Height"), kHeight), 0);
  ASSERT_EQ(gorse_test::setInt(cam.setting("TestPattern"), c.pattern), 0);
  ASSERT_EQ(gorse_test::setDouble(cam.setting("FrameRate_Hz"), 25.0), 0);

  ScratchDir dir;
  const std::string file = dir.file(c.codec == vcMPEG2 ? "camera.m2v" : "camera.mp4");
  HVIDEOSTREAM stream = nullptr;
  // Quality 100 and bitrate 20000 are passed for every case.
  ASSERT_EQ(DMR_OpenVideoStream(file.c_str(), kWidth, kHeight, c.codec, 100, 20000, &stream), DMR_NO_ERROR)
      << gorse_test::lastError();
  constexpr int kFrames = 5;
  std::vector<uint64_t> frameNumbers;
  std::vector<int64_t> stamps;
  // Each round triggers one capture, waits up to 5000 ms for its request, saves it, and reads the
  // frame number and time stamp from the same request before unlocking it.
  for (int n = 0; n < kFrames; ++n) {
    ASSERT_GE(cam.single(), 0);
    const int32_t number = cam.waitFor(5000);
    ASSERT_GE(number, 0);
    ASSERT_EQ(DMR_ImageRequestSaveToVideoStream(cam.hDrv(), number, stream), DMR_NO_ERROR)
        << gorse_test::lastError();
    // The camera's own frame number, not the loop index, is kept because the expected pattern is
    // computed from it.
    frameNumbers.push_back(static_cast<uint64_t>(gorse_test::getInt64(cam.request(number, "Info/FrameNr"))));
    stamps.push_back(gorse_test::getInt64(cam.request(number, "Info/TimeStamp_us")));
    ASSERT_EQ(cam.unlock(number), 0);
  }
  ASSERT_EQ(DMR_CloseVideoStream(stream), DMR_NO_ERROR);

  ASSERT_EQ(probeStream(file, "nb_read_frames"), std::to_string(kFrames));
  if (c.codec != vcMPEG2) {
    // MPEG-2 files have the fixed rate of 25 frames a second instead.
    const std::vector<double> times = probeFrameTimes(file);
    ASSERT_EQ(times.size(), static_cast<size_t>(kFrames));
    // Times are relative to the first capture: stamps of 1000000 and 1040000 us expect frame times
    // of 0.0 s and 0.04 s, within 1 ms.
    for (int n = 0; n < kFrames; ++n) EXPECT_NEAR(times[n], (stamps[n] - stamps[0]) / 1e6, 0.001) << n;
  }
  const std::vector<uint8_t> decoded = decodeToYuv422p(file);
  const size_t frameSize = size_t{kWidth} * kHeight * 2;
  ASSERT_EQ(decoded.size(), frameSize * kFrames);
  for (int n = 0; n < kFrames; ++n) {
    // In the planar layout Y takes 64 * 32 = 2048 bytes, then U and V take 1024 bytes each, so for
    // frame n U starts at n * 4096 + 2048 and V at n * 4096 + 3072.
    const uint8_t* planes[3] = {decoded.data() + n * frameSize, decoded.data() + n * frameSize + kWidth * kHeight,
                                decoded.data() + n * frameSize + kWidth * kHeight * 3 / 2};
    const int pitches[3] = {kWidth, kWidth / 2, kWidth / 2};
    double error = 0;
    int samples = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        for (int comp = 0; comp < 3; ++comp) {
          // Chroma planes are half width, so U and V are compared only at even x, at column x / 2.
          if (comp > 0 && x % 2 != 0) continue;
          const int expected = static_cast<int>(
              gorse_test::expectedSample(c.format, c.pattern, kWidth, x, y, frameNumbers[n], comp));
          const int got = planes[comp][y * pitches[comp] + (comp == 0 ? x : x / 2)];
          error += std::abs(got - expected);
          ++samples;
        }
      }
    }
    // The mean absolute difference over all compared samples must stay below 3, which leaves room
    // for lossy coding while still catching a wrong pattern or a wrong frame.
    EXPECT_LT(error / samples, 3.0) << "frame " << n << " (camera frame " << frameNumbers[n] << ")";
  }
}

const CameraCase kCameraCases[] = {
    {"H264PackedMovingBars", ibpfYUV422Packed, vcH264, gorse_test::kMovingBars},
    {"H264PlanarRamp", ibpfYUV422Planar, vcH264, gorse_test::kRamp},
    {"H265PackedColourBars", ibpfYUV422Packed, vcH265, gorse_test::kColourBars},
    {"Mpeg2PackedMovingBars", ibpfYUV422Packed, vcMPEG2, gorse_test::kMovingBars},
};
// The test name suffix is each case's label.
INSTANTIATE_TEST_SUITE_P(Camera, VideoCameraTest, ::testing::ValuesIn(kCameraCases),
                         [](const ::testing::TestParamInfo<CameraCase>& param) { return param.param.label; });

}  // namespace
