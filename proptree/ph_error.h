// Failures inside the library travel as kt::ph::Error; the exported
// functions turn them into a status code and the thread's last error.
#pragma once

#include <cstdint>
#include <string>

#include "ktPropHandling.h"

namespace kt::ph {

struct Error {
  int code;
  std::string message;
};

// printf-style formatting into a std::string (only for the library's own
// constant formats).
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

[[noreturn]] void fail(int code, std::string message);

// The calling thread's last error.
void setLastError(int code, std::string text);
int lastErrorCode();
const std::string& lastErrorText();

// The name of a code, never null.
const char* errorCodeName(int code);

// "Invalid value for 'name'(NULL)" when the pointer is null.
template <typename T>
void requirePointer(const T* pointer, const char* name) {
  if (pointer == nullptr) fail(PH_INVALID_INPUT_PARAMETER, formatText("Invalid value for '%s'(NULL)", name));
}

}  // namespace kt::ph
