// Opening and closing devices within one process, and the maintenance
// functions of the "normal" driver.
#include <gtest/gtest.h>

#include <string>

#include "device_test_support.h"

namespace kt::test {
namespace {

// Each record reads serial, family, product, device ID and firmware. SetUp finds A1 and A2 by
// serial, and B1 is left as a third device that no test opens.
const std::string kThreeDevices = deviceRecords({"A1,FamA,ProdX,1,100", "A2,FamA,ProdY,2,101", "B1,FamB,ProdX,3,102"});

class OpenDeviceTest : public ::testing::Test {
 protected:
  // The device list has to be in the environment before DMR_Init. After a later change, the list
  // is only re-read through DMR_UpdateDeviceList. The firmware result is unset so that a value
  // left in the environment cannot make DMR_UpdateFirmware fail.
  void SetUp() override {
    env.set("KTTEST_ktBirch_DEVICES", kThreeDevices);
    env.unset("KTTEST_ktBirch_UPDATE_FIRMWARE_RESULT");
    ASSERT_DMR_OK(DMR_Init(&hDmr));
    a1 = deviceBySerial("A1");
    a2 = deviceBySerial("A2");
    ASSERT_NE(a1, INVALID_ID);
    ASSERT_NE(a2, INVALID_ID);
  }
  // ScopedEnv restores the variables after this runs, because members are destroyed only after
  // TearDown.
  void TearDown() override { EXPECT_DMR_OK(DMR_Close()); }

  // Returns INVALID_ID for a device that is not open. It returns 0 only when the call itself
  // fails, and EXPECT_DMR_OK has then already recorded that failure.
  static HDRV driverHandle(HDEV hDev) {
    HDRV hDrv = 0;
    EXPECT_DMR_OK(DMR_GetDriverHandle(hDev, &hDrv));
    return hDrv;
  }

