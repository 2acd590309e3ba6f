// The six entry points of libktGorse, the enumeration of the simulated
// cameras and the maintenance methods of their device entries.
//
// Environment:
//   KTGORSE_DEVICE_COUNT   number of cameras (default 2, 0 for none, at most 64)
//   KTGORSE_ENTRY_PREFIX   put in front of every device entry name; processes
//                          with different prefixes do not share device locks
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "drivers/gorse/camera_device.h"
#include "drivers/gorse/device_store.h"
#include "drivers/gorse/driver_log.h"
#include "drivers/gorse/tree.h"
#include "ktDriver.h"

// extern "C" keeps the entry points under their plain names, so they can be looked up by those
// names.
#define GORSE_EXPORT extern "C" KT_DRIVER_EXPORT

namespace gorse {
namespace {

constexpr int32_t kDefaultDeviceCount = 2;
constexpr int32_t kMaxDeviceCount = 64;
// A camera without a stored file starts at firmware 1; UpdateFirmware moves it to 2.
constexpr int32_t kFactoryFirmware = 1;
constexpr int32_t kCurrentFirmware = 2;
// Inclusive upper bound of the IDs SetDeviceID accepts.
constexpr int32_t kMaxDeviceId = 250;
// createUserDataEntry refuses a new entry once 16 exist.
constexpr int32_t kMaxUserDataEntries = 16;

// Everything the driver keeps per simulated camera from enumeration until DriverEnumClose; `open`
// is set from DriverInit to DriverClose, and its presence is what updateFirmware, DriverInit and
// dpDeviceInUse read as in use.
struct DeviceRecord {
  std::string serial;
  HOBJ entry = INVALID_ID;      // in "Devices"
  HOBJ userDataList = INVALID_ID;
  StoredDevice stored;
  std::unique_ptr<CameraDevice> open;
  // Code a closed device left behind; the next DriverInit answers it once instead of opening.
  int32_t pendingInitFailure = 0;
};

struct DriverState {
  // Recursive, so a thread already holding it may lock it again; every entry point and every
  // device-entry method takes it, which serialises all access to `devices`.
  std::recursive_mutex mutex;
  std::map<std::string, std::unique_ptr<DeviceRecord>> devices;  // by serial
  HOBJ driversEntry = INVALID_ID;
};

// Function-local static: built on the first call with thread-safe initialisation and shared by all
// entry points.
DriverState& state() {
  static DriverState s;
  return s;
}

int32_t deviceCount() {
  const char* text = std::getenv("KTGORSE_DEVICE_COUNT");
  if (text == nullptr || *text == '\0') return kDefaultDeviceCount;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  // A value that is not entirely a number, such as "3x", or one outside 0 to 64, such as "70",
  // falls back to 2 with a log line; "0" is accepted and gives no cameras.
  if (errno != 0 || end == text || *end != '\0' || value < 0 || value > kMaxDeviceCount) {
    logLine("%s: KTGORSE_DEVICE_COUNT='%s' is not a number from 0 to %d; %d devices are simulated.", "DriverEnum", text,
            kMaxDeviceCount, kDefaultDeviceCount);
    return kDefaultDeviceCount;
  }
  return static_cast<int32_t>(value);
}

// One-based and zero-padded: index 0 gives "GS000001". The serial names both the device file and
// the device entry.
std::string serialOf(int32_t index) {
  char serial[16];
  std::snprintf(serial, sizeof serial, "GS%06d", index + 1);
  return serial;
}

// The user pointer is the DeviceRecord given to createMethod in addDevice; the record sits in a
// unique_ptr in the map, so its address does not change while it is there.
DeviceRecord* recordOf(void* user) { return static_cast<DeviceRecord*>(user); }

bool persist(DeviceRecord& record) { return saveStoredDevice(record.serial, record.stored); }

// Shows the stored user-data entries as lists "Entry<index>" with "Name" and
// "Value" in the device entry's "UserData" list.
void showUserData(DeviceRecord& record) {
  // The whole list is deleted and rebuilt, so deleted entries disappear and the rest appear in
  // ascending index order.
  if (record.userDataList != INVALID_ID) phCompDelete(record.userDataList, kOwner);
  record.userDataList = createList(record.entry, "UserData", "User data kept by the device");
  for (const auto& [index, data] : record.stored.userData) {
    const std::string name = "Entry" + std::to_string(index);
    const HOBJ entry = createList(record.userDataList, name.c_str());
    createText(entry, "Name", data.name, PH_CF_READ | PH_CF_WRITE);
    createText(entry, "Value", data.value, PH_CF_READ | PH_CF_WRITE);
  }
}

// Reads the values the user may have edited back into the stored entries.
void readUserData(DeviceRecord& record) {
  // Runs before each change, so values edited in the tree are not lost when showUserData rebuilds
  // the list.
  for (auto& [index, data] : record.stored.userData) {
    const std::string path = "Entry" + std::to_string(index);
    const HOBJ entry = findPath(record.userDataList, path.c_str());
    // An entry missing from the tree keeps its stored values.
    if (entry == INVALID_ID) continue;
    data.name = getText(findPath(entry, "Name"));
    data.value = getText(findPath(entry, "Value"));
  }
}

int32_t setDeviceId(HOBJ, CompParam* params, uint32_t count, void* user) {
  std::lock_guard<std::recursive_mutex> lock(state().mutex);
  DeviceRecord& record = *recordOf(user);
  int32_t id = 0;
  if (!intArg(params, count, 0, id)) return DEV_WRONG_INPUT_PARAM_COUNT;
  if (id < 0 || id > kMaxDeviceId) return DEV_INPUT_PARAM_INVALID;
  // A copy is changed and committed only after the file is written, so memory and file agree even
  // when saving fails.
  StoredDevice updated = record.stored;
  updated.deviceId = id;
  if (!saveStoredDevice(record.serial, updated)) return DEV_INTERNAL_ERROR;
  record.stored = updated;
  setInt(findPath(record.entry, "DeviceID"), id);
  return 0;
}

int32_t updateFirmware(HOBJ, CompParam*, uint32_t, void* user) {
  std::lock_guard<std::recursive_mutex> lock(state().mutex);
  DeviceRecord& record = *recordOf(user);
  if (record.open) return DMR_DRV_ALREADY_IN_USE;  // a camera updates only while nobody uses it
  StoredDevice updated = record.stored;
  updated.firmwareVersion = kCurrentFirmware;
  if (!saveStoredDevice(record.serial, updated)) return DEV_INTERNAL_ERROR;
  record.stored = updated;
  setInt(findPath(record.entry, "FirmwareVersion"), kCurrentFirmware);
  return 0;
}

int32_t createUserDataEntry(HOBJ, CompParam* params, uint32_t count, void* user) {
  std::lock_guard<std::recursive_mutex> lock(state().mutex);
  DeviceRecord& record = *recordOf(user);
  readUserData(record);
  // Edits from the tree are read first so the saved file carries them together with the new entry.
  if (static_cast<int32_t>(record.stored.userData.size()) >= kMaxUserDataEntries) return DEV_INPUT_PARAM_INVALID;
  int32_t index = 0;
  while (record.stored.userData.count(index) != 0) ++index;
  StoredDevice updated = record.stored;
  // A new entry has an empty name and value, which the file stores as "-".
  updated.userData[index] = UserDataEntry{};
  if (!saveStoredDevice(record.serial, updated)) return DEV_INTERNAL_ERROR;
  record.stored = updated;
  showUserData(record);
  setInOut(params, count, index);
  return 0;
}

int32_t deleteUserDataEntry(HOBJ, CompParam* params, uint32_t count, void* user) {
  std::lock_guard<std::recursive_mutex> lock(state().mutex);
  DeviceRecord& record = *recordOf(user);
  int32_t index = 0;
  if (!intArg(params, count, 0, index)) return DEV_WRONG_INPUT_PARAM_COUNT;
  readUserData(record);
  // An index with no entry is refused before anything is written.
  if (record.stored.userData.count(index) == 0) return DEV_INPUT_PARAM_INVALID;
  StoredDevice updated = record.stored;
  updated.userData.erase(index);
  if (!saveStoredDevice(record.serial, updated)) return DEV_INTERNAL_ERROR;
  record.stored = updated;
  showUserData(record);
  return 0;
}

int32_t writeUserData(HOBJ, CompParam*, uint32_t, void* user) {
  std::lock_guard<std::recursive_mutex> lock(state().mutex);
  DeviceRecord& record = *recordOf(user);
  // The values shown in the tree are copied into `stored` here, before the file is written.
  readUserData(record);
  return persist(record) ? 0 : DEV_INTERNAL_ERROR;
}

void addDevice(HOBJ hDevices, int32_t index) {
  DriverState& s = state();
  const std::string serial = serialOf(index);
  auto found = s.devices.find(serial);
  // A serial whose entry is still usable is left alone, so repeated enumerations add no
  // duplicates; otherwise a fresh record replaces the old one.
  if (found != s.devices.end() && isUsable(found->second->entry)) return;
  auto record = std::make_unique<DeviceRecord>();
  record->serial = serial;
  // Defaults for a camera never saved: device ID equal to its index and factory firmware. A
  // readable file overrides both, while a damaged one leaves these defaults in place.
  record->stored.deviceId = index;
  record->stored.firmwareVersion = kFactoryFirmware;
  loadStoredDevice(serial, record->stored);
  const char* prefix = std::getenv("KTGORSE_ENTRY_PREFIX");
  // Without a prefix, index 0 gets the entry "ktGorse_GS000001".
  const std::string entryName = std::string(prefix != nullptr ? prefix : "") + "ktGorse_" + serial;
  record->entry = createList(hDevices, entryName.c_str(), "A simulated camera");
  if (record->entry == INVALID_ID) {
    logLine("%s: the device entry '%s' could not be created.", "DriverEnum", entryName.c_str());
    // The record is dropped, so the serial is tried again on the next enumeration.
    return;
  }
  const HOBJ entry = record->entry;
  createText(entry, "DriverLib", "ktGorse", PH_CF_READ);
  createText(entry, "Serial", serial, PH_CF_READ);
  createText(entry, "Product", "GorseCam", PH_CF_READ);
  createText(entry, "Family", "ktGorse", PH_CF_READ);
  createInt(entry, "DeviceID", record->stored.deviceId, PH_CF_READ);
  createInt(entry, "FirmwareVersion", record->stored.firmwareVersion, PH_CF_READ);
  createText(entry, "ManufacturerSpecificInformation", "Simulated camera; test patterns Ramp, ColourBars, MovingBars",
             PH_CF_READ);
  void* user = record.get();
  createMethod(entry, "SetDeviceID@ii", &setDeviceId, user, "Sets and keeps the device ID (0 to 250)");
  createMethod(entry, "UpdateFirmware@i", &updateFirmware, user, "Installs the newest firmware");
  createMethod(entry, "CreateUserDataEntry@i", &createUserDataEntry, user, "Creates a user-data entry");
  createMethod(entry, "DeleteUserDataEntry@ii", &deleteUserDataEntry, user, "Deletes a user-data entry");
  createMethod(entry, "WriteUserDataToHardware@i", &writeUserData, user, "Keeps the user-data entries");
  showUserData(*record);
  // The record moves into the map last; the methods already hold its address, which the move of
  // the unique_ptr leaves unchanged.
  s.devices[serial] = std::move(record);
}

// A linear scan, over at most 64 devices.
DeviceRecord* recordByEntry(HOBJ entry) {
  for (auto& [serial, record] : state().devices) {
    if (record->entry == entry) return record.get();
  }
  return nullptr;
}

// Only open devices have a root, so a handle is found only while its device is open.
DeviceRecord* recordByRoot(HOBJ root) {
  for (auto& [serial, record] : state().devices) {
    if (record->open && record->open->root() == root) return record.get();
  }
  return nullptr;
}

}  // namespace
}  // namespace gorse

