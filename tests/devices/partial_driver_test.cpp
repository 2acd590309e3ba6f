// Drivers with parts missing: a driver tree without "Methods", and a device
// whose maintenance methods exist only in part.
#include <gtest/gtest.h>

#include <string>

#include "child_log.h"
#include "device_test_support.h"

namespace kt::test {
namespace {

class PartialDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("KTTEST_ktDahlia_DEVICES", "D1,F,P,1,1");
    env.set("KTTEST_ktFern_DEVICES", "F1,F,P,1,1");
    ASSERT_DMR_OK(DMR_Init(&hDmr));
  }
  void TearDown() override { EXPECT_DMR_OK(DMR_Close()); }

  ScopedEnv env;
  HDMR hDmr = INVALID_ID;
};

TEST_F(PartialDriverTest, DeviceWithoutMethodsListStillOpens) {
  const HDEV hDev = deviceBySerial("D1");
  ASSERT_NE(hDev, INVALID_ID);
  HDRV hDrv = INVALID_ID;
  ASSERT_DMR_OK(DMR_OpenDevice(hDev, &hDrv));
  EXPECT_NE(hDrv, INVALID_ID);
  EXPECT_DMR_OK(DMR_CloseDevice(hDrv, hDev));
}

TEST(DriverTreeWithoutMethods, OpeningLogsWhyNothingIsBound) {
  ScopedEnv env;
  ChildLog childLog(env);
  env.set("KTTEST_ktDahlia_DEVICES", "D1,F,P,1,1");
  const std::string log = childLog.run(KT_DEVICES_CHILD, {{"init", "0"}, {"open D1", "0"}, {"close", "0"}, {"quit", "0"}});
  expectInOrder(log, {"kt::DeviceDriverFunctionInterface::DeviceDriverFunctionInterface: exception: "
                      "Component 'Methods' of path 'Methods' not found(-2019)\n"});
}

TEST_F(PartialDriverTest, MissingMaintenanceMethodsAreNotAvailable) {
  const HDEV hDev = deviceBySerial("F1");
  ASSERT_NE(hDev, INVALID_ID);
  int index = -7;
  struct Case {
    const char* name;
    int result;
    int expected;
  };
  const Case cases[] = {
      {"SetDeviceID@ii is there", DMR_SetDeviceID(hDev, 7), 0},
      // Only "UpdateFirmware@v" exists: another signature is another method.
      {"UpdateFirmware@i is missing", DMR_UpdateFirmware(hDev), DMR_FEATURE_NOT_AVAILABLE},
      {"CreateUserDataEntry@i is missing", DMR_CreateUserDataEntry(hDev, &index), DMR_FEATURE_NOT_AVAILABLE},
      // The method exists and refuses an index it never handed out.
      {"DeleteUserDataEntry@ii is there", DMR_DeleteUserDataEntry(hDev, 0), DEV_INPUT_PARAM_INVALID},
      // A property that carries the method's name is no method.
      {"WriteUserDataToHardware@i is a property", DMR_WriteUserDataToHardware(hDev), DMR_FEATURE_NOT_AVAILABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.result, c.expected);
  }
  EXPECT_EQ(index, -7);
  EXPECT_DMR_FAILS(DMR_UpdateFirmware(hDev), DMR_FEATURE_NOT_AVAILABLE, "Requested function is not available");
  EXPECT_DMR_FAILS(DMR_WriteUserDataToHardware(hDev), DMR_FEATURE_NOT_AVAILABLE, "Requested function is not available");
}

}  // namespace
}  // namespace kt::test
