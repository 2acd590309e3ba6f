// Typed values through the OBJ_* functions: single values and arrays of
// every type, texts into caller memory, removal and defaults.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "components/object_tree_fixture.h"

namespace {

using kt_test::ObjectTreeTest;

// Every test runs on the tree that ObjectTreeTest builds and uses the handles it provides, such as
// exposure, gain, label, mode and offsets.
class Values : public ObjectTreeTest {};

// Writes one value of each scalar type and reads each back through the getter of the same type.
// The checks after the reads also cover reads of another type and the parsing of text.
TEST_F(Values, EachTypeReadsBackWhatWasWritten) {
  int marker = 0;
  ASSERT_OBJ_OK(OBJ_SetI(exposure, 12345, 0));
  ASSERT_OBJ_OK(OBJ_SetI64(frameCount, INT64_C(1) << 40, 0));
  ASSERT_OBJ_OK(OBJ_SetF(gain, -6.25, 0));
  ASSERT_OBJ_OK(OBJ_SetP(context, &marker, 0));
  ASSERT_OBJ_OK(OBJ_SetS(label, "second label", 0));
  int i = 0;
  int64_t i64 = 0;
  double f = 0;
  void* p = nullptr;
  char s[32] = {};
  ASSERT_OBJ_OK(OBJ_GetI(exposure, &i, 0));
  ASSERT_OBJ_OK(OBJ_GetI64(frameCount, &i64, 0));
  ASSERT_OBJ_OK(OBJ_GetF(gain, &f, 0));
  ASSERT_OBJ_OK(OBJ_GetP(context, &p, 0));
  ASSERT_OBJ_OK(OBJ_GetS(label, s, sizeof(s), 0));
  EXPECT_EQ(i, 12345);
  EXPECT_EQ(i64, INT64_C(1) << 40);
  EXPECT_EQ(f, -6.25);
  EXPECT_EQ(p, &marker);
  EXPECT_STREQ(s, "second label");
  // An int32 property reads as int64 too, and any value reads as text.
  ASSERT_OBJ_OK(OBJ_GetI64(exposure, &i64, 0));
  // The int32 value 12345 is widened to int64 without change.
  EXPECT_EQ(i64, 12345);
  ASSERT_OBJ_OK(OBJ_GetS(exposure, s, sizeof(s), 0));
  EXPECT_STREQ(s, "12345");
  ASSERT_OBJ_OK(OBJ_GetS(mode, s, sizeof(s), 0));
  EXPECT_STREQ(s, "Off");  // the dictionary key
  // Texts are parsed on the way in, dictionary keys first.
  ASSERT_OBJ_OK(OBJ_SetS(mode, "Continuous", 0));
  // Reading mode back as an int gives 2, the number the dictionary pairs with the key
  // "Continuous".
  ASSERT_OBJ_OK(OBJ_GetI(mode, &i, 0));
  EXPECT_EQ(i, 2);
}

// Every write's status is captured while the array is built, in the listed order, so the loop
// below only compares. A failing row names itself through SCOPED_TRACE and appends the library's
// last error text.
TEST_F(Values, RefusedWritesReturnTheLibraryStatusAndChangeNothing) {
  const struct {
    const char* what;
    int status;
    int expected;
  } cases[] = {
      {"above the maximum", OBJ_SetI(exposure, 100001, 0), PH_VAL_TOO_LARGE},
      {"below the minimum", OBJ_SetI(exposure, 9, 0), PH_VAL_TOO_SMALL},
      {"int64 out of the int32 range", OBJ_SetI64(exposure, INT64_C(1) << 33, 0), PH_VAL_TOO_LARGE},
      {"past the last value of a fixed property", OBJ_SetI(exposure, 50, 1), PH_VAL_ID_OUT_OF_BOUNDS},
      {"a read-only property", OBJ_SetS(serial, "other", 0), PH_NO_WRITE_RIGHTS},
      {"a value outside the dictionary", OBJ_SetI(mode, 7, 0), PH_INVALID_VALUE},
      {"a text that is no number", OBJ_SetS(exposure, "lots", 0), PH_INVALID_VALUE},
      {"a null text", OBJ_SetS(label, nullptr, 0), PH_INVALID_INPUT_PARAMETER},
      {"a list", OBJ_SetI(settings, 1, 0), PH_NOT_A_PROPERTY},
      {"a stale handle", OBJ_SetF(0x7FFE0002u, 1.0, 0), PH_INVALID_LIST_ID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.status, c.expected) << kt_test::objLastError();
  }
  // Reading exposure and serial back checks that none of the refused writes above, including the
  // one to read-only serial, changed a stored value.
  int value = 0;
  ASSERT_OBJ_OK(OBJ_GetI(exposure, &value, 0));
  EXPECT_EQ(value, 2000);
  char text[16];
  ASSERT_OBJ_OK(OBJ_GetS(serial, text, sizeof(text), 0));
  EXPECT_STREQ(text, "SN0042");
}

// Each getter receives a variable that holds a non-zero marker (77, or a pointer to f) and must
// overwrite it with zero when it fails, whether the cause is a bad index, a wrong type or an
// unknown handle.
TEST_F(Values, FailedReadsStoreZeroNotGarbage) {
  int i = 77;
  EXPECT_EQ(OBJ_GetI(exposure, &i, 3), PH_VAL_ID_OUT_OF_BOUNDS);
  EXPECT_EQ(i, 0);
  int64_t i64 = 77;
  // The int64 getter accepts int32 properties, as the first test shows, but refuses the double
  // property gain.
  EXPECT_EQ(OBJ_GetI64(gain, &i64, 0), PH_INVALID_VALUE_TYPE);
  EXPECT_EQ(i64, 0);
  double f = 77;
  EXPECT_EQ(OBJ_GetF(0x7FFE0001u, &f, 0), PH_INVALID_LIST_ID);
  EXPECT_EQ(f, 0.0);
  void* p = &f;
  EXPECT_EQ(OBJ_GetP(exposure, &p, 0), PH_INVALID_VALUE_TYPE);
  EXPECT_EQ(p, nullptr);
}

// Each row pairs a buffer size with the text expected back. The size counts the terminating zero,
// so a size equal to the length delivers one character less, and size 1 delivers only the
// terminator.
TEST_F(Values, TextValuesAtEverySizeAroundTheirLength) {
  const std::string text = "first label";
  const size_t length = text.size();
  const struct {
    size_t size;
    std::string delivered;
  } sizes[] = {{1, ""}, {length, text.substr(0, length - 1)}, {length + 1, text}, {SIZE_MAX, text}};
  for (const auto& s : sizes) {
    SCOPED_TRACE("size " + std::to_string(s.size));
    char buffer[40];
    // Filling the buffer with '#' shows afterwards which bytes the call wrote.
    std::memset(buffer, '#', sizeof(buffer));
    // Truncation is no error for values.
    EXPECT_OBJ_OK(OBJ_GetS(label, buffer, s.size, 0));
    EXPECT_EQ(std::string(buffer), s.delivered);
    // Checks that nothing past the terminator was written. For the 11-character text, size 1 gives
    // min(11, 0) + 1 = 1 and size 11 gives 11. Sizes 12 and SIZE_MAX both give 12, the byte after
    // the whole text's terminator.
    for (size_t i = std::min(length, s.size - 1) + 1; i < sizeof(buffer); ++i) ASSERT_EQ(buffer[i], '#') << i;
  }
  char buffer[8] = "#######";
  // A zero size is refused with its own message, and the buffer stays as it was.
  EXPECT_EQ(OBJ_GetS(label, buffer, 0, 0), PH_INVALID_INPUT_PARAMETER);
  EXPECT_EQ(kt_test::objLastError(), "'bufSize' must not be 0");
  EXPECT_STREQ(buffer, "#######");
  // The value's own failure leaves the buffer alone.
  EXPECT_EQ(OBJ_GetS(label, buffer, sizeof(buffer), 1), PH_VAL_ID_OUT_OF_BOUNDS);
  EXPECT_STREQ(buffer, "#######");
}

// offsets starts with the four values 1 to 4. The two new properties hold int64 and double arrays
// and are created resizable.
TEST_F(Values, ArraysOfEveryNumericType) {
  const HOBJ wide = property(list, "Wide", PH_VT_INT64, kRw | PH_CF_MODIFY_SIZE, 3);
  const HOBJ gains = property(list, "Gains", PH_VT_DOUBLE, kRw | PH_CF_MODIFY_SIZE, 3);
  int ints[4] = {};
  ASSERT_OBJ_OK(OBJ_GetIArray(offsets, ints, 4, 0));
  EXPECT_EQ(std::vector<int>(ints, ints + 4), (std::vector<int>{1, 2, 3, 4}));
  // Reading 2 values from index 2 puts the third and fourth values at the start of the buffer.
  ASSERT_OBJ_OK(OBJ_GetIArray(offsets, ints, 2, 2));  // from an index on
  EXPECT_EQ(ints[0], 3);
  EXPECT_EQ(ints[1], 4);
  const int newInts[] = {-1, INT32_MIN, INT32_MAX};
  // Writing 3 values from index 1 replaces values 1 to 3 and keeps value 0, giving 1, -1,
  // INT32_MIN, INT32_MAX. The int32 limits show that no value is altered on the way.
  ASSERT_OBJ_OK(OBJ_SetIArray(offsets, newInts, 3, 1));
  ASSERT_OBJ_OK(OBJ_GetIArray(offsets, ints, 4, 0));
  EXPECT_EQ(std::vector<int>(ints, ints + 4), (std::vector<int>{1, -1, INT32_MIN, INT32_MAX}));

  const int64_t newWide[] = {INT64_MIN, -2, INT64_MAX};
  // The int64 extremes show that the values pass through without being cut to 32 bits.
  ASSERT_OBJ_OK(OBJ_SetI64Array(wide, newWide, 3, 0));
  int64_t wideBack[3] = {};
  ASSERT_OBJ_OK(OBJ_GetI64Array(wide, wideBack, 3, 0));
  EXPECT_EQ(std::vector<int64_t>(wideBack, wideBack + 3), std::vector<int64_t>(newWide, newWide + 3));

  const double newGains[] = {0.5, -1e300, 3.25};
  ASSERT_OBJ_OK(OBJ_SetFArray(gains, newGains, 3, 0));
  double gainsBack[3] = {};
  ASSERT_OBJ_OK(OBJ_GetFArray(gains, gainsBack, 3, 0));
  EXPECT_EQ(std::vector<double>(gainsBack, gainsBack + 3), std::vector<double>(newGains, newGains + 3));

  // Writing past the end grows a resizable property.
  ASSERT_OBJ_OK(OBJ_SetFArray(gains, newGains, 2, 3));
  // Two values written from index 3 of a three-value property fill indices 3 and 4, so the count
  // becomes 3 + 2 = 5.
  unsigned int count = 0;
  ASSERT_OBJ_OK(OBJ_GetValCount(gains, &count));
  EXPECT_EQ(count, 5u);
}

// Each row makes one refused call and expects PH_INVALID_INPUT_PARAMETER with its message. The
// first row passes both a null pointer and a zero count and gets the pointer message, so the
// pointer is checked before the count.
TEST_F(Values, ArrayArgumentsAreCheckedPointerFirst) {
  int ints[2] = {9, 9};
  const struct {
    const char* what;
    std::function<int()> call;
    const char* message;
  } cases[] = {
      {"null and zero", [&] { return OBJ_GetIArray(offsets, nullptr, 0, 0); }, "Invalid value for 'pVal'(NULL)"},
      {"zero count read", [&] { return OBJ_GetIArray(offsets, ints, 0, 0); }, "'valCount' must not be 0"},
      {"zero count int64 read",
       [&] { return OBJ_GetI64Array(offsets, reinterpret_cast<int64_t*>(ints), 0, 0); }, "'valCount' must not be 0"},
      {"zero count write", [&] { return OBJ_SetFArray(gain, reinterpret_cast<double*>(ints), 0, 0); },
       "'valCount' must not be 0"},
      {"null write", [&] { return OBJ_SetIArray(offsets, nullptr, 2, 0); }, "Invalid value for 'pVal'(NULL)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), PH_INVALID_INPUT_PARAMETER);
    EXPECT_EQ(kt_test::objLastError(), c.message);
  }
  // None of the refused reads wrote into the buffer.
  EXPECT_EQ(ints[0], 9);
  // Reading past the last value is the library's error; the array receives
  // what the buffer held, never stack contents.
  int more[6] = {5, 5, 5, 5, 5, 5};
  // offsets holds four values, so asking for six fails, yet every one of the six elements is
  // overwritten.
  EXPECT_EQ(OBJ_GetIArray(offsets, more, 6, 0), PH_VAL_ID_OUT_OF_BOUNDS);
  for (int v : more) EXPECT_NE(v, 5);
}

TEST_F(Values, RemoveValueAndRestoreDefault) {
  // Removing index 1 from 1, 2, 3, 4 shifts the later values down and leaves three values, so
  // index 3 no longer exists.
  ASSERT_OBJ_OK(OBJ_RemoveVal(offsets, 1));
  int ints[3] = {};
  ASSERT_OBJ_OK(OBJ_GetIArray(offsets, ints, 3, 0));
  EXPECT_EQ(std::vector<int>(ints, ints + 3), (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(OBJ_RemoveVal(offsets, 3), PH_VAL_ID_OUT_OF_BOUNDS);
  // exposure has no right to change its size, so it cannot lose a value.
  EXPECT_EQ(OBJ_RemoveVal(exposure, 0), PH_NO_MODIFY_SIZE_RIGHTS);
  // Restoring the default brings offsets back to its four values.
  ASSERT_OBJ_OK(OBJ_RestoreDefault(offsets));
  unsigned int count = 0;
  ASSERT_OBJ_OK(OBJ_GetValCount(offsets, &count));
  EXPECT_EQ(count, 4u);
  // Read-only serial and add, which is not a property, are both refused.
  EXPECT_EQ(OBJ_RestoreDefault(serial), PH_NO_WRITE_RIGHTS);
  EXPECT_EQ(OBJ_RestoreDefault(add), PH_NOT_A_PROPERTY);
}

}  // namespace
