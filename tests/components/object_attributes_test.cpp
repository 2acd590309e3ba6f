// Attributes of components and their texts through the OBJ_* functions:
// the values the library keeps, texts copied into the caller's memory at
// every size around the text's length, and what failures leave behind.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "components/object_tree_fixture.h"

namespace {

using kt_test::ObjectTreeTest;

// Gives the attribute tests their own name. The handles used below (exposure, label, offsets,
// settings, list and the rest) are not declared here; they are reached through ObjectTreeTest.
class Attributes : public ObjectTreeTest {};

TEST_F(Attributes, QueriesReportWhatTheTreeHolds) {
  // Every query writes into one int. The functions with an unsigned output get that int's address
  // through reinterpret_cast, so one table covers both kinds. Expected values such as 0xFFFF or 11
  // stay positive and compare as ints.
  struct Case {
    const char* what;
    std::function<int(int*)> query;
    int expected;
  } const cases[] = {
      {"type of an int32 property", [&](int* p) { return OBJ_GetType(exposure, p); }, PH_CT_PROP_INT32},
      {"type of a text property", [&](int* p) { return OBJ_GetType(label, p); }, PH_CT_PROP_STRING},
      {"type of a binary property", [&](int* p) { return OBJ_GetType(blob, p); }, PH_CT_PROP_BINARY},
      {"type of a list entry", [&](int* p) { return OBJ_GetType(settings, p); }, PH_CT_LIST},
      {"type of a method", [&](int* p) { return OBJ_GetType(add, p); }, PH_CT_METHOD},
      {"flags of a read-only property", [&](int* p) { return OBJ_GetFlags(serial, p); }, PH_CF_READ},
      {"flags of a resizable property", [&](int* p) { return OBJ_GetFlags(offsets, p); },
       PH_CF_READ | PH_CF_WRITE | PH_CF_MODIFY_SIZE},
      {"visibility", [&](int* p) { return OBJ_GetVisibility(exposure, p); }, PH_VISIBILITY_BEGINNER},
      {"representation", [&](int* p) { return OBJ_GetRepresentation(exposure, p); }, PH_REPR_UNDEFINED},
      {"is default", [&](int* p) { return OBJ_IsDefault(exposure, p); }, 1},
      {"maximum defined", [&](int* p) { return OBJ_IsConstantDefined(exposure, PH_CONST_MAX_VALUE, p); }, 1},
      {"step not defined", [&](int* p) { return OBJ_IsConstantDefined(exposure, PH_CONST_STEP_WIDTH, p); }, 0},
      {"dictionary size", [&](int* p) { return OBJ_GetDictSize(mode, reinterpret_cast<unsigned*>(p)); }, 3},
      {"element count of a property",
       [&](int* p) { return OBJ_GetElementCount(offsets, reinterpret_cast<unsigned*>(p)); }, 4},
      {"element count of a list", [&](int* p) { return OBJ_GetElementCount(list, reinterpret_cast<unsigned*>(p)); },
       11},
      {"value count", [&](int* p) { return OBJ_GetValCount(offsets, reinterpret_cast<unsigned*>(p)); }, 4},
      {"maximum value count of a fixed property",
       [&](int* p) { return OBJ_GetMaxValCount(exposure, reinterpret_cast<unsigned*>(p)); }, 1},
      {"maximum value count of a resizable property",
       [&](int* p) { return OBJ_GetMaxValCount(offsets, reinterpret_cast<unsigned*>(p)); }, 0xFFFF},
  };
  // The output starts at -12345. A query that reports success but writes nothing then fails the
  // comparison. It cannot pass by chance on a row that expects 0, such as "step not defined".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int value = -12345;
    EXPECT_OBJ_OK(c.query(&value));
    EXPECT_EQ(value, c.expected);
  }
}

