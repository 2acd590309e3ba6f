// The one place where the library's load-time objects are constructed. They
// are members of one object, so their order is the order of the members
// below: constructed top to bottom when the library is loaded, destroyed
// bottom to top when it is unloaded. Everything that logs comes after the
// logger, so the logger outlives every object that might still log while it
// is destroyed; the call statistics write their file at unload while the
// logger can still report a failure.
//
// Add further load-time objects as members here, below the objects they use.
#include "frame/library_globals.h"

#include "devices/device_manager.h"
#include "frame/call_statistics.h"
#include "frame/version_text.h"
#include "logging/log_msg_writer.h"
#include "platform/directories.h"

namespace kt {

namespace {

struct LibraryGlobals {
  LogMsgWriter logger{"ktDeviceManager", "ktDebugFlags.ktd"};
  CallStatistics callStatistics{platform::logDirectory(), logger};
  VersionText propHandlingVersion;
  // After the logger and the version text, which it uses.
  DeviceManager deviceManager;
};

LibraryGlobals globals;

}  // namespace

LogMsgWriter& logger() { return globals.logger; }

CallStatistics& callStatistics() { return globals.callStatistics; }

VersionText& propHandlingVersion() { return globals.propHandlingVersion; }

DeviceManager& deviceManager() { return globals.deviceManager; }

}  // namespace kt