using namespace gorse;

GORSE_EXPORT int DriverEnum(HOBJ hDevices) {
  DriverState& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  const int32_t count = deviceCount();
  // Each call walks all indices; addDevice skips those already present.
  for (int32_t i = 0; i < count; ++i) addDevice(hDevices, i);
  return 0;
}

GORSE_EXPORT int DriverEnumClose(void) {
  DriverState& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  // Open devices are shut down before the map is cleared, because clearing destroys each record
  // and the CameraDevice it owns.
  for (auto& [serial, record] : s.devices) {
    if (record->open) record->open->shutDown();
  }
  s.devices.clear();
  s.driversEntry = INVALID_ID;
  return 0;
}

GORSE_EXPORT int DriverInit(HOBJ hDev, HOBJ* pHDrv) {
  DriverState& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  if (pHDrv == nullptr) return DEV_INPUT_PARAM_INVALID;
  DeviceRecord* record = recordByEntry(hDev);
  if (record == nullptr) return DEV_HANDLE_INVALID;
  if (record->open) return DMR_DRV_ALREADY_IN_USE;
  // A failure left by the last DriverClose is answered once and cleared, so the following
  // DriverInit opens normally.
  if (record->pendingInitFailure != 0) {
    const int32_t code = record->pendingInitFailure;
    record->pendingInitFailure = 0;
    return code;
  }
  DeviceIdentity identity;
  identity.serial = record->serial;
  identity.product = "GorseCam";
  identity.family = "ktGorse";
  identity.deviceId = record->stored.deviceId;
  identity.firmwareVersion = record->stored.firmwareVersion;
  auto device = std::make_unique<CameraDevice>(identity);
  // The constructor leaves root() at INVALID_ID when the tree cannot be built; the device is then
  // destroyed with `device` and *pHDrv stays untouched.
  if (device->root() == INVALID_ID) {
    logLine("%s: the tree of %s could not be built.", "DriverInit", record->serial.c_str());
    return DEV_INTERNAL_ERROR;
  }
  *pHDrv = device->root();
  record->open = std::move(device);
  return 0;
}

