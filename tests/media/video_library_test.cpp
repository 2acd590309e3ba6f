// Loading FFmpeg at run time, its name tables, the pause clock and the
// teardown by DMR_Close. Linked with the device manager's core, so that tests
// reach the adapter and replace the clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/library_handle.h"
#include "ktDeviceManager.h"
#include "media/ffmpeg_library_adapter.h"
#include "media/ffmpeg_stream.h"
#include "media/video_test_support.h"

namespace {

using kt::ffmpeg::kHeaderVersionRow;
using kt::ffmpeg::LibraryAdapter;
using kt_test::fillYuyv;
using kt_test::probeFrameTimes;
using kt_test::probeStream;
using kt_test::ScratchDir;
using kt_test::TestImage;
using kt_test::videoLastError;

// The fixed opening of every "nothing found" report. Each directory tried then adds its own "Tried
// '...' to find version N.x without success." sentence, directly after this text's trailing space.
const std::string kNoneFound =
    "None of the supported locations did contain a matching version of all the FFmpeg libraries needed. ";

// The returned code must equal `code`, and the last-error record must carry the same code and
// exactly `message`. If reading the record fails, lastCode stays 0 and the text is "<unreadable>",
// so both checks fail.
void expectRefusal(int result, int code, const std::string& message) {
  EXPECT_EQ(result, code);
  int lastCode = 0;
  EXPECT_EQ(videoLastError(&lastCode), message);
  EXPECT_EQ(lastCode, code);
}

// Where the system's loader finds the real library `base` of the header's
// major version.
std::string systemLibrary(const char* base, uint32_t major) {
  // For base "avcodec" and major 60 the name is "libavcodec.so.60": the same soname that
  // linkLibraries gives each link.
  const std::string name = "lib" + std::string(base) + ".so." + std::to_string(major);
  kt::LibraryHandle handle(name, false);
  // A failed load is reported here, but the function still returns whatever modulePath gives, so
  // the caller's check fails later as well.
  EXPECT_TRUE(handle.isLoaded()) << name << ": " << handle.loadError();
  return kt::modulePath(handle.module());
}

// Each test starts with video streaming torn down and the environment of the
// search clear, and leaves it so.
class VideoLibrary : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  // The order matters: system search and the clock go back to their defaults before reset runs its
  // DMR_Init/DMR_Close pair. The clock is cleared because each test's lambda captures a local of
  // that test by reference.
  void TearDown() override {
    LibraryAdapter::setSystemSearchEnabled(true);
    kt::setPauseClock(nullptr);
    reset();
  }
  // searchDirectories is built from these three variables, so leftovers would add directories to
  // the next test's search and to its report.
  static void reset() {
    for (const char* variable : {kt::ffmpeg::kFFmpegDirVariable, kt::ffmpeg::kInstallDirVariable,
                                 kt::ffmpeg::kSourceDirVariable}) {
      unsetenv(variable);
    }
    // The last DMR_Close tears video streaming down.
    HDMR hDmr = 0;
    // An ASSERT in a void helper returns only from reset. The test body still runs afterwards, and
    // its own checks then fail.
    ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR) << videoLastError();
    ASSERT_EQ(DMR_Close(), DMR_NO_ERROR) << videoLastError();
  }
  // A folder holding links to the real libraries named in `bases`.
  static void linkLibraries(const ScratchDir& dir, const std::vector<std::pair<const char*, uint32_t>>& bases) {
    for (const auto& [base, major] : bases) {
      // Each link carries the soname and points at the file the system loaded. The folder
      // therefore holds exactly the libraries listed, and no others.
      std::filesystem::create_symlink(systemLibrary(base, major),
                                      dir.file("lib" + std::string(base) + ".so." + std::to_string(major)));
    }
  }
};

