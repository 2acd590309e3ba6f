// Helpers shared by the tests of libktPropHandling.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ktPropHandling.h"

namespace kt::ph::test {

// Calls phGetLastError twice: first with a null buffer to learn the size, which counts the
// terminator, then to fill the text. For "abcd" the size is 5, and the resize trims it to 4 so the
// string holds no trailing NUL.
inline std::string lastErrorText() {
  int code = 0;
  size_t size = 0;
  if (phGetLastError(&code, nullptr, &size) != 0) return "<no last error>";
  std::string text(size, '\0');
  phGetLastError(&code, text.data(), &size);
  text.resize(size > 0 ? size - 1 : 0);
  return text;
}

// Only the code is wanted, so the size-only form of the call is enough.
inline int lastErrorCode() {
  int code = 0;
  size_t size = 0;
  phGetLastError(&code, nullptr, &size);
  return code;
}

// The do/while(0) makes the macro a single statement after an if. The message shows the
// expression, the library's name for the code and the last error text.
#define EXPECT_PH_OK(expr)                                                              \
  do {                                                                                  \
    const int phStatus_ = (expr);                                                       \
    EXPECT_EQ(phStatus_, 0) << #expr << ": " << phErrorCodeToString(phStatus_) << ": " \
                            << kt::ph::test::lastErrorText();                           \
  } while (0)

// Like EXPECT_PH_OK but fatal: gtest's ASSERT returns from the enclosing function, which must
// therefore return void.
#define ASSERT_PH_OK(expr)                                                              \
  do {                                                                                  \
    const int phStatus_ = (expr);                                                       \
    ASSERT_EQ(phStatus_, 0) << #expr << ": " << phErrorCodeToString(phStatus_) << ": " \
                            << kt::ph::test::lastErrorText();                           \
  } while (0)

// The type can be overridden, for example PH_PARAM_SIZE for value counts and sizes.
inline CompParam intParam(int32_t value, int32_t type = PH_PARAM_INT32) {
  CompParam p{};
  p.type = type;
  p.value.intValue = value;
  return p;
}

inline CompParam textParam(const char* text) {
  CompParam p{};
  p.type = PH_PARAM_TEXT;
  p.value.textValue = text;
  return p;
}

inline CompParam int64Param(int64_t value) {
  CompParam p{};
  p.type = PH_PARAM_INT64;
  p.value.int64Value = value;
  return p;
}

inline CompParam doubleParam(double value) {
  CompParam p{};
  p.type = PH_PARAM_DOUBLE;
  p.value.doubleValue = value;
  return p;
}

// One query with the given inputs; the int32 result (handles included).
inline int queryInt(HOBJ h, int32_t query, uint32_t* value, std::vector<CompParam> inputs = {}) {
  // *value is copied from result whatever the status, so callers must check the returned status
  // before trusting it.
  CompParam result{};
  // An empty input list is passed as a null pointer with count 0.
  const int status = phCompGetParam(h, query, inputs.empty() ? nullptr : inputs.data(),
                                    static_cast<uint32_t>(inputs.size()), &result, 1, 0);
  *value = result.value.uintValue;
  return status;
}

// A failure is recorded as a non-fatal expectation, and the value is still returned so the test
// goes on.
inline uint32_t queryIntOrDie(HOBJ h, int32_t query, std::vector<CompParam> inputs = {}) {
  uint32_t value = 0;
  const int status = queryInt(h, query, &value, std::move(inputs));
  EXPECT_EQ(status, 0) << "query " << query << " on 0x" << std::hex << h << ": " << lastErrorText();
  return value;
}

inline std::string queryText(HOBJ h, int32_t query) {
  CompParam result{};
  // The string lock is held while the library's text is copied into the std::string, so the
  // pointer stays valid until the copy is made.
  phLockStrings(0);
  const int status = phCompGetParam(h, query, nullptr, 0, &result, 1, 0);
  // A failed call or a null text both yield "<failed>".
  std::string text = status == 0 && result.value.textValue != nullptr ? result.value.textValue : "<failed>";
  phUnlockStrings();
  return text;
}

// A free-standing list that the test owns; deleted at the end so that the
// process-wide tree stays small.
class ScopedList {
 public:
  explicit ScopedList(const char* name, uint32_t flags = PH_CF_READ) {
    EXPECT_PH_OK(phListCreate(&handle_, name, 0, flags, PH_FLAG_OWNER));
  }
  // release() sets the handle to INVALID_ID, which makes the destructor skip the delete.
  ~ScopedList() {
    if (handle_ != INVALID_ID) phListDelete(handle_, PH_FLAG_OWNER);
  }
  ScopedList(const ScopedList&) = delete;
  ScopedList& operator=(const ScopedList&) = delete;
  HOBJ handle() const { return handle_; }
  void release() { handle_ = INVALID_ID; }

