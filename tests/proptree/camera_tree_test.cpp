// A tree shaped like a camera driver's, built the way a driver builds it and
// read the way the device manager reads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ktPropHandling.h"
#include "tests/proptree/ph_test_support.h"

namespace kt::ph::test {
namespace {

// Requests made at setup. Tests use it for counts and as the first index of added requests.
constexpr int kRequestCount = 4;

// The driver side: the method functions change request properties while
// the caller is inside phMethCall.
struct FakeDriver {
  // Set in SetUp. imageRequestSingle uses it to reach request 0.
  HOBJ requestsList = INVALID_ID;
  // Frame id that the next ImageRequestSingle writes. It starts at 100, which the request test
  // expects to read back.
  int32_t nextFrame = 100;
  // Method invocations in call order, checked by the bound-method test.
  std::vector<std::string> calls;
};

// Searches name below list down to depth, where -1 is the default. EXPECT records a failure and
// still returns h as phCompFind left it.
HOBJ find(HOBJ list, const char* name, int32_t depth = -1) {
  HOBJ h = INVALID_ID;
  EXPECT_PH_OK(phCompFind(&h, list, name, 0, depth, PH_FLAG_OWNER));
  return h;
}

// Acts like a driver filling a request: it logs the record count, writes the next frame id into
// Request0/Info/FrameID and sets State to 2. It returns the first int32 record, so intParam(3)
// gives 3, or -1 when the records differ.
int32_t imageRequestSingle(HOBJ, CompParam* params, uint32_t count, void* user) {
  auto* driver = static_cast<FakeDriver*>(user);
  driver->calls.push_back("ImageRequestSingle(" + std::to_string(count) + ")");
  // Fill request 0 as a driver thread would.
  const HOBJ request = (queryIntOrDie(driver->requestsList, PH_QUERY_FIRST_ENTRY) & 0xFFFF0000u) | 0;
  const HOBJ info = find(request, "Info", 1);
  const HOBJ frameId = find(info, "FrameID", 1);
  PHValue element{};
  element.int64Value = driver->nextFrame++;
  ValBuffer buffer{PH_VT_INT64, 0, 1, &element};
  EXPECT_PH_OK(phPropSetVal(frameId, &buffer, 0, PH_SET_VALUE, nullptr, 0, PH_FLAG_OWNER));
  EXPECT_PH_OK(setI(find(request, "State", 1), 2, 0, PH_FLAG_OWNER));
  return count == 1 && params[0].type == PH_PARAM_INT32 ? params[0].value.intValue : -1;
}

int32_t imageRequestWaitFor(HOBJ, CompParam* params, uint32_t count, void* user) {
  static_cast<FakeDriver*>(user)->calls.push_back("ImageRequestWaitFor");
  // Sum of the two int records, for example 20 + 22 = 42.
  return count == 2 ? params[0].value.intValue + params[1].value.intValue : -1;
}

int32_t createSetting(HOBJ, CompParam* params, uint32_t count, void* user) {
  static_cast<FakeDriver*>(user)->calls.push_back(std::string("CreateSetting(") + params[0].value.textValue + "," +
                                                  params[1].value.textValue + ")");
  // A third in/out record gets 7, which the caller sees in its record after phMethCall returns.
  if (count == 3 && params[2].type == PH_PARAM_INOUT_INT) params[2].value.intValue = 7;
  return 0;
}

// Returns 5 whatever it is given.
int32_t acquisitionStart(HOBJ, CompParam*, uint32_t, void*) { return 5; }

class CameraTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The device manager's "Devices" list in the top-level list.
    ASSERT_PH_OK(phCompGetParam(PH_ROOT, PH_QUERY_LIST, nullptr, 0, &topLevel_, 1, PH_FLAG_OWNER));
    HOBJ devices = INVALID_ID;
    ASSERT_PH_OK(phListCreate(&devices, "CameraTreeDevices", 0, 0x81, PH_FLAG_OWNER));
    devicesEntry_ = PH_POS_APPEND;
    // devicesEntry_ goes in as PH_POS_APPEND and afterwards serves as the entry for the Devices
    // list in the top-level list. TearDown deletes that entry.
    ASSERT_PH_OK(phListInsert(topLevel_.value.uintValue, devices, &devicesEntry_, PH_FLAG_OWNER));
    // The driver enumerates one device into it.
    device_ = addSubList(devicesEntry_, "GX000042");
    setS(addProperty(device_, "Serial", PH_VT_STRING, PH_CF_READ), "GX000042", 0, PH_FLAG_OWNER);
    setS(addProperty(device_, "Product", PH_VT_STRING, PH_CF_READ), "Gorse-1", 0, PH_FLAG_OWNER);
    setS(addProperty(device_, "DriverLib", PH_VT_STRING, PH_CF_READ), "ktGorse", 0, PH_FLAG_OWNER);
    // The "%d.0" format makes the value 3 read back formatted as "3.0".
    setI(addProperty(device_, "FirmwareVersion", PH_VT_INT32, PH_CF_READ, 1, "%d.0"), 3, 0, PH_FLAG_OWNER);

