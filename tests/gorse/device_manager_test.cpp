// The simulated camera through the device manager's exported functions,
// the way applications use it.
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "gorse/gorse_fixture.h"
#include "gorse/gorse_pattern.h"

namespace {

using gorse_test::Camera;

// Every DMR call returns 0 on success; on failure the message carries the device manager's last
// error as "code: text". The ASSERT form ends the test at once and is used where later steps
// depend on the call's output.
#define EXPECT_DMR_OK(expr) EXPECT_EQ((expr), 0) << gorse_test::lastError()
#define ASSERT_DMR_OK(expr) ASSERT_EQ((expr), 0) << gorse_test::lastError()

// Each test starts with device entry names and a data directory of its own, the device manager
// initialised, and the first camera open; hDrv_ caches that camera's driver handle.
class GorseDmrTest : public ::testing::Test {
 protected:
  // Both environment helpers must run before DMR_Init, or the init would use the shared device
  // names and data directory; if the camera does not open, the assertion ends the test with the
  // last error.
  void SetUp() override {
    gorse_test::isolateDevices();
    dataDir_ = gorse_test::usePrivateDataDirectory();
    HDMR hDmr = INVALID_ID;
    ASSERT_DMR_OK(DMR_Init(&hDmr));
    camera_ = std::make_unique<Camera>();
    ASSERT_TRUE(camera_->isOpen()) << gorse_test::lastError();
    hDrv_ = camera_->hDrv();
  }
  // The camera is closed before DMR_Close so its driver handle is released while the manager still
  // exists; the error_code overload keeps remove_all from throwing when the folder is already
  // gone.
  void TearDown() override {
    camera_.reset();
    DMR_Close();
    std::error_code ignored;
    std::filesystem::remove_all(dataDir_, ignored);
  }

