// Stored settings asked about or deleted by name. The storage flags are
// narrowed to one storage choice before the device manager's own setting
// functions run.
#include "components/component_call.h"
#include "ktDeviceManager.h"

namespace kt::components {
namespace {

// The storage choice that storageFlags names, or 0 when it names none:
// a file (with the native store when that bit is set too) wins over RAM,
// RAM over the default store, and the default store counts only alone.
int normaliseStorageFlags(int storageFlags) {
  if ((storageFlags & sfFile) != 0) return (storageFlags & sfNative) | sfFile;
  if ((storageFlags & sfRAM) != 0) return sfRAM;
  if (storageFlags == sfDefault) return sfDefault;
  return 0;
}

int refuseStorageFlags() {
  return refuse(PH_INVALID_INPUT_PARAMETER,
                "Invalid input parameter: Either 'sfNative', 'sfFile' or 'sfRAM' must be specified");
}

}  // namespace
}  // namespace kt::components

using kt::components::normaliseStorageFlags;
using kt::components::objCall;
using kt::components::refuseStorageFlags;

extern "C" {

int OBJ_IsSettingAvailable(const char* pName, int storageFlags, TScope scope) {
  return objCall(__func__, {}, [&] {
    const int flags = normaliseStorageFlags(storageFlags);
    if (flags == 0) return refuseStorageFlags();
    return DMR_IsSettingAvailable(pName, flags, scope);
  });
}

int OBJ_DeleteSetting(const char* pName, int storageFlags, TScope scope) {
  return objCall(__func__, {}, [&] {
    const int flags = normaliseStorageFlags(storageFlags);
    if (flags == 0) return refuseStorageFlags();
    return DMR_DeleteSetting(pName, flags, scope);
  });
}

}  // extern "C"
