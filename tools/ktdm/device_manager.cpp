/*
 * Wraps the device manager's lifetime and device lookup: DeviceManager initialises the library and
 * closes it when destroyed, and OpenedDevice opens one device's driver and closes it when
 * destroyed. devices() builds one DeviceSummary per detected index from the i-th wildcard match's
 * handle and the library's info block for that index. find() resolves a serial pattern to one of
 * those summaries by comparing device handles. Library failures surface as DmrError through check;
 * a missing or ambiguous device is a ToolError with kExitNotFound or kExitUsage.
 */
#include "tools/ktdm/device_manager.h"

#include <cstring>

#include "tools/ktdm/errors.h"

namespace ktdm {

namespace {

// The wildcard character handed to every DMR_GetDevice call here.
constexpr char kWildcard = '*';

// Fixed-size character fields need not end in NUL; strnlen stops at the field's size, so a full
// field yields all its bytes.
std::string fieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

}  // namespace

DeviceManager::DeviceManager() {
  HDMR hDmr = INVALID_ID;
  // The handle is not kept. A failure throws from the constructor, so the destructor and its
  // DMR_Close do not run.
  check("DMR_Init", DMR_Init(&hDmr));
}

DeviceManager::~DeviceManager() { DMR_Close(); }

DeviceSummary DeviceManager::describe(unsigned int index, HDEV hDev) const {
  TDMR_DeviceInfo info;
  // Zeroed before the call, so any bytes the library does not write read as NUL and 0.
  std::memset(&info, 0, sizeof info);
  check("DMR_GetDeviceInfo", DMR_GetDeviceInfo(index, &info, sizeof info));
  DeviceSummary device;
  device.index = index;
  device.serial = fieldText(info.serial, sizeof info.serial);
  device.product = fieldText(info.product, sizeof info.product);
  device.family = fieldText(info.family, sizeof info.family);
  device.deviceId = info.deviceID;
  device.firmwareVersion = info.firmwareVersion;
  device.hDev = hDev;
  int32_t inUse = 0;
  size_t size = sizeof inUse;
  // The in-use flag is read through the device handle rather than the index.
  check("DMR_GetDeviceInfoEx", DMR_GetDeviceInfoEx(hDev, dmditDeviceIsInUse, &inUse, &size));
  device.inUse = inUse != 0;
  return device;
}

std::vector<DeviceSummary> DeviceManager::devices() const {
  unsigned int count = 0;
  check("DMR_GetDeviceCount", DMR_GetDeviceCount(&count));
  std::vector<DeviceSummary> result;
  for (unsigned int i = 0; i < count; ++i) {
    // The n-th match of a pattern that matches every serial is the n-th
    // device, which gives its handle; an empty serial only matches "".
    HDEV hDev = INVALID_ID;
    int status = DMR_GetDevice(&hDev, dmdsmSerial, "*", i, kWildcard);
    // Any other failure of either lookup throws through check.
    if (status == DMR_DEV_NOT_FOUND) status = DMR_GetDevice(&hDev, dmdsmSerial, "", 0, kWildcard);
    check("DMR_GetDevice", status);
    result.push_back(describe(i, hDev));
  }
  return result;
}

bool DeviceManager::matches(const std::string& pattern) const {
  HDEV hDev = INVALID_ID;
  return DMR_GetDevice(&hDev, dmdsmSerial, pattern.c_str(), 0, kWildcard) == 0;
}

DeviceSummary DeviceManager::find(const std::optional<std::string>& pattern) const {
  const std::vector<DeviceSummary> all = devices();
  // With no pattern, zero devices ends with kExitNotFound and two or more with kExitUsage, e.g. "2
  // devices found (A1, B2); name one by its serial".
  if (!pattern) {
    if (all.empty()) throw ToolError(kExitNotFound, "no device found");
    if (all.size() > 1) {
      std::string serials;
      for (const DeviceSummary& d : all) serials += (serials.empty() ? "" : ", ") + d.serial;
      throw ToolError(kExitUsage, std::to_string(all.size()) + " devices found (" + serials +
                                      "); name one by its serial");
    }
    return all.front();
  }
  HDEV hDev = INVALID_ID;
  // Only match 0 is taken, so a pattern that fits several serials gets whichever the library
  // returns first; its handle is then looked up among the summaries.
  const int status = DMR_GetDevice(&hDev, dmdsmSerial, pattern->c_str(), 0, kWildcard);
  if (status == DMR_DEV_NOT_FOUND) throw ToolError(kExitNotFound, "no device matches serial '" + *pattern + "'");
  check("DMR_GetDevice", status);
  for (const DeviceSummary& d : all) {
    if (d.hDev == hDev) return d;
  }
  // A handle the library returned but the list lacks is also reported as not found.
  throw ToolError(kExitNotFound, "no device matches serial '" + *pattern + "'");
}

// hDrv_ stays INVALID_ID until DMR_OpenDevice fills it; a failure throws with the serial as
// context, so the destructor does not run.
OpenedDevice::OpenedDevice(const DeviceSummary& device) : summary_(device), hDev_(device.hDev) {
  check("DMR_OpenDevice", DMR_OpenDevice(hDev_, &hDrv_), "device " + device.serial);
}

OpenedDevice::~OpenedDevice() { DMR_CloseDevice(hDrv_, hDev_); }

}  // namespace ktdm
