// Video streams through the exported interface: files written with each
// codec and read back with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ktDeviceManager.h"
#include "media/video_test_support.h"

namespace {

using kt_test::decodeToYuv422p;
using kt_test::fillYuv422Planar;
using kt_test::fillYuyv;
using kt_test::probeFrameTimes;
using kt_test::probeStream;
using kt_test::ScratchDir;
using kt_test::TestImage;
using kt_test::videoLastError;

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// Writes `count` frames of the test pattern, frame n at timestamps[n].
void writeFrames(HVIDEOSTREAM stream, int32_t format, const std::vector<int64_t>& timestamps, int width = kWidth,
                 int height = kHeight) {
  TestImage image(format, width, height);
  for (size_t n = 0; n < timestamps.size(); ++n) {
    if (format == ibpfYUV422Packed) {
      fillYuyv(image, static_cast<int>(n));
    } else {
      fillYuv422Planar(image, static_cast<int>(n));
    }
    EXPECT_VIDEO_OK(DMR_SaveImageBufferToVideoStream(stream, &image.buffer, timestamps[n]));
  }
}

std::vector<int64_t> evenTimes(int count, int64_t first_us, int64_t period_us) {
  std::vector<int64_t> times;
  for (int n = 0; n < count; ++n) times.push_back(first_us + n * period_us);
  return times;
}

struct CodecCase {
  TVideoCodec codec;
  int32_t pixelFormat;
  const char* name;       // as passed
  const char* written;    // the file that must appear
  const char* codecName;  // as ffprobe names it
};

class VideoCodecTest : public ::testing::TestWithParam<CodecCase> {};

TEST_P(VideoCodecTest, WritesAFileThatFFprobeReadsBack) {
  const CodecCase& c = GetParam();
  ScratchDir dir;
  HVIDEOSTREAM stream = nullptr;
  ASSERT_EQ(DMR_OpenVideoStream(dir.file(c.name).c_str(), kWidth, kHeight, c.codec, 90, 4000, &stream),
            DMR_NO_ERROR)
      << videoLastError();
  ASSERT_NE(stream, nullptr);
  writeFrames(stream, c.pixelFormat, evenTimes(12, 5000000, 40000));
  EXPECT_VIDEO_OK(DMR_CloseVideoStream(stream));

  const std::string file = dir.file(c.written);
  ASSERT_TRUE(std::filesystem::exists(file)) << file;
  EXPECT_EQ(probeStream(file, "codec_name"), c.codecName);
  EXPECT_EQ(probeStream(file, "width"), std::to_string(kWidth));
  EXPECT_EQ(probeStream(file, "height"), std::to_string(kHeight));
  EXPECT_EQ(probeStream(file, "pix_fmt"), "yuv422p");
  EXPECT_EQ(probeStream(file, "nb_read_frames"), "12");
}

const CodecCase kCodecCases[] = {
    {vcH264, ibpfYUV422Packed, "clip", "clip.mp4", "h264"},
    {vcH264, ibpfYUV422Planar, "clip.mp4", "clip.mp4", "h264"},
    {vcH265, ibpfYUV422Packed, "clip", "clip.mp4", "hevc"},
    {vcMPEG2, ibpfYUV422Packed, "clip", "clip.m2v", "mpeg2video"},
    {vcMPEG2, ibpfYUV422Planar, "clip.MP4", "clip.MP4.m2v", "mpeg2video"},
    {vcH264, ibpfYUV422Packed, "clip.MP4", "clip.MP4.mp4", "h264"},
};
INSTANTIATE_TEST_SUITE_P(Codecs, VideoCodecTest, ::testing::ValuesIn(kCodecCases),
                         [](const ::testing::TestParamInfo<CodecCase>& param) {
                           std::string name = std::to_string(param.index) + "_" + param.param.written;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

// The decoded frames are the frames written, within what lossy coding
// changes, whichever of the two layouts they came in.
TEST(VideoContent, DecodedFramesMatchTheWrittenPattern) {
  for (int32_t format : {ibpfYUV422Packed, ibpfYUV422Planar}) {
    SCOPED_TRACE(format);
    ScratchDir dir;
    const std::string file = dir.file("content.mp4");
    HVIDEOSTREAM stream = nullptr;
    ASSERT_EQ(DMR_OpenVideoStream(file.c_str(), kWidth, kHeight, vcH264, 95, 0, &stream), DMR_NO_ERROR)
        << videoLastError();
    constexpr int kFrames = 6;
    writeFrames(stream, format, evenTimes(kFrames, 0, 40000));
    EXPECT_VIDEO_OK(DMR_CloseVideoStream(stream));

    const std::vector<uint8_t> decoded = decodeToYuv422p(file);
    const size_t frameSize = static_cast<size_t>(kWidth * kHeight * 2);
    ASSERT_EQ(decoded.size(), frameSize * kFrames);
    for (int n = 0; n < kFrames; ++n) {
      const uint8_t* y = decoded.data() + n * frameSize;
      const uint8_t* u = y + kWidth * kHeight;
      const uint8_t* v = u + kWidth * kHeight / 2;
      double error = 0;
      int worst = 0;
      for (int row = 0; row < kHeight; ++row) {
        for (int x = 0; x < kWidth; ++x) {
          const int dy = std::abs(y[row * kWidth + x] - kt_test::patternY(x, row, n));
          error += dy;
          worst = std::max(worst, dy);
          if (x % 2 == 0) {
            const int du = std::abs(u[row * kWidth / 2 + x / 2] - kt_test::patternU(x, row, n));
            const int dv = std::abs(v[row * kWidth / 2 + x / 2] - kt_test::patternV(x, row, n));
            error += du + dv;
            worst = std::max({worst, du, dv});
          }
        }
      }
      const double meanError = error / (kWidth * kHeight * 2);
      EXPECT_LT(meanError, 2.0) << "frame " << n;
      EXPECT_LT(worst, 40) << "frame " << n;
    }
  }
}

}  // namespace

namespace {

struct TimingCase {
  const char* label;
  TVideoCodec codec;
  std::vector<int64_t> timestamps;
  std::vector<double> frameTimes;  // seconds, as the file presents them
};

class VideoTimingTest : public ::testing::TestWithParam<TimingCase> {};

TEST_P(VideoTimingTest, FrameTimesFollowTheTimeStamps) {
  const TimingCase& c = GetParam();
  ScratchDir dir;
  const std::string file = dir.file(c.codec == vcMPEG2 ? "t.m2v" : "t.mp4");
  HVIDEOSTREAM stream = nullptr;
  ASSERT_EQ(DMR_OpenVideoStream(file.c_str(), kWidth, kHeight, c.codec, 80, 2000, &stream), DMR_NO_ERROR)
      << videoLastError();
  writeFrames(stream, ibpfYUV422Packed, c.timestamps);
  EXPECT_VIDEO_OK(DMR_CloseVideoStream(stream));
  const std::vector<double> times = probeFrameTimes(file);
  ASSERT_EQ(times.size(), c.frameTimes.size());
  for (size_t n = 0; n < times.size(); ++n) EXPECT_NEAR(times[n], c.frameTimes[n], 0.0015) << "frame " << n;
}

const TimingCase kTimingCases[] = {
    // A first time stamp of 0 is the origin like any other value.
    {"FirstStampZero", vcH264, {0, 40000, 80000, 120000}, {0, 0.04, 0.08, 0.12}},
    {"Offset", vcH264, {7000000, 7040000, 7100000, 7500000}, {0, 0.04, 0.1, 0.5}},
    {"H265", vcH265, {0, 33333, 66666, 100000}, {0, 0.033, 0.067, 0.1}},
    // Unknown capture times follow the frame before by one period (40 ms).
    {"Unknown", vcH264, {INT64_MIN, INT64_MIN, INT64_MIN}, {0, 0.04, 0.08}},
    {"UnknownAfterKnown", vcH264, {1000000, 1040000, INT64_MIN, 1200000}, {0, 0.04, 0.08, 0.2}},
    // A repeated or earlier time stamp keeps the frame, just after the one
    // before.
    {"Backwards", vcH264, {0, 40000, 40000, 20000, 120000}, {0, 0.04, 0.040001, 0.040002, 0.12}},
};
INSTANTIATE_TEST_SUITE_P(Stamps, VideoTimingTest, ::testing::ValuesIn(kTimingCases),
                         [](const ::testing::TestParamInfo<TimingCase>& param) { return param.param.label; });

}  // namespace

namespace {

// MPEG-2 files count time in 25ths of a second: frames captured at 30 per
// second that would fall on the time of the frame before are left out, so
// the file still lasts as long as the capture did.
TEST(VideoTiming, Mpeg2At30FramesPerSecondKeepsTheCaptureDuration) {
  ScratchDir dir;
  const std::string file = dir.file("thirty.m2v");
  HVIDEOSTREAM stream = nullptr;
  ASSERT_EQ(DMR_OpenVideoStream(file.c_str(), kWidth, kHeight, vcMPEG2, 80, 2000, &stream), DMR_NO_ERROR)
      << videoLastError();
  std::vector<int64_t> times;
  for (int n = 0; n < 30; ++n) times.push_back(static_cast<int64_t>(std::llround(n * 1000000.0 / 30)));
  writeFrames(stream, ibpfYUV422Packed, times);
  EXPECT_VIDEO_OK(DMR_CloseVideoStream(stream));
  EXPECT_EQ(probeStream(file, "r_frame_rate"), "25/1");
  // 25 frames at 25 per second: the 1 s the capture lasted.
  EXPECT_EQ(probeStream(file, "nb_read_frames"), "25");
}

}  // namespace

namespace {

// The bit rate (kbit/s) is used by MPEG-2 only; every value of its range
// gives a stream, the largest one as a 64-bit product in bit/s.
TEST(VideoBitRate, EveryMpeg2BitRateGivesAReadableFile) {
  for (unsigned int kbits : {0u, 1u, 8000u, 5000000u, 4294967295u}) {
    SCOPED_TRACE(kbits);
    ScratchDir dir;
    const std::string file = dir.file("rate.m2v");
    HVIDEOSTREAM stream = nullptr;
    ASSERT_EQ(DMR_OpenVideoStream(file.c_str(), kWidth, kHeight, vcMPEG2, 50, kbits, &stream), DMR_NO_ERROR)
        << videoLastError();
    writeFrames(stream, ibpfYUV422Packed, evenTimes(5, 0, 40000));
    EXPECT_VIDEO_OK(DMR_CloseVideoStream(stream));
    EXPECT_EQ(probeStream(file, "nb_read_frames"), "5");
  }
}

}  // namespace

namespace {

// A relative name with ':' is a file name, never taken for a protocol.
TEST(VideoFileNames, ARelativeNameWithAColonIsAFile) {
  ScratchDir dir;
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  HVIDEOSTREAM stream = nullptr;
  const int result = DMR_OpenVideoStream("cam1:x", kWidth, kHeight, vcH264, 50, 0, &stream);
  if (result == DMR_NO_ERROR) {
    writeFrames(stream, ibpfYUV422Packed, evenTimes(2, 0, 40000));
    EXPECT_VIDEO_OK(DMR_CloseVideoStream(stream));
  }
  std::filesystem::current_path(before);
  ASSERT_EQ(result, DMR_NO_ERROR) << videoLastError();
  EXPECT_EQ(probeStream(dir.file("cam1:x.mp4"), "nb_read_frames"), "2");
}

}  // namespace
