// The values of one property and the rules they obey: value type, count and
// maximum count, limits, step width, translation dictionary and defaults.
// A Property knows nothing about the tree or locking; the tree calls it
// under its lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ktPropHandling.h"
#include "proptree/string_pool.h"

namespace kt::ph {

// One numeric or pointer value; which member is live follows the
// property's value type (int32 and int64 both use i).
union Number {
  int64_t i;
  double d;
  void* p;
};

using Blob = std::shared_ptr<const std::vector<uint8_t>>;

// The values of a property; only the vector of its kind is used.
struct ValueArray {
  std::vector<Number> numbers;
  std::vector<Text> texts;
  std::vector<Blob> blobs;
};

class Property {
 public:
  Property(int32_t valType, uint32_t count, uint32_t maxCount);

  int32_t valType() const { return valType_; }
  bool isNumeric() const;   // int32, int64 or double
  bool isIntegral() const;  // int32 or int64
  uint32_t count() const;

  // Conversions of incoming values; each throws the matching PH_* code.
  Number numberFromElement(const PHValue& element, int32_t bufferType) const;
  Number numberFromText(const std::string& text) const;
  // Limits, step width and dictionary.
  void checkNumber(Number value) const;
  void checkBlobSize(size_t size) const;

  // The value at index as text: with an explicit format, formatted with
  // it; otherwise the dictionary key when one matches (and useDictionary),
  // else formatted with the property's own format string.
  std::string valueText(uint32_t index, const std::string& explicitFormat,
                        const std::string& ownFormat, bool useDictionary) const;
  // The value at index as text suited to a stored setting (exact, with no
  // format applied).
  std::string storageText(uint32_t index) const;
  Number storageNumber(const std::string& text) const;

  // Replaces values [index, index + n) (growing the property if needed).
  // Returns whether anything changed.
  bool assignNumbers(uint32_t index, const std::vector<Number>& numbers);
  bool assignTexts(uint32_t index, const std::vector<Text>& texts);
  bool assignBlob(uint32_t index, Blob blob);
  // Sets the value count; new values are zero, empty texts or empty blocks.
  bool resize(uint32_t count);
  bool removeValue(uint32_t index);
  bool restoreDefault();
  bool isDefault() const;
  void storeDefault() { defaults_ = values_; }
  // Replaces every value (count included) at once.
  bool replaceAll(ValueArray values);

  const ValueArray& values() const { return values_; }
  bool sameNumber(Number a, Number b) const;

  uint32_t maxCount = 1;
  uint32_t maxBinarySize = 0xFFFFFFFFu;
  std::optional<Number> maxValue;
  std::optional<Number> minValue;
  std::optional<Number> stepWidth;
  std::vector<std::pair<Text, Number>> dictionary;
  bool allowAnyValue = false;  // PH_CF_ALLOW_ANY_VALUE, kept in step with the flags

 private:
  std::string formatted(uint32_t index, const std::string& format) const;
  bool equalValues(const ValueArray& a, const ValueArray& b) const;

  int32_t valType_;
  ValueArray values_;
  ValueArray defaults_;
};

}  // namespace kt::ph
