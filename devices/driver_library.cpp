/*
 * Loads the known driver libraries and builds the "Drivers" list. registerDrivers goes through
 * knownDrivers() in order. For each row, registerDriver runs the row's preload check and loads the
 * library once to read its version and path. It then builds a DriverLibAccess, which loads the
 * library again and binds its six exports, hands the driver its own "Drivers" entry, stores it in
 * the table and lets it enumerate into "Devices". A failure in one library is logged and written
 * into that library's entry instead of being thrown. updateDriverDeviceLists then rebuilds each
 * driver's "Devices" sublist from the serials in the global list.
 */
#include "devices/driver_library.h"

#include <map>
#include <memory>

#include "components/tree_queries.h"
#include "frame/exceptions.h"
#include "frame/library_globals.h"
#include "ktPropHandling.h"
#include "logging/log_msg_writer.h"

namespace kt {

namespace {

constexpr const char* kDriverEntryDescription = "Features to control the overall behaviour of this driver library";
constexpr const char* kDriverDevicesDocumentation =
    "This list contains a list of all devices that have been detected by this driver library";
constexpr const char* kDriverDeviceDocumentation =
    "A property containing the serial number of a device that has been detected by this driver library";

// A missing export throws instead of yielding null, so once the constructor has bound the exports
// of a loaded library, none of its six pointers is null.
template <typename Function>
Function bindExport(const LibraryHandle& library, const char* name) {
  void* address = library.symbol(name);
  if (address == nullptr) throw EExportedSymbolNotFound(name, library.libraryName());
  return reinterpret_cast<Function>(address);
}

// The driver's entry in "Drivers"; created (with its documentation) when it
// does not exist yet.
HOBJ driverEntry(HOBJ driversList, const char* baseName) {
  // Every report and the registration itself come through here, so repeated calls for one base
  // name share a single entry.
  const HOBJ existing = findComponent(driversList, baseName, 1);
  if (existing != INVALID_ID) return existing;
  const HOBJ entry = createSubList(driversList, baseName, PH_CF_READ);
  setTextAttribute(entry, PH_QUERY_DOC_STRING, kDriverEntryDescription);
  setTextAttribute(entry, PH_QUERY_CONTENT_DESC, kDriverEntryDescription);
  return entry;
}

// Overwrites the content description set when the entry was created, so the entry shows the most
// recent reason it was not used.
void reportDriver(HOBJ driversList, const char* baseName, const std::string& reason) {
  setTextAttribute(driverEntry(driversList, baseName), PH_QUERY_CONTENT_DESC, reason.c_str());
}

// The loader's message with its first "%1" standing for the library.
std::string systemMessage(const LibraryHandle& library) {
  // Only the first "%1" is replaced: a message "cannot open %1" with libraryName() "libktAlder"
  // becomes "cannot open libktAlder".
  std::string message = library.loadError();
  const std::size_t placeholder = message.find("%1");
  if (placeholder != std::string::npos) message.replace(placeholder, 2, library.libraryName());
  return message;
}

// Registers one row; false when the row was skipped.
void registerDriver(const KnownDriver& row, DriverLibraryTable& table, HOBJ driversList, HOBJ devicesList) {
  LogMsgWriter& log = logger();
  const std::string fileName = driverLibraryName(row.baseName);

  if (row.preloadCheck != nullptr) {
    std::string message;
    // A check that returns 0 lets loading go on. Any other result skips the row, silently unless
    // reportIfMissing is set.
    if (row.preloadCheck(row, message) == 0) {
      if (!message.empty()) log.logInfo("%s: %s\n", "registerDrivers", message.c_str());
    } else {
      if (!row.reportIfMissing) return;
      // With an empty message and base name "ktAlder", the reason becomes "ktAlder driver is not
      // installed / has not been detected".
      if (!locateLibrary(fileName, true)) {
        if (!message.empty()) message += " ";
        message += row.baseName;
        message += " driver is not installed / has not been detected";
      }
      log.logInfo("%s: %s.\n", "registerDrivers", message.c_str());
      reportDriver(driversList, row.baseName, message);
      return;
    }
  }

  std::shared_ptr<DriverLibAccess> access;
  {
    // This handle only supplies the version, the path and the load error. It is destroyed at the
    // closing brace, after the DriverLibAccess has made its own handle.
    LibraryHandle library(fileName, true);
    if (!library.isLoaded()) {
      const std::string system = systemMessage(library);
      std::string reason;
      // A library that is present but does not load is always reported as an error. An absent one
      // is reported only when reportIfMissing is set; otherwise the row leaves no trace.
      if (locateLibrary(fileName, true)) {
        reason = std::string(row.baseName) + " could not be loaded but is present(System message: " + system + ")";
        log.logError("%s: %s.\n", "registerDrivers", reason.c_str());
      } else if (row.reportIfMissing) {
        reason = std::string(row.baseName) + " could not be located / is not installed(System message: " + system + ")";
        log.logInfo("%s: %s.\n", "registerDrivers", reason.c_str());
      }
      if (!reason.empty()) reportDriver(driversList, row.baseName, reason);
      return;
    }

    const std::string version = library.fileVersionText(".");
    log.logInfo("%s: Detected %s(version %s).\n", "registerDrivers", library.libraryName().c_str(), version.c_str());
    const HOBJ entry = driverEntry(driversList, row.baseName);
    createTextProperty(entry, "Version", version, "The version number of this driver library");
    createTextProperty(entry, "FullPath", modulePath(library.module()), "The full path this driver library has been loaded from");

    // A library refused here keeps its entry with Version and FullPath already created, and the
    // exception message becomes its content description.
    try {
      access = std::make_shared<DriverLibAccess>(row);
    } catch (const EDeviceManager& e) {
      log.logError("%s: ERROR: %s(%d)\n", "registerDrivers", e.getMessage().c_str(), e.getErrorCode());
      reportDriver(driversList, row.baseName, e.getMessage());
      return;
    }
    // The temporary handle is released here; the object holds its own.
  }
  // A DriverLibAccess whose library did not load has all entry points null; this return keeps them
  // from being called.
  if (!access->isLoaded()) {
    log.logError("%s: ERROR: Could not create DriverLibAccess object.\n", "registerDrivers");
    return;
  }

  // The driver learns its entry before it is put into the table and before it enumerates, so
  // enumeration can already use that entry.
  CompParam ownEntry{};
  ownEntry.type = PH_PARAM_INOUT_INT;
  ownEntry.value.intValue = static_cast<int32_t>(driverEntry(driversList, row.baseName));
  access->pDriverSetParam_(KT_DRIVER_LIBRARY_HANDLE, dpDriversEntry, &ownEntry, 1);
  table.emplace(row.baseName, access);
  access->pDriverEnum_(devicesList);
}

}  // namespace

// "ktAlder" gives "libktAlder".
std::string driverLibraryName(const char* baseName) { return std::string("lib") + baseName; }

DriverLibAccess::DriverLibAccess(const KnownDriver& row)
    : baseName_(row.baseName), library_(driverLibraryName(row.baseName), true) {
  if (!library_.isLoaded()) return;
  // Only the first three version fields are compared with the row's minimum.
  const std::array<uint32_t, 4> version = library_.fileVersion();
  if (!versionAtLeastMinimum(row, version[0], version[1], version[2])) {
    throw ENewerDriverRequired(library_.libraryName());
  }
  pDriverClose_ = bindExport<PFN_DriverClose>(library_, row.exportNames[0]);
  pDriverEnum_ = bindExport<PFN_DriverEnum>(library_, row.exportNames[1]);
  pDriverEnumClose_ = bindExport<PFN_DriverEnumClose>(library_, row.exportNames[2]);
  pDriverInit_ = bindExport<PFN_DriverInit>(library_, row.exportNames[3]);
  pDriverGetParam_ = bindExport<PFN_DriverGetParam>(library_, row.exportNames[4]);
  pDriverSetParam_ = bindExport<PFN_DriverSetParam>(library_, row.exportNames[5]);
}

DriverLibAccess::~DriverLibAccess() = default;

int DriverLibAccess::getLibraryParam(int32_t parameter, int32_t* pValue) const {
  // The result starts zeroed, so a driver that writes nothing yields 0 in *pValue, which callers
  // read as "no".
  CompParam result{};
  result.type = PH_PARAM_INT32;
  const int status = pDriverGetParam_(KT_DRIVER_LIBRARY_HANDLE, parameter, nullptr, 0, &result, 1);
  if (pValue != nullptr) *pValue = result.value.intValue;
  return status;
}

void registerDrivers(DriverLibraryTable& table, HOBJ driversList, HOBJ devicesList) {
  for (const KnownDriver& row : knownDrivers()) {
    registerDriver(row, table, driversList, devicesList);
  }
  updateDriverDeviceLists(driversList, devicesList);
}

// Works in two passes: first every existing per-driver "Devices" sublist is deleted, then the
// sublists are refilled from the global list. Each walk stops at the first entry that is not
// usable.
void updateDriverDeviceLists(HOBJ driversList, HOBJ devicesList) {
  for (HOBJ driver = queryHandle(driversList, PH_QUERY_FIRST_ENTRY); driver != INVALID_ID && isUsable(driver);
       driver = queryHandle(driver, PH_QUERY_NEXT_SIBLING)) {
    // Only list entries are driver entries; other components under "Drivers" are passed over.
    if (queryInt(driver, PH_QUERY_TYPE) != PH_CT_LIST) continue;
    const HOBJ devices = findComponent(driver, "Devices", -1);
    if (devices != INVALID_ID && isUsable(devices)) {
      const int status = phListDelete(devices, PH_FLAG_OWNER);
      if (status != 0) throwForStatus(devices, status);
    }
  }

  // operator[] starts each driver's count at 0, so a driver's devices are named Device0, Device1
  // and so on, in the order of the global list. A device whose DriverLib names no entry gets no
  // property.
  std::map<HOBJ, int> deviceCounts;  // per driver entry: the next "Device%d"
  for (HOBJ device = queryHandle(devicesList, PH_QUERY_FIRST_ENTRY); device != INVALID_ID && isUsable(device);
       device = queryHandle(device, PH_QUERY_NEXT_SIBLING)) {
    const std::string driverLib = formattedValue(childByName(device, "DriverLib"));
    const std::string serial = textValue(childByName(device, "Serial"));
    const HOBJ driver = findComponent(driversList, driverLib.c_str(), -1);
    if (driver == INVALID_ID) continue;
    HOBJ list = findComponent(driver, "Devices", -1);
    if (list == INVALID_ID) {
      list = createSubList(driver, "Devices", PH_CF_READ);
      setTextAttribute(list, PH_QUERY_DOC_STRING, kDriverDevicesDocumentation);
    }
    const std::string name = "Device" + std::to_string(deviceCounts[driver]++);
    createTextProperty(list, name.c_str(), serial, kDriverDeviceDocumentation);
  }
}

}  // namespace kt
