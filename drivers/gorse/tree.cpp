/*
 * Thin wrappers over the ph* property-tree API, with every call made as kOwner. The create
 * functions append a list, property or method to a list and attach its doc string. Single-value
 * creators also set the initial value and then mark it as the default. Set and get helpers wrap
 * one value in a single-entry ValBuffer. Text reads copy the string out between phLockStrings and
 * phUnlockStrings. The other helpers set limits and dictionaries, navigate the tree and unpack
 * method-call parameters.
 */
#include "drivers/gorse/tree.h"

#include <cstring>

namespace gorse {
namespace {

// Skipped for a null doc or an invalid object, so callers may pass nullptr.
void setDoc(HOBJ obj, const char* doc) {
  if (doc == nullptr || obj == INVALID_ID) return;
  CompParam p{};
  p.type = PH_PARAM_TEXT;
  p.value.textValue = doc;
  phCompSetParam(obj, PH_QUERY_DOC_STRING, &p, 1, kOwner);
}

// position goes in as the append marker and comes back as the new property's handle, which is what
// is returned; any nonzero result gives INVALID_ID.
HOBJ createProperty(HOBJ list, const char* name, int32_t type, uint32_t flags, uint32_t count, const char* doc) {
  HOBJ position = PH_POS_APPEND;
  if (phPropCreate(list, name, type, flags, count, nullptr, &position, kOwner) != 0) return INVALID_ID;
  setDoc(position, doc);
  return position;
}

// Makes the current values the property's default.
void markDefault(HOBJ prop) { phCompSetParam(prop, PH_QUERY_IS_DEFAULT, nullptr, 0, kOwner); }

// Writes one value at index and returns the API's result code as is.
int setOne(HOBJ prop, int32_t type, PHValue value, uint32_t index) {
  ValBuffer buf{type, 0, 1, &value};
  return phPropSetVal(prop, &buf, index, PH_SET_VALUE, nullptr, 0, kOwner);
}

// Reads index 0 only; true only when the call returns 0.
bool getOne(HOBJ prop, int32_t type, PHValue& value) {
  ValBuffer buf{type, 0, 1, &value};
  return phPropGetVal(prop, &buf, 0, kOwner) == 0;
}

}  // namespace

// If inserting into parent fails, the new list is deleted so it is not left unattached. The handle
// returned is the one the insert gives back in position, not the one from phListCreate.
HOBJ createList(HOBJ parent, const char* name, const char* doc) {
  HOBJ list = INVALID_ID;
  if (phListCreate(&list, name, 0, PH_CF_READ, kOwner) != 0) return INVALID_ID;
  HOBJ position = PH_POS_APPEND;
  if (phListInsert(parent, list, &position, kOwner) != 0) {
    phListDelete(list, kOwner);
    return INVALID_ID;
  }
  setDoc(position, doc);
  return position;
}

// The default is marked after the value is set, so the initial value becomes the default.
HOBJ createInt(HOBJ list, const char* name, int32_t value, uint32_t flags, const char* doc) {
  const HOBJ prop = createProperty(list, name, PH_VT_INT32, flags, 1, doc);
  if (prop != INVALID_ID) {
    setInt(prop, value);
    markDefault(prop);
  }
  return prop;
}

HOBJ createInt64(HOBJ list, const char* name, int64_t value, uint32_t flags, const char* doc) {
  const HOBJ prop = createProperty(list, name, PH_VT_INT64, flags, 1, doc);
  if (prop != INVALID_ID) {
    setInt64(prop, value);
    markDefault(prop);
  }
  return prop;
}

HOBJ createDouble(HOBJ list, const char* name, double value, uint32_t flags, const char* doc) {
  const HOBJ prop = createProperty(list, name, PH_VT_DOUBLE, flags, 1, doc);
  if (prop != INVALID_ID) {
    setDouble(prop, value);
    markDefault(prop);
  }
  return prop;
}

HOBJ createText(HOBJ list, const char* name, const std::string& value, uint32_t flags, const char* doc) {
  const HOBJ prop = createProperty(list, name, PH_VT_STRING, flags, 1, doc);
  if (prop != INVALID_ID) {
    setText(prop, value);
    markDefault(prop);
  }
  return prop;
}

// Unlike the other creators, it sets no value and marks no default.
HOBJ createPointer(HOBJ list, const char* name, uint32_t flags, const char* doc) {
  return createProperty(list, name, PH_VT_POINTER, flags, 1, doc);
}

// count is the initial value count; the maximum value count is then set to 8.
HOBJ createArray(HOBJ list, const char* name, int32_t valueType, uint32_t count, uint32_t flags, const char* doc) {
  const HOBJ prop = createProperty(list, name, valueType, flags, count, doc);
  if (prop != INVALID_ID) {
    CompParam max{};
    max.type = PH_PARAM_SIZE;
    max.value.uintValue = 8;
    phCompSetParam(prop, PH_QUERY_MAX_VAL_COUNT, &max, 1, kOwner);
  }
  return prop;
}

HOBJ createMethod(HOBJ list, const char* signature, PHMethodFunction fn, void* user, const char* doc) {
  HOBJ position = PH_POS_APPEND;
  if (phMethCreate(list, signature, fn, user, doc, &position, kOwner) != 0) return INVALID_ID;
  return position;
}

// Each limit is sent as a (constant id, value) pair of two parameters; a step of 0 or less is not
// sent.
void setIntLimits(HOBJ prop, int32_t minValue, int32_t maxValue, int32_t step) {
  CompParam p[2]{};
  p[0].type = PH_PARAM_INT32;
  p[1].type = PH_PARAM_INT32;
  p[0].value.intValue = PH_CONST_MIN_VALUE;
  p[1].value.intValue = minValue;
  phCompSetParam(prop, PH_QUERY_CONSTANT_DEFINED, p, 2, kOwner);
  p[0].value.intValue = PH_CONST_MAX_VALUE;
  p[1].value.intValue = maxValue;
  phCompSetParam(prop, PH_QUERY_CONSTANT_DEFINED, p, 2, kOwner);
  if (step > 0) {
    p[0].value.intValue = PH_CONST_STEP_WIDTH;
    p[1].value.intValue = step;
    phCompSetParam(prop, PH_QUERY_CONSTANT_DEFINED, p, 2, kOwner);
  }
}

// The constant id stays an INT32 parameter while the value is DOUBLE; no step is set.
void setDoubleLimits(HOBJ prop, double minValue, double maxValue) {
  CompParam p[2]{};
  p[0].type = PH_PARAM_INT32;
  p[1].type = PH_PARAM_DOUBLE;
  p[0].value.intValue = PH_CONST_MIN_VALUE;
  p[1].value.doubleValue = minValue;
  phCompSetParam(prop, PH_QUERY_CONSTANT_DEFINED, p, 2, kOwner);
  p[0].value.intValue = PH_CONST_MAX_VALUE;
  p[1].value.doubleValue = maxValue;
  phCompSetParam(prop, PH_QUERY_CONSTANT_DEFINED, p, 2, kOwner);
}

// Records alternate name and value, two per choice (three choices give six records), and are sent
// in one call; the names go as pointers.
void setIntDictionary(HOBJ prop, const std::vector<IntChoice>& choices) {
  std::vector<CompParam> records(choices.size() * 2);
  for (size_t i = 0; i < choices.size(); ++i) {
    records[2 * i].type = PH_PARAM_TEXT;
    records[2 * i].value.textValue = choices[i].first;
    records[2 * i + 1].type = PH_PARAM_INT32;
    records[2 * i + 1].value.intValue = choices[i].second;
  }
  phCompSetParam(prop, PH_QUERY_DICT_SIZE, records.data(), static_cast<uint32_t>(records.size()), kOwner);
}

int setInt(HOBJ prop, int32_t value, uint32_t index) {
  PHValue v{};
  v.intValue = value;
  return setOne(prop, PH_VT_INT32, v, index);
}

int setInt64(HOBJ prop, int64_t value) {
  PHValue v{};
  v.int64Value = value;
  return setOne(prop, PH_VT_INT64, v, 0);
}

int setDouble(HOBJ prop, double value) {
  PHValue v{};
  v.doubleValue = value;
  return setOne(prop, PH_VT_DOUBLE, v, 0);
}

int setText(HOBJ prop, const std::string& value, uint32_t index) {
  PHValue v{};
  v.textValue = value.c_str();
  return setOne(prop, PH_VT_STRING, v, index);
}

int setPointer(HOBJ prop, void* value) {
  PHValue v{};
  v.pointerValue = value;
  return setOne(prop, PH_VT_POINTER, v, 0);
}

// Copies count ints into PHValue slots and writes them from index 0 in one call.
int setIntArray(HOBJ prop, const int32_t* values, uint32_t count) {
  std::vector<PHValue> v(count);
  for (uint32_t i = 0; i < count; ++i) v[i].intValue = values[i];
  ValBuffer buf{PH_VT_INT32, 0, count, v.data()};
  return phPropSetVal(prop, &buf, 0, PH_SET_VALUE, nullptr, 0, kOwner);
}

int setTextArray(HOBJ prop, const char* const* values, uint32_t count) {
  std::vector<PHValue> v(count);
  for (uint32_t i = 0; i < count; ++i) v[i].textValue = values[i];
  ValBuffer buf{PH_VT_STRING, 0, count, v.data()};
  return phPropSetVal(prop, &buf, 0, PH_SET_VALUE, nullptr, 0, kOwner);
}

int setValueCount(HOBJ prop, uint32_t count) {
  CompParam p{};
  p.type = PH_PARAM_SIZE;
  p.value.uintValue = count;
  return phCompSetParam(prop, PH_QUERY_VAL_COUNT, &p, 1, kOwner);
}

// Returns fallback when the read fails.
int32_t getInt(HOBJ prop, int32_t fallback) {
  PHValue v{};
  return getOne(prop, PH_VT_INT32, v) ? v.intValue : fallback;
}

double getDouble(HOBJ prop, double fallback) {
  PHValue v{};
  return getOne(prop, PH_VT_DOUBLE, v) ? v.doubleValue : fallback;
}

// Empty when the read fails or yields a null text.
std::string getText(HOBJ prop) {
  phLockStrings(0);
  PHValue v{};
  std::string text;
  if (getOne(prop, PH_VT_STRING, v) && v.textValue != nullptr) text = v.textValue;
  phUnlockStrings();
  return text;
}

// Resolves path from list; the found handle comes back as the output parameter's int value, or
// INVALID_ID on failure.
HOBJ findPath(HOBJ list, const char* path) {
  CompParam in{};
  in.type = PH_PARAM_TEXT;
  in.value.textValue = path;
  CompParam out{};
  if (phCompGetParam(list, PH_QUERY_PATH, &in, 1, &out, 1, kOwner) != 0) return INVALID_ID;
  return static_cast<HOBJ>(out.value.intValue);
}

HOBJ listOf(HOBJ entry) {
  CompParam out{};
  if (phCompGetParam(entry, PH_QUERY_LIST, nullptr, 0, &out, 1, kOwner) != 0) return INVALID_ID;
  return static_cast<HOBJ>(out.value.intValue);
}

std::string nameOf(HOBJ obj) {
  phLockStrings(0);
  CompParam out{};
  std::string name;
  if (phCompGetParam(obj, PH_QUERY_NAME, nullptr, 0, &out, 1, kOwner) == 0 && out.value.textValue != nullptr) {
    name = out.value.textValue;
  }
  phUnlockStrings();
  return name;
}

// Rejects INVALID_ID locally before asking the API whether the handle is valid.
bool isUsable(HOBJ obj) { return obj != INVALID_ID && phCompIsValid(obj, 0) != 0; }

// False, with value unset, for a null array, an index at or past count, or a parameter of another
// type.
bool intArg(const CompParam* params, uint32_t count, uint32_t index, int32_t& value) {
  if (params == nullptr || index >= count || params[index].type != PH_PARAM_INT32) return false;
  value = params[index].value.intValue;
  return true;
}

bool textArg(const CompParam* params, uint32_t count, uint32_t index, const char*& value) {
  if (params == nullptr || index >= count || params[index].type != PH_PARAM_TEXT) return false;
  value = params[index].value.textValue;
  return true;
}

// Writes only the first INOUT_INT parameter; does nothing if there is none.
void setInOut(CompParam* params, uint32_t count, int32_t value) {
  if (params == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) {
    if (params[i].type == PH_PARAM_INOUT_INT) {
      params[i].value.intValue = value;
      return;
    }
  }
}

}  // namespace gorse
