// The image request cycle: start and stop, queueing, waiting, unlocking and
// resetting requests. Each function passes its arguments to one driver
// method and takes no lock of the library, so one thread may wait inside
// the driver while others queue and unlock requests.
#include "acquisition/opened_device.h"
#include "frame/api_frame.h"
#include "ktDeviceManager.h"

using kt::DeviceDriverFunctionInterface;
using kt::frame::DeviceFunctionShape;
using DDFI = kt::DeviceDriverFunctionInterface;

extern "C" {

KT_DMR_API int DMR_AcquisitionStart(HDRV hDrv) {
  return kt::frame::call(__func__, {}, DeviceFunctionShape{}, [&]() -> int {
    return kt::withOpenedDevice(hDrv, [&](const DDFI& f) -> int { return f.callMethod(f.slot(DDFI::kAcquisitionStart)); });
  });
}

KT_DMR_API int DMR_AcquisitionStop(HDRV hDrv) {
  return kt::frame::call(__func__, {}, DeviceFunctionShape{}, [&]() -> int {
    return kt::withOpenedDevice(hDrv, [&](const DDFI& f) -> int { return f.callMethod(f.slot(DDFI::kAcquisitionStop)); });
  });
}

KT_DMR_API int DMR_ImageRequestSingle(HDRV hDrv, int requestCtrlNr, int* pUsedRequestNr) {
  return kt::frame::call(__func__, {}, DeviceFunctionShape{}, [&]() -> int {
    return kt::withOpenedDevice(hDrv, [&](const DDFI& f) -> int {
      const int result = f.callMethodI(f.slot(DDFI::kImageRequestSingle), requestCtrlNr);
      if (result < 0) return result;
      if (pUsedRequestNr != nullptr) *pUsedRequestNr = result;
      return DMR_NO_ERROR;
    });
  });
}

// The output is tested before the driver is asked: a filled request that the
// driver hands out cannot be handed back, and would be lost.
KT_DMR_API int DMR_ImageRequestWaitFor(HDRV hDrv, int waitTimeout, int resultQueue, int* pReadyRequestNr) {
  return kt::frame::call(__func__, {KT_ARG(pReadyRequestNr)}, DeviceFunctionShape{}, [&]() -> int {
    return kt::withOpenedDevice(hDrv, [&](const DDFI& f) -> int {
      const HOBJ& method = f.slot(DDFI::kImageRequestWaitFor);
      // A missing method keeps its own report.
      if (!DDFI::isMethodAvailable(method)) return f.callMethodII(method, waitTimeout, resultQueue);
      const int result = f.callMethodII(method, waitTimeout, resultQueue);
      if (result < 0) return kt::frame::fail(result, "Failed to wait on buffer");
      *pReadyRequestNr = result;
      return DMR_NO_ERROR;
    });
  });
}

KT_DMR_API int DMR_ImageRequestUnlock(HDRV hDrv, int requestNumber) {
  return kt::frame::call(__func__, {}, DeviceFunctionShape{}, [&]() -> int {
    return kt::withOpenedDevice(
        hDrv, [&](const DDFI& f) -> int { return f.callMethodI(f.slot(DDFI::kImageRequestUnlock), requestNumber); });
  });
}

KT_DMR_API int DMR_ImageRequestReset(HDRV hDrv, int requestCtrlNr, int resetMode) {
  return kt::frame::call(__func__, {}, DeviceFunctionShape{}, [&]() -> int {
    return kt::withOpenedDevice(hDrv, [&](const DDFI& f) -> int {
      return f.callMethodII(f.slot(DDFI::kImageRequestReset), requestCtrlNr, resetMode);
    });
  });
}

KT_DMR_API int DMR_ImageRequestResultQueueElementCount(HDRV hDrv, int resultQueue, int* pQueueCount) {
  return kt::frame::call(__func__, {KT_ARG(pQueueCount)}, DeviceFunctionShape{}, [&]() -> int {
    return kt::withOpenedDevice(hDrv, [&](const DDFI& f) -> int {
      const HOBJ& method = f.slot(DDFI::kImageRequestResultQueueElementCount);
      if (!DDFI::isMethodAvailable(method)) return f.callMethodI(method, resultQueue);
      const int result = f.callMethodI(method, resultQueue);
      if (result < 0) return kt::frame::fail(result, "Failed to query the result queue element count");
      *pQueueCount = result;
      return DMR_NO_ERROR;
    });
  });
}

KT_DMR_API int DMR_ImageRequestConfigure(HDRV hDrv, int requestNumber, int reserved, void* pReserved) {
  return kt::frame::call(__func__, {}, DeviceFunctionShape{}, [&]() -> int {
    if (reserved != 0) return kt::frame::fail(DEV_INPUT_PARAM_INVALID, "'reserved' must be 0");
    if (pReserved != nullptr) return kt::frame::fail(DEV_INPUT_PARAM_INVALID, "'pReserved' must be 0");
    return kt::withOpenedDevice(hDrv, [&](const DDFI& f) -> int {
      return f.callMethodI(f.slot(DDFI::kImageRequestConfigure), requestNumber);
    });
  });
}

}  // extern "C"
