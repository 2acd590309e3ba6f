// Calling a driver's methods. A driver publishes its functions as method
// components whose names carry their signature ("ImageRequestWaitFor@iii");
// the typed operations here pass the matching parameter records.
#pragma once

#include <cstdint>

#include "kt_types.h"

namespace kt {

class IFunctionCall {
 public:
  IFunctionCall() = default;
  virtual ~IFunctionCall();

  // Whether h names a usable method component.
  static bool isMethodAvailable(HOBJ method) noexcept;

  // The call operations. Each checks availability first (except
  // callCreateMethod and callUpdate): an unavailable method records
  // DMR_FEATURE_NOT_AVAILABLE with "Requested function is not available" and
  // returns that code. A failing call itself throws the translated exception.
  // The result is the method's own result; callMethod also records a
  // non-zero result as the last error, naming the method.
  int callMethod(const HOBJ& method) const;                                      // "@i"
  int callMethodI(const HOBJ& method, int32_t a) const;                          // "@ii"
  int callMethodII(const HOBJ& method, int32_t a, int32_t b) const;              // "@iii"
  int callMethodS(const HOBJ& method, const char* text) const;                   // "@is"
  int callMethodSII(const HOBJ& method, const char* text, int32_t a, int32_t b) const;  // "@isii"
  // "@iss" with an in/out record; the value the method leaves there is
  // written to *pResult when pResult is not null. No availability check.
  int callCreateMethod(const HOBJ& method, const char* name, const char* parent, int32_t* pResult) const;
  // "@v": called only when available; its result is ignored.
  void callUpdate(const HOBJ& method) const;
};

}  // namespace kt
