// The objects that live from library load to library unload, and the
// functions through which the rest of the library reaches them.
#pragma once

namespace kt {

class CallStatistics;
class LogMsgWriter;
class VersionText;

// The library's logger (logger name "ktDeviceManager").
LogMsgWriter& logger();
// The call statistics of this process.
CallStatistics& callStatistics();
// The file version of the component-tree library as DMR_GetVersion(1)
// reports it; set by the first DMR_Init.
VersionText& propHandlingVersion();

}  // namespace kt
