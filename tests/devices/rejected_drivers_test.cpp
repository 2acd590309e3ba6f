// Registration of driver libraries that must be refused: too old, without a
// version, without DriverSetParam. Each gets an entry that says why, and none
// of them is asked for devices.
#include <gtest/gtest.h>

#include <string>

#include "device_test_support.h"

namespace kt::test {
namespace {

TEST(RejectedDrivers, EntriesSayWhyAndNoDeviceIsEnumerated) {
  ScopedEnv env;
  for (const char* name : {"ktAlder", "ktDahlia", "ktElm"}) {
    env.set(std::string("KTTEST_") + name + "_DEVICES", std::string("R_") + name + ",F,P,1,1");
  }
  HDMR hDmr = INVALID_ID;
  ASSERT_DMR_OK(DMR_Init(&hDmr));
  const HOBJ drivers = driversList();

  struct Case {
    const char* name;
    const char* reason;
    const char* version;  // null: no "Version" property
  };
  const Case cases[] = {
      {"ktAlder", "A newer version of libktAlder.so is required to work with this version of the device manager.",
       "1.4.1.0"},
      // Without a version a library counts as -1.-1.-1, below every minimum.
      {"ktDahlia", "A newer version of libktDahlia.so is required to work with this version of the device manager.",
       "4294967295.4294967295.4294967295.4294967295"},
      {"ktElm", "The symbol 'DriverSetParam' couldn't be found in libktElm.so", "3.1.0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HOBJ entry = child(drivers, c.name);
    ASSERT_NE(entry, INVALID_ID);
    EXPECT_EQ(contentDescriptor(entry), c.reason);
    EXPECT_EQ(stringValue(child(entry, "Version")), c.version);
    EXPECT_EQ(child(entry, "Devices"), INVALID_ID);
  }
  for (const char* missing : {"ktBirch", "ktFern"}) {
    const std::string reason = contentDescriptor(child(drivers, missing));
    EXPECT_EQ(reason.rfind(std::string(missing) + " could not be located / is not installed(System message: ", 0), 0u)
        << reason;
  }
  unsigned count = 99;
  EXPECT_DMR_OK(DMR_GetDeviceCount(&count));
  EXPECT_EQ(count, 0u);
  EXPECT_DMR_OK(DMR_UpdateDeviceList(0, 0));
  EXPECT_DMR_OK(DMR_GetDeviceCount(&count));
  EXPECT_EQ(count, 0u);
  EXPECT_DMR_OK(DMR_Close());
}

}  // namespace
}  // namespace kt::test