TEST_F(Attributes, ChangedCountersAndDefaultFollowChanges) {
  // Three pairs of readings taken around one write: the property's value counter, its list's
  // counter, and the property's attribute counter.
  unsigned int before = 0, after = 0, listBefore = 0, listAfter = 0, attrBefore = 0, attrAfter = 0;
  ASSERT_OBJ_OK(OBJ_GetChangedCounter(exposure, &before));
  ASSERT_OBJ_OK(OBJ_GetChangedCounter(list, &listBefore));
  ASSERT_OBJ_OK(OBJ_GetChangedCounterAttr(exposure, &attrBefore));
  // 4000 differs from the default of 2000, which the restore at the end brings back. So the write
  // is a real change and the default flag drops to 0.
  ASSERT_OBJ_OK(OBJ_SetI(exposure, 4000, 0));
  ASSERT_OBJ_OK(OBJ_GetChangedCounter(exposure, &after));
  ASSERT_OBJ_OK(OBJ_GetChangedCounter(list, &listAfter));
  ASSERT_OBJ_OK(OBJ_GetChangedCounterAttr(exposure, &attrAfter));
  EXPECT_NE(after, before);
  EXPECT_NE(listAfter, listBefore);  // a list moves with anything below it
  EXPECT_EQ(attrAfter, attrBefore);  // a value is no attribute
  // Preset to -1 so that both the 0 and the later 1 have to be written by the library.
  int isDefault = -1;
  ASSERT_OBJ_OK(OBJ_IsDefault(exposure, &isDefault));
  EXPECT_EQ(isDefault, 0);
  ASSERT_OBJ_OK(OBJ_RestoreDefault(exposure));
  ASSERT_OBJ_OK(OBJ_IsDefault(exposure, &isDefault));
  EXPECT_EQ(isDefault, 1);
  int value = 0;
  ASSERT_OBJ_OK(OBJ_GetI(exposure, &value, 0));
  EXPECT_EQ(value, 2000);
}

TEST_F(Attributes, ValueCountChangesOnlyWhereTheSizeMayChange) {
  // The size grows from 4 to 6. The first four values are kept: values[3] is still 4. Only the two
  // added slots start at zero.
  ASSERT_OBJ_OK(OBJ_SetValCount(offsets, 6));
  unsigned int count = 0;
  ASSERT_OBJ_OK(OBJ_GetValCount(offsets, &count));
  EXPECT_EQ(count, 6u);
  int values[6] = {};
  ASSERT_OBJ_OK(OBJ_GetIArray(offsets, values, 6, 0));
  EXPECT_EQ(values[3], 4);
  EXPECT_EQ(values[5], 0);  // new values are zero
  // Exposure is fixed in size; its maximum value count is 1 in the table above. So resizing it is
  // refused, unlike offsets.
  EXPECT_EQ(OBJ_SetValCount(exposure, 2), PH_NO_MODIFY_SIZE_RIGHTS);
  // 0x10000 is one more than 0xFFFF, the maximum value count reported for offsets. So the first
  // size past the limit is too large.
  EXPECT_EQ(OBJ_SetValCount(offsets, 0x10000), PH_VAL_TOO_LARGE);
  EXPECT_EQ(OBJ_SetValCount(INVALID_ID, 1), PH_INVALID_LIST_ID);
}

