// Bad input to the video-stream functions: every refusal answers with its
// code and message, leaves no file behind, and never touches what it was not
// given.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frame/null_pointer_cases.h"
#include "ktDeviceManager.h"
#include "media/video_test_support.h"

namespace {

using kt_test::fillYuyv;
using kt_test::probeStream;
using kt_test::ScratchDir;
using kt_test::TestImage;
using kt_test::videoLastError;

// Every stream and image here is 32 by 16 pixels: packed YUV 4:2:2 has 64-byte lines and 1024
// bytes in all, the numbers the refusal messages below expect.
constexpr int kWidth = 32;
constexpr int kHeight = 16;

// Builds the message expected for a handle that names no open stream, with the handle printed
// through %p.
std::string handleText(HVIDEOSTREAM h) {
  char text[128];
  std::snprintf(text, sizeof text, "The supplied stream handle(%p) does not refer to a known video stream",
                static_cast<void*>(h));
  return text;
}

// Expects `result` to be `code` with `message` as the last error.
void expectRefusal(int result, int code, const std::string& message) {
  // Checks both the returned code and the last error, so a refusal must report the same code it
  // returns.
  EXPECT_EQ(result, code);
  int lastCode = 0;
  EXPECT_EQ(videoLastError(&lastCode), message);
  EXPECT_EQ(lastCode, code);
}

TEST(VideoNullPointers, AreAnsweredWithTheirNames) {
  ImageBuffer buffer{};
  HVIDEOSTREAM stream = nullptr;
  const char* name = "x";
  // The pBuffer case passes the made-up handle 1, yet the expected answer names pBuffer, so the
  // null buffer must be reported before the handle is looked up.
  const kt_test::NullPointerCase cases[] = {
      {"DMR_OpenVideoStream", "pFileName",
       [&] { return DMR_OpenVideoStream(nullptr, 64, 48, vcH264, 50, 0, &stream); }, DMR_INVALID_PARAMETER,
       "Invalid value for 'pFileName'(NULL)"},
      {"DMR_OpenVideoStream", "pHVideoStream",
       [&] { return DMR_OpenVideoStream(name, 64, 48, vcH264, 50, 0, nullptr); }, DMR_INVALID_PARAMETER,
       "Invalid value for 'pHVideoStream'(NULL)"},
      {"DMR_CloseVideoStream", "hVideoStream", [] { return DMR_CloseVideoStream(nullptr); },
       DMR_INVALID_PARAMETER, "Invalid value for 'hVideoStream'(NULL)"},
      {"DMR_PauseVideoStream", "hVideoStream", [] { return DMR_PauseVideoStream(nullptr); },
       DMR_INVALID_PARAMETER, "Invalid value for 'hVideoStream'(NULL)"},
      {"DMR_ResumeVideoStream", "hVideoStream", [] { return DMR_ResumeVideoStream(nullptr); },
       DMR_INVALID_PARAMETER, "Invalid value for 'hVideoStream'(NULL)"},
      {"DMR_IsVideoStreamPaused", "hVideoStream", [] { return DMR_IsVideoStreamPaused(nullptr); },
       DMR_INVALID_PARAMETER, "Invalid value for 'hVideoStream'(NULL)"},
      {"DMR_SaveImageBufferToVideoStream", "hVideoStream",
       [&] { return DMR_SaveImageBufferToVideoStream(nullptr, &buffer, 0); }, DMR_INVALID_PARAMETER,
       "Invalid value for 'hVideoStream'(NULL)"},
      {"DMR_SaveImageBufferToVideoStream", "pBuffer",
       [] { return DMR_SaveImageBufferToVideoStream(reinterpret_cast<HVIDEOSTREAM>(1), nullptr, 0); },
       DMR_INVALID_PARAMETER, "Invalid value for 'pBuffer'(NULL)"},
  };
  kt_test::expectNullPointerAnswers(cases);
}

TEST(VideoInit, ChecksItsReservedArgumentsAndLoads) {
  int dummy = 0;
  // A non-null pReserved and a non-zero reserved are each refused by name.
  expectRefusal(DMR_InitVideoStreamAPI(&dummy, 0), DEV_INPUT_PARAM_INVALID, "'pReserved' must be 0");
  expectRefusal(DMR_InitVideoStreamAPI(nullptr, 1), DEV_INPUT_PARAM_INVALID, "'reserved' must be 0");
  // Calling with valid arguments twice succeeds both times, so repeated initialisation is
  // accepted.
  EXPECT_VIDEO_OK(DMR_InitVideoStreamAPI(nullptr, 0));
  EXPECT_VIDEO_OK(DMR_InitVideoStreamAPI(nullptr, 0));
}

struct OpenCase {
  const char* label;
  const char* name;  // in the scratch folder
  int width;
  int height;
  int codec;
  unsigned int quality;
  unsigned int bitrate;
  int code;
  // The message is used as a printf format; cases without %s simply ignore the file name argument.
  const char* message;  // "%s" stands for the full file name
};

class VideoOpenRefusalTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(VideoOpenRefusalTest, AnswersWithCodeAndMessageAndLeavesNoFile) {
  const OpenCase& c = GetParam();
  ScratchDir dir;
  // A regular file where a folder would have to be.
  std::ofstream(dir.file("plain")) << "not a folder";
  const std::string name = dir.file(c.name);
  // The handle starts at a marker value so any write to it on a refusal is detected.
  HVIDEOSTREAM stream = reinterpret_cast<HVIDEOSTREAM>(0x77);
  const int result =
      DMR_OpenVideoStream(name.c_str(), c.width, c.height, static_cast<TVideoCodec>(c.codec), c.quality, c.bitrate, &stream);
  std::string full = name;
  // Known codecs get their extension: clip with vcH264 expects the name clip.mp4 in the message,
  // while the unknown codec 99 keeps the bare name.
  if (c.codec == vcH264 || c.codec == vcH265) full += ".mp4";
  if (c.codec == vcMPEG2) full += ".m2v";
  char message[1024];
  std::snprintf(message, sizeof message, c.message, full.c_str());
  expectRefusal(result, c.code, message);
  EXPECT_EQ(stream, reinterpret_cast<HVIDEOSTREAM>(0x77)) << "the handle is written only on success";
  std::vector<std::string> left;
  // Anything in the folder besides plain counts as a file left behind by the refused open.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().filename() != "plain") left.push_back(entry.path().string());
  }
  EXPECT_TRUE(left.empty()) << left.front();
}

