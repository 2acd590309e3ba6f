// Dictionaries, binary values and values handed out as text through the
// OBJ_* functions.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "components/object_tree_fixture.h"

namespace {

using kt_test::ObjectTreeTest;

// Adds Wide, an int64 property whose dictionary holds a value beyond int32 range, and gives Gain a
// double dictionary. This gives each width of dictionary reader its own data.
class ValueTexts : public ObjectTreeTest {
 protected:
  HOBJ wide = INVALID_ID;  // int64 with dictionary Big = 2^40, Minus = -5

  void SetUp() override {
    ObjectTreeTest::SetUp();
    wide = property(list, "Wide", PH_VT_INT64, kRw, 1);
    CompParam big{}, minus{};
    big.type = minus.type = PH_PARAM_INT64;
    // 2^40 does not fit an int32, so only the int64 readers can return it.
    big.value.int64Value = INT64_C(1) << 40;
    minus.value.int64Value = -5;
    const CompParam dictionary[] = {textRecord("Big"), big, textRecord("Minus"), minus};
    ASSERT_EQ(phCompSetParam(wide, PH_QUERY_DICT_SIZE, dictionary, 4, PH_FLAG_OWNER), 0);
    // The entries are expected back in the order given here: index 0 is Low at 1.5 and index 1 is
    // High at -3.0.
    CompParam low{}, high{};
    low.type = high.type = PH_PARAM_DOUBLE;
    low.value.doubleValue = 1.5;
    high.value.doubleValue = -3.0;
    const CompParam gains[] = {textRecord("Low"), low, textRecord("High"), high};
    ASSERT_EQ(phCompSetParam(gain, PH_QUERY_DICT_SIZE, gains, 4, PH_FLAG_OWNER), 0);
  }
};

// Each entry gets a full read, an exact fit of key plus terminator, a buffer one byte short, size
// 0 and null outputs. For example, "Continuous" has 10 characters, so size 11 succeeds and size 10
// gives PH_INPUT_BUFFER_TOO_SMALL.
TEST_F(ValueTexts, DictionaryEntriesOneByOne) {
  const struct {
    unsigned int index;
    const char* key;
    int value;
  } entries[] = {{0, "Off", 0}, {1, "On", 1}, {2, "Continuous", 2}};
  for (const auto& e : entries) {
    SCOPED_TRACE(e.key);
    char key[16] = {};
    int value = -1;
    ASSERT_OBJ_OK(OBJ_GetIDictEntry(mode, key, sizeof(key), &value, e.index));
    EXPECT_STREQ(key, e.key);
    EXPECT_EQ(value, e.value);
    // Exactly the key's length plus its terminator fits; one byte less
    // delivers nothing but the value.
    const size_t length = std::strlen(e.key);
    ASSERT_OBJ_OK(OBJ_GetIDictEntry(mode, key, length + 1, nullptr, e.index));
    char small[16] = "untouched";
    value = -1;
    // The short key buffer is refused and keeps its old text, yet the value is still delivered.
    EXPECT_EQ(OBJ_GetIDictEntry(mode, small, length, &value, e.index), PH_INPUT_BUFFER_TOO_SMALL);
    EXPECT_EQ(kt_test::objLastError(), "Input buffer too small");
    EXPECT_STREQ(small, "untouched");
    EXPECT_EQ(value, e.value);
    EXPECT_EQ(OBJ_GetIDictEntry(mode, small, 0, nullptr, e.index), PH_INPUT_BUFFER_TOO_SMALL);
    // Null outputs are skipped.
    EXPECT_OBJ_OK(OBJ_GetIDictEntry(mode, nullptr, 0, nullptr, e.index));
  }
  // Each width reads its own values, converted where the caller asks for
  // another one.
  int64_t big = 0;
  char key[16] = {};
  ASSERT_OBJ_OK(OBJ_GetI64DictEntry(wide, key, sizeof(key), &big, 0));
  EXPECT_STREQ(key, "Big");
  EXPECT_EQ(big, INT64_C(1) << 40);
  ASSERT_OBJ_OK(OBJ_GetI64DictEntry(wide, nullptr, 0, &big, 1));
  EXPECT_EQ(big, -5);
  // Mode is an int32 dictionary; its entry 2 read through the int64 reader arrives as 2.
  ASSERT_OBJ_OK(OBJ_GetI64DictEntry(mode, nullptr, 0, &big, 2));
  EXPECT_EQ(big, 2);
  double high = 0;
  ASSERT_OBJ_OK(OBJ_GetFDictEntry(gain, key, sizeof(key), &high, 1));
  EXPECT_STREQ(key, "High");
  EXPECT_EQ(high, -3.0);
  // Library failures pass through and leave the outputs alone.
  int value = 42;
  // Index 3 is past Mode's three entries, and Label has no dictionary; neither failure writes
  // value.
  EXPECT_EQ(OBJ_GetIDictEntry(mode, key, sizeof(key), &value, 3), PH_VAL_ID_OUT_OF_BOUNDS);
  EXPECT_EQ(OBJ_GetIDictEntry(label, key, sizeof(key), &value, 0), PH_TRANSLATION_TABLE_NOT_DEFINED);
  EXPECT_EQ(value, 42);
}

TEST_F(ValueTexts, DictionaryEntriesAsArrays) {
  char keys[3][16];
  char* pKeys[3] = {keys[0], keys[1], keys[2]};
  int values[3] = {-1, -1, -1};
  // The size 16 applies to each pointer in pKeys.
  ASSERT_OBJ_OK(OBJ_GetIDictEntries(mode, pKeys, 16, values, 3));
  EXPECT_STREQ(keys[0], "Off");
  EXPECT_STREQ(keys[1], "On");
  EXPECT_STREQ(keys[2], "Continuous");
  EXPECT_EQ(std::vector<int>(values, values + 3), (std::vector<int>{0, 1, 2}));

  // Only the third key is too long for 4 bytes: every other key and every
  // value still arrive.
  std::memset(keys, '#', sizeof(keys));
  int again[3] = {-1, -1, -1};
  // With 4 bytes, "Off" (3 characters plus terminator) and "On" fit but "Continuous" does not. The
  // call fails, yet the other keys and all values are filled.
  EXPECT_EQ(OBJ_GetIDictEntries(mode, pKeys, 4, again, 3), PH_INPUT_BUFFER_TOO_SMALL);
  EXPECT_STREQ(keys[0], "Off");
  EXPECT_STREQ(keys[1], "On");
  EXPECT_EQ(keys[2][0], '#');
  EXPECT_EQ(std::vector<int>(again, again + 3), (std::vector<int>{0, 1, 2}));

  // Null slots and a null key array are skipped.
  char* someKeys[3] = {nullptr, keys[1], nullptr};
  // A null slot skips that key, and a null values array skips the values.
  ASSERT_OBJ_OK(OBJ_GetIDictEntries(mode, someKeys, 16, nullptr, 3));
  // A count of 2, below Mode's 3 entries, is accepted.
  ASSERT_OBJ_OK(OBJ_GetIDictEntries(mode, nullptr, 0, values, 2));

  int64_t wideValues[2] = {};
  ASSERT_OBJ_OK(OBJ_GetI64DictEntries(wide, nullptr, 0, wideValues, 2));
  EXPECT_EQ(wideValues[0], INT64_C(1) << 40);
  EXPECT_EQ(wideValues[1], -5);
  double gainValues[2] = {};
  // With a count of 2 the keys land in keys[0] and keys[1], so keys[1] reads High.
  ASSERT_OBJ_OK(OBJ_GetFDictEntries(gain, pKeys, 16, gainValues, 2));
  EXPECT_STREQ(keys[1], "High");
  EXPECT_EQ(gainValues[0], 1.5);
}

TEST_F(ValueTexts, DictionaryArraysOfOtherSizesTouchNothing) {
  char keys[6][16];
  std::memset(keys, '#', sizeof(keys));
  char* pKeys[6] = {keys[0], keys[1], keys[2], keys[3], keys[4], keys[5]};
  int values[6] = {9, 9, 9, 9, 9, 9};
  // Count 0 asks the library whether there is a dictionary at all.
  EXPECT_OBJ_OK(OBJ_GetIDictEntries(mode, pKeys, 16, values, 0));
  // Label has no dictionary, so even count 0 is refused.
  EXPECT_EQ(OBJ_GetIDictEntries(label, pKeys, 16, values, 0), PH_TRANSLATION_TABLE_NOT_DEFINED);
  // Arrays larger than the dictionary: the library's answer, and no entry
  // that was never filled is read or written.
  EXPECT_EQ(OBJ_GetIDictEntries(mode, pKeys, 16, values, 6), PH_SIZE_MISMATCH);
  // Mode holds int32 values, so the double reader refuses it; values is only reinterpreted, and
  // the loop below shows it was never written.
  EXPECT_EQ(OBJ_GetFDictEntries(mode, pKeys, 16, reinterpret_cast<double*>(values), 2), PH_INVALID_VALUE_TYPE);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(keys[i][0], '#') << i;
    EXPECT_EQ(values[i], 9) << i;
  }
}

