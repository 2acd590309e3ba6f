/*
 * Holds a property's values in one of three arrays chosen by its value type: numbers for int32,
 * int64, double and pointer; shared texts; and shared byte blobs. It also keeps a copy of the
 * defaults, taken at construction. Input arrives as typed elements or as text. Text is first
 * looked up in the translation dictionary and otherwise parsed by the type's parser, and
 * checkNumber enforces limits, step width and the dictionary. The assign, resize, remove and
 * replace methods return whether the stored values actually changed, so callers can skip work for
 * writes that change nothing.
 */
#include "proptree/property.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "proptree/hex_text.h"
#include "proptree/ph_error.h"
#include "proptree/value_format.h"

namespace kt::ph {

namespace {

// Strips spaces, tabs and line breaks at both ends. An all-blank text becomes empty, which the
// parsers then reject.
std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

[[noreturn]] void invalidText(const std::string& text) {
  fail(PH_INVALID_VALUE, formatText("'%s' is not a valid value for this property", text.c_str()));
}

// Decimal, or hexadecimal after "0x"; an optional sign. Out-of-range values
// report PH_VAL_TOO_LARGE or PH_VAL_TOO_SMALL.
int64_t parseInteger(const std::string& original, int64_t lowest, int64_t highest) {
  const std::string text = trimmed(original);
  size_t pos = 0;
  bool negative = false;
  // Only one leading sign is consumed; a second sign reaches from_chars on an unsigned type and is
  // rejected as invalid.
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  int base = 10;
  // Base 16 needs at least one digit after the prefix: "0x" alone stays decimal, parses the 0 and
  // then fails because "x" is left over.
  if (text.size() - pos > 2 && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
    base = 16;
    pos += 2;
  }
  // An empty text or a lone sign has no digits and is invalid.
  if (pos >= text.size()) invalidText(original);
  uint64_t magnitude = 0;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data() + pos, end, magnitude, base);
  // A magnitude beyond uint64 is reported by its sign, so "-99999999999999999999" gives
  // PH_VAL_TOO_SMALL.
  if (result.ec == std::errc::result_out_of_range) {
    fail(negative ? PH_VAL_TOO_SMALL : PH_VAL_TOO_LARGE, formatText("Value '%s' is out of range", original.c_str()));
  }
  if (result.ec != std::errc() || result.ptr != end) invalidText(original);
  // Compare magnitudes without overflowing: the most negative value has a
  // magnitude one larger than the most positive.
  if (negative) {
    // For int32, lowest + 1 = -2147483647, negated 2147483647, plus one 2147483648; so
    // "-2147483648" is accepted and "-2147483649" fails.
    const uint64_t limit = static_cast<uint64_t>(-(lowest + 1)) + 1;
    if (magnitude > limit) fail(PH_VAL_TOO_SMALL, formatText("Value '%s' is too small", original.c_str()));
    // The limit case returns lowest directly because converting a magnitude of 2^63 to int64
    // before negating would overflow.
    return magnitude == limit ? lowest : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > static_cast<uint64_t>(highest)) {
    fail(PH_VAL_TOO_LARGE, formatText("Value '%s' is too large", original.c_str()));
  }
  return static_cast<int64_t>(magnitude);
}

double parseDouble(const std::string& original) {
  const std::string text = trimmed(original);
  size_t pos = text.empty() || text[0] != '+' ? 0 : 1;  // from_chars refuses a leading '+'
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data() + pos, end, value);
  // The check text.size() == pos catches empty text and a lone '+'. The remaining checks reject
  // partial parses such as "1.5x".
  if (text.size() == pos || result.ec != std::errc() || result.ptr != end) invalidText(original);
  return value;
}

std::string blobText(const Blob& blob) { return hexText(blob->data(), blob->size()); }

// Writes source over values from index on, grows the array with zero to fit, and reports whether
// the size or any element changed. Example: three values, index 4, two sources: the array grows to
// 6, slot 3 becomes zero, and slots 4 and 5 take the sources.
template <typename T, typename Equal>
bool assignRange(std::vector<T>& values, uint32_t index, const std::vector<T>& source, const T& zero,
                 Equal equal) {
  bool changed = false;
  const size_t needed = static_cast<size_t>(index) + source.size();
  if (values.size() < needed) {
    values.resize(needed, zero);
    changed = true;
  }
  for (size_t i = 0; i < source.size(); ++i) {
    T& target = values[index + i];
    // Elements that already compare equal are left in place, so a shared text or blob keeps its
    // identity and an unchanged write reports false.
    if (!equal(target, source[i])) {
      target = source[i];
      changed = true;
    }
  }
  return changed;
}