    // The driver's own tree for the opened device.
    ASSERT_PH_OK(phListCreate(&driverRoot_, "GX000042_Driver", 0, PH_CF_READ, PH_FLAG_OWNER));
    const HOBJ methods = addSubList(driverRoot_, "Methods");
    addMethod(methods, "ImageRequestSingle@ii", imageRequestSingle);
    addMethod(methods, "ImageRequestWaitFor@iii", imageRequestWaitFor);
    addMethod(methods, "CreateSetting@iss", createSetting);
    addMethod(methods, "AcquisitionStart@i", acquisitionStart);
    const HOBJ imaging = addSubList(driverRoot_, "ImagingSubsystem");
    const HOBJ requests = addSubList(imaging, "Requests");
    driver_.requestsList = requests;
    // Adds Request0 through Request3 in order, so entry n is named Request<n>.
    for (int n = 0; n < kRequestCount; ++n) addRequest(requests, n);
    const HOBJ setting = addSubList(driverRoot_, "Setting");
    const HOBJ base = addSubList(setting, "Base");
    const HOBJ camera = addSubList(base, "Camera");
    const HOBJ gain = addProperty(camera, "Gain_dB", PH_VT_DOUBLE);
    // Sets a maximum of 32.0 on Gain_dB, which the setting test uses to see 40.0 refused and 12.5
    // accepted.
    CompParam limit[] = {intParam(PH_CONST_MAX_VALUE), doubleParam(32.0)};
    EXPECT_PH_OK(phCompSetParam(gain, PH_QUERY_CONSTANT_DEFINED, limit, 2, PH_FLAG_OWNER));
  }

  // Removes the driver tree and the Devices entry from the shared top-level list, so each test's
  // SetUp finds the same starting shape.
  void TearDown() override {
    phListDelete(driverRoot_, PH_FLAG_OWNER);
    phCompDelete(devicesEntry_, PH_FLAG_OWNER);
  }

  void addMethod(HOBJ list, const char* signature, PHMethodFunction function) {
    HOBJ position = PH_POS_APPEND;
    // Every method gets &driver_ as user data, which the method functions cast back to FakeDriver.
    EXPECT_PH_OK(phMethCreate(list, signature, function, &driver_, "driver method", &position, PH_FLAG_OWNER));
  }

  void addRequest(HOBJ requests, int n) {
    const HOBJ request = addSubList(requests, ("Request" + std::to_string(n)).c_str());
    const HOBJ image = addSubList(request, "Image");
    setI(addProperty(image, "Width", PH_VT_INT32, PH_CF_READ), 640, 0, PH_FLAG_OWNER);
    const HOBJ format = addProperty(image, "PixelFormat", PH_VT_INT32, PH_CF_READ);
    // Pairs each text with a value, Mono8 with 1 and RGB888Packed with 9, so the value 1 set below
    // reads back as "Mono8".
    CompParam dictionary[] = {textParam("Mono8"), intParam(1), textParam("RGB888Packed"), intParam(9)};
    EXPECT_PH_OK(phCompSetParam(format, PH_QUERY_DICT_SIZE, dictionary, 4, PH_FLAG_OWNER));
    setI(format, 1, 0, PH_FLAG_OWNER);
    // Created with PH_CF_MODIFY_SIZE and a last argument of 0. After the writes to indices 0..2,
    // the request test expects a value count of 3.
    const HOBJ channels = addProperty(image, "ChannelDesc", PH_VT_STRING, PH_CF_READ | PH_CF_MODIFY_SIZE, 0);
    setS(channels, "R", 0, PH_FLAG_OWNER);
    setS(channels, "G", 1, PH_FLAG_OWNER);
    setS(channels, "B", 2, PH_FLAG_OWNER);
    const HOBJ info = addSubList(request, "Info");
    addProperty(info, "ExposeTime_us", PH_VT_INT32, PH_CF_READ);
    addProperty(info, "FrameID", PH_VT_INT64, PH_CF_READ);
    addProperty(request, "State", PH_VT_INT32, PH_CF_READ);
    addProperty(request, "Result", PH_VT_INT32, PH_CF_READ);
  }

