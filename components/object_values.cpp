// Typed values of a property, singly and as arrays: int32, int64, double,
// pointer and text.
#include <cstdint>
#include <vector>

#include "components/component_call.h"
#include "components/string_lock.h"
#include "ktDeviceManager.h"

namespace kt::components {
namespace {

// How one C type travels in an 8-byte element of a value buffer.
template <typename T>
struct Element;
// Each specialisation names the value type id and the union member for one C type. A type without
// a specialisation fails to compile, because Element<T> stays incomplete.
template <>
struct Element<int> {
  static constexpr int32_t type = PH_VT_INT32;
  static int get(const PHValue& v) { return v.intValue; }
  static void put(PHValue& v, int x) { v.intValue = x; }
};
template <>
struct Element<int64_t> {
  static constexpr int32_t type = PH_VT_INT64;
  static int64_t get(const PHValue& v) { return v.int64Value; }
  static void put(PHValue& v, int64_t x) { v.int64Value = x; }
};
template <>
struct Element<double> {
  static constexpr int32_t type = PH_VT_DOUBLE;
  static double get(const PHValue& v) { return v.doubleValue; }
  static void put(PHValue& v, double x) { v.doubleValue = x; }
};
template <>
struct Element<void*> {
  static constexpr int32_t type = PH_VT_POINTER;
  static void* get(const PHValue& v) { return v.pointerValue; }
  static void put(PHValue& v, void* x) { v.pointerValue = x; }
};

// The element starts zeroed, so a failed read stores 0 rather than
// whatever the stack held.
template <typename T>
int getOne(HOBJ hObj, T* pVal, unsigned int index) {
  PHValue element{};
  ValBuffer buffer{Element<T>::type, 0, 1, &element};
  const int status = phPropGetVal(hObj, &buffer, index, 0);
  *pVal = Element<T>::get(element);
  return status;
}

int setElement(HOBJ hObj, int32_t type, const PHValue& element, unsigned int index) {
  // The const_cast exists because ValBuffer's element pointer is not const. setElement only ever
  // passes the buffer for writing a value.
  ValBuffer buffer{type, 0, 1, const_cast<PHValue*>(&element)};
  // PH_SET_VALUE is sent with no extra records. OBJ_SetBinary instead sends PH_SET_BINARY with a
  // size record.
  return phPropSetVal(hObj, &buffer, index, PH_SET_VALUE, nullptr, 0, 0);
}

template <typename T>
int setOne(HOBJ hObj, T val, unsigned int index) {
  // The element starts zeroed, so when a 4-byte int is stored, the rest of the 8-byte element is
  // 0.
  PHValue element{};
  Element<T>::put(element, val);
  return setElement(hObj, Element<T>::type, element, index);
}

int refuseZeroCount() { return refuse(PH_INVALID_INPUT_PARAMETER, "'valCount' must not be 0"); }

template <typename T>
int getArray(HOBJ hObj, T* pVal, unsigned int valCount, unsigned int index) {
  // A count of 0 is refused before any allocation or library call.
  if (valCount == 0) return refuseZeroCount();
  // Each value gets one PHValue. Three ints give three 8-byte elements, which are narrowed into
  // pVal afterwards.
  std::vector<PHValue> elements(valCount);
  ValBuffer buffer{Element<T>::type, 0, valCount, elements.data()};
  const int status = phPropGetVal(hObj, &buffer, index, 0);
  // All valCount entries of pVal are written even when the status is non-zero; elements the
  // library left untouched give 0.
  for (unsigned int i = 0; i < valCount; ++i) pVal[i] = Element<T>::get(elements[i]);
  return status;
}

template <typename T>
int setArray(HOBJ hObj, const T* pVal, unsigned int valCount, unsigned int index) {
  if (valCount == 0) return refuseZeroCount();
  std::vector<PHValue> elements(valCount);
  // The caller's values are converted into the element vector, so the library reads only this
  // vector and never pVal itself.
  for (unsigned int i = 0; i < valCount; ++i) Element<T>::put(elements[i], pVal[i]);
  ValBuffer buffer{Element<T>::type, 0, valCount, elements.data()};
  return phPropSetVal(hObj, &buffer, index, PH_SET_VALUE, nullptr, 0, 0);
}

}  // namespace
}  // namespace kt::components

using kt::components::getArray;
using kt::components::getOne;
using kt::components::objCall;
using kt::components::setArray;
using kt::components::setOne;

