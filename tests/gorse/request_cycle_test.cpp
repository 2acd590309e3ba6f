// The request cycle of the simulated camera, through the device manager's
// open and close and the driver methods of the opened device's tree.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "acquisition/pixel_formats.h"
#include "gorse/gorse_fixture.h"
#include "gorse/gorse_pattern.h"

namespace {

using gorse_test::Camera;
using Clock = std::chrono::steady_clock;

// Fixture for the request-cycle tests: it adds a one-shot capture and a geometry helper on top of
// the camera that OpenCameraTest opens, which every test reaches through cam(). Nearly every test
// queues with single(), fetches with waitFor() and hands the request back with unlock(). The tests
// that reopen the camera replace camera_ directly.
class GorseTest : public gorse_test::OpenCameraTest {
 protected:
  // Queues one request and waits for it; the request number.
  int32_t capture() {
    // A negative value here is an error code, not a request number. The failure is only recorded,
    // so the wait below still runs, and the caller sees what the wait returned.
    const int32_t queued = cam().single();
    EXPECT_GE(queued, 0);
    // The 5000 ms time-out covers frame-rate and fill delays. The equality holds only if no older
    // result is still pending, so callers must unlock or consume every earlier result first.
    const int32_t number = cam().waitFor(5000);
    EXPECT_EQ(number, queued);
    return number;
  }

