// Values of properties: types, conversions, limits, dictionaries, value
// counts, defaults, formatting and binary data.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ktPropHandling.h"
#include "tests/proptree/ph_test_support.h"

namespace kt::ph::test {
namespace {

// Each test gets its own list; its properties go with it when ScopedList deletes the list at the
// end of the test.
class PropertyTest : public ::testing::Test {
 protected:
  ScopedList list_{"PropertyTest"};
};

// Writing one element of a buffer type into a property of a value type.
struct ConversionCase {
  // Also used as the generated test name, so it must be a valid gtest name.
  const char* name;
  int32_t propertyType;
  int32_t bufferType;
  // The union member set must match bufferType; the helpers below zero the whole union and set one
  // member.
  PHValue written;
  int expectedStatus;
  const char* expectedText;  // the value read back as text when accepted
};

PHValue intValue(int32_t v) {
  PHValue value{};
  value.intValue = v;
  return value;
}
PHValue int64Value(int64_t v) {
  PHValue value{};
  value.int64Value = v;
  return value;
}
PHValue doubleValue(double v) {
  PHValue value{};
  value.doubleValue = v;
  return value;
}
PHValue textValue(const char* v) {
  PHValue value{};
  value.textValue = v;
  return value;
}

class ConversionTest : public PropertyTest, public ::testing::WithParamInterface<ConversionCase> {};

// A refused write must leave the property's text unchanged and leave the same code as last error.
// An accepted one must read back as expectedText.
TEST_P(ConversionTest, WriteIsConvertedOrRefusedWithoutChangingTheValue) {
  const ConversionCase& c = GetParam();
  const HOBJ property = addProperty(list_.handle(), "p", c.propertyType);
  // Captures the new property's initial value as text, to compare with after a refused write.
  const std::string before = getS(property);
  PHValue element = c.written;
  ValBuffer buffer{c.bufferType, 0, 1, &element};
  EXPECT_EQ(phPropSetVal(property, &buffer, 0, PH_SET_VALUE, nullptr, 0, 0), c.expectedStatus) << lastErrorText();
  EXPECT_EQ(getS(property), c.expectedStatus == 0 ? std::string(c.expectedText) : before);
  if (c.expectedStatus != 0) {
    EXPECT_EQ(lastErrorCode(), c.expectedStatus);
  }
}

// Edge cases: 1<<31 is one above the int32 maximum and -(1<<31)-1 one below the minimum. " 42 " is
// accepted with spaces, "0x1F" is hex 31, and "010" gives 10, not octal 8. "12abc" and "" are
// refused. Doubles read back with three decimals. "a%sb" is stored as is. Buffer type 99 is not a
// known type.
INSTANTIATE_TEST_SUITE_P(
    Types, ConversionTest,
    ::testing::Values(
        ConversionCase{"IntFromInt", PH_VT_INT32, PH_VT_INT32, intValue(-5), 0, "-5"},
        ConversionCase{"IntFromInt64InRange", PH_VT_INT32, PH_VT_INT64, int64Value(70000), 0, "70000"},
        ConversionCase{"IntFromInt64TooLarge", PH_VT_INT32, PH_VT_INT64, int64Value(1LL << 31), PH_VAL_TOO_LARGE, ""},
        ConversionCase{"IntFromInt64TooSmall", PH_VT_INT32, PH_VT_INT64, int64Value(-(1LL << 31) - 1), PH_VAL_TOO_SMALL, ""},
        ConversionCase{"IntFromDouble", PH_VT_INT32, PH_VT_DOUBLE, doubleValue(1.5), PH_INVALID_VALUE_TYPE, ""},
        ConversionCase{"IntFromDecimalText", PH_VT_INT32, PH_VT_STRING, textValue(" 42 "), 0, "42"},
        ConversionCase{"IntFromHexText", PH_VT_INT32, PH_VT_STRING, textValue("0x1F"), 0, "31"},
        ConversionCase{"IntFromLeadingZeroIsDecimal", PH_VT_INT32, PH_VT_STRING, textValue("010"), 0, "10"},
        ConversionCase{"IntFromGarbageText", PH_VT_INT32, PH_VT_STRING, textValue("12abc"), PH_INVALID_VALUE, ""},
        ConversionCase{"IntFromEmptyText", PH_VT_INT32, PH_VT_STRING, textValue(""), PH_INVALID_VALUE, ""},
        ConversionCase{"IntFromHugeText", PH_VT_INT32, PH_VT_STRING, textValue("99999999999"), PH_VAL_TOO_LARGE, ""},
        ConversionCase{"IntFromNullText", PH_VT_INT32, PH_VT_STRING, textValue(nullptr), PH_INVALID_INPUT_PARAMETER, ""},
        ConversionCase{"Int64FromMinText", PH_VT_INT64, PH_VT_STRING, textValue("-9223372036854775808"), 0,
                       "-9223372036854775808"},
        ConversionCase{"Int64FromTooSmallText", PH_VT_INT64, PH_VT_STRING, textValue("-9223372036854775809"),
                       PH_VAL_TOO_SMALL, ""},
        ConversionCase{"Int64FromInt", PH_VT_INT64, PH_VT_INT32, intValue(-7), 0, "-7"},
        ConversionCase{"DoubleFromInt", PH_VT_DOUBLE, PH_VT_INT32, intValue(3), 0, "3.000"},
        ConversionCase{"DoubleFromText", PH_VT_DOUBLE, PH_VT_STRING, textValue("2.25"), 0, "2.250"},
        ConversionCase{"DoubleFromPointer", PH_VT_DOUBLE, PH_VT_POINTER, textValue("x"), PH_INVALID_VALUE_TYPE, ""},
        ConversionCase{"TextFromText", PH_VT_STRING, PH_VT_STRING, textValue("a%sb"), 0, "a%sb"},
        ConversionCase{"TextFromInt", PH_VT_STRING, PH_VT_INT32, intValue(1), PH_INVALID_VALUE_TYPE, ""},
        ConversionCase{"PointerFromText", PH_VT_POINTER, PH_VT_STRING, textValue("0x10"), PH_INVALID_VALUE_TYPE, ""},
        ConversionCase{"UnknownBufferType", PH_VT_INT32, 99, intValue(1), PH_INVALID_VALUE_TYPE, ""}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Two-element int64 and int32 properties; only element 1 of i32 is written.
TEST_F(PropertyTest, ReadingChecksTheBufferTypeAndTheRange) {
  const HOBJ i64 = addProperty(list_.handle(), "i64", PH_VT_INT64, PH_CF_READ | PH_CF_WRITE, 2);
  const HOBJ i32 = addProperty(list_.handle(), "i32", PH_VT_INT32, PH_CF_READ | PH_CF_WRITE, 2);
  EXPECT_PH_OK(setI(i32, -3, 1));
  PHValue elements[2] = {};
  ValBuffer asInt32{PH_VT_INT32, 0, 1, elements};
  // An int64 property is not read into an int32 buffer, whatever the value.
  EXPECT_EQ(phPropGetVal(i64, &asInt32, 0, 0), PH_INVALID_VALUE_TYPE);  // no narrowing
  // A two-element buffer at index 0 reads both elements, so elements[1] gets the -3 written at
  // index 1.
  ValBuffer asInt64{PH_VT_INT64, 0, 2, elements};
  EXPECT_PH_OK(phPropGetVal(i32, &asInt64, 0, 0));  // widening is fine
  EXPECT_EQ(elements[1].int64Value, -3);
  // Starting at index 1 with two elements would need index 2, which does not exist, so the read is
  // refused.
  EXPECT_EQ(phPropGetVal(i32, &asInt64, 1, 0), PH_VAL_ID_OUT_OF_BOUNDS);
  // Binary values have their own readers, whatever type a buffer claims.
  const HOBJ blob = addProperty(list_.handle(), "blob", PH_VT_BINARY);
  // Even a buffer typed PH_VT_BINARY is refused; binary data is read with phPropGetBinary further
  // down.
  for (int32_t type : {PH_VT_BINARY, PH_VT_INT32, PH_VT_STRING}) {
    ValBuffer asBlob{type, 0, 1, elements};
    EXPECT_EQ(phPropGetVal(blob, &asBlob, 0, 0), PH_INVALID_VALUE_TYPE) << type;
  }
  // A null data pointer and a null buffer are both refused; the last error text names the
  // parameter.
  ValBuffer noData{PH_VT_INT32, 0, 1, nullptr};
  EXPECT_EQ(phPropGetVal(i32, &noData, 0, 0), PH_INVALID_INPUT_PARAMETER);
  EXPECT_EQ(phPropGetVal(i32, nullptr, 0, 0), PH_INVALID_INPUT_PARAMETER);
  EXPECT_EQ(lastErrorText(), "Invalid value for 'pBuf'(NULL)");
}

// The owner flag bypasses missing write rights. Removing a value or setting PH_QUERY_VAL_COUNT
// needs PH_CF_MODIFY_SIZE, which neither property has, while the doc string needs write rights.
TEST_F(PropertyTest, RightsAreCheckedUnlessTheOwnerCalls) {
  const HOBJ readOnly = addProperty(list_.handle(), "ro", PH_VT_INT32, PH_CF_READ);
  const HOBJ writeOnly = addProperty(list_.handle(), "wo", PH_VT_INT32, PH_CF_WRITE);
  EXPECT_EQ(setI(readOnly, 1), PH_NO_WRITE_RIGHTS);
  EXPECT_PH_OK(setI(readOnly, 1, 0, PH_FLAG_OWNER));
  int32_t value = 0;
  EXPECT_EQ(getI(writeOnly, &value), PH_NO_READ_RIGHTS);
  EXPECT_EQ(lastErrorText(), "No read rights for component 'wo'");
  EXPECT_EQ(phPropRemoveVal(readOnly, 0, 0), PH_NO_MODIFY_SIZE_RIGHTS);
  const CompParam count = intParam(2, PH_PARAM_SIZE);
  EXPECT_EQ(phCompSetParam(readOnly, PH_QUERY_VAL_COUNT, &count, 1, 0), PH_NO_MODIFY_SIZE_RIGHTS);
  const CompParam doc = textParam("x");
  EXPECT_EQ(phCompSetParam(readOnly, PH_QUERY_DOC_STRING, &doc, 1, 0), PH_NO_WRITE_RIGHTS);
}

struct LimitCase {
  const char* name;
  int32_t value;
  int expectedStatus;
};

class IntLimitTest : public PropertyTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(IntLimitTest, ValuesOutsideMinMaxOrStepAreRefused) {
  const HOBJ property = addProperty(list_.handle(), "limited", PH_VT_INT32);
  // Each limit is a pair: which constant, then its value. The result is min -10, max 20 and step
  // 5.
  const CompParam limits[][2] = {{intParam(PH_CONST_MIN_VALUE), intParam(-10)},
                                 {intParam(PH_CONST_MAX_VALUE), intParam(20)},
                                 {intParam(PH_CONST_STEP_WIDTH), intParam(5)}};
  for (const auto& limit : limits) ASSERT_PH_OK(phCompSetParam(property, PH_QUERY_CONSTANT_DEFINED, limit, 2, 1));
  EXPECT_EQ(setI(property, GetParam().value), GetParam().expectedStatus);
  int32_t constant = 0;
  // Constants can be read as values at an index equal to the constant's id.
  EXPECT_PH_OK(getI(property, &constant, static_cast<uint32_t>(PH_CONST_MAX_VALUE)));
  EXPECT_EQ(constant, 20);
}

// Steps count from the minimum -10: -10, -5, 0, 5 and so on up to 20. So 5 is accepted, 7 is off
// the step, 25 is above the maximum and -15 is below the minimum.
INSTANTIATE_TEST_SUITE_P(Limits, IntLimitTest,
                         ::testing::Values(LimitCase{"Minimum", -10, 0}, LimitCase{"Maximum", 20, 0},
                                           LimitCase{"OnStep", 5, 0}, LimitCase{"AboveMaximum", 25, PH_VAL_TOO_LARGE},
                                           LimitCase{"BelowMinimum", -15, PH_VAL_TOO_SMALL},
                                           LimitCase{"OffStep", 7, PH_INVALID_VALUE}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// Without a minimum the steps count from zero, in both directions and up to
// the ends of the 64-bit range.
TEST_F(PropertyTest, StepWithoutMinimumAcceptsNegativeMultiples) {
  // With step 5, -3 and 3 are refused. The int64 minimum, -9223372036854775808, ends in 8 and is
  // not a multiple of 5. max-2 is 9223372036854775805, a multiple, while max ends in 7 and is
  // refused.
  const HOBJ property = addProperty(list_.handle(), "stepped", PH_VT_INT64);
  const CompParam step[] = {intParam(PH_CONST_STEP_WIDTH), int64Param(5)};
  ASSERT_PH_OK(phCompSetParam(property, PH_QUERY_CONSTANT_DEFINED, step, 2, PH_FLAG_OWNER));
  const struct {
    int64_t value;
    int expectedStatus;
  } cases[] = {{-5, 0},
               {-10, 0},
               {5, 0},
               {-3, PH_INVALID_VALUE},
               {3, PH_INVALID_VALUE},
               {std::numeric_limits<int64_t>::min() + 3, 0},  // -9223372036854775805 is -5 * 1844674407370955161
               {std::numeric_limits<int64_t>::min(), PH_INVALID_VALUE},
               {std::numeric_limits<int64_t>::max() - 2, 0},
               {std::numeric_limits<int64_t>::max(), PH_INVALID_VALUE}};
  for (const auto& c : cases) {
    PHValue element{};
    element.int64Value = c.value;
    ValBuffer buffer{PH_VT_INT64, 0, 1, &element};
    EXPECT_EQ(phPropSetVal(property, &buffer, 0, PH_SET_VALUE, nullptr, 0, 0), c.expectedStatus) << c.value;
  }
}

// With nothing set, the query for the maximum reports 0. After max 1.0, a minimum of 2.0 would
// exceed it, so it is refused and stays undefined; NaN is refused as a value.
TEST_F(PropertyTest, ConstantsAreReportedAndConsistent) {
  const HOBJ property = addProperty(list_.handle(), "c", PH_VT_DOUBLE);
  // The input parameter names which constant is asked about.
  EXPECT_EQ(queryIntOrDie(property, PH_QUERY_CONSTANT_DEFINED, {intParam(PH_CONST_MAX_VALUE)}), 0u);
  CompParam max[] = {intParam(PH_CONST_MAX_VALUE), doubleParam(1.0)};
  CompParam min[] = {intParam(PH_CONST_MIN_VALUE), doubleParam(2.0)};
  EXPECT_PH_OK(phCompSetParam(property, PH_QUERY_CONSTANT_DEFINED, max, 2, 1));
  EXPECT_EQ(queryIntOrDie(property, PH_QUERY_CONSTANT_DEFINED, {intParam(PH_CONST_MAX_VALUE)}), 1u);
  EXPECT_EQ(phCompSetParam(property, PH_QUERY_CONSTANT_DEFINED, min, 2, 1), PH_INVALID_VALUE);
  EXPECT_EQ(queryIntOrDie(property, PH_QUERY_CONSTANT_DEFINED, {intParam(PH_CONST_MIN_VALUE)}), 0u);
  PHValue nan = doubleValue(std::nan(""));
  ValBuffer buffer{PH_VT_DOUBLE, 0, 1, &nan};
  EXPECT_EQ(phPropSetVal(property, &buffer, 0, PH_SET_VALUE, nullptr, 0, 0), PH_INVALID_VALUE);
}

TEST_F(PropertyTest, DictionaryTranslatesBothWaysAndRestrictsValues) {
  const HOBJ property = addProperty(list_.handle(), "mode", PH_VT_INT32);
  // Key and value alternate, so 6 parameters make 3 entries: Off=0, On=1, Auto=7.
  CompParam dictionary[] = {textParam("Off"), intParam(0), textParam("On"), intParam(1), textParam("Auto"), intParam(7)};
  ASSERT_PH_OK(phCompSetParam(property, PH_QUERY_DICT_SIZE, dictionary, 6, 1));
  EXPECT_EQ(queryIntOrDie(property, PH_QUERY_DICT_SIZE), 3u);
  // Text is translated to 7 on write and back to "Auto" on read. A number missing from the table
  // (3) and an unknown text are both refused.
  EXPECT_PH_OK(setS(property, "Auto"));
  int32_t value = 0;
  EXPECT_PH_OK(getI(property, &value));
  EXPECT_EQ(value, 7);
  EXPECT_EQ(getS(property), "Auto");
  EXPECT_EQ(setI(property, 3), PH_INVALID_VALUE);
  EXPECT_EQ(setS(property, "Sometimes"), PH_INVALID_VALUE);

  CompParam entry[2] = {};
  const CompParam index = intParam(2);
  phLockStrings(0);
  // The entry at index 2 comes back as two results, the key then the value. The lock is held until
  // the key has been compared, because it points into the library's storage.
  ASSERT_PH_OK(phCompGetParam(property, PH_QUERY_DICT_ENTRY, &index, 1, entry, 2, 0));
  EXPECT_STREQ(entry[0].value.textValue, "Auto");
  EXPECT_EQ(entry[1].value.intValue, 7);
  phUnlockStrings();

  PHValue keys[3] = {};
  PHValue values[3] = {};
  ValBuffer keyBuffer{PH_VT_STRING, 0, 3, keys};
  ValBuffer valueBuffer{PH_VT_INT32, 0, 3, values};
  phLockStrings(0);
  // Keys and values come back in parallel buffers whose count must equal the table size: a count
  // of 4 for 3 entries gives PH_SIZE_MISMATCH. A count of 0 with null data is accepted.
  ASSERT_PH_OK(phPropGetDict(property, &keyBuffer, &valueBuffer, 0));
  EXPECT_STREQ(keys[1].textValue, "On");
  EXPECT_EQ(values[2].intValue, 7);
  phUnlockStrings();
  ValBuffer tooLarge{PH_VT_STRING, 0, 4, keys};
  EXPECT_EQ(phPropGetDict(property, &tooLarge, &valueBuffer, 0), PH_SIZE_MISMATCH);
  ValBuffer none{PH_VT_STRING, 0, 0, nullptr};
  ValBuffer noValues{PH_VT_INT32, 0, 0, nullptr};
  EXPECT_PH_OK(phPropGetDict(property, &none, &noValues, 0));

  // A repeated key is refused; a property with no table reports PH_TRANSLATION_TABLE_NOT_DEFINED.
  CompParam duplicate[] = {textParam("A"), intParam(0), textParam("A"), intParam(1)};
  EXPECT_EQ(phCompSetParam(property, PH_QUERY_DICT_SIZE, duplicate, 4, 1), PH_TRANSLATION_TABLE_CORRUPTED);
  const HOBJ plain = addProperty(list_.handle(), "plain", PH_VT_INT32);
  EXPECT_EQ(phPropGetDict(plain, &none, &noValues, 0), PH_TRANSLATION_TABLE_NOT_DEFINED);
}

TEST_F(PropertyTest, ValueCountGrowsOnlyWithSizeRightsAndUpToTheMaximum) {
  const HOBJ array = addProperty(list_.handle(), "array", PH_VT_INT32, PH_CF_READ | PH_CF_WRITE | PH_CF_MODIFY_SIZE, 2);
  const HOBJ fixed = addProperty(list_.handle(), "fixed", PH_VT_INT32, PH_CF_READ | PH_CF_WRITE, 2);
  // Without PH_CF_MODIFY_SIZE, writing past the two elements fails.
  EXPECT_EQ(setI(fixed, 1, 2), PH_VAL_ID_OUT_OF_BOUNDS);
  // With the size right, writing index 4 grows the count from 2 to 5, and the gap at index 3 reads
  // 0.
  EXPECT_PH_OK(setI(array, 9, 4));
  EXPECT_EQ(queryIntOrDie(array, PH_QUERY_VAL_COUNT), 5u);
  int32_t gap = -1;
  EXPECT_PH_OK(getI(array, &gap, 3));
  EXPECT_EQ(gap, 0);
  const CompParam maxCount = intParam(6, PH_PARAM_SIZE);
  EXPECT_PH_OK(phCompSetParam(array, PH_QUERY_MAX_VAL_COUNT, &maxCount, 1, 1));
  EXPECT_EQ(queryIntOrDie(array, PH_QUERY_MAX_VAL_COUNT), 6u);
  // With the maximum at 6, index 6 would need a seventh element, so it is refused, as is setting
  // the count to 7.
  EXPECT_EQ(setI(array, 1, 6), PH_VAL_ID_OUT_OF_BOUNDS);
  const CompParam count = intParam(7, PH_PARAM_SIZE);
  EXPECT_EQ(phCompSetParam(array, PH_QUERY_VAL_COUNT, &count, 1, 0), PH_VAL_TOO_LARGE);
  const CompParam two = intParam(2, PH_PARAM_SIZE);
  EXPECT_PH_OK(phCompSetParam(array, PH_QUERY_VAL_COUNT, &two, 1, 0));
  EXPECT_EQ(queryIntOrDie(array, PH_QUERY_ELEMENT_COUNT), 2u);

  EXPECT_PH_OK(setI(array, 10, 0));
  EXPECT_PH_OK(setI(array, 11, 1));
  // Removing index 0 shifts 11 down to index 0 and leaves one element, so index 1 is then out of
  // bounds.
  EXPECT_PH_OK(phPropRemoveVal(array, 0, 0));
  int32_t value = 0;
  EXPECT_PH_OK(getI(array, &value, 0));
  EXPECT_EQ(value, 11);
  EXPECT_EQ(phPropRemoveVal(array, 1, 0), PH_VAL_ID_OUT_OF_BOUNDS);
}

TEST_F(PropertyTest, DefaultIsStoredRestoredAndReported) {
  const HOBJ property = addProperty(list_.handle(), "d", PH_VT_STRING);
  EXPECT_PH_OK(setS(property, "factory"));
  // With no parameters, this marks the current value "factory" as the default. A later write
  // clears the flag, and phPropRestoreDefault brings back both value and flag.
  EXPECT_PH_OK(phCompSetParam(property, PH_QUERY_IS_DEFAULT, nullptr, 0, 1));
  EXPECT_EQ(queryIntOrDie(property, PH_QUERY_IS_DEFAULT), 1u);
  EXPECT_PH_OK(setS(property, "user"));
  EXPECT_EQ(queryIntOrDie(property, PH_QUERY_IS_DEFAULT), 0u);
  EXPECT_PH_OK(phPropRestoreDefault(property, 0));
  EXPECT_EQ(getS(property), "factory");
  EXPECT_EQ(queryIntOrDie(property, PH_QUERY_IS_DEFAULT), 1u);
}

struct FormatCase {
  const char* name;
  int32_t valType;
  // Written with setS, so the text must parse as valType.
  const char* value;   // written as text
  const char* format;  // null: the property's own
  int expectedStatus;
  const char* expected;
};

class FormatTest : public PropertyTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatTest, ValueIsFormattedOnlyWithAFormatThatSuitsIt) {
  const FormatCase& c = GetParam();
  const HOBJ property = addProperty(list_.handle(), "f", c.valType);
  ASSERT_PH_OK(setS(property, c.value));
  // The preset text shows nothing; the buffer is only checked when the call succeeds.
  char buffer[64] = "untouched";
  size_t size = sizeof buffer;
  EXPECT_EQ(phPropGetSFormatted(property, c.format, buffer, &size, 0, 0), c.expectedStatus) << lastErrorText();
  if (c.expectedStatus == 0) {
    EXPECT_STREQ(buffer, c.expected);
  }
}

// "%lld" still prints the value, and "%d" on int64 prints all 64 bits. "%u" on -1 gives
// 4294967295, which is 2^32-1. Refused: "%s" on a number, two conversions, a star or huge width,
// "%n" and a trailing "%".
INSTANTIATE_TEST_SUITE_P(
    Formats, FormatTest,
    ::testing::Values(FormatCase{"IntDefault", PH_VT_INT32, "-12", nullptr, 0, "-12"},
                      FormatCase{"IntHex", PH_VT_INT32, "255", "0x%04X", 0, "0x00FF"},
                      FormatCase{"IntLengthModifierIgnored", PH_VT_INT32, "7", "%lld items", 0, "7 items"},
                      FormatCase{"Int64Large", PH_VT_INT64, "12345678901234", "%d", 0, "12345678901234"},
                      FormatCase{"NegativeInt32AsUnsigned", PH_VT_INT32, "-1", "%u", 0, "4294967295"},
                      FormatCase{"DoublePrecision", PH_VT_DOUBLE, "1.25", "%.1f dB", 0, "1.2 dB"},
                      FormatCase{"PercentLiteral", PH_VT_DOUBLE, "50", "%.0f%%", 0, "50%"},
                      FormatCase{"TextIntoString", PH_VT_STRING, "abc", "[%5s]", 0, "[  abc]"},
                      FormatCase{"StringConversionOnInt", PH_VT_INT32, "1", "%s", PH_INVALID_INPUT_PARAMETER, ""},
                      FormatCase{"TwoConversions", PH_VT_INT32, "1", "%d %d", PH_INVALID_INPUT_PARAMETER, ""},
                      FormatCase{"StarWidth", PH_VT_INT32, "1", "%*d", PH_INVALID_INPUT_PARAMETER, ""},
                      FormatCase{"HugeWidth", PH_VT_INT32, "1", "%99999d", PH_INVALID_INPUT_PARAMETER, ""},
                      FormatCase{"WriteBack", PH_VT_INT32, "1", "%n", PH_INVALID_INPUT_PARAMETER, ""},
                      FormatCase{"Dangling", PH_VT_DOUBLE, "1", "abc%", PH_INVALID_INPUT_PARAMETER, ""}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// "0123456789" needs 11 bytes with the terminator. A 5-byte buffer gets "0123" plus NUL, and size
// reports 11, as it also does for a null buffer. phPropGetValS takes the size by value: with 10 it
// keeps 9 characters.
TEST_F(PropertyTest, TooSmallBufferReportsTheSizeNeededAndATruncatedText) {
  const HOBJ property = addProperty(list_.handle(), "t", PH_VT_STRING);
  ASSERT_PH_OK(setS(property, "0123456789"));
  char buffer[5];
  size_t size = sizeof buffer;
  EXPECT_EQ(phPropGetSFormatted(property, nullptr, buffer, &size, 0, 0), PH_INPUT_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 11u);
  EXPECT_STREQ(buffer, "0123");
  size = 0;
  EXPECT_EQ(phPropGetSFormatted(property, nullptr, nullptr, &size, 0, 0), PH_INPUT_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 11u);
  char exact[11];
  size = sizeof exact;
  EXPECT_PH_OK(phPropGetSFormatted(property, nullptr, exact, &size, 0, 0));
  EXPECT_STREQ(exact, "0123456789");
  EXPECT_EQ(phPropGetValS(property, nullptr, exact, 10, 0, 0), PH_INPUT_BUFFER_TOO_SMALL);
  EXPECT_STREQ(exact, "012345678");
}

TEST_F(PropertyTest, ArraysFormatWithDelimitersAndRanges) {
  // Starts with no elements and grows as setI writes indexes 0 to 2 with 1, 2 and 3. The table
  // entries are not in numeric order.
  const HOBJ property = addProperty(list_.handle(), "a", PH_VT_INT32, PH_CF_READ | PH_CF_WRITE | PH_CF_MODIFY_SIZE, 0);
  CompParam dictionary[] = {textParam("two"), intParam(2), textParam("one"), intParam(1), textParam("three"), intParam(3)};
  ASSERT_PH_OK(phCompSetParam(property, PH_QUERY_DICT_SIZE, dictionary, 6, 1));
  for (int i = 0; i < 3; ++i) ASSERT_PH_OK(setI(property, i + 1, i));
  struct {
    uint32_t start, end, mode;
    const char* delimiter;
    const char* expected;
  } cases[] = {{0, 0xFFFFFFFF, 0, nullptr, "one,two,three"},
               {1, 2, 1, "; ", "2; 3"},
               {2, 99, 1, nullptr, "3"}};
  for (const auto& c : cases) {
    char buffer[64];
    size_t size = sizeof buffer;
    EXPECT_PH_OK(phPropGetSArrayFormatted(property, nullptr, c.delimiter, buffer, &size, c.start, c.end, c.mode, 0));
    EXPECT_STREQ(buffer, c.expected);
  }
  char buffer[64];
  size_t size = sizeof buffer;
  // Start 3 is past the last index, 2, so the call is refused.
  EXPECT_EQ(phPropGetSArrayFormatted(property, nullptr, nullptr, buffer, &size, 3, 5, 0, 0), PH_VAL_ID_OUT_OF_BOUNDS);
}

TEST_F(PropertyTest, BinaryValuesKeepTheirBytesAndSizes) {
  const HOBJ property = addProperty(list_.handle(), "blob", PH_VT_BINARY, PH_CF_READ | PH_CF_WRITE | PH_CF_MODIFY_SIZE);
  // Zeros and '%' inside the data show that the bytes are stored by the size given, not read as a
  // C string or a format.
  const uint8_t bytes[] = {0, 1, 0xFF, '%', 0};
  PHValue element{};
  element.textValue = reinterpret_cast<const char*>(bytes);
  ValBuffer buffer{PH_VT_STRING, 0, 1, &element};
  CompParam size = intParam(sizeof bytes, PH_PARAM_SIZE);
  // Writing at index 1 grows the property to two elements; index 0 then has binary size 0.
  ASSERT_PH_OK(phPropSetVal(property, &buffer, 1, PH_SET_BINARY, &size, 1, 0));
  EXPECT_EQ(queryIntOrDie(property, PH_QUERY_BINARY_SIZE, {intParam(1)}), sizeof bytes);
  EXPECT_EQ(queryIntOrDie(property, PH_QUERY_BINARY_SIZE, {intParam(0)}), 0u);
  uint8_t read[8] = {};
  // Four bytes cannot hold the five stored; eight can.
  EXPECT_EQ(phPropGetBinary(property, read, 4, 1, 0), PH_INPUT_BUFFER_TOO_SMALL);
  EXPECT_PH_OK(phPropGetBinary(property, read, sizeof read, 1, 0));
  EXPECT_EQ(0, std::memcmp(read, bytes, sizeof bytes));
  uint32_t needed = 0;
  // The Ex form reports the needed size through the pointer: with a null buffer it succeeds, and
  // with a buffer that is too small it also writes back 5.
  EXPECT_PH_OK(phPropGetBinaryEx(property, nullptr, &needed, 1, 0));
  EXPECT_EQ(needed, sizeof bytes);
  uint32_t small = 2;
  EXPECT_EQ(phPropGetBinaryEx(property, read, &small, 1, 0), PH_INPUT_BUFFER_TOO_SMALL);
  EXPECT_EQ(small, sizeof bytes);

  const CompParam maxSize = intParam(4, PH_PARAM_SIZE);
  ASSERT_PH_OK(phCompSetParam(property, PH_QUERY_BINARY_MAX_SIZE, &maxSize, 1, 1));
  EXPECT_EQ(queryIntOrDie(property, PH_QUERY_BINARY_MAX_SIZE), 4u);
  // With the maximum at 4, five bytes are refused. PH_SET_BINARY without the size parameter,
  // PH_SET_VALUE on a binary property and binary on an int32 property are all refused.
  EXPECT_EQ(phPropSetVal(property, &buffer, 0, PH_SET_BINARY, &size, 1, 0), PH_VAL_TOO_LARGE);
  EXPECT_EQ(phPropSetVal(property, &buffer, 0, PH_SET_BINARY, nullptr, 0, 0), PH_WRONG_PARAM_COUNT);
  EXPECT_EQ(phPropSetVal(property, &buffer, 0, PH_SET_VALUE, nullptr, 0, 0), PH_INVALID_VALUE_TYPE);
  const HOBJ number = addProperty(list_.handle(), "number", PH_VT_INT32);
  EXPECT_EQ(phPropSetVal(number, &buffer, 0, PH_SET_BINARY, &size, 1, 0), PH_INVALID_VALUE_TYPE);
  // Sizes exist only for binary values.
  uint32_t ignored = 0;
  EXPECT_EQ(queryInt(number, PH_QUERY_BINARY_SIZE, &ignored, {intParam(0)}), PH_INVALID_VALUE_TYPE);
  EXPECT_EQ(queryInt(number, PH_QUERY_BINARY_MAX_SIZE, &ignored), PH_INVALID_VALUE_TYPE);
}

TEST_F(PropertyTest, TextsStayValidWhileTheReaderHoldsTheStringLock) {
  const HOBJ property = addProperty(list_.handle(), "s", PH_VT_STRING);
  ASSERT_PH_OK(setS(property, "first value, long enough to live on the heap"));
  PHValue element{};
  ValBuffer buffer{PH_VT_STRING, 0, 1, &element};
  // The lock is taken before the read, so the returned pointer is the one it protects.
  ASSERT_PH_OK(phLockStrings(0));
  ASSERT_PH_OK(phPropGetVal(property, &buffer, 0, 0));
  const char* held = element.textValue;
  // Replaced many times while the reader still holds the old text.
  for (int i = 0; i < 200; ++i) ASSERT_PH_OK(setS(property, ("replacement " + std::to_string(i)).c_str()));
  EXPECT_STREQ(held, "first value, long enough to live on the heap");
  EXPECT_PH_OK(phUnlockStrings());
  // A second unlock with no lock held fails with PH_UNSUPPORTED_OPERATION.
  EXPECT_EQ(phUnlockStrings(), PH_UNSUPPORTED_OPERATION);
}

}  // namespace
}  // namespace kt::ph::test
