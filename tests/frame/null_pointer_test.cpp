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
  // its code. Null where the call succeeds and the last error stays as it
  // was.
  const char* expectedMessage;
};

constexpr const char* kUntouched = "last error before the call";

std::string lastErrorMessage(int* code) {
  size_t size = 0;
  if (phGetLastError(code, nullptr, &size) != 0) return "<unreadable>";
  std::string text(size, '\0');
  if (phGetLastError(code, &text[0], &size) != 0) return "<unreadable>";
  text.resize(size > 0 ? size - 1 : 0);
  return text;
}

TEST(NullPointerArguments, AreAnsweredWithTheirCodeAndMessage) {
  int code = 0;
  char buffer[64];
  size_t size = sizeof(buffer);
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
    } else if (c.expectedCode == DMR_NO_ERROR) {
      EXPECT_EQ(lastCode, -1);
      EXPECT_EQ(lastMessage, kUntouched);
    }
  }
}

}  // namespace
