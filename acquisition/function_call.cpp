/*
 * Calls driver methods: each typed operation packs its arguments into parameter records in
 * signature order and passes them to phMethCall through invoke. invoke turns a non-zero call
 * status into an exception and returns the method's own int result. Before calling, every
 * operation except callCreateMethod tests the handle with isMethodAvailable.
 */
#include "acquisition/function_call.h"

#include <string>

#include "frame/exceptions.h"
#include "kt_error_codes.h"
#include "ktPropHandling.h"

namespace kt {

namespace {

CompParam intRecord(int32_t value) {
  CompParam p{};
  p.type = PH_PARAM_INT32;
  p.value.intValue = value;
  return p;
}

CompParam textRecord(const char* text) {
  CompParam p{};
  p.type = PH_PARAM_TEXT;
  p.value.textValue = text;
  return p;
}

int notAvailable() {
  setLastError(DMR_FEATURE_NOT_AVAILABLE, "Requested function is not available");
  return DMR_FEATURE_NOT_AVAILABLE;
}

// The status reports whether the call itself succeeded; result is the value the method returned.
int32_t invoke(const HOBJ& method, CompParam* records, uint32_t count) {
  int32_t result = 0;
  const int status = phMethCall(method, records, count, &result, PH_FLAG_OWNER);
  if (status != 0) throwForStatus(method, status);
  return result;
}

}  // namespace

IFunctionCall::~IFunctionCall() = default;

// The two queries run in order: a failing or zero usable query ends the test, and only then must
// the component's type be PH_CT_METHOD.
bool IFunctionCall::isMethodAvailable(HOBJ method) noexcept {
  if (method == INVALID_ID) return false;
  CompParam result{};
  if (phCompGetParam(method, PH_QUERY_USABLE, nullptr, 0, &result, 1, PH_FLAG_OWNER) != 0 ||
      result.value.intValue == 0) {
    return false;
  }
  return phCompGetParam(method, PH_QUERY_TYPE, nullptr, 0, &result, 1, PH_FLAG_OWNER) == 0 &&
         result.value.intValue == PH_CT_METHOD;
}

int IFunctionCall::callMethod(const HOBJ& method) const {
  if (!isMethodAvailable(method)) return notAvailable();
  const int32_t result = invoke(method, nullptr, 0);
  if (result != 0) {
    // The name is taken from the component itself, so the recorded message names the method that
    // ran.
    const std::string message =
        "Calling function '" + componentName(method) + "' returned " + std::to_string(result);
    setLastError(result, message);
  }
  return result;
}

int IFunctionCall::callMethodI(const HOBJ& method, int32_t a) const {
  if (!isMethodAvailable(method)) return notAvailable();
  CompParam records[] = {intRecord(a)};
  return invoke(method, records, 1);
}

int IFunctionCall::callMethodII(const HOBJ& method, int32_t a, int32_t b) const {
  if (!isMethodAvailable(method)) return notAvailable();
  CompParam records[] = {intRecord(a), intRecord(b)};
  return invoke(method, records, 2);
}

int IFunctionCall::callMethodS(const HOBJ& method, const char* text) const {
  if (!isMethodAvailable(method)) return notAvailable();
  CompParam records[] = {textRecord(text)};
  return invoke(method, records, 1);
}

int IFunctionCall::callMethodSII(const HOBJ& method, const char* text, int32_t a, int32_t b) const {
  if (!isMethodAvailable(method)) return notAvailable();
  CompParam records[] = {textRecord(text), intRecord(a), intRecord(b)};
  return invoke(method, records, 3);
}

int IFunctionCall::callCreateMethod(const HOBJ& method, const char* name, const char* parent,
                                    int32_t* pResult) const {
  // The third record is preset to -1 and turned into an in/out record; if the method leaves it
  // untouched, *pResult receives -1.
  CompParam records[] = {textRecord(name), textRecord(parent), intRecord(-1)};
  records[2].type = PH_PARAM_INOUT_INT;
  const int32_t result = invoke(method, records, 3);
  if (pResult != nullptr) *pResult = records[2].value.intValue;
  return result;
}

void IFunctionCall::callUpdate(const HOBJ& method) const {
  // An unavailable method is skipped silently with no error recorded; a failing call still throws
  // from invoke.
  if (!isMethodAvailable(method)) return;
  invoke(method, nullptr, 0);
}

}  // namespace kt