TEST_F(ValueTexts, BinaryValuesKeepEveryByte) {
  // Zero bytes at the start and inside would cut the block short if it were read as a C string.
  const unsigned char bytes[] = {0, 0x3C, 0x26, 0, 0xFF, 0x80, 0x0A};
  ASSERT_OBJ_OK(OBJ_SetBinary(blob, bytes, sizeof(bytes), 0));
  unsigned int size = 0;
  ASSERT_OBJ_OK(OBJ_GetBinaryBufferSize(blob, &size, 0));
  EXPECT_EQ(size, sizeof(bytes));
  unsigned char back[16];
  std::memset(back, 0xEE, sizeof(back));
  ASSERT_OBJ_OK(OBJ_GetBinary(blob, back, sizeof(bytes), 0));
  EXPECT_EQ(std::memcmp(back, bytes, sizeof(bytes)), 0);
  // The 0xEE sentinel right after the copy shows that exactly sizeof(bytes) bytes were written,
  // with no terminator added.
  EXPECT_EQ(back[sizeof(bytes)], 0xEE);
  // One byte short: nothing is copied.
  std::memset(back, 0xEE, sizeof(back));
  // Six bytes for a seven-byte value.
  EXPECT_EQ(OBJ_GetBinary(blob, back, sizeof(bytes) - 1, 0), PH_INPUT_BUFFER_TOO_SMALL);
  EXPECT_EQ(back[0], 0xEE);
  // The Ex form reports the size through its pointer.
  unsigned int exSize = 0;
  ASSERT_OBJ_OK(OBJ_GetBinaryEx(blob, nullptr, &exSize, 0));
  EXPECT_EQ(exSize, sizeof(bytes));
  exSize = 3;
  // A size of 3 is refused and overwritten with the 7 bytes needed.
  EXPECT_EQ(OBJ_GetBinaryEx(blob, back, &exSize, 0), PH_INPUT_BUFFER_TOO_SMALL);
  EXPECT_EQ(exSize, sizeof(bytes));
  exSize = sizeof(back);
  ASSERT_OBJ_OK(OBJ_GetBinaryEx(blob, back, &exSize, 0));
  EXPECT_EQ(std::memcmp(back, bytes, sizeof(bytes)), 0);
  unsigned int maxSize = 0;
  EXPECT_OBJ_OK(OBJ_GetBinaryBufferMaxSize(blob, &maxSize));
  EXPECT_GE(maxSize, sizeof(bytes));
  // An empty block, and refusals.
  ASSERT_OBJ_OK(OBJ_SetBinary(blob, nullptr, 0, 0));
  ASSERT_OBJ_OK(OBJ_GetBinaryBufferSize(blob, &size, 0));
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(OBJ_SetBinary(blob, nullptr, 4, 0), PH_INVALID_INPUT_PARAMETER);
  EXPECT_EQ(OBJ_SetBinary(exposure, bytes, 2, 0), PH_INVALID_VALUE_TYPE);
  size = 99;
  // The size output is reset to 0 even though the call fails.
  EXPECT_EQ(OBJ_GetBinaryBufferSize(exposure, &size, 0), PH_INVALID_VALUE_TYPE);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(OBJ_GetBinaryBufferMaxSize(label, &maxSize), PH_INVALID_VALUE_TYPE);
}

