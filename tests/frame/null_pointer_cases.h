// Bad input at the exported boundary: a table of calls, each with a null
// pointer in one argument, and the code and message each must answer with.
// Every subsystem keeps its own table in its own test folder and runs it
// through expectNullPointerAnswers.
//
// The usual answer of a DMR_* function is DMR_INVALID_PARAMETER with
// "Invalid value for '<parameter>'(NULL)"; of an OBJ_* function
// PH_INVALID_INPUT_PARAMETER with the same message.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ktDeviceManager.h"
#include "ktPropHandling.h"

namespace kt_test {

struct NullPointerCase {
  const char* function;
  const char* parameter;
  std::function<int()> callWithNull;
  int expectedCode;
  // The last error the call leaves: its message, with the expected code as
  // its code. Null where the call leaves the last error as it was.
  const char* expectedMessage;
};

inline constexpr const char* kUntouchedLastError = "last error before the call";

// The last error as an application reads it: size first, then the text.
inline std::string lastErrorMessage(int* code) {
  size_t size = 0;
  if (DMR_GetLastError(code, nullptr, &size) != DMR_NO_ERROR) return "<unreadable>";
  std::string text(size, '\0');
  if (DMR_GetLastError(code, &text[0], &size) != DMR_NO_ERROR) return "<unreadable>";
  text.resize(size > 0 ? size - 1 : 0);
  return text;
}

template <size_t N>
void expectNullPointerAnswers(const NullPointerCase (&cases)[N]) {
  for (const NullPointerCase& c : cases) {
    SCOPED_TRACE(std::string(c.function) + "(" + c.parameter + " = NULL)");
    phSetLastError(-1, kUntouchedLastError);
    EXPECT_EQ(c.callWithNull(), c.expectedCode);
    int lastCode = 0;
    const std::string lastMessage = lastErrorMessage(&lastCode);
    if (c.expectedMessage != nullptr) {
      EXPECT_EQ(lastCode, c.expectedCode);
      EXPECT_EQ(lastMessage, c.expectedMessage);
    } else {
      EXPECT_EQ(lastCode, -1);
      EXPECT_EQ(lastMessage, kUntouchedLastError);
    }
  }
}

}  // namespace kt_test
