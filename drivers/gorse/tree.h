// Small helpers over the component-tree library for building and reading the
// driver's trees. Every helper works as the tree's owner.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ktPropHandling.h"

namespace gorse {

inline constexpr int32_t kOwner = PH_FLAG_OWNER;

// A dictionary entry of an int property: the text shown and the value.
using IntChoice = std::pair<const char*, int32_t>;

// Creates a list named `name` inside `parent`; the handle of its entry, or
// INVALID_ID when it cannot be created.
HOBJ createList(HOBJ parent, const char* name, const char* doc = nullptr);

// Properties; `flags` PH_CF_*. Each returns the property's handle or
// INVALID_ID. The value given becomes the default.
HOBJ createInt(HOBJ list, const char* name, int32_t value, uint32_t flags, const char* doc = nullptr);
HOBJ createInt64(HOBJ list, const char* name, int64_t value, uint32_t flags, const char* doc = nullptr);
HOBJ createDouble(HOBJ list, const char* name, double value, uint32_t flags, const char* doc = nullptr);
HOBJ createText(HOBJ list, const char* name, const std::string& value, uint32_t flags, const char* doc = nullptr);
HOBJ createPointer(HOBJ list, const char* name, uint32_t flags, const char* doc = nullptr);
// A property holding `count` values (of one value type), for per-channel data.
HOBJ createArray(HOBJ list, const char* name, int32_t valueType, uint32_t count, uint32_t flags,
                 const char* doc = nullptr);
HOBJ createMethod(HOBJ list, const char* signature, PHMethodFunction fn, void* user, const char* doc = nullptr);

// Limits of a numeric property (PH_CONST_*).
void setIntLimits(HOBJ prop, int32_t minValue, int32_t maxValue, int32_t step = 0);
void setDoubleLimits(HOBJ prop, double minValue, double maxValue);
void setIntDictionary(HOBJ prop, const std::vector<IntChoice>& choices);

// Values. The setters return the library's status.
int setInt(HOBJ prop, int32_t value, uint32_t index = 0);
int setInt64(HOBJ prop, int64_t value);
int setDouble(HOBJ prop, double value);
int setText(HOBJ prop, const std::string& value, uint32_t index = 0);
int setPointer(HOBJ prop, void* value);
int setIntArray(HOBJ prop, const int32_t* values, uint32_t count);
int setTextArray(HOBJ prop, const char* const* values, uint32_t count);
// Sets the number of values of a property.
int setValueCount(HOBJ prop, uint32_t count);

int32_t getInt(HOBJ prop, int32_t fallback = 0);
double getDouble(HOBJ prop, double fallback = 0.0);
std::string getText(HOBJ prop);

// The entry named `path` ("A/B") below the list `list` stands for, or
// INVALID_ID.
HOBJ findPath(HOBJ list, const char* path);
// The list handle of the list an entry stands for, or INVALID_ID.
HOBJ listOf(HOBJ entry);
// The name of a component ("" when it has none).
std::string nameOf(HOBJ obj);
bool isUsable(HOBJ obj);

// Helpers for method functions: the record at `index` of the given type.
bool intArg(const CompParam* params, uint32_t count, uint32_t index, int32_t& value);
bool textArg(const CompParam* params, uint32_t count, uint32_t index, const char*& value);
// Writes `value` into the first in/out record, if there is one.
void setInOut(CompParam* params, uint32_t count, int32_t value);

}  // namespace gorse
