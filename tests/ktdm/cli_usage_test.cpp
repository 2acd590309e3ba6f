// ktdm's command line: help, versions, usage errors and their exit
// statuses, and the device-independent answers (no devices present).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ktdm/ktdm_runner.h"

namespace {

using ktdm_test::Outcome;
using ktdm_test::RunOptions;
using ktdm_test::runKtdm;

// Checks ktdm's command line with the simulated library reporting zero devices, so no answer here
// depends on a camera. A table of usage errors feeds one parameterised test: each must exit with
// its status, write nothing to stdout and write exactly one stderr line that starts with "ktdm: ".
// Further tests cover help for each subcommand, the version output and an empty device list.
RunOptions noDevices() {
  RunOptions options;
  options.env["KTGORSE_DEVICE_COUNT"] = "0";
  return options;
}

// True only when the text ends with its first newline, so an empty string or two lines both fail.
bool isOneLine(const std::string& text) {
  return !text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1;
}

struct UsageCase {
  const char* label;
  std::vector<std::string> args;
  int status;
  const char* message;  // part of the one line on stderr
};

class UsageErrors : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrors, OneLineAndTheDocumentedStatus) {
  const UsageCase& c = GetParam();
  const Outcome result = runKtdm(c.args, noDevices());
  EXPECT_EQ(result.status, c.status) << result.err;
  EXPECT_TRUE(isOneLine(result.err)) << "stderr: " << result.err;
  EXPECT_NE(result.err.find(c.message), std::string::npos) << "stderr: " << result.err;
  // rfind at position 0 returns 0 only when stderr starts with the prefix.
  EXPECT_EQ(result.err.rfind("ktdm: ", 0), 0u) << result.err;
  EXPECT_TRUE(result.out.empty()) << result.out;
}

// Names the case in test output instead of dumping its bytes.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.label; }

// Status 2 is for a malformed command line and 3 for no device; with zero devices, info and tree
// fail before any device is opened.
const UsageCase kUsageCases[] = {
    {"NoSubcommand", {}, 2, "subcommand is required"},
    {"UnknownSubcommand", {"frobnicate"}, 2, "unknown subcommand 'frobnicate'"},
    {"UnknownOption", {"list", "--colour"}, 2, "--colour"},
    {"UnknownTopOption", {"--colour", "list"}, 2, "--colour"},
    {"DepthNegative", {"tree", "--depth", "-1"}, 2, "--depth"},
    {"GetWithoutPath", {"get"}, 2, "SERIAL_AND_PATHS"},
    {"SetWithoutAssignment", {"set"}, 2, "SERIAL_AND_ASSIGNMENTS"},
    {"SettingsWithoutAction", {"settings"}, 2, "subcommand is required"},
    {"NoDeviceForInfo", {"info"}, 3, "no device found"},
    {"NoDeviceForTree", {"tree"}, 3, "no device found"},
    {"NoDeviceMatches", {"info", "XY*"}, 3, "no device matches serial 'XY*'"},
};

INSTANTIATE_TEST_SUITE_P(Ktdm, UsageErrors, ::testing::ValuesIn(kUsageCases),
                         [](const auto& param) { return std::string(param.param.label); });

TEST(KtdmHelp, EverySubcommandAnswersHelp) {
  const std::vector<std::vector<std::string>> commands = {
      {}, {"list"}, {"info"}, {"tree"}, {"get"}, {"set"}, {"settings"}, {"settings", "save"}};
  // args is taken by value so that "--help" can be appended to each command without changing the
  // list.
  for (std::vector<std::string> args : commands) {
    args.push_back("--help");
    const Outcome result = runKtdm(args, noDevices());
    EXPECT_EQ(result.status, 0) << args.front() << ": " << result.err;
    EXPECT_NE(result.out.find("Usage:"), std::string::npos) << result.out;
    EXPECT_TRUE(result.err.empty()) << result.err;
  }
  const Outcome top = runKtdm({"--help"}, noDevices());
  // The top-level help must document the exit statuses these tests rely on.
  EXPECT_NE(top.out.find("Exit status: 0 success, 1 failure, 2 bad command line, 3 device not found, 4 device"),
            std::string::npos)
      << top.out;
}

TEST(KtdmVersion, PrintsTheLibraryVersions) {
  const Outcome result = runKtdm({"--version"}, noDevices());
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("ktdm " KTDM_VERSION "\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("ktDeviceManager 2.50.1.3768\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("ktPropHandling 2.50.1.3768\n"), std::string::npos) << result.out;
}

TEST(KtdmList, NoDevicesInTextAndJson) {
  const Outcome text = runKtdm({"list"}, noDevices());
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, "No devices found.\n");
  const Outcome json = runKtdm({"list", "--json"}, noDevices());
  EXPECT_EQ(json.status, 0) << json.err;
  // JSON output for no devices is an empty array, not an empty string.
  EXPECT_EQ(json.out, "[]\n");
}

}  // namespace
