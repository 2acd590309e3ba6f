// DMR_Init and DMR_Close with the drivers of the "normal" scenario: reference
// counting, rebuilding after a full close, the "Drivers" list and the failure
// path.
#include <gtest/gtest.h>

#include <string>

#include "device_test_support.h"

namespace kt::test {
namespace {

const std::string kThreeDevices = deviceRecords({"A1,FamA,ProdX,1,100", "A2,FamA,ProdY,2,101", "B1,FamB,ProdX,3,102"});

class InitCloseTest : public ::testing::Test {
 protected:
  void SetUp() override { env.set("KTTEST_ktBirch_DEVICES", kThreeDevices); }
  ScopedEnv env;
};

unsigned deviceCount() {
  unsigned count = 12345;
  const int result = DMR_GetDeviceCount(&count);
  return result == 0 ? count : 99999;
}

TEST_F(InitCloseTest, InitAndCloseAreReferenceCounted) {
  HDMR first = 0;
  HDMR second = 0;
  ASSERT_DMR_OK(DMR_Init(&first));
  ASSERT_DMR_OK(DMR_Init(&second));
  EXPECT_EQ(first, second);
  EXPECT_NE(first, INVALID_ID);

  // The first close only counts down; the state stays.
  EXPECT_DMR_OK(DMR_Close());
  EXPECT_EQ(deviceCount(), 3u);
  EXPECT_NE(deviceBySerial("A2"), INVALID_ID);

  EXPECT_DMR_OK(DMR_Close());
  unsigned count = 77;
  EXPECT_EQ(DMR_GetDeviceCount(&count), DMR_NOT_INITIALIZED);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(driversList(), INVALID_ID) << "the last close removes the lists";

  EXPECT_DMR_FAILS(DMR_Close(), DMR_NOT_INITIALIZED, "Device manager has not been initialised");
}

TEST_F(InitCloseTest, InitAfterFullCloseBuildsEverythingAgain) {
  HDMR hDmr = 0;
  ASSERT_DMR_OK(DMR_Init(&hDmr));
  ASSERT_DMR_OK(DMR_Close());

  // A device added while closed shows that the drivers enumerate afresh.
  env.set("KTTEST_ktBirch_DEVICES", kThreeDevices + ";C9,FamC,ProdZ,4,5");
  ASSERT_DMR_OK(DMR_Init(&hDmr));
  EXPECT_EQ(deviceCount(), 4u);
  EXPECT_NE(deviceBySerial("C9"), INVALID_ID);
  const HOBJ birch = child(driversList(), "ktBirch");
  ASSERT_NE(birch, INVALID_ID);
  EXPECT_EQ(entryNames(child(birch, "Devices")), (std::vector<std::string>{"Device0", "Device1", "Device2", "Device3"}));
  EXPECT_STREQ(DMR_GetVersion(1), "2.50.1.3768");
  EXPECT_DMR_OK(DMR_Close());
}

TEST_F(InitCloseTest, DriversListDescribesLoadedAndMissingLibraries) {
  HDMR hDmr = 0;
  ASSERT_DMR_OK(DMR_Init(&hDmr));
  const HOBJ drivers = driversList();
  ASSERT_NE(drivers, INVALID_ID);

  // The two libraries of this scenario.
  struct Loaded {
    const char* name;
    const char* version;
  };
  for (const Loaded& loaded : {Loaded{"ktAlder", "1.4.2.0"}, Loaded{"ktBirch", "1.0.0.0"}}) {
    SCOPED_TRACE(loaded.name);
    const HOBJ entry = child(drivers, loaded.name);
    ASSERT_NE(entry, INVALID_ID);
    EXPECT_EQ(contentDescriptor(entry), "Features to control the overall behaviour of this driver library");
    EXPECT_EQ(textQuery(entry, PH_QUERY_DOC_STRING), "Features to control the overall behaviour of this driver library");
    EXPECT_EQ(stringValue(child(entry, "Version")), loaded.version);
    EXPECT_EQ(textQuery(child(entry, "Version"), PH_QUERY_DOC_STRING), "The version number of this driver library");
    const std::string fullPath = stringValue(child(entry, "FullPath"));
    EXPECT_NE(fullPath.find("/test-drivers/normal/lib" + std::string(loaded.name) + ".so"), std::string::npos)
        << fullPath;
    // DriverSetParam handed the library its own entry.
    EXPECT_EQ(stringValue(child(entry, "ReceivedOwnEntry")), "yes");
  }

  // The serials of ktBirch's devices, in the order of "Devices".
  const HOBJ birchDevices = child(child(drivers, "ktBirch"), "Devices");
  ASSERT_NE(birchDevices, INVALID_ID);
  EXPECT_EQ(textQuery(birchDevices, PH_QUERY_DOC_STRING),
            "This list contains a list of all devices that have been detected by this driver library");
  const char* serials[] = {"A1", "A2", "B1"};
  for (int i = 0; i < 3; ++i) {
    const HOBJ property = child(birchDevices, "Device" + std::to_string(i));
    EXPECT_EQ(stringValue(property), serials[i]);
    EXPECT_EQ(textQuery(property, PH_QUERY_DOC_STRING),
              "A property containing the serial number of a device that has been detected by this driver library");
  }
  // ktAlder has no devices here, so no list.
  EXPECT_EQ(child(child(drivers, "ktAlder"), "Devices"), INVALID_ID);

  // Rows whose libraries are missing are reported when asked for, silently
  // skipped otherwise.
  for (const char* missing : {"ktDahlia", "ktElm", "ktFern"}) {
    SCOPED_TRACE(missing);
    const HOBJ entry = child(drivers, missing);
    ASSERT_NE(entry, INVALID_ID);
    const std::string reason = contentDescriptor(entry);
    EXPECT_EQ(reason.rfind(std::string(missing) + " could not be located / is not installed(System message: ", 0), 0u)
        << reason;
    EXPECT_EQ(reason.back(), ')');
    EXPECT_EQ(entryNames(entry), std::vector<std::string>{}) << "a reason entry holds nothing";
  }
  EXPECT_EQ(child(drivers, "QWXEM"), INVALID_ID);
  EXPECT_EQ(child(drivers, "PoCamUSB"), INVALID_ID);
  EXPECT_DMR_OK(DMR_Close());
}

TEST_F(InitCloseTest, FailedInitRemovesItsListsAndReportsWhy) {
  // A foreign top-level list named "Devices" makes the insertion of the
  // device manager's own list fail.
  CompParam top{};
  ASSERT_EQ(phCompGetParam(0, PH_QUERY_LIST, nullptr, 0, &top, 1, 0), 0);
  HOBJ foreign = INVALID_ID;
  ASSERT_EQ(phListCreate(&foreign, "Devices", 0, 0, PH_FLAG_OWNER), 0);
  HOBJ position = PH_POS_APPEND;
  ASSERT_EQ(phListInsert(static_cast<HOBJ>(top.value.intValue), foreign, &position, PH_FLAG_OWNER), 0);

  HDMR hDmr = 0;
  EXPECT_EQ(DMR_Init(&hDmr), DMR_INIT_FAILED);
  const LastError error = lastError();
  EXPECT_EQ(error.code, DMR_INIT_FAILED);
  EXPECT_EQ(error.message.rfind("Failed to initialise device manager(", 0), 0u) << error.message;
  EXPECT_NE(error.message.find("/-2024)."), std::string::npos) << error.message;
  EXPECT_EQ(driversList(), INVALID_ID) << "the lists made so far are removed";
  EXPECT_NE(child(static_cast<HOBJ>(top.value.intValue), "Devices"), INVALID_ID) << "the foreign list stays";
  unsigned count = 0;
  EXPECT_EQ(DMR_GetDeviceCount(&count), DMR_NOT_INITIALIZED);
  EXPECT_EQ(DMR_Close(), DMR_NOT_INITIALIZED) << "a failed init is not counted";

  ASSERT_EQ(phCompDelete(position, PH_FLAG_OWNER), 0);
  ASSERT_DMR_OK(DMR_Init(&hDmr));
  EXPECT_EQ(deviceCount(), 3u);
  EXPECT_DMR_OK(DMR_Close());
}

TEST_F(InitCloseTest, InitFailingAfterRegistrationIsNotCounted) {
  // Devices without "Product" are registered and counted, and only the log
  // of the detected devices, after the count went up, fails on them.
  {
    ScopedEnv omit;
    omit.set("KTTEST_ktBirch_OMIT", "Product");
    HDMR hDmr = 0;
    EXPECT_EQ(DMR_Init(&hDmr), DMR_INIT_FAILED);
    const LastError error = lastError();
    EXPECT_EQ(error.code, DMR_INIT_FAILED);
    EXPECT_EQ(error.message.rfind("Failed to initialise device manager(", 0), 0u) << error.message;
    EXPECT_EQ(driversList(), INVALID_ID);
    EXPECT_DMR_FAILS(DMR_Close(), DMR_NOT_INITIALIZED, "Device manager has not been initialised");
  }
  // One init is matched by one close again.
  HDMR hDmr = 0;
  ASSERT_DMR_OK(DMR_Init(&hDmr));
  EXPECT_DMR_OK(DMR_Close());
  EXPECT_EQ(driversList(), INVALID_ID);
  EXPECT_EQ(DMR_Close(), DMR_NOT_INITIALIZED);
}

}  // namespace
}  // namespace kt::test