TEST_F(VideoLibrary, MissingEverywhereIsReportedAndALaterCallTriesAgain) {
  // With the system search off, the "" entry is skipped. Only the install-directory location is
  // tried, so the report holds one sentence.
  LibraryAdapter::setSystemSearchEnabled(false);
  setenv(kt::ffmpeg::kInstallDirVariable, "/nonexistent/sdk", 1);
  // With packageMajor 7 this reads "Tried '/nonexistent/sdk/Toolkits/ffmpeg-7-linux64-shared/lib/'
  // to find version 7.x without success."
  const std::string tried = "Tried '/nonexistent/sdk/Toolkits/ffmpeg-" + std::to_string(kHeaderVersionRow.packageMajor) +
                            "-linux64-shared/lib/' to find version " +
                            std::to_string(kHeaderVersionRow.packageMajor) + ".x without success.";
  expectRefusal(DMR_InitVideoStreamAPI(nullptr, 0), DMR_FEATURE_NOT_AVAILABLE, kNoneFound + tried);
  // The failure is remembered in the adapter's state, and later API calls check that state.
  EXPECT_EQ(LibraryAdapter::instance()->state(), LibraryAdapter::kLoadFailed);
  // The API function does not try again after a failure ...
  expectRefusal(DMR_InitVideoStreamAPI(nullptr, 0), DMR_FEATURE_NOT_AVAILABLE,
                "The video stream API could not be loaded/located.");
  // ... the stream functions do.
  ScratchDir dir;
  HVIDEOSTREAM stream = nullptr;
  // Opening a stream tries the load again and reports the full search a second time. That differs
  // from DMR_InitVideoStreamAPI above, which gives only the short message.
  expectRefusal(DMR_OpenVideoStream(dir.file("a").c_str(), 32, 16, vcH264, 50, 0, &stream),
                DMR_FEATURE_NOT_AVAILABLE, kNoneFound + tried);
  LibraryAdapter::setSystemSearchEnabled(true);
  // Now the "" entry lets the system's loader find the libraries, so the same call succeeds.
  ASSERT_EQ(DMR_OpenVideoStream(dir.file("a").c_str(), 32, 16, vcH264, 50, 0, &stream), DMR_NO_ERROR)
      << videoLastError();
  EXPECT_EQ(LibraryAdapter::instance()->state(), LibraryAdapter::kLoaded);
  EXPECT_EQ(DMR_CloseVideoStream(stream), DMR_NO_ERROR);
  // Once loaded, the API function succeeds as well; the earlier refusal was only for the failed
  // state.
  EXPECT_EQ(DMR_InitVideoStreamAPI(nullptr, 0), DMR_NO_ERROR);
}

TEST_F(VideoLibrary, TheReportNamesEveryDirectoryInSearchOrder) {
  setenv(kt::ffmpeg::kFFmpegDirVariable, "/opt/ff", 1);
  setenv(kt::ffmpeg::kInstallDirVariable, "/inst/", 1);
  setenv(kt::ffmpeg::kSourceDirVariable, "/src", 1);
  const std::string toolkit =
      "Toolkits/ffmpeg-" + std::to_string(kHeaderVersionRow.packageMajor) + "-linux64-shared/lib/";
  // The search order is: the FFmpeg directory as given plus a slash, then the install and source
  // directories each with the toolkit path, then "" for the system search. "/inst/" gets no second
  // slash.
  const std::vector<std::string> expected = {"/opt/ff/", "/inst/" + toolkit, "/src/" + toolkit, ""};
  EXPECT_EQ(LibraryAdapter::instance()->searchDirectories(), expected);

  const std::string version = std::to_string(kHeaderVersionRow.packageMajor) + ".x";
  // With the system search off, the report lists only the three named directories; the "" entry
  // adds no sentence.
  LibraryAdapter::setSystemSearchEnabled(false);
  expectRefusal(DMR_InitVideoStreamAPI(nullptr, 0), DMR_FEATURE_NOT_AVAILABLE,
                kNoneFound + "Tried '/opt/ff/' to find version " + version + " without success. Tried '/inst/" +
                    toolkit + "' to find version " + version + " without success. Tried '/src/" + toolkit +
                    "' to find version " + version + " without success.");
}

TEST_F(VideoLibrary, WithoutVariablesTheSystemSearchFindsTheHeadersVersions) {
  LibraryAdapter& adapter = *LibraryAdapter::instance();
  // Without variables only the system entry is left.
  EXPECT_EQ(adapter.searchDirectories(), std::vector<std::string>{""});
  // reset's DMR_Init/DMR_Close did not load FFmpeg; the load happens on the first video call.
  EXPECT_EQ(adapter.state(), LibraryAdapter::kNotTried);
  EXPECT_EQ(DMR_InitVideoStreamAPI(nullptr, 0), DMR_NO_ERROR) << videoLastError();
  // Every major version loaded must match the compile-time header macros.
  const kt::ffmpeg::VersionRow& row = LibraryAdapter::instance()->versionRow();
  EXPECT_EQ(row.packageMajor, kHeaderVersionRow.packageMajor);
  EXPECT_EQ(row.avcodecMajor, static_cast<uint32_t>(LIBAVCODEC_VERSION_MAJOR));
  EXPECT_EQ(row.avformatMajor, static_cast<uint32_t>(LIBAVFORMAT_VERSION_MAJOR));
  EXPECT_EQ(row.avutilMajor, static_cast<uint32_t>(LIBAVUTIL_VERSION_MAJOR));
}

