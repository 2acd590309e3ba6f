/*
 * Keeps each thread's last error code and text, builds printf-style messages, throws the library's
 * Error, and maps codes to names. The record is thread_local, so setLastError on one thread never
 * shows in another thread's lastErrorCode. The name table is expanded from the shared error-code
 * macros and searched linearly.
 */
#include <cstdarg>
#include <cstdio>
#include <utility>
#include <vector>

#include "proptree/ph_error.h"

namespace kt::ph {

namespace {

struct LastError {
  int code = 0;
  std::string text;
};

LastError& threadRecord() {
  thread_local LastError record;
  return record;
}

struct CodeName {
  int code;
  const char* name;
};

// Each code macro entry becomes a {value, "NAME"} pair, with the name taken from the macro
// argument's own spelling.
#define KT_PH_CODE_NAME(name, value) {value, #name},
constexpr CodeName kCodeNames[] = {
    {0, "PH_NO_ERROR"},
    KT_PH_ERROR_CODES(KT_PH_CODE_NAME)
    KT_DMR_ERROR_CODES(KT_PH_CODE_NAME)
    // The four numbers of the component-tree band that carry no meaning of
    // their own still get a name, so that every code of the band has one.
    {-2007, "PH_RESERVED_ERROR_CODE"},
    {-2011, "PH_RESERVED_ERROR_CODE"},
    {-2028, "PH_RESERVED_ERROR_CODE"},
    {-2030, "PH_RESERVED_ERROR_CODE"},
};
#undef KT_PH_CODE_NAME

}  // namespace

std::string formatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // A va_list may be traversed only once, so the measuring call works on a copy and leaves the
  // original for the real write.
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  // A zero length or a negative result (an encoding error) leaves the text empty.
  if (length > 0) {
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    text.assign(buffer.data(), static_cast<size_t>(length));
  }
  va_end(args);
  return text;
}

void fail(int code, std::string message) { throw Error{code, std::move(message)}; }

void setLastError(int code, std::string text) {
  LastError& record = threadRecord();
  record.code = code;
  record.text = std::move(text);
}

int lastErrorCode() { return threadRecord().code; }

const std::string& lastErrorText() { return threadRecord().text; }

const char* errorCodeName(int code) {
  for (const CodeName& entry : kCodeNames) {
    if (entry.code == code) return entry.name;
  }
  return "UNKNOWN_ERROR_CODE";
}

}  // namespace kt::ph
