// What the acquisition functions need of an opened device: its bound methods
// and lists, and the lock held around reads of its requests. The device core
// owns the opened devices and implements these look-ups.
#pragma once

#include <memory>

#include "acquisition/device_driver_function_interface.h"
#include "kt_error_codes.h"
#include "kt_types.h"
#include "logging/sync_objects.h"

namespace kt {

struct OpenedDevice {
  // Shares ownership of the device's record, so the device stays usable
  // for the whole call; null when hDrv is not an opened device.
  std::shared_ptr<DeviceDriverFunctionInterface> functions;
  CCriticalSection* requestLock = nullptr;

  explicit operator bool() const noexcept { return functions != nullptr; }
};

// The opened device of driver handle hDrv.
OpenedDevice findOpenedDevice(HOBJ hDrv);

// The entry named `name` directly below the "Drivers" list, or INVALID_ID,
// into *pHList. DMR_NOT_INITIALIZED (recorded) before DMR_Init and after the
// last DMR_Close. Takes the device-list lock for reading.
int findDriverLibraryEntry(const char* name, HOBJ* pHList);

// Runs work(functions) for the opened device of hDrv and returns its
// result; DMR_DEV_NOT_FOUND, with no last error, when hDrv is not open.
template <typename Work>
int withOpenedDevice(HOBJ hDrv, Work&& work) {
  const OpenedDevice device = findOpenedDevice(hDrv);
  if (!device) return DMR_DEV_NOT_FOUND;
  return work(*device.functions);
}

}  // namespace kt
