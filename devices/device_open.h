// Opened devices: the record the active-device table keeps for each, and the
// closing step shared by DMR_CloseDevice and the last DMR_Close.
#pragma once

#include <memory>
#include <string>

#include "acquisition/device_driver_function_interface.h"
#include "kt_types.h"
#include "logging/sync_objects.h"

namespace kt {

class Device;
class DeviceManager;

class ActiveDeviceData {
 public:
  // Binds the driver's methods and lists below hDrv.
  ActiveDeviceData(HOBJ hDev, HOBJ hDrv);
  virtual ~ActiveDeviceData();
  ActiveDeviceData(const ActiveDeviceData&) = delete;
  ActiveDeviceData& operator=(const ActiveDeviceData&) = delete;

  const HOBJ hDev;
  // Held while the device is open, so that no other process opens it; null
  // when the driver keeps track of device use itself. Destroying the record
  // releases the name.
  std::unique_ptr<CMutex> deviceMutex;
  // Held around reads of the request table and of request data.
  CCriticalSection requestLock;
  DeviceDriverFunctionInterface functionInterface;
};

// The name of a device's cross-process lock: its entry name followed by
// "_Mutex".
std::string deviceMutexName(HOBJ hDev);

// Asks the device's driver to close hDrv and marks the device closed. The
// caller holds the device-list lock and the device's own lock.
void closeDevice(DeviceManager& dm, HOBJ hDev, HOBJ hDrv, Device& device);

}  // namespace kt