// Pointer identity is a fast path; otherwise the contents decide, so two separately made equal
// strings count as the same.
bool sameText(const Text& a, const Text& b) { return a == b || *a == *b; }
bool sameBlob(const Blob& a, const Blob& b) { return a == b || *a == *b; }

Blob emptyBlob() { return std::make_shared<const std::vector<uint8_t>>(); }

}  // namespace

// The defaults are the zero or empty values of the initial count, copied only after resize has
// created them.
Property::Property(int32_t valType, uint32_t count, uint32_t maxCountIn)
    : maxCount(maxCountIn), valType_(valType) {
  resize(count);
  defaults_ = values_;
}

bool Property::isNumeric() const {
  return valType_ == PH_VT_INT32 || valType_ == PH_VT_INT64 || valType_ == PH_VT_DOUBLE;
}

bool Property::isIntegral() const { return valType_ == PH_VT_INT32 || valType_ == PH_VT_INT64; }

// Pointer properties share the numbers array with the arithmetic types.
uint32_t Property::count() const {
  switch (valType_) {
    case PH_VT_STRING: return static_cast<uint32_t>(values_.texts.size());
    case PH_VT_BINARY: return static_cast<uint32_t>(values_.blobs.size());
    default: return static_cast<uint32_t>(values_.numbers.size());
  }
}

Number Property::numberFromElement(const PHValue& element, int32_t bufferType) const {
  Number number{};
  // Text input goes through the dictionary and parser whatever the numeric type. Only pointer
  // properties refuse it, and a null text pointer is an input error.
  if (bufferType == PH_VT_STRING) {
    if (valType_ == PH_VT_POINTER) fail(PH_INVALID_VALUE_TYPE, "A pointer property cannot be set from a text");
    if (element.textValue == nullptr) fail(PH_INVALID_INPUT_PARAMETER, "Invalid value for a text element(NULL)");
    return numberFromText(element.textValue);
  }
  switch (valType_) {
    case PH_VT_INT32:
      if (bufferType == PH_VT_INT32) {
        number.i = element.intValue;
      } else if (bufferType == PH_VT_INT64) {
        // The int64 element itself always fits, so the int32 range is checked here; the property's
        // own limits are left to checkNumber.
        if (element.int64Value > std::numeric_limits<int32_t>::max()) {
          fail(PH_VAL_TOO_LARGE, formatText("Value %lld does not fit a 32-bit property", static_cast<long long>(element.int64Value)));
        }
        if (element.int64Value < std::numeric_limits<int32_t>::min()) {
          fail(PH_VAL_TOO_SMALL, formatText("Value %lld does not fit a 32-bit property", static_cast<long long>(element.int64Value)));
        }
        number.i = element.int64Value;
      } else {
        fail(PH_INVALID_VALUE_TYPE, "This value type cannot be written to an int32 property");
      }
      return number;
    case PH_VT_INT64:
      if (bufferType == PH_VT_INT32) {
        number.i = element.intValue;
      } else if (bufferType == PH_VT_INT64) {
        number.i = element.int64Value;
      } else {
        fail(PH_INVALID_VALUE_TYPE, "This value type cannot be written to an int64 property");
      }
      return number;
    case PH_VT_DOUBLE:
      if (bufferType == PH_VT_DOUBLE) {
        number.d = element.doubleValue;
      } else if (bufferType == PH_VT_INT32) {
        // Integers widen to double; int64 values beyond 2^53 may lose their low bits.
        number.d = element.intValue;
      } else if (bufferType == PH_VT_INT64) {
        number.d = static_cast<double>(element.int64Value);
      } else {
        fail(PH_INVALID_VALUE_TYPE, "This value type cannot be written to a double property");
      }
      return number;
    case PH_VT_POINTER:
      // Pointers move only between pointer buffers and pointer properties; there is no conversion
      // from or to numbers.
      if (bufferType != PH_VT_POINTER) fail(PH_INVALID_VALUE_TYPE, "Only pointers can be written to a pointer property");
      number.p = element.pointerValue;
      return number;
    default:
      fail(PH_INVALID_VALUE_TYPE, "This property does not hold numbers");
  }
}

// An exact dictionary key wins over parsing. Matching here is case-sensitive and untrimmed, unlike
// the parsers, which trim whitespace.
Number Property::numberFromText(const std::string& text) const {
  for (const auto& entry : dictionary) {
    if (*entry.first == text) return entry.second;
  }
  return storageNumber(text);
}

