// Preparation of the environment by DMR_Init against fake installation trees.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device_test_support.h"

namespace kt::test {
namespace {

namespace fs = std::filesystem;

// The fifteen variables that environment preparation may set. SetUp and each case unset them all,
// so that a value from the surrounding process or from an earlier case cannot make a runtime look
// found.
const std::vector<std::string> kGenICamVariables = {
    "GENICAM_ROOT",         "GENICAM_ROOT_V2_4",     "GENICAM_ROOT_V2_3",     "GENICAM_LOG_CONFIG_V3_4",
    "GENICAM_LOG_CONFIG_V3_3", "GENICAM_LOG_CONFIG_V3_1", "GENICAM_LOG_CONFIG_V3_0", "GENICAM_LOG_CONFIG_V2_4",
    "GENICAM_LOG_CONFIG_V2_3", "GENICAM_CACHE_V3_4",   "GENICAM_CACHE_V3_3",    "GENICAM_CACHE_V3_1",
    "GENICAM_CACHE_V3_0",   "GENICAM_CACHE_V2_4",    "GENICAM_CACHE_V2_3"};

// Returns "<unset>" instead of an empty string for a missing variable, so an expectation can tell
// an unset variable from one that is set but empty.
std::string env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value != nullptr ? value : "<unset>";
}

// Gives each test a fresh tree under the temporary directory, named after the process id and the
// test. Test processes running side by side therefore do not share files, and leftovers of an
// earlier run are removed first.
class EnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("kt_env_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "data");
    // One ktBirch test device (serial A1, family F, product P, device ID 1, firmware 1), so that
    // the device count checked in every case is 1 whatever the installation looks like.
    vars.set("KTTEST_ktBirch_DEVICES", "A1,F,P,1,1");
    // The cache variables are expected below this directory, for example
    // "<root>/data/GenICam/Cache_V3_4".
    vars.set("KTTORVEX_DURUVEZ_DATA_DIR", (root / "data").string());
    // A fixed PATH lets the tests compare the prepared PATH as one whole string.
    vars.set("PATH", "/usr/bin:/bin");
    // Unset so that only the settings of a case name an installation or source tree.
    for (const char* name : {"KTTORVEX_DURUVEZ_SOURCE_DIR", "KTTORVEX_DURUVEZ_DIR", "KTTORVEX_DURUVEZ_BUILD_X64_DIR",
                             "KTTORVEX_DURUVEZ_BUILD_CONFIGURATION"}) {
      vars.unset(name);
    }
    for (const std::string& name : kGenICamVariables) vars.unset(name);
  }
  void TearDown() override { fs::remove_all(root); }

  // The files only need to exist, so each holds a single byte; a library made this way cannot
  // load, and the expected reasons depend on that.
  void createFile(const std::string& relative) {
    const fs::path file = root / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
  }
  std::string path(const std::string& relative) const { return (root / relative).string(); }

  fs::path root;
  ScopedEnv vars;
};