constexpr const char* kOpenX264 = "Failed to open codec 'libx264'. Supported Codecs: libx264, libx265, mpeg2video";
constexpr const char* kOpenMpeg2 =
    "Failed to open codec 'mpeg2video'. Supported Codecs: libx264, libx265, mpeg2video";
constexpr const char* kNoFolder =
    "Failed to write to file '%s'. Please check if the folder exists and is writeable.";

// Width and height faults of every sign, oddness and size are only found when the codec opens, so
// they all share the codec-open message of their encoder.
const OpenCase kOpenCases[] = {
    {"UnknownCodec", "clip", 64, 48, 99, 50, 0, PH_INVALID_INPUT_PARAMETER,
     "Unsupported video codec(UNKNOWN TVideoCodec(99)(99)) for '%s'"},
    {"Quality101", "clip", 64, 48, vcH264, 101, 0, DMR_INVALID_PARAMETER,
     "Invalid value for 'quality_pc'. Must be in the range of 0 to 100."},
    {"WidthZero", "clip", 0, 48, vcH264, 50, 0, DEV_INTERNAL_ERROR, kOpenX264},
    {"HeightZero", "clip", 64, 0, vcH264, 50, 0, DEV_INTERNAL_ERROR, kOpenX264},
    {"WidthNegative", "clip", -64, 48, vcH264, 50, 0, DEV_INTERNAL_ERROR, kOpenX264},
    {"HeightNegative", "clip", 64, -48, vcMPEG2, 50, 2000, DEV_INTERNAL_ERROR, kOpenMpeg2},
    {"WidthOdd", "clip", 63, 48, vcH264, 50, 0, DEV_INTERNAL_ERROR, kOpenX264},
    {"Huge", "clip", 100000, 100000, vcH264, 50, 0, DEV_INTERNAL_ERROR, kOpenX264},
    {"MissingFolder", "missing/clip", 64, 48, vcH264, 50, 0, DEV_INTERNAL_ERROR, kNoFolder},
    {"FileAsFolder", "plain/clip", 64, 48, vcMPEG2, 50, 2000, DEV_INTERNAL_ERROR, kNoFolder},
};
INSTANTIATE_TEST_SUITE_P(Open, VideoOpenRefusalTest, ::testing::ValuesIn(kOpenCases),
                         [](const ::testing::TestParamInfo<OpenCase>& param) { return param.param.label; });