TEST_F(VideoLibrary, AFolderWithoutAllThreeLibrariesFailsAsAWhole) {
  ScratchDir dir;
  // Only avcodec and avformat are linked; avutil is left out.
  linkLibraries(dir, {{"avcodec", kHeaderVersionRow.avcodecMajor}, {"avformat", kHeaderVersionRow.avformatMajor}});
  setenv(kt::ffmpeg::kFFmpegDirVariable, dir.path().c_str(), 1);
  LibraryAdapter::setSystemSearchEnabled(false);
  // The directory gets one failure sentence even though two of its libraries were present. A
  // partly filled folder counts as not found.
  expectRefusal(DMR_InitVideoStreamAPI(nullptr, 0), DMR_FEATURE_NOT_AVAILABLE,
                kNoneFound + "Tried '" + dir.path().string() + "/' to find version " +
                    std::to_string(kHeaderVersionRow.packageMajor) + ".x without success.");
  // With the system search the next directory has them all.
  reset();
  setenv(kt::ffmpeg::kFFmpegDirVariable, dir.path().c_str(), 1);
  LibraryAdapter::setSystemSearchEnabled(true);
  // The folder still fails, and the following "" entry supplies all three libraries.
  EXPECT_EQ(DMR_InitVideoStreamAPI(nullptr, 0), DMR_NO_ERROR) << videoLastError();
}

TEST_F(VideoLibrary, AFolderWithAllThreeLibrariesIsUsed) {
  ScratchDir dir;
  linkLibraries(dir, {{"avcodec", kHeaderVersionRow.avcodecMajor},
                      {"avformat", kHeaderVersionRow.avformatMajor},
                      {"avutil", kHeaderVersionRow.avutilMajor}});
  setenv(kt::ffmpeg::kFFmpegDirVariable, dir.path().c_str(), 1);
  // System search is off, so success shows that the folder alone supplied the libraries.
  LibraryAdapter::setSystemSearchEnabled(false);
  EXPECT_EQ(DMR_InitVideoStreamAPI(nullptr, 0), DMR_NO_ERROR) << videoLastError();
  EXPECT_EQ(LibraryAdapter::instance()->state(), LibraryAdapter::kLoaded);
}

TEST_F(VideoLibrary, AMissingEntryPointFailsTheLoad) {
  ScratchDir dir;
  linkLibraries(dir, {{"avcodec", kHeaderVersionRow.avcodecMajor}, {"avformat", kHeaderVersionRow.avformatMajor}});
  // A library by avutil's name that exports none of avutil's functions.
  const std::string fake = dir.file("libavutil.so." + std::to_string(kHeaderVersionRow.avutilMajor));
  // The link has avutil's soname for the header's major version, so the folder passes the name
  // check and fails only at symbol lookup.
  std::filesystem::create_symlink(KT_FAKE_AVUTIL, fake);
  setenv(kt::ffmpeg::kFFmpegDirVariable, dir.path().c_str(), 1);
  LibraryAdapter::setSystemSearchEnabled(false);
  // A missing entry point gets its own code, not DMR_FEATURE_NOT_AVAILABLE. The message names the
  // symbol and the path of the link, not the file the link points to.
  expectRefusal(DMR_InitVideoStreamAPI(nullptr, 0), DMR_EXPORTED_SYMBOL_NOT_FOUND,
                "The symbol 'av_strerror' couldn't be found in " + fake);
  EXPECT_EQ(LibraryAdapter::instance()->state(), LibraryAdapter::kLoadFailed);
}