// Each case calls a failing query and checks three things. The returned status must equal the
// stored last error code. The output must be zero, not the value it held before.
TEST_F(Attributes, FailedQueriesStoreZeroAndReturnTheLibraryStatus) {
  using Query = int (*)(HOBJ, unsigned int*);
  const struct {
    const char* name;
    Query query;
    HOBJ handle;
    int status;
  } cases[] = {
      {"OBJ_GetValCount on a list", OBJ_GetValCount, settings, PH_NOT_A_PROPERTY},
      {"OBJ_GetValCount on a stale handle", OBJ_GetValCount, 0x7FFE0001u, PH_INVALID_LIST_ID},
      {"OBJ_GetMaxValCount on a method", OBJ_GetMaxValCount, add, PH_NOT_A_PROPERTY},
      {"OBJ_GetDictSize on a list", OBJ_GetDictSize, settings, PH_NOT_A_PROPERTY},
      {"OBJ_GetChangedCounter on INVALID_ID", OBJ_GetChangedCounter, INVALID_ID, PH_INVALID_LIST_ID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 0xDEADBEEF cannot be mistaken for zero. Only a write by the failing call makes the check at
    // the end pass.
    unsigned int out = 0xDEADBEEFu;
    const int status = c.query(c.handle, &out);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(kt_test::objLastErrorCode(), status);
    EXPECT_EQ(out, 0u);
  }
}

// Texts the library keeps, copied by the device manager.
TEST_F(Attributes, ComponentTextsAtEverySizeAroundTheirLength) {
  using Getter = int (*)(HOBJ, char*, size_t);
  const struct {
    const char* name;
    Getter get;
    HOBJ handle;
    std::string text;
  } texts[] = {
      {"OBJ_GetName", OBJ_GetName, exposure, "Exposure_us"},
      {"OBJ_GetDocString", OBJ_GetDocString, label, "The label shown to the user"},
      {"OBJ_GetContentDesc", OBJ_GetContentDesc, settings, "Settings of the test"},
      {"OBJ_GetFormatString", OBJ_GetFormatString, gain, "%.3f"},
      {"OBJ_GetDisplayName", OBJ_GetDisplayName, label, "Label text"},
  };
  // Each text is copied at five buffer sizes. Take "%.3f" (length 4). Size 0 writes nothing. Size
  // 1 writes only the terminator. Size 4 gives "%.3" and the too-small status. Size 5 and SIZE_MAX
  // give the whole text.
  for (const auto& t : texts) {
    const size_t length = t.text.size();
    const struct {
      size_t size;
      int status;
      std::string delivered;  // what the buffer holds afterwards
    } sizes[] = {
        {0, PH_INPUT_BUFFER_TOO_SMALL, "########"},  // nothing written
        {1, PH_INPUT_BUFFER_TOO_SMALL, ""},
        {length, PH_INPUT_BUFFER_TOO_SMALL, t.text.substr(0, length - 1)},
        {length + 1, 0, t.text},
        {SIZE_MAX, 0, t.text},
    };
    for (const auto& s : sizes) {
      SCOPED_TRACE(std::string(t.name) + " size " + std::to_string(s.size));
      // The buffer is filled with '#' and ended at index 8. After a size-0 call it therefore still
      // reads "########", and every byte from 9 on is a marker that must survive.
      char buffer[80];
      std::memset(buffer, '#', sizeof(buffer));
      buffer[8] = '\0';
      EXPECT_EQ(t.get(t.handle, buffer, s.size), s.status);
      EXPECT_EQ(std::string(buffer), s.delivered);
      // Nothing beyond the text and its terminator is touched.
      const size_t used = s.size == 0 ? 0 : std::min(length, s.size - 1) + 1;
      // The scan starts at index 9 at the earliest, which skips the preset terminator at index 8,
      // and runs to the end. Any byte written past the text's terminator shows up as the failing
      // index.
      for (size_t i = std::max<size_t>(used, 9); i < sizeof(buffer); ++i) ASSERT_EQ(buffer[i], '#') << i;
      if (s.status == PH_INPUT_BUFFER_TOO_SMALL) {
        EXPECT_EQ(kt_test::objLastError(), "Input buffer too small");
      }
    }
    // A null buffer is named, but only once the text was found.
    EXPECT_EQ(t.get(t.handle, nullptr, 64), PH_INVALID_INPUT_PARAMETER);
    EXPECT_EQ(kt_test::objLastError(), "Invalid value for 'pBuf'(NULL)");
    // A stale handle combined with a null buffer reports the handle, not the buffer. The handle
    // lookup comes first.
    EXPECT_EQ(t.get(0x7FFE0001u, nullptr, 64), PH_INVALID_LIST_ID);
  }
}

// Texts the library formats straight into the caller's buffer.
TEST_F(Attributes, FormattedTextsAtEverySizeAroundTheirLength) {
  using Format = std::function<int(char*, size_t)>;
  // std::function lets entries with extra arguments (a handle, a separator, a constant) share one
  // two-argument call form.
  const struct {
    const char* name;
    Format format;
    std::string text;
  } texts[] = {
      {"OBJ_GetTypeS", [&](char* b, size_t n) { return OBJ_GetTypeS(gain, b, n); }, "Float"},
      {"OBJ_GetVisibilityS", [&](char* b, size_t n) { return OBJ_GetVisibilityS(gain, b, n); }, "Beginner"},
      {"OBJ_GetRepresentationS", [&](char* b, size_t n) { return OBJ_GetRepresentationS(gain, b, n); },
       "Undefined"},
      {"OBJ_GetFlagsS", [&](char* b, size_t n) { return OBJ_GetFlagsS(offsets, nullptr, b, n); },
       "READ | WRITE | MODIFY_SIZE"},
      {"OBJ_GetFlagsS with separator", [&](char* b, size_t n) { return OBJ_GetFlagsS(gain, ",", b, n); },
       "READ,WRITE"},
      {"OBJ_VisibilityToString", [&](char* b, size_t n) { return OBJ_VisibilityToString(PH_VISIBILITY_GURU, b, n); },
       "Guru"},
      {"OBJ_RepresentationToString",
       [&](char* b, size_t n) { return OBJ_RepresentationToString(PH_REPR_LOGARITHMIC, b, n); }, "Logarithmic"},
  };
  for (const auto& t : texts) {
    const size_t length = t.text.size();
    const struct {
      size_t size;
      int status;
      std::string delivered;
    } sizes[] = {
        {0, PH_INPUT_BUFFER_TOO_SMALL, "########"},
        {1, PH_INPUT_BUFFER_TOO_SMALL, ""},
        {length, PH_INPUT_BUFFER_TOO_SMALL, t.text.substr(0, length - 1)},
        {length + 1, 0, t.text},
        // Sizes beyond 32 bits are taken as the largest 32-bit size, never
        // cut to their low bits (which would be 0 here, or 3).
        {size_t{1} << 32, 0, t.text},
        {(size_t{1} << 32) + 3, 0, t.text},
        {SIZE_MAX, 0, t.text},
    };
    for (const auto& s : sizes) {
      SCOPED_TRACE(std::string(t.name) + " size " + std::to_string(s.size));
      char buffer[80];
      std::memset(buffer, '#', sizeof(buffer));
      buffer[8] = '\0';
      // On a status mismatch the library's last message is printed, to show why the call failed.
      EXPECT_EQ(t.format(buffer, s.size), s.status) << kt_test::objLastError();
      EXPECT_EQ(std::string(buffer), s.delivered);
      const size_t used = s.size == 0 ? 0 : std::min(length, s.size - 1) + 1;
      for (size_t i = std::max<size_t>(used, 9); i < sizeof(buffer); ++i) ASSERT_EQ(buffer[i], '#') << i;
    }
    // The trace is added after the size loop, so the null-buffer check below is labelled with the
    // function's name alone.
    SCOPED_TRACE(t.name);
    // A known message is set first. Checking for the null-buffer message then proves this call
    // replaced it.
    phSetLastError(-1, "untouched");
    EXPECT_EQ(t.format(nullptr, 64), PH_INVALID_INPUT_PARAMETER);
    EXPECT_EQ(kt_test::objLastError(), "Invalid value for 'pBuf'(NULL)");
  }
}

// Values outside the ranges the library knows are refused with its own status.
TEST_F(Attributes, FormattedTextsOfUnknownValuesAreTheLibrarysErrors) {
  char buffer[32] = "unchanged";
  EXPECT_EQ(OBJ_VisibilityToString(4, buffer, sizeof(buffer)), PH_INVALID_VALUE);
  EXPECT_EQ(OBJ_VisibilityToString(-1, buffer, sizeof(buffer)), PH_INVALID_VALUE);
  EXPECT_EQ(OBJ_RepresentationToString(10, buffer, sizeof(buffer)), PH_INVALID_VALUE);
  // The buffer still holds its first text after the three refusals above, so a refused value
  // writes nothing.
  EXPECT_STREQ(buffer, "unchanged");
  // A stale handle is reported as an invalid ID before any formatting.
  EXPECT_EQ(OBJ_GetTypeS(0x7FFE0001u, buffer, sizeof(buffer)), PH_INVALID_LIST_ID);
}

}  // namespace
