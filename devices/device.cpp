/*
 * Gives each detected device the maintenance methods its driver publishes and exports them as C
 * functions. The Device constructor looks each method name up in the first entry of the device's
 * list and keeps its handle, or 0 when the name is absent. Each maintenance member answers
 * DMR_FEATURE_NOT_AVAILABLE for a 0 handle and otherwise calls the method. Every export runs
 * inside frame::call and reaches the device through withLockedDevice, so the device-list read lock
 * and the device's own lock are held while the method runs.
 */
#include "devices/device.h"

#include "components/tree_queries.h"
#include "devices/device_access.h"
#include "devices/device_manager.h"
#include "frame/api_frame.h"
#include "frame/exceptions.h"
#include "ktDeviceManager.h"
#include "ktPropHandling.h"

namespace kt {

namespace {

// Indexed by the Maintenance enumeration, so the order here must match the enumerators; the names
// are looked up exactly as written.
constexpr std::array<const char*, Device::kMaintenanceCount> kMaintenanceMethods = {
    "SetDeviceID@ii", "UpdateFirmware@i", "CreateUserDataEntry@i", "DeleteUserDataEntry@ii",
    "WriteUserDataToHardware@i"};

int notAvailable() { return frame::fail(DMR_FEATURE_NOT_AVAILABLE, "Requested function is not available"); }

// The five maintenance functions run on the device under its own lock.
template <typename Call>
int onDevice(HDEV hDev, Call&& call) {
  return withLockedDevice(hDev, [&](DeviceManager&, const Device& device) { return call(device); });
}

}  // namespace

Device::Device(HOBJ hDev) {
  // Slots stay 0 for methods the device does not publish.
  methods_.fill(0);
  methodList = queryHandle(hDev, PH_QUERY_FIRST_ENTRY);
  for (std::size_t i = 0; i < kMaintenanceMethods.size(); ++i) {
    // Checked first so that an absent name just leaves its slot at 0.
    if (queryInt(methodList, PH_QUERY_NAME_EXISTS, kMaintenanceMethods[i]) != 0) {
      methods_[i] = queryHandle(methodList, PH_QUERY_ENTRY_BY_NAME, kMaintenanceMethods[i]);
    }
  }
}

Device::~Device() = default;

int Device::setDeviceID(int32_t newID) const {
  // A handle of 0 stands for a method the device does not have.
  if (methods_[kSetDeviceID] == 0) return notAvailable();
  return callMethodI(methods_[kSetDeviceID], newID);
}

int Device::updateFirmware() const {
  if (methods_[kUpdateFirmware] == 0) return notAvailable();
  return callMethod(methods_[kUpdateFirmware]);
}

int Device::createUserDataEntry(int32_t* pEntryIndex) const {
  const HOBJ method = methods_[kCreateUserDataEntry];
  if (method == 0 || !isMethodAvailable(method)) return notAvailable();
  CompParam record{};
  // In-out argument: it goes in as -1 and the method writes the new entry's index into it, which
  // is copied out only when the caller gave a pointer.
  record.type = PH_PARAM_INOUT_INT;
  record.value.intValue = -1;
  int32_t result = 0;
  const int status = phMethCall(method, &record, 1, &result, PH_FLAG_OWNER);
  if (status != 0) throwForStatus(method, status);
  if (pEntryIndex != nullptr) *pEntryIndex = record.value.intValue;
  // The method's own return value, not the index.
  return result;
}

int Device::deleteUserDataEntry(int32_t entryIndex) const {
  if (methods_[kDeleteUserDataEntry] == 0) return notAvailable();
  return callMethodI(methods_[kDeleteUserDataEntry], entryIndex);
}

int Device::writeUserDataToHardware() const {
  if (methods_[kWriteUserDataToHardware] == 0) return notAvailable();
  return callMethod(methods_[kWriteUserDataToHardware]);
}

}  // namespace kt

using kt::frame::DeviceManagerShape;

extern "C" {

KT_DMR_API int DMR_SetDeviceID(HDEV hDev, int newID) {
  return kt::frame::call(__func__, {}, DeviceManagerShape{},
                         [&]() -> int { return kt::onDevice(hDev, [&](const kt::Device& d) -> int { return d.setDeviceID(newID); }); });
}

KT_DMR_API int DMR_UpdateFirmware(HDEV hDev) {
  return kt::frame::call(__func__, {}, DeviceManagerShape{},
                         [&]() -> int { return kt::onDevice(hDev, [](const kt::Device& d) -> int { return d.updateFirmware(); }); });
}

KT_DMR_API int DMR_CreateUserDataEntry(HDEV hDev, int* pEntryIndex) {
  // pEntryIndex may be null: the entry is created all the same.
  return kt::frame::call(__func__, {}, DeviceManagerShape{}, [&]() -> int {
    return kt::onDevice(hDev, [&](const kt::Device& d) -> int { return d.createUserDataEntry(pEntryIndex); });
  });
}

KT_DMR_API int DMR_DeleteUserDataEntry(HDEV hDev, int entryIndex) {
  return kt::frame::call(__func__, {}, DeviceManagerShape{}, [&]() -> int {
    return kt::onDevice(hDev, [&](const kt::Device& d) -> int { return d.deleteUserDataEntry(entryIndex); });
  });
}

KT_DMR_API int DMR_WriteUserDataToHardware(HDEV hDev) {
  return kt::frame::call(__func__, {}, DeviceManagerShape{}, [&]() -> int {
    return kt::onDevice(hDev, [](const kt::Device& d) -> int { return d.writeUserDataToHardware(); });
  });
}

}  // extern "C"