TEST(VideoNames, ErrorCodesPixelFormatsCodecsAndQualities) {
  EXPECT_STREQ(kt::ffmpeg::errorCodeName(AVERROR_EOF), "AVERROR_EOF");
  EXPECT_STREQ(kt::ffmpeg::errorCodeName(AVERROR_HTTP_SERVER_ERROR), "AVERROR_HTTP_SERVER_ERROR");
  EXPECT_STREQ(kt::ffmpeg::errorCodeName(AVERROR_BUG2), "AVERROR_BUG2");
  // Unknown codes are printed as 32-bit hex, so -1 appears as 0xffffffff.
  EXPECT_STREQ(kt::ffmpeg::errorCodeName(0x12345678), "UNKNOWN ERROR CODE(0x12345678)");
  EXPECT_STREQ(kt::ffmpeg::errorCodeName(-1), "UNKNOWN ERROR CODE(0xffffffff)");
  // Values 0 and 4 are named, 7 is not. Unknown pixel formats show both hex and decimal, for
  // example -1 as 0xffffffff(-1).
  EXPECT_STREQ(kt::ffmpeg::pixelFormatName(0), "AV_PIX_FMT_YUV420P");
  EXPECT_STREQ(kt::ffmpeg::pixelFormatName(4), "AV_PIX_FMT_YUV422P");
  EXPECT_STREQ(kt::ffmpeg::pixelFormatName(7), "UNKNOWN/UNSUPPORTED PIXEL FORMAT(0x00000007(7))");
  EXPECT_STREQ(kt::ffmpeg::pixelFormatName(-1), "UNKNOWN/UNSUPPORTED PIXEL FORMAT(0xffffffff(-1))");

  EXPECT_STREQ(kt::videoCodecName(vcMPEG2), "vcMPEG2");
  EXPECT_STREQ(kt::videoCodecName(vcH264), "vcH264");
  EXPECT_STREQ(kt::videoCodecName(vcH265), "vcH265");
  // 5 is outside the three codecs, so its value is printed.
  EXPECT_STREQ(kt::videoCodecName(5), "UNKNOWN TVideoCodec(5)");

  // The pairs fit 51 − ⌊q·51/100⌋ for q up to 100. For example, q = 50 gives 51 − 25 = 26, and q =
  // 99 gives 51 − 50 = 1. Anything above 100, up to 4000000000, gives 0, the same as 100.
  const std::pair<unsigned int, const char*> crf[] = {{0, "51"}, {1, "51"}, {2, "50"},    {10, "46"},
                                                      {50, "26"}, {99, "1"}, {100, "0"}, {4000000000u, "0"}};
  for (const auto& [quality, text] : crf) EXPECT_EQ(kt::qualityInPercentToCRFString(quality), text) << quality;

  // H.264 and H.265 get ".mp4" unless the name already ends in ".mp4", and the match is
  // case-sensitive, so ".MP4" gets a second suffix. MPEG-2 always gets ".m2v". An unknown codec
  // leaves the name as it is.
  EXPECT_EQ(kt::videoFileName("clip", vcH264), "clip.mp4");
  EXPECT_EQ(kt::videoFileName("clip.mp4", vcH265), "clip.mp4");
  EXPECT_EQ(kt::videoFileName("clip.MP4", vcH264), "clip.MP4.mp4");
  EXPECT_EQ(kt::videoFileName("clip.mp4", vcMPEG2), "clip.mp4.m2v");
  EXPECT_EQ(kt::videoFileName("clip", 99), "clip");
}

TEST_F(VideoLibrary, FFmpegDescribesItsErrors) {
  // The texts come from the loaded library, so the API is initialised first.
  ASSERT_EQ(DMR_InitVideoStreamAPI(nullptr, 0), DMR_NO_ERROR);
  const auto adapter = LibraryAdapter::instance();
  EXPECT_EQ(adapter->getFFmpegErrorString(AVERROR_EOF), "End of file");
  EXPECT_EQ(adapter->getFFmpegErrorString(AVERROR(ENOENT)), "No such file or directory");
}

// Pauses count in the pause clock's time; frames keep their capture times
// with the pauses taken off.
TEST_F(VideoLibrary, PausedTimeIsTakenOffTheFollowingFrames) {
  // The fake clock counts nanoseconds, while the frame time stamps below are in microseconds.
  int64_t now_ns = 0;
  kt::setPauseClock([&now_ns] { return now_ns; });
  ScratchDir dir;
  const std::string file = dir.file("pause.mp4");
  HVIDEOSTREAM stream = nullptr;
  ASSERT_EQ(DMR_OpenVideoStream(file.c_str(), 32, 16, vcH264, 50, 0, &stream), DMR_NO_ERROR) << videoLastError();
  TestImage image(ibpfYUV422Packed, 32, 16);
  auto store = [&](int64_t t) {
    // The pattern number is t/100000, so the frame at 1000000 µs uses pattern 10 and each frame
    // differs from the others.
    fillYuyv(image, static_cast<int>(t / 100000));
    return DMR_SaveImageBufferToVideoStream(stream, &image.buffer, t);
  };
  EXPECT_EQ(store(1000000), DMR_NO_ERROR);
  EXPECT_EQ(store(2000000), DMR_NO_ERROR);
  ASSERT_EQ(DMR_PauseVideoStream(stream), DMR_NO_ERROR);
  // A paused stream refuses the frame, and nothing is written for it.
  EXPECT_EQ(store(3000000), DMR_EXECUTION_PROHIBITED);  // not in the file
  now_ns += 500000000;
  ASSERT_EQ(DMR_ResumeVideoStream(stream), DMR_NO_ERROR);
  // The capture time is 4.0 s minus 0.5 s of pause, which is 3.5 s. Relative to the first frame at
  // 1 s, that is 2.5 s.
  EXPECT_EQ(store(4000000), DMR_NO_ERROR);
  // A second pause adds to the first.
  ASSERT_EQ(DMR_PauseVideoStream(stream), DMR_NO_ERROR);
  now_ns += 1000000000;
  ASSERT_EQ(DMR_ResumeVideoStream(stream), DMR_NO_ERROR);
  // The capture time is 6.0 s minus 1.5 s of pause in total, which is 4.5 s, or 3.5 s after the
  // first frame.
  EXPECT_EQ(store(6000000), DMR_NO_ERROR);
  ASSERT_EQ(DMR_CloseVideoStream(stream), DMR_NO_ERROR);
  const std::vector<double> times = probeFrameTimes(file);
  const std::vector<double> expected = {0, 1.0, 2.5, 3.5};
  ASSERT_EQ(times.size(), expected.size());
  for (size_t n = 0; n < times.size(); ++n) EXPECT_NEAR(times[n], expected[n], 0.001) << n;
}