extern "C" {

int OBJ_GetI(HOBJ hObj, int* pVal, unsigned int index) {
  return objCall(__func__, {KT_ARG(pVal)}, [&] { return getOne(hObj, pVal, index); });
}

int OBJ_GetI64(HOBJ hObj, int64_t* pVal, unsigned int index) {
  return objCall(__func__, {KT_ARG(pVal)}, [&] { return getOne(hObj, pVal, index); });
}

int OBJ_GetF(HOBJ hObj, double* pVal, unsigned int index) {
  return objCall(__func__, {KT_ARG(pVal)}, [&] { return getOne(hObj, pVal, index); });
}

int OBJ_GetP(HOBJ hObj, void** pVal, unsigned int index) {
  return objCall(__func__, {KT_ARG(pVal)}, [&] { return getOne(hObj, pVal, index); });
}

int OBJ_GetS(HOBJ hObj, char* pVal, size_t bufSize, unsigned int index) {
  return objCall(__func__, {KT_ARG(pVal)}, [&] {
    // A bufSize of 0 is refused before the lock is taken or the value is read.
    if (bufSize == 0) return kt::components::refuse(PH_INVALID_INPUT_PARAMETER, "'bufSize' must not be 0");
    // The lock is held from the read until the library-owned text has been copied.
    kt::StringLock lock;
    PHValue element{};
    ValBuffer buffer{PH_VT_STRING, 0, 1, &element};
    const int status = phPropGetVal(hObj, &buffer, index, 0);
    // On failure, or when there is no text, pVal is left untouched.
    if (status == 0 && element.textValue != nullptr) {
      kt::components::copyTruncated(element.textValue, pVal, bufSize);
    }
    return status;
  });
}

int OBJ_SetI(HOBJ hObj, int val, unsigned int index) {
  return objCall(__func__, {}, [&] { return setOne(hObj, val, index); });
}

int OBJ_SetI64(HOBJ hObj, int64_t val, unsigned int index) {
  return objCall(__func__, {}, [&] { return setOne(hObj, val, index); });
}

int OBJ_SetF(HOBJ hObj, double val, unsigned int index) {
  return objCall(__func__, {}, [&] { return setOne(hObj, val, index); });
}

int OBJ_SetP(HOBJ hObj, void* val, unsigned int index) {
  return objCall(__func__, {}, [&] { return setOne(hObj, val, index); });
}

int OBJ_SetS(HOBJ hObj, const char* val, unsigned int index) {
  return objCall(__func__, {}, [&] {
    PHValue element{};
    // The caller's text pointer itself is placed in the element; no length travels with it.
    element.textValue = val;
    return kt::components::setElement(hObj, PH_VT_STRING, element, index);
  });
}

// The array getters and setters pass pVal to objCall through KT_ARG, while the single-value
// setters pass no pointers.
int OBJ_GetIArray(HOBJ hObj, int* pVal, unsigned int valCount, unsigned int index) {
  return objCall(__func__, {KT_ARG(pVal)}, [&] { return getArray(hObj, pVal, valCount, index); });
}

int OBJ_GetI64Array(HOBJ hObj, int64_t* pVal, unsigned int valCount, unsigned int index) {
  return objCall(__func__, {KT_ARG(pVal)}, [&] { return getArray(hObj, pVal, valCount, index); });
}

int OBJ_GetFArray(HOBJ hObj, double* pVal, unsigned int valCount, unsigned int index) {
  return objCall(__func__, {KT_ARG(pVal)}, [&] { return getArray(hObj, pVal, valCount, index); });
}

int OBJ_SetIArray(HOBJ hObj, const int* pVal, unsigned int valCount, unsigned int index) {
  return objCall(__func__, {KT_ARG(pVal)}, [&] { return setArray(hObj, pVal, valCount, index); });
}

int OBJ_SetI64Array(HOBJ hObj, const int64_t* pVal, unsigned int valCount, unsigned int index) {
  return objCall(__func__, {KT_ARG(pVal)}, [&] { return setArray(hObj, pVal, valCount, index); });
}

int OBJ_SetFArray(HOBJ hObj, const double* pVal, unsigned int valCount, unsigned int index) {
  return objCall(__func__, {KT_ARG(pVal)}, [&] { return setArray(hObj, pVal, valCount, index); });
}

int OBJ_RemoveVal(HOBJ hObj, unsigned int index) {
  // The call goes straight to the library with flag 0; nothing is checked or converted here.
  return objCall(__func__, {}, [&] { return phPropRemoveVal(hObj, index, 0); });
}

int OBJ_RestoreDefault(HOBJ hObj) {
  return objCall(__func__, {}, [&] { return phPropRestoreDefault(hObj, 0); });
}

}  // extern "C"
