// Bad input at the exported boundary: every exported function that exists,
// called with a null pointer in each of its pointer arguments in turn,
// answers with its code and message and does not crash.
//
// This table holds the functions of the error model and the device core;
// the other subsystems keep theirs beside their own tests.
#include "frame/null_pointer_cases.h"

namespace {

using kt_test::NullPointerCase;

TEST(NullPointerArguments, AreAnsweredWithTheirCodeAndMessage) {
  int code = 0;
  char buffer[64];
  size_t size = sizeof(buffer);
  HDEV hDev = 0;
  const char* const kNotInitialised = "Device manager has not been initialised";
  const NullPointerCase cases[] = {
      // The last error's code is optional: the message alone may be read.
      {"DMR_GetLastError", "pErrorCode", [&] { return DMR_GetLastError(nullptr, buffer, &size); },
       DMR_NO_ERROR, nullptr},
      // No buffer: the size query.
      {"DMR_GetLastError", "pBuf", [&] { return DMR_GetLastError(&code, nullptr, &size); },
       DMR_NO_ERROR, nullptr},
      // The component-tree library's own answer, passed on unchanged.
      {"DMR_GetLastError", "pBufSize", [&] { return DMR_GetLastError(&code, buffer, nullptr); },
       PH_INVALID_INPUT_PARAMETER, nullptr},
      // Device manager: initialisation, device list, opening, maintenance.
      // Pointers that may be null get past the check and meet the device
      // manager uninitialised.
      {"DMR_Init", "pHDmr", [] { return DMR_Init(nullptr); }, DMR_INVALID_PARAMETER,
       "Invalid value for 'pHDmr'(NULL)"},
      {"DMR_GetDevice", "pHDev", [] { return DMR_GetDevice(nullptr, dmdsmSerial, "*", 0, '*'); },
       DMR_INVALID_PARAMETER, "Invalid value for 'pHDev'(NULL)"},
      {"DMR_GetDevice", "pSearchString", [&] { return DMR_GetDevice(&hDev, dmdsmSerial, nullptr, 0, '*'); },
       DMR_INVALID_PARAMETER, "Invalid value for 'pSearchString'(NULL)"},
      {"DMR_GetDeviceWithStringID", "pHDev",
       [] { return DMR_GetDeviceWithStringID(nullptr, dmdsmSerial, "*", "1", '*'); }, DMR_INVALID_PARAMETER,
       "Invalid value for 'pHDev'(NULL)"},
      {"DMR_GetDeviceWithStringID", "pSearchString",
       [&] { return DMR_GetDeviceWithStringID(&hDev, dmdsmSerial, nullptr, "1", '*'); }, DMR_INVALID_PARAMETER,
       "Invalid value for 'pSearchString'(NULL)"},
      {"DMR_GetDeviceWithStringID", "pDevID",
       [&] { return DMR_GetDeviceWithStringID(&hDev, dmdsmSerial | dmdsmUseDevID, "*", nullptr, '*'); },
       DMR_NOT_INITIALIZED, kNotInitialised},
      {"DMR_GetDeviceCount", "pDevCnt", [] { return DMR_GetDeviceCount(nullptr); }, DMR_INVALID_PARAMETER,
       "Invalid value for 'pDevCnt'(NULL)"},
      // These two test their pointers only after finding the device; before
      // DMR_Init the answer is DMR_NOT_INITIALIZED (silent for the first).
      {"DMR_GetDeviceInfo", "pInfo", [] { return DMR_GetDeviceInfo(0, nullptr, 124); }, DMR_NOT_INITIALIZED,
       nullptr},
      {"DMR_GetDeviceInfoEx", "pInfo", [&] { return DMR_GetDeviceInfoEx(1, dmditDeviceIsInUse, nullptr, &size); },
       DMR_NOT_INITIALIZED, kNotInitialised},
      {"DMR_GetDeviceInfoEx", "pInfoSize",
       [&] { return DMR_GetDeviceInfoEx(1, dmditDeviceIsInUse, buffer, nullptr); }, DMR_NOT_INITIALIZED,
       kNotInitialised},
      {"DMR_OpenDevice", "pHDrv", [] { return DMR_OpenDevice(1, nullptr); }, DMR_INVALID_PARAMETER,
       "Invalid value for 'pHDrv'(NULL)"},
      {"DMR_GetDriverHandle", "pHDrv", [] { return DMR_GetDriverHandle(1, nullptr); }, DMR_INVALID_PARAMETER,
       "Invalid value for 'pHDrv'(NULL)"},
      {"DMR_CreateUserDataEntry", "pEntryIndex", [] { return DMR_CreateUserDataEntry(1, nullptr); },
       DMR_NOT_INITIALIZED, kNotInitialised},
  };
  kt_test::expectNullPointerAnswers(cases);
}

}  // namespace
