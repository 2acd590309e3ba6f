// The process-wide state of the device manager: the "Drivers" and "Devices"
// lists, the loaded driver libraries, the detected devices and the opened
// devices, with the two reader/writer locks that guard them.
//
// Lock order: the device-list lock, then the device-table lock, then a
// device's own lock. The device-list lock is held for writing by DMR_Init,
// DMR_Close and DMR_UpdateDeviceList and for reading by every lookup; the
// device-table lock guards the detected-device and active-device tables.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "devices/environment.h"
#include "devices/media_objects.h"
#include "kt_types.h"
#include "logging/sync_objects.h"

namespace kt {

class ActiveDeviceData;
class Device;
class DriverLibAccess;

// Tables keep their objects through shared holders: a lookup copies the
// holder under the table lock and may go on using the object after the lock
// is released, while the last holder destroys it.
using DriverLibraryTable = std::map<std::string, std::shared_ptr<DriverLibAccess>>;
using DetectedDeviceTable = std::map<HOBJ, std::shared_ptr<Device>>;
using ActiveDeviceTable = std::map<HOBJ, std::shared_ptr<ActiveDeviceData>>;

class DeviceManager {
 public:
  DeviceManager();
  ~DeviceManager();
  DeviceManager(const DeviceManager&) = delete;
  DeviceManager& operator=(const DeviceManager&) = delete;

  // The bodies of DMR_Init and DMR_Close; each takes the device-list lock for
  // writing itself.
  int init(HOBJ* pHDmr);
  int close();

  CSingleWriteMultipleReadAccess& deviceListLock() { return deviceListLock_; }

  // The following need the device-list lock held by the caller (for reading
  // at least).

  // Whether the "Devices" list exists and is usable.
  bool initialised() const;
  // Successful DMR_Init calls not yet matched by DMR_Close.
  uint32_t referenceCount() const { return initCount; }
  HOBJ devices() const { return devicesList; }
  HOBJ drivers() const { return driversList; }
  const DriverLibraryTable& driverLibraries() const { return driverLibraries_; }
  // The driver library of that base name; null when it is not registered.
  std::shared_ptr<DriverLibAccess> findDriver(const std::string& baseName) const;
  // Adds a device object for every entry of "Devices" that has none yet.
  void updateDetectedDevicesMap();
  // The device object of a device entry; null when hDev is not a detected
  // device.
  std::shared_ptr<Device> findDevice(HOBJ hDev);

  // Active-device table. These take the device-table lock themselves.
  std::shared_ptr<ActiveDeviceData> findActiveDevice(HOBJ hDrv);
  // Inserts unless an entry for hDrv exists (which then stays).
  void insertActiveDevice(HOBJ hDrv, std::shared_ptr<ActiveDeviceData> data);
  // Removes and returns the entry; null when there is none.
  std::shared_ptr<ActiveDeviceData> removeActiveDevice(HOBJ hDrv);

  // The image-output objects; the last DMR_Close destroys them.
  MediaObjects& media() { return media_; }

 private:
  void buildState(HOBJ* pHDmr);
  void logDetectedDevices();
  void logLibraryVersions();
  void closeAllDevices();
  void removeLists();

  CSingleWriteMultipleReadAccess deviceListLock_;
  CSingleWriteMultipleReadAccess deviceTableLock_;
  DriverLibraryTable driverLibraries_;
  DetectedDeviceTable detectedDevices_;
  ActiveDeviceTable activeDevices_;
  // Handles of the two lists; 0 (or INVALID_ID) while they do not exist.
  HOBJ devicesList = 0;
  HOBJ driversList = 0;
  // Successful DMR_Init calls not yet matched by DMR_Close.
  uint32_t initCount = 0;
  EnvironmentDirectories environmentDirectories_;
  MediaObjects media_;
};

// Records DMR_NOT_INITIALIZED with its message and returns it.
int notInitialised();

// The device manager of this process (a load-time object).
DeviceManager& deviceManager();

// The lookup of a driver handle that every function taking hDrv makes. It
// holds the device-table lock for reading while it looks, so that devices
// may be opened and closed by other threads meanwhile; the holder returned
// keeps the record alive. Null when hDrv is not an open device.
std::shared_ptr<ActiveDeviceData> findActiveDevice(HOBJ hDrv);

}  // namespace kt
