#include "devices/device_open.h"

#include <memory>
#include <string>

#include "components/tree_queries.h"
#include "devices/device.h"
#include "devices/device_access.h"
#include "devices/device_manager.h"
#include "devices/driver_library.h"
#include "frame/api_frame.h"
#include "frame/exceptions.h"
#include "frame/library_globals.h"
#include "ktDeviceManager.h"
#include "ktPropHandling.h"
#include "logging/log_msg_writer.h"

namespace kt {

namespace {

// Codes a driver may return from DriverInit that are handed to the caller
// unchanged.
bool isDeviceManagerCode(int status) { return status >= DMR_LAST_ASSIGNED_ERROR_CODE && status <= DMR_DEV_NOT_FOUND; }

std::string driverLibOf(HOBJ hDev) { return formattedValue(childByName(hDev, "DriverLib")); }

// Creates the device's named mutex; throws when the name was held already
// (the device is open elsewhere, or in this process) or cannot be created.
// A device is never opened without its claim.
std::unique_ptr<CMutex> claimDevice(HOBJ hDev) {
  const std::string name = deviceMutexName(hDev);
  // The look without a claim answers most refusals; it also keeps refused
  // openers from holding the name for a moment, which would make a device
  // that its owner has just closed look taken to everyone else.
  bool existed = namedMutexExists(name.c_str());
  std::unique_ptr<CMutex> claim;
  if (!existed) claim = std::make_unique<CMutex>(false, name.c_str(), existed);
  if (existed) {
    const std::string serial = textValue(childByName(hDev, "Serial"));
    const std::string product = textValue(childByName(hDev, "Product"));
    throw EDeviceManager("Device " + product + "(" + serial +
                             ") already opened by another process (mutex already registered)",
                         DMR_DRV_ALREADY_IN_USE);
  }
  if (claim->handle() == nullptr) {
    throw EDeviceManager("Can't create the device mutex " + name, DMR_INTERNAL_ERROR);
  }
  return claim;
}

int openDevice(DeviceManager& dm, Device& device, HDEV hDev, HDRV* pHDrv) {

  const std::shared_ptr<DriverLibAccess> library = dm.findDriver(driverLibOf(hDev));
  if (!library) throw EDeviceManager("Can't find driver for " + queryText(hDev, PH_QUERY_NAME), DMR_INTERNAL_ERROR);

  // A driver that keeps track of device use itself decides in DriverInit;
  // otherwise the device's named mutex keeps a second opener out, whether it
  // is another process or this one. The name is claimed before DriverInit:
  // creating it and learning whether it existed are one step, so of several
  // processes opening the device at once exactly one goes on, and DriverInit
  // (which may take seconds on a real camera) runs under the claim.
  std::unique_ptr<CMutex> claim;
  int32_t reportsInUse = 0;
  if (library->getLibraryParam(dpReportsInUse, &reportsInUse) != 0 || reportsInUse == 0) {
    claim = claimDevice(hDev);
  }

  HOBJ hDrv = INVALID_ID;
  const int status = library->pDriverInit_(hDev, &hDrv);
  if (isDeviceManagerCode(status)) return status;
  if (status != 0) return frame::fail(DMR_DRV_CANNOT_OPEN, "");
  *pHDrv = hDrv;

  auto data = std::make_shared<ActiveDeviceData>(hDev, hDrv);
  // The claim is made without taking ownership: only the existence of the
  // name matters to other openers, and a mutex owned by the opening thread
  // would outlive its last handle while that thread lives, so that a device
  // closed by another thread (or by the last DMR_Close) stayed locked for
  // every process.
  data->deviceMutex = std::move(claim);
  dm.insertActiveDevice(hDrv, std::move(data));
  device.setDriverHandle(hDrv);
  return DMR_NO_ERROR;
}

int closeOpenDevice(DeviceManager& dm, Device& device, HDRV hDrv, HDEV hDev) {

  // A driver handle that belongs to another open device counts as unknown:
  // closing it would close the other device's driver.
  std::shared_ptr<ActiveDeviceData> data = dm.findActiveDevice(hDrv);
  if (!data || data->hDev != hDev) {
    throw EDeviceManager("Can't find the device mutex " + deviceMutexName(hDev) + " in handle list", DMR_DEV_NOT_FOUND);
  }
  dm.removeActiveDevice(hDrv);
  // The claim on the device is given up only after DriverClose has
  // returned: until then the device is still this process's, and another
  // process that opened it meanwhile would meet a device still closing.
  const std::unique_ptr<CMutex> claim = std::move(data->deviceMutex);
  // The record goes when the last user lets go of it.
  data.reset();
  closeDevice(dm, hDev, hDrv, device);
  return DMR_NO_ERROR;
}

int driverHandle(Device& device, HDRV* pHDrv) {
  *pHDrv = device.driverHandle();
  return DMR_NO_ERROR;
}

}  // namespace

ActiveDeviceData::ActiveDeviceData(HOBJ hDevice, HOBJ hDrv) : hDev(hDevice), functionInterface(hDrv) {}

ActiveDeviceData::~ActiveDeviceData() = default;

std::string deviceMutexName(HOBJ hDev) { return queryText(hDev, PH_QUERY_NAME) + "_Mutex"; }

void closeDevice(DeviceManager& dm, HOBJ hDev, HOBJ hDrv, Device& device) {
  const std::shared_ptr<DriverLibAccess> library = dm.findDriver(driverLibOf(hDev));
  if (!library) {
    logger().logError("%s: Can't find driver for %s.\n", "closeDevice", queryText(hDev, PH_QUERY_NAME).c_str());
    return;
  }
  library->pDriverClose_(hDrv);
  device.setDriverHandle(INVALID_ID);
}

}  // namespace kt

using kt::frame::DeviceManagerShape;

extern "C" {

KT_DMR_API int DMR_OpenDevice(HDEV hDev, HDRV* pHDrv) {
  return kt::frame::call(__func__, {KT_ARG(pHDrv)}, DeviceManagerShape{}, [&]() -> int {
    return kt::withLockedDevice(hDev, [&](kt::DeviceManager& dm, kt::Device& device) {
      return kt::openDevice(dm, device, hDev, pHDrv);
    });
  });
}

KT_DMR_API int DMR_CloseDevice(HDRV hDrv, HDEV hDev) {
  return kt::frame::call(__func__, {}, DeviceManagerShape{}, [&]() -> int {
    return kt::withLockedDevice(hDev, [&](kt::DeviceManager& dm, kt::Device& device) {
      return kt::closeOpenDevice(dm, device, hDrv, hDev);
    });
  });
}

KT_DMR_API int DMR_GetDriverHandle(HDEV hDev, HDRV* pHDrv) {
  return kt::frame::call(__func__, {KT_ARG(pHDrv)}, DeviceManagerShape{}, [&]() -> int {
    return kt::withLockedDevice(hDev, [&](kt::DeviceManager&, kt::Device& device) {
      return kt::driverHandle(device, pHDrv);
    });
  });
}

}  // extern "C"
