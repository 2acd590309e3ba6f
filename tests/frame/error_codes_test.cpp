// Error-code names, the last error and the version texts, through the
// exported interface.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ktDeviceManager.h"
#include "ktPropHandling.h"

namespace {

struct NameCase {
  int code;
  const char* name;
};

// The status code is streamed into each failure message, so a mismatch shows which table entry
// failed.
TEST(ErrorCodeToString, NamesSuccessAndTheDeviceManagerBand) {
  // Besides success and a few named codes, the table includes the two marker names at -2148 and
  // -2199, which must be returned for exactly those values and not for their neighbours.
  const NameCase cases[] = {
      {0, "DMR_NO_ERROR"},
      {-2100, "DMR_DEV_NOT_FOUND"},
      {-2108, "DMR_INVALID_PARAMETER"},
      {-2129, "DMR_FILE_NOT_FOUND"},
      {-2131, "DEV_SENSOR_TYPE_ERROR"},
      {-2147, "DMR_OUT_OF_MEMORY"},
      {-2148, "DMR_LAST_ASSIGNED_ERROR_CODE"},
      {-2199, "DMR_LAST_VALID_ERROR_CODE"},
  };
  for (const NameCase& c : cases) {
    EXPECT_STREQ(DMR_ErrorCodeToString(c.code), c.name) << c.code;
  }
}

TEST(ErrorCodeToString, EveryNamedDeviceManagerCodeHasItsOwnName) {
// KT_DMR_ERROR_CODES hands each (name, value) pair to KT_CHECK_NAME, so each code in that list
// gets its own check against its stringised name, and a code added to the list is checked without
// editing this test.
#define KT_CHECK_NAME(name, value) EXPECT_STREQ(DMR_ErrorCodeToString(value), #name);
  KT_DMR_ERROR_CODES(KT_CHECK_NAME)
#undef KT_CHECK_NAME
}

TEST(ErrorCodeToString, LeavesEveryOtherValueToTheComponentTreeLibrary) {
  // Unassigned codes of the band, the component-tree band, values outside
  // both and positive values: the library's text is handed on as it is.
  const int codes[] = {-2150, -2149, -2198, -2130, -2029, -2000, -2099, -2200, -1, 5, 1, INT_MIN, INT_MAX};
  for (const int code : codes) {
    // EXPECT_EQ compares the pointers, not the text, so DMR_ErrorCodeToString must return the very
    // pointer phErrorCodeToString returns; a copy of the text into another buffer would fail here.
    EXPECT_EQ(DMR_ErrorCodeToString(code), phErrorCodeToString(code)) << code;
  }
}

struct VersionCase {
  int query;
  const char* text;
};

TEST(GetVersion, AnswersEveryQuery) {
  const VersionCase cases[] = {
      {0, "2.50.1.3768"},
      // Filled by the first DMR_Init; empty before.
      {1, ""},
      {7, "UNKNOWN QUERY(7)"},
      {2, "UNKNOWN QUERY(2)"},
      {-1, "UNKNOWN QUERY(-1)"},
      {INT_MIN, "UNKNOWN QUERY(-2147483648)"},
      {INT_MAX, "UNKNOWN QUERY(2147483647)"},
  };
  // The empty text for query 1 holds only while no earlier test in this process has called
  // DMR_Init.
  for (const VersionCase& c : cases) {
    EXPECT_STREQ(DMR_GetVersion(c.query), c.text) << c.query;
  }
}

TEST(GetVersion, UnknownQueryTextsOfOneThreadAreNotOverwrittenByAnother) {
  // mine keeps the returned pointer; the other thread's 1000 unknown queries must leave the text
  // it points to unchanged, which requires a separate text per thread.
  const char* mine = DMR_GetVersion(7);
  std::thread other([] {
    for (int i = 0; i < 1000; ++i) DMR_GetVersion(1000 + i);
  });
  other.join();
  EXPECT_STREQ(mine, "UNKNOWN QUERY(7)");
  // The calling thread's next unknown query reuses its own text.
  EXPECT_STREQ(DMR_GetVersion(8), "UNKNOWN QUERY(8)");
  // The same pointer now reads query 8, so a thread's next unknown query overwrites its earlier
  // answer, and a caller must copy the text before asking again.
  EXPECT_STREQ(mine, "UNKNOWN QUERY(8)");
}

TEST(GetLastError, SizeFirstThenText) {
  // The quote, parentheses and percent sign would be altered if the text were passed through a
  // printf-style format anywhere on the way.
  const std::string message = "Invalid value for 'pDevCnt'(NULL), 100% as given";
  phSetLastError(DMR_INVALID_PARAMETER, message.c_str());

  int code = 0;
  size_t size = 0;
  // With a null buffer the call only reports the size, which counts the terminating NUL: the
  // text's length plus one.
  ASSERT_EQ(DMR_GetLastError(&code, nullptr, &size), DMR_NO_ERROR);
  EXPECT_EQ(size, message.size() + 1);
  EXPECT_EQ(code, DMR_INVALID_PARAMETER);

  // The buffer is pre-filled with 'x', so EXPECT_STREQ fails unless the copied text is terminated.
  std::vector<char> text(size, 'x');
  code = 0;
  ASSERT_EQ(DMR_GetLastError(&code, text.data(), &size), DMR_NO_ERROR);
  EXPECT_EQ(code, DMR_INVALID_PARAMETER);
  EXPECT_STREQ(text.data(), message.c_str());
}

TEST(GetLastError, AnswersExactlyAsTheComponentTreeLibrary) {
  phSetLastError(DMR_DEV_NOT_FOUND, "Device not found");
  // The buffer is far shorter than "Device not found", so this compares how both functions handle
  // a too-small buffer, whatever that handling is: return value, reported size and code must all
  // match.
  char small[4];
  size_t mineSize = sizeof(small);
  int mineCode = 0;
  const int mine = DMR_GetLastError(&mineCode, small, &mineSize);
  size_t theirsSize = sizeof(small);
  int theirsCode = 0;
  const int theirs = phGetLastError(&theirsCode, small, &theirsSize);
  EXPECT_EQ(mine, theirs);
  EXPECT_EQ(mineSize, theirsSize);
  EXPECT_EQ(mineCode, theirsCode);
}

}  // namespace