  std::unique_ptr<Camera> camera_;
  HDRV hDrv_ = INVALID_ID;
  std::string dataDir_;
};

// Runs each test once per pixel format code; the code is an int32_t here and is cast to
// TImageBufferPixelFormat where the device manager wants the enum.
class GorseDmrFormatTest : public GorseDmrTest, public ::testing::WithParamInterface<int32_t> {};

// A request's buffer and a buffer allocated by the device manager for the
// same format and size are laid out alike, and the request holds the ramp.
TEST_P(GorseDmrFormatTest, RequestBufferMatchesAnAllocatedBuffer) {
  const int32_t format = GetParam();
  // With these sizes the samples below are rows 0 and 4 and columns 0 to 3, 100 and 199.
  const int width = 200, height = 5;
  ASSERT_EQ(gorse_test::setInt(camera_->setting("PixelFormat"), format), 0);
  ASSERT_EQ(gorse_test::setInt(camera_->setting("Width"), width), 0);
  ASSERT_EQ(gorse_test::setInt(camera_->setting("Height"), height), 0);
  int used = -1, ready = -1;
  // Control 0 queues one request; `used` receives its number.
  ASSERT_DMR_OK(DMR_ImageRequestSingle(hDrv_, 0, &used));
  // Only one request is outstanding, so the one that comes out of queue 0 within 5000 ms must be
  // the one just queued.
  ASSERT_DMR_OK(DMR_ImageRequestWaitFor(hDrv_, 5000, 0, &ready));
  ASSERT_EQ(ready, used);
  RequestResult result{};
  ASSERT_DMR_OK(DMR_GetImageRequestResult(hDrv_, ready, &result));
  EXPECT_EQ(result.result, 0);
  // The numeric state is checked against its text form further down.
  EXPECT_EQ(result.requestState, 3);  // Ready
  RequestInfo info{};
  // Read for frameNr, which the expected ramp values depend on, so a buffer left over from another
  // frame fails the sample check.
  ASSERT_DMR_OK(DMR_GetImageRequestInfoEx(hDrv_, ready, &info, sizeof info, 0, 0));

  ImageBuffer* request = nullptr;
  ImageBuffer* allocated = nullptr;
  // The request's descriptor and the buffer allocated from the same format, width and height are
  // both released at the end of the test.
  ASSERT_DMR_OK(DMR_GetImageRequestBuffer(hDrv_, ready, &request));
  ASSERT_DMR_OK(DMR_AllocImageBuffer(&allocated, static_cast<TImageBufferPixelFormat>(format), width, height));
  EXPECT_EQ(request->iPixelFormat, allocated->iPixelFormat);
  EXPECT_EQ(request->iWidth, allocated->iWidth);
  EXPECT_EQ(request->iHeight, allocated->iHeight);
  EXPECT_EQ(request->iBytesPerPixel, allocated->iBytesPerPixel);
  EXPECT_EQ(request->iDataSize, allocated->iDataSize);
  // ASSERT rather than EXPECT because the loop indexes both channel arrays by the request's count,
  // and a mismatch would read past the shorter one.
  ASSERT_EQ(request->iChannelCount, allocated->iChannelCount);
  for (int c = 0; c < request->iChannelCount; ++c) {
    const ChannelData& r = request->pChannelData[c];
    const ChannelData& a = allocated->pChannelData[c];
    EXPECT_EQ(r.iChannelOffset, a.iChannelOffset) << c;
    EXPECT_EQ(r.iLinePitch, a.iLinePitch) << c;
    EXPECT_EQ(r.iPixelPitch, a.iPixelPitch) << c;
    EXPECT_STREQ(r.szChannelDesc, a.szChannelDesc) << c;
  }
  const auto* data = static_cast<const uint8_t*>(request->vpData);
  ASSERT_NE(data, nullptr);
  // For each sampled pixel, every component of the format must equal the ramp value for that
  // position and frame number.
  for (int y : {0, height - 1}) {
    for (int x : {0, 1, 2, 3, width / 2, width - 1}) {
      for (int c = 0; c < gorse_test::componentCount(format); ++c) {
        EXPECT_EQ(gorse_test::readSample(format, data, width, height, x, y, c),
                  gorse_test::expectedSample(format, gorse_test::kRamp, width, x, y,
                                             static_cast<uint64_t>(info.frameNr), c))
            << "(" << x << ", " << y << ") component " << c;
      }
    }
  }
  char text[64] = {};
  ASSERT_DMR_OK(DMR_GetImageRequestParamS(hDrv_, ready, rqpState, text, sizeof text));
  EXPECT_STREQ(text, "Ready");
  // Both buffers are released before the request is unlocked.
  EXPECT_DMR_OK(DMR_ReleaseImageBuffer(&allocated));
  EXPECT_DMR_OK(DMR_ReleaseImageRequestBufferDesc(&request));
  EXPECT_DMR_OK(DMR_ImageRequestUnlock(hDrv_, ready));
}

// One test instance for each of the 29 listed formats.
INSTANTIATE_TEST_SUITE_P(AllFormats, GorseDmrFormatTest,
                         ::testing::Values(ibpfMono8, ibpfMono16, ibpfRGBx888Packed, ibpfYUV422Packed, ibpfRGBx888Planar,
                                           ibpfMono10, ibpfMono12, ibpfMono14, ibpfRGB888Packed, ibpfYUV444Planar,
                                           ibpfMono32, ibpfYUV422Planar, ibpfRGB101010Packed, ibpfRGB121212Packed,
                                           ibpfRGB141414Packed, ibpfRGB161616Packed, ibpfYUV422_UYVYPacked,
                                           ibpfMono12Packed_V2, ibpfYUV422_10Packed, ibpfYUV422_UYVY_10Packed,
                                           ibpfBGR888Packed, ibpfBGR101010Packed_V2, ibpfYUV444_UYVPacked,
                                           ibpfYUV444_UYV_10Packed, ibpfYUV444Packed, ibpfYUV444_10Packed,
                                           ibpfMono12Packed_V1, ibpfYUV411_UYYVYY_Packed, ibpfRGB888Planar));

// With acquisition stopped, four requests are accepted and the fifth is refused, so the camera has
// four requests to queue.
TEST_F(GorseDmrTest, RequestCycleCodesReachTheCaller) {
  ASSERT_DMR_OK(DMR_AcquisitionStop(hDrv_));
  for (int i = 0; i < 4; ++i) ASSERT_DMR_OK(DMR_ImageRequestSingle(hDrv_, 0, nullptr));
  EXPECT_EQ(DMR_ImageRequestSingle(hDrv_, 0, nullptr), DEV_NO_FREE_REQUEST_AVAILABLE);
  // Seeded with -7 to show that a failed wait leaves the output untouched.
  int ready = -7;
  EXPECT_EQ(DMR_ImageRequestWaitFor(hDrv_, 10, 0, &ready), DEV_WAIT_FOR_REQUEST_FAILED);
  EXPECT_EQ(ready, -7);
  int count = -1;
  // Nothing has finished while acquisition is stopped, so the result queue of queue 0 is empty.
  ASSERT_DMR_OK(DMR_ImageRequestResultQueueElementCount(hDrv_, 0, &count));
  EXPECT_EQ(count, 0);
  // Once acquisition starts, request 0, the first one queued, is the first to come back.
  ASSERT_DMR_OK(DMR_AcquisitionStart(hDrv_));
  ASSERT_DMR_OK(DMR_ImageRequestWaitFor(hDrv_, 5000, 0, &ready));
  EXPECT_EQ(ready, 0);
  // Request 1 has not been returned by a wait, so unlocking it is refused.
  EXPECT_EQ(DMR_ImageRequestUnlock(hDrv_, 1), DEV_REQUEST_CANT_BE_UNLOCKED);
  EXPECT_DMR_OK(DMR_ImageRequestUnlock(hDrv_, 0));
  EXPECT_DMR_OK(DMR_ImageRequestReset(hDrv_, 0, 1));
  EXPECT_DMR_OK(DMR_ImageRequestConfigure(hDrv_, 0, 0, nullptr));
  // Request number 9 lies outside the four-request pool.
  EXPECT_EQ(DMR_ImageRequestConfigure(hDrv_, 9, 0, nullptr), DEV_INVALID_REQUEST_NUMBER);
}

// With a null name, DMR_FindList returns the list of the given type; the type is printed on
// failure.
TEST_F(GorseDmrTest, EveryListTypeIsFound) {
  const TDMR_ListType types[] = {ltSetting, ltRequest,       ltRequestCtrl,        ltInfo,
                                 ltStatistics, ltSystem,     ltIOSubSystem,        ltCameraDescriptions,
                                 ltDeviceSpecificData, ltImageMemoryManager};
  for (TDMR_ListType type : types) {
    HOBJ list = INVALID_ID;
    EXPECT_DMR_OK(DMR_FindList(hDrv_, nullptr, type, 0, &list)) << type;
    EXPECT_NE(list, INVALID_ID) << type;
  }
  HOBJ base = INVALID_ID;
  EXPECT_DMR_OK(DMR_FindList(hDrv_, "Base", ltSetting, 0, &base));
  // Looking "Base" up by name gives the same handle as its path below ImagingSubsystem/Setting.
  EXPECT_EQ(base, camera_->find("ImagingSubsystem/Setting/Base"));
  for (unsigned index : {0u, 1u}) {
    HOBJ program = INVALID_ID;
    // For ltRTCtrProgram the index selects the program: index n is HRTCtrl_n.
    EXPECT_DMR_OK(DMR_FindList(hDrv_, nullptr, ltRTCtrProgram, index, &program));
    EXPECT_EQ(program, camera_->find("IOSubSystem/HardwareRealTimeController/HRTCtrl_" + std::to_string(index)));
  }
}

// Saving stores both the program text and its Mode. Clearing both and then loading brings both
// back; Mode 1 reads back as the text "Run".
TEST_F(GorseDmrTest, ProgramsAreSavedAndLoaded) {
  HOBJ program = INVALID_ID;
  ASSERT_DMR_OK(DMR_FindList(hDrv_, nullptr, ltRTCtrProgram, 1, &program));
  const HOBJ steps = gorse_test::find(program, "Program");
  // Loading before anything is saved is refused with PH_COMPONENT_NOT_FOUND.
  EXPECT_EQ(DMR_LoadRTCtrProgram(hDrv_, program), PH_COMPONENT_NOT_FOUND);  // nothing stored yet
  ASSERT_EQ(gorse_test::setText(steps, "WaitDigitalInput 0\nTriggerSet\nJump 0"), 0);
  ASSERT_EQ(gorse_test::setInt(gorse_test::find(program, "Mode"), 1), 0);
  EXPECT_DMR_OK(DMR_SaveRTCtrProgram(hDrv_, program));
  ASSERT_EQ(gorse_test::setText(steps, ""), 0);
  ASSERT_EQ(gorse_test::setInt(gorse_test::find(program, "Mode"), 0), 0);
  EXPECT_DMR_OK(DMR_LoadRTCtrProgram(hDrv_, program));
  EXPECT_EQ(gorse_test::getText(steps), "WaitDigitalInput 0\nTriggerSet\nJump 0");
  EXPECT_EQ(gorse_test::getText(gorse_test::find(program, "Mode")), "Run");
  // The other program has nothing stored.
  HOBJ other = INVALID_ID;
  ASSERT_DMR_OK(DMR_FindList(hDrv_, nullptr, ltRTCtrProgram, 0, &other));
  // Program 0 still has nothing stored, so storage is kept separately for each program.
  EXPECT_EQ(DMR_LoadRTCtrProgram(hDrv_, other), PH_COMPONENT_NOT_FOUND);
  // A property handle is not a program, so saving it is refused.
  EXPECT_EQ(DMR_SaveRTCtrProgram(hDrv_, steps), DEV_INVALID_RTC_NUMBER);
}

// A copy takes the description's current values, so the new "Mine" reads 2048. Copying again to an
// existing name, to a null name, or to a name with a slash is refused.
TEST_F(GorseDmrTest, CameraDescriptionsAreCopiedExportedAndImported) {
  HOBJ standard = INVALID_ID;
  ASSERT_DMR_OK(DMR_FindList(hDrv_, "Standard_GorseCam", ltCameraDescriptions, 0, &standard));
  ASSERT_EQ(gorse_test::setInt(gorse_test::find(standard, "SensorWidth"), 2048), 0);
  EXPECT_DMR_OK(DMR_CopyCameraDescription(hDrv_, standard, "Mine"));
  HOBJ mine = INVALID_ID;
  ASSERT_DMR_OK(DMR_FindList(hDrv_, "Mine", ltCameraDescriptions, 0, &mine));
  EXPECT_EQ(gorse_test::getInt(gorse_test::find(mine, "SensorWidth")), 2048);
  EXPECT_EQ(DMR_CopyCameraDescription(hDrv_, standard, "Mine"), DMR_CAMERA_DESCRIPTION_INVALID_PARAMETER);
  EXPECT_EQ(DMR_CopyCameraDescription(hDrv_, standard, nullptr), DMR_CAMERA_DESCRIPTION_INVALID_PARAMETER);
  EXPECT_EQ(DMR_CopyCameraDescription(hDrv_, standard, "a/b"), DMR_CAMERA_DESCRIPTION_INVALID_PARAMETER);

  // Import needs an earlier export, so it fails on a fresh copy.
  EXPECT_EQ(DMR_ImportCameraDescription(hDrv_, mine), PH_COMPONENT_NOT_FOUND);
  EXPECT_DMR_OK(DMR_ExportCameraDescription(hDrv_, mine));
  ASSERT_EQ(gorse_test::setInt(gorse_test::find(mine, "SensorWidth"), 640), 0);
  // Import replaces the changed 640 with the exported 2048.
  EXPECT_DMR_OK(DMR_ImportCameraDescription(hDrv_, mine));
  EXPECT_EQ(gorse_test::getInt(gorse_test::find(mine, "SensorWidth")), 2048);
  // A handle of another list is not a description.
  EXPECT_EQ(DMR_ExportCameraDescription(hDrv_, camera_->find("Info/Serial")), DMR_CAMERA_DESCRIPTION_INVALID);
}

TEST_F(GorseDmrTest, SettingsThroughTheDeviceManager) {
  HOBJ created = INVALID_ID;
  // "Wide" is derived from "Base" and appears next to it below ImagingSubsystem/Setting; a second
  // setting with the same name is refused.
  ASSERT_DMR_OK(DMR_CreateSetting(hDrv_, "Wide", "Base", &created));
  EXPECT_EQ(created, camera_->find("ImagingSubsystem/Setting/Wide"));
  EXPECT_EQ(DMR_CreateSetting(hDrv_, "Wide", "Base", nullptr), DEV_CREATE_SETTING_FAILED);
  HOBJ ctrl = INVALID_ID;
  ASSERT_DMR_OK(DMR_CreateRequestControl(hDrv_, "WideCtrl", "Base", &ctrl));
  EXPECT_NE(ctrl, INVALID_ID);
  ASSERT_EQ(gorse_test::setInt(camera_->setting("Width", "Wide"), 1000), 0);
  // The new request control is pointed at "Wide", whose Width alone becomes 1000.
  ASSERT_EQ(gorse_test::setText(gorse_test::find(ctrl, "Setting"), "Wide"), 0);
  int used = -1, ready = -1;
  // The control number passed is the low 16 bits of the control's handle; a handle of 0x00120003,
  // for example, gives 3.
  ASSERT_DMR_OK(DMR_ImageRequestSingle(hDrv_, static_cast<int>(ctrl & 0xFFFF), &used));
  ASSERT_DMR_OK(DMR_ImageRequestWaitFor(hDrv_, 5000, 0, &ready));
  int width = 0;
  // Only the width is asked for; the null pointers skip the other outputs. A width of 1000 shows
  // the request used "Wide" through the control, not "Base".
  ASSERT_DMR_OK(DMR_GetImageRequestBufferData(hDrv_, ready, nullptr, nullptr, nullptr, &width, nullptr, nullptr, nullptr));
  EXPECT_EQ(width, 1000);
  // These calls write into the private data directory, which TearDown removes.
  EXPECT_DMR_OK(DMR_SaveSettingToDefault(hDrv_, sUser));
  EXPECT_DMR_OK(DMR_SaveSystemToDefault(hDrv_, sUser));
  EXPECT_DMR_OK(DMR_LoadSettingFromDefault(hDrv_));
  EXPECT_DMR_OK(DMR_UpdateDigitalInputs(hDrv_));
}

}  // namespace
