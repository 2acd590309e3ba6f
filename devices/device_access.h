// The one way an exported function reaches a detected device: under the
// device-list lock (for reading), with the detected-device table brought up
// to date, and holding the device's own lock while the work runs.
#pragma once

#include <memory>

#include "devices/device.h"
#include "devices/device_manager.h"
#include "frame/api_frame.h"
#include "kt_error_codes.h"
#include "logging/sync_objects.h"

namespace kt {

// Runs work(deviceManager, device) and returns its result; answers
// DMR_NOT_INITIALIZED before DMR_Init and DMR_DEV_NOT_FOUND when hDev is not
// a detected device.
template <typename Work>
int withLockedDevice(HOBJ hDev, Work&& work) {
  DeviceManager& dm = deviceManager();
  ReadLockGuard listLock(dm.deviceListLock());
  if (!dm.initialised()) return notInitialised();
  dm.updateDetectedDevicesMap();
  const std::shared_ptr<Device> device = dm.findDevice(hDev);
  if (!device) return frame::fail(DMR_DEV_NOT_FOUND, "Device not found");
  CriticalSectionGuard deviceLock(device->lock());
  return work(dm, *device);
}

}  // namespace kt