// A stream open for the tests below.
class OpenStream : public ::testing::Test {
 protected:
  // Every fixture test starts with an open H.264 stream of the standard size; a failed open stops
  // the test with the last error.
  void SetUp() override {
    file_ = dir_.file("s.mp4");
    ASSERT_EQ(DMR_OpenVideoStream(file_.c_str(), kWidth, kHeight, vcH264, 50, 0, &stream_), DMR_NO_ERROR)
        << videoLastError();
  }
  // Closes only a stream still open; close() clears stream_, so a stream is never closed twice.
  void TearDown() override {
    if (stream_ != nullptr) EXPECT_VIDEO_OK(DMR_CloseVideoStream(stream_));
  }
  // Keeps the closed handle in closed_ so tests can pass the stale value back in.
  void close() {
    EXPECT_VIDEO_OK(DMR_CloseVideoStream(stream_));
    closed_ = stream_;
    stream_ = nullptr;
  }

  ScratchDir dir_;
  std::string file_;
  HVIDEOSTREAM stream_ = nullptr;
  HVIDEOSTREAM closed_ = nullptr;
};

using VideoHandles = OpenStream;

TEST_F(VideoHandles, AClosedOrMadeUpHandleIsRefusedByEveryFunction) {
  TestImage image(ibpfYUV422Packed, kWidth, kHeight);
  fillYuyv(image, 0);
  // One frame is written before the close so the closed file has a video stream to probe.
  EXPECT_VIDEO_OK(DMR_SaveImageBufferToVideoStream(stream_, &image.buffer, 0));
  close();
  // Values never given out: small numbers, and addresses of real objects
  // that are not streams.
  int local = 0;
  // The closed handle, a small number, a stack address and the address of a buffer are all refused
  // with the same code and message by each of the five functions.
  const HVIDEOSTREAM handles[] = {closed_, reinterpret_cast<HVIDEOSTREAM>(0x1234),
                                  reinterpret_cast<HVIDEOSTREAM>(&local),
                                  reinterpret_cast<HVIDEOSTREAM>(&image.buffer)};
  for (HVIDEOSTREAM h : handles) {
    // Each failure is labelled with the handle that produced it.
    SCOPED_TRACE(static_cast<void*>(h));
    const std::string text = handleText(h);
    expectRefusal(DMR_CloseVideoStream(h), PH_INVALID_INPUT_PARAMETER, text);
    expectRefusal(DMR_PauseVideoStream(h), PH_INVALID_INPUT_PARAMETER, text);
    expectRefusal(DMR_ResumeVideoStream(h), PH_INVALID_INPUT_PARAMETER, text);
    expectRefusal(DMR_IsVideoStreamPaused(h), PH_INVALID_INPUT_PARAMETER, text);
    expectRefusal(DMR_SaveImageBufferToVideoStream(h, &image.buffer, 0), PH_INVALID_INPUT_PARAMETER, text);
  }
  // The closed stream's file is complete.
  EXPECT_EQ(probeStream(file_, "codec_name"), "h264");
}

TEST_F(VideoHandles, HandlesAreNeverGivenOutTwice) {
  HVIDEOSTREAM first = stream_;
  close();
  HVIDEOSTREAM second = nullptr;
  // A stream opened after the close must get a handle that differs from the closed one, so the
  // stale handle still names no stream.
  ASSERT_EQ(DMR_OpenVideoStream(dir_.file("t").c_str(), kWidth, kHeight, vcH264, 50, 0, &second), DMR_NO_ERROR);
  EXPECT_NE(second, first);
  expectRefusal(DMR_PauseVideoStream(first), PH_INVALID_INPUT_PARAMETER, handleText(first));
  // A fresh stream answers DMR_NOT_INITIALIZED, which here means not paused.
  EXPECT_EQ(DMR_IsVideoStreamPaused(second), DMR_NOT_INITIALIZED);
  EXPECT_VIDEO_OK(DMR_CloseVideoStream(second));
}

