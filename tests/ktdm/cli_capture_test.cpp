// ktdm capture end to end with the simulated camera: image files checked
// pixel by pixel by an independent decoder, H.264 video counted by ffprobe,
// Ctrl-C in the middle of a capture, a device held by another process, the
// progress display with and without a terminal, and captures that cannot
// write.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ktdm/ktdm_fixture.h"

namespace ktdm_test {
namespace {

// Runs the capture subcommand against the simulated camera and checks its results from outside.
// Images are checked pixel by pixel by check_frames.py, and videos are checked by ffprobe. Each
// test gets its own scratch folder as the working directory, so relative --out and --video names
// land in dir_. RunningKtdm is used where a capture must still be running while the test signals
// it or uses the same camera. The table feeds the shared bad-value test: status 2 for a malformed
// command line, 3 when no serial matches, 1 when the device or the file system refuses.
const BadValueCase kCaptureBadValues[] = {
    {"MissingValue", {"capture", "--count"}, 2, "--count"},
    {"CountNotANumber", {"capture", "--count", "many"}, 2, "many"},
    {"CountZero", {"capture", "--count", "0"}, 2, "--count"},
    {"UnknownFormat", {"capture", "--format", "gif"}, 2, "gif"},
    {"UnknownCodec", {"capture", "--video", "v", "--codec", "vp9"}, 2, "vp9"},
    {"CodecWithoutVideo", {"capture", "--codec", "h264"}, 2, "--video"},
    {"CountAndDuration", {"capture", "--count", "5", "--duration", "1"}, 2, "excludes"},
    {"QualityTooHigh", {"capture", "--video", "v", "--quality", "101"}, 2, "101"},
    {"NoSuchDevice", {"capture", "XX*", "--count", "1"}, 3, "no device matches serial 'XX*'"},
    {"CaptureSetsBadValue", {"capture", "GS000001", "--count", "1", "--set", "Height=tall"}, 1, "OBJ_SetS failed"},
    {"FolderUnderAFile", {"capture", "GS000001", "--count", "1", "--out", "/dev/null/frames"}, 1,
     "cannot create folder '/dev/null/frames'"},
    {"VideoFolderMissing", {"capture", "GS000001", "--count", "1", "--format", "none", "--video", "/dev/null/v.mp4"},
     1, "cannot create folder '/dev/null'"},
};

// Each case is named after its label, so a failure reads as
// Capture/KtdmBadValues.OneLineAndTheDocumentedStatus/CountZero and not as a dump of its bytes.
INSTANTIATE_TEST_SUITE_P(Capture, KtdmBadValues, ::testing::ValuesIn(kCaptureBadValues),
                         [](const auto& param) { return std::string(param.param.label); });

TEST_F(KtdmDevice, CaptureAnswersHelp) {
  const Outcome help = ktdm({"capture", "--help"});
  EXPECT_EQ(help.status, 0) << help.err;
  // The help text must name every capture option, so an option added to the parser but left out of
  // the help fails here.
  for (const char* option : {"--count", "--duration", "--out", "--format", "--video", "--codec", "--bitrate", "--set",
                             "--no-drop", "--json"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
}

TEST_F(KtdmDevice, CapturesPngFilesThatShowThePattern) {
  // Twenty 64x48 RGB frames, with --no-drop so that every frame acquired is also saved; this is
  // why saved, files_written and frames can all be required to be 20.
  const Outcome capture = ktdm({"capture", "GS000001", "--count", "20", "--format", "png", "--out", "frames",
                                "--set", "PixelFormat=RGB888Packed", "--set", "Width=64", "--set", "Height=48",
                                "--no-drop", "--json"});
  ASSERT_EQ(capture.status, 0) << capture.err;
  const nlohmann::json summary = parse(capture.out);
  EXPECT_EQ(summary["frames"], 20);
  EXPECT_EQ(summary["saved"], 20);
  EXPECT_EQ(summary["dropped"], 0);
  EXPECT_EQ(summary["errors"], 0);
  EXPECT_EQ(summary["files_written"], 20);
  EXPECT_EQ(summary["interrupted"], false);
  // The summary reports the folder as a canonical absolute path, resolved from the relative
  // "frames" against the working directory dir_.
  EXPECT_EQ(summary["out_dir"], fs::canonical(dir_ + "/frames").string());
  // Mode "RGB" matches RGB888Packed; the Mono8 run below uses "L". The count makes the checker
  // expect exactly that many files.
  const Outcome check = checkFrames(dir_ + "/frames", "png", "RGB", 64, 48, 20);
  EXPECT_EQ(check.status, 0) << check.out << check.err;

  const Outcome mono = ktdm({"capture", "GS000002", "--count", "5", "--format", "tiff", "--out", "mono", "--set",
                             "PixelFormat=Mono8", "--set", "Width=40", "--set", "Height=30", "--no-drop"});
  ASSERT_EQ(mono.status, 0) << mono.err;
  // The tiff format writes files with the tif extension, so that is the extension the checker
  // looks for.
  const Outcome checkMono = checkFrames(dir_ + "/mono", "tif", "L", 40, 30, 5);
  EXPECT_EQ(checkMono.status, 0) << checkMono.out << checkMono.err;
}

TEST_F(KtdmDevice, CapturesH264VideoWithEveryFrame) {
  withoutLeakDetection();
  const Outcome capture = ktdm({"capture", "GS000001", "--count", "20", "--format", "none", "--video", "clip",
                                "--codec", "h264", "--set", "PixelFormat=YUV422Packed", "--set", "Width=160",
                                "--set", "Height=120", "--no-drop", "--json"});
  ASSERT_EQ(capture.status, 0) << capture.err;
  const nlohmann::json summary = parse(capture.out);
  // A --video name without an extension gets ".mp4" appended: "clip" becomes clip.mp4.
  EXPECT_EQ(summary["video"]["file"], "clip.mp4");
  EXPECT_EQ(summary["video"]["frames"], 20);
  // The count is ffprobe's count of frames it could decode, not the number the summary reports, so
  // a truncated file shows up here.
  EXPECT_EQ(videoFrames(dir_ + "/clip.mp4"), 20);

  // Formats that the video streams do not take are converted on the way.
  const Outcome rgb = ktdm({"capture", "GS000002", "--count", "12", "--format", "none", "--video", "rgb.mp4",
                            "--set", "PixelFormat=RGB888Packed", "--set", "Width=160", "--set", "Height=120",
                            "--no-drop"});
  ASSERT_EQ(rgb.status, 0) << rgb.err;
  EXPECT_EQ(videoFrames(dir_ + "/rgb.mp4"), 12);
}

TEST_F(KtdmDevice, VideoTimeLineFollowsTheCameraFrameRate) {
  withoutLeakDetection();
  // 10 frames at 25 Hz are 9 frame periods of 40 ms apart, plus the last
  // frame's own period: about 0.4 s, however fast the frames were saved.
  const Outcome capture = ktdm({"capture", "GS000001", "--count", "10", "--format", "none", "--video", "timed.mp4",
                                "--set", "PixelFormat=YUV422Packed", "--set", "Width=160", "--set", "Height=120",
                                "--set", "FrameRate_Hz=25", "--no-drop"});
  ASSERT_EQ(capture.status, 0) << capture.err;
  EXPECT_EQ(videoFrames(dir_ + "/timed.mp4"), 10);
  // The 0.3 to 0.6 s window around the expected 0.4 s allows for container rounding. A time line
  // built from save time rather than camera time would fall outside it.
  const double duration = videoDuration(dir_ + "/timed.mp4");
  EXPECT_GT(duration, 0.3);
  EXPECT_LT(duration, 0.6);
}

TEST_F(KtdmDevice, CtrlCLeavesAPlayableVideoAndWholeImages) {
  withoutLeakDetection();
  // A 60 s duration means only the signal can end this capture within the test. At 50 Hz, the 1.5
  // s wait after the first line adds roughly 75 frames.
  RunningKtdm capture({"capture", "GS000001", "--duration", "60", "--format", "png", "--out", "frames", "--video",
                       "clip.mp4", "--set", "PixelFormat=RGB888Packed", "--set", "Width=64", "--set", "Height=48",
                       "--set", "FrameRate_Hz=50", "--progress", "lines", "--json"},
                      options_);
  // The second progress line comes a second after the first: frames exist.
  ASSERT_TRUE(capture.waitForErr("capture: ", std::chrono::seconds(30)));
  const auto firstLine = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(firstLine + std::chrono::milliseconds(1500));
  // SIGINT is what Ctrl-C sends. The capture must treat it as a normal end, with status 0 and
  // interrupted set in the summary.
  capture.signal(SIGINT);
  const Outcome result = capture.wait();
  ASSERT_EQ(result.status, 0) << result.err;
  const nlohmann::json summary = parse(result.out);
  EXPECT_EQ(summary["interrupted"], true);
  const int saved = summary["saved"];
  EXPECT_GT(saved, 0);
  // The frame count in the summary must equal what ffprobe decodes, so the video was finalised
  // after the interrupt.
  EXPECT_EQ(videoFrames(dir_ + "/clip.mp4"), summary["video"]["frames"].get<int>());
  // Every file that is there decodes and shows its frame; no partial file is left.
  const Outcome check = checkFrames(dir_ + "/frames", "png", "RGB", 64, 48, saved);
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

TEST_F(KtdmDevice, DeviceHeldByAnotherProcessIsBusy) {
  // Waiting for the first progress line ensures the holder has opened GS000001 before the other
  // commands try it.
  RunningKtdm holder({"capture", "GS000001", "--duration", "60", "--format", "none", "--progress", "lines"}, options_);
  ASSERT_TRUE(holder.waitForErr("capture: ", std::chrono::seconds(30)));

  const Outcome busy = ktdm({"tree", "GS000001"});
  // Status 4 is what a device that is already open elsewhere yields, both for tree and for
  // capture.
  EXPECT_EQ(busy.status, 4) << busy.err;
  EXPECT_NE(busy.err.find("DMR_OpenDevice failed: DMR_DRV_ALREADY_IN_USE (-2102)"), std::string::npos) << busy.err;
  const Outcome capture = ktdm({"capture", "GS000001", "--count", "1"});
  EXPECT_EQ(capture.status, 4) << capture.err;
  const nlohmann::json list = parse(ktdm({"list", "--json"}).out);
  // Entry 0 is GS000001, since list orders devices by device id.
  EXPECT_EQ(list[0]["in_use"], true);
  EXPECT_EQ(list[1]["in_use"], false);
  // The other camera is free.
  EXPECT_EQ(ktdm({"get", "GS000002", "Width"}).status, 0);

  // Stopping the holder with SIGINT lets it close the device and exit 0; without this, the
  // RunningKtdm destructor would kill it with SIGKILL.
  holder.signal(SIGINT);
  EXPECT_EQ(holder.wait().status, 0);
}

TEST_F(KtdmDevice, ProgressBarOnATerminalOnly) {
  RunOptions terminal = options_;
  terminal.terminal = true;
  // With terminal set, runKtdm runs the program on a pseudo-terminal, so stdout and stderr both
  // arrive in out; that is why only out is checked.
  const Outcome onTerminal = runKtdm({"capture", "GS000001", "--count", "40", "--format", "none", "--set",
                                      "FrameRate_Hz=100"},
                                     terminal);
  ASSERT_EQ(onTerminal.status, 0) << onTerminal.out;
  // A carriage return followed by an escape sequence redraws the bar in place, which only makes
  // sense on a terminal.
  EXPECT_NE(onTerminal.out.find("\r\x1b[K["), std::string::npos) << onTerminal.out;
  EXPECT_NE(onTerminal.out.find("40/40 frames"), std::string::npos) << onTerminal.out;

  // Piped, the progress falls back to plain lines on stderr with no redrawing, and the summary
  // sentence goes to stdout.
  const Outcome piped = ktdm({"capture", "GS000001", "--count", "40", "--format", "none", "--set",
                              "FrameRate_Hz=100"});
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_FALSE(hasControlCharacters(piped.out)) << piped.out;
  EXPECT_FALSE(hasControlCharacters(piped.err)) << piped.err;
  EXPECT_NE(piped.err.find("capture: 40/40 frames"), std::string::npos) << piped.err;
  EXPECT_NE(piped.out.find("Captured 40 frames from GS000001"), std::string::npos) << piped.out;
}

TEST_F(KtdmDevice, FullDiskEndsTheCaptureWithOneLine) {
  // 64 KiB per file, while each BMP needs 900 KiB.
  const Outcome result = runShell("ulimit -f 64; exec '" + ktdm_test::ktdmProgram() +
                                      "' capture GS000001 --count 10 --format bmp --out frames --set Width=640 "
                                      "--set Height=480 --set PixelFormat=RGB888Packed --no-drop --progress none",
                                  options_);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find("DMR_SaveImageBuffer failed: "), std::string::npos) << result.err;
  // The first newline must be the last character, so the failure is reported once and not once per
  // remaining frame.
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "not one line: " << result.err;
  // Nothing half written stays behind.
  for (const auto& entry : fs::directory_iterator(dir_ + "/frames")) {
    // Any entry at all fails the test: the partly written file must have been removed.
    ADD_FAILURE() << "left behind: " << entry.path();
  }
}

}  // namespace
}  // namespace ktdm_test
