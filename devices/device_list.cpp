// The device list: counting, searching and describing the detected devices,
// re-enumeration, and the table of device objects beside the list.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "components/tree_queries.h"
#include "devices/device.h"
#include "devices/device_access.h"
#include "devices/device_manager.h"
#include "devices/device_open.h"
#include "devices/driver_library.h"
#include "devices/wildcard_match.h"
#include "frame/api_frame.h"
#include "frame/exceptions.h"
#include "frame/library_globals.h"
#include "ktDeviceManager.h"
#include "ktPropHandling.h"
#include "logging/log_msg_writer.h"

namespace kt {

namespace {

// The bit of searchMode that switches from counting matches to comparing DeviceID. Only the low
// byte chooses the property the pattern is matched against, e.g. dmdsmSerial | 0x8000 matches
// Serial and then compares the device ID.
constexpr uint32_t kSearchByDeviceID = 0x8000;
constexpr std::size_t kDeviceInfoSize = sizeof(TDMR_DeviceInfo);

// Truncates to size - 1 bytes and always terminates, e.g. size 16 and a 20-character text give 15
// characters and a NUL; size must be at least 1.
void copyText(char* target, std::size_t size, const std::string& text) {
  const std::size_t length = std::min(text.size(), size - 1);
  std::memcpy(target, text.data(), length);
  target[length] = '\0';
}

// Zeroed first so padding and unused text bytes are 0. childByName throws when a property is
// missing, so a device lacking any of these five entries yields no record.
TDMR_DeviceInfo deviceInfo(HOBJ hDev) {
  TDMR_DeviceInfo info;
  std::memset(&info, 0, sizeof(info));
  copyText(info.product, sizeof(info.product), textValue(childByName(hDev, "Product")));
  info.firmwareVersion = intValue(childByName(hDev, "FirmwareVersion"));
  copyText(info.serial, sizeof(info.serial), textValue(childByName(hDev, "Serial")));
  info.deviceID = intValue(childByName(hDev, "DeviceID"));
  copyText(info.family, sizeof(info.family), textValue(childByName(hDev, "Family")));
  return info;
}

// Clears `size` bytes of target and copies as much of the record as fits.
void copyDeviceInfo(void* target, std::size_t size, const TDMR_DeviceInfo& info) {
  // A caller buffer shorter than the record gets its prefix; a longer one gets the whole record
  // followed by zeros.
  std::memset(target, 0, size);
  std::memcpy(target, &info, std::min(size, kDeviceInfoSize));
}

// Logs and records the exception's message and code, and answers DMR_INTERNAL_ERROR.
int internalError(const char* function, const Ekt& e) {
  char text[1024];
  std::snprintf(text, sizeof(text), "Internal error: %s(%d)", e.getMessage().c_str(), e.getErrorCode());
  logger().logError("%s(%d): %s.\n", function, __LINE__, text);
  return frame::fail(DMR_INTERNAL_ERROR, text);
}

// The device ID to look for: a number (PH_PARAM_SIZE) or a text
// (PH_PARAM_TEXT).
int getDevice(HDEV* pHDev, int searchMode, const char* pattern, uint32_t devNr, const CompParam& id,
              char wildcard) {
  DeviceManager& dm = deviceManager();
  // The read lock keeps the device list from being re-enumerated while it is walked.
  ReadLockGuard listLock(dm.deviceListLock());
  *pHDev = INVALID_ID;
  // *pHDev was set to INVALID_ID just above, so this and every later failure leave it there.
  if (!dm.initialised()) return notInitialised();
  try {
    dm.updateDetectedDevicesMap();
    uint32_t matchCount = 0;
    // Walks sibling entries until an invalid or unusable handle ends the list.
    for (HOBJ entry = queryHandle(dm.devices(), PH_QUERY_FIRST_ENTRY); entry != INVALID_ID && isUsable(entry);
         entry = queryHandle(entry, PH_QUERY_NEXT_SIBLING)) {
      const char* property = nullptr;
      // The mode is checked per entry, so with no detected devices an invalid mode is answered
      // with DMR_DEV_NOT_FOUND rather than an input error.
      switch (searchMode & 0xFF) {
        case dmdsmSerial:
          property = "Serial";
          break;
        case dmdsmFamily:
          property = "Family";
          break;
        case dmdsmProduct:
          property = "Product";
          break;
        default: {
          char text[64];
          std::snprintf(text, sizeof(text), "Invalid search mode(%08x)", static_cast<unsigned>(searchMode));
          logger().logError("%s(%d): %s.\n", "getDevice", __LINE__, text);
          return frame::fail(DEV_INPUT_PARAM_INVALID, text);
        }
      }
      // Entries whose property does not match the pattern are skipped and not counted.
      if (!matches(textValue(childByName(entry, property)), pattern, wildcard)) continue;
      bool found = false;
      if ((static_cast<uint32_t>(searchMode) & kSearchByDeviceID) == 0) {
        // Without the ID bit, devNr picks the n-th match counting from 0: with devNr 1 the first
        // match sees count 0 and goes on, and the second sees 1 and is returned.
        found = (matchCount++ == devNr);
      } else if (id.type == PH_PARAM_TEXT && id.value.textValue != nullptr) {
        // A text ID is compared with the DeviceID property read as text.
        found = textValue(childByName(entry, "DeviceID")) == id.value.textValue;
      } else if (id.type == PH_PARAM_SIZE) {
        // A numeric ID comes from DMR_GetDevice's devNr and is compared after conversion to int32.
        found = intValue(childByName(entry, "DeviceID")) == static_cast<int32_t>(id.value.uintValue);
      } else {
        // From the exports below, only a PH_PARAM_TEXT ID with a null pointer reaches this branch.
        return frame::fail(DEV_INPUT_PARAM_INVALID, "Invalid value for 'pDevID'(NULL)");
      }
      if (found) {
        *pHDev = entry;
        return DMR_NO_ERROR;
      }
    }
    return frame::fail(DMR_DEV_NOT_FOUND, "Device not found");
  } catch (const Ekt& e) {
    // Any exception from the tree reads becomes DMR_INTERNAL_ERROR; the guard releases the list
    // lock as the function returns.
    return internalError("getDevice", e);
  }
}

// Char arguments are promoted to int when passed through "...", so the wildcard is read as int and
// narrowed back.
char wildcardArgument(va_list args) { return static_cast<char>(va_arg(args, int)); }

// DMR_GetDeviceInfoEx on the found device, under the device's lock.
int deviceInfoEx(DeviceManager& dm, HDEV hDev, TDMR_DeviceInfoType infoType, void* pInfo, size_t* pInfoSize) {
  // Checked only here, after the device was found, so an unknown hDev answers DMR_DEV_NOT_FOUND
  // even when the size pointer is null.
  if (pInfoSize == nullptr) return frame::answerNullPointer("DMR_GetDeviceInfoEx", "pInfoSize");

  // The enumeration has int as its underlying type, so any number a caller
  // passes is a valid value of it.
  const int type = infoType;
  if (type == dmditDeviceInfoStructure) {
    // The full record size is reported whatever buffer size was given; a null pInfo only asks for
    // that size.
    if (pInfo != nullptr) copyDeviceInfo(pInfo, *pInfoSize, deviceInfo(hDev));
    *pInfoSize = kDeviceInfoSize;
    return DMR_NO_ERROR;
  }
  if (type != dmditDeviceIsInUse && type != dmditDeviceDriverHandle) {
    char text[96];
    std::snprintf(text, sizeof(text), "Invalid/unsupported value for 'infoType'(%d)", type);
    // Unknown types are refused before the buffer is looked at.
    throw EInvalidInputParameter(text);
  }
  // A null pInfo is a size query: the answer is 4 bytes, with success.
  if (pInfo == nullptr) {
    *pInfoSize = sizeof(int32_t);
    return DMR_NO_ERROR;
  }
  if (*pInfoSize < sizeof(int32_t)) {
    *pInfoSize = sizeof(int32_t);
    return frame::fail(DMR_INPUT_BUFFER_TOO_SMALL, "The supplied buffer is too small(4 bytes needed)");
  }
  *pInfoSize = sizeof(int32_t);
  // The device's DriverLib property is the key for both its entry in the drivers list and its
  // loaded library.
  const std::string driverLib = formattedValue(childByName(hDev, "DriverLib"));
  int32_t value = 0;
  if (type == dmditDeviceDriverHandle) {
    // The driver handle is the drivers-list entry of that name, returned as an int32.
    value = static_cast<int32_t>(
        queryHandle(queryHandle(dm.drivers(), PH_QUERY_FIRST_ENTRY), PH_QUERY_ENTRY_BY_NAME, driverLib.c_str()));
    std::memcpy(pInfo, &value, sizeof(value));
    return DMR_NO_ERROR;
  }
  const std::shared_ptr<DriverLibAccess> library = dm.findDriver(driverLib);
  if (!library) {
    const std::string entryName = queryText(hDev, PH_QUERY_NAME);
    logger().logError("%s: ERROR!!! Can't find driver for %s\n", "DMR_GetDeviceInfoEx", entryName.c_str());
    return frame::fail(DMR_INTERNAL_ERROR, "Can't find driver for " + entryName);
  }
  int32_t reportsInUse = 0;
  // The driver is asked only when its library parameter query succeeds and reports nonzero;
  // otherwise the device counts as in use exactly when its named device mutex exists.
  if (library->getLibraryParam(dpReportsInUse, &reportsInUse) == 0 && reportsInUse != 0) {
    CompParam input{};
    input.type = PH_PARAM_INOUT_INT;
    // The device handle goes in as the in-out argument, and the answer comes back in result.
    input.value.intValue = static_cast<int32_t>(hDev);
    CompParam result{};
    result.type = PH_PARAM_INT32;
    const int status = library->pDriverGetParam_(KT_DRIVER_LIBRARY_HANDLE, dpDeviceInUse, &input, 1,
                                                 &result, 1);
    if (status != 0) {
      // The driver's status is returned unchanged as the error code.
      return frame::failf(status, "The driver could not tell whether the device is in use(%d)", status);
    }
    value = result.value.intValue;
  } else {
    value = namedMutexExists(deviceMutexName(hDev).c_str()) ? 1 : 0;
  }
  // Both in-use answers are written as 4 bytes; *pInfoSize was already set to 4.
  std::memcpy(pInfo, &value, sizeof(value));
  return DMR_NO_ERROR;
}

}  // namespace

void DeviceManager::updateDetectedDevicesMap() {
  // Adds a Device object for each entry of the devices list that has none yet; existing objects
  // are kept, so repeated calls only build objects for new entries.
  for (HOBJ entry = queryHandle(devicesList, PH_QUERY_FIRST_ENTRY); entry != INVALID_ID && isUsable(entry);
       entry = queryHandle(entry, PH_QUERY_NEXT_SIBLING)) {
    if (findDevice(entry)) continue;
    const std::string driverLib = formattedValue(childByName(entry, "DriverLib"));
    // A device whose DriverLib is not loaded gets no object, so findDevice later finds nothing for
    // it, and this error is logged again on each update.
    if (!findDriver(driverLib)) {
      const std::string serial = textValue(childByName(entry, "Serial"));
      logger().logError("%s: ERROR!!! Can't find driver(%s) belonging to the detected device(%s).\n",
                        "updateDetectedDevicesMap", driverLib.c_str(), serial.c_str());
      continue;
    }
    // Built outside the table lock; when another thread was quicker, its
    // object stays and this one is dropped.
    auto device = std::make_shared<Device>(entry);
    WriteLockGuard tableLock(deviceTableLock_);
    detectedDevices_.emplace(entry, std::move(device));
  }
}

}  // namespace kt