using VideoPause = OpenStream;

TEST_F(VideoPause, PauseAndResumeFollowTheStreamsState) {
  // Sets a marker last error so the next check can show that the not-paused answer leaves it
  // untouched.
  phSetLastError(-1, "untouched");
  EXPECT_EQ(DMR_IsVideoStreamPaused(stream_), DMR_NOT_INITIALIZED);
  int code = 0;
  EXPECT_EQ(videoLastError(&code), "untouched") << "'not paused' is an answer, not an error";
  // Resume is refused while the stream is running, and a second pause is refused with DMR_BUSY
  // once paused.
  expectRefusal(DMR_ResumeVideoStream(stream_), DMR_EXECUTION_PROHIBITED,
                "This stream is not paused right now thus it cannot be resumed");
  EXPECT_VIDEO_OK(DMR_PauseVideoStream(stream_));
  EXPECT_EQ(DMR_IsVideoStreamPaused(stream_), DMR_NO_ERROR);
  expectRefusal(DMR_PauseVideoStream(stream_), DMR_BUSY, "This stream in paused mode already");
  TestImage image(ibpfYUV422Packed, kWidth, kHeight);
  fillYuyv(image, 0);
  // A frame offered while paused is refused and never written.
  expectRefusal(DMR_SaveImageBufferToVideoStream(stream_, &image.buffer, 0), DMR_EXECUTION_PROHIBITED,
                "This stream is paused right now thus you cannot write image data into it");
  EXPECT_VIDEO_OK(DMR_ResumeVideoStream(stream_));
  EXPECT_EQ(DMR_IsVideoStreamPaused(stream_), DMR_NOT_INITIALIZED);
  EXPECT_VIDEO_OK(DMR_SaveImageBufferToVideoStream(stream_, &image.buffer, 0));
  close();
  // Only the frame saved after resuming reaches the file, so it holds exactly one frame.
  EXPECT_EQ(probeStream(file_, "nb_read_frames"), "1");
}

// Buffers the stream cannot take: each is refused before any of its pixels
// is read, and the stream goes on with the next good buffer.
struct BufferCase {
  const char* label;
  // Either changes fields of the image in place or replaces the whole image with one of another
  // format or size.
  void (*spoil)(TestImage&);
  int code;
  const char* message;
};

class VideoBufferRefusalTest : public ::testing::TestWithParam<BufferCase> {};

TEST_P(VideoBufferRefusalTest, IsRefusedAndTheStreamStaysUsable) {
  const BufferCase& c = GetParam();
  ScratchDir dir;
  const std::string file = dir.file("b.mp4");
  HVIDEOSTREAM stream = nullptr;
  ASSERT_EQ(DMR_OpenVideoStream(file.c_str(), kWidth, kHeight, vcH264, 50, 0, &stream), DMR_NO_ERROR);
  {
    TestImage bad(ibpfYUV422Packed, kWidth, kHeight);
    c.spoil(bad);
    expectRefusal(DMR_SaveImageBufferToVideoStream(stream, &bad.buffer, 0), c.code, c.message);
  }
  TestImage good(ibpfYUV422Packed, kWidth, kHeight);
  fillYuyv(good, 0);
  // The good frame uses time stamp 40000 after the refused one at 0; the stream must still accept
  // it and the file must hold exactly one frame.
  EXPECT_VIDEO_OK(DMR_SaveImageBufferToVideoStream(stream, &good.buffer, 40000));
  EXPECT_VIDEO_OK(DMR_CloseVideoStream(stream));
  EXPECT_EQ(probeStream(file, "nb_read_frames"), "1");
}