  // Result record of the PH_QUERY_LIST query. Its uintValue is the top-level list.
  CompParam topLevel_{};
  HOBJ devicesEntry_ = INVALID_ID;
  HOBJ device_ = INVALID_ID;
  HOBJ driverRoot_ = INVALID_ID;
  FakeDriver driver_;
};

TEST_F(CameraTreeTest, DeviceListIsCountedWalkedAndReadLikeTheDeviceManagerDoes) {
  EXPECT_EQ(queryIntOrDie(devicesEntry_, PH_QUERY_ENTRY_COUNT), 1u);
  // The n-th device from the first entry of "Devices".
  const HOBJ first = queryIntOrDie(devicesEntry_, PH_QUERY_FIRST_ENTRY);
  // The single device is entry 0 of Devices. Index 1 is not usable, and the first entry has no
  // next sibling.
  EXPECT_EQ((first & 0xFFFF0000u) | 0, device_);
  EXPECT_EQ(queryIntOrDie(device_, PH_QUERY_USABLE), 1u);
  EXPECT_EQ(queryIntOrDie((first & 0xFFFF0000u) | 1, PH_QUERY_USABLE), 0u);
  EXPECT_EQ(queryText(device_, PH_QUERY_NAME), "GX000042");
  EXPECT_EQ(queryIntOrDie(first, PH_QUERY_NEXT_SIBLING), INVALID_ID);

  // Properties of the device, found from the first entry of its list.
  const HOBJ deviceFirst = queryIntOrDie(device_, PH_QUERY_FIRST_ENTRY);
  const HOBJ serial = queryIntOrDie(deviceFirst, PH_QUERY_ENTRY_BY_NAME, {textParam("Serial")});
  EXPECT_EQ(getS(serial), "GX000042");
  // A method name that is not in the device's list yields 0 and no error.
  EXPECT_EQ(queryIntOrDie(deviceFirst, PH_QUERY_NAME_EXISTS, {textParam("SetDeviceID@ii")}), 0u);
  const HOBJ firmware = queryIntOrDie(deviceFirst, PH_QUERY_ENTRY_BY_NAME, {textParam("FirmwareVersion")});
  char text[8192];
  size_t size = sizeof text;
  EXPECT_PH_OK(phPropGetSFormatted(firmware, nullptr, text, &size, 0, 0));
  EXPECT_STREQ(text, "3.0");

  // Closing: the parent of "Devices" names the list that holds it.
  const HOBJ parent = queryIntOrDie(devicesEntry_, PH_QUERY_PARENT);
  // Looking the list's name up in its parent gives back the same entry handle.
  EXPECT_EQ(queryIntOrDie(parent, PH_QUERY_ENTRY_BY_NAME, {textParam("CameraTreeDevices")}), devicesEntry_);
}

TEST_F(CameraTreeTest, BoundMethodsAreFoundCheckedAndCalledWithTheirRecords) {
  CompParam result{};
  ASSERT_PH_OK(phCompGetParam(driverRoot_, PH_QUERY_PATH, std::vector<CompParam>{textParam("Methods")}.data(), 1,
                              &result, 1, PH_FLAG_OWNER));
  const HOBJ methods = result.value.uintValue;
  // Methods are found by their full signature, suffix included.
  const HOBJ single = find(methods, "ImageRequestSingle@ii");
  const HOBJ waitFor = find(methods, "ImageRequestWaitFor@iii");
  const HOBJ create = find(methods, "CreateSetting@iss");
  EXPECT_EQ(find(methods, "AcquisitionStart@v"), INVALID_ID);  // another signature is another method
  for (HOBJ method : {single, waitFor, create}) {
    EXPECT_EQ(queryIntOrDie(method, PH_QUERY_USABLE), 1u);
    EXPECT_EQ(queryIntOrDie(method, PH_QUERY_TYPE), static_cast<uint32_t>(PH_CT_METHOD));
  }

  int32_t methodResult = 0;
  CompParam one[] = {intParam(3)};
  ASSERT_PH_OK(phMethCall(single, one, 1, &methodResult, 1));
  EXPECT_EQ(methodResult, 3);
  CompParam two[] = {intParam(20), intParam(22)};
  ASSERT_PH_OK(phMethCall(waitFor, two, 2, &methodResult, 1));
  EXPECT_EQ(methodResult, 42);
  CompParam createRecords[] = {textParam("Mine"), textParam("Base"), intParam(-1, PH_PARAM_INOUT_INT)};
  ASSERT_PH_OK(phMethCall(create, createRecords, 3, &methodResult, 1));
  // The in/out record carries the 7 that createSetting wrote.
  EXPECT_EQ(createRecords[2].value.intValue, 7);
  EXPECT_EQ(driver_.calls, (std::vector<std::string>{"ImageRequestSingle(1)", "ImageRequestWaitFor",
                                                     "CreateSetting(Mine,Base)"}));
}