 private:
  HOBJ handle_ = INVALID_ID;
};

// position goes in as PH_POS_APPEND and comes back as the new property's handle; on failure
// INVALID_ID is returned after a non-fatal expectation.
inline HOBJ addProperty(HOBJ list, const char* name, int32_t valType, uint32_t flags = PH_CF_READ | PH_CF_WRITE,
                        uint32_t count = 1, const char* format = nullptr) {
  HOBJ position = PH_POS_APPEND;
  const int status = phPropCreate(list, name, valType, flags, count, format, &position, PH_FLAG_OWNER);
  EXPECT_EQ(status, 0) << "phPropCreate(" << name << "): " << lastErrorText();
  return status == 0 ? position : INVALID_ID;
}

// Creates the list, then inserts it at the end of parent. The handle returned is what phListInsert
// writes into position, and callers add properties to it.
inline HOBJ addSubList(HOBJ parent, const char* name, uint32_t flags = PH_CF_READ) {
  HOBJ list = INVALID_ID;
  EXPECT_PH_OK(phListCreate(&list, name, 0, flags, PH_FLAG_OWNER));
  HOBJ position = PH_POS_APPEND;
  EXPECT_PH_OK(phListInsert(parent, list, &position, PH_FLAG_OWNER));
  return position;
}

// Wraps one int32 in a one-element buffer. index picks the element in an array property, and
// PH_FLAG_OWNER as flag writes past missing write rights.
inline int setI(HOBJ h, int32_t value, uint32_t index = 0, int32_t flag = 0) {
  PHValue element{};
  element.intValue = value;
  ValBuffer buffer{PH_VT_INT32, 0, 1, &element};
  return phPropSetVal(h, &buffer, index, PH_SET_VALUE, nullptr, 0, flag);
}

// element.intValue is copied to *value even when the read fails.
inline int getI(HOBJ h, int32_t* value, uint32_t index = 0) {
  PHValue element{};
  ValBuffer buffer{PH_VT_INT32, 0, 1, &element};
  const int status = phPropGetVal(h, &buffer, index, 0);
  *value = element.intValue;
  return status;
}

inline int setS(HOBJ h, const char* value, uint32_t index = 0, int32_t flag = 0) {
  PHValue element{};
  element.textValue = value;
  ValBuffer buffer{PH_VT_STRING, 0, 1, &element};
  return phPropSetVal(h, &buffer, index, PH_SET_VALUE, nullptr, 0, flag);
}

// On failure the text names the error, such as "<failed: ...>", so a comparison in a test shows
// why. The string lock covers the copy out of the library's storage.
inline std::string getS(HOBJ h, uint32_t index = 0) {
  PHValue element{};
  ValBuffer buffer{PH_VT_STRING, 0, 1, &element};
  phLockStrings(0);
  const int status = phPropGetVal(h, &buffer, index, 0);
  std::string text = status == 0 ? element.textValue : "<failed: " + std::string(phErrorCodeToString(status)) + ">";
  phUnlockStrings();
  return text;
}

}  // namespace kt::ph::test