// For the packed 32 by 16 image, a pitch of 63 is shorter than the 64-byte line, and 16 lines at
// pitch 66 reach past 1024 bytes, as does a data size of 1023 at pitch 64.
const BufferCase kBufferCases[] = {
    {"Mono8", [](TestImage& i) { i = TestImage(ibpfMono8, kWidth, kHeight); }, DEV_INPUT_PARAM_INVALID,
     "Unsupported pixel format value(ibpfMono8(1))! No conversion implemented to format AV_PIX_FMT_YUV422P(4) of "
     "FFmpeg so far"},
    {"UnknownFormat", [](TestImage& i) { i.buffer.iPixelFormat = 19; }, DEV_INPUT_PARAM_INVALID,
     "Unsupported pixel format value((19))! No conversion implemented to format AV_PIX_FMT_YUV422P(4) of FFmpeg so "
     "far"},
    {"WidthZero", [](TestImage& i) { i.buffer.iWidth = 0; }, DEV_INPUT_PARAM_INVALID,
     "Invalid value for 'pBuffer->iWidth'(0). Must be larger than 0"},
    {"HeightNegative", [](TestImage& i) { i.buffer.iHeight = -3; }, DEV_INPUT_PARAM_INVALID,
     "Invalid value for 'pBuffer->iHeight'(-3). Must be larger than 0"},
    {"Wider", [](TestImage& i) { i = TestImage(ibpfYUV422Packed, 2 * kWidth, kHeight); }, DEV_INPUT_PARAM_INVALID,
     "The buffer's size(64x16) differs from the size of the video stream(32x16)"},
    {"Smaller", [](TestImage& i) { i = TestImage(ibpfYUV422Planar, kWidth, kHeight - 2); }, DEV_INPUT_PARAM_INVALID,
     "The buffer's size(32x14) differs from the size of the video stream(32x16)"},
    {"NoData", [](TestImage& i) { i.buffer.vpData = nullptr; }, DMR_INVALID_PARAMETER,
     "Invalid value for 'pBuffer->vpData'(NULL)"},
    {"NoChannels", [](TestImage& i) { i.buffer.iChannelCount = 0; }, DEV_INPUT_PARAM_INVALID,
     "A buffer of format ibpfYUV422Packed needs 1 channel records, this one has 0"},
    {"NoChannelRecords", [](TestImage& i) { i.buffer.pChannelData = nullptr; }, DMR_INVALID_PARAMETER,
     "Invalid value for 'pBuffer->pChannelData'(NULL)"},
    {"PlanarTwoChannels",
     [](TestImage& i) {
       // The planar image keeps three channel records, and cutting the count to 2 is refused.
       i = TestImage(ibpfYUV422Planar, kWidth, kHeight);
       i.buffer.iChannelCount = 2;
     },
     DEV_INPUT_PARAM_INVALID, "A buffer of format ibpfYUV422Planar needs 3 channel records, this one has 2"},
    {"ShortPitch", [](TestImage& i) { i.channels[0].iLinePitch = 2 * kWidth - 1; }, DEV_INPUT_PARAM_INVALID,
     "The line pitch(63) of channel 0 is shorter than a line of 64 bytes"},
    {"PitchBeyondData", [](TestImage& i) { i.channels[0].iLinePitch = 2 * kWidth + 2; }, DEV_INPUT_PARAM_INVALID,
     "The lines of channel 0 (offset 0, line pitch 66) do not fit into 'iDataSize'(1024)"},
    {"DataSizeShort", [](TestImage& i) { i.buffer.iDataSize -= 1; }, DEV_INPUT_PARAM_INVALID,
     "The lines of channel 0 (offset 0, line pitch 64) do not fit into 'iDataSize'(1023)"},
    {"PlanarOffsetBeyondData",
     [](TestImage& i) {
       // In the planar 32 by 16 image V starts at 768 with pitch 16 and ends exactly at 1024;
       // moving it to 769 pushes its last line one byte past the data.
       i = TestImage(ibpfYUV422Planar, kWidth, kHeight);
       i.channels[2].iChannelOffset += 1;
     },
     DEV_INPUT_PARAM_INVALID, "The lines of channel 2 (offset 769, line pitch 16) do not fit into 'iDataSize'(1024)"},
    {"PlanarNegativeOffset",
     [](TestImage& i) {
       i = TestImage(ibpfYUV422Planar, kWidth, kHeight);
       // A negative offset for U is refused with the same fit message as an offset past the end.
       i.channels[1].iChannelOffset = -16;
     },
     DEV_INPUT_PARAM_INVALID, "The lines of channel 1 (offset -16, line pitch 16) do not fit into 'iDataSize'(1024)"},
};
// The test name suffix is each case's label.
INSTANTIATE_TEST_SUITE_P(Buffers, VideoBufferRefusalTest, ::testing::ValuesIn(kBufferCases),
                         [](const ::testing::TestParamInfo<BufferCase>& param) { return param.param.label; });

}  // namespace
