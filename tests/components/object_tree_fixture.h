// A small component tree for the OBJ_* tests, built with the component-tree
// library as a driver would build it, and read back through the exported
// OBJ_* functions as an application reads it.
//
//   ObjTest (free-standing list)
//     Exposure_us   int32, read/write, limits 10..100000
//     Gain_dB       double, read/write
//     FrameCount    int64, read/write
//     Context       pointer, read/write
//     Label         text, read/write, doc string, display name
//     Mode          int32, read/write, dictionary Off=0 On=1 Continuous=2
//     Offsets       int32, read/write, modify size, 4 values 1..4
//     Blob          binary, read/write, 5 bytes
//     Serial        text, read only
//     Add@iii       method: first + second parameter
//     Settings      list, content descriptor "Settings of the test"
//       Inner       int32, read/write
//       Deep        list
//         Leaf      int32, read/write
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "ktDeviceManager.h"
#include "ktPropHandling.h"

namespace kt_test {

// Reads the last error text in two calls. The first passes a null buffer and only asks for the
// size, which counts the terminator; the second fills a string of that size. If either call fails,
// the result is "<unreadable>" instead of text.
inline std::string objLastError() {
  int code = 0;
  size_t size = 0;
  if (DMR_GetLastError(&code, nullptr, &size) != 0) return "<unreadable>";
  std::string text(size, '\0');
  if (DMR_GetLastError(&code, &text[0], &size) != 0) return "<unreadable>";
  // Drops the counted terminator so the string compares equal to a literal; a reported size of 0
  // gives an empty string.
  text.resize(size > 0 ? size - 1 : 0);
  return text;
}

// Only the size query is made, and its status is ignored, so the code returned stays 0 unless that
// call writes one.
inline int objLastErrorCode() {
  int code = 0;
  size_t size = 0;
  DMR_GetLastError(&code, nullptr, &size);
  return code;
}

// The expression is evaluated once into a local, so a call with side effects runs only once and
// the status printed is the one checked. The message adds the expression's text and the last
// error. The do/while(0) makes the macro one statement, usable after an unbraced if.
#define EXPECT_OBJ_OK(expr)                                                                 \
  do {                                                                                      \
    const int objStatus_ = (expr);                                                          \
    EXPECT_EQ(objStatus_, 0) << #expr << ": " << objStatus_ << " " << kt_test::objLastError(); \
  } while (0)

// Like EXPECT_OBJ_OK but ends the test function on failure, so, as with any gtest ASSERT, it can
// only be used in functions returning void.
#define ASSERT_OBJ_OK(expr)                                                                 \
  do {                                                                                      \
    const int objStatus_ = (expr);                                                          \
    ASSERT_EQ(objStatus_, 0) << #expr << ": " << objStatus_ << " " << kt_test::objLastError(); \
  } while (0)

// Serves as the Add@iii method. It adds up the value of every PH_PARAM_INT32 record and skips
// records of other types, so int32 records 2 and 3 give 5.
inline int32_t addMethod(HOBJ, CompParam* params, uint32_t count, void*) {
  uint32_t sum = 0;  // wraps like the two's complement sum, without overflow
  for (uint32_t i = 0; i < count; ++i) {
    if (params[i].type == PH_PARAM_INT32) sum += static_cast<uint32_t>(params[i].value.intValue);
  }
  return static_cast<int32_t>(sum);
}

class ObjectTreeTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kRw = PH_CF_READ | PH_CF_WRITE;

  // Each handle stays INVALID_ID until SetUp fills it; TearDown relies on this for list.
  HOBJ list = INVALID_ID;
  HOBJ exposure = INVALID_ID, gain = INVALID_ID, frameCount = INVALID_ID, context = INVALID_ID;
  HOBJ label = INVALID_ID, mode = INVALID_ID, offsets = INVALID_ID, blob = INVALID_ID, serial = INVALID_ID;
  HOBJ add = INVALID_ID, settings = INVALID_ID, inner = INVALID_ID, deep = INVALID_ID, leaf = INVALID_ID;

