// Translation tables (dictionaries) of numeric properties: single entries
// and the first entries as arrays.
#include <cstdint>
#include <cstring>
#include <vector>

#include "components/component_call.h"
#include "components/string_lock.h"
#include "ktDeviceManager.h"

namespace kt::components {
namespace {

// The dictionary value in a result or value record, converted to the
// caller's type whatever width the property has.
template <typename T>
T recordValue(const CompParam& record) {
  // Int64 and double records are read from their own members; any other record type is read as a
  // 32-bit int. The cast then converts to T. For example, a double value of 2.7 requested as int
  // gives 2.
  switch (record.type) {
    case PH_PARAM_INT64: return static_cast<T>(record.value.int64Value);
    case PH_PARAM_DOUBLE: return static_cast<T>(record.value.doubleValue);
    default: return static_cast<T>(record.value.intValue);
  }
}

// DictElement maps the caller's type to the element type id of the value buffer and reads the
// matching union member. Only getEntries uses it; getEntry converts through recordValue instead.
template <typename T>
struct DictElement;
template <>
struct DictElement<int> {
  static constexpr int32_t type = PH_VT_INT32;
  static int get(const PHValue& v) { return v.intValue; }
};
template <>
struct DictElement<int64_t> {
  static constexpr int32_t type = PH_VT_INT64;
  static int64_t get(const PHValue& v) { return v.int64Value; }
};
template <>
struct DictElement<double> {
  static constexpr int32_t type = PH_VT_DOUBLE;
  static double get(const PHValue& v) { return v.doubleValue; }
};

int refuseSmallBuffer() { return refuse(PH_INPUT_BUFFER_TOO_SMALL, "Input buffer too small"); }

// Entry `index`: its text into pTranslationString (when given) and its value
// into *pValue (when given).
template <typename T>
int getEntry(HOBJ hObj, char* pTranslationString, size_t bufSize, T* pValue, unsigned int index) {
  StringLock lock;
  const CompParam input = intRecord(static_cast<int32_t>(index));
  // Record 0 receives the entry's text and record 1 its value, as read below.
  CompParam results[2] = {};
  int status = phCompGetParam(hObj, PH_QUERY_DICT_ENTRY, &input, 1, results, 2, 0);
  // On failure neither output is touched.
  if (status != 0) return status;
  const char* text = results[0].value.textValue;
  if (pTranslationString != nullptr && text != nullptr) {
    // A 7-character text needs bufSize 8. If the text does not fit, nothing is copied into
    // pTranslationString, but the value below is still stored and the status is returned.
    if (std::strlen(text) >= bufSize) {
      status = refuseSmallBuffer();
    } else {
      std::strcpy(pTranslationString, text);
    }
  }
  if (pValue != nullptr) *pValue = recordValue<T>(results[1]);
  return status;
}

// The first `count` entries. The key and value buffers start zeroed; an
// entry whose key the library left empty was never filled and is passed
// over, so the caller's arrays keep their contents there.
template <typename T>
int getEntries(HOBJ hObj, char** ppTranslationStrings, size_t bufSize, T* pValues, unsigned int count) {
  std::vector<PHValue> keyElements(count);
  std::vector<PHValue> valueElements(count);
  // A count of 0 passes null element pointers to the library rather than the data of an empty
  // vector.
  ValBuffer keys{PH_VT_STRING, 0, count, count > 0 ? keyElements.data() : nullptr};
  ValBuffer values{DictElement<T>::type, 0, count, count > 0 ? valueElements.data() : nullptr};
  // The lock is taken after the buffers are built and is held while the library-owned key texts
  // are read and copied below.
  StringLock lock;
  const int status = phPropGetDict(hObj, &keys, &values, 0);
  if (status != 0 || count == 0) return status;
  int result = 0;
  for (unsigned int i = 0; i < count; ++i) {
    const char* key = keyElements[i].textValue;
    if (key == nullptr) continue;
    // A null array, or a null slot within it, skips only that entry's text; the value is still
    // stored.
    if (ppTranslationStrings != nullptr && ppTranslationStrings[i] != nullptr) {
      if (std::strlen(key) < bufSize) {
        std::strcpy(ppTranslationStrings[i], key);
      } else {
        // A key that does not fit leaves its slot unchanged and the loop goes on. The refusal
        // status is kept and returned even if every later key fits.
        result = refuseSmallBuffer();
      }
    }
    if (pValues != nullptr) pValues[i] = DictElement<T>::get(valueElements[i]);
  }
  // The result is 0 or the refusal status. The library's status is already known to be 0 at this
  // point.
  return result;
}

}  // namespace
}  // namespace kt::components

using kt::components::getEntries;
using kt::components::getEntry;
using kt::components::objCall;

extern "C" {

int OBJ_GetIDictEntry(HOBJ hObj, char* pTranslationString, size_t bufSize, int* pValue, unsigned int index) {
  return objCall(__func__, {}, [&] { return getEntry(hObj, pTranslationString, bufSize, pValue, index); });
}

int OBJ_GetI64DictEntry(HOBJ hObj, char* pTranslationString, size_t bufSize, int64_t* pValue,
                        unsigned int index) {
  return objCall(__func__, {}, [&] { return getEntry(hObj, pTranslationString, bufSize, pValue, index); });
}

int OBJ_GetFDictEntry(HOBJ hObj, char* pTranslationString, size_t bufSize, double* pValue, unsigned int index) {
  return objCall(__func__, {}, [&] { return getEntry(hObj, pTranslationString, bufSize, pValue, index); });
}

int OBJ_GetIDictEntries(HOBJ hObj, char** ppTranslationStrings, size_t bufSize, int* pValues, unsigned int count) {
  return objCall(__func__, {}, [&] { return getEntries(hObj, ppTranslationStrings, bufSize, pValues, count); });
}

int OBJ_GetI64DictEntries(HOBJ hObj, char** ppTranslationStrings, size_t bufSize, int64_t* pValues,
                          unsigned int count) {
  return objCall(__func__, {}, [&] { return getEntries(hObj, ppTranslationStrings, bufSize, pValues, count); });
}

int OBJ_GetFDictEntries(HOBJ hObj, char** ppTranslationStrings, size_t bufSize, double* pValues,
                        unsigned int count) {
  return objCall(__func__, {}, [&] { return getEntries(hObj, ppTranslationStrings, bufSize, pValues, count); });
}

}  // extern "C"