  // ASSERT_* returns from this helper only, so the calling test keeps running after a refused
  // value. Streaming format names the refused format in the message.
  void setGeometry(int32_t format, int32_t width, int32_t height) {
    ASSERT_EQ(gorse_test::setInt(cam().setting("PixelFormat"), format), 0) << format;
    ASSERT_EQ(gorse_test::setInt(cam().setting("Width"), width), 0);
    ASSERT_EQ(gorse_test::setInt(cam().setting("Height"), height), 0);
  }
};

// Checks the corners and a few inner pixels of a filled request against the
// documented pattern.
void expectPattern(const Camera& cam, int32_t number, int format, int pattern, int offsetX = 0, int offsetY = 0) {
  // Width, height and the frame number are read from the filled request, not from the settings, so
  // the pattern is checked against what was actually delivered.
  const int w = gorse_test::getInt(cam.request(number, "Image/Width"));
  const int h = gorse_test::getInt(cam.request(number, "Image/Height"));
  // Without a buffer, the reads below would dereference null, so this stops the helper first.
  const auto* data = static_cast<const uint8_t*>(gorse_test::getPointer(cam.request(number, "Image/Data")));
  ASSERT_NE(data, nullptr);
  // The frame number feeds the 4-per-frame term of the ramp and the shift of the moving bars.
  const uint64_t frame = static_cast<uint64_t>(gorse_test::getInt64(cam.request(number, "Info/FrameNr")));
  // Corners, near-corner and centre pixels, plus two columns around the point where the ramp
  // wraps. With w = 300 at frame 0, (255, 0) has level 255, and (257, 2) has level (257 + 8) % 256
  // = 9. The w - 2 and h - 2 points need at least two columns and lines.
  const std::vector<std::pair<int, int>> points = {{0, 0},         {w - 1, 0},     {0, h - 1},    {w - 1, h - 1},
                                                   {1, 1},         {w / 2, h / 2}, {w / 3, h - 2}, {w - 2, 1},
                                                   {255 % w, 0},   {257 % w, h / 3}};
  for (const auto& [x, y] : points) {
    // Each component is compared on its own, one for mono formats and three otherwise. readSample
    // returns 0xFFFFFFFF for a format it has no layout for, so such a format fails every
    // comparison.
    for (int c = 0; c < gorse_test::componentCount(format); ++c) {
      EXPECT_EQ(gorse_test::readSample(format, data, w, h, x, y, c),
                gorse_test::expectedSample(format, pattern, w, x, y, frame, c, offsetX, offsetY))
          << kt::pixelFormatName(format) << " pattern " << pattern << " at (" << x << ", " << y << ") component " << c
          << " frame " << frame;
    }
  }
}

// Walks the integer range from ibpfMono8 to ibpfRGB888Planar and keeps only the values
// isKnownPixelFormat accepts, so gaps in the numbering are skipped. It is evaluated once, when the
// suite is instantiated.
std::vector<int32_t> allFormats() {
  std::vector<int32_t> formats;
  for (int32_t f = ibpfMono8; f <= ibpfRGB888Planar; ++f) {
    if (kt::isKnownPixelFormat(f)) formats.push_back(f);
  }
  return formats;
}

// Adds an int32_t parameter, the pixel format under test, to the shared fixture.
class GorseFormatTest : public GorseTest, public ::testing::WithParamInterface<int32_t> {};

// Every format: the image geometry equals the shared layout table and the
// pixels follow the ramp, in two consecutive frames.
TEST_P(GorseFormatTest, FillsTheRampWithTheSharedLayout) {
  const int32_t format = GetParam();
  // 300 columns take the ramp past its 256-level wrap. A width divisible by 4 fits the two-pixel
  // packing of Mono12Packed, the pairs of YUV422 and the four-pixel groups of YUV411; widths such
  // as 641, 3 and 642 are refused later.
  const int32_t width = 300, height = 6;  // wider than one ramp period; width a multiple of 4
  setGeometry(format, width, height);
  kt::PixelFormatLayout layout{};
  // The expected geometry comes from the shared layout table for the same format and size. A
  // format that table cannot lay out stops the test here.
  ASSERT_EQ(kt::computePixelFormatLayout(format, width, height, layout), kt::LayoutStatus::ok);
  // Two frames make the ramp's frame term differ: each frame shifts every level by 4.
  for (int frame = 0; frame < 2; ++frame) {
    const int32_t number = capture();
    ASSERT_GE(number, 0);
    // A request returned by waitFor and not yet unlocked must report success and the state
    // "Ready".
    EXPECT_EQ(gorse_test::getInt(cam().request(number, "Result")), 0);
    EXPECT_EQ(gorse_test::getText(cam().request(number, "State")), "Ready");
    EXPECT_EQ(gorse_test::getInt(cam().request(number, "Image/PixelFormat")), format);
    // Adding 4 to the C string skips the first four characters of the format's name. The text form
    // of the property must equal the rest.
    EXPECT_EQ(gorse_test::getText(cam().request(number, "Image/PixelFormat")), kt::pixelFormatName(format) + 4);
    EXPECT_EQ(gorse_test::getInt(cam().request(number, "Image/Size")), layout.dataSize);
    EXPECT_EQ(gorse_test::getInt(cam().request(number, "Image/BytesPerPixel")), layout.bytesPerPixel);
    EXPECT_EQ(gorse_test::getInt(cam().request(number, "Image/ChannelCount")), layout.channelCount);
    // Each channel is checked through element i of the indexed list properties, against the
    // matching entry of the layout.
    for (int c = 0; c < layout.channelCount; ++c) {
      const uint32_t i = static_cast<uint32_t>(c);
      EXPECT_EQ(gorse_test::getInt(cam().request(number, "Image/ChannelOffset"), i), layout.channels[c].offset);
      EXPECT_EQ(gorse_test::getInt(cam().request(number, "Image/LinePitch"), i), layout.channels[c].linePitch);
      EXPECT_EQ(gorse_test::getInt(cam().request(number, "Image/PixelPitch"), i), layout.channels[c].pixelPitch);
      EXPECT_EQ(gorse_test::getText(cam().request(number, "Image/ChannelDesc"), i), layout.channels[c].desc);
    }
    expectPattern(cam(), number, format, gorse_test::kRamp);
    // Returns the request so that the next iteration can queue it again.
    EXPECT_EQ(cam().unlock(number), 0);
  }
}

// gtest test names must be plain identifiers, so each instance is named after the format's name
// without its first four characters.
INSTANTIATE_TEST_SUITE_P(AllFormats, GorseFormatTest, ::testing::ValuesIn(allFormats()),
                         [](const ::testing::TestParamInfo<int32_t>& param) {
                           return std::string(kt::pixelFormatName(param.param) + 4);
                         });

// The bar patterns and the image offset in a few formats of each family.
TEST_F(GorseTest, BarsAndOffsetFollowTheDocumentedPatterns) {
  struct Case {
    int32_t format;
    int pattern;
    int offsetX, offsetY;
  };
  // Two bar patterns in several pixel families, then two ramps with offsets. For YUV422Planar with
  // offset (8, 3) at pixel (0, 0) of frame 0, Y is (8 + 12) % 256 = 20 and U is (8 + 12 + 85) %
  // 256 = 105.
  const Case cases[] = {
      {ibpfRGB888Packed, gorse_test::kColourBars, 0, 0},  {ibpfBGR888Packed, gorse_test::kMovingBars, 0, 0},
      {ibpfYUV422Packed, gorse_test::kColourBars, 0, 0},  {ibpfYUV411_UYYVYY_Packed, gorse_test::kMovingBars, 0, 0},
      {ibpfMono12Packed_V1, gorse_test::kColourBars, 0, 0}, {ibpfRGB101010Packed, gorse_test::kMovingBars, 0, 0},
      {ibpfYUV422Planar, gorse_test::kRamp, 8, 3},        {ibpfMono16, gorse_test::kRamp, 100, 7},
  };
  for (const Case& c : cases) {
    // At a width of 200, barWidth gives max(4, 25 / 4 * 4) = 24. Colour bars put every x from 168
    // on in bar 7. Moving bars repeat every 192 pixels, so x = 199 at frame 0 lies in bar (199 %
    // 192) / 24 = 0.
    setGeometry(c.format, 200, 4);
    // Pattern and offsets are set anew in each case, because settings persist from one case to the
    // next.
    ASSERT_EQ(gorse_test::setInt(cam().setting("TestPattern"), c.pattern), 0);
    ASSERT_EQ(gorse_test::setInt(cam().setting("OffsetX"), c.offsetX), 0);
    ASSERT_EQ(gorse_test::setInt(cam().setting("OffsetY"), c.offsetY), 0);
    // Two frames per case move the moving bars by 4 pixels and the ramp by 4 levels.
    for (int frame = 0; frame < 2; ++frame) {
      const int32_t number = capture();
      ASSERT_GE(number, 0);
      expectPattern(cam(), number, c.format, c.pattern, c.offsetX, c.offsetY);
      cam().unlock(number);
    }
  }
}

TEST_F(GorseTest, InfoRecordsFrameTimeExposureAndGain) {
  ASSERT_EQ(gorse_test::setInt(cam().setting("Exposure_us"), 2500), 0);
  ASSERT_EQ(gorse_test::setDouble(cam().setting("Gain_dB"), 6.5), 0);
  // Starting from -1, the first frame of the freshly opened camera must be number 0, and each
  // later one must be the next number.
  int64_t lastFrame = -1, lastStamp = -1;
  for (int i = 0; i < 3; ++i) {
    const int32_t number = capture();
    const int64_t frame = gorse_test::getInt64(cam().request(number, "Info/FrameNr"));
    const int64_t stamp = gorse_test::getInt64(cam().request(number, "Info/TimeStamp_us"));
    EXPECT_EQ(frame, lastFrame + 1);
    EXPECT_GT(stamp, lastStamp);
    EXPECT_EQ(gorse_test::getInt64(cam().request(number, "Info/FrameID")), frame);
    EXPECT_EQ(gorse_test::getInt(cam().request(number, "Info/ExposeTime_us")), 2500);
    EXPECT_DOUBLE_EQ(gorse_test::getDouble(cam().request(number, "Info/Gain_dB")), 6.5);
    EXPECT_DOUBLE_EQ(gorse_test::getDouble(cam().request(number, "Info/MissingData_pc")), 0.0);
    // The line counter is the full default height of 480 lines, the same 640 by 480 default that
    // the buffer test relies on.
    EXPECT_EQ(gorse_test::getInt(cam().request(number, "Info/LineCounter")), 480);
    lastFrame = frame;
    lastStamp = stamp;
    cam().unlock(number);
  }
  // Exactly the three captured images are counted.
  EXPECT_EQ(gorse_test::getInt64(cam().find("Statistics/FramesCount")), 3);
  // The images taken within the last second: the last one at least.
  const double fps = gorse_test::getDouble(cam().find("Statistics/FramesPerSecond"));
  // At least the last image falls within the last second, and only three were taken, hence the
  // bounds 1 and 3.
  EXPECT_GE(fps, 1.0);
  EXPECT_LE(fps, 3.0);
}

// With nothing queued, a zero time-out fails at once and a 60 ms one only after waiting it out.
// Both count as timed-out requests.
TEST_F(GorseTest, WaitTimesOutWithoutAResult) {
  const auto start = Clock::now();
  EXPECT_EQ(cam().waitFor(0), DEV_WAIT_FOR_REQUEST_FAILED);
  EXPECT_EQ(cam().waitFor(60), DEV_WAIT_FOR_REQUEST_FAILED);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(60));
  EXPECT_EQ(gorse_test::getInt64(cam().find("Statistics/TimedOutRequestsCount")), 2);
  // A result that is there is answered at once, even with a time-out of 0.
  const int32_t queued = cam().single();
  ASSERT_GE(queued, 0);
  while (cam().call("ImageRequestResultQueueElementCount@ii", {0}) == 0) std::this_thread::yield();
  EXPECT_EQ(cam().waitFor(0), queued);
}

