/*
 * Checks a printf-style format against one value type and rebuilds it into a format whose
 * conversion matches the C type that the library passes. The constructor copies literal text,
 * keeps %% unchanged and rewrites the single allowed directive: flags are kept, width and
 * precision are limited to three digits each, the caller's length modifiers are dropped, and ll is
 * added for 64-bit integers. The call operators then pick the argument type from the kept
 * conversion and value type, and they print through printValue, which measures first and formats
 * second.
 */
#include "proptree/value_format.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "ktPropHandling.h"
#include "proptree/ph_error.h"

namespace kt::ph {

namespace {

// Width and precision are limited so that a format cannot ask for
// gigabytes of padding.
constexpr size_t kMaxDigits = 3;

// An unknown value type gets the empty set, so any directive in its format is rejected, while a
// format of plain text still passes.
const char* conversionsFor(int32_t valType) {
  switch (valType) {
    case PH_VT_INT32:
    case PH_VT_INT64: return "diuxXoc";
    case PH_VT_DOUBLE: return "fFeEgGaA";
    case PH_VT_POINTER: return "p";
    case PH_VT_STRING: return "s";
    default: return "";
  }
}

[[noreturn]] void rejectFormat(const std::string& format, const char* reason) {
  fail(PH_INVALID_INPUT_PARAMETER, formatText("Invalid format string '%s': %s", format.c_str(), reason));
}

template <typename T>
std::string printValue(const std::string& format, T value) {
  // The call with a null buffer and size 0 only measures. The second call writes length characters
  // plus the terminator into a buffer of length + 1. A negative length means snprintf refused the
  // format or the value.
  const int length = std::snprintf(nullptr, 0, format.c_str(), value);
  if (length < 0) fail(PH_INVALID_INPUT_PARAMETER, "The value cannot be formatted");
  std::vector<char> buffer(static_cast<size_t>(length) + 1);
  std::snprintf(buffer.data(), buffer.size(), format.c_str(), value);
  return std::string(buffer.data(), static_cast<size_t>(length));
}

}  // namespace

ValueFormat::ValueFormat(const std::string& format, int32_t valType) : valType_(valType) {
  const char* allowed = conversionsFor(valType);
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c == '\0') rejectFormat(format, "embedded zero");
    if (c != '%') {
      format_ += c;
      continue;
    }
    // %% is copied as is and does not count as the conversion, so "100%% at %d" is accepted for an
    // integer.
    if (i + 1 < format.size() && format[i + 1] == '%') {
      format_ += "%%";
      ++i;
      continue;
    }
    // A second directive is refused because each call operator passes exactly one value to
    // snprintf.
    if (hasConversion_) rejectFormat(format, "more than one conversion");
    std::string directive = "%";
    size_t j = i + 1;
    while (j < format.size() && std::strchr("-+ #0", format[j]) != nullptr) directive += format[j++];
    size_t digits = 0;
    // With kMaxDigits 3, widths up to 999 pass, and a fourth digit, as in %1000d, is rejected.
    while (j < format.size() && format[j] >= '0' && format[j] <= '9') {
      directive += format[j++];
      if (++digits > kMaxDigits) rejectFormat(format, "width too large");
    }
    if (j < format.size() && format[j] == '.') {
      directive += format[j++];
      digits = 0;
      while (j < format.size() && format[j] >= '0' && format[j] <= '9') {
        directive += format[j++];
        if (++digits > kMaxDigits) rejectFormat(format, "precision too large");
      }
    }
    // Length modifiers written by the caller are dropped; the right one for
    // the stored value is added below.
    while (j < format.size() && std::strchr("hlLqjzt", format[j]) != nullptr) ++j;
    // A trailing '%', or flags and digits with no letter after them, leave no conversion letter.
    if (j >= format.size()) rejectFormat(format, "incomplete conversion");
    const char conversion = format[j];
    // For example, %s for a PH_VT_INT32 value or %d for a PH_VT_DOUBLE value fails here.
    if (std::strchr(allowed, conversion) == nullptr || conversion == '\0') {
      rejectFormat(format, "conversion does not suit the value type");
    }
    // For int64, every conversion except %c gets ll, so "%5x" becomes "%5llx". %c keeps no
    // modifier and is printed from an int.
    if (valType == PH_VT_INT64 && conversion != 'c') directive += "ll";
    directive += conversion;
    format_ += directive;
    hasConversion_ = true;
    conversion_ = conversion;
    // i moves to the conversion letter, and the loop's ++i steps past it.
    i = j;
  }
}

std::string ValueFormat::operator()(int64_t value) const {
  // Without a conversion the format is plain text, and 0 is passed only as an argument that the
  // format never reads.
  if (!hasConversion_) return printValue(format_, 0);
  if (conversion_ == 'c') return printValue(format_, static_cast<int>(value));
  const bool isUnsigned = std::strchr("uxXo", conversion_) != nullptr;
  if (valType_ == PH_VT_INT64) {
    return isUnsigned ? printValue(format_, static_cast<unsigned long long>(value))
                      : printValue(format_, static_cast<long long>(value));
  }
  // An int32 value under an unsigned conversion is first cut to 32 bits and then read as unsigned
  // int, so -1 with %x prints ffffffff rather than sixteen f's.
  return isUnsigned ? printValue(format_, static_cast<unsigned int>(static_cast<int32_t>(value)))
                    : printValue(format_, static_cast<int>(value));
}

std::string ValueFormat::operator()(double value) const {
  return hasConversion_ ? printValue(format_, value) : printValue(format_, 0);
}

std::string ValueFormat::operator()(const void* value) const {
  return hasConversion_ ? printValue(format_, value) : printValue(format_, 0);
}

std::string ValueFormat::operator()(const std::string& value) const {
  return hasConversion_ ? printValue(format_, value.c_str()) : printValue(format_, 0);
}

// Each default passes the constructor's check for its own type. The empty default of an unknown
// type is plain text with no conversion.
std::string ValueFormat::defaultFor(int32_t valType) {
  switch (valType) {
    case PH_VT_INT32:
    case PH_VT_INT64: return "%d";
    case PH_VT_DOUBLE: return "%.3f";
    case PH_VT_POINTER: return "%p";
    case PH_VT_STRING: return "%s";
    default: return "";
  }
}

}  // namespace kt::ph