// Each case builds a fake tree and names it through the environment. It then checks the variables
// and PATH that DMR_Init sets, and the reason recorded for the ktCedar driver.
TEST_F(EnvironmentTest, FoundRuntimeIsAnnouncedThroughTheEnvironment) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::pair<std::string, std::string>> settings;  // directories relative to the tree
    const char* runtimeRoot;  // relative to the tree; null when none is found
    const char* version;
    const char* rootVariable;
    // Appended to the data directory: version 2_3 uses "/GenICam" alone, while the later versions
    // add "/Cache_V<version>".
    const char* cacheSuffix;
  };
  const Case cases[] = {
      {"newest runtime of an installation",
       {"inst/Toolkits/GenICam_v3_4/licenses/xxhash_License.txt", "inst/Toolkits/GenICam_v3_0/licenses/xxhash_License.txt",
        "inst/lib/libktCedar.so"},
       {{"KTTORVEX_DURUVEZ_DIR", "inst"}},
       "inst/Toolkits/GenICam_v3_4/",
       "3_4",
       "GENICAM_ROOT",
       "/GenICam/Cache_V3_4"},
      {"oldest runtime keeps one cache directory",
       {"inst/Toolkits/GenICam_v2_3/xml/GenApi/GenApiSchema_Version_1_0.xsd", "inst/lib/libktCedar.so"},
       {{"KTTORVEX_DURUVEZ_DIR", "inst/"}},
       "inst/Toolkits/GenICam_v2_3/",
       "2_3",
       "GENICAM_ROOT_V2_3",
       "/GenICam"},
      {"source tree with its build directory",
       {"src/Toolkits/GenICam_v3_1/licenses/xxhash_License.txt", "build/Release/lib/libktCedar.so"},
       {{"KTTORVEX_DURUVEZ_SOURCE_DIR", "src"},
        {"KTTORVEX_DURUVEZ_BUILD_X64_DIR", "build"},
        {"KTTORVEX_DURUVEZ_BUILD_CONFIGURATION", "Release"}},
       "src/Toolkits/GenICam_v3_1/",
       "3_1",
       "GENICAM_ROOT",
       "/GenICam/Cache_V3_1"},
      {"second candidate holds the runtime",
       {"inst/Toolkits/GenICam_v2_4/xml/GenApi/GenApiSchema_Version_1_0.xsd", "inst/lib/libktCedar.so"},
       {{"KTTORVEX_DURUVEZ_SOURCE_DIR", "empty"}, {"KTTORVEX_DURUVEZ_DIR", "inst"}},
       "inst/Toolkits/GenICam_v2_4/",
       "2_4",
       "GENICAM_ROOT_V2_4",
       "/GenICam/Cache_V2_4"},
      {"runtime without the consumer driver",
       {"inst/Toolkits/GenICam_v3_4/licenses/xxhash_License.txt"},
       {{"KTTORVEX_DURUVEZ_DIR", "inst"}},
       nullptr, nullptr, nullptr, nullptr},
      {"consumer driver without a runtime",
       {"inst/lib/libktCedar.so", "inst/Toolkits/GenICam_v3_4/readme.txt"},
       {{"KTTORVEX_DURUVEZ_DIR", "inst"}},
       nullptr, nullptr, nullptr, nullptr},
      {"no installation named", {}, {}, nullptr, nullptr, nullptr, nullptr},
  };
  // Removes the trees of the previous case so that their files cannot make this case find a
  // runtime.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root / "inst");
    fs::remove_all(root / "src");
    fs::remove_all(root / "build");
    ScopedEnv caseVars;
    for (const std::string& name : kGenICamVariables) caseVars.unset(name);
    caseVars.set("PATH", "/usr/bin:/bin");
    for (const std::string& file : c.files) createFile(file);
    for (const auto& [name, value] : c.settings) {
      // Values of settings ending in "_DIR" become absolute paths under the tree, so "inst"
      // becomes "<root>/inst", while the "Release" of BUILD_CONFIGURATION stays as given; "inst/"
      // with its trailing slash still gives the expected runtime root with no doubled slash.
      const bool isDirectory = name.size() > 4 && name.compare(name.size() - 4, 4, "_DIR") == 0;
      caseVars.set(name, isDirectory ? path(value) : value);
    }

    HDMR hDmr = INVALID_ID;
    ASSERT_DMR_OK(DMR_Init(&hDmr));
    unsigned count = 0;
    EXPECT_DMR_OK(DMR_GetDeviceCount(&count));
    EXPECT_EQ(count, 1u) << "drivers are registered whatever the environment";
    // The content descriptor of the ktCedar entry in the drivers list carries the reason that the
    // checks below match.
    const std::string cedar = contentDescriptor(child(driversList(), "ktCedar"));
    if (c.runtimeRoot == nullptr) {
      for (const std::string& name : kGenICamVariables) EXPECT_EQ(env(name), "<unset>") << name;
      EXPECT_EQ(env("PATH"), "/usr/bin:/bin");
      EXPECT_NE(cedar.find("ktCedar driver is not installed / has not been detected"), std::string::npos) << cedar;
    } else {
      // Traced for the first case: GENICAM_ROOT is "<root>/inst/Toolkits/GenICam_v3_4/", the log
      // config is that plus "log/config/DefaultLogging.properties", the cache is
      // "<root>/data/GenICam/Cache_V3_4", and PATH starts with
      // "<root>/inst/Toolkits/GenICam_v3_4/bin/Linux64_x64:".
      const std::string runtimeRoot = path(c.runtimeRoot);
      EXPECT_EQ(env(c.rootVariable), runtimeRoot);
      EXPECT_EQ(env(std::string("GENICAM_LOG_CONFIG_V") + c.version),
                runtimeRoot + "log/config/DefaultLogging.properties");
      EXPECT_EQ(env(std::string("GENICAM_CACHE_V") + c.version), path("data") + c.cacheSuffix);
      EXPECT_EQ(env("PATH"), runtimeRoot + "bin/Linux64_x64:/usr/bin:/bin");
      // The pre-load check now passes, and the consumer driver is found in
      // the library directory that was added (the fake file cannot load).
      EXPECT_EQ(cedar.rfind("ktCedar could not be loaded but is present(System message: ", 0), 0u) << cedar;
    }
    ASSERT_DMR_OK(DMR_Close());

    if (c.runtimeRoot != nullptr) {
      // Preparing again does not put the runtime on PATH twice.
      ASSERT_DMR_OK(DMR_Init(&hDmr));
      EXPECT_EQ(env("PATH"), path(c.runtimeRoot) + "bin/Linux64_x64:/usr/bin:/bin");
      ASSERT_DMR_OK(DMR_Close());
    }
  }
}

