// Preparation of the process environment before the driver libraries are
// loaded: the GenTL consumer driver needs a GenICam runtime shipped with the
// installation, which is found here and announced through PATH, the library
// directories and the GenICam environment variables.
#pragma once

#include <string>

namespace kt {

class LogMsgWriter;

// The library directories added for the runtime that was found; removed again
// by the last DMR_Close. Each is null when nothing was added.
struct EnvironmentDirectories {
  void* runtimeBin = nullptr;
  void* installationLib = nullptr;

  // Removes what was added and clears both cookies.
  void removeAll();
};

// Looks for a GenICam runtime below the installation named by
// KTTORVEX_DURUVEZ_SOURCE_DIR or KTTORVEX_DURUVEZ_DIR and, when one is found,
// extends PATH, adds the library directories (once each) and sets the
// GENICAM_ROOT, GENICAM_LOG_CONFIG and GENICAM_CACHE variables of its version.
// Missing directories and files are logged and leave the environment as it was.
void modifyEnvironment(LogMsgWriter& log, EnvironmentDirectories& directories);

// Writes every environment variable that concerns the device manager, with
// its value, to the log.
void dumpEnvironment(LogMsgWriter& log);

// Sets the variable to value, or deletes it when value is null, and logs the
// outcome. False when the environment could not be changed.
bool checkedSetEnv(LogMsgWriter& log, const std::string& name, const char* value);

}  // namespace kt