TEST_F(CameraTreeTest, RequestDataIsReadThroughCountersThatMoveWithTheDriversChanges) {
  CompParam path[] = {textParam("ImagingSubsystem/Requests")};
  CompParam result{};
  ASSERT_PH_OK(phCompGetParam(driverRoot_, PH_QUERY_PATH, path, 1, &result, 1, PH_FLAG_OWNER));
  const HOBJ requests = result.value.uintValue;
  EXPECT_EQ(requests, driver_.requestsList);
  CompParam options[] = {intParam(0, PH_PARAM_OPTION), intParam(0, PH_PARAM_OPTION), intParam(0, PH_PARAM_SIZE)};
  // Asked with two option records and a size record, the element count must equal the four
  // requests.
  ASSERT_PH_OK(phCompGetParam(requests, PH_QUERY_ELEMENT_COUNT, options, 3, &result, 1, 0));
  EXPECT_EQ(result.value.intValue, kRequestCount);

  const HOBJ request0 = (queryIntOrDie(requests, PH_QUERY_FIRST_ENTRY) & 0xFFFF0000u) | 0;
  const HOBJ requestFirst = queryIntOrDie(request0, PH_QUERY_FIRST_ENTRY);
  const HOBJ info = queryIntOrDie(requestFirst, PH_QUERY_ENTRY_BY_NAME, {textParam("Info")});
  const HOBJ infoFirst = queryIntOrDie(info, PH_QUERY_FIRST_ENTRY);
  const HOBJ frameId = queryIntOrDie(infoFirst, PH_QUERY_ENTRY_BY_NAME, {textParam("FrameID")});
  EXPECT_EQ(queryIntOrDie(frameId, PH_QUERY_TYPE), static_cast<uint32_t>(PH_CT_PROP_INT64));
  uint32_t missing = 0;
  // Gain_dB lives under Setting, not Info, so a lookup by name fails. Searching for a missing name
  // with phCompFind still succeeds and yields INVALID_ID.
  EXPECT_EQ(queryInt(infoFirst, PH_QUERY_ENTRY_BY_NAME, &missing, {textParam("Gain_dB")}), PH_COMPONENT_NOT_FOUND);
  HOBJ optional = 0;
  EXPECT_PH_OK(phCompFind(&optional, info, "TimeStamp_us", 0, 1, 1));
  EXPECT_EQ(optional, INVALID_ID);

  // Counters before the call: Info and Request0 must move, because the method writes FrameID and
  // State, while Request1 must stay.
  const uint32_t infoCounter = queryIntOrDie(info, PH_QUERY_CHANGED_COUNTER);
  const uint32_t requestCounter = queryIntOrDie(request0, PH_QUERY_CHANGED_COUNTER);
  const uint32_t otherRequestCounter = queryIntOrDie((request0 & 0xFFFF0000u) | 1, PH_QUERY_CHANGED_COUNTER);
  // Reading changes nothing.
  EXPECT_EQ(queryIntOrDie(info, PH_QUERY_CHANGED_COUNTER), infoCounter);

  int32_t methodResult = 0;
  CompParam one[] = {intParam(0)};
  ASSERT_PH_OK(phMethCall(find(driverRoot_, "ImageRequestSingle@ii"), one, 1, &methodResult, 1));
  EXPECT_NE(queryIntOrDie(info, PH_QUERY_CHANGED_COUNTER), infoCounter);
  EXPECT_NE(queryIntOrDie(request0, PH_QUERY_CHANGED_COUNTER), requestCounter);
  EXPECT_EQ(queryIntOrDie((request0 & 0xFFFF0000u) | 1, PH_QUERY_CHANGED_COUNTER), otherRequestCounter);
  PHValue element{};
  ValBuffer buffer{PH_VT_INT64, 0, 1, &element};
  ASSERT_PH_OK(phPropGetVal(frameId, &buffer, 0, 0));
  // 100 is the first frame id FakeDriver hands out.
  EXPECT_EQ(element.int64Value, 100);

  // The image part: dictionary text, a text array with its value count.
  const HOBJ image = queryIntOrDie(requestFirst, PH_QUERY_ENTRY_BY_NAME, {textParam("Image")});
  const HOBJ imageFirst = queryIntOrDie(image, PH_QUERY_FIRST_ENTRY);
  const HOBJ pixelFormat = queryIntOrDie(imageFirst, PH_QUERY_ENTRY_BY_NAME, {textParam("PixelFormat")});
  char text[32];
  EXPECT_PH_OK(phPropGetValS(pixelFormat, nullptr, text, sizeof text, 0, 0));
  EXPECT_STREQ(text, "Mono8");
  const HOBJ channels = queryIntOrDie(imageFirst, PH_QUERY_ENTRY_BY_NAME, {textParam("ChannelDesc")});
  ASSERT_EQ(queryIntOrDie(channels, PH_QUERY_VAL_COUNT), 3u);
  PHValue texts[3] = {};
  ValBuffer textBuffer{PH_VT_STRING, 0, 3, texts};
  phLockStrings(0);
  // The text pointers are compared before phUnlockStrings.
  ASSERT_PH_OK(phPropGetVal(channels, &textBuffer, 0, 0));
  EXPECT_STREQ(texts[0].textValue, "R");
  EXPECT_STREQ(texts[2].textValue, "B");
  phUnlockStrings();
}

