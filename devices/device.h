// One detected device: its own lock, its driver handle while it is open, and
// the maintenance methods its driver publishes in the device's entry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "acquisition/function_call.h"
#include "kt_types.h"
#include "logging/sync_objects.h"

namespace kt {

class Device : public IFunctionCall {
 public:
  enum Maintenance : std::size_t {
    kSetDeviceID,
    kUpdateFirmware,
    kCreateUserDataEntry,
    kDeleteUserDataEntry,
    kWriteUserDataToHardware,
    kMaintenanceCount
  };

  // Looks the maintenance methods up in the entry hDev; throws the
  // translated exception when the entry cannot be read.
  explicit Device(HOBJ hDev);
  ~Device() override;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Serialises opening, closing, information and maintenance calls of this
  // device.
  CCriticalSection& lock() { return cs_; }

  // INVALID_ID while the device is closed. Read and written under lock().
  HOBJ driverHandle() const { return driverHandle_; }
  void setDriverHandle(HOBJ hDrv) { driverHandle_ = hDrv; }

  // The maintenance functions. Each answers DMR_FEATURE_NOT_AVAILABLE when
  // the device has no such method, otherwise the method's result. Callers
  // hold lock().
  int setDeviceID(int32_t newID) const;
  int updateFirmware() const;
  int createUserDataEntry(int32_t* pEntryIndex) const;
  int deleteUserDataEntry(int32_t entryIndex) const;
  int writeUserDataToHardware() const;

 private:
  CCriticalSection cs_;
  HOBJ methodList;  // first entry of the device's entry list
  HOBJ driverHandle_ = INVALID_ID;
  std::array<HOBJ, kMaintenanceCount> methods_{};
};

}  // namespace kt
