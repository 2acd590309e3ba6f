// The frame every exported function runs in. In this order:
//  1. the call is counted under the function's name (also when it is
//     rejected afterwards);
//  2. pointer arguments are checked; a null one is answered at once with
//     DMR_INVALID_PARAMETER (DMR_* functions) or PH_INVALID_INPUT_PARAMETER
//     (OBJ_* functions) and the message "Invalid value for '<name>'(NULL)";
//  3. the body runs inside one handler of the function's shape, which turns
//     a kt::Ekt into a result code and a last error. Locks are taken inside
//     the body with the scope guards of logging/sync_objects.h, so they are
//     released on every way out, before the handler reports.
//
// A function names its shape and states its own checks; the frame does the
// rest:
//
//   int DMR_GetDeviceCount(unsigned int* pDevCnt) {
//     return kt::frame::call(__func__, {KT_ARG(pDevCnt)},
//                            kt::frame::SummaryShape{"Internal error: %s(%d)",
//                                                    DMR_INTERNAL_ERROR, __LINE__},
//                            [&] { ...; return DMR_NO_ERROR; });
//   }
//
// `__func__` is the function's one name literal: its address keys the call
// statistics, and its text is the name as exported.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "frame/call_statistics.h"
#include "frame/exceptions.h"
#include "frame/library_globals.h"
#include "kt_error_codes.h"
#include "kt_types.h"

#if defined(__GNUC__)
#define KT_PRINTF_FUNCTION(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define KT_PRINTF_FUNCTION(fmtIndex, firstArg)
#endif

namespace kt {

// Counts one call of the exported function whose name literal is `name`.
inline void countCall(const char* name) noexcept { callStatistics().countCall(name); }

namespace frame {

// A pointer argument and its name as the public header declares it.
struct PointerArgument {
  bool isNull;
  const char* name;
};

template <typename T>
constexpr PointerArgument pointerArgument(const T* pointer, const char* name) noexcept {
  return PointerArgument{pointer == nullptr, name};
}

// KT_ARG(pDevCnt) names the argument by its own spelling, so the message can
// never drift from the declaration.
#define KT_ARG(pointer) ::kt::frame::pointerArgument((pointer), #pointer)

// Records `code` with `message` as the last error and returns `code`.
int fail(int code, const std::string& message) noexcept;
// The same with a printf-style message.
int failf(int code, const char* format, ...) noexcept KT_PRINTF_FUNCTION(2, 3);

// The null-pointer answer of the exported function `function` for its
// parameter `parameter`: records "Invalid value for '<parameter>'(NULL)"
// with DMR_INVALID_PARAMETER (-2108), or PH_INVALID_INPUT_PARAMETER (-2029)
// for OBJ_* functions, and returns that code.
int answerNullPointer(const char* function, const char* parameter) noexcept;

// 0 when none of `pointers` is null; otherwise the null-pointer answer for
// the first null one.
int checkPointers(const char* function, std::initializer_list<PointerArgument> pointers) noexcept;

// Whether a list handle of the device manager (such as the "Devices" list)
// names a list that exists and is usable. 0 and INVALID_ID stand for a list
// that has not been created. A device-manager function that needs the list
// answers DMR_NOT_INITIALIZED (-2104) when it is not usable.
bool listUsable(HOBJ list) noexcept;

// ---------------------------------------------------------------------------
// Handler shapes: what a function does with a kt::Ekt that leaves its body.

// Logs "<function>: <message>(<code>)." with logError, records the
// exception's code and message, and returns the code.
struct DeviceManagerShape {
  int handle(const char* function, const Ekt& e) const noexcept;
};

// For functions that call a driver method: a missing method gives
// DMR_FUNCTION_NOT_IMPLEMENTED (-2126), a missing component
// DMR_FEATURE_NOT_AVAILABLE (-2127), each recorded with the exception's
// message; everything else as DeviceManagerShape.
struct DeviceFunctionShape {
  int handle(const char* function, const Ekt& e) const noexcept;
};

// Formats the exception's message and code into `textFormat` (a "%s" and a
// "%d"), logs the text with logError as "<function>(<line>): <text>." and
// records it under the fixed `code`, which it returns.
struct SummaryShape {
  const char* textFormat;
  int32_t code;
  int line;
  int handle(const char* function, const Ekt& e) const noexcept;
};

// Every exception becomes `code` with nothing recorded.
struct SilentShape {
  int32_t code;
  int handle(const char*, const Ekt&) const noexcept { return code; }
};

// For OBJ_* functions, which report the component-tree library's status:
// the exception's code is returned; its message is already the library's
// last error.
struct ComponentShape {
  int handle(const char*, const Ekt& e) const noexcept { return e.getErrorCode(); }
};

// Exceptions from outside the kt::Ekt family must not cross the C boundary
// either: std::bad_alloc becomes DMR_OUT_OF_MEMORY, anything else
// DMR_INTERNAL_ERROR; both are logged and recorded. Call only from a catch
// handler.
int handleForeignException(const char* function) noexcept;

// Runs `body` (returning the result code) in the handler of `shape`.
template <typename Shape, typename Body>
int run(const char* function, const Shape& shape, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const Ekt& e) {
    return shape.handle(function, e);
  } catch (...) {
    return handleForeignException(function);
  }
}

// The whole frame: counts the call, answers null pointers, runs the body.
template <typename Shape, typename Body>
int call(const char* function, std::initializer_list<PointerArgument> pointers, const Shape& shape,
         Body&& body) noexcept {
  countCall(function);
  if (const int result = checkPointers(function, pointers)) return result;
  return run(function, shape, std::forward<Body>(body));
}

}  // namespace frame
}  // namespace kt