// After the first DMR_Close, DMR_Init runs again without KTTORVEX_DURUVEZ_DIR, so the reason for
// ktCedar changes from "could not be loaded" to "could not be located".
TEST_F(EnvironmentTest, LibraryDirectoriesAreRemovedByTheLastClose) {
  createFile("inst/Toolkits/GenICam_v3_4/licenses/xxhash_License.txt");
  createFile("inst/lib/libktCedar.so");
  {
    ScopedEnv installation;
    installation.set("KTTORVEX_DURUVEZ_DIR", path("inst"));
    HDMR hDmr = INVALID_ID;
    ASSERT_DMR_OK(DMR_Init(&hDmr));
    ASSERT_DMR_OK(DMR_Close());
  }
  // The runtime's variable is still set, so the check passes, but the
  // consumer driver's directory is no longer searched.
  ASSERT_NE(env("GENICAM_ROOT"), "<unset>");
  HDMR hDmr = INVALID_ID;
  ASSERT_DMR_OK(DMR_Init(&hDmr));
  const std::string cedar = contentDescriptor(child(driversList(), "ktCedar"));
  EXPECT_EQ(cedar.rfind("ktCedar could not be located / is not installed(System message: ", 0), 0u) << cedar;
  EXPECT_DMR_OK(DMR_Close());
}

TEST_F(EnvironmentTest, GenICamCheckReportsAllSixVariables) {
  // The expected reason lists six checks: the first four name GENICAM_ROOT, and the last two name
  // GENICAM_ROOT_V2_4 and GENICAM_ROOT_V2_3. It ends with the not-installed text.
  const std::string noneSet =
      "Environment variable GENICAM_ROOT is not defined, environment variable GENICAM_ROOT is not defined, "
      "environment variable GENICAM_ROOT is not defined, environment variable GENICAM_ROOT is not defined, "
      "environment variable GENICAM_ROOT_V2_4 is not defined, environment variable GENICAM_ROOT_V2_3 is not "
      "defined. Can not load the dynamic library ktCedar as the GenICam runtime libraries are not set up "
      "correctly. ktCedar driver is not installed / has not been detected";
  // Setting GENICAM_ROOT to an empty string changes only its four entries to "defined but empty";
  // the other two stay "not defined".
  const std::string emptyOne =
      "Environment variable GENICAM_ROOT is defined but empty, environment variable GENICAM_ROOT is defined but "
      "empty, environment variable GENICAM_ROOT is defined but empty, environment variable GENICAM_ROOT is "
      "defined but empty, environment variable GENICAM_ROOT_V2_4 is not defined, environment variable "
      "GENICAM_ROOT_V2_3 is not defined. Can not load the dynamic library ktCedar as the GenICam runtime "
      "libraries are not set up correctly. ktCedar driver is not installed / has not been detected";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;
    std::string reason;  // the whole text, or a prefix when it ends in a blank
  };
  // One set variable, here GENICAM_ROOT_V2_4, is enough for the check to pass. With no
  // installation named, the driver is then not found, so only the start of that reason is
  // compared.
  const Case cases[] = {
      {"all unset", {}, noneSet},
      {"one empty", {{"GENICAM_ROOT", ""}}, emptyOne},
      {"one set", {{"GENICAM_ROOT_V2_4", "/opt/genicam"}}, "ktCedar could not be located / is not installed(System message: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv caseVars;
    for (const auto& [name, value] : c.settings) caseVars.set(name, value);
    HDMR hDmr = INVALID_ID;
    ASSERT_DMR_OK(DMR_Init(&hDmr));
    const std::string cedar = contentDescriptor(child(driversList(), "ktCedar"));
    // A trailing blank marks a prefix: rfind at position 0 can only match at the start, so a
    // result of 0 means the descriptor begins with the reason.
    if (c.reason.back() == ' ') {
      EXPECT_EQ(cedar.rfind(c.reason, 0), 0u) << cedar;
    } else {
      EXPECT_EQ(cedar, c.reason);
    }
    ASSERT_DMR_OK(DMR_Close());
  }
}

}  // namespace
}  // namespace kt::test