TEST_F(VideoLibrary, APauseBeforeTheFirstFrameIsForgotten) {
  int64_t now_ns = 0;
  kt::setPauseClock([&now_ns] { return now_ns; });
  ScratchDir dir;
  const std::string file = dir.file("early.mp4");
  HVIDEOSTREAM stream = nullptr;
  ASSERT_EQ(DMR_OpenVideoStream(file.c_str(), 32, 16, vcH264, 50, 0, &stream), DMR_NO_ERROR);
  ASSERT_EQ(DMR_PauseVideoStream(stream), DMR_NO_ERROR);
  // Three seconds pass while paused, before any frame has been written.
  now_ns += 3000000000;
  ASSERT_EQ(DMR_ResumeVideoStream(stream), DMR_NO_ERROR);
  TestImage image(ibpfYUV422Packed, 32, 16);
  for (int64_t t : {500000, 540000, 580000}) EXPECT_EQ(DMR_SaveImageBufferToVideoStream(stream, &image.buffer, t), 0);
  ASSERT_EQ(DMR_CloseVideoStream(stream), DMR_NO_ERROR);
  const std::vector<double> times = probeFrameTimes(file);
  ASSERT_EQ(times.size(), 3u);
  EXPECT_NEAR(times[0], 0, 0.001);
  // The frames keep their 40 ms spacing, 0 to 0.08 s, so the early pause leaves no trace.
  EXPECT_NEAR(times[2], 0.08, 0.001);
}

// Streams the application left open are finished by the last DMR_Close;
// their handles are refused afterwards.
TEST_F(VideoLibrary, TheLastCloseFinishesStreamsLeftOpen) {
  HDMR hDmr = 0;
  // After reset's pair, this Init leaves one session open, which makes the DMR_Close below the
  // last one.
  ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);
  ScratchDir dir;
  std::vector<HVIDEOSTREAM> streams(2);
  const char* names[] = {"left0", "left1"};
  for (int s = 0; s < 2; ++s) {
    // Two streams with different codecs check both file types. The bit rate of 1000 kbit/s is used
    // by MPEG-2 only.
    ASSERT_EQ(DMR_OpenVideoStream(dir.file(names[s]).c_str(), 32, 16, s == 0 ? vcH264 : vcMPEG2, 50, 1000,
                                  &streams[s]),
              DMR_NO_ERROR);
    TestImage image(ibpfYUV422Packed, 32, 16);
    for (int n = 0; n < 3; ++n) {
      fillYuyv(image, n);
      ASSERT_EQ(DMR_SaveImageBufferToVideoStream(streams[s], &image.buffer, n * 40000), DMR_NO_ERROR);
    }
  }
  // No DMR_CloseVideoStream was called, so these three frames reach the files only if this close
  // finishes the streams.
  ASSERT_EQ(DMR_Close(), DMR_NO_ERROR);
  // The files carry the suffixes that videoFileName adds for each codec.
  EXPECT_EQ(probeStream(dir.file("left0.mp4"), "nb_read_frames"), "3");
  EXPECT_EQ(probeStream(dir.file("left1.m2v"), "nb_read_frames"), "3");
  // After teardown the old handles are unknown and are refused. TearDown's reset then runs a fresh
  // Init/Close.
  for (HVIDEOSTREAM h : streams) EXPECT_EQ(DMR_CloseVideoStream(h), PH_INVALID_INPUT_PARAMETER);
}

}  // namespace
