/*
 * Holds two constant tables, the drivers the device manager knows by name and the GenICam runtimes
 * from newest to oldest. Both are handed out by reference, so every caller iterates the same
 * static arrays. The consumer driver's pre-load check reads the root variable of each runtime in
 * the table. versionAtLeastMinimum compares a library's file version with a driver's minimum.
 */
#include "devices/known_drivers.h"

#include "kt_error_codes.h"
#include "platform/process_info.h"

namespace kt {

namespace {

// Every driver entry shares this one list.
constexpr std::array<const char*, 6> kDriverExports = {"DriverClose", "DriverEnum",     "DriverEnumClose",
                                                       "DriverInit",  "DriverGetParam", "DriverSetParam"};

// Each entry holds the name, the exports, the minimum major, minor and build, reportIfMissing and
// the pre-load check. Only ktAlder has a minimum above 0.0.0 (1.4.2). Only ktCedar runs a pre-load
// check, and the last three are skipped silently when their library is missing.
constexpr std::array<KnownDriver, kKnownDriverCount> kKnownDrivers = {{
    {"ktAlder", kDriverExports, 1, 4, 2, true, nullptr},
    {"ktBirch", kDriverExports, 0, 0, 0, true, nullptr},
    {"ktCedar", kDriverExports, 0, 0, 0, true, &genicamRuntimeCheck},
    {"ktDahlia", kDriverExports, 0, 0, 0, true, nullptr},
    {"ktElm", kDriverExports, 0, 0, 0, true, nullptr},
    {"ktFern", kDriverExports, 0, 0, 0, true, nullptr},
    {"ktGorse", kDriverExports, 0, 0, 0, false, nullptr},
    {"QWXEM", kDriverExports, 0, 0, 0, false, nullptr},
    {"PoCamUSB", kDriverExports, 0, 0, 0, false, nullptr},
}};

// Newest first, the order in which modifyEnvironment tries them. The 3_x runtimes share an empty
// suffix and so all use plain GENICAM_ROOT; their marker is a license file, while the 2_x runtimes
// use a schema file.
constexpr std::array<GenICamRuntime, kGenICamRuntimeCount> kGenICamRuntimes = {{
    {"", "3_4", "licenses/xxhash_License.txt"},
    {"", "3_3", "licenses/xxhash_License.txt"},
    {"", "3_1", "licenses/xxhash_License.txt"},
    {"", "3_0", "licenses/xxhash_License.txt"},
    {"_V2_4", "2_4", "xml/GenApi/GenApiSchema_Version_1_0.xsd"},
    {"_V2_3", "2_3", "xml/GenApi/GenApiSchema_Version_1_0.xsd"},
}};

}  // namespace

const std::array<KnownDriver, kKnownDriverCount>& knownDrivers() { return kKnownDrivers; }

const std::array<GenICamRuntime, kGenICamRuntimeCount>& genicamRuntimes() { return kGenICamRuntimes; }

// Example with only GENICAM_ROOT_V2_4 set to "/g": the message gives "Environment variable
// GENICAM_ROOT is not defined" four times, then "environment variable GENICAM_ROOT_V2_4 is set to
// /g", then "environment variable GENICAM_ROOT_V2_3 is not defined.", and the check returns 0.
// Entries that share a suffix read the same variable.
int genicamRuntimeCheck(const KnownDriver& driver, std::string& message) {
  bool found = false;
  for (std::size_t i = 0; i < kGenICamRuntimes.size(); ++i) {
    const std::string name = std::string("GENICAM_ROOT") + kGenICamRuntimes[i].suffix;
    message += (i == 0) ? "E" : "e";
    message += "nvironment variable ";
    message += name;
    std::string value;
    if (!platform::getEnv(name.c_str(), value)) {
      message += " is not defined";
    } else if (value.empty()) {
      message += " is defined but empty";
    } else {
      message += " is set to ";
      message += value;
      found = true;
    }
    message += (i + 1 < kGenICamRuntimes.size()) ? ", " : ".";
  }
  if (found) return 0;
  message += " Can not load the dynamic library ";
  message += driver.baseName;
  message += " as the GenICam runtime libraries are not set up correctly.";
  return DMR_PRELOAD_CHECK_FAILED;
}

// Example against ktAlder's minimum of 1.4.2: 1.5.0 passes on the minor number, 1.4.1 fails on the
// build and 2.0.0 passes on the major number.
bool versionAtLeastMinimum(const KnownDriver& driver, uint32_t major, uint32_t minor, uint32_t build) {
  // A library without a version reads as 0xFFFFFFFF each, which as signed
  // numbers is -1.-1.-1 and therefore below every minimum, 0.0.0 included.
  const auto maj = static_cast<int32_t>(major);
  const auto min = static_cast<int32_t>(minor);
  const auto bld = static_cast<int32_t>(build);
  if (maj != driver.minMajor) return maj > driver.minMajor;
  if (min != driver.minMinor) return min > driver.minMinor;
  return bld >= driver.minBuild;
}

}  // namespace kt
