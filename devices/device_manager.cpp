/*
 * Keeps the device manager's shared state: the Drivers and Devices top-level lists in the tree,
 * the loaded driver libraries, the detected-device table and the table of open devices. DMR_Init
 * and DMR_Close are reference-counted under the exclusive device-list lock. The first init builds
 * the lists, registers the drivers and fills the detected table; later calls only count. The last
 * close closes the open devices, clears the tables, unloads the drivers and deletes the lists. The
 * two device tables share their own reader-writer lock, which the lookups take only briefly.
 */
#include "devices/device_manager.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "components/tree_queries.h"
#include "devices/device.h"
#include "devices/device_open.h"
#include "devices/driver_library.h"
#include "devices/library_handle.h"
#include "frame/api_frame.h"
#include "frame/exceptions.h"
#include "frame/library_globals.h"
#include "frame/version_text.h"
#include "ktDeviceManager.h"
#include "ktPropHandling.h"
#include "logging/log_msg_writer.h"
#include "platform/process_info.h"

namespace kt {

namespace {

// The operating system as "<name>", major and minor of its release.
struct SystemVersion {
  std::string name;
  int major = 0;
  int minor = 0;
};

// Splits the platform text at its first space: "Linux 5.15.0" gives Linux, 5 and 15. Without a
// space the whole text is the name and the version stays 0.0, and an empty name becomes "Unknown".
SystemVersion systemVersion() {
  SystemVersion version;
  const std::string description = platform::systemDescription();
  const std::size_t space = description.find(' ');
  version.name = description.substr(0, space);
  if (version.name.empty()) version.name = "Unknown";
  if (space != std::string::npos) {
    // sscanf leaves major or minor at 0 when the text after the space does not start with those
    // numbers.
    std::sscanf(description.c_str() + space + 1, "%d.%d", &version.major, &version.minor);
  }
  return version;
}

// Creates a free-standing list and appends it to the top-level list of the
// tree (the list of the tree's root, handle 0); returns the new entry.
HOBJ createTopLevelList(const char* name) {
  const HOBJ topLevel = queryHandle(0, PH_QUERY_LIST);
  if (topLevel == INVALID_ID) throw EInvalidListID();
  return createSubList(topLevel, name, PH_CF_READ | PH_CF_NO_SERIALIZE);
}

// Deletes the entry `name` (with its list) from the list that holds `list`.
void removeTopLevelList(HOBJ& list, const char* name) {
  // Skipped when the handle is invalid or its list is no longer usable; a failing delete throws
  // and leaves list unchanged.
  if (list != INVALID_ID && frame::listUsable(list)) {
    const HOBJ parent = queryHandle(list, PH_QUERY_PARENT);
    const HOBJ entry = queryHandle(parent, PH_QUERY_ENTRY_BY_NAME, name);
    const int status = phCompDelete(entry, PH_FLAG_OWNER);
    if (status != 0) throwForStatus(entry, status);
  }
  // Reset to 0 on every path that does not throw.
  list = 0;
}

}  // namespace

DeviceManager::DeviceManager() = default;

DeviceManager::~DeviceManager() = default;

bool DeviceManager::initialised() const { return frame::listUsable(devicesList); }

std::shared_ptr<DriverLibAccess> DeviceManager::findDriver(const std::string& baseName) const {
  // Libraries are keyed by base name, which is the text of a device's DriverLib property.
  const auto it = driverLibraries_.find(baseName);
  return it != driverLibraries_.end() ? it->second : nullptr;
}

std::shared_ptr<Device> DeviceManager::findDevice(HOBJ hDev) {
  // Returns a shared_ptr copy, so the Device stays alive for the caller even if the table is
  // cleared meanwhile.
  ReadLockGuard tableLock(deviceTableLock_);
  const auto it = detectedDevices_.find(hDev);
  return it != detectedDevices_.end() ? it->second : nullptr;
}

std::shared_ptr<ActiveDeviceData> DeviceManager::findActiveDevice(HOBJ hDrv) {
  ReadLockGuard tableLock(deviceTableLock_);
  const auto it = activeDevices_.find(hDrv);
  return it != activeDevices_.end() ? it->second : nullptr;
}

void DeviceManager::insertActiveDevice(HOBJ hDrv, std::shared_ptr<ActiveDeviceData> data) {
  WriteLockGuard tableLock(deviceTableLock_);
  activeDevices_.emplace(hDrv, std::move(data));
}

std::shared_ptr<ActiveDeviceData> DeviceManager::removeActiveDevice(HOBJ hDrv) {
  WriteLockGuard tableLock(deviceTableLock_);
  const auto it = activeDevices_.find(hDrv);
  if (it == activeDevices_.end()) return nullptr;
  // Moved out before the erase, so the caller gets the reference the table held; nullptr when hDrv
  // is absent.
  std::shared_ptr<ActiveDeviceData> data = std::move(it->second);
  activeDevices_.erase(it);
  return data;
}

int DeviceManager::init(HOBJ* pHDmr) {
  LogMsgWriter& log = logger();
  // The exclusive list lock keeps init and close from overlapping with each other or with device
  // searches.
  WriteLockGuard listLock(deviceListLock_);
  *pHDmr = INVALID_ID;
  log.logInfo("+%s()\n", "DMR_Init");
  int result = DMR_NO_ERROR;
  // Already initialised: the same list handle is handed out and the call is only counted.
  if (devicesList != INVALID_ID && initialised()) {
    *pHDmr = devicesList;
    ++initCount;
  } else {
    // A failure after the count went up (while the detected devices are
    // logged, say) must not leave this call counted: the caller was told
    // that the device manager is not initialised and will not close it.
    const uint32_t countBefore = initCount;
    try {
      buildState(pHDmr);
    } catch (const Ekt& e) {
      initCount = countBefore;
      char text[1024];
      std::snprintf(text, sizeof(text), "Failed to initialise device manager(%s/%d).", e.getMessage().c_str(),
                    e.getErrorCode());
      log.logError("%s(%d): %s.\n", "DMR_Init", __LINE__, text);
      setLastError(DMR_INIT_FAILED, text);
      // Device objects made for entries of the lists about to go would name
      // components that no longer exist once their handles are reused.
      {
        WriteLockGuard tableLock(deviceTableLock_);
        detectedDevices_.clear();
      }
      try {
        // Cleanup failures are only logged, so DMR_INIT_FAILED is still returned.
        removeLists();
      } catch (const Ekt& removal) {
        log.logError("%s(%d): %s(%d).\n", "DMR_Init", __LINE__, removal.getMessage().c_str(),
                     removal.getErrorCode());
      }
      result = DMR_INIT_FAILED;
    }
  }
  log.logInfo("-%s()\n", "DMR_Init");
  return result;
}

void DeviceManager::buildState(HOBJ* pHDmr) {
  LogMsgWriter& log = logger();
  const SystemVersion os = systemVersion();
  log.logInfo("%s: Detected operating system: %s(Version %d.%d, %s bit, running a %s bit process)\n", "DMR_Init",
              os.name.c_str(), os.major, os.minor, "64", "64");
  std::string user = platform::userName();
  // The account lookup is the only step that can fail here.
  if (user.empty()) user = "FAILED-TO-LOOKUP-USER";
  log.logInfo("%s: User that started this process: %s\n", "DMR_Init", user.c_str());

  // The environment steps run before the lists exist and before the driver libraries are
  // registered.
  modifyEnvironment(log, environmentDirectories_);
  dumpEnvironment(log);

  driversList = createTopLevelList("Drivers");
  // Drivers is created before Devices; removeLists deletes them in the opposite order.
  devicesList = createTopLevelList("Devices");
  *pHDmr = devicesList;

  // Drivers are registered before the detected-device table is filled, because
  // updateDetectedDevicesMap skips entries whose driver is not found.
  registerDrivers(driverLibraries_, driversList, devicesList);
  updateDetectedDevicesMap();

  // Counted only once the lists and tables are in place; the logging below can still throw, which
  // init undoes.
  ++initCount;
  log.logInfo("%s: Init successful!\n", "DMR_Init");
  logDetectedDevices();
  logLibraryVersions();
}

void DeviceManager::logDetectedDevices() {
  LogMsgWriter& log = logger();
  DetectedDeviceTable devices;
  {
    ReadLockGuard tableLock(deviceTableLock_);
    // The table is copied under the lock and the tree is read outside it, so other threads can use
    // the table while the log is written.
    devices = detectedDevices_;
  }
  for (const auto& [hDev, device] : devices) {
    const std::string serial = textValue(childByName(hDev, "Serial"));
    const std::string product = textValue(childByName(hDev, "Product"));
    const std::string firmware = formattedValue(childByName(hDev, "FirmwareVersion"));
    // Searched only one level below the device entry; when it is absent the log shows NONE.
    const HOBJ info = findComponent(hDev, "ManufacturerSpecificInformation", 1);
    const std::string manufacturerInfo = isUsable(info) ? textValue(info) : std::string("NONE");
    log.logInfo("%s: Detected device %s(%s, %s: %s, %s: '%s').\n", "DMR_Init", serial.c_str(), product.c_str(),
                "FirmwareVersion", firmware.c_str(), "ManufacturerSpecificInformation", manufacturerInfo.c_str());
  }
}

void DeviceManager::logLibraryVersions() {
  LogMsgWriter& log = logger();
  for (const char* module : {"ktDeviceManager", "ktPropHandling"}) {
    const bool isPropHandling = std::string(module) == "ktPropHandling";
    // Of the two modules, only ktPropHandling's version text, or LIBRARY-NOT-FOUND, is kept for
    // later use.
    LibraryHandle library(std::string("lib") + module, true);
    if (library.isLoaded()) {
      const std::string version = library.fileVersionText(".");
      log.logInfo("%s: %s version %s.\n", "DMR_Init", module, version.c_str());
      if (isPropHandling) propHandlingVersion().set(version);
    } else {
      log.logError("%s: Failed to load %s for version information output.\n", "DMR_Init", module);
      if (isPropHandling) propHandlingVersion().set("LIBRARY-NOT-FOUND");
    }
  }
}

int DeviceManager::close() {
  LogMsgWriter& log = logger();
  WriteLockGuard listLock(deviceListLock_);
  log.logInfo("+%s()\n", "DMR_Close");
  int result = DMR_NO_ERROR;
  // A close without a matching init answers DMR_NOT_INITIALIZED and leaves the count at 0.
  if (initCount == 0) {
    result = notInitialised();
  } else if (--initCount == 0) {
    // Only the last close tears down, in this order: open devices first, while the detected table
    // still finds their Device objects, then the tables, the driver enumerations, the libraries
    // and finally the lists.
    closeAllDevices();
    {
      WriteLockGuard tableLock(deviceTableLock_);
      detectedDevices_.clear();
    }
    for (const auto& [name, library] : driverLibraries_) library->pDriverEnumClose_();
    driverLibraries_.clear();
    try {
      removeLists();
    } catch (const Ekt& e) {
      log.logError("%s(%d): %s(%d).\n", "DMR_Close", __LINE__, e.getMessage().c_str(), e.getErrorCode());
    }
    environmentDirectories_.removeAll();
    media_.destroyAll();
  }
  log.logInfo("-%s()\n", "DMR_Close");
  return result;
}

void DeviceManager::closeAllDevices() {
  // Each round takes the first open device and releases the table lock before taking the device
  // lock.
  for (;;) {
    HOBJ hDrv = INVALID_ID;
    std::shared_ptr<ActiveDeviceData> data;
    {
      ReadLockGuard tableLock(deviceTableLock_);
      if (activeDevices_.empty()) break;
      hDrv = activeDevices_.begin()->first;
      data = activeDevices_.begin()->second;
    }
    const std::shared_ptr<Device> device = findDevice(data->hDev);
    if (device) {
      CriticalSectionGuard deviceLock(device->lock());
      try {
        closeDevice(*this, data->hDev, hDrv, *device);
      } catch (const Ekt& e) {
        // The entry leaves the table all the same, so that the loop ends.
        logger().logError("%s: %s(%d).\n", "DMR_Close", e.getMessage().c_str(), e.getErrorCode());
      }
    } else {
      logger().logInternalError("%s: Internal error! Couldn't find active device in device list.\n", "DMR_Close");
    }
    // The entry is removed whether or not the close succeeded or the device was found, so each
    // round shrinks the table; an entry already gone just yields nullptr.
    removeActiveDevice(hDrv);
  }
}

void DeviceManager::removeLists() {
  // Devices goes before Drivers, the reverse of creation; a throw from the first leaves the second
  // in place.
  removeTopLevelList(devicesList, "Devices");
  removeTopLevelList(driversList, "Drivers");
}

std::shared_ptr<ActiveDeviceData> findActiveDevice(HOBJ hDrv) { return deviceManager().findActiveDevice(hDrv); }

int notInitialised() { return frame::fail(DMR_NOT_INITIALIZED, "Device manager has not been initialised"); }

}  // namespace kt

extern "C" {

KT_DMR_API int DMR_Init(HDMR* pHDmr) {
  return kt::frame::call(__func__, {KT_ARG(pHDmr)},
                         kt::frame::SummaryShape{"Failed to initialise device manager(%s/%d).", DMR_INIT_FAILED, __LINE__},
                         [&]() -> int { return kt::deviceManager().init(pHDmr); });
}

KT_DMR_API int DMR_Close(void) {
  return kt::frame::call(__func__, {}, kt::frame::DeviceManagerShape{}, []() -> int { return kt::deviceManager().close(); });
}

}  // extern "C"
