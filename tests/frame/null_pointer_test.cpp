// Bad input at the exported boundary: every exported function that exists,
// called with a null pointer in each of its pointer arguments in turn,
// answers with its code and message and does not crash.
//
// Add one row per pointer parameter for every function as it is defined.
// The usual answer of a DMR_* function is DMR_INVALID_PARAMETER with
// "Invalid value for '<parameter>'(NULL)"; of an OBJ_* function
// PH_INVALID_INPUT_PARAMETER with the same message.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ktDeviceManager.h"
#include "ktPropHandling.h"

namespace {

struct NullPointerCase {
  const char* function;
  const char* parameter;
  std::function<int()> callWithNull;
  int expectedCode;
  // The last error the call leaves: its message, with the expected code as
  // its code. Null where the call leaves the last error as it was.
  const char* expectedMessage;
};

constexpr const char* kUntouched = "last error before the call";

// The last error as an application reads it: size first, then the text.
std::string lastErrorMessage(int* code) {
  size_t size = 0;
  if (DMR_GetLastError(code, nullptr, &size) != DMR_NO_ERROR) return "<unreadable>";
  std::string text(size, '\0');
  if (DMR_GetLastError(code, &text[0], &size) != DMR_NO_ERROR) return "<unreadable>";
  text.resize(size > 0 ? size - 1 : 0);
  return text;
}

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
  for (const NullPointerCase& c : cases) {
    SCOPED_TRACE(std::string(c.function) + "(" + c.parameter + " = NULL)");
    size = sizeof(buffer);
    phSetLastError(-1, kUntouched);
    EXPECT_EQ(c.callWithNull(), c.expectedCode);
    int lastCode = 0;
    const std::string lastMessage = lastErrorMessage(&lastCode);
    if (c.expectedMessage != nullptr) {
      EXPECT_EQ(lastCode, c.expectedCode);
      EXPECT_EQ(lastMessage, c.expectedMessage);
    } else {
      EXPECT_EQ(lastCode, -1);
      EXPECT_EQ(lastMessage, kUntouched);
    }
  }
}

}  // namespace
