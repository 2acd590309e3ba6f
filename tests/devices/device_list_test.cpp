// Counting, searching and describing devices; re-enumeration; drivers that
// fail in every entry point.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device_test_support.h"

namespace kt::test {
namespace {

// Records read serial, family, product, device ID and firmware version, as
// DeviceInfoIsCutToTheGivenSize shows, so A1, A2 and B1 have device IDs 1, 2 and 3.
const std::string kThreeDevices = deviceRecords({"A1,FamA,ProdX,1,100", "A2,FamA,ProdY,2,101", "B1,FamB,ProdX,3,102"});

// Tests call init with their own device records. TearDown closes the manager only after a
// successful init, so a test that never calls init stays uninitialised.
class DeviceListTest : public ::testing::Test {
 protected:
  void init(const std::string& devices) {
    env.set("KTTEST_ktBirch_DEVICES", devices);
    ASSERT_DMR_OK(DMR_Init(&hDmr));
    initialised = true;
  }
  void TearDown() override {
    if (initialised) EXPECT_DMR_OK(DMR_Close());
  }

  ScopedEnv env;
  HDMR hDmr = INVALID_ID;
  bool initialised = false;
};

// Every serial that DMR_GetDevice finds for the pattern, in list order.
std::vector<std::string> serialsMatching(const std::string& pattern, char wildcard) {
  std::vector<std::string> serials;
  // Asks for match n = 0, 1, 2 and so on until the manager reports none. Any other failure also
  // stops the loop, so it cannot run forever.
  for (unsigned n = 0;; ++n) {
    HDEV hDev = 0;
    const int result = DMR_GetDevice(&hDev, dmdsmSerial, pattern.c_str(), n, wildcard);
    if (result == DMR_DEV_NOT_FOUND) {
      // A search that finds nothing still sets the handle to INVALID_ID.
      EXPECT_EQ(hDev, INVALID_ID);
      break;
    }
    EXPECT_EQ(result, 0) << pattern << ": " << lastError().message;
    if (result != 0) break;
    serials.push_back(stringValue(child(hDev, "Serial")));
  }
  return serials;
}

// Each pattern is tried with one wildcard character. Every other character, including '%', has to
// match literally.
TEST_F(DeviceListTest, WildcardMatchesOneCharacterInsideAndAnyRestAtTheEnd) {
  // The first device has an empty serial.
  init(deviceRecords({",F,P,0,0", "X,F,P,0,0", "AB1,F,P,0,0", "AB12,F,P,0,0", "ABC,F,P,0,0", "ABCD,F,P,0,0",
                      "ABCDEF,F,P,0,0", "A%s%d,F,P,0,0"}));
  using Serials = std::vector<std::string>;
  const Serials all = {"", "X", "AB1", "AB12", "ABC", "ABCD", "ABCDEF", "A%s%d"};
  struct Case {
    std::string pattern;
    char wildcard;
    Serials expected;
  };
  // AB matches neither AB1 nor ABC, so without a wildcard the pattern must cover the whole serial,
  // and the empty pattern matches only the empty serial. '*' is an ordinary character when the
  // wildcard is '?' or '%', as the rows A*1 with '?' and A% with '*' show.
  const Case cases[] = {
      {"A*1", '*', {"AB1"}},
      {"AB1", '*', {"AB1"}},
      {"AB", '*', {}},
      {"ABC*", '*', {"ABC", "ABCD", "ABCDEF"}},
      {"A*C*", '*', {"ABC", "ABCD", "ABCDEF"}},
      {"*", '*', all},
      {"**", '*', {"", "AB1", "AB12", "ABC", "ABCD", "ABCDEF", "A%s%d"}},
      {"***", '*', {"", "AB1", "AB12", "ABC", "ABCD", "ABCDEF", "A%s%d"}},
      {"", '*', {""}},
      {"ABCDEFG", '*', {}},
      {"ABCDEF**", '*', {"ABCDEF"}},
      {"AB*D*F", '*', {"ABCDEF"}},
      {"AB*D*G", '*', {}},
      // A shorter pattern still has to match up to its trailing wildcard.
      {"ABD*", '*', {}},
      // A longer pattern: what lies within the value is compared, the
      // trailing wildcards stand for nothing.
      {"A*1**", '*', {"AB1", "AB12"}},
      {"AX**", '*', {}},
      {"A?1", '?', {"AB1"}},
      {"A*1", '?', {}},
      {"A%s%d", '*', {"A%s%d"}},
      {"%", '*', {}},
      {"A%", '%', {"AB1", "AB12", "ABC", "ABCD", "ABCDEF", "A%s%d"}},
      {"A%", '*', {}},
      {std::string(5000, 'A'), '*', {}},
      {std::string(5000, '*'), '*', {""}},
  };
  for (const Case& c : cases) {
    // The pattern is cut to 20 characters so the 5000-character rows keep the trace readable.
    SCOPED_TRACE("pattern '" + c.pattern.substr(0, 20) + "' wildcard '" + c.wildcard + "'");
    EXPECT_EQ(serialsMatching(c.pattern, c.wildcard), c.expected);
  }
}

// Without dmdsmUseDevID the number counts matches in list order from 0. With it, the number is
// compared with each match's device ID.
TEST_F(DeviceListTest, SearchesByFamilyProductAndDeviceId) {
  init(kThreeDevices);
  struct Case {
    int mode;
    const char* pattern;
    unsigned devNr;
    const char* serial;  // null: not found
  };
  // A* with number 1 gives A2, the second match, and number 2 finds nothing. With dmdsmUseDevID,
  // A* with 2 gives A2, whose device ID is 2, while 3 finds nothing because B1 does not match A*.
  const Case cases[] = {
      {dmdsmSerial, "A*", 1, "A2"},
      {dmdsmSerial, "A*", 2, nullptr},
      {dmdsmFamily, "FamA", 1, "A2"},
      {dmdsmFamily, "Fam*", 2, "B1"},
      {dmdsmProduct, "ProdX", 1, "B1"},
      {dmdsmProduct, "prodx", 0, nullptr},
      // Bits above 15 and between 8 and 14 are ignored.
      {dmdsmSerial | 0x10000 | 0x100, "B1", 0, "B1"},
      // By device ID among the matches.
      {dmdsmSerial | dmdsmUseDevID, "A*", 2, "A2"},
      {dmdsmSerial | dmdsmUseDevID, "A*", 3, nullptr},
      {dmdsmProduct | dmdsmUseDevID, "ProdX", 3, "B1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + c.pattern + " " + std::to_string(c.devNr));
    HDEV hDev = 0;
    const int result = DMR_GetDevice(&hDev, c.mode, c.pattern, c.devNr, '*');
    if (c.serial == nullptr) {
      // A failed search also resets the handle to INVALID_ID.
      EXPECT_EQ(result, DMR_DEV_NOT_FOUND);
      EXPECT_EQ(hDev, INVALID_ID);
    } else {
      ASSERT_EQ(result, 0) << lastError().message;
      EXPECT_EQ(stringValue(child(hDev, "Serial")), c.serial);
    }
  }

  HDEV hDev = 0;
  // The string form compares the text "2" with each device ID and finds A2 among the FamA devices.
  EXPECT_DMR_OK(DMR_GetDeviceWithStringID(&hDev, dmdsmFamily | dmdsmUseDevID, "FamA", "2", '*'));
  EXPECT_EQ(stringValue(child(hDev, "Serial")), "A2");
  // The ID text is compared whole and exactly.
  EXPECT_EQ(DMR_GetDeviceWithStringID(&hDev, dmdsmFamily | dmdsmUseDevID, "FamA", "02", '*'), DMR_DEV_NOT_FOUND);
  EXPECT_DMR_FAILS(DMR_GetDeviceWithStringID(&hDev, dmdsmFamily | dmdsmUseDevID, "FamA", nullptr, '*'),
                   DEV_INPUT_PARAM_INVALID, "Invalid value for 'pDevID'(NULL)");
}

// The message shows the refused mode as eight lower-case hex digits, so 0xFFFFFF00 reads ffffff00.
// The handle is reset even though no search ran.
TEST_F(DeviceListTest, InvalidSearchModesAreRejected) {
  init(kThreeDevices);
  const struct {
    int mode;
    const char* message;
  } cases[] = {
      {0, "Invalid search mode(00000000)"},
      {4, "Invalid search mode(00000004)"},
      {0x80FF, "Invalid search mode(000080ff)"},
      {static_cast<int>(0xFFFFFF00u), "Invalid search mode(ffffff00)"},
  };
  for (const auto& c : cases) {
    HDEV hDev = 0;
    EXPECT_DMR_FAILS(DMR_GetDevice(&hDev, c.mode, "*", 0, '*'), DEV_INPUT_PARAM_INVALID, c.message);
    EXPECT_EQ(hDev, INVALID_ID);
  }
}

// init is never called here, so every function meets an uninitialised manager and TearDown skips
// DMR_Close.
TEST_F(DeviceListTest, FunctionsAnswerNotInitialisedBeforeInit) {
  HDEV hDev = 0;
  EXPECT_EQ(DMR_GetDevice(&hDev, dmdsmSerial, "*", 0, '*'), DMR_NOT_INITIALIZED);
  // The handle is reset to INVALID_ID even on this early refusal.
  EXPECT_EQ(hDev, INVALID_ID);
  TDMR_DeviceInfo info;
  EXPECT_EQ(DMR_GetDeviceInfo(0, &info, sizeof(info)), DMR_NOT_INITIALIZED);
  size_t size = sizeof(info);
  EXPECT_EQ(DMR_GetDeviceInfoEx(1, dmditDeviceInfoStructure, &info, &size), DMR_NOT_INITIALIZED);
  EXPECT_EQ(DMR_UpdateDeviceList(0, 0), DMR_NOT_INITIALIZED);
  HDRV hDrv = 0;
  EXPECT_EQ(DMR_OpenDevice(1, &hDrv), DMR_NOT_INITIALIZED);
  EXPECT_EQ(DMR_SetDeviceID(1, 3), DMR_NOT_INITIALIZED);
}

// The second device has a 39-character serial and a 38-character family, and both come back cut to
// 37 characters plus a terminator.
TEST_F(DeviceListTest, DeviceInfoIsCutToTheGivenSize) {
  init(deviceRecords({"A1,FamA,ProdX,1,100", "SERIAL-0123456789-0123456789-0123456789,FamilyLongerThanThirtySevenCharacters!,P,-5,77"}));
  TDMR_DeviceInfo info;
  // 0xAA marks every byte the call leaves unwritten.
  std::memset(&info, 0xAA, sizeof(info));
  ASSERT_DMR_OK(DMR_GetDeviceInfo(1, &info, sizeof(info)));
  EXPECT_STREQ(info.serial, "SERIAL-0123456789-0123456789-01234567");
  EXPECT_STREQ(info.family, "FamilyLongerThanThirtySevenCharacters");
  EXPECT_STREQ(info.product, "P");
  // The reserved fields are zeroed rather than left at 0xAA.
  EXPECT_EQ(info.reserved[0], 0);
  EXPECT_EQ(info.reserved[1], 0);
  EXPECT_EQ(info.firmwareVersion, 77);
  EXPECT_EQ(info.deviceID, -5);

  // 40 bytes: the serial and the first two bytes of the family; nothing
  // behind the given size is touched.
  unsigned char buffer[sizeof(TDMR_DeviceInfo)];
  std::memset(buffer, 0xAA, sizeof(buffer));
  // With 40 bytes, the 38-byte serial field holds "A1" with zero padding at indices 3 to 37. The
  // family starts at 38, so only "Fa" fits and it gets no terminator.
  ASSERT_DMR_OK(DMR_GetDeviceInfo(0, reinterpret_cast<TDMR_DeviceInfo*>(buffer), 40));
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer), "A1");
  for (size_t i = 3; i < 38; ++i) EXPECT_EQ(buffer[i], 0) << i;
  EXPECT_EQ(buffer[38], 'F');
  EXPECT_EQ(buffer[39], 'a');
  for (size_t i = 40; i < sizeof(buffer); ++i) EXPECT_EQ(buffer[i], 0xAA) << i;

