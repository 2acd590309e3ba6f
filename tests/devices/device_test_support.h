// Helpers shared by the device-manager tests: readable checks of exported
// calls, the last error, environment variables that are restored afterwards,
// and reading the "Drivers" and "Devices" lists of the component tree.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ktDeviceManager.h"
#include "ktPropHandling.h"

namespace kt::test {

// Test programs run side by side, and device locks are shared by all
// processes of the user: every test process gives its devices entry names of
// its own (the test driver puts KTTEST_ENTRY_PREFIX in front of them). Child
// processes inherit the prefix and see the same names.
inline const std::string& entryPrefix() {
  static const std::string prefix = [] {
    if (const char* inherited = std::getenv("KTTEST_ENTRY_PREFIX")) return std::string(inherited);
    const std::string own = "p" + std::to_string(::getpid()) + ":";
    setenv("KTTEST_ENTRY_PREFIX", own.c_str(), 1);
    return own;
  }();
  return prefix;
}
inline const bool kEntryPrefixSet = !entryPrefix().empty();

struct LastError {
  int code = 0;
  std::string message;
};

inline LastError lastError() {
  LastError e;
  size_t size = 0;
  if (DMR_GetLastError(&e.code, nullptr, &size) != 0) return e;
  std::string text(size, '\0');
  if (DMR_GetLastError(&e.code, &text[0], &size) != 0) return e;
  text.resize(size > 0 ? size - 1 : 0);
  e.message = text;
  return e;
}

// Checks an exported call and shows the last error when it fails.
#define EXPECT_DMR_OK(expr)                                                           \
  do {                                                                                \
    const int ktResult_ = (expr);                                                     \
    EXPECT_EQ(ktResult_, 0) << #expr << ": " << ::kt::test::lastError().message;      \
  } while (0)
#define ASSERT_DMR_OK(expr)                                                           \
  do {                                                                                \
    const int ktResult_ = (expr);                                                     \
    ASSERT_EQ(ktResult_, 0) << #expr << ": " << ::kt::test::lastError().message;      \
  } while (0)

// Expects a call to fail with `code` and to leave `message` as the last error.
#define EXPECT_DMR_FAILS(expr, expectedCode, expectedMessage)        \
  do {                                                               \
    EXPECT_EQ((expr), (expectedCode)) << #expr;                      \
    const ::kt::test::LastError ktError_ = ::kt::test::lastError();  \
    EXPECT_EQ(ktError_.code, (expectedCode)) << #expr;               \
    EXPECT_EQ(ktError_.message, (expectedMessage)) << #expr;         \
  } while (0)

// Sets environment variables for its lifetime and restores them afterwards.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::string& name, const std::string& value) {
    remember(name);
    setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The devices a test driver enumerates, one "serial,family,product,id,firmware"
// record each, joined as the driver expects.
inline std::string deviceRecords(const std::vector<std::string>& records) {
  std::string joined;
  for (const std::string& r : records) joined += (joined.empty() ? "" : ";") + r;
  return joined;
}

// ---------------------------------------------------------------------------
// Reading the component tree.

inline HOBJ child(HOBJ list, const std::string& name) {
  HOBJ found = INVALID_ID;
  if (phCompFind(&found, list, name.c_str(), 0, 1, 0) != 0) return INVALID_ID;
  return found;
}

inline std::string textQuery(HOBJ h, int32_t query) {
  CompParam result{};
  if (phCompGetParam(h, query, nullptr, 0, &result, 1, 0) != 0 || result.value.textValue == nullptr) return "<none>";
  return result.value.textValue;
}

inline std::string contentDescriptor(HOBJ h) { return textQuery(h, PH_QUERY_CONTENT_DESC); }

inline std::string stringValue(HOBJ property) {
  char buffer[4096];
  if (phPropGetValS(property, nullptr, buffer, sizeof(buffer), 0, 0) != 0) return "<unreadable>";
  return buffer;
}

inline int32_t intValueOf(HOBJ property) {
  PHValue v{};
  ValBuffer buffer{PH_VT_INT32, 0, 1, &v};
  if (phPropGetVal(property, &buffer, 0, 0) != 0) return -999999;
  return v.intValue;
}

// The names of the entries of the list h stands for, in list order.
inline std::vector<std::string> entryNames(HOBJ h) {
  std::vector<std::string> names;
  CompParam result{};
  if (phCompGetParam(h, PH_QUERY_FIRST_ENTRY, nullptr, 0, &result, 1, 0) != 0) return names;
  for (HOBJ e = static_cast<HOBJ>(result.value.intValue); e != INVALID_ID;) {
    names.push_back(textQuery(e, PH_QUERY_NAME));
    if (phCompGetParam(e, PH_QUERY_NEXT_SIBLING, nullptr, 0, &result, 1, 0) != 0) break;
    e = static_cast<HOBJ>(result.value.intValue);
  }
  return names;
}

// The "Drivers" list, found from the top of the tree.
inline HOBJ driversList() {
  CompParam result{};
  if (phCompGetParam(0, PH_QUERY_LIST, nullptr, 0, &result, 1, 0) != 0) return INVALID_ID;
  return child(static_cast<HOBJ>(result.value.intValue), "Drivers");
}

// The in-use value that DMR_GetDeviceInfoEx reports for hDev; -1 when the
// call fails.
inline int32_t deviceInUse(HDEV hDev) {
  int32_t value = -1;
  size_t size = sizeof(value);
  EXPECT_DMR_OK(DMR_GetDeviceInfoEx(hDev, dmditDeviceIsInUse, &value, &size));
  return value;
}

inline HDEV deviceBySerial(const std::string& serial) {
  HDEV hDev = INVALID_ID;
  if (DMR_GetDevice(&hDev, dmdsmSerial, serial.c_str(), 0, '*') != 0) return INVALID_ID;
  return hDev;
}

}  // namespace kt::test
