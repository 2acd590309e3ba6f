/*
 * Builds one-line error messages and exit statuses for device-manager failures. check is the entry
 * point: a non-zero result becomes a DmrError whose message composeMessage assembles as "context:
 * function failed: NAME (code): detail", leaving out the context and detail parts when they are
 * empty; the detail comes from lastErrorTextFor.
 */
#include "tools/ktdm/errors.h"

#include <vector>

#include "ktDeviceManager.h"

namespace ktdm {

namespace {

std::string composeMessage(const std::string& function, int code, const std::string& detail,
                           const std::string& context) {
  std::string message;
  if (!context.empty()) message += context + ": ";
  message += function + " failed: " + codeName(code) + " (" + std::to_string(code) + ")";
  if (!detail.empty()) message += ": " + detail;
  return message;
}

}  // namespace

DmrError::DmrError(std::string function, int code, std::string detail, std::string context)
    : std::runtime_error(composeMessage(function, code, detail, context)),
      function_(std::move(function)),
      code_(code),
      detail_(std::move(detail)) {}

// Only the not-found and already-in-use codes get their own exit statuses; every other code exits
// with 1.
ExitStatus DmrError::status() const {
  switch (code_) {
    case DMR_DEV_NOT_FOUND: return kExitNotFound;
    case DMR_DRV_ALREADY_IN_USE: return kExitBusy;
    default: return kExitFailure;
  }
}

std::string codeName(int code) {
  const char* name = DMR_ErrorCodeToString(code);
  // A null name from the library becomes "UNKNOWN".
  return name != nullptr ? name : "UNKNOWN";
}

std::string lastErrorTextFor(int code) {
  int lastCode = 0;
  size_t size = 0;
  // The first call passes a null buffer to learn the size; the extra byte allotted next keeps the
  // copy NUL-terminated.
  if (DMR_GetLastError(&lastCode, nullptr, &size) != 0 || lastCode != code || size == 0) return {};
  std::vector<char> text(size + 1, '\0');
  size_t bufSize = text.size();
  if (DMR_GetLastError(&lastCode, text.data(), &bufSize) != 0) return {};
  std::string result(text.data());
  // One line per failure: a message that spans lines is joined.
  for (char& c : result) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!result.empty() && (result.back() == ' ' || result.back() == '.')) result.pop_back();
  return result;
}

void check(const char* function, int result, const std::string& context) {
  if (result != 0) throw DmrError(function, result, lastErrorTextFor(result), context);
}

}  // namespace ktdm
