// A small driver library for the device-manager tests. One source serves every
// scenario: the build names the library (KT_TEST_DRIVER_NAME) and switches
// features off or on with the macros below, and the environment of the test
// process chooses the devices:
//
//   KTTEST_<name>_DEVICES  devices separated by ';', each
//                          "serial,family,product,deviceID,firmwareVersion[,info]"
//                          (info becomes "ManufacturerSpecificInformation");
//                          read again on every enumeration, so a test adds a
//                          device by extending the list
//   KTTEST_<name>_FAIL     a status that every entry point returns (the
//                          enumeration still adds the devices first)
//   KTTEST_<name>_OMIT     the name of one device property that the
//                          enumeration leaves out, for a driver that does not
//                          publish everything the device manager reads
//   KTTEST_<name>_UPDATE_FIRMWARE_RESULT
//                          the result of the "UpdateFirmware@i" method
//   KTTEST_<name>_INIT_DELAY_MS, KTTEST_<name>_CLOSE_DELAY_MS
//                          milliseconds that DriverInit and DriverClose
//                          take, like a real camera, to widen the windows
//                          in which two processes could race for a device
//   KTTEST_HOLDER_DIR      a directory in which the driver proves that no
//                          device is opened by two processes at once: while
//                          a device is open, the opening process holds an
//                          exclusive lock on "<dir>/<serial>.holder" (which
//                          also names its process id). A DriverInit that
//                          finds the lock held appends a line to
//                          "<dir>/violations" and fails with
//                          DEV_INTERNAL_ERROR. The kernel drops the lock when
//                          a process dies, however it dies.
//   KTTEST_ENTRY_PREFIX    put in front of every device entry name, so that
//                          test processes running side by side (and their
//                          children, which inherit it) name different device
//                          locks
//
// Scenario macros:
//   KT_TEST_DRIVER_NO_SET_PARAM           the library lacks DriverSetParam
//   KT_TEST_DRIVER_REPORTS_IN_USE         parameter 3 answers 1, parameter 4
//                                         answers per device; opening an
//                                         open device hands out the same
//                                         driver handle again
//   KT_TEST_DRIVER_NO_METHODS             the driver tree has no "Methods"
//   KT_TEST_DRIVER_PARTIAL_MAINTENANCE    only some maintenance methods exist
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ktDriver.h"
#include "ktPropHandling.h"

#ifndef KT_TEST_DRIVER_NAME
#error "KT_TEST_DRIVER_NAME must name the driver library"
#endif

#define KT_TEST_DRIVER_EXPORT extern "C" KT_DRIVER_EXPORT