GORSE_EXPORT int DriverClose(HOBJ hDrv) {
  DriverState& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  DeviceRecord* record = recordByRoot(hDrv);
  if (record == nullptr) return DEV_HANDLE_INVALID;
  // The failure code is read first, because shutDown and reset end the device's life.
  record->pendingInitFailure = record->open->pendingInitFailure();
  record->open->shutDown();
  record->open.reset();
  return 0;
}

GORSE_EXPORT int DriverGetParam(HOBJ, int32_t parameter, const CompParam* pInputs, uint32_t inputCount,
                                CompParam* pResults, uint32_t resultCount) {
  DriverState& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  if (pResults == nullptr || resultCount < 1) return DEV_WRONG_INPUT_PARAM_COUNT;
  // Every result is a 32-bit integer; the type is set before the switch, even for an unsupported
  // parameter.
  pResults[0].type = PH_PARAM_INT32;
  switch (parameter) {
    case dpReadyToEnumerate:
      pResults[0].value.intValue = 0;
      return 0;
    case dpReportsInUse:
      // The device manager's device lock tells whether a camera is in use.
      pResults[0].value.intValue = 0;
      return 0;
    case dpDeviceInUse: {
      if (pInputs == nullptr || inputCount < 1) return DEV_WRONG_INPUT_PARAM_COUNT;
      // The input is the handle of a device entry in "Devices", not a driver handle.
      const DeviceRecord* record = recordByEntry(static_cast<HOBJ>(pInputs[0].value.intValue));
      if (record == nullptr) return DEV_HANDLE_INVALID;
      pResults[0].value.intValue = record->open ? 1 : 0;
      return 0;
    }
    default:
      return DEV_UNSUPPORTED_PARAMETER;
  }
}

GORSE_EXPORT int DriverSetParam(HOBJ, int32_t parameter, const CompParam* pInputs, uint32_t inputCount) {
  DriverState& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  if (parameter != dpDriversEntry) return DEV_UNSUPPORTED_PARAMETER;
  if (pInputs == nullptr || inputCount < 1) return DEV_WRONG_INPUT_PARAM_COUNT;
  // The handle is only stored; a later call replaces it and DriverEnumClose resets it.
  s.driversEntry = static_cast<HOBJ>(pInputs[0].value.intValue);
  return 0;
}