// The format is applied by the library: "%06d" pads 2000 to "002000", a null format gives the
// plain "2000", and "%s" is refused.
TEST_F(ValueTexts, ValuesFormattedByTheLibrary) {
  char buffer[32];
  ASSERT_OBJ_OK(OBJ_GetSFormatted(exposure, buffer, sizeof(buffer), "%06d", 0));
  EXPECT_STREQ(buffer, "002000");
  ASSERT_OBJ_OK(OBJ_GetSFormatted(exposure, buffer, sizeof(buffer), nullptr, 0));
  EXPECT_STREQ(buffer, "2000");
  EXPECT_EQ(OBJ_GetSFormatted(exposure, buffer, sizeof(buffer), "%s", 0), PH_INVALID_INPUT_PARAMETER);
  size_t size = 3;
  // "2000" needs 5 bytes. With 3, the call writes what fits, "20" and a terminator, and reports
  // the need through size.
  EXPECT_EQ(OBJ_GetSFormattedEx(exposure, buffer, &size, nullptr, 0), PH_INPUT_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 5u);  // the size needed, terminator included
  EXPECT_STREQ(buffer, "20");
  size = sizeof(buffer);
  // A range reaching past the fourth value stops at the last one, joined with the given ";". The
  // plain form, with a null separator, joins indices 1 and 2 with a comma.
  ASSERT_OBJ_OK(OBJ_GetSArrayFormattedEx(offsets, buffer, &size, "%d", ";", 0, 99, 0));
  EXPECT_STREQ(buffer, "1;2;3;4");
  ASSERT_OBJ_OK(OBJ_GetSArrayFormatted(offsets, buffer, sizeof(buffer), nullptr, nullptr, 1, 2, 0));
  EXPECT_STREQ(buffer, "2,3");
  // The Ex form needs its size pointer; null is refused.
  EXPECT_EQ(OBJ_GetSFormattedEx(exposure, buffer, nullptr, nullptr, 0), PH_INVALID_INPUT_PARAMETER);
}

