// The driver libraries that the device manager knows by name, and the GenICam
// runtimes that the GenTL consumer driver can work with. Both tables are
// constant; registration tries the drivers in table order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kt {

struct KnownDriver;

// A check run before a driver library is loaded. It appends what it found to
// `message` and returns 0 when the library may be loaded, otherwise an error
// code.
using PreloadCheck = int (*)(const KnownDriver& driver, std::string& message);

struct KnownDriver {
  const char* baseName;
  // The six entry points every driver library exports, in binding order.
  std::array<const char*, 6> exportNames;
  int32_t minMajor;
  int32_t minMinor;
  int32_t minBuild;
  // When set, a library that cannot be found still gets an entry in the
  // "Drivers" list that says why; otherwise it is skipped silently.
  bool reportIfMissing;
  PreloadCheck preloadCheck;  // null when the library needs no check
};

struct GenICamRuntime {
  const char* suffix;      // appended to the environment-variable names
  const char* version;     // e.g. "3_4"
  const char* markerFile;  // a file that every installation of this runtime has
};

constexpr std::size_t kKnownDriverCount = 9;
constexpr std::size_t kGenICamRuntimeCount = 6;

const std::array<KnownDriver, kKnownDriverCount>& knownDrivers();
const std::array<GenICamRuntime, kGenICamRuntimeCount>& genicamRuntimes();

// The pre-load check of the GenTL consumer driver: passes as soon as one of
// the "GENICAM_ROOT..." variables of the runtime table is set to a non-empty
// value. The message always describes all six variables.
int genicamRuntimeCheck(const KnownDriver& driver, std::string& message);

// True when the file version (compared as signed numbers, major first, then
// minor, then build) is at least the driver's minimum.
bool versionAtLeastMinimum(const KnownDriver& driver, uint32_t major, uint32_t minor, uint32_t build);

}  // namespace kt
