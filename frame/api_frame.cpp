/*
 * Implements the frame's error reporting: the null-pointer answer, recording a code and message as
 * the last error, and the handler shapes that turn an exception into a result code. vformat and
 * formatText build messages of any length. fail and failf record the message through setLastError.
 * The shapes log through logger() and then go through fail. handleForeignException rethrows the
 * exception in flight to sort it by type, so it only works inside the catch handler that run
 * provides.
 */
#include "frame/api_frame.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "ktPropHandling.h"
#include "logging/log_msg_writer.h"

namespace kt::frame {

namespace {

// The prefix alone picks the code family: "OBJ_ExportList" matches, while "DMR_GetDeviceCount"
// does not. strncmp stops at the first difference, so a name shorter than four characters is never
// read past its end.
bool isComponentFunction(const char* function) { return std::strncmp(function, "OBJ_", 4) == 0; }

// printf-style formatting into a string of any length.
std::string vformat(const char* pattern, va_list args) {
  // vsnprintf consumes its va_list, so the sizing pass works on a copy and `args` stays usable for
  // the writing pass.
  va_list sizing;
  va_copy(sizing, args);
  const int length = std::vsnprintf(nullptr, 0, pattern, sizing);
  va_end(sizing);
  // A negative result (an encoding error) or zero gives an empty string. Example: "%d" with 42
  // gives length 2, so the buffer holds 3 characters, including the terminator.
  if (length <= 0) return std::string();
  std::vector<char> text(static_cast<size_t>(length) + 1);
  std::vsnprintf(text.data(), text.size(), pattern, args);
  return std::string(text.data(), static_cast<size_t>(length));
}

// The attribute lets GCC check the arguments against `pattern`.
std::string formatText(const char* pattern, ...) KT_PRINTF_FUNCTION(1, 2);
std::string formatText(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  std::string text = vformat(pattern, args);
  va_end(args);
  return text;
}

}  // namespace

int fail(int code, const std::string& message) noexcept {
  setLastError(code, message);
  return code;
}

int failf(int code, const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  // va_start comes before the try and va_end after it, so the list is ended on both paths.
  try {
    setLastError(code, vformat(format, args));
  } catch (const std::bad_alloc&) {
    // The code still reaches the caller; only the message is lost.
    setLastError(code, std::string());
  }
  va_end(args);
  return code;
}

int answerNullPointer(const char* function, const char* parameter) noexcept {
  const int code = isComponentFunction(function) ? PH_INVALID_INPUT_PARAMETER : DMR_INVALID_PARAMETER;
  // A fixed buffer: the answer to a bad argument must not fail for lack of
  // memory. Parameter names are short.
  char message[128];
  std::snprintf(message, sizeof(message), "Invalid value for '%s'(NULL)", parameter);
  phSetLastError(code, message);
  return code;
}

// The first null pointer in list order is the one named, and the rest are not looked at.
int checkPointers(const char* function, std::initializer_list<PointerArgument> pointers) noexcept {
  for (const PointerArgument& p : pointers) {
    if (p.isNull) return answerNullPointer(function, p.name);
  }
  return DMR_NO_ERROR;
}

bool listUsable(HOBJ list) noexcept {
  if (list == 0 || list == INVALID_ID) return false;
  // Both must hold: the query itself succeeds, and it reports a nonzero usable value.
  CompParam result{};
  return phCompGetParam(list, PH_QUERY_USABLE, nullptr, 0, &result, 1, PH_FLAG_OWNER) == 0 &&
         result.value.intValue != 0;
}

int DeviceManagerShape::handle(const char* function, const Ekt& e) const noexcept {
  logger().logError("%s: %s(%d).\n", function, e.getMessage().c_str(), e.getErrorCode());
  return fail(e.getErrorCode(), e.getMessage());
}

int DeviceFunctionShape::handle(const char* function, const Ekt& e) const noexcept {
  // These two cases are recorded without logging. Any other Ekt is passed to a temporary
  // DeviceManagerShape, which logs it.
  if (dynamic_cast<const ENotAMethod*>(&e) != nullptr) {
    return fail(DMR_FUNCTION_NOT_IMPLEMENTED, e.getMessage());
  }
  if (dynamic_cast<const EComponentNotFound*>(&e) != nullptr) {
    return fail(DMR_FEATURE_NOT_AVAILABLE, e.getMessage());
  }
  return DeviceManagerShape().handle(function, e);
}

int SummaryShape::handle(const char* function, const Ekt& e) const noexcept {
  try {
    // The message is passed before the code, so `textFormat` must have its %s before its %d. If
    // formatting runs out of memory, the fixed code is still returned, with an empty message.
    const std::string text = formatText(textFormat, e.getMessage().c_str(), e.getErrorCode());
    logger().logError("%s(%d): %s.\n", function, line, text.c_str());
    return fail(code, text);
  } catch (const std::bad_alloc&) {
    return fail(code, std::string());
  }
}

int handleForeignException(const char* function) noexcept {
  try {
    // Rethrows the current exception so the catches below can sort it. bad_alloc is caught before
    // std::exception because it derives from it.
    throw;
  } catch (const std::bad_alloc&) {
    logger().logError("%s: %s(%d).\n", function, "Out of memory", DMR_OUT_OF_MEMORY);
    phSetLastError(DMR_OUT_OF_MEMORY, "Out of memory");
    return DMR_OUT_OF_MEMORY;
  } catch (const std::exception& e) {
    logger().logError("%s: %s(%d).\n", function, e.what(), DMR_INTERNAL_ERROR);
    phSetLastError(DMR_INTERNAL_ERROR, e.what());
    return DMR_INTERNAL_ERROR;
  } catch (...) {
    logger().logError("%s: %s(%d).\n", function, "Unknown exception", DMR_INTERNAL_ERROR);
    phSetLastError(DMR_INTERNAL_ERROR, "Unknown exception");
    return DMR_INTERNAL_ERROR;
  }
}

}  // namespace kt::frame
