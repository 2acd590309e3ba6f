// The device manager as ktdm uses it: one DMR_Init for the tool's lifetime,
// the detected devices, and devices opened for one command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ktDeviceManager.h"

namespace ktdm {

struct DeviceSummary {
  unsigned int index = 0;
  std::string serial;
  std::string product;
  std::string family;
  int32_t deviceId = 0;
  int32_t firmwareVersion = 0;
  bool inUse = false;
  HDEV hDev = INVALID_ID;
};

// DMR_Init on construction, DMR_Close on destruction.
class DeviceManager {
 public:
  DeviceManager();
  ~DeviceManager();
  DeviceManager(const DeviceManager&) = delete;
  DeviceManager& operator=(const DeviceManager&) = delete;

  std::vector<DeviceSummary> devices() const;

  // The device whose serial matches `pattern` ('*' is the wildcard: one
  // character inside the pattern, any rest at its end); without a pattern the
  // only device there is. Throws ToolError or DmrError.
  DeviceSummary find(const std::optional<std::string>& pattern) const;

  // True when `pattern` names a detected device.
  bool matches(const std::string& pattern) const;

 private:
  DeviceSummary describe(unsigned int index, HDEV hDev) const;
};

// A device opened for the length of one command.
class OpenedDevice {
 public:
  explicit OpenedDevice(const DeviceSummary& device);
  ~OpenedDevice();
  OpenedDevice(const OpenedDevice&) = delete;
  OpenedDevice& operator=(const OpenedDevice&) = delete;

  HDRV hDrv() const { return hDrv_; }
  HDEV hDev() const { return hDev_; }
  const DeviceSummary& summary() const { return summary_; }

 private:
  DeviceSummary summary_;
  HDEV hDev_;
  HDRV hDrv_ = INVALID_ID;
};

}  // namespace ktdm
