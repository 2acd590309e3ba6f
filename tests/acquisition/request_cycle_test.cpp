// The request cycle and the lists of an opened device, against a device
// tree built in this process: what each function passes to its driver
// method, how the method's result becomes the function's result, and the
// refusals that come before the driver is asked.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <cstdio>
#include <string>
#include <vector>

#include "acquisition_test_support.h"
#include "device_tree.h"
#include "ktDeviceManager.h"

namespace {

using kt_test::DeviceTree;

// A driver handle under which no device is open here. Most functions answer it with
// DMR_DEV_NOT_FOUND and record no message.
constexpr HDRV kNotOpen = 0x7AB00001u;

// Formats a handle as "0x" plus exactly eight lowercase hex digits, the form the messages use.
// That is 11 bytes with the terminator, which fits in 16.
std::string hex8(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08x", v);
  return text;
}

// DeviceTree builds the device in this process. Its method stubs count calls, record parameters
// and return a settable result. Setting stop.result to 5 shows a non-zero method result passed
// back unchanged, with a message that quotes the method and the value.
TEST(RequestCycle, StartAndStopReportTheMethodsResult) {
  DeviceTree device;
  EXPECT_DMR_OK(DMR_AcquisitionStart(device.hDrv()));
  EXPECT_EQ(device.start.calls, 1);
  device.stop.result = 5;
  EXPECT_DMR_FAILS(DMR_AcquisitionStop(device.hDrv()), 5, "Calling function 'AcquisitionStop@i' returned 5");
}

// Two requests are queued and the queue count reads 2. The waits then hand back request 0 before
// request 1, in queue order. Each request is unlocked after its wait, which leaves the queue
// empty.
TEST(RequestCycle, SingleWaitUnlockRunOneRequest) {
  DeviceTree device;
  int used = -1;
  ASSERT_DMR_OK(DMR_ImageRequestSingle(device.hDrv(), 0, &used));
  EXPECT_EQ(used, 0);
  // A null output still queues.
  ASSERT_DMR_OK(DMR_ImageRequestSingle(device.hDrv(), 0, nullptr));
  int count = -1;
  ASSERT_DMR_OK(DMR_ImageRequestResultQueueElementCount(device.hDrv(), 0, &count));
  EXPECT_EQ(count, 2);
  int ready = -1;
  ASSERT_DMR_OK(DMR_ImageRequestWaitFor(device.hDrv(), 100, 0, &ready));
  EXPECT_EQ(ready, 0);
  EXPECT_DMR_OK(DMR_ImageRequestUnlock(device.hDrv(), ready));
  ASSERT_DMR_OK(DMR_ImageRequestWaitFor(device.hDrv(), 100, 0, &ready));
  EXPECT_EQ(ready, 1);
  EXPECT_DMR_OK(DMR_ImageRequestUnlock(device.hDrv(), ready));
  // Nothing left: a queue count of 0 is a success.
  count = -1;
  ASSERT_DMR_OK(DMR_ImageRequestResultQueueElementCount(device.hDrv(), 0, &count));
  EXPECT_EQ(count, 0);
}

TEST(RequestCycle, NegativeDriverResults) {
  DeviceTree device;
  // Seeds a marker last error. A call that records nothing leaves "before" in place, which is how
  // the silent refusals are detected.
  phSetLastError(-1, "before");
  device.singleResult = DEV_NO_FREE_REQUEST_AVAILABLE;
  int used = 77;
  // The driver's negative code comes back as is. The output keeps 77 and no error is recorded for
  // the refused single request.
  EXPECT_EQ(DMR_ImageRequestSingle(device.hDrv(), 0, &used), DEV_NO_FREE_REQUEST_AVAILABLE);
  EXPECT_EQ(used, 77);
  int code = 0;
  EXPECT_EQ(kt_test::lastError(&code), "before") << "a refused single request records nothing";

  int ready = 55;
  // With timeout 0 and an empty queue, the wait fails with its own message and leaves ready at 55.
  EXPECT_DMR_FAILS(DMR_ImageRequestWaitFor(device.hDrv(), 0, 0, &ready), DEV_WAIT_FOR_REQUEST_FAILED,
                   "Failed to wait on buffer");
  EXPECT_EQ(ready, 55);
  // Request 3 is a valid number, since its code differs from the -1 row, but no request is locked
  // here. The values -1 and INT_MAX are out of range altogether.
  EXPECT_EQ(DMR_ImageRequestUnlock(device.hDrv(), 3), DEV_REQUEST_CANT_BE_UNLOCKED);
  EXPECT_EQ(DMR_ImageRequestUnlock(device.hDrv(), -1), DEV_INVALID_REQUEST_NUMBER);
  EXPECT_EQ(DMR_ImageRequestUnlock(device.hDrv(), INT_MAX), DEV_INVALID_REQUEST_NUMBER);
}

// Parameters are recorded as type-tagged strings, "i:" for an int and "s:" for a string. Reset
// receives both its ints, including -9, unchanged. Configure records only its first argument,
// INT_MAX as "i:2147483647", and its two zero reserved arguments do not appear.
TEST(RequestCycle, ArgumentsReachTheDriverUnchanged) {
  DeviceTree device;
  device.reset.result = 3;
  EXPECT_EQ(DMR_ImageRequestReset(device.hDrv(), 2, -9), 3);
  EXPECT_EQ(device.reset.params, (std::vector<std::string>{"i:2", "i:-9"}));
  device.configure.result = -2120;
  EXPECT_EQ(DMR_ImageRequestConfigure(device.hDrv(), INT_MAX, 0, nullptr), -2120);
  EXPECT_EQ(device.configure.params, (std::vector<std::string>{"i:2147483647"}));
}

// A null pReadyRequestNr or pQueueCount is refused before any driver call, so waitCalls stays 0.
// The queued request is still there afterwards, and the later wait returns it as 0.
TEST(RequestCycle, MissingOutputsAreRefusedBeforeTheDriverIsAsked) {
  DeviceTree device;
  ASSERT_DMR_OK(DMR_ImageRequestSingle(device.hDrv(), 0, nullptr));
  EXPECT_DMR_FAILS(DMR_ImageRequestWaitFor(device.hDrv(), 0, 0, nullptr), DMR_INVALID_PARAMETER,
                   "Invalid value for 'pReadyRequestNr'(NULL)");
  EXPECT_EQ(device.waitCalls(), 0);
  EXPECT_DMR_FAILS(DMR_ImageRequestResultQueueElementCount(device.hDrv(), 0, nullptr), DMR_INVALID_PARAMETER,
                   "Invalid value for 'pQueueCount'(NULL)");
  // The filled request was not dequeued and lost.
  int ready = -1;
  ASSERT_DMR_OK(DMR_ImageRequestWaitFor(device.hDrv(), 0, 0, &ready));
  EXPECT_EQ(ready, 0);
}

// DMR_ImageRequestConfigure checks reserved == 0 and then pReserved == null before looking at the
// handle, so kNotOpen still gets the parameter errors. Only once both are clean does the lookup
// run, and it fails without recording a message.
TEST(RequestCycle, ReservedArgumentsComeFirst) {
  int dummy = 0;
  EXPECT_DMR_FAILS(DMR_ImageRequestConfigure(kNotOpen, 0, 1, &dummy), DEV_INPUT_PARAM_INVALID,
                   "'reserved' must be 0");
  EXPECT_DMR_FAILS(DMR_ImageRequestConfigure(kNotOpen, 0, 0, &dummy), DEV_INPUT_PARAM_INVALID,
                   "'pReserved' must be 0");
  phSetLastError(-1, "before");
  EXPECT_EQ(DMR_ImageRequestConfigure(kNotOpen, 0, 0, nullptr), DMR_DEV_NOT_FOUND);
  EXPECT_EQ(kt_test::lastError(), "before");
}

// Every one of these functions answers kNotOpen with DMR_DEV_NOT_FOUND and leaves "before" as the
// last error. DMR_FindList is different: it records a message for the same handle, as tested
// below.
TEST(RequestCycle, HandlesOfDevicesThatAreNotOpenAreNotFoundSilently) {
  int out = 0;
  struct Case {
    const char* name;
    std::function<int()> call;
  };
  const Case cases[] = {
      {"DMR_AcquisitionStart", [] { return DMR_AcquisitionStart(kNotOpen); }},
      {"DMR_AcquisitionStop", [] { return DMR_AcquisitionStop(kNotOpen); }},
      {"DMR_ImageRequestSingle", [&] { return DMR_ImageRequestSingle(kNotOpen, 0, &out); }},
      {"DMR_ImageRequestWaitFor", [&] { return DMR_ImageRequestWaitFor(kNotOpen, 0, 0, &out); }},
      {"DMR_ImageRequestUnlock", [] { return DMR_ImageRequestUnlock(kNotOpen, 0); }},
      {"DMR_ImageRequestReset", [] { return DMR_ImageRequestReset(kNotOpen, 0, 0); }},
      {"DMR_ImageRequestResultQueueElementCount",
       [&] { return DMR_ImageRequestResultQueueElementCount(kNotOpen, 0, &out); }},
      {"DMR_LoadSetting", [] { return DMR_LoadSetting(kNotOpen, "Base", sfFile, sUser); }},
      {"DMR_SaveSettingToDefault", [] { return DMR_SaveSettingToDefault(kNotOpen, static_cast<TScope>(0)); }},
      {"DMR_UpdateDigitalInputs", [] { return DMR_UpdateDigitalInputs(kNotOpen); }},
      {"DMR_LoadRTCtrProgram", [] { return DMR_LoadRTCtrProgram(kNotOpen, 1); }},
      {"DMR_ExportCameraDescription", [] { return DMR_ExportCameraDescription(kNotOpen, 1); }},
      {"DMR_DeleteList", [] { return DMR_DeleteList(kNotOpen, "Bright", ltSetting); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    phSetLastError(-1, "before");
    EXPECT_EQ(c.call(), DMR_DEV_NOT_FOUND);
    EXPECT_EQ(kt_test::lastError(), "before");
  }
}

// With methods off, the tree has no driver methods. Functions then answer
// DMR_FEATURE_NOT_AVAILABLE with a message, including functions whose output pointer passed its
// check.
TEST(RequestCycle, ADeviceWithoutMethodsHasNoFunctions) {
  DeviceTree::Options options;
  options.methods = false;
  DeviceTree device(options);
  EXPECT_DMR_FAILS(DMR_AcquisitionStart(device.hDrv()), DMR_FEATURE_NOT_AVAILABLE,
                   "Requested function is not available");
  int ready = 0;
  EXPECT_DMR_FAILS(DMR_ImageRequestWaitFor(device.hDrv(), 0, 0, &ready), DMR_FEATURE_NOT_AVAILABLE,
                   "Requested function is not available");
  EXPECT_DMR_FAILS(DMR_ImageRequestResultQueueElementCount(device.hDrv(), 0, &ready), DMR_FEATURE_NOT_AVAILABLE,
                   "Requested function is not available");
}

// ---------------------------------------------------------------------------
// Lists.

TEST(DriverLists, EveryTypeResolvesItsPath) {
  // Each list type maps to a fixed path below the root, and a name is appended as one more level.
  // For ltRTCtrProgram, the index picks HRTCtrl_<index> and the name goes below that. The expected
  // handle comes from a path query to the tree itself.
  DeviceTree device;
  const HDRV hDrv = device.hDrv();
  struct Case {
    TDMR_ListType type;
    const char* name;
    unsigned index;
    const char* path;  // below the root
  };
  const Case cases[] = {
      {ltSetting, nullptr, 0, "ImagingSubsystem/Setting"},
      {ltSetting, "Bright", 0, "ImagingSubsystem/Setting/Bright"},
      {ltRequest, nullptr, 0, "ImagingSubsystem/Requests"},
      {ltRequest, "Entry 2", 0, "ImagingSubsystem/Requests/Entry 2"},
      {ltRequestCtrl, "Burst", 0, "ImagingSubsystem/ImageRequestCtrl/Burst"},
      {ltInfo, nullptr, 0, "Info"},
      {ltStatistics, nullptr, 0, "Statistics"},
      {ltSystem, nullptr, 0, "System"},
      {ltIOSubSystem, nullptr, 0, "IOSubSystem"},
      {ltRTCtrProgram, nullptr, 1, "IOSubSystem/HardwareRealTimeController/HRTCtrl_1"},
      {ltRTCtrProgram, "Mode", 0, "IOSubSystem/HardwareRealTimeController/HRTCtrl_0/Mode"},
      {ltCameraDescriptions, "Custom", 0, "CameraDescriptions/Custom"},
      {ltDeviceSpecificData, nullptr, 0, "DeviceSpecificData"},
      {ltImageMemoryManager, nullptr, 0, "ImagingSubsystem/ImageMemoryManager"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CompParam path{};
    path.type = PH_PARAM_TEXT;
    path.value.textValue = c.path;
    CompParam expected{};
    // Path query: the text path goes in, and the handle of the object at that path comes back in
    // intValue. A return of 0 means success.
    ASSERT_EQ(phCompGetParam(hDrv, PH_QUERY_PATH, &path, 1, &expected, 1, PH_FLAG_OWNER), 0);
    HLIST found = INVALID_ID;
    ASSERT_DMR_OK(DMR_FindList(hDrv, c.name, c.type, c.index, &found));
    EXPECT_EQ(found, static_cast<HLIST>(expected.value.intValue));
  }
}

TEST(DriverLists, RefusalsAndTheirMessages) {
  DeviceTree::Options options;
  options.cameraDescriptions = false;
  options.imageMemoryManager = false;
  // The tree is built without camera descriptions or an image memory manager, so those two lists
  // are refused as not found.
  DeviceTree device(options);
  const HDRV hDrv = device.hDrv();
  HLIST found = 0;
  EXPECT_DMR_FAILS(DMR_FindList(hDrv, nullptr, static_cast<TDMR_ListType>(10), 0, &found), DMR_INVALID_PARAMETER,
                   "Invalid list type (0x0000000a) for driver handle " + hex8(hDrv));
  EXPECT_DMR_FAILS(DMR_FindList(hDrv, nullptr, static_cast<TDMR_ListType>(-1), 0, &found), DMR_INVALID_PARAMETER,
                   "Invalid list type (0xffffffff) for driver handle " + hex8(hDrv));
  EXPECT_DMR_FAILS(DMR_FindList(hDrv, nullptr, ltCameraDescriptions, 0, &found), DMR_FEATURE_NOT_AVAILABLE,
                   "'CameraDescriptions' list not found for driver handle " + hex8(hDrv));
  EXPECT_DMR_FAILS(DMR_FindList(hDrv, nullptr, ltImageMemoryManager, 0, &found), DMR_FEATURE_NOT_AVAILABLE,
                   "'ImageMemoryManager' list not found for driver handle " + hex8(hDrv));
  EXPECT_DMR_FAILS(DMR_FindList(kNotOpen, nullptr, ltSetting, 0, &found), DMR_DEV_NOT_FOUND,
                   "Driver handle('hDrv') " + hex8(kNotOpen) + " does not refer to a valid device");
  EXPECT_DMR_FAILS(DMR_FindList(hDrv, nullptr, ltSetting, 0, nullptr), PH_INVALID_INPUT_PARAMETER,
                   "'pHList' is invalid(NULL)");
  // A name that is not there: the tree's own answer.
  EXPECT_EQ(DMR_FindList(hDrv, "Nowhere", ltSetting, 0, &found), DMR_FEATURE_NOT_AVAILABLE);
  // The driver-library type without a name, and before initialisation.
  EXPECT_DMR_FAILS(DMR_FindList(hDrv, nullptr, ltDriverLibrary, 0, &found), DMR_INVALID_PARAMETER,
                   "Invalid value for 'pName'(NULL)");
  // With a name, the driver-library type goes to the device manager itself. The manager is not
  // initialised in this process, so the answer is DMR_NOT_INITIALIZED.
  EXPECT_DMR_FAILS(DMR_FindList(kNotOpen, "ktGorse", ltDriverLibrary, 0, &found), DMR_NOT_INITIALIZED,
                   "Device manager has not been initialised");
}

TEST(DriverLists, DeleteRemovesCreatedListsButNeverBase) {
  DeviceTree device;
  const HDRV hDrv = device.hDrv();
  // "Base", a null name, and a list type that cannot be deleted are each refused without recording
  // a message.
  phSetLastError(-1, "before");
  EXPECT_EQ(DMR_DeleteList(hDrv, "Base", ltSetting), DMR_INVALID_PARAMETER);
  EXPECT_EQ(DMR_DeleteList(hDrv, nullptr, ltSetting), DMR_INVALID_PARAMETER);
  EXPECT_EQ(DMR_DeleteList(hDrv, "Bright", ltInfo), DMR_INVALID_PARAMETER);
  EXPECT_EQ(kt_test::lastError(), "before");

  HLIST found = 0;
  ASSERT_DMR_OK(DMR_FindList(hDrv, "Bright", ltSetting, 0, &found));
  // A created list can be deleted, after which the search for it fails. "Base" is still found, and
  // deleting "Bright" a second time gives DMR_FEATURE_NOT_AVAILABLE.
  EXPECT_DMR_OK(DMR_DeleteList(hDrv, "Bright", ltSetting));
  EXPECT_EQ(DMR_FindList(hDrv, "Bright", ltSetting, 0, &found), DMR_FEATURE_NOT_AVAILABLE);
  EXPECT_DMR_OK(DMR_DeleteList(hDrv, "Burst", ltRequestCtrl));
  EXPECT_DMR_OK(DMR_FindList(hDrv, "Base", ltSetting, 0, &found));
  // Already gone.
  EXPECT_EQ(DMR_DeleteList(hDrv, "Bright", ltSetting), DMR_FEATURE_NOT_AVAILABLE);
}

// ---------------------------------------------------------------------------
// Settings, digital inputs, programs, camera descriptions.

TEST(DeviceSettings, MethodsGetTheirArguments) {
  DeviceTree device;
  const HDRV hDrv = device.hDrv();
  HLIST created = 0;
  // writeBack is the handle the stub writes to the output. Create passes the new name, the base
  // name and an "o:-1" entry.
  device.createSetting.writeBack = 0x1234;
  ASSERT_DMR_OK(DMR_CreateSetting(hDrv, "Night", "Base", &created));
  EXPECT_EQ(created, 0x1234u);
  EXPECT_EQ(device.createSetting.params, (std::vector<std::string>{"s:Night", "s:Base", "o:-1"}));
  device.createRequestControl.result = DEV_CREATE_SETTING_FAILED;
  EXPECT_EQ(DMR_CreateRequestControl(hDrv, "Ctrl", "Base", nullptr), DEV_CREATE_SETTING_FAILED);
  EXPECT_EQ(device.createRequestControl.params, (std::vector<std::string>{"s:Ctrl", "s:Base", "o:-1"}));

  EXPECT_DMR_OK(DMR_LoadSetting(hDrv, "Night", sfFile, sUser));
  // The enums arrive as their int values: sfFile and sUser both as 1, and sfRAM as 4096 on the
  // save below.
  EXPECT_EQ(device.loadSettings.params, (std::vector<std::string>{"s:Night", "i:1", "i:1"}));
  device.saveSettings.result = -2110;
  EXPECT_EQ(DMR_SaveSetting(hDrv, "Night", sfRAM, sUser), -2110);
  EXPECT_EQ(device.saveSettings.params, (std::vector<std::string>{"s:Night", "i:4096", "i:1"}));

  EXPECT_DMR_OK(DMR_LoadSettingFromDefault(hDrv));
  EXPECT_EQ(device.loadDefault.calls, 1);
  EXPECT_DMR_OK(DMR_SaveSettingToDefault(hDrv, sUser));
  EXPECT_EQ(device.saveDefault.calls, 1);
  EXPECT_DMR_OK(DMR_SaveSystemToDefault(hDrv, sUser));
  EXPECT_EQ(device.saveSystem.calls, 1);
}

// From the recorded "i:1", sUser is 1, so the scopes 0, 2 and -1 lie around it. Each one is
// refused with the same message before any method runs, which leaves both counts at 0.
TEST(DeviceSettings, OnlyTheUserScopeIsSavedToDefault) {
  DeviceTree device;
  for (int scope : {0, 2, -1}) {
    EXPECT_DMR_FAILS(DMR_SaveSettingToDefault(device.hDrv(), static_cast<TScope>(scope)), DEV_INPUT_PARAM_INVALID,
                     "Only 'sUser' is supported for the 'scope' parameter");
    EXPECT_DMR_FAILS(DMR_SaveSystemToDefault(device.hDrv(), static_cast<TScope>(scope)), DEV_INPUT_PARAM_INVALID,
                     "Only 'sUser' is supported for the 'scope' parameter");
  }
  EXPECT_EQ(device.saveDefault.calls, 0);
  EXPECT_EQ(device.saveSystem.calls, 0);
}

TEST(DeviceSettings, DigitalInputsProgramsAndDescriptions) {
  DeviceTree device;
  const HDRV hDrv = device.hDrv();
  EXPECT_DMR_OK(DMR_UpdateDigitalInputs(hDrv));
  EXPECT_EQ(device.update.calls, 1);

  // device.programs() lists the program handles. A camera-description handle passed as a program
  // gives DEV_INVALID_RTC_NUMBER with that handle in hex. The save's result 9 is passed back
  // unchanged.
  EXPECT_DMR_OK(DMR_LoadRTCtrProgram(hDrv, device.programs()[1]));
  EXPECT_EQ(device.programLoad.calls, 1);
  device.programSave.result = 9;
  EXPECT_EQ(DMR_SaveRTCtrProgram(hDrv, device.programs()[0]), 9);
  const HOBJ notAProgram = device.cameraDescriptions()[0];
  EXPECT_DMR_FAILS(DMR_LoadRTCtrProgram(hDrv, notAProgram), DEV_INVALID_RTC_NUMBER,
                   "Invalid RTC handle(" + hex8(notAProgram) + ")");

  // Copy records only the new name. Export and import each reach their method once.
  EXPECT_DMR_OK(DMR_CopyCameraDescription(hDrv, device.cameraDescriptions()[1], "Mine"));
  EXPECT_EQ(device.descCopy.params, (std::vector<std::string>{"s:Mine"}));
  EXPECT_DMR_OK(DMR_ExportCameraDescription(hDrv, device.cameraDescriptions()[0]));
  EXPECT_DMR_OK(DMR_ImportCameraDescription(hDrv, device.cameraDescriptions()[0]));
  EXPECT_EQ(device.descExport.calls, 1);
  EXPECT_EQ(device.descImport.calls, 1);
  const HOBJ program = device.programs()[0];
  // The same check works the other way: a program handle passed as a camera description is
  // refused, and the message quotes the handle.
  EXPECT_DMR_FAILS(DMR_ExportCameraDescription(hDrv, program), DMR_CAMERA_DESCRIPTION_INVALID,
                   "The provided handle(" + hex8(program) + ") does NOT reference a camera description");
}

TEST(DeviceSettings, ADeviceWithoutIOAndDescriptions) {
  DeviceTree::Options options;
  options.io = false;
  options.cameraDescriptions = false;
  // Without IO, updating the digital inputs still succeeds, while every RTC handle is invalid.
  // Without descriptions, import reports that the device does not support them.
  DeviceTree device(options);
  EXPECT_DMR_OK(DMR_UpdateDigitalInputs(device.hDrv()));
  EXPECT_DMR_FAILS(DMR_LoadRTCtrProgram(device.hDrv(), 0x00010000u), DEV_INVALID_RTC_NUMBER,
                   "Invalid RTC handle(0x00010000)");
  EXPECT_DMR_FAILS(DMR_ImportCameraDescription(device.hDrv(), 1), DMR_FEATURE_NOT_AVAILABLE,
                   "Camera descriptions are not supported by this device");
}

}  // namespace