TEST_F(CameraTreeTest, RequestListGrowsWithStableHandlesForTheOldEntries) {
  const HOBJ requests = driver_.requestsList;
  const HOBJ firstEntry = queryIntOrDie(requests, PH_QUERY_FIRST_ENTRY);
  std::vector<HOBJ> before;
  // Handles of entries 0..3, taken before the list grows, must still name the same requests
  // afterwards.
  for (int n = 0; n < kRequestCount; ++n) before.push_back((firstEntry & 0xFFFF0000u) | n);
  for (int n = kRequestCount; n < 2 * kRequestCount; ++n) addRequest(requests, n);
  EXPECT_EQ(queryIntOrDie(requests, PH_QUERY_ELEMENT_COUNT), static_cast<uint32_t>(2 * kRequestCount));
  for (int n = 0; n < kRequestCount; ++n) {
    EXPECT_EQ(queryText(before[n], PH_QUERY_NAME), "Request" + std::to_string(n));
  }
  // The fourth added request, index 7, is reached with the same arithmetic.
  EXPECT_EQ(queryText((firstEntry & 0xFFFF0000u) | 7, PH_QUERY_NAME), "Request7");
}

TEST_F(CameraTreeTest, SettingBaseIsReachableByPathAndKeepsItsLimits) {
  CompParam path[] = {textParam("Setting/Base/Camera")};
  CompParam result{};
  ASSERT_PH_OK(phCompGetParam(driverRoot_, PH_QUERY_PATH, path, 1, &result, 1, 1));
  HOBJ gain = INVALID_ID;
  ASSERT_PH_OK(phCompFind(&gain, result.value.uintValue, "Gain_dB", 0, -1, 1));
  PHValue element{};
  element.doubleValue = 40.0;
  ValBuffer buffer{PH_VT_DOUBLE, 0, 1, &element};
  // 40.0 is above the 32.0 maximum set in SetUp, so the write is refused. 12.5 is within it.
  EXPECT_EQ(phPropSetVal(gain, &buffer, 0, PH_SET_VALUE, nullptr, 0, 0), PH_VAL_TOO_LARGE);
  element.doubleValue = 12.5;
  EXPECT_PH_OK(phPropSetVal(gain, &buffer, 0, PH_SET_VALUE, nullptr, 0, 0));
}

}  // namespace
}  // namespace kt::ph::test