namespace {

constexpr int32_t kOwner = PH_FLAG_OWNER;

struct DeviceState {
  std::string serial;
  HOBJ entry = INVALID_ID;   // the device's entry in "Devices"
  HOBJ tree = INVALID_ID;    // root of the driver tree while open
  int openCount = 0;
  int holderFd = -1;         // see KTTEST_HOLDER_DIR
  int nextUserDataIndex = 0;
  std::vector<int> userData;
};

struct DriverState {
  std::mutex mutex;
  std::map<std::string, DeviceState> devices;  // by serial; nodes stay put
  HOBJ driversEntry = INVALID_ID;
};

DriverState& state() {
  static DriverState s;
  return s;
}

std::string envName(const char* suffix) { return std::string("KTTEST_") + KT_TEST_DRIVER_NAME + "_" + suffix; }

bool failureRequested(int& code) {
  const char* value = std::getenv(envName("FAIL").c_str());
  if (value == nullptr || *value == '\0') return false;
  code = std::atoi(value);
  return true;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

void sleepMs(const char* suffix) {
  const char* value = std::getenv(envName(suffix).c_str());
  const long ms = value != nullptr ? std::atol(value) : 0;
  if (ms <= 0) return;
  timespec pause{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0) {
  }
}

bool setHolderLock(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Takes the device's holder lock (see KTTEST_HOLDER_DIR); false, with the
// violation recorded, when another process holds the device.
bool takeHolderLock(DeviceState& device) {
  const char* dir = std::getenv("KTTEST_HOLDER_DIR");
  if (dir == nullptr || *dir == '\0') return true;
  const std::string path = std::string(dir) + "/" + device.serial + ".holder";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (!setHolderLock(fd, F_WRLCK)) {
    close(fd);
    const std::string line = "process " + std::to_string(getpid()) + " found " + device.serial + " held\n";
    const int v = open((std::string(dir) + "/violations").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (v >= 0) {
      (void)!write(v, line.data(), line.size());
      close(v);
    }
    return false;
  }
  const std::string pid = std::to_string(getpid()) + "\n";
  (void)!ftruncate(fd, 0);
  (void)!pwrite(fd, pid.data(), pid.size(), 0);
  device.holderFd = fd;
  return true;
}

void dropHolderLock(DeviceState& device) {
  if (device.holderFd < 0) return;
  close(device.holderFd);
  device.holderFd = -1;
}

// Whether the device entries get the property `name` (see KTTEST_<name>_OMIT).
bool published(const char* name) {
  const char* omitted = std::getenv(envName("OMIT").c_str());
  return omitted == nullptr || std::strcmp(omitted, name) != 0;
}

HOBJ createTextProperty(HOBJ list, const char* name, const std::string& value) {
  if (!published(name)) return INVALID_ID;
  HOBJ position = PH_POS_APPEND;
  if (phPropCreate(list, name, PH_VT_STRING, PH_CF_READ, 1, nullptr, &position, kOwner) != 0) return INVALID_ID;
  PHValue v{};
  v.textValue = value.c_str();
  ValBuffer buf{PH_VT_STRING, 0, 1, &v};
  phPropSetVal(position, &buf, 0, PH_SET_VALUE, nullptr, 0, kOwner);
  return position;
}

HOBJ createIntProperty(HOBJ list, const char* name, int32_t value) {
  if (!published(name)) return INVALID_ID;
  HOBJ position = PH_POS_APPEND;
  if (phPropCreate(list, name, PH_VT_INT32, PH_CF_READ | PH_CF_WRITE, 1, nullptr, &position, kOwner) != 0) {
    return INVALID_ID;
  }
  PHValue v{};
  v.intValue = value;
  ValBuffer buf{PH_VT_INT32, 0, 1, &v};
  phPropSetVal(position, &buf, 0, PH_SET_VALUE, nullptr, 0, kOwner);
  return position;
}

void setIntProperty(HOBJ list, const char* name, int32_t value) {
  CompParam in{};
  in.type = PH_PARAM_TEXT;
  in.value.textValue = name;
  CompParam out{};
  if (phCompGetParam(list, PH_QUERY_PATH, &in, 1, &out, 1, kOwner) != 0) return;
  PHValue v{};
  v.intValue = value;
  ValBuffer buf{PH_VT_INT32, 0, 1, &v};
  phPropSetVal(static_cast<HOBJ>(out.value.intValue), &buf, 0, PH_SET_VALUE, nullptr, 0, kOwner);
}

HOBJ createList(HOBJ parent, const char* name) {
  HOBJ list = INVALID_ID;
  if (phListCreate(&list, name, 0, PH_CF_READ, kOwner) != 0) return INVALID_ID;
  HOBJ position = PH_POS_APPEND;
  if (phListInsert(parent, list, &position, kOwner) != 0) {
    phListDelete(list, kOwner);
    return INVALID_ID;
  }
  return position;
}

void createMethod(HOBJ list, const char* signature, PHMethodFunction fn, void* userData) {
  HOBJ position = PH_POS_APPEND;
  phMethCreate(list, signature, fn, userData, nullptr, &position, kOwner);
}

// ---------------------------------------------------------------------------
// Maintenance methods of a device entry. The user data is the DeviceState.

int32_t intParam(const CompParam* params, uint32_t count, uint32_t index) {
  return (index < count && params[index].type == PH_PARAM_INT32) ? params[index].value.intValue : 0;
}

int32_t setDeviceId(HOBJ, CompParam* params, uint32_t count, void* user) {
  auto* device = static_cast<DeviceState*>(user);
  const int32_t id = intParam(params, count, 0);
  if (id < 0) return DEV_INPUT_PARAM_INVALID;
  setIntProperty(device->entry, "DeviceID", id);
  return 0;
}

int32_t updateFirmware(HOBJ, CompParam*, uint32_t, void* user) {
  auto* device = static_cast<DeviceState*>(user);
  CompParam in{};
  in.type = PH_PARAM_TEXT;
  in.value.textValue = "FirmwareVersion";
  CompParam out{};
  if (phCompGetParam(device->entry, PH_QUERY_PATH, &in, 1, &out, 1, kOwner) != 0) return DEV_UNKNOWN_ERROR;
  PHValue v{};
  ValBuffer buf{PH_VT_INT32, 0, 1, &v};
  if (phPropGetVal(static_cast<HOBJ>(out.value.intValue), &buf, 0, kOwner) != 0) return DEV_UNKNOWN_ERROR;
  setIntProperty(device->entry, "FirmwareVersion", v.intValue + 1);
  const char* result = std::getenv(envName("UPDATE_FIRMWARE_RESULT").c_str());
  return result != nullptr ? std::atoi(result) : 0;
}

[[maybe_unused]] int32_t createUserDataEntry(HOBJ, CompParam* params, uint32_t count, void* user) {
  auto* device = static_cast<DeviceState*>(user);
  const int index = device->nextUserDataIndex++;
  device->userData.push_back(index);
  if (count > 0 && params[0].type == PH_PARAM_INOUT_INT) params[0].value.intValue = index;
  setIntProperty(device->entry, "UserDataCount", static_cast<int32_t>(device->userData.size()));
  return 0;
}

int32_t deleteUserDataEntry(HOBJ, CompParam* params, uint32_t count, void* user) {
  auto* device = static_cast<DeviceState*>(user);
  const int32_t index = intParam(params, count, 0);
  for (auto it = device->userData.begin(); it != device->userData.end(); ++it) {
    if (*it == index) {
      device->userData.erase(it);
      setIntProperty(device->entry, "UserDataCount", static_cast<int32_t>(device->userData.size()));
      return 0;
    }
  }
  return DEV_INPUT_PARAM_INVALID;
}

[[maybe_unused]] int32_t writeUserData(HOBJ, CompParam*, uint32_t, void* user) {
  auto* device = static_cast<DeviceState*>(user);
  setIntProperty(device->entry, "UserDataWritten", static_cast<int32_t>(device->userData.size()));
  return 0;
}

// A driver-tree method that does nothing and reports success.
int32_t noOperation(HOBJ, CompParam*, uint32_t, void*) { return 0; }

void addMaintenance(HOBJ entry, DeviceState& device) {
#if defined(KT_TEST_DRIVER_PARTIAL_MAINTENANCE)
  // Two methods exist; one more has the wrong signature and one is a
  // property with a method's name, so neither counts as available.
  createMethod(entry, "SetDeviceID@ii", &setDeviceId, &device);
  createMethod(entry, "DeleteUserDataEntry@ii", &deleteUserDataEntry, &device);
  createMethod(entry, "UpdateFirmware@v", &updateFirmware, &device);
  createIntProperty(entry, "WriteUserDataToHardware@i", 0);
#else
  createMethod(entry, "SetDeviceID@ii", &setDeviceId, &device);
  createMethod(entry, "UpdateFirmware@i", &updateFirmware, &device);
  createMethod(entry, "CreateUserDataEntry@i", &createUserDataEntry, &device);
  createMethod(entry, "DeleteUserDataEntry@ii", &deleteUserDataEntry, &device);
  createMethod(entry, "WriteUserDataToHardware@i", &writeUserData, &device);
#endif
}

void addDevice(HOBJ hDevices, const std::vector<std::string>& fields) {
  DriverState& s = state();
  const std::string& serial = fields[0];
  if (s.devices.count(serial) != 0) return;
  // Entry names carry characters that are awkward in kernel-object names on
  // purpose: the device manager names the device's lock after the entry.
  const char* prefix = std::getenv("KTTEST_ENTRY_PREFIX");
  const std::string entryName =
      std::string(prefix != nullptr ? prefix : "") + KT_TEST_DRIVER_NAME + "/dev #" + serial;
  const HOBJ entry = createList(hDevices, entryName.c_str());
  if (entry == INVALID_ID) return;
  DeviceState& device = s.devices[serial];
  device.serial = serial;
  device.entry = entry;
  createTextProperty(entry, "DriverLib", KT_TEST_DRIVER_NAME);
  createTextProperty(entry, "Serial", serial);
  createTextProperty(entry, "Family", fields.size() > 1 ? fields[1] : "");
  createTextProperty(entry, "Product", fields.size() > 2 ? fields[2] : "");
  createIntProperty(entry, "DeviceID", fields.size() > 3 ? std::atoi(fields[3].c_str()) : 0);
  createIntProperty(entry, "FirmwareVersion", fields.size() > 4 ? std::atoi(fields[4].c_str()) : 0);
  if (fields.size() > 5) createTextProperty(entry, "ManufacturerSpecificInformation", fields[5]);
  createIntProperty(entry, "UserDataCount", 0);
  createIntProperty(entry, "UserDataWritten", -1);
  addMaintenance(entry, device);
}

DeviceState* deviceByEntry(HOBJ entry) {
  for (auto& [serial, device] : state().devices) {
    if (device.entry == entry) return &device;
  }
  return nullptr;
}

DeviceState* deviceByTree(HOBJ tree) {
  for (auto& [serial, device] : state().devices) {
    if (device.tree == tree && device.openCount > 0) return &device;
  }
  return nullptr;
}

// The component tree of an opened device.
HOBJ buildDriverTree(const DeviceState& device) {
  const std::string name = std::string(KT_TEST_DRIVER_NAME) + " driver " + device.serial;
  HOBJ root = INVALID_ID;
  if (phListCreate(&root, name.c_str(), 0, PH_CF_READ, kOwner) != 0) return INVALID_ID;
#if !defined(KT_TEST_DRIVER_NO_METHODS)
  const HOBJ methods = createList(root, "Methods");
  createMethod(methods, "AcquisitionStart@i", &noOperation, nullptr);
  createMethod(methods, "AcquisitionStop@i", &noOperation, nullptr);
  createMethod(methods, "ImageRequestSingle@ii", &noOperation, nullptr);
#endif
  const HOBJ imaging = createList(root, "ImagingSubsystem");
  const HOBJ requests = createList(imaging, "Requests");
  for (int i = 0; i < 4; ++i) {
    createList(requests, ("Entry " + std::to_string(i)).c_str());
  }
  const HOBJ io = createList(root, "IOSubSystem");
  createMethod(io, "Update@v", &noOperation, nullptr);
  const HOBJ programs = createList(io, "HardwareRealTimeController");
  createList(programs, "Program0");
  createList(programs, "Program1");
  createList(root, "DeviceSpecificData");
  createList(root, "CameraDescriptions");
  return root;
}

}  // namespace

KT_TEST_DRIVER_EXPORT int DriverEnum(HOBJ hDevices) {
  DriverState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (const char* list = std::getenv(envName("DEVICES").c_str())) {
    for (const std::string& device : split(list, ';')) {
      if (!device.empty()) addDevice(hDevices, split(device, ','));
    }
  }
  int code = 0;
  return failureRequested(code) ? code : 0;
}

KT_TEST_DRIVER_EXPORT int DriverEnumClose(void) {
  DriverState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (auto& [serial, device] : s.devices) {
    if (device.tree != INVALID_ID) phListDelete(device.tree, kOwner);
  }
  s.devices.clear();
  s.driversEntry = INVALID_ID;
  int code = 0;
  return failureRequested(code) ? code : 0;
}

KT_TEST_DRIVER_EXPORT int DriverInit(HOBJ hDev, HOBJ* pHDrv) {
  DriverState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  int code = 0;
  if (failureRequested(code)) return code;
  DeviceState* device = deviceByEntry(hDev);
  if (device == nullptr) return DEV_HANDLE_INVALID;
  if (device->openCount > 0) {
#if defined(KT_TEST_DRIVER_REPORTS_IN_USE)
    ++device->openCount;
    *pHDrv = device->tree;
    return 0;
#else
    return DMR_DRV_ALREADY_IN_USE;
#endif
  }
  if (!takeHolderLock(*device)) return DEV_INTERNAL_ERROR;
  sleepMs("INIT_DELAY_MS");
  device->tree = buildDriverTree(*device);
  if (device->tree == INVALID_ID) {
    dropHolderLock(*device);
    return DEV_INTERNAL_ERROR;
  }
  device->openCount = 1;
  *pHDrv = device->tree;
  return 0;
}

KT_TEST_DRIVER_EXPORT int DriverClose(HOBJ hDrv) {
  DriverState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  int code = 0;
  if (failureRequested(code)) return code;
  DeviceState* device = deviceByTree(hDrv);
  if (device == nullptr) return DEV_HANDLE_INVALID;
  if (--device->openCount == 0) {
    sleepMs("CLOSE_DELAY_MS");
    phListDelete(device->tree, kOwner);
    device->tree = INVALID_ID;
    dropHolderLock(*device);
  }
  return 0;
}

KT_TEST_DRIVER_EXPORT int DriverGetParam(HOBJ, int32_t parameter, const CompParam* pInputs, uint32_t inputCount,
                                         CompParam* pResults, uint32_t resultCount) {
  DriverState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  int code = 0;
  if (failureRequested(code)) return code;
  if (resultCount < 1 || pResults == nullptr) return DEV_WRONG_INPUT_PARAM_COUNT;
  pResults[0].type = PH_PARAM_INT32;
  switch (parameter) {
    case dpReadyToEnumerate:
      pResults[0].value.intValue = 0;
      return 0;
    case dpReportsInUse:
#if defined(KT_TEST_DRIVER_REPORTS_IN_USE)
      pResults[0].value.intValue = 1;
#else
      pResults[0].value.intValue = 0;
#endif
      return 0;
    case dpDeviceInUse: {
      if (inputCount < 1 || pInputs == nullptr) return DEV_WRONG_INPUT_PARAM_COUNT;
      const DeviceState* device = deviceByEntry(static_cast<HOBJ>(pInputs[0].value.intValue));
      if (device == nullptr) return DEV_HANDLE_INVALID;
      pResults[0].value.intValue = device->openCount > 0 ? 1 : 0;
      return 0;
    }
    default:
      return DEV_UNSUPPORTED_PARAMETER;
  }
}

#if !defined(KT_TEST_DRIVER_NO_SET_PARAM)
KT_TEST_DRIVER_EXPORT int DriverSetParam(HOBJ, int32_t parameter, const CompParam* pInputs, uint32_t inputCount) {
  DriverState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  int code = 0;
  if (failureRequested(code)) return code;
  if (parameter != dpDriversEntry) return DEV_UNSUPPORTED_PARAMETER;
  if (inputCount < 1 || pInputs == nullptr) return DEV_WRONG_INPUT_PARAM_COUNT;
  s.driversEntry = static_cast<HOBJ>(pInputs[0].value.intValue);
  // Leave a mark in the library's own entry, so that tests can see that the
  // entry arrived.
  createTextProperty(s.driversEntry, "ReceivedOwnEntry", "yes");
  return 0;
}
#endif