TEST_F(GorseTest, NoFreeRequestWhenAllAreQueued) {
  // Stopping first leaves queued requests waiting instead of filled. The default four requests are
  // handed out in order 0 to 3, and a fifth call finds none free.
  ASSERT_EQ(cam().call("AcquisitionStop@i"), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(cam().single(), i);
  EXPECT_EQ(cam().single(), DEV_NO_FREE_REQUEST_AVAILABLE);
  EXPECT_EQ(gorse_test::getText(cam().request(3, "State")), "Waiting");
}

TEST_F(GorseTest, UnlockRefusesRequestsThatAreNotLocked) {
  // Request 0 of a fresh camera is free, not locked. Number 4 lies past the four requests, and -1
  // is below them.
  EXPECT_EQ(cam().unlock(0), DEV_REQUEST_CANT_BE_UNLOCKED);  // free
  EXPECT_EQ(cam().unlock(4), DEV_INVALID_REQUEST_NUMBER);
  EXPECT_EQ(cam().unlock(-1), DEV_INVALID_REQUEST_NUMBER);
  const int32_t number = capture();
  EXPECT_EQ(cam().unlock(number), 0);
  EXPECT_EQ(cam().unlock(number), DEV_REQUEST_CANT_BE_UNLOCKED);  // twice
  // An unlocked request goes back to "Idle".
  EXPECT_EQ(gorse_test::getText(cam().request(number, "State")), "Idle");
  // A result not yet fetched is not locked either.
  const int32_t queued = cam().single();
  while (cam().call("ImageRequestResultQueueElementCount@ii", {0}) == 0) std::this_thread::yield();
  EXPECT_EQ(cam().unlock(queued), DEV_REQUEST_CANT_BE_UNLOCKED);
}

TEST_F(GorseTest, ResetCancelsQueuedRequestsAndOptionallyResults) {
  // Three requests are queued while stopped. A reset with mode 0 (the second argument) returns all
  // three to "Idle", so after the start nothing is filled.
  ASSERT_EQ(cam().call("AcquisitionStop@i"), 0);
  for (int i = 0; i < 3; ++i) ASSERT_GE(cam().single(), 0);
  EXPECT_EQ(cam().call("ImageRequestReset@iii", {0, 0}), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(gorse_test::getText(cam().request(i, "State")), "Idle") << i;
  ASSERT_EQ(cam().call("AcquisitionStart@i"), 0);
  EXPECT_EQ(cam().waitFor(50), DEV_WAIT_FOR_REQUEST_FAILED);  // nothing was left to fill

  // Mode 0 keeps results that are waiting; mode 1 discards them too.
  const int32_t first = capture();
  ASSERT_GE(first, 0);
  ASSERT_GE(cam().single(), 0);
  while (cam().call("ImageRequestResultQueueElementCount@ii", {0}) == 0) std::this_thread::yield();
  EXPECT_EQ(cam().call("ImageRequestReset@iii", {0, 0}), 0);
  EXPECT_EQ(cam().call("ImageRequestResultQueueElementCount@ii", {0}), 1);
  EXPECT_EQ(cam().call("ImageRequestReset@iii", {0, 1}), 0);
  EXPECT_EQ(cam().call("ImageRequestResultQueueElementCount@ii", {0}), 0);
  // The request the caller holds stays locked.
  EXPECT_EQ(cam().unlock(first), 0);
  // Four free requests again.
  ASSERT_EQ(cam().call("AcquisitionStop@i"), 0);
  // Of the four requests, first was unlocked, the second's result was discarded and the other two
  // were never used, so all four can be queued again.
  for (int i = 0; i < 4; ++i) EXPECT_GE(cam().single(), 0);
}

TEST_F(GorseTest, StartStopStart) {
  // While stopped, the queued request stays unfilled for 80 ms. Starting fills it, and a second
  // stop and start still lets a capture through.
  ASSERT_EQ(cam().call("AcquisitionStop@i"), 0);
  const int32_t queued = cam().single();
  ASSERT_GE(queued, 0);
  EXPECT_EQ(cam().waitFor(80), DEV_WAIT_FOR_REQUEST_FAILED);
  ASSERT_EQ(cam().call("AcquisitionStart@i"), 0);
  EXPECT_EQ(cam().waitFor(5000), queued);
  ASSERT_EQ(cam().unlock(queued), 0);
  ASSERT_EQ(cam().call("AcquisitionStop@i"), 0);
  ASSERT_EQ(cam().call("AcquisitionStart@i"), 0);
  EXPECT_GE(capture(), 0);
}

TEST_F(GorseTest, OnStartBehaviourFillsOnlyAfterAcquisitionStart) {
  // Value 1 reads back as "OnStart" after the system settings are saved as default and the device
  // is reopened.
  ASSERT_EQ(gorse_test::setInt(cam().find("System/AcquisitionStartStopBehaviour"), 1), 0);
  ASSERT_EQ(cam().call("SaveSystemToDefault@i"), 0);
  // Resetting first destroys the old Camera before the new one is built. Assigning alone would
  // construct the new Camera while the old one still exists.
  camera_.reset();
  camera_ = std::make_unique<Camera>();
  ASSERT_TRUE(cam().isOpen());
  EXPECT_EQ(gorse_test::getText(cam().find("System/AcquisitionStartStopBehaviour")), "OnStart");
  const int32_t queued = cam().single();
  // In this mode the queued request stays unfilled until AcquisitionStart.
  EXPECT_EQ(cam().waitFor(50), DEV_WAIT_FOR_REQUEST_FAILED);
  ASSERT_EQ(cam().call("AcquisitionStart@i"), 0);
  EXPECT_EQ(cam().waitFor(5000), queued);
}

TEST_F(GorseTest, RequestCountGrowsAndShrinks) {
  // After raising the count to 8, request 7 exists and, while stopped, all eight can be queued
  // before none is free.
  const HOBJ count = cam().find("System/RequestCount");
  ASSERT_EQ(gorse_test::setInt(count, 8), 0);
  EXPECT_NE(cam().request(7, "Result"), INVALID_ID);
  ASSERT_EQ(cam().call("AcquisitionStop@i"), 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(cam().single(), i);
  EXPECT_EQ(cam().single(), DEV_NO_FREE_REQUEST_AVAILABLE);
  // Shrinking keeps the requests in use until they are free again.
  ASSERT_EQ(gorse_test::setInt(count, 2), 0);
  EXPECT_NE(cam().request(7, "Result"), INVALID_ID);
  ASSERT_EQ(cam().call("ImageRequestReset@iii", {0, 0}), 0);
  EXPECT_EQ(cam().request(2, "Result"), INVALID_ID);
  EXPECT_NE(cam().request(1, "Result"), INVALID_ID);
  EXPECT_EQ(gorse_test::setInt(count, 0), PH_VAL_TOO_SMALL);
}

TEST_F(GorseTest, ConfigurePreparesAFreeRequest) {
  // Configuring free request 2 gives it a buffer of 32 * 16 * 3 = 1536 bytes, without queueing it.
  // Number 4 does not exist, and request 0, once queued while stopped, is in use.
  setGeometry(ibpfRGB888Packed, 32, 16);
  EXPECT_EQ(cam().call("ImageRequestConfigure@ii", {2}), 0);
  EXPECT_NE(gorse_test::getPointer(cam().request(2, "Image/Data")), nullptr);
  EXPECT_EQ(gorse_test::getInt(cam().request(2, "Image/Size")), 32 * 16 * 3);
  EXPECT_EQ(cam().call("ImageRequestConfigure@ii", {4}), DEV_INVALID_REQUEST_NUMBER);
  ASSERT_EQ(cam().call("AcquisitionStop@i"), 0);
  ASSERT_EQ(cam().single(), 0);
  EXPECT_EQ(cam().call("ImageRequestConfigure@ii", {0}), DEV_REQUEST_ALREADY_IN_USE);
}

// Memory is allocated when the size changes, not per image.
TEST_F(GorseTest, BufferIsKeptWhileTheSizeStays) {
  // A single request makes both captures use the same request, so the buffer pointers can be
  // compared. The default geometry takes 640 * 480 one-byte pixels.
  ASSERT_EQ(gorse_test::setInt(cam().find("System/RequestCount"), 1), 0);
  int32_t number = capture();
  void* first = gorse_test::getPointer(cam().request(number, "Image/Data"));
  cam().unlock(number);
  number = capture();
  EXPECT_EQ(gorse_test::getPointer(cam().request(number, "Image/Data")), first);
  EXPECT_EQ(gorse_test::getInt64(cam().find("ImagingSubsystem/ImageMemoryManager/AllocatedBytes")), 640 * 480);
  cam().unlock(number);
  // Switching to two bytes per pixel replaces the buffer. The allocated total then equals the new
  // size, so the old buffer is not kept alongside it.
  setGeometry(ibpfMono16, 640, 480);
  number = capture();
  EXPECT_EQ(gorse_test::getInt(cam().request(number, "Image/Size")), 640 * 480 * 2);
  EXPECT_EQ(gorse_test::getInt64(cam().find("ImagingSubsystem/ImageMemoryManager/AllocatedBytes")), 640 * 480 * 2);
}

// Bad arguments of every request method and bad setting values.
TEST_F(GorseTest, BadInputIsAnsweredWithACode) {
  struct MethodCase {
    const char* method;
    std::vector<int32_t> args;
    int32_t expected;
  };
  // Each row is a method, its integer arguments and the code it must return. An empty or short
  // list gives the argument-count code.
  const MethodCase methods[] = {
      {"ImageRequestSingle@ii", {1}, DEV_INPUT_PARAM_INVALID},
      {"ImageRequestSingle@ii", {-1}, DEV_INPUT_PARAM_INVALID},
      {"ImageRequestSingle@ii", {0x7FFFFFFF}, DEV_INPUT_PARAM_INVALID},
      {"ImageRequestSingle@ii", {}, DEV_WRONG_INPUT_PARAM_COUNT},
      {"ImageRequestWaitFor@iii", {0, 1}, DMR_INVALID_QUEUE_SELECTION},
      {"ImageRequestWaitFor@iii", {0, -1}, DMR_INVALID_QUEUE_SELECTION},
      {"ImageRequestWaitFor@iii", {10}, DEV_WRONG_INPUT_PARAM_COUNT},
      {"ImageRequestUnlock@ii", {0x7FFFFFFF}, DEV_INVALID_REQUEST_NUMBER},
      {"ImageRequestReset@iii", {3, 0}, DEV_INPUT_PARAM_INVALID},
      {"ImageRequestReset@iii", {0, 2}, DEV_INPUT_PARAM_INVALID},
      {"ImageRequestReset@iii", {0, -1}, DEV_INPUT_PARAM_INVALID},
      {"ImageRequestResultQueueElementCount@ii", {8}, DMR_INVALID_QUEUE_SELECTION},
      {"ImageRequestResultQueueElementCount@ii", {-5}, DMR_INVALID_QUEUE_SELECTION},
      {"ImageRequestConfigure@ii", {-1}, DEV_INVALID_REQUEST_NUMBER},
  };
  for (const MethodCase& c : methods) {
    std::vector<CompParam> params;
    // Every argument is passed as an integer parameter, and the method name is streamed to
    // identify a failing row.
    for (int32_t a : c.args) params.push_back(gorse_test::intParam(a));
    EXPECT_EQ(cam().call(c.method, params), c.expected) << c.method;
  }

  struct ValueCase {
    const char* name;
    int32_t value;
    int expected;
  };
  // The smallest int is written as -2147483647 - 1 because 2147483648 does not fit an int literal.
  // TestPattern 3 lies past the three patterns 0 to 2.
  const ValueCase values[] = {
      {"Width", 0, PH_VAL_TOO_SMALL},        {"Height", 0x7FFFFFFF, PH_VAL_TOO_LARGE},
      {"Height", -2147483647 - 1, PH_VAL_TOO_SMALL}, {"PixelFormat", 19, PH_INVALID_VALUE},
      {"PixelFormat", ibpfAuto, PH_INVALID_VALUE},   {"PixelFormat", 31, PH_INVALID_VALUE},
      {"OffsetX", 2, PH_INVALID_VALUE},      {"TestPattern", 3, PH_INVALID_VALUE},
  };
  for (const ValueCase& c : values) {
    EXPECT_EQ(gorse_test::setInt(cam().setting(c.name), c.value), c.expected) << c.name << " " << c.value;
  }

  // Widths a format cannot take are refused when a request is queued.
  struct WidthCase {
    int32_t format;
    int32_t width;
  };
  // The widths are accepted as settings but refused at queueing. Mono12Packed formats store two
  // pixels in three bytes, so 641 and 3 leave half a pair, and YUV411 packs four pixels per
  // six-byte group, which 642 does not fill.
  const WidthCase widths[] = {{ibpfMono12Packed_V1, 641}, {ibpfMono12Packed_V2, 3}, {ibpfYUV411_UYYVYY_Packed, 642}};
  for (const WidthCase& c : widths) {
    setGeometry(c.format, c.width, 4);
    EXPECT_EQ(cam().single(), DEV_INPUT_PARAM_INVALID) << c.format;
  }
  // Nothing was queued by the refused calls.
  EXPECT_EQ(cam().call("ImageRequestResultQueueElementCount@ii", {0}), 0);
  // After the refusals, a valid geometry still captures normally.
  setGeometry(ibpfMono8, 16, 16);
  EXPECT_GE(capture(), 0);
}

// An image larger than the memory the camera may use is refused with a
// code, when it is queued and, for a setting changed after queueing, when
// it is filled.
TEST_F(GorseTest, ImageBeyondTheMemoryLimitIsAnErrorCode) {
  const HOBJ limit = cam().find("ImagingSubsystem/ImageMemoryManager/RequestMemoryLimit_MB");
  // With a 2 MB limit, 1024 * 1024 * 3 bytes = 3 MiB is refused at queueing.
  ASSERT_EQ(gorse_test::setInt(limit, 2), 0);
  setGeometry(ibpfRGB888Packed, 1024, 1024);  // 3 MiB
  EXPECT_EQ(cam().single(), DMR_OUT_OF_MEMORY);
  // 1.5 MiB fits under 2 MB and is queued while stopped. Lowering the limit to 1 MB before the
  // start makes the fill fail instead, with the code in Result.
  setGeometry(ibpfRGB888Packed, 1024, 512);  // 1.5 MiB
  ASSERT_EQ(cam().call("AcquisitionStop@i"), 0);
  const int32_t queued = cam().single();
  ASSERT_GE(queued, 0);
  ASSERT_EQ(gorse_test::setInt(limit, 1), 0);
  ASSERT_EQ(cam().call("AcquisitionStart@i"), 0);
  int32_t number = cam().waitFor(5000);
  ASSERT_EQ(number, queued);
  EXPECT_EQ(gorse_test::getInt(cam().request(number, "Result")), DMR_OUT_OF_MEMORY);
  // Only the failed fill is counted; the refusal at queueing is not.
  EXPECT_EQ(gorse_test::getInt64(cam().find("Statistics/ErrorCount")), 1);
  ASSERT_EQ(cam().unlock(number), 0);
  ASSERT_EQ(gorse_test::setInt(limit, 0), PH_VAL_TOO_SMALL);
  ASSERT_EQ(gorse_test::setInt(limit, 2), 0);
  number = capture();
  EXPECT_EQ(gorse_test::getInt(cam().request(number, "Result")), 0);
  // With the limit back at 2 MB, the same geometry fills normally with 1024 * 512 * 3 bytes.
  EXPECT_EQ(gorse_test::getInt(cam().request(number, "Image/Size")), 1024 * 512 * 3);
}

TEST_F(GorseTest, FrameRateIsKept) {
  setGeometry(ibpfMono8, 64, 64);
  // At 50 Hz, images are 20 ms apart, so six captures span five intervals of at least 100 ms. The
  // bound of 95 ms leaves 5 ms for clock granularity.
  ASSERT_EQ(gorse_test::setDouble(cam().setting("FrameRate_Hz"), 50.0), 0);
  const auto start = Clock::now();
  // Each request is unlocked before the next capture, so the wait in capture always meets the
  // newest result.
  for (int i = 0; i < 6; ++i) cam().unlock(capture());
  // Five intervals of 20 ms at least.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(95));
}

// ---------------------------------------------------------------------------
// Injected faults

TEST_F(GorseTest, FailNextRequestSetsTheResultOnce) {
  // The code set here becomes the Result of the next filled request only. The setting reads 0
  // again afterwards, and ErrorCount counts the one failure.
  ASSERT_EQ(gorse_test::setInt(cam().find("DeviceSpecificData/FailNextRequest"), DEV_UNKNOWN_ERROR), 0);
  int32_t number = capture();
  EXPECT_EQ(gorse_test::getInt(cam().request(number, "Result")), DEV_UNKNOWN_ERROR);
  cam().unlock(number);
  number = capture();
  EXPECT_EQ(gorse_test::getInt(cam().request(number, "Result")), 0);
  EXPECT_EQ(gorse_test::getInt64(cam().find("Statistics/ErrorCount")), 1);
  EXPECT_EQ(gorse_test::getInt(cam().find("DeviceSpecificData/FailNextRequest")), 0);
}

TEST_F(GorseTest, DroppedFramesAreCountedAndSkipped) {
  int32_t number = capture();
  const int64_t first = gorse_test::getInt64(cam().request(number, "Info/FrameNr"));
  cam().unlock(number);
  // With two frames dropped, the next delivered image is first + 3. Its pixels still follow the
  // ramp for its own frame number, with Mono8 and the ramp as the defaults.
  ASSERT_EQ(gorse_test::setInt(cam().find("DeviceSpecificData/DropFrames"), 2), 0);
  number = capture();
  EXPECT_EQ(gorse_test::getInt64(cam().request(number, "Info/FrameNr")), first + 3);
  expectPattern(cam(), number, ibpfMono8, gorse_test::kRamp);
  EXPECT_EQ(gorse_test::getInt64(cam().find("Statistics/LostFramesCount")), 2);
}

TEST_F(GorseTest, StallLetsWaitsTimeOutUntilCleared) {
  // While stalled, a queued request stays "Waiting" and waits time out. Clearing the stall lets
  // the pending request fill.
  const HOBJ stall = cam().find("DeviceSpecificData/Stall");
  ASSERT_EQ(gorse_test::setInt(stall, 1), 0);
  const int32_t queued = cam().single();
  ASSERT_GE(queued, 0);
  EXPECT_EQ(cam().waitFor(100), DEV_WAIT_FOR_REQUEST_FAILED);
  EXPECT_EQ(gorse_test::getText(cam().request(queued, "State")), "Waiting");
  ASSERT_EQ(gorse_test::setInt(stall, 0), 0);
  EXPECT_EQ(cam().waitFor(5000), queued);
}

TEST_F(GorseTest, MissingDataLeavesTheLowerLinesEmpty) {
  setGeometry(ibpfMono8, 64, 10);
  ASSERT_EQ(gorse_test::setDouble(cam().find("DeviceSpecificData/MissingData_pc"), 50.0), 0);
  const int32_t number = capture();
  EXPECT_DOUBLE_EQ(gorse_test::getDouble(cam().request(number, "Info/MissingData_pc")), 50.0);
  EXPECT_EQ(gorse_test::getInt(cam().request(number, "Info/LineCounter")), 5);
  const auto* data = static_cast<const uint8_t*>(gorse_test::getPointer(cam().request(number, "Image/Data")));
  const uint64_t frame = static_cast<uint64_t>(gorse_test::getInt64(cam().request(number, "Info/FrameNr")));
  EXPECT_EQ(data[4 * 64 + 10], gorse_test::expectedSample(ibpfMono8, 0, 64, 10, 4, frame, 0));
  // The OR of the first and last empty lines is zero only when both bytes are zero.
  for (int x = 0; x < 64; ++x) EXPECT_EQ(data[5 * 64 + x] | data[9 * 64 + x], 0) << x;
  EXPECT_EQ(gorse_test::getInt64(cam().find("Statistics/FramesIncompleteCount")), 1);
}

TEST_F(GorseTest, FillDelayDelaysEveryImage) {
  // The 80 ms delay applies to every image, measured from queueing to the result.
  ASSERT_EQ(gorse_test::setInt(cam().find("DeviceSpecificData/FillDelay_ms"), 80), 0);
  const auto start = Clock::now();
  const int32_t queued = cam().single();
  EXPECT_EQ(cam().waitFor(5000), queued);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(80));
  cam().unlock(queued);
  // Every image, not only the first.
  const auto second = Clock::now();
  EXPECT_GE(capture(), 0);
  EXPECT_GE(Clock::now() - second, std::chrono::milliseconds(80));
}

TEST_F(GorseTest, FailNextDriverInitFailsOneOpening) {
  // The injected code fails exactly one opening. The device handle is kept before closing, and the
  // first DMR_OpenDevice returns that code while the second succeeds.
  ASSERT_EQ(gorse_test::setInt(cam().find("DeviceSpecificData/FailNextDriverInit"), DMR_DEV_CANNOT_OPEN), 0);
  const HDEV hDev = cam().hDev();
  ASSERT_EQ(cam().close(), 0);
  HDRV hDrv = INVALID_ID;
  EXPECT_EQ(DMR_OpenDevice(hDev, &hDrv), DMR_DEV_CANNOT_OPEN);
  ASSERT_EQ(DMR_OpenDevice(hDev, &hDrv), 0) << gorse_test::lastError();
  EXPECT_EQ(DMR_CloseDevice(hDrv, hDev), 0);
}

// ---------------------------------------------------------------------------
// Settings, request controls, digital I/O

TEST_F(GorseTest, CreatedSettingAndRequestControlAreUsedByRequests) {
  // Width 96 is set on the Base setting. CreateSetting returns the new entry's handle through its
  // third, in-out parameter, and the child starts with the parent's width.
  ASSERT_EQ(gorse_test::setInt(cam().setting("Width"), 96), 0);
  std::vector<CompParam> created = {gorse_test::textParam("Small"), gorse_test::textParam("Base"), gorse_test::inOutParam()};
  ASSERT_EQ(cam().call("CreateSetting@iss", created), 0);
  const HOBJ small = cam().find("ImagingSubsystem/Setting/Small");
  ASSERT_NE(small, INVALID_ID);
  EXPECT_EQ(static_cast<HOBJ>(created[2].value.intValue), small);
  EXPECT_EQ(gorse_test::getInt(cam().setting("Width", "Small")), 96);  // taken over from the parent
  ASSERT_EQ(gorse_test::setInt(cam().setting("Width", "Small"), 32), 0);
  ASSERT_EQ(gorse_test::setInt(cam().setting("Height", "Small"), 8), 0);

  // The second argument is marked as text even though its pointer is null. The handle of the new
  // control comes back in the third parameter.
  std::vector<CompParam> ctrl = {gorse_test::textParam("SmallCtrl"), gorse_test::textParam(nullptr), gorse_test::inOutParam()};
  ctrl[1].type = PH_PARAM_TEXT;
  ASSERT_EQ(cam().call("CreateRequestControl@iss", ctrl), 0);
  const HOBJ ctrlEntry = static_cast<HOBJ>(ctrl[2].value.intValue);
  EXPECT_EQ(ctrlEntry, cam().find("ImagingSubsystem/ImageRequestCtrl/SmallCtrl"));
  ASSERT_EQ(gorse_test::setText(cam().find("ImagingSubsystem/ImageRequestCtrl/SmallCtrl/Setting"), "Small"), 0);
  // The low 16 bits of the control's handle serve as its number for single(). A request queued
  // through it uses the Small setting's 32 by 8 geometry.
  const int32_t ctrlNumber = static_cast<int32_t>(ctrlEntry & 0xFFFF);
  const int32_t queued = cam().single(ctrlNumber);
  ASSERT_GE(queued, 0);
  ASSERT_EQ(cam().waitFor(5000), queued);
  EXPECT_EQ(gorse_test::getInt(cam().request(queued, "Image/Width")), 32);
  EXPECT_EQ(gorse_test::getInt(cam().request(queued, "Image/Height")), 8);

  // Names that exist already or are not names are refused.
  struct Case {
    const char* name;
    const char* parent;
    int32_t expected;
  };
  // A duplicate name fails to be created. An empty name, a name with '/' and a parent that does
  // not exist are refused as invalid input.
  const Case cases[] = {{"Small", "Base", DEV_CREATE_SETTING_FAILED},
                        {"", "Base", DEV_INPUT_PARAM_INVALID},
                        {"a/b", "Base", DEV_INPUT_PARAM_INVALID},
                        {"Other", "Missing", DEV_INPUT_PARAM_INVALID}};
  for (const Case& c : cases) {
    std::vector<CompParam> p = {gorse_test::textParam(c.name), gorse_test::textParam(c.parent), gorse_test::inOutParam()};
    EXPECT_EQ(cam().call("CreateSetting@iss", p), c.expected) << c.name;
  }
  // A request control naming a setting that does not exist.
  ASSERT_EQ(gorse_test::setText(cam().find("ImagingSubsystem/ImageRequestCtrl/SmallCtrl/Setting"), "Gone"), 0);
  EXPECT_EQ(cam().single(ctrlNumber), DEV_INPUT_PARAM_INVALID);
}

TEST_F(GorseTest, SettingsAreSavedAndLoaded) {
  // The process id keeps the file name apart from that of another process running the same test.
  const std::string name = "gorse-settings-" + std::to_string(::getpid());
  ASSERT_EQ(gorse_test::setInt(cam().setting("Width"), 123), 0);
  std::vector<CompParam> save = {gorse_test::textParam(name.c_str()), gorse_test::intParam(PH_SF_FILE),
                                 gorse_test::intParam(PH_SCOPE_USER)};
  ASSERT_EQ(cam().call("SaveSettings@isii", save), 0);
  ASSERT_EQ(gorse_test::setInt(cam().setting("Width"), 64), 0);
  ASSERT_EQ(cam().call("LoadSettings@isii", save), 0);
  EXPECT_EQ(gorse_test::getInt(cam().setting("Width")), 123);

  std::vector<CompParam> missing = {gorse_test::textParam("no-such-setting"), gorse_test::intParam(PH_SF_FILE),
                                    gorse_test::intParam(PH_SCOPE_USER)};
  // The rows then cover a file that was never saved, storage flag 0, scope 7 and an empty name.
  EXPECT_EQ(cam().call("LoadSettings@isii", missing), PH_COMPONENT_NOT_FOUND);
  std::vector<CompParam> noStorage = {gorse_test::textParam(name.c_str()), gorse_test::intParam(0),
                                      gorse_test::intParam(PH_SCOPE_USER)};
  EXPECT_EQ(cam().call("LoadSettings@isii", noStorage), DEV_INPUT_PARAM_INVALID);
  std::vector<CompParam> badScope = {gorse_test::textParam(name.c_str()), gorse_test::intParam(PH_SF_FILE),
                                     gorse_test::intParam(7)};
  EXPECT_EQ(cam().call("SaveSettings@isii", badScope), DEV_INPUT_PARAM_INVALID);
  std::vector<CompParam> noName = {gorse_test::textParam(""), gorse_test::intParam(PH_SF_FILE),
                                   gorse_test::intParam(PH_SCOPE_USER)};
  EXPECT_EQ(cam().call("SaveSettings@isii", noName), DEV_INPUT_PARAM_INVALID);
  // Removes the file that SaveSettings wrote.
  phSettingDelete(name.c_str(), PH_SF_FILE, PH_SCOPE_USER, 0);
}

TEST_F(GorseTest, DefaultSettingsAreLoadedWhenTheDeviceOpens) {
  // 77 is saved as default and reloaded over 78. After reopening over 79, the default loaded at
  // open gives 77 again.
  ASSERT_EQ(gorse_test::setInt(cam().setting("Height"), 77), 0);
  ASSERT_EQ(cam().call("SaveSettingsToDefault@i"), 0);
  ASSERT_EQ(gorse_test::setInt(cam().setting("Height"), 78), 0);
  ASSERT_EQ(cam().call("LoadSettingsFromDefault@i"), 0);
  EXPECT_EQ(gorse_test::getInt(cam().setting("Height")), 77);
  ASSERT_EQ(gorse_test::setInt(cam().setting("Height"), 79), 0);
  // As in the OnStart test, the old Camera is destroyed before the new one opens the device.
  camera_.reset();
  camera_ = std::make_unique<Camera>();
  ASSERT_TRUE(cam().isOpen());
  EXPECT_EQ(gorse_test::getInt(cam().setting("Height")), 77);
}

TEST_F(GorseTest, DigitalInputsFollowTheOutputsOnUpdate) {
  // Setting output 1 leaves input 1 at 0 until the update method runs; then input 1 follows output
  // 1, and input 0 stays 0.
  ASSERT_EQ(gorse_test::setInt(cam().find("IOSubSystem/DigitalOutputs/DigitalOutput1"), 1), 0);
  EXPECT_EQ(gorse_test::getInt(cam().find("IOSubSystem/DigitalInputs/DigitalInput1")), 0);
  const HOBJ update = cam().find("IOSubSystem/Update@v");
  int32_t result = 0;
  ASSERT_EQ(phMethCall(update, nullptr, 0, &result, 1), 0);
  EXPECT_EQ(gorse_test::getInt(cam().find("IOSubSystem/DigitalInputs/DigitalInput1")), 1);
  EXPECT_EQ(gorse_test::getInt(cam().find("IOSubSystem/DigitalInputs/DigitalInput0")), 0);
}

// Every name the device manager looks up in a driver tree is there.
TEST_F(GorseTest, TreeOffersTheNamesTheDeviceManagerUses) {
  // The device-manager names are looked up from the tree root, and the request entries on request
  // 3, the last of the default four.
  const char* paths[] = {"Methods/AcquisitionStart@i", "Methods/AcquisitionStop@i", "Methods/CreateRequestControl@iss",
                         "Methods/CreateSetting@iss", "Methods/ImageRequestConfigure@ii",
                         "Methods/ImageRequestResultQueueElementCount@ii", "Methods/ImageRequestReset@iii",
                         "Methods/ImageRequestSingle@ii", "Methods/ImageRequestUnlock@ii", "Methods/ImageRequestWaitFor@iii",
                         "Methods/LoadSettings@isii", "Methods/LoadSettingsFromDefault@i", "Methods/SaveSettings@isii",
                         "Methods/SaveSettingsToDefault@i", "Methods/SaveSystemToDefault@i",
                         "ImagingSubsystem/Setting/Base", "ImagingSubsystem/ImageRequestCtrl/Base",
                         "ImagingSubsystem/Requests", "ImagingSubsystem/ImageMemoryManager", "Info", "Statistics", "System",
                         "IOSubSystem/Update@v", "DeviceSpecificData"};
  for (const char* path : paths) EXPECT_NE(cam().find(path), INVALID_ID) << path;
  const char* requestPaths[] = {"Image/PixelFormat", "Image/Data", "Image/Size", "Image/ChannelCount",
                                "Image/BytesPerPixel", "Image/Width", "Image/Height", "Image/BayerMosaicParity",
                                "Image/PixelPitch", "Image/LinePitch", "Image/ChannelDesc", "Image/ChannelOffset",
                                "Info/FrameNr", "Info/TimeStamp_us", "Info/FrameID", "Info/ExposeStart_us",
                                "Info/TransferDelay_us", "Info/ExposeTime_us", "Info/ImageAverage", "Info/Gain_dB",
                                "Info/VideoChannel", "Info/CameraOutputUsed", "Info/LineCounter", "Info/MissingData_pc",
                                "State", "Result"};
  for (const char* path : requestPaths) EXPECT_NE(cam().request(3, path), INVALID_ID) << path;
}

}  // namespace
