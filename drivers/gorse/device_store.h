// What a simulated camera keeps across processes: its device ID, its
// firmware version and its user-data entries, one file per serial number in
// the "ktGorse" folder of the data directory. Files are replaced atomically
// (temporary file, sync, rename, sync of the folder), so a reader sees the
// old or the new contents, never a mix.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace gorse {

struct UserDataEntry {
  std::string name;
  std::string value;
};

struct StoredDevice {
  int32_t deviceId = 0;
  int32_t firmwareVersion = 0;
  std::map<int32_t, UserDataEntry> userData;  // by entry index
};

// Reads the file of `serial` into `device`. A missing file leaves `device`
// as it is and answers true; a damaged one is ignored (with a log line) and
// answers false.
bool loadStoredDevice(const std::string& serial, StoredDevice& device);
// Writes the file; whether it was written.
bool saveStoredDevice(const std::string& serial, const StoredDevice& device);
// The file's path ("" when there is no data directory).
std::string storedDevicePath(const std::string& serial);

}  // namespace gorse
