// What DMR_Init writes to the log, read from the log file of a second process
// that runs with a data directory of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "device_test_support.h"
#include "platform/child_process.h"

namespace kt::test {
namespace {

namespace fs = std::filesystem;

class InitLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dataDir = fs::temp_directory_path() / ("kt_log_" + std::to_string(::getpid()));
    fs::remove_all(dataDir);
    fs::create_directories(dataDir / "Logs");
    // Levels 1 to 5 and the file output in text form.
    std::ofstream(dataDir / "Logs" / "ktDebugFlags.ktd")
        << "<?xml version=\"1.0\"?>\n<DebugWriterList>\n"
           "<DebugWriter name=\"ktDeviceManager\" flags=\"111110\" outputmask=\"100\" "
           "outputfile=\"STDLOGDIR/devices\" fileFormat=\"text\" clearFile=\"1\"/>\n</DebugWriterList>\n";
  }
  void TearDown() override { fs::remove_all(dataDir); }

  // Runs init and quit in a child and returns its log.
  std::string logOfInit() {
    {
      ChildProcess child(KT_DEVICES_CHILD, {});
      EXPECT_TRUE(child.started());
      EXPECT_EQ(child.call("init"), "0");
      EXPECT_EQ(child.call("quit"), "0");
      child.finish();
    }
    std::ifstream in(dataDir / "Logs" / "devices.txt");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path dataDir;
  ScopedEnv env;
};

TEST_F(InitLogTest, InitReportsSystemDevicesAndVersions) {
  env.set("KTTORVEX_DURUVEZ_DATA_DIR", dataDir.string());
  env.set("KTTEST_ktBirch_DEVICES", deviceRecords({"A1,FamA,ProdX,1,100", "A2,FamA,ProdY,2,101,maker's note"}));
  for (const char* name : {"KTTORVEX_DURUVEZ_SOURCE_DIR", "KTTORVEX_DURUVEZ_DIR", "GENICAM_ROOT", "GENICAM_ROOT_V2_4",
                           "GENICAM_ROOT_V2_3"}) {
    env.unset(name);
  }
  const std::string log = logOfInit();
  ASSERT_FALSE(log.empty());
  const char* expected[] = {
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
  };
  size_t position = 0;
  for (const char* line : expected) {
    const size_t found = log.find(line, position);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line;
    if (found != std::string::npos) position = found;
  }
  const char* user = std::getenv("USER");
  if (user != nullptr) {
    EXPECT_NE(log.find(std::string("User that started this process: ") + user), std::string::npos);
  }
}

}  // namespace
}  // namespace kt::test
