// Enumeration of the simulated cameras and what they keep across processes:
// device ID, firmware version and user data.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "gorse/gorse_fixture.h"
#include "platform/child_process.h"

namespace {

namespace fs = std::filesystem;

// Each test gets device entry names and a data directory of its own. KTGORSE_DEVICE_COUNT is unset
// so that every test starts with the default count unless it sets one.
class GorseEnumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gorse_test::isolateDevices();
    dataDir_ = gorse_test::usePrivateDataDirectory();
    ::unsetenv("KTGORSE_DEVICE_COUNT");
  }
  void TearDown() override {
    // DMR_Close is repeated while it succeeds, so every DMR_Init the test left open is undone,
    // even after a failed assertion skipped a close.
    while (DMR_Close() == 0) {
    }
    std::error_code ignored;
    fs::remove_all(dataDir_, ignored);
  }

  // ASSERT inside a void helper returns only from the helper; the calling test carries on.
  void init() {
    HDMR hDmr = INVALID_ID;
    ASSERT_EQ(DMR_Init(&hDmr), 0) << gorse_test::lastError();
  }

  // Looks a camera up by serial, with '*' as the wildcard and index 0. A failure is recorded and
  // INVALID_ID comes back, so the test continues.
  HDEV device(const char* serial) {
    HDEV hDev = INVALID_ID;
    EXPECT_EQ(DMR_GetDevice(&hDev, 1, serial, 0, '*'), 0) << serial;
    return hDev;
  }

  // Reads the whole log, and an absent file reads as empty. Tests take the part added by a step as
  // the substring that starts at the earlier length.
  std::string log() const {
    std::ifstream in(dataDir_ + "/Logs/ktGorse.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string storeFile(const std::string& serial) const { return dataDir_ + "/ktGorse/" + serial + ".devdata"; }

  std::string dataDir_;
};

// By default there are two cameras; each one's device ID equals its index, and its firmware
// version is 1.
TEST_F(GorseEnumTest, TwoCamerasByDefault) {
  init();
  unsigned count = 0;
  ASSERT_EQ(DMR_GetDeviceCount(&count), 0);
  ASSERT_EQ(count, 2u);
  const char* serials[] = {"GS000001", "GS000002"};
  for (unsigned i = 0; i < 2; ++i) {
    TDMR_DeviceInfo info{};
    ASSERT_EQ(DMR_GetDeviceInfo(i, &info, sizeof info), 0);
    EXPECT_STREQ(info.serial, serials[i]);
    EXPECT_STREQ(info.family, "ktGorse");
    EXPECT_STREQ(info.product, "GorseCam");
    EXPECT_EQ(info.deviceID, static_cast<int>(i));
    EXPECT_EQ(info.firmwareVersion, 1);
  }
  const HDEV second = device("GS*");
  HDEV byIndex = INVALID_ID;
  // "GS*" at index 1 is the second camera, a different device from the match at index 0.
  ASSERT_EQ(DMR_GetDevice(&byIndex, 1, "GS*", 1, '*'), 0);
  EXPECT_NE(byIndex, second);
  EXPECT_EQ(gorse_test::getText(gorse_test::find(byIndex, "DriverLib")), "ktGorse");
  EXPECT_NE(gorse_test::getText(gorse_test::find(byIndex, "ManufacturerSpecificInformation")), "<unreadable>");
  // Found by device ID among the family.
  HDEV byId = INVALID_ID;
  // Device ID 1 belongs to the second camera, as the loop above showed, so the handle matches
  // byIndex.
  ASSERT_EQ(DMR_GetDevice(&byId, 2 | 0x8000, "ktGorse", 1, '*'), 0);
  EXPECT_EQ(byId, byIndex);
}

// The count is read at each DMR_Init. Values from 0 to 64 are taken. Any other text falls back to
// 2 and logs a line that quotes it, except the empty string, which falls back to 2 without a log
// line.
TEST_F(GorseEnumTest, CountComesFromTheEnvironment) {
  struct Case {
    const char* value;
    unsigned expected;
    bool logged;
  };
  const Case cases[] = {{"0", 0, false},   {"1", 1, false},   {"5", 5, false},  {"64", 64, false},
                        {"abc", 2, true},  {"-1", 2, true},   {"65", 2, true},  {"3x", 2, true},
                        {"", 2, false}};
  for (const Case& c : cases) {
    ::setenv("KTGORSE_DEVICE_COUNT", c.value, 1);
    const std::string before = log();
    init();
    // Seeded with 99 so that an output left unwritten fails the comparison.
    unsigned count = 99;
    EXPECT_EQ(DMR_GetDeviceCount(&count), 0);
    EXPECT_EQ(count, c.expected) << "'" << c.value << "'";
    const std::string added = log().substr(before.size());
    if (c.logged) {
      EXPECT_NE(added.find(std::string("KTGORSE_DEVICE_COUNT='") + c.value + "' is not a number from 0 to 64"),
                std::string::npos)
          << added;
    } else {
      EXPECT_EQ(added, "") << c.value;
    }
    ASSERT_EQ(DMR_Close(), 0);
  }
}

// The second camera gets device ID 42 and two user data entries. Entry 0 is filled and written;
// entry 1 is then deleted, and the firmware is updated. Then everything is closed.
TEST_F(GorseEnumTest, DeviceIdAndUserDataLastAcrossProcesses) {
  init();
  const HDEV hDev = device("GS000002");
  ASSERT_EQ(DMR_SetDeviceID(hDev, 42), 0) << gorse_test::lastError();
  int index = -1;
  ASSERT_EQ(DMR_CreateUserDataEntry(hDev, &index), 0);
  EXPECT_EQ(index, 0);
  ASSERT_EQ(DMR_CreateUserDataEntry(hDev, nullptr), 0);  // entry 1, index not wanted
  ASSERT_EQ(gorse_test::setText(gorse_test::find(hDev, "UserData/Entry0/Name"), "owner"), 0);
  ASSERT_EQ(gorse_test::setText(gorse_test::find(hDev, "UserData/Entry0/Value"), "line 3, bench \"B\""), 0);
  ASSERT_EQ(DMR_WriteUserDataToHardware(hDev), 0);
  ASSERT_EQ(DMR_DeleteUserDataEntry(hDev, 1), 0);
  ASSERT_EQ(DMR_UpdateFirmware(hDev), 0);
  ASSERT_EQ(DMR_Close(), 0);

  // Another process sees what this one stored.
  const int seen = kt::test::runInForkedChild([] {
    HDMR hDmr = INVALID_ID;
    if (DMR_Init(&hDmr) != 0) return 1;
    HDEV other = INVALID_ID;
    if (DMR_GetDevice(&other, 2 | 0x8000, "ktGorse", 42, '*') != 0) return 2;
    TDMR_DeviceInfo info{};
    if (DMR_GetDeviceInfo(1, &info, sizeof info) != 0 || std::string(info.serial) != "GS000002") return 3;
    if (info.deviceID != 42 || info.firmwareVersion != 2) return 4;
    if (gorse_test::getText(gorse_test::find(other, "UserData/Entry0/Name")) != "owner") return 5;
    if (gorse_test::getText(gorse_test::find(other, "UserData/Entry0/Value")) != "line 3, bench \"B\"") return 6;
    if (gorse_test::find(other, "UserData/Entry1") != INVALID_ID) return 7;
    int next = -1;
    if (DMR_CreateUserDataEntry(other, &next) != 0 || next != 1) return 8;
    DMR_Close();
    return 0;
  });
  EXPECT_EQ(seen, 0);
  // The first camera kept its own data.
  init();
  TDMR_DeviceInfo info{};
  ASSERT_EQ(DMR_GetDeviceInfo(0, &info, sizeof info), 0);
  EXPECT_EQ(info.deviceID, 0);
  EXPECT_EQ(info.firmwareVersion, 1);
  // The entry the child created, without writing it to hardware, is still there for this process.
  EXPECT_NE(gorse_test::find(device("GS000002"), "UserData/Entry1"), INVALID_ID);  // made by the child
  // The first camera was never changed, so no store file exists for it.
  EXPECT_FALSE(fs::exists(storeFile("GS000001")));
}

TEST_F(GorseEnumTest, MaintenanceRefusesBadArguments) {
  init();
  const HDEV hDev = device("GS000001");
  // Device IDs -1 and 251 are both refused.
  EXPECT_EQ(DMR_SetDeviceID(hDev, -1), DEV_INPUT_PARAM_INVALID);
  EXPECT_EQ(DMR_SetDeviceID(hDev, 251), DEV_INPUT_PARAM_INVALID);
  // With no entries yet, deleting entry 0 is refused, as is a negative index.
  EXPECT_EQ(DMR_DeleteUserDataEntry(hDev, 0), DEV_INPUT_PARAM_INVALID);
  EXPECT_EQ(DMR_DeleteUserDataEntry(hDev, -7), DEV_INPUT_PARAM_INVALID);
  // Sixteen entries are accepted; the seventeenth is refused.
  for (int i = 0; i < 16; ++i) ASSERT_EQ(DMR_CreateUserDataEntry(hDev, nullptr), 0) << i;
  int index = -1;
  EXPECT_EQ(DMR_CreateUserDataEntry(hDev, &index), DEV_INPUT_PARAM_INVALID);
  // Firmware is not updated while the camera is in use.
  HDRV hDrv = INVALID_ID;
  ASSERT_EQ(DMR_OpenDevice(hDev, &hDrv), 0);
  EXPECT_EQ(DMR_UpdateFirmware(hDev), DMR_DRV_ALREADY_IN_USE);
  ASSERT_EQ(DMR_CloseDevice(hDrv, hDev), 0);
  // After the close the update goes through and raises the version from 1 to 2.
  EXPECT_EQ(DMR_UpdateFirmware(hDev), 0);
  TDMR_DeviceInfo info{};
  ASSERT_EQ(DMR_GetDeviceInfo(0, &info, sizeof info), 0);
  EXPECT_EQ(info.firmwareVersion, 2);
}

// Each damaged content leaves the default device ID 0 and adds a log line; the SetDeviceID that
// follows rewrites the file. Every iteration damages the file again, so after the loop the last
// rewrite, ID 9, is read.
TEST_F(GorseEnumTest, DamagedFileIsIgnoredWithALogLine) {
  const char* contents[] = {
      "",
      "garbage",
      "ktGorse device data 1\nDeviceID 7\n",                             // no end
      "ktGorse device data 1\nDeviceID seven\nend\n",                    // not a number
      "ktGorse device data 1\nDeviceID 99999999999\nend\n",              // beyond 32 bits
      "ktGorse device data 1\nDeviceID 7\nend\nDeviceID 8\n",            // after the end
      "ktGorse device data 1\nUserData 0 6f zz\nend\n",                  // bad hex
      "ktGorse device data 1\nUserData 0 6f 6f\nUserData 0 6f 6f\nend\n",  // twice the same entry
      "ktGorse device data 2\nDeviceID 7\nend\n",                        // another format
  };
  // The store folder must exist before the file can be written into it.
  fs::create_directories(dataDir_ + "/ktGorse");
  for (const char* content : contents) {
    {
      // Binary and trunc write each content byte for byte, so the empty string gives an empty
      // file.
      std::ofstream out(storeFile("GS000001"), std::ios::binary | std::ios::trunc);
      out << content;
    }
    const std::string before = log();
    init();
    TDMR_DeviceInfo info{};
    ASSERT_EQ(DMR_GetDeviceInfo(0, &info, sizeof info), 0);
    EXPECT_EQ(info.deviceID, 0) << content;
    EXPECT_NE(log().substr(before.size()).find("is damaged and is ignored"), std::string::npos) << content;
    // A damaged file is replaced by the next change.
    ASSERT_EQ(DMR_SetDeviceID(device("GS000001"), 9), 0);
    ASSERT_EQ(DMR_Close(), 0);
  }
  init();
  TDMR_DeviceInfo info{};
  ASSERT_EQ(DMR_GetDeviceInfo(0, &info, sizeof info), 0);
  EXPECT_EQ(info.deviceID, 9);
  // No temporary file is left behind.
  for (const auto& entry : fs::directory_iterator(dataDir_ + "/ktGorse")) {
    EXPECT_EQ(entry.path().extension(), ".devdata") << entry.path();
  }
}

// The device manager's device lock keeps a camera to one opening.
TEST_F(GorseEnumTest, SecondOpeningIsRefused) {
  init();
  const HDEV hDev = device("GS000001");
  HDRV first = INVALID_ID, second = INVALID_ID;
  ASSERT_EQ(DMR_OpenDevice(hDev, &first), 0);
  EXPECT_EQ(DMR_OpenDevice(hDev, &second), DMR_DRV_ALREADY_IN_USE);
  EXPECT_EQ(DMR_CloseDevice(first, hDev), 0);
  ASSERT_EQ(DMR_OpenDevice(hDev, &second), 0);
  EXPECT_EQ(DMR_CloseDevice(second, hDev), 0);
}

}  // namespace