// Allocator handed to OBJ_GetSWithInplaceConstruction: it copies size bytes and writes two '!'
// after them. The test expects the text back unchanged, so size must count the terminator. For "3"
// size is 2 and the copy reads "3"; a size without the terminator would leave "3!!" unterminated.
// The caller frees the copy with delete[].
char* copyWithNew(const char* text, size_t size) {
  char* copy = new char[size + 2];
  std::memcpy(copy, text, size);
  copy[size] = copy[size + 1] = '!';  // beyond the text: must not be read as part of it
  return copy;
}

// Each query runs twice: once without an allocator, with the library's memory freed through
// OBJ_FreeSMemory, and once with copyWithNew. The value query on Mode gives the key "Off" for
// value 0, and Gain's format string "%.3f" is never set by SetUp.
TEST_F(ValueTexts, TextsHandedOutInTheCallersMemory) {
  const struct {
    HOBJ handle;
    TOBJ_StringQuery mode;
    unsigned int index;
    const char* text;
  } cases[] = {
      {exposure, sqObjName, 0, "Exposure_us"},
      {label, sqObjDocString, 0, "The label shown to the user"},
      {settings, sqListContentDescriptor, 0, "Settings of the test"},
      {offsets, sqPropVal, 2, "3"},
      {mode, sqPropVal, 0, "Off"},
      {gain, sqPropFormatString, 0, "%.3f"},
      {add, sqMethParamString, 0, "iii"},
      {label, sqObjDisplayName, 0, "Label text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char* library = reinterpret_cast<char*>(1);
    ASSERT_OBJ_OK(OBJ_GetSWithInplaceConstruction(c.handle, c.mode, &library, nullptr, 0, c.index));
    ASSERT_NE(library, nullptr);
    EXPECT_STREQ(library, c.text);
    EXPECT_EQ(OBJ_FreeSMemory(library), 0);
    char* own = nullptr;
    ASSERT_OBJ_OK(OBJ_GetSWithInplaceConstruction(c.handle, c.mode, &own, copyWithNew, 12345, c.index));
    ASSERT_NE(own, nullptr);
    EXPECT_STREQ(own, c.text);  // the allocator got the terminator too
    delete[] own;
  }
  // Freeing null is accepted and returns 0.
  EXPECT_EQ(OBJ_FreeSMemory(nullptr), 0);
}

TEST_F(ValueTexts, TextsHandedOutRefuseBadModesAndPointers) {
  // Each unsupported mode nulls the result, which starts non-null, and names the rejected number
  // in the error text.
  for (int badMode : {7, -1, 1000}) {
    SCOPED_TRACE(badMode);
    char* result = reinterpret_cast<char*>(1);
    EXPECT_EQ(OBJ_GetSWithInplaceConstruction(exposure, static_cast<TOBJ_StringQuery>(badMode), &result, nullptr, 0, 0),
              PH_INVALID_INPUT_PARAMETER);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(kt_test::objLastError(),
              "Unsupported value(" + std::to_string(badMode) + ") for calling 'OBJ_GetSWithInplaceConstruction'");
  }
  // The output pointer is checked before anything is written through it.
  EXPECT_EQ(OBJ_GetSWithInplaceConstruction(exposure, sqObjName, nullptr, nullptr, 0, 0), PH_INVALID_INPUT_PARAMETER);
  EXPECT_EQ(kt_test::objLastError(), "Invalid value for 'ppResult'(NULL)");
  // A failing query leaves the result null.
  char* result = reinterpret_cast<char*>(1);
  // Failing queries also null the result, whether the handle is unknown to the library or index 9
  // is past Offsets' four values.
  EXPECT_EQ(OBJ_GetSWithInplaceConstruction(0x7FFE0001u, sqObjName, &result, nullptr, 0, 0), PH_INVALID_LIST_ID);
  EXPECT_EQ(result, nullptr);
  result = reinterpret_cast<char*>(1);
  EXPECT_EQ(OBJ_GetSWithInplaceConstruction(offsets, sqPropVal, &result, nullptr, 0, 9), PH_VAL_ID_OUT_OF_BOUNDS);
  EXPECT_EQ(result, nullptr);
}

// The list after the '@' is copied up to size minus one characters and always terminated: size 1
// gives "", 3 gives "ii" and SIZE_MAX the whole "iii". buffer[7] must still hold its initial
// terminator.
TEST_F(ValueTexts, ParameterListAtEverySize) {
  const struct {
    size_t size;
    const char* delivered;
  } sizes[] = {{1, ""}, {2, "i"}, {3, "ii"}, {4, "iii"}, {SIZE_MAX, "iii"}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(s.size);
    char buffer[8] = "#######";
    EXPECT_OBJ_OK(OBJ_GetSParamList(add, buffer, s.size));  // truncation is no error
    EXPECT_STREQ(buffer, s.delivered);
    EXPECT_EQ(buffer[7], '\0');
  }
  char buffer[8] = "#######";
  // Size 0 leaves no room even for a terminator and is refused. For a property the call fails with
  // PH_NOT_A_METHOD and leaves the buffer as it was.
  EXPECT_EQ(OBJ_GetSParamList(add, buffer, 0), PH_INVALID_INPUT_PARAMETER);
  EXPECT_EQ(kt_test::objLastError(), "'bufSize' must not be 0");
  EXPECT_EQ(OBJ_GetSParamList(exposure, buffer, sizeof(buffer)), PH_NOT_A_METHOD);
  EXPECT_STREQ(buffer, "#######");
}

}  // namespace