  ScopedEnv env;
  HDMR hDmr = INVALID_ID;
  HDEV a1 = INVALID_ID;
  HDEV a2 = INVALID_ID;
};

// The expected error when a close finds no matching mutex. It is built from entryPrefix() because
// each test process gives its entries names of its own.
const std::string a1MutexMessage = "Can't find the device mutex " + entryPrefix() + "ktBirch/dev #A1_Mutex in handle list";

TEST_F(OpenDeviceTest, OpenAndCloseOneDevice) {
  EXPECT_EQ(driverHandle(a1), INVALID_ID);
  EXPECT_EQ(deviceInUse(a1), 0);
  HDRV hDrv = INVALID_ID;
  ASSERT_DMR_OK(DMR_OpenDevice(a1, &hDrv));
  EXPECT_NE(hDrv, INVALID_ID);
  EXPECT_EQ(driverHandle(a1), hDrv);
  EXPECT_EQ(deviceInUse(a1), 1) << "the device's mutex exists";
  EXPECT_EQ(deviceInUse(a2), 0);

  // A second open in the same process meets the same mutex.
  HDRV again = 0;
  // The refused open leaves the first driver handle bound to A1.
  EXPECT_DMR_FAILS(DMR_OpenDevice(a1, &again), DMR_DRV_ALREADY_IN_USE,
                   "Device ProdX(A1) already opened by another process (mutex already registered)");
  EXPECT_EQ(driverHandle(a1), hDrv);

  ASSERT_DMR_OK(DMR_CloseDevice(hDrv, a1));
  EXPECT_EQ(driverHandle(a1), INVALID_ID);
  EXPECT_EQ(deviceInUse(a1), 0);
  // Closed means closed: the old driver handle is refused now.
  EXPECT_DMR_FAILS(DMR_CloseDevice(hDrv, a1), DMR_DEV_NOT_FOUND,
                   a1MutexMessage.c_str());

  ASSERT_DMR_OK(DMR_OpenDevice(a1, &hDrv));
  EXPECT_DMR_OK(DMR_CloseDevice(hDrv, a1));
}

// Each case fails without disturbing either open device. That state is checked after every case,
// so a wrong close cannot go unnoticed.
TEST_F(OpenDeviceTest, WrongHandlesCloseNothing) {
  HDRV h1 = INVALID_ID;
  HDRV h2 = INVALID_ID;
  ASSERT_DMR_OK(DMR_OpenDevice(a1, &h1));
  ASSERT_DMR_OK(DMR_OpenDevice(a2, &h2));
  ASSERT_NE(h1, h2);

  struct Case {
    const char* name;
    HDRV hDrv;
    HDEV hDev;
    int code;
    const char* message;
  };
  // "handles swapped" and "unknown device" fail on the device handle itself, so the error is
  // "Device not found". The other three cases reach A1 and fail at the mutex lookup instead.
  const Case cases[] = {
      {"handle never given out", 0x00AB0001, a1, DMR_DEV_NOT_FOUND,
       a1MutexMessage.c_str()},
      {"INVALID_ID", INVALID_ID, a1, DMR_DEV_NOT_FOUND, a1MutexMessage.c_str()},
      // The driver handle of the other open device must not close it.
      {"another device's driver handle", h2, a1, DMR_DEV_NOT_FOUND,
       a1MutexMessage.c_str()},
      {"handles swapped", a1, h1, DMR_DEV_NOT_FOUND, "Device not found"},
      {"unknown device", h1, 0x7FFF0000, DMR_DEV_NOT_FOUND, "Device not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DMR_FAILS(DMR_CloseDevice(c.hDrv, c.hDev), c.code, c.message);
    EXPECT_EQ(driverHandle(a1), h1);
    EXPECT_EQ(driverHandle(a2), h2);
    EXPECT_EQ(deviceInUse(a1), 1);
    EXPECT_EQ(deviceInUse(a2), 1);
  }
  EXPECT_DMR_OK(DMR_CloseDevice(h2, a2));
  EXPECT_DMR_OK(DMR_CloseDevice(h1, a1));

  HDRV hDrv = 0;
  EXPECT_DMR_FAILS(DMR_OpenDevice(0x7FFF0000, &hDrv), DMR_DEV_NOT_FOUND, "Device not found");
  EXPECT_DMR_FAILS(DMR_GetDriverHandle(INVALID_ID, &hDrv), DMR_DEV_NOT_FOUND, "Device not found");
}

TEST_F(OpenDeviceTest, AnyEntryNameNamesAWorkingLock) {
  // The entry names of this driver hold '/', '#' and blanks already; these
  // serials add path-like, long and otherwise awkward texts.
  const std::string longSerial(600, 'L');
  // Appends three devices with IDs 5, 6 and 7. Their serials are a text with path and wildcard
  // characters, 600 'L's, and printf directives.
  env.set("KTTEST_ktBirch_DEVICES",
          kThreeDevices + ";../..\\x:y*?\"<>|," + "F,P,5,1;" + longSerial + ",F,P,6,1;%s%n%d,F,P,7,1");
  ASSERT_DMR_OK(DMR_UpdateDeviceList(0, 0));
  for (const std::string& serial : {std::string("../..\\x:y*?\"<>|"), longSerial, std::string("%s%n%d")}) {
    // Only the first 20 characters are used, so the 600-character serial stays readable in failure
    // output.
    SCOPED_TRACE(serial.substr(0, 20));
    HDEV hDev = INVALID_ID;
    // Passes '\0' rather than '*' as the last argument, since the first serial contains '*'
    // itself.
    ASSERT_DMR_OK(DMR_GetDevice(&hDev, dmdsmSerial, serial.c_str(), 0, '\0'));
    HDRV hDrv = INVALID_ID;
    ASSERT_DMR_OK(DMR_OpenDevice(hDev, &hDrv));
    EXPECT_EQ(deviceInUse(hDev), 1);
    HDRV again = INVALID_ID;
    EXPECT_EQ(DMR_OpenDevice(hDev, &again), DMR_DRV_ALREADY_IN_USE);
    EXPECT_DMR_OK(DMR_CloseDevice(hDrv, hDev));
    EXPECT_EQ(deviceInUse(hDev), 0);
  }
  // Devices whose names share a long prefix keep separate locks.
  HDRV hDrv = INVALID_ID;
  // This device stays open. TearDown's DMR_Close closes it, as the next test shows.
  ASSERT_DMR_OK(DMR_OpenDevice(deviceBySerial(longSerial), &hDrv));
  EXPECT_EQ(deviceInUse(a1), 0);
}

TEST_F(OpenDeviceTest, LastCloseClosesOpenDevices) {
  HDRV hDrv = INVALID_ID;
  ASSERT_DMR_OK(DMR_OpenDevice(a1, &hDrv));
  ASSERT_DMR_OK(DMR_OpenDevice(a2, &hDrv));
  // This balances SetUp's DMR_Init, so it is the last close. The second DMR_Init below is balanced
  // by TearDown.
  ASSERT_DMR_OK(DMR_Close());
  // The device mutexes went with the devices: both open again at once.
  ASSERT_DMR_OK(DMR_Init(&hDmr));
  // The handles are looked up again after the new DMR_Init instead of reusing the values from
  // SetUp.
  a1 = deviceBySerial("A1");
  a2 = deviceBySerial("A2");
  EXPECT_EQ(deviceInUse(a1), 0);
  EXPECT_EQ(deviceInUse(a2), 0);
  EXPECT_DMR_OK(DMR_OpenDevice(a1, &hDrv));
  EXPECT_DMR_OK(DMR_OpenDevice(a2, &hDrv));
  // TearDown's DMR_Close closes them.
}

TEST_F(OpenDeviceTest, MaintenanceFunctionsCallTheDevicesMethods) {
  TDMR_DeviceInfo info;
  EXPECT_DMR_OK(DMR_SetDeviceID(a2, 42));
  // Index 1 is A2, the second record.
  ASSERT_DMR_OK(DMR_GetDeviceInfo(1, &info, sizeof(info)));
  EXPECT_EQ(info.deviceID, 42);
  HDEV found = INVALID_ID;
  // '*' is both the serial and the wildcard, so only the device ID of 42 selects the device.
  EXPECT_DMR_OK(DMR_GetDevice(&found, dmdsmSerial | dmdsmUseDevID, "*", 42, '*'));
  EXPECT_EQ(found, a2);
  // The method's own failure comes back unchanged.
  EXPECT_EQ(DMR_SetDeviceID(a2, -3), DEV_INPUT_PARAM_INVALID);

  EXPECT_DMR_OK(DMR_UpdateFirmware(a2));
  ASSERT_DMR_OK(DMR_GetDeviceInfo(1, &info, sizeof(info)));
  // A2's record lists firmware 101. After the update, the info reports 102.
  EXPECT_EQ(info.firmwareVersion, 102);

  int index = -7;
  EXPECT_DMR_OK(DMR_CreateUserDataEntry(a2, &index));
  EXPECT_EQ(index, 0);
  EXPECT_DMR_OK(DMR_CreateUserDataEntry(a2, &index));
  EXPECT_EQ(index, 1);
  EXPECT_DMR_OK(DMR_CreateUserDataEntry(a2, nullptr));
  // Three entries were created: two with an index returned, and one with a null index.
  EXPECT_EQ(intValueOf(child(a2, "UserDataCount")), 3);
  EXPECT_DMR_OK(DMR_DeleteUserDataEntry(a2, 1));
  EXPECT_EQ(DMR_DeleteUserDataEntry(a2, 1), DEV_INPUT_PARAM_INVALID);
  EXPECT_DMR_OK(DMR_WriteUserDataToHardware(a2));
  // Three entries created minus one deleted leaves 2 written.
  EXPECT_EQ(intValueOf(child(a2, "UserDataWritten")), 2);

  // A non-zero result of a parameterless method is recorded with its name.
  env.set("KTTEST_ktBirch_UPDATE_FIRMWARE_RESULT", "5");
  EXPECT_DMR_FAILS(DMR_UpdateFirmware(a2), 5, "Calling function 'UpdateFirmware@i' returned 5");

  // Open devices are served just the same.
  HDRV hDrv = INVALID_ID;
  ASSERT_DMR_OK(DMR_OpenDevice(a2, &hDrv));
  EXPECT_DMR_OK(DMR_SetDeviceID(a2, 43));
  EXPECT_DMR_OK(DMR_CloseDevice(hDrv, a2));

  // Both functions take only an HDEV, so one loop checks them with an unknown handle.
  for (int (*function)(HDEV) : {&DMR_UpdateFirmware, &DMR_WriteUserDataToHardware}) {
    EXPECT_DMR_FAILS(function(0x7FFF0000), DMR_DEV_NOT_FOUND, "Device not found");
  }
  EXPECT_DMR_FAILS(DMR_SetDeviceID(0x7FFF0000, 1), DMR_DEV_NOT_FOUND, "Device not found");
  EXPECT_DMR_FAILS(DMR_CreateUserDataEntry(INVALID_ID, &index), DMR_DEV_NOT_FOUND, "Device not found");
  EXPECT_DMR_FAILS(DMR_DeleteUserDataEntry(INVALID_ID, 0), DMR_DEV_NOT_FOUND, "Device not found");
}

}  // namespace
}  // namespace kt::test
