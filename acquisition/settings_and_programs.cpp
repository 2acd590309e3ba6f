// Settings, digital inputs, real-time-controller programs and camera
// descriptions of an opened device, each through one bound driver method;
// and the stored settings, which the component-tree library keeps itself.
#include <string>

#include "acquisition/opened_device.h"
#include "frame/api_frame.h"
#include "frame/exceptions.h"
#include "ktDeviceManager.h"
#include "ktPropHandling.h"

using kt::frame::DeviceFunctionShape;
using DDFI = kt::DeviceDriverFunctionInterface;

namespace kt {
namespace {

// A failed status of the component-tree library, recorded with the
// library's own message.
int failWithLibraryMessage(int status) { return frame::fail(status, lastErrorText()); }

// Returns DMR_NO_ERROR for sUser and a recorded DEV_INPUT_PARAM_INVALID failure for any other
// scope. Callers return its value whenever it is nonzero and otherwise go on.
int refuseScope(int32_t scope) {
  return scope != sUser ? frame::fail(DEV_INPUT_PARAM_INVALID, "Only 'sUser' is supported for the 'scope' parameter")
                        : DMR_NO_ERROR;
}

}  // namespace
}  // namespace kt

extern "C" {

// Each exported function runs inside frame::call, named by __func__, and reaches the driver
// through withOpenedDevice, which hands the lambda the bound function interface. The new list
// handle is written through pNewHandle viewed as an int32_t pointer.
KT_DMR_API int DMR_CreateSetting(HDRV hDrv, const char* pName, const char* pParentName, HLIST* pNewHandle) {
  return kt::frame::call(__func__, {}, DeviceFunctionShape{}, [&]() -> int {
    return kt::withOpenedDevice(hDrv, [&](const DDFI& f) -> int {
      return f.callCreateMethod(f.slot(DDFI::kCreateSetting), pName, pParentName,
                                reinterpret_cast<int32_t*>(pNewHandle));
    });
  });
}

// Same path as DMR_CreateSetting; only the slot differs.
KT_DMR_API int DMR_CreateRequestControl(HDRV hDrv, const char* pName, const char* pParentName, HLIST* pNewHandle) {
  return kt::frame::call(__func__, {}, DeviceFunctionShape{}, [&]() -> int {
    return kt::withOpenedDevice(hDrv, [&](const DDFI& f) -> int {
      return f.callCreateMethod(f.slot(DDFI::kCreateRequestControl), pName, pParentName,
                                reinterpret_cast<int32_t*>(pNewHandle));
    });
  });
}

// Name, storage flags and scope go to the load slot unchanged through callMethodSII. Unlike the
// two default-saving functions, no scope is refused here.
KT_DMR_API int DMR_LoadSetting(HDRV hDrv, const char* pName, int storageFlags, TScope scope) {
  return kt::frame::call(__func__, {}, DeviceFunctionShape{}, [&]() -> int {
    return kt::withOpenedDevice(
        hDrv, [&](const DDFI& f) -> int { return f.callMethodSII(f.slot(DDFI::kLoadSettings), pName, storageFlags, scope); });
  });
}

// Mirror of DMR_LoadSetting: the same arguments go to the save slot.
KT_DMR_API int DMR_SaveSetting(HDRV hDrv, const char* pName, int storageFlags, TScope scope) {
  return kt::frame::call(__func__, {}, DeviceFunctionShape{}, [&]() -> int {
    return kt::withOpenedDevice(
        hDrv, [&](const DDFI& f) -> int { return f.callMethodSII(f.slot(DDFI::kSaveSettings), pName, storageFlags, scope); });
  });
}

// The slot takes no arguments, and this function has no scope parameter to check.
KT_DMR_API int DMR_LoadSettingFromDefault(HDRV hDrv) {
  return kt::frame::call(__func__, {}, DeviceFunctionShape{}, [&]() -> int {
    return kt::withOpenedDevice(hDrv,
                                [&](const DDFI& f) -> int { return f.callMethod(f.slot(DDFI::kLoadSettingsFromDefault)); });
  });
}

KT_DMR_API int DMR_SaveSettingToDefault(HDRV hDrv, TScope scope) {
  return kt::frame::call(__func__, {}, DeviceFunctionShape{}, [&]() -> int {
    return kt::withOpenedDevice(hDrv, [&](const DDFI& f) -> int {
      // The scope is only checked, never passed on, because the slot takes no arguments. The check
      // sits inside the callback, so it runs only when withOpenedDevice calls it.
      if (const int refused = kt::refuseScope(scope)) return refused;
      return f.callMethod(f.slot(DDFI::kSaveSettingsToDefault));
    });
  });
}

KT_DMR_API int DMR_SaveSystemToDefault(HDRV hDrv, TScope scope) {
  return kt::frame::call(__func__, {}, DeviceFunctionShape{}, [&]() -> int {
    return kt::withOpenedDevice(hDrv, [&](const DDFI& f) -> int {
      if (const int refused = kt::refuseScope(scope)) return refused;
      // Same scope rule as DMR_SaveSettingToDefault, applied before the system slot is called.
      return f.callMethod(f.slot(DDFI::kSaveSystemToDefault));
    });
  });
}

// Needs no device handle: stored settings are deleted through the component-tree library directly.
KT_DMR_API int DMR_DeleteSetting(const char* pName, int storageFlags, TScope scope) {
  return kt::frame::call(__func__, {}, DeviceFunctionShape{}, [&]() -> int {
    // The hierarchy entry need not exist; its deletion is only tidying up.
    if (pName != nullptr) {
      // For pName "cam", the entry "cam_SettingHierarchy" is deleted first and its status is
      // dropped.
      const std::string hierarchy = std::string(pName) + "_SettingHierarchy";
      phSettingDelete(hierarchy.c_str(), storageFlags, scope, 0);
    }
    // Only the main entry's status decides the result. Any nonzero status becomes a failure
    // carrying lastErrorText().
    const int status = phSettingDelete(pName, storageFlags, scope, 0);
    return status != 0 ? kt::failWithLibraryMessage(status) : DMR_NO_ERROR;
  });
}

KT_DMR_API int DMR_IsSettingAvailable(const char* pName, int storageFlags, TScope scope) {
  return kt::frame::call(__func__, {}, DeviceFunctionShape{}, [&]() -> int {
    // A zero status maps to DMR_NO_ERROR. Any other status is recorded as a failure with the
    // library's message, so the answer arrives as success or error rather than as a flag.
    const int status = phSettingIsAvailable(pName, storageFlags, scope, 0);
    return status != 0 ? kt::failWithLibraryMessage(status) : DMR_NO_ERROR;
  });
}

KT_DMR_API int DMR_UpdateDigitalInputs(HDRV hDrv) {
  return kt::frame::call(__func__, {}, DeviceFunctionShape{}, [&]() -> int {
    return kt::withOpenedDevice(hDrv, [&](const DDFI& f) -> int {
      // callUpdate's outcome is not passed on. The function reports DMR_NO_ERROR whenever the
      // callback runs.
      f.callUpdate(f.slot(DDFI::kUpdateIO));
      return DMR_NO_ERROR;
    });
  });
}

KT_DMR_API int DMR_LoadRTCtrProgram(HDRV hDrv, HOBJ hProgram) {
  return kt::frame::call(__func__, {}, DeviceFunctionShape{}, [&]() -> int {
    // Program objects go through callRTCtrProgramMethod with a method name. Loading and saving
    // differ only in that name.
    return kt::withOpenedDevice(hDrv, [&](const DDFI& f) -> int { return f.callRTCtrProgramMethod(hProgram, "Load@i"); });
  });
}

KT_DMR_API int DMR_SaveRTCtrProgram(HDRV hDrv, HOBJ hProgram) {
  return kt::frame::call(__func__, {}, DeviceFunctionShape{}, [&]() -> int {
    return kt::withOpenedDevice(hDrv, [&](const DDFI& f) -> int { return f.callRTCtrProgramMethod(hProgram, "Save@i"); });
  });
}

KT_DMR_API int DMR_CopyCameraDescription(HDRV hDrv, HOBJ hCameraDescription, const char* pNewName) {
  return kt::frame::call(__func__, {}, DeviceFunctionShape{}, [&]() -> int {
    return kt::withOpenedDevice(hDrv, [&](const DDFI& f) -> int {
      // The new name is the only argument beyond the description handle. Export and import pass
      // nullptr in its place.
      return f.callCameraDescriptionMethod(hCameraDescription, "Copy@is", pNewName);
    });
  });
}

KT_DMR_API int DMR_ExportCameraDescription(HDRV hDrv, HOBJ hCameraDescription) {
  return kt::frame::call(__func__, {}, DeviceFunctionShape{}, [&]() -> int {
    return kt::withOpenedDevice(hDrv, [&](const DDFI& f) -> int {
      return f.callCameraDescriptionMethod(hCameraDescription, "Export@i", nullptr);
    });
  });
}

KT_DMR_API int DMR_ImportCameraDescription(HDRV hDrv, HOBJ hCameraDescription) {
  return kt::frame::call(__func__, {}, DeviceFunctionShape{}, [&]() -> int {
    return kt::withOpenedDevice(hDrv, [&](const DDFI& f) -> int {
      return f.callCameraDescriptionMethod(hCameraDescription, "Import@i", nullptr);
    });
  });
}

}  // extern "C"
