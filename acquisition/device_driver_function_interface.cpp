/*
 * Looks up, once at construction, the handles of one opened device's driver methods and lists, and
 * stores them in a fixed slot array that later calls read instead of searching the tree. bind
 * fills the slots in a set order: the fifteen named methods, the request list, the I/O subsystem's
 * update method and program entries, then device-specific data and camera descriptions.
 * updateRequests mirrors the request list, index by index, into owned Request objects. The two
 * call helpers first check that a handle belongs to a bound list, then call a method below it
 * through the inherited call operations.
 */
#include "acquisition/device_driver_function_interface.h"

#include <algorithm>
#include <cstdio>

#include "components/tree_queries.h"
#include "frame/exceptions.h"
#include "frame/library_globals.h"
#include "kt_error_codes.h"
#include "ktPropHandling.h"
#include "logging/log_msg_writer.h"

namespace kt {

namespace {

// Pairs a slot with the method component's name; the part after '@' is the signature that the
// matching call operation must supply.
struct MethodBinding {
  DeviceDriverFunctionInterface::Slot slot;
  const char* name;
};

using DDFI = DeviceDriverFunctionInterface;

// The methods of the "Methods" list in the order in which they are looked up.
constexpr std::array<MethodBinding, 15> kMethodBindings = {{
    {DDFI::kCreateRequestControl, "CreateRequestControl@iss"},
    {DDFI::kCreateSetting, "CreateSetting@iss"},
    {DDFI::kAcquisitionStart, "AcquisitionStart@i"},
    {DDFI::kAcquisitionStop, "AcquisitionStop@i"},
    {DDFI::kImageRequestConfigure, "ImageRequestConfigure@ii"},
    {DDFI::kImageRequestResultQueueElementCount, "ImageRequestResultQueueElementCount@ii"},
    {DDFI::kImageRequestReset, "ImageRequestReset@iii"},
    {DDFI::kImageRequestSingle, "ImageRequestSingle@ii"},
    {DDFI::kImageRequestUnlock, "ImageRequestUnlock@ii"},
    {DDFI::kImageRequestWaitFor, "ImageRequestWaitFor@iii"},
    {DDFI::kLoadSettings, "LoadSettings@isii"},
    {DDFI::kLoadSettingsFromDefault, "LoadSettingsFromDefault@i"},
    {DDFI::kSaveSettings, "SaveSettings@isii"},
    {DDFI::kSaveSettingsToDefault, "SaveSettingsToDefault@i"},
    {DDFI::kSaveSystemToDefault, "SaveSystemToDefault@i"},
}};

// Handle of the entry with the same index as h in the list whose first entry
// is firstEntry; INVALID_ID when that entry is not usable.
HOBJ sameIndexEntry(HOBJ firstEntry, HOBJ h) {
  // The low 16 bits of h are taken as the entry index, so a handle whose low bits are 0x0003 is
  // compared with entry 3 of the list.
  const HOBJ candidate = entryHandle(firstEntry, h & 0xFFFFu);
  return isUsable(candidate) ? candidate : INVALID_ID;
}

// The text goes through a 128-byte buffer, and snprintf truncates a longer message.
std::string formatHandleMessage(const char* format, HOBJ h) {
  char text[128];
  std::snprintf(text, sizeof(text), format, h);
  return text;
}

}  // namespace

DeviceDriverFunctionInterface::DeviceDriverFunctionInterface(HOBJ hDrv) {
  // The slots are filled before the root is set, so every slot that bind does not reach reads
  // INVALID_ID.
  slots_.fill(INVALID_ID);
  slots_[kDriverRoot] = hDrv;
  try {
    // An Ekt stops bind at the step that raised it, and every later step stays unbound; for
    // example, a failing "Methods" lookup also leaves the request list, I/O, device-specific data
    // and camera descriptions unbound.
    bind();
  } catch (const Ekt& e) {
    // The device stays open; whatever is not bound reports itself as not
    // available when it is used.
    logger().logError("%s: exception: %s(%d)\n", "kt::DeviceDriverFunctionInterface::DeviceDriverFunctionInterface",
                      e.getMessage().c_str(), e.getErrorCode());
  }
}

DeviceDriverFunctionInterface::~DeviceDriverFunctionInterface() = default;

void DeviceDriverFunctionInterface::bind() {
  const HOBJ hDrv = slots_[kDriverRoot];
  const HOBJ methods = queryHandle(hDrv, PH_QUERY_PATH, "Methods");
  for (const MethodBinding& binding : kMethodBindings) {
    // A name that is not found is stored as findComponent returns it; availability is decided at
    // call time by isMethodAvailable.
    slots_[binding.slot] = findComponent(methods, binding.name, -1);
  }
  slots_[kRequests] = queryHandle(hDrv, PH_QUERY_PATH, "ImagingSubsystem/Requests");

  const HOBJ io = findComponent(hDrv, "IOSubSystem", 2);
  // INVALID_ID is tested before isUsable is asked.
  if (io != INVALID_ID && isUsable(io)) {
    slots_[kUpdateIO] = findComponent(io, "Update@v", -1);
    const HOBJ controller = findComponent(io, "HardwareRealTimeController", -1);
    if (controller != INVALID_ID && isUsable(controller)) {
      // The walk stops at the first INVALID_ID or unusable sibling, so entries after an unusable
      // one are not collected; the list is fixed here, and callRTCtrProgramMethod accepts only
      // these handles.
      for (HOBJ program = queryHandle(controller, PH_QUERY_FIRST_ENTRY); program != INVALID_ID && isUsable(program);
           program = queryHandle(program, PH_QUERY_NEXT_SIBLING)) {
        programs_.push_back(program);
      }
    }
  }
  slots_[kDeviceSpecificData] = findComponent(hDrv, "DeviceSpecificData", 2);
  slots_[kCameraDescriptions] = findComponent(hDrv, "CameraDescriptions", 2);
}

DeviceDriverFunctionInterface::RequestTable& DeviceDriverFunctionInterface::updateRequests() {
  const HOBJ list = slots_[kRequests];
  CompParam inputs[3] = {};
  inputs[0].type = PH_PARAM_OPTION;
  inputs[1].type = PH_PARAM_OPTION;
  inputs[2].type = PH_PARAM_SIZE;
  CompParam result{};
  // Asks the list's owner for its element count; a non-zero status becomes an exception, so the
  // table is left unchanged.
  const int status = phCompGetParam(list, PH_QUERY_ELEMENT_COUNT, inputs, 3, &result, 1, PH_FLAG_OWNER);
  if (status != 0) throwForStatus(list, status);
  // A negative count is clamped to 0, which empties the table.
  const auto count = static_cast<std::size_t>(std::max<int32_t>(result.value.intValue, 0));
  // For example, a table of 4 against a count of 6 appends entries 4 and 5, and against a count of
  // 2 destroys the last two Requests; entries already present are not checked again.
  if (count < requests_.size()) {
    requests_.resize(count);
  } else if (count > requests_.size()) {
    const HOBJ first = queryHandle(list, PH_QUERY_FIRST_ENTRY);
    for (std::size_t n = requests_.size(); n < count; ++n) {
      const HOBJ entry = entryHandle(first, static_cast<uint32_t>(n));
      // An unusable entry is still appended, wrapped around INVALID_ID, so table position n always
      // stands for list entry n.
      requests_.push_back(std::make_unique<Request>(isUsable(entry) ? entry : INVALID_ID));
    }
  }
  return requests_;
}

int DeviceDriverFunctionInterface::callCameraDescriptionMethod(HOBJ hDescription, const char* methodName,
                                                               const char* text) const {
  const HOBJ descriptions = slots_[kCameraDescriptions];
  if (!isUsable(descriptions)) {
    setLastError(DMR_FEATURE_NOT_AVAILABLE, "Camera descriptions are not supported by this device");
    return DMR_FEATURE_NOT_AVAILABLE;
  }
  // The handle must equal the entry at the same index of this device's descriptions list, so a
  // handle from another list with that index is refused.
  const HOBJ expected = sameIndexEntry(queryHandle(descriptions, PH_QUERY_FIRST_ENTRY), hDescription);
  if (!isUsable(hDescription) || hDescription != expected) {
    setLastError(DMR_CAMERA_DESCRIPTION_INVALID,
                 formatHandleMessage("The provided handle(0x%08x) does NOT reference a camera description",
                                     hDescription));
    return DMR_CAMERA_DESCRIPTION_INVALID;
  }
  // The method is looked up by name among the children of the description's first entry; the
  // chosen call operation then checks that it is available.
  const HOBJ method = queryHandle(queryHandle(hDescription, PH_QUERY_FIRST_ENTRY), PH_QUERY_ENTRY_BY_NAME, methodName);
  return text != nullptr ? callMethodS(method, text) : callMethod(method);
}

int DeviceDriverFunctionInterface::callRTCtrProgramMethod(HOBJ hProgram, const char* methodName) const {
  // A linear search over the programs collected by bind.
  if (std::find(programs_.begin(), programs_.end(), hProgram) == programs_.end()) {
    setLastError(DEV_INVALID_RTC_NUMBER, formatHandleMessage("Invalid RTC handle(0x%08x)", hProgram));
    return DEV_INVALID_RTC_NUMBER;
  }
  const HOBJ method = queryHandle(queryHandle(hProgram, PH_QUERY_FIRST_ENTRY), PH_QUERY_ENTRY_BY_NAME, methodName);
  return callMethod(method);
}

}  // namespace kt
