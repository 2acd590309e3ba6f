// The device core's side of acquisition/opened_device.h.
#include "acquisition/opened_device.h"

#include "components/tree_queries.h"
#include "devices/device_manager.h"
#include "devices/device_open.h"

namespace kt {

// The aliasing shared_ptr points at the function interface but owns the whole ActiveDeviceData, so
// the device data outlives every caller that still holds functions. An unknown handle yields an
// empty OpenedDevice.
OpenedDevice findOpenedDevice(HOBJ hDrv) {
  OpenedDevice device;
  const std::shared_ptr<ActiveDeviceData> data = findActiveDevice(hDrv);
  if (!data) return device;
  device.functions = std::shared_ptr<DeviceDriverFunctionInterface>(data, &data->functionInterface);
  device.requestLock = &data->requestLock;
  return device;
}

// *pHList is written only after the initialisation check, while the device list's read lock is
// held.
int findDriverLibraryEntry(const char* name, HOBJ* pHList) {
  DeviceManager& dm = deviceManager();
  ReadLockGuard listLock(dm.deviceListLock());
  if (!dm.initialised()) return notInitialised();
  *pHList = findComponent(dm.drivers(), name, 1);
  return 0;
}

}  // namespace kt
