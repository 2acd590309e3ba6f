// The error-code names, the last error and the version texts of the
// exported interface.
#include <cstdio>

#include "frame/api_frame.h"
#include "frame/version_text.h"
#include "ktDeviceManager.h"
#include "ktPropHandling.h"

namespace {

// The name of a device-manager or device-side code; null for a code of that
// band without a name.
const char* deviceManagerCodeName(int code) {
  switch (code) {
#define KT_ERROR_CODE_NAME_CASE(name, value) \
  case value:                                \
    return #name;
    KT_DMR_ERROR_CODES(KT_ERROR_CODE_NAME_CASE)
#undef KT_ERROR_CODE_NAME_CASE
    default:
      return nullptr;
  }
}

}  // namespace

const char* DMR_ErrorCodeToString(int errorCode) {
  kt::countCall(__func__);
  if (errorCode == DMR_NO_ERROR) return "DMR_NO_ERROR";
  if (errorCode >= DMR_LAST_VALID_ERROR_CODE && errorCode <= DMR_DEV_NOT_FOUND) {
    if (const char* name = deviceManagerCodeName(errorCode)) return name;
  }
  return phErrorCodeToString(errorCode);
}

int DMR_GetLastError(int* pErrorCode, char* pBuf, size_t* pBufSize) {
  kt::countCall(__func__);
  return phGetLastError(pErrorCode, pBuf, pBufSize);
}

const char* DMR_GetVersion(int query) {
  kt::countCall(__func__);
  switch (query) {
    case 0:
      return KT_DEVICE_MANAGER_VERSION;
    case 1:
      return kt::propHandlingVersion().get();
    default: {
      // One buffer per thread: a single shared buffer would be written by
      // concurrent callers while others still read it.
      thread_local char unknownQuery[64];
      std::snprintf(unknownQuery, sizeof(unknownQuery), "UNKNOWN QUERY(%d)", query);
      return unknownQuery;
    }
  }
}