  // Builds the tree top down, appending each child to its parent in the order of the diagram
  // above. It then sets limits, values, dictionaries, texts and the binary block, and last marks
  // the current values of Exposure_us, Label and Offsets as their defaults.
  void SetUp() override {
    ASSERT_EQ(phListCreate(&list, "ObjTest", 0, PH_CF_READ, PH_FLAG_OWNER), 0);
    exposure = property(list, "Exposure_us", PH_VT_INT32, kRw, 1);
    gain = property(list, "Gain_dB", PH_VT_DOUBLE, kRw, 1);
    frameCount = property(list, "FrameCount", PH_VT_INT64, kRw, 1);
    context = property(list, "Context", PH_VT_POINTER, kRw, 1);
    label = property(list, "Label", PH_VT_STRING, kRw, 1);
    mode = property(list, "Mode", PH_VT_INT32, kRw, 1);
    offsets = property(list, "Offsets", PH_VT_INT32, kRw | PH_CF_MODIFY_SIZE, 4);
    blob = property(list, "Blob", PH_VT_BINARY, kRw, 1);
    serial = property(list, "Serial", PH_VT_STRING, PH_CF_READ, 1);
    // phMethCreate takes the insert position in add and writes the new method's handle back into
    // it.
    add = PH_POS_APPEND;
    ASSERT_EQ(phMethCreate(list, "Add@iii", addMethod, nullptr, "Adds two numbers", &add, PH_FLAG_OWNER), 0);
    settings = subList(list, "Settings");
    inner = property(settings, "Inner", PH_VT_INT32, kRw, 1);
    deep = subList(settings, "Deep");
    leaf = property(deep, "Leaf", PH_VT_INT32, kRw, 1);

    // Each row is a constant id followed by its value, hence a count of 2 per call; the 2000 set
    // right after lies inside 10..100000.
    const CompParam limits[][2] = {{intRecord(PH_CONST_MIN_VALUE), intRecord(10)},
                                   {intRecord(PH_CONST_MAX_VALUE), intRecord(100000)}};
    for (const auto& limit : limits) ASSERT_EQ(phCompSetParam(exposure, PH_QUERY_CONSTANT_DEFINED, limit, 2, 1), 0);
    setInt(exposure, 2000);
    // Keys and values alternate, so 6 records make 3 entries, read back as indices 0 to 2 in this
    // order.
    const CompParam dictionary[] = {textRecord("Off"), intRecord(0), textRecord("On"), intRecord(1),
                                    textRecord("Continuous"), intRecord(2)};
    ASSERT_EQ(phCompSetParam(mode, PH_QUERY_DICT_SIZE, dictionary, 6, PH_FLAG_OWNER), 0);
    for (int i = 0; i < 4; ++i) setInt(offsets, i + 1, static_cast<uint32_t>(i));
    setText(label, "first label");
    setText(serial, "SN0042");
    const CompParam doc = textRecord("The label shown to the user");
    ASSERT_EQ(phCompSetParam(label, PH_QUERY_DOC_STRING, &doc, 1, PH_FLAG_OWNER), 0);
    const CompParam display = textRecord("Label text");
    ASSERT_EQ(phCompSetParam(label, PH_QUERY_DISPLAY_NAME, &display, 1, PH_FLAG_OWNER), 0);
    const CompParam content = textRecord("Settings of the test");
    ASSERT_EQ(phCompSetParam(settings, PH_QUERY_CONTENT_DESC, &content, 1, PH_FLAG_OWNER), 0);
    // Set through the exported OBJ_SetBinary, with a zero byte inside the block.
    const unsigned char bytes[5] = {1, 0, 2, 0xFF, 3};
    ASSERT_EQ(OBJ_SetBinary(blob, bytes, sizeof(bytes), 0), 0);
    // What the tree holds now is its default.
    for (HOBJ h : {exposure, label, offsets}) ASSERT_EQ(phCompSetParam(h, PH_QUERY_IS_DEFAULT, nullptr, 0, 1), 0);
  }

  // If SetUp failed before the list existed, list is still INVALID_ID and nothing is deleted.
  void TearDown() override {
    if (list != INVALID_ID) {
      EXPECT_EQ(phListDelete(list, PH_FLAG_OWNER), 0);
    }
  }

  // Value-initialises the record so unused fields are zero, then sets the type tag and the
  // matching union member.
  static CompParam intRecord(int32_t v) {
    CompParam r{};
    r.type = PH_PARAM_INT32;
    r.value.intValue = v;
    return r;
  }
  // The record holds the caller's pointer, not a copy of the text.
  static CompParam textRecord(const char* t) {
    CompParam r{};
    r.type = PH_PARAM_TEXT;
    r.value.textValue = t;
    return r;
  }

  // The position starts as PH_POS_APPEND and comes back from phPropCreate as the new property's
  // handle. EXPECT is used because a gtest ASSERT cannot appear in a function that returns a
  // value, so a failure is reported and the test goes on.
  static HOBJ property(HOBJ in, const char* name, int32_t type, uint32_t flags, uint32_t count) {
    HOBJ position = PH_POS_APPEND;
    EXPECT_EQ(phPropCreate(in, name, type, flags, count, nullptr, &position, PH_FLAG_OWNER), 0) << name;
    return position;
  }

  // The list is created free-standing and then inserted. The handle returned is the one
  // phListInsert writes into position, not the free list's handle.
  static HOBJ subList(HOBJ in, const char* name) {
    HOBJ child = INVALID_ID;
    EXPECT_EQ(phListCreate(&child, name, 0, PH_CF_READ, PH_FLAG_OWNER), 0) << name;
    HOBJ position = PH_POS_APPEND;
    EXPECT_EQ(phListInsert(in, child, &position, PH_FLAG_OWNER), 0) << name;
    return position;
  }

  // Writes one int32 element; index picks the element, as SetUp does for each of Offsets' four
  // values.
  static void setInt(HOBJ h, int32_t v, uint32_t index = 0) {
    PHValue element{};
    element.intValue = v;
    ValBuffer buffer{PH_VT_INT32, 0, 1, &element};
    EXPECT_EQ(phPropSetVal(h, &buffer, index, PH_SET_VALUE, nullptr, 0, PH_FLAG_OWNER), 0);
  }

  // Also used for Serial, which was created with PH_CF_READ only.
  static void setText(HOBJ h, const char* text) {
    PHValue element{};
    element.textValue = text;
    ValBuffer buffer{PH_VT_STRING, 0, 1, &element};
    EXPECT_EQ(phPropSetVal(h, &buffer, 0, PH_SET_VALUE, nullptr, 0, PH_FLAG_OWNER), 0);
  }
};

}  // namespace kt_test
