// Finding the lists of an opened device's tree by type, and deleting the
// settings and request controls created on it.
#include <cstring>
#include <string>

#include "acquisition/opened_device.h"
#include "components/tree_queries.h"
#include "frame/api_frame.h"
#include "frame/exceptions.h"
#include "ktDeviceManager.h"
#include "ktPropHandling.h"

using kt::frame::DeviceFunctionShape;
using DDFI = kt::DeviceDriverFunctionInterface;

namespace kt {
namespace {

// INVALID_ID is tested before isUsable is asked about the handle.
bool usableHandle(HOBJ h) { return h != INVALID_ID && isUsable(h); }

// The path below hDrv of a list type; returns a code (recorded) when the
// type names no list of this device.
int listPath(HOBJ hDrv, uint32_t type, uint32_t index, std::string& path) {
  // Only camera descriptions and the image memory manager are checked for existence here; every
  // other path is returned unchecked and is resolved later by the path query.
  switch (type) {
    case ltSetting: path = "ImagingSubsystem/Setting"; return 0;
    case ltRequest: path = "ImagingSubsystem/Requests"; return 0;
    case ltRequestCtrl: path = "ImagingSubsystem/ImageRequestCtrl"; return 0;
    case ltInfo: path = "Info"; return 0;
    case ltStatistics: path = "Statistics"; return 0;
    case ltSystem: path = "System"; return 0;
    case ltIOSubSystem: path = "IOSubSystem"; return 0;
    case ltRTCtrProgram:
      // The index is used by this type only; for example, index 2 gives
      // "IOSubSystem/HardwareRealTimeController/HRTCtrl_2".
      path = "IOSubSystem/HardwareRealTimeController/HRTCtrl_" + std::to_string(index);
      return 0;
    case ltCameraDescriptions:
      if (!usableHandle(findComponent(hDrv, "CameraDescriptions", -1))) {
        return frame::failf(DMR_FEATURE_NOT_AVAILABLE, "'CameraDescriptions' list not found for driver handle 0x%08x",
                            hDrv);
      }
      path = "CameraDescriptions";
      return 0;
    case ltDeviceSpecificData: path = "DeviceSpecificData"; return 0;
    case ltImageMemoryManager: {
      const HOBJ imaging = findComponent(hDrv, "ImagingSubsystem", -1);
      if (!usableHandle(imaging)) {
        return frame::failf(DMR_FEATURE_NOT_AVAILABLE, "'ImagingSubsystem' list not found for driver handle 0x%08x",
                            hDrv);
      }
      if (!usableHandle(findComponent(imaging, "ImageMemoryManager", -1))) {
        return frame::failf(DMR_FEATURE_NOT_AVAILABLE,
                            "'ImageMemoryManager' list not found for driver handle 0x%08x", hDrv);
      }
      path = "ImagingSubsystem/ImageMemoryManager";
      return 0;
    }
    default:
      return frame::failf(DMR_INVALID_PARAMETER, "Invalid list type (0x%08x) for driver handle 0x%08x", type, hDrv);
  }
}

int findList(const char* function, HDRV hDrv, const char* pName, uint32_t type, uint32_t index, HLIST* pHList) {
  // A null output pointer is thrown rather than answered with a code.
  if (pHList == nullptr) throw EInvalidInputParameter("'pHList' is invalid(NULL)");
  // Driver-library entries are found by name alone, so no opened device is needed and hDrv is not
  // checked.
  if (type == ltDriverLibrary) {
    if (pName == nullptr) return frame::answerNullPointer(function, "pName");
    return findDriverLibraryEntry(pName, pHList);
  }
  const OpenedDevice device = findOpenedDevice(hDrv);
  if (!device) {
    return frame::failf(DMR_DEV_NOT_FOUND, "Driver handle('hDrv') 0x%08x does not refer to a valid device", hDrv);
  }
  std::string path;
  // A non-zero code from listPath has already been recorded and is passed on as it is.
  if (const int result = listPath(hDrv, type, index, path)) return result;
  // pName is a sub-path below the list; for example, type ltInfo with "Camera" queries
  // "Info/Camera".
  if (pName != nullptr) path.append("/").append(pName);
  *pHList = queryHandle(hDrv, PH_QUERY_PATH, path.c_str());
  return DMR_NO_ERROR;
}

}  // namespace
}  // namespace kt

extern "C" {

KT_DMR_API int DMR_FindList(HDRV hDrv, const char* pName, TDMR_ListType type, unsigned int index, HLIST* pHList) {
  return kt::frame::call(__func__, {}, DeviceFunctionShape{}, [&]() -> int {
    return kt::findList(__func__, hDrv, pName, static_cast<uint32_t>(type), index, pHList);
  });
}

KT_DMR_API int DMR_DeleteList(HDRV hDrv, const char* pName, TDMR_ListType type) {
  return kt::frame::call(__func__, {}, DeviceFunctionShape{}, [&]() -> int {
    return kt::withOpenedDevice(hDrv, [&](const DDFI&) -> int {
      const char* base = nullptr;
      // Only settings and request controls can be deleted; any other type gets
      // DMR_INVALID_PARAMETER with no message.
      if (type == ltSetting) {
        base = "ImagingSubsystem/Setting/";
      } else if (type == ltRequestCtrl) {
        base = "ImagingSubsystem/ImageRequestCtrl/";
      } else {
        return DMR_INVALID_PARAMETER;
      }
      // An entry named "Base" is refused, as is a null name.
      if (pName == nullptr || std::strcmp(pName, "Base") == 0) return DMR_INVALID_PARAMETER;
      const HOBJ entry = kt::queryHandle(hDrv, PH_QUERY_PATH, (std::string(base) + pName).c_str());
      // The entry is resolved first, and the list that owns it is what gets deleted.
      const HOBJ list = kt::queryHandle(entry, PH_QUERY_LIST);
      const int status = phListDelete(list, PH_FLAG_OWNER);
      // A failing delete becomes an exception, so DMR_NO_ERROR is returned only after a successful
      // delete.
      if (status != 0) kt::throwForStatus(list, status);
      return DMR_NO_ERROR;
    });
  });
}

}  // extern "C"
