// What the driver recorded about a request: its result and state, its
// information record, and single parameters as text.
#include <algorithm>
#include <cstring>

#include "acquisition/request_access.h"
#include "frame/api_frame.h"
#include "frame/exceptions.h"
#include "ktDeviceManager.h"
#include "ktPropHandling.h"

using kt::frame::DeviceManagerShape;

namespace kt {
namespace {

// The reserved arguments of the extended functions, checked before the
// device is looked up.
int refuseReserved(int reserved, int reserved2) {
  // Returns a non-zero code on refusal, so callers can test it with a plain if. reserved is
  // checked before reserved2, so only the first bad argument is reported.
  if (reserved != 0) return frame::fail(DEV_INPUT_PARAM_INVALID, "'reserved' must be 0");
  if (reserved2 != 0) return frame::fail(DEV_INPUT_PARAM_INVALID, "'reserved2' must be 0");
  return DMR_NO_ERROR;
}

}  // namespace
}  // namespace kt

extern "C" {

KT_DMR_API int DMR_GetImageRequestResult(HDRV hDrv, int requestNumber, RequestResult* pResult) {
  return kt::frame::call(__func__, {}, DeviceManagerShape{}, [&]() -> int {
    // Passes the full struct size and zero reserved values, so the short form is never refused for
    // its reserved arguments.
    return DMR_GetImageRequestResultEx(hDrv, requestNumber, pResult, sizeof(RequestResult), 0, 0);
  });
}

KT_DMR_API int DMR_GetImageRequestResultEx(HDRV hDrv, int requestNumber, RequestResult* pResult, size_t resultSize,
                                           int reserved, int reserved2) {
  return kt::frame::call(__func__, {KT_ARG(pResult)}, DeviceManagerShape{}, [&]() -> int {
    // Checked before withRequest, so bad reserved values are reported even when hDrv is not an
    // opened device.
    if (const int refused = kt::refuseReserved(reserved, reserved2)) return refused;
    return kt::withRequest(hDrv, requestNumber, [&](kt::Request& request) -> int {
      const RequestResult& result = request.result();
      // Copies the smaller of the two sizes. A shorter caller struct gets only its prefix, a
      // longer one keeps its tail untouched, and a resultSize of 0 copies nothing.
      std::memcpy(pResult, &result, std::min(resultSize, sizeof(RequestResult)));
      return DMR_NO_ERROR;
    });
  });
}

KT_DMR_API int DMR_GetImageRequestInfo(HDRV hDrv, int requestNumber, RequestInfo* pInfo) {
  return kt::frame::call(__func__, {KT_ARG(pInfo)}, DeviceManagerShape{}, [&]() -> int {
    return kt::withRequest(hDrv, requestNumber, [&](kt::Request& request) -> int {
      // The short form; the padding after transferDelay_us stays the
      // caller's.
      const RequestInfo& info = request.info();
      // Only these six fields are written; the rest of the caller's struct is left as it was.
      pInfo->frameID = info.frameID;
      pInfo->frameNr = info.frameNr;
      pInfo->exposeStart_us = info.exposeStart_us;
      pInfo->exposeTime_us = info.exposeTime_us;
      pInfo->transferDelay_us = info.transferDelay_us;
      pInfo->gain_dB = info.gain_dB;
      return DMR_NO_ERROR;
    });
  });
}

KT_DMR_API int DMR_GetImageRequestInfoEx(HDRV hDrv, int requestNumber, RequestInfo* pInfo, size_t infoSize,
                                         int reserved, int reserved2) {
  return kt::frame::call(__func__, {KT_ARG(pInfo)}, DeviceManagerShape{}, [&]() -> int {
    if (const int refused = kt::refuseReserved(reserved, reserved2)) return refused;
    return kt::withRequest(hDrv, requestNumber, [&](kt::Request& request) -> int {
      const RequestInfo& info = request.info();
      // Like the result function, this copies at most sizeof(RequestInfo) bytes. Optional values
      // the driver does not publish show their defaults or earlier values.
      std::memcpy(pInfo, &info, std::min(infoSize, sizeof(RequestInfo)));
      return DMR_NO_ERROR;
    });
  });
}

KT_DMR_API int DMR_GetImageRequestParamS(HDRV hDrv, int requestNumber, TImageRequestParam param, char* pBuf,
                                         size_t bufSize) {
  return kt::frame::call(__func__, {}, DeviceManagerShape{}, [&]() -> int {
    return kt::withRequest(hDrv, requestNumber, [&](kt::Request& request) -> int {
      HOBJ property = INVALID_ID;
      // Only these four parameters map to a property; any other value is refused before anything
      // is read.
      switch (param) {
        case rqpPixelFormat: property = request.imageProperty(kt::Request::kPixelFormat); break;
        case rqpResult: property = request.resultProperty(); break;
        case rqpState: property = request.stateProperty(); break;
        case rqpCameraOutputUsed: property = request.infoProperty(kt::Request::kCameraOutputUsed); break;
        default:
          return kt::frame::failf(DMR_INVALID_PARAMETER, "Invalid or unsupported 'TImageRequestParam' value: %d",
                                  static_cast<int>(param));
      }
      // The value's text goes straight into pBuf, bounded by bufSize.
      const int status = phPropGetValS(property, nullptr, pBuf, bufSize, 0, PH_FLAG_OWNER);
      if (status == 0) return DMR_NO_ERROR;
      // A buffer that is too small is reported as such. Every other status becomes
      // DMR_INTERNAL_ERROR, with kt::lastErrorText() as the message.
      return kt::frame::fail(status == PH_INPUT_BUFFER_TOO_SMALL ? DMR_INPUT_BUFFER_TOO_SMALL : DMR_INTERNAL_ERROR,
                             kt::lastErrorText());
    });
  });
}

}  // extern "C"
