// printf-style formats of property values. A format comes from outside (a
// driver or an application), so it is checked before it is used: at most
// one conversion, which must suit the value's type; the library then
// supplies the length modifier itself.
#pragma once

#include <cstdint>
#include <string>

namespace kt::ph {

class ValueFormat {
 public:
  // Parses format for values of valType (PH_VT_*); throws
  // PH_INVALID_INPUT_PARAMETER for a format that does not suit.
  ValueFormat(const std::string& format, int32_t valType);

  std::string operator()(int64_t value) const;  // int32 and int64 values
  std::string operator()(double value) const;
  std::string operator()(const void* value) const;
  std::string operator()(const std::string& value) const;

  // The format a property gets when none is given.
  static std::string defaultFor(int32_t valType);

 private:
  std::string format_;  // complete printf format with the length modifier in place
  bool hasConversion_ = false;
  char conversion_ = 0;
  int32_t valType_;
};

}  // namespace kt::ph
