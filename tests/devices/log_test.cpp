// What DMR_Init writes to the log, read from the log file of a second process
// that runs with a data directory of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "child_log.h"
#include "device_test_support.h"

namespace kt::test {
namespace {

// The init runs in a child process whose log is read back. The unset variables bring out the
// warning and "not defined" lines. A1's record has no sixth field, logged as 'NONE', while A2's
// sixth field appears as its ManufacturerSpecificInformation. expectInOrder checks each fragment
// appears after the previous one.
TEST(InitLogTest, InitReportsSystemDevicesAndVersions) {
  ScopedEnv env;
  ChildLog childLog(env);
  env.set("KTTEST_ktBirch_DEVICES", deviceRecords({"A1,FamA,ProdX,1,100", "A2,FamA,ProdY,2,101,maker's note"}));
  for (const char* name : {"KTTORVEX_DURUVEZ_SOURCE_DIR", "KTTORVEX_DURUVEZ_DIR", "GENICAM_ROOT", "GENICAM_ROOT_V2_4",
                           "GENICAM_ROOT_V2_3"}) {
    env.unset(name);
  }
  const std::string log = childLog.run(KT_DEVICES_CHILD, {{"init", "0"}, {"quit", "0"}});
  ASSERT_FALSE(log.empty());
  expectInOrder(log, {
      "+DMR_Init()",
      "DMR_Init: Detected operating system: Linux(Version ",
      ", 64 bit, running a 64 bit process)",
      "DMR_Init: User that started this process: ",
      "modifyEnvironment: Either 'KTTORVEX_DURUVEZ_SOURCE_DIR' or 'KTTORVEX_DURUVEZ_DIR' should be set on every "
      "system running this application.",
      "dumpEnvironment: ktTORVEX Zadirav related environment variables:",
      "dumpEnvironment:   'KTTORVEX_DURUVEZ_DIR' is not defined",
      "registerDrivers: Detected libktBirch.so(version 1.0.0.0).",
      "registerDrivers: Environment variable GENICAM_ROOT is not defined, ",
      "DMR_Init: Init successful!",
      "DMR_Init: Detected device A1(ProdX, FirmwareVersion: 100, ManufacturerSpecificInformation: 'NONE').",
      "DMR_Init: Detected device A2(ProdY, FirmwareVersion: 101, ManufacturerSpecificInformation: 'maker's note').",
      "DMR_Init: ktDeviceManager version 2.50.1.3768.",
      "DMR_Init: ktPropHandling version 2.50.1.3768.",
      "-DMR_Init()",
      "+DMR_Close()",
      "-DMR_Close()",
  });
  // USER may be absent from the environment; only then is the user check skipped.
  const char* user = std::getenv("USER");
  if (user != nullptr) {
    EXPECT_NE(log.find(std::string("User that started this process: ") + user), std::string::npos);
  }
}

}  // namespace
}  // namespace kt::test