using kt::frame::DeviceManagerShape;
using kt::frame::SummaryShape;

extern "C" {

// The wildcard character is taken from the first argument after devNr.
KT_DMR_API int DMR_GetDevice(HDEV* pHDev, int searchMode, const char* pSearchString, unsigned int devNr, ...) {
  va_list args;
  va_start(args, devNr);
  const char wildcard = kt::wildcardArgument(args);
  va_end(args);
  return kt::frame::call(__func__, {KT_ARG(pHDev), KT_ARG(pSearchString)},
                         SummaryShape{"Internal error: %s(%d)", DMR_INTERNAL_ERROR, __LINE__}, [&]() -> int {
                           // devNr serves twice: as the match index and, when searchMode has the
                           // ID bit, as the numeric device ID.
                           CompParam id{};
                           id.type = PH_PARAM_SIZE;
                           id.value.uintValue = devNr;
                           return kt::getDevice(pHDev, searchMode, pSearchString, devNr, id, wildcard);
                         });
}

KT_DMR_API int DMR_GetDeviceWithStringID(HDEV* pHDev, int searchMode, const char* pSearchString, const char* pDevID,
                                         ...) {
  va_list args;
  va_start(args, pDevID);
  const char wildcard = kt::wildcardArgument(args);
  va_end(args);
  return kt::frame::call(__func__, {KT_ARG(pHDev), KT_ARG(pSearchString)},
                         SummaryShape{"Internal error: %s(%d)", DMR_INTERNAL_ERROR, __LINE__}, [&]() -> int {
                           // With the ID bit clear, the devNr of 0 passed below makes this return
                           // the first matching device.
                           CompParam id{};
                           id.type = PH_PARAM_TEXT;
                           id.value.textValue = pDevID;
                           return kt::getDevice(pHDev, searchMode, pSearchString, 0, id, wildcard);
                         });
}

KT_DMR_API int DMR_GetDeviceCount(unsigned int* pDevCnt) {
  return kt::frame::call(__func__, {KT_ARG(pDevCnt)}, SummaryShape{"Internal error: %s(%d)", DMR_INTERNAL_ERROR, __LINE__},
                         [&]() -> int {
                           kt::DeviceManager& dm = kt::deviceManager();
                           kt::ReadLockGuard listLock(dm.deviceListLock());
                           *pDevCnt = 0;
                           if (!dm.initialised()) return kt::notInitialised();
                           dm.updateDetectedDevicesMap();
                           *pDevCnt = static_cast<unsigned int>(kt::queryInt(dm.devices(), PH_QUERY_ENTRY_COUNT));
                           return DMR_NO_ERROR;
                         });
}

KT_DMR_API int DMR_UpdateDeviceList(int reserved, int reserved2) {
  return kt::frame::call(
      __func__, {}, SummaryShape{"An internal exception was raised: %s(%d)", DMR_INTERNAL_ERROR, __LINE__}, [&]() -> int {
        if (reserved != 0) return kt::frame::fail(DEV_INPUT_PARAM_INVALID, "'reserved' must be 0");
        if (reserved2 != 0) return kt::frame::fail(DEV_INPUT_PARAM_INVALID, "'reserved2' must be 0");
        kt::DeviceManager& dm = kt::deviceManager();
        // Exclusive lock: enumeration changes the devices list that readers walk under the shared
        // lock.
        kt::WriteLockGuard listLock(dm.deviceListLock());
        if (!dm.initialised()) return kt::notInitialised();
        for (const auto& [name, library] : dm.driverLibraries()) {
          int32_t ready = 0;
          // Only libraries whose dpReadyToEnumerate query succeeds are asked to enumerate into the
          // devices list.
          if (library->getLibraryParam(dpReadyToEnumerate, &ready) == 0) {
            library->pDriverEnum_(dm.devices());
          }
        }
        kt::updateDriverDeviceLists(dm.drivers(), dm.devices());
        return DMR_NO_ERROR;
      });
}

KT_DMR_API int DMR_GetDeviceInfo(unsigned int devNr, TDMR_DeviceInfo* pInfo, size_t infoSize) {
  // The pointer is checked after the initialisation test, as documented for
  // this function: before DMR_Init it answers DMR_NOT_INITIALIZED silently.
  return kt::frame::call(__func__, {}, kt::frame::SilentShape{DMR_DEV_NOT_FOUND}, [&]() -> int {
    kt::DeviceManager& dm = kt::deviceManager();
    kt::ReadLockGuard listLock(dm.deviceListLock());
    // Tests the reference count instead of the list, and returns the code directly without
    // frame::fail.
    if (dm.referenceCount() == 0) return DMR_NOT_INITIALIZED;
    if (pInfo == nullptr) return kt::frame::answerNullPointer("DMR_GetDeviceInfo", "pInfo");
    // devNr addresses the entry directly through its low 16 bits: a first entry of 0x00120000 and
    // a devNr of 3 give 0x00120003, and a devNr of 0x10003 gives the same handle.
    const HOBJ hDev = kt::entryHandle(kt::queryHandle(dm.devices(), PH_QUERY_FIRST_ENTRY), devNr & 0xFFFFu);
    // An index past the end gives an unusable handle and DMR_DEV_NOT_FOUND.
    if (!kt::isUsable(hDev)) return DMR_DEV_NOT_FOUND;
    kt::copyDeviceInfo(pInfo, infoSize, kt::deviceInfo(hDev));
    return DMR_NO_ERROR;
  });
}

KT_DMR_API int DMR_GetDeviceInfoEx(HDEV hDev, TDMR_DeviceInfoType infoType, void* pInfo, size_t* pInfoSize) {
  // The size pointer is checked once the device is found, as documented
  // for this function.
  return kt::frame::call(__func__, {}, DeviceManagerShape{}, [&]() -> int {
    // The device's own lock is held while the information is read.
    return kt::withLockedDevice(hDev, [&](kt::DeviceManager& dm, kt::Device&) {
      return kt::deviceInfoEx(dm, hDev, infoType, pInfo, pInfoSize);
    });
  });
}

}  // extern "C"
