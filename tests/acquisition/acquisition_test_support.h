// Helpers of the acquisition tests: a readable check of a call's result and
// the last error as an application reads it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ktDeviceManager.h"

namespace kt_test {

inline std::string lastError(int* code = nullptr) {
  int c = 0;
  size_t size = 0;
  if (DMR_GetLastError(&c, nullptr, &size) != DMR_NO_ERROR) return "<unreadable>";
  std::string text(size, '\0');
  if (DMR_GetLastError(&c, &text[0], &size) != DMR_NO_ERROR) return "<unreadable>";
  text.resize(size > 0 ? size - 1 : 0);
  if (code != nullptr) *code = c;
  return text;
}

}  // namespace kt_test

// A call that must succeed; on failure the message names the last error.
#define EXPECT_DMR_OK(expr)                                                           \
  do {                                                                                \
    const int kt_result_ = (expr);                                                    \
    EXPECT_EQ(kt_result_, DMR_NO_ERROR) << #expr << ": " << kt_test::lastError();     \
  } while (0)
#define ASSERT_DMR_OK(expr)                                                           \
  do {                                                                                \
    const int kt_result_ = (expr);                                                    \
    ASSERT_EQ(kt_result_, DMR_NO_ERROR) << #expr << ": " << kt_test::lastError();     \
  } while (0)

// A call that must fail with `code` and leave `message` as the last error.
#define EXPECT_DMR_FAILS(expr, code, message)                                        \
  do {                                                                                \
    EXPECT_EQ((expr), (code)) << #expr;                                               \
    int kt_code_ = 0;                                                                 \
    EXPECT_EQ(kt_test::lastError(&kt_code_), std::string(message)) << #expr;          \
    EXPECT_EQ(kt_code_, (code)) << #expr;                                             \
  } while (0)