// Parses text in the type's own syntax without consulting the dictionary. Pointer, string and
// binary properties fail.
Number Property::storageNumber(const std::string& text) const {
  Number number{};
  switch (valType_) {
    case PH_VT_INT32:
      number.i = parseInteger(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
      return number;
    case PH_VT_INT64:
      number.i = parseInteger(text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
      return number;
    case PH_VT_DOUBLE:
      number.d = parseDouble(text);
      return number;
    default:
      fail(PH_INVALID_VALUE_TYPE, "This property does not hold numbers");
  }
}

// Types other than int32, int64 and double return at once. The others are checked against the
// maximum, the minimum, and the step width counted from the minimum (or zero). Last comes the
// dictionary, unless allowAnyValue is set.
void Property::checkNumber(Number value) const {
  if (isIntegral()) {
    if (maxValue && value.i > maxValue->i) {
      fail(PH_VAL_TOO_LARGE, formatText("Value %lld is larger than the maximum %lld", static_cast<long long>(value.i), static_cast<long long>(maxValue->i)));
    }
    if (minValue && value.i < minValue->i) {
      fail(PH_VAL_TOO_SMALL, formatText("Value %lld is smaller than the minimum %lld", static_cast<long long>(value.i), static_cast<long long>(minValue->i)));
    }
    if (stepWidth && stepWidth->i > 0) {
      const int64_t base = minValue ? minValue->i : 0;
      // The distance's magnitude, in unsigned arithmetic: it may exceed
      // int64, and a value below the base (no minimum, negative values)
      // must be measured downwards, since wrapping modulo 2^64 would change
      // the remainder.
      const uint64_t distance = value.i >= base ? static_cast<uint64_t>(value.i) - static_cast<uint64_t>(base)
                                                : static_cast<uint64_t>(base) - static_cast<uint64_t>(value.i);
      // Example: minimum 3, step 5: 13 gives distance 10 and passes, 14 gives 11 and fails. With
      // no minimum, -7 gives distance 7, remainder 2, and fails.
      if (distance % static_cast<uint64_t>(stepWidth->i) != 0) {
        fail(PH_INVALID_VALUE, formatText("Value %lld is not a multiple of the step width %lld", static_cast<long long>(value.i), static_cast<long long>(stepWidth->i)));
      }
    }
  } else if (valType_ == PH_VT_DOUBLE) {
    // NaN would pass every comparison below, so a property with a minimum or maximum refuses it
    // outright; without either, NaN is accepted.
    if ((maxValue || minValue) && std::isnan(value.d)) fail(PH_INVALID_VALUE, "NaN is not a valid value for a limited property");
    if (maxValue && value.d > maxValue->d) fail(PH_VAL_TOO_LARGE, formatText("Value %g is larger than the maximum %g", value.d, maxValue->d));
    if (minValue && value.d < minValue->d) fail(PH_VAL_TOO_SMALL, formatText("Value %g is smaller than the minimum %g", value.d, minValue->d));
    if (stepWidth && stepWidth->d > 0) {
      const double base = minValue ? minValue->d : 0.0;
      // Rounding can leave the remainder just below the step instead of near zero, so both ends
      // are tolerated. Example: step 0.1, value 0.3: fmod gives about 0.09999999999999998, step
      // minus rest is far below 1e-10, and the value passes.
      const double rest = std::fabs(std::fmod(value.d - base, stepWidth->d));
      const double tolerance = 1e-9 * stepWidth->d;
      if (rest > tolerance && stepWidth->d - rest > tolerance) {
        fail(PH_INVALID_VALUE, formatText("Value %g is not a multiple of the step width %g", value.d, stepWidth->d));
      }
    }
  } else {
    return;
  }
  // With allowAnyValue the dictionary only names values; without it, the value must equal one of
  // the entries.
  if (!dictionary.empty() && !allowAnyValue) {
    for (const auto& entry : dictionary) {
      if (sameNumber(entry.second, value)) return;
    }
    fail(PH_INVALID_VALUE, "The value is not one of the values of the translation dictionary");
  }
}

void Property::checkBlobSize(size_t size) const {
  // maxBinarySize counts bytes; a size equal to it is allowed.
  if (size > maxBinarySize) {
    fail(PH_VAL_TOO_LARGE, formatText("%zu bytes exceed the maximum binary size of %u bytes", size, maxBinarySize));
  }
}

// Compares the union member the value type uses; int32 and int64 both use the integer member.
bool Property::sameNumber(Number a, Number b) const {
  switch (valType_) {
    case PH_VT_DOUBLE: return a.d == b.d;
    case PH_VT_POINTER: return a.p == b.p;
    default: return a.i == b.i;
  }
}

std::string Property::formatted(uint32_t index, const std::string& format) const {
  // An empty format falls back to the type's default format.
  const ValueFormat formatter(format.empty() ? ValueFormat::defaultFor(valType_) : format, valType_);
  switch (valType_) {
    case PH_VT_INT32:
    case PH_VT_INT64: return formatter(values_.numbers[index].i);
    case PH_VT_DOUBLE: return formatter(values_.numbers[index].d);
    case PH_VT_POINTER: return formatter(static_cast<const void*>(values_.numbers[index].p));
    case PH_VT_STRING: return formatter(*values_.texts[index]);
    default: return blobText(values_.blobs[index]);
  }
}

std::string Property::valueText(uint32_t index, const std::string& explicitFormat,
                                const std::string& ownFormat, bool useDictionary) const {
  // Binary values take no format: an explicit one is an error, and the dictionary never applies.
  if (valType_ == PH_VT_BINARY) {
    if (!explicitFormat.empty()) fail(PH_INVALID_INPUT_PARAMETER, "Binary values cannot be formatted");
    return blobText(values_.blobs[index]);
  }
  // Order: an explicit format wins, then the dictionary name for the current number when
  // useDictionary is set, then the property's own format. Example: dictionary {"Off": 0} and value
  // 0 give "Off" with no explicit format; with an explicit format the number itself is formatted.
  if (!explicitFormat.empty()) return formatted(index, explicitFormat);
  if (useDictionary && isNumeric()) {
    for (const auto& entry : dictionary) {
      if (sameNumber(entry.second, values_.numbers[index])) return *entry.first;
    }
  }
  return formatted(index, ownFormat);
}

// Storage form, independent of formats and the dictionary: decimal integers, the shortest double
// text that reads back to the same value, the text itself, hex for binary, and empty text for
// pointers.
std::string Property::storageText(uint32_t index) const {
  switch (valType_) {
    case PH_VT_INT32:
    case PH_VT_INT64: return std::to_string(values_.numbers[index].i);
    case PH_VT_DOUBLE: {
      char buffer[64];
      const auto result = std::to_chars(buffer, buffer + sizeof buffer, values_.numbers[index].d);
      return std::string(buffer, result.ptr);
    }
    case PH_VT_STRING: return *values_.texts[index];
    case PH_VT_BINARY: return blobText(values_.blobs[index]);
    default: return std::string();
  }
}

bool Property::assignNumbers(uint32_t index, const std::vector<Number>& numbers) {
  return assignRange(values_.numbers, index, numbers, Number{}, [this](Number a, Number b) { return sameNumber(a, b); });
}

bool Property::assignTexts(uint32_t index, const std::vector<Text>& texts) {
  return assignRange(values_.texts, index, texts, emptyText(), sameText);
}

// A blob write is a one-element range write, so writing past the end grows the array with empty
// blobs.
bool Property::assignBlob(uint32_t index, Blob blob) {
  return assignRange(values_.blobs, index, std::vector<Blob>{std::move(blob)}, emptyBlob(), sameBlob);
}

// Growing fills with zero or empty values and shrinking drops the tail. Returns false when the
// count already matches.
bool Property::resize(uint32_t newCount) {
  if (newCount == count()) return false;
  switch (valType_) {
    case PH_VT_STRING: values_.texts.resize(newCount, emptyText()); break;
    case PH_VT_BINARY: values_.blobs.resize(newCount, emptyBlob()); break;
    default: values_.numbers.resize(newCount, Number{}); break;
  }
  return true;
}

// index must be below count(). The following values move down by one, and true is always returned.
bool Property::removeValue(uint32_t index) {
  switch (valType_) {
    case PH_VT_STRING: values_.texts.erase(values_.texts.begin() + index); break;
    case PH_VT_BINARY: values_.blobs.erase(values_.blobs.begin() + index); break;
    default: values_.numbers.erase(values_.numbers.begin() + index); break;
  }
  return true;
}

// Only the array of the property's type is compared, lengths included, so arrays of different
// lengths are unequal.
bool Property::equalValues(const ValueArray& a, const ValueArray& b) const {
  switch (valType_) {
    case PH_VT_STRING: return std::equal(a.texts.begin(), a.texts.end(), b.texts.begin(), b.texts.end(), sameText);
    case PH_VT_BINARY: return std::equal(a.blobs.begin(), a.blobs.end(), b.blobs.begin(), b.blobs.end(), sameBlob);
    default:
      return std::equal(a.numbers.begin(), a.numbers.end(), b.numbers.begin(), b.numbers.end(),
                        [this](Number x, Number y) { return sameNumber(x, y); });
  }
}

bool Property::isDefault() const { return equalValues(values_, defaults_); }

// Returns false when the values already equal the defaults, so callers can skip a notification.
bool Property::restoreDefault() {
  if (isDefault()) return false;
  values_ = defaults_;
  return true;
}

// The new array replaces the whole set, count included, and is moved in only when it differs.
bool Property::replaceAll(ValueArray values) {
  if (equalValues(values_, values)) return false;
  values_ = std::move(values);
  return true;
}

}  // namespace kt::ph