  // Only the low 16 bits of the number count.
  ASSERT_DMR_OK(DMR_GetDeviceInfo(0x10001, &info, sizeof(info)));
  EXPECT_EQ(info.firmwareVersion, 77);
  EXPECT_EQ(DMR_GetDeviceInfo(2, &info, sizeof(info)), DMR_DEV_NOT_FOUND);
}

// Each row gives an info type, a buffer or none, and a size in. In every row the size out is the
// full size of the type, even when the record is cut.
TEST_F(DeviceListTest, DeviceInfoExSizesAndTypes) {
  init(kThreeDevices);
  const HDEV hDev = deviceBySerial("A2");
  ASSERT_NE(hDev, INVALID_ID);
  const HOBJ birchEntry = child(driversList(), "ktBirch");

  struct Case {
    const char* name;
    int type;
    bool withBuffer;
    size_t sizeIn;
    int expectedResult;
    size_t expectedSize;
  };
  // A size query passes no buffer and gets the needed size back. The in-use flag needs 4 bytes and
  // refuses 2 as too small, while the record accepts 40 bytes and delivers only those.
  const Case cases[] = {
      {"record, size query", dmditDeviceInfoStructure, false, 0, 0, 124},
      {"record, whole", dmditDeviceInfoStructure, true, 124, 0, 124},
      {"record, cut", dmditDeviceInfoStructure, true, 40, 0, 124},
      {"in use, size query", dmditDeviceIsInUse, false, 0, 0, 4},
      {"in use, too small", dmditDeviceIsInUse, true, 2, DMR_INPUT_BUFFER_TOO_SMALL, 4},
      {"in use", dmditDeviceIsInUse, true, 4, 0, 4},
      {"driver entry", dmditDeviceDriverHandle, true, 8, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char buffer[sizeof(TDMR_DeviceInfo)];
    std::memset(buffer, 0xAA, sizeof(buffer));
    size_t size = c.sizeIn;
    const int result =
        DMR_GetDeviceInfoEx(hDev, static_cast<TDMR_DeviceInfoType>(c.type), c.withBuffer ? buffer : nullptr, &size);
    EXPECT_EQ(result, c.expectedResult) << lastError().message;
    EXPECT_EQ(size, c.expectedSize);
    // Contents are checked only when a buffer was filled.
    if (result != 0 || !c.withBuffer) continue;
    int32_t value = 0;
    std::memcpy(&value, buffer, sizeof(value));
    switch (c.type) {
      case dmditDeviceInfoStructure:
        EXPECT_STREQ(reinterpret_cast<const char*>(buffer), "A2");
        if (c.sizeIn < sizeof(buffer)) {
          // The byte just past the given size must still hold 0xAA.
          EXPECT_EQ(buffer[c.sizeIn], 0xAA);
        }
        break;
      case dmditDeviceIsInUse:
        EXPECT_EQ(value, 0);
        break;
      default:
        // The driver-entry type delivers the handle of the ktBirch entry in the drivers list as 4
        // bytes, though 8 were offered.
        EXPECT_EQ(static_cast<HOBJ>(value), birchEntry);
        EXPECT_EQ(buffer[4], 0xAA);
    }
  }

  size_t size = 4;
  int32_t value = 0;
  // Type 7 fails the type check. An unknown number and INVALID_ID are both reported as unknown
  // devices.
  EXPECT_DMR_FAILS(DMR_GetDeviceInfoEx(hDev, static_cast<TDMR_DeviceInfoType>(7), &value, &size),
                   PH_INVALID_INPUT_PARAMETER, "Invalid/unsupported value for 'infoType'(7)");
  EXPECT_DMR_FAILS(DMR_GetDeviceInfoEx(0x12345678, dmditDeviceIsInUse, &value, &size), DMR_DEV_NOT_FOUND,
                   "Device not found");
  EXPECT_DMR_FAILS(DMR_GetDeviceInfoEx(INVALID_ID, dmditDeviceIsInUse, &value, &size), DMR_DEV_NOT_FOUND,
                   "Device not found");
}

// Both information functions test their pointer once the device manager is
// running: a null pointer then gets the usual answer, but an unknown device
// is reported as such first.
TEST_F(DeviceListTest, DeviceInfoNullPointersAfterInit) {
  init(kThreeDevices);
  HDEV hDev = 0;
  ASSERT_DMR_OK(DMR_GetDevice(&hDev, dmdsmSerial, "A1", 0, '*'));
  EXPECT_DMR_FAILS(DMR_GetDeviceInfo(0, nullptr, sizeof(TDMR_DeviceInfo)), DMR_INVALID_PARAMETER,
                   "Invalid value for 'pInfo'(NULL)");
  int32_t value = 0;
  EXPECT_DMR_FAILS(DMR_GetDeviceInfoEx(hDev, dmditDeviceIsInUse, &value, nullptr), DMR_INVALID_PARAMETER,
                   "Invalid value for 'pInfoSize'(NULL)");
  EXPECT_DMR_FAILS(DMR_GetDeviceInfoEx(0x12345678, dmditDeviceIsInUse, &value, nullptr), DMR_DEV_NOT_FOUND,
                   "Device not found");
}

TEST_F(DeviceListTest, UpdateDeviceListFindsNewDevices) {
  init(kThreeDevices);
  // Both reserved arguments must be exactly 0.
  EXPECT_DMR_FAILS(DMR_UpdateDeviceList(1, 0), DEV_INPUT_PARAM_INVALID, "'reserved' must be 0");
  EXPECT_DMR_FAILS(DMR_UpdateDeviceList(0, -1), DEV_INPUT_PARAM_INVALID, "'reserved2' must be 0");

  // Adding a fourth record to the environment changes nothing until DMR_UpdateDeviceList
  // enumerates again.
  env.set("KTTEST_ktBirch_DEVICES", kThreeDevices + ";N7,FamN,ProdN,7,1");
  unsigned count = 0;
  ASSERT_DMR_OK(DMR_GetDeviceCount(&count));
  EXPECT_EQ(count, 3u) << "no enumeration without the update";
  EXPECT_DMR_OK(DMR_UpdateDeviceList(0, 0));
  ASSERT_DMR_OK(DMR_GetDeviceCount(&count));
  EXPECT_EQ(count, 4u);
  const HDEV hDev = deviceBySerial("N7");
  ASSERT_NE(hDev, INVALID_ID);
  HDRV hDrv = INVALID_ID;
  EXPECT_DMR_OK(DMR_OpenDevice(hDev, &hDrv));
  EXPECT_DMR_OK(DMR_CloseDevice(hDrv, hDev));
  const HOBJ devices = child(child(driversList(), "ktBirch"), "Devices");
  // The new device is appended as Device3, and the three earlier entries keep their names.
  EXPECT_EQ(entryNames(devices), (std::vector<std::string>{"Device0", "Device1", "Device2", "Device3"}));
  EXPECT_EQ(stringValue(child(devices, "Device3")), "N7");
}

// For each code, the driver fails in every entry point. The manager must still list the devices,
// report the device closed and shut down.
TEST_F(DeviceListTest, DriverFailingInEveryEntryPointNeverCrashes) {
  struct Case {
    const char* code;
    int openResult;
  };
  // Device-manager codes from the driver are passed on; other failures
  // become DMR_DRV_CANNOT_OPEN.
  for (const Case& c : {Case{"-2110", DEV_UNKNOWN_ERROR}, Case{"-2148", DMR_LAST_ASSIGNED_ERROR_CODE},
                        Case{"-2149", DMR_DRV_CANNOT_OPEN}, Case{"-1", DMR_DRV_CANNOT_OPEN},
                        Case{"7", DMR_DRV_CANNOT_OPEN}}) {
    SCOPED_TRACE(c.code);
    // The failure code is set through a ScopedEnv that is created anew in each iteration.
    ScopedEnv failure;
    failure.set("KTTEST_ktBirch_FAIL", c.code);
    // Each round starts the manager afresh.
    init(kThreeDevices);
    unsigned count = 0;
    ASSERT_DMR_OK(DMR_GetDeviceCount(&count));
    EXPECT_EQ(count, 3u) << "the failing enumeration still added its devices";
    EXPECT_EQ(child(child(driversList(), "ktBirch"), "ReceivedOwnEntry"), INVALID_ID);

    const HDEV hDev = deviceBySerial("A1");
    // Planting an unrelated last error shows that a refused open replaces it with
    // DMR_DRV_CANNOT_OPEN.
    phSetLastError(1, "before");
    HDRV hDrv = 0;
    // -2110 and -2148 are passed on as DEV_UNKNOWN_ERROR and DMR_LAST_ASSIGNED_ERROR_CODE, while
    // -2149, -1 and 7 become DMR_DRV_CANNOT_OPEN, so -2148 is the last code passed on.
    EXPECT_EQ(DMR_OpenDevice(hDev, &hDrv), c.openResult);
    if (c.openResult == DMR_DRV_CANNOT_OPEN) {
      EXPECT_EQ(lastError().code, DMR_DRV_CANNOT_OPEN);
    }
    HDRV current = 0;
    // After the failed open, the device has no driver handle and is not in use.
    EXPECT_DMR_OK(DMR_GetDriverHandle(hDev, &current));
    EXPECT_EQ(current, INVALID_ID);
    size_t size = 4;
    int32_t inUse = -1;
    EXPECT_DMR_OK(DMR_GetDeviceInfoEx(hDev, dmditDeviceIsInUse, &inUse, &size));
    EXPECT_EQ(inUse, 0);

    // Not ready to enumerate: the new device stays unknown.
    env.set("KTTEST_ktBirch_DEVICES", kThreeDevices + ";N7,F,P,7,1");
    EXPECT_DMR_OK(DMR_UpdateDeviceList(0, 0));
    ASSERT_DMR_OK(DMR_GetDeviceCount(&count));
    EXPECT_EQ(count, 3u);
    // Maintenance methods are not entry points: they still work.
    EXPECT_DMR_OK(DMR_SetDeviceID(hDev, 9));
    // initialised is cleared because the manager is already closed, which keeps the next round's
    // init and TearDown balanced.
    EXPECT_DMR_OK(DMR_Close());
    initialised = false;
  }
}

}  // namespace
}  // namespace kt::test
