// The methods and lists of one opened device, looked up once when the device
// is opened, so that the acquisition functions do not search the driver's
// tree on every call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "acquisition/function_call.h"
#include "acquisition/request.h"
#include "kt_types.h"

namespace kt {

class DeviceDriverFunctionInterface : public IFunctionCall {
 public:
  // The bound handles, in slot order. Every slot holds INVALID_ID until it
  // is bound.
  enum Slot : std::size_t {
    kCameraDescriptions,  // list "CameraDescriptions"
    kDriverRoot,          // hDrv, the root of the driver's tree
    kDeviceSpecificData,  // list "DeviceSpecificData"
    kAcquisitionStart,
    kAcquisitionStop,
    kCreateRequestControl,
    kCreateSetting,
    kImageRequestConfigure,
    kImageRequestResultQueueElementCount,
    kImageRequestReset,
    kImageRequestSingle,
    kImageRequestUnlock,
    kImageRequestWaitFor,
    kLoadSettings,
    kLoadSettingsFromDefault,
    kSaveSettings,
    kSaveSettingsToDefault,
    kSaveSystemToDefault,
    kUpdateIO,   // "Update@v" of the I/O subsystem
    kRequests,   // list "ImagingSubsystem/Requests"
    kReserved,   // never bound
    kSlotCount
  };

  using RequestTable = std::vector<std::unique_ptr<Request>>;

  // Binds everything below hDrv. A failing lookup ends the binding: it is
  // logged, the remaining slots stay unbound, and calls on them later answer
  // "Requested function is not available".
  explicit DeviceDriverFunctionInterface(HOBJ hDrv);
  ~DeviceDriverFunctionInterface() override;
  DeviceDriverFunctionInterface(const DeviceDriverFunctionInterface&) = delete;
  DeviceDriverFunctionInterface& operator=(const DeviceDriverFunctionInterface&) = delete;

  const HOBJ& slot(Slot s) const { return slots_[s]; }
  // The entries of the device's "HardwareRealTimeController" list.
  const std::vector<HOBJ>& programs() const { return programs_; }

  // Brings the request table in line with the "Requests" list: new entries
  // are appended, surplus ones released, existing ones kept. Callers hold the
  // device's request lock.
  RequestTable& updateRequests();

  // Calls methodName of a camera description (with text through "@is" when
  // text is not null, else "@i"). DMR_FEATURE_NOT_AVAILABLE when the device
  // has no camera descriptions, DMR_CAMERA_DESCRIPTION_INVALID when the
  // handle is not one of them.
  int callCameraDescriptionMethod(HOBJ hDescription, const char* methodName, const char* text) const;
  // Calls methodName ("@i") of a device-side program; DEV_INVALID_RTC_NUMBER
  // for a handle that is not one of the device's programs.
  int callRTCtrProgramMethod(HOBJ hProgram, const char* methodName) const;

 private:
  void bind();

  std::array<HOBJ, kSlotCount> slots_;
  std::vector<HOBJ> programs_;
  RequestTable requests_;
};

}  // namespace kt
