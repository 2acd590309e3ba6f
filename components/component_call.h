// Helpers shared by the OBJ_* functions: the call frame of a component
// function and the small pieces of record handling that recur in them.
//
// An OBJ_* function counts itself, answers a null pointer with
// PH_INVALID_INPUT_PARAMETER naming the parameter, and otherwise hands the
// component-tree library's status back unchanged. Nothing thrown inside may
// cross the C boundary: a kt::Ekt becomes its own code, std::bad_alloc
// DMR_OUT_OF_MEMORY.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <utility>

#include "frame/api_frame.h"
#include "ktPropHandling.h"

namespace kt::components {

template <typename Body>
int objCall(const char* function, std::initializer_list<frame::PointerArgument> pointers, Body&& body) noexcept {
  return frame::call(function, pointers, frame::ComponentShape{}, std::forward<Body>(body));
}

// Records `code` with the finished `message` as the last error and returns
// the code.
inline int refuse(int code, const char* message) noexcept {
  phSetLastError(code, message);
  return code;
}

// Buffer sizes travel to the library as 32-bit size records. A larger size
// is clamped rather than cut to its low 32 bits: the library then never
// believes a buffer smaller (or, after wrapping, empty) than it is, and it
// never writes more than 4 GiB.
constexpr uint32_t sizeRecordValue(size_t bufSize) noexcept {
  return bufSize > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                        : static_cast<uint32_t>(bufSize);
}

constexpr CompParam intRecord(int32_t value) noexcept {
  CompParam record{};
  record.type = PH_PARAM_INT32;
  record.value.intValue = value;
  return record;
}

constexpr CompParam sizeRecord(uint32_t value) noexcept {
  CompParam record{};
  record.type = PH_PARAM_SIZE;
  record.value.uintValue = value;
  return record;
}

inline CompParam textRecord(const char* text) noexcept {
  CompParam record{};
  record.type = PH_PARAM_TEXT;
  record.value.textValue = text;
  return record;
}

inline CompParam bufferRecord(char* buffer) noexcept {
  CompParam record{};
  record.type = PH_PARAM_TEXT;
  record.value.bufferValue = buffer;
  return record;
}

// Copies `text` into pBuf of bufSize bytes (bufSize >= 1), truncated to
// bufSize - 1 characters and always terminated.
void copyTruncated(const char* text, char* pBuf, size_t bufSize) noexcept;

}  // namespace kt::components
