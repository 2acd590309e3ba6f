// Change callbacks, method calls and feature selections through the OBJ_*
// functions.
#include <string>
#include <vector>

#include "components/object_tree_fixture.h"

namespace {

using kt_test::ObjectTreeTest;

// Handed to the library as the user parameter and filled by recordCall. It records, in order, the
// handle of each component reported as changed.
struct Calls {
  std::vector<HOBJ> changed;
  int types = 0;  // sum of the types seen; ctChanged is 0
};

// Has the callback signature the library calls. It gets back the Calls record it was registered
// with from the untyped user parameter.
void recordCall(int32_t type, HOBJ hObj, void* pUserParam) {
  Calls* calls = static_cast<Calls*>(pUserParam);
  calls->changed.push_back(hObj);
  calls->types += type;
}

// Before each test, creates one ctChanged callback that feeds recordCall into calls. The callback
// is not yet attached to anything.
class Callbacks : public ObjectTreeTest {
 protected:
  Calls calls;
  CallbackHandle callback = nullptr;

  void SetUp() override {
    ObjectTreeTest::SetUp();
    ASSERT_OBJ_OK(OBJ_CreateCallback(ctChanged, recordCall, &calls, &callback));
    ASSERT_NE(callback, nullptr);
  }
  void TearDown() override {
    // Tests that delete the callback themselves set it to nullptr first, so it is not deleted a
    // second time here.
    if (callback != nullptr) OBJ_DeleteCallback(callback);
    ObjectTreeTest::TearDown();
  }
};

TEST_F(Callbacks, AnAttachedCallbackSeesEachChangeUntilDetached) {
  ASSERT_OBJ_OK(OBJ_AttachCallback(exposure, callback));
  ASSERT_OBJ_OK(OBJ_SetI(exposure, 3000, 0));
  ASSERT_OBJ_OK(OBJ_SetI(gain, 1, 0));  // not attached there
  ASSERT_OBJ_OK(OBJ_SetI(exposure, 3000, 0));  // no change, no call
  ASSERT_OBJ_OK(OBJ_SetI(exposure, 4000, 0));
  // Two entries only: gain has no callback attached, and the repeated 3000 is no change.
  EXPECT_EQ(calls.changed, (std::vector<HOBJ>{exposure, exposure}));
  // Every call is of type ctChanged, which is 0, so the sum stays 0.
  EXPECT_EQ(calls.types, 0);
  ASSERT_OBJ_OK(OBJ_DetachCallback(exposure, callback));
  ASSERT_OBJ_OK(OBJ_SetI(exposure, 5000, 0));
  // Still 2 after detaching: the 5000 write was not reported.
  EXPECT_EQ(calls.changed.size(), 2u);
  // Detaching what is not attached is the library's error.
  EXPECT_EQ(OBJ_DetachCallback(exposure, callback), PH_COMPONENT_NOT_FOUND);
}

TEST_F(Callbacks, DeletingACallbackDetachesItEverywhere) {
  ASSERT_OBJ_OK(OBJ_AttachCallback(exposure, callback));
  ASSERT_OBJ_OK(OBJ_AttachCallback(leaf, callback));
  ASSERT_OBJ_OK(OBJ_DeleteCallback(callback));
  // The handle is kept for the checks below, and the member is cleared so TearDown skips the
  // delete.
  const CallbackHandle deleted = callback;
  callback = nullptr;
  ASSERT_OBJ_OK(OBJ_SetI(exposure, 3000, 0));
  ASSERT_OBJ_OK(OBJ_SetI(leaf, 1, 0));
  EXPECT_TRUE(calls.changed.empty());
  // The deleted handle is looked up, not trusted.
  EXPECT_EQ(OBJ_DeleteCallback(deleted), PH_INVALID_INPUT_PARAMETER);
  EXPECT_NE(OBJ_AttachCallback(exposure, deleted), 0);
  EXPECT_NE(OBJ_DetachCallback(exposure, deleted), 0);
}

TEST_F(Callbacks, UnknownHandlesAreTheLibrarysErrors) {
  int notACallback = 0;
  // A null pointer, the address of an ordinary int, and an all-ones pointer. None was made by
  // OBJ_CreateCallback.
  const CallbackHandle bogus[] = {nullptr, &notACallback, reinterpret_cast<CallbackHandle>(~uintptr_t{0})};
  for (CallbackHandle h : bogus) {
    SCOPED_TRACE(reinterpret_cast<uintptr_t>(h));
    EXPECT_NE(OBJ_DeleteCallback(h), 0);
    EXPECT_NE(OBJ_AttachCallback(exposure, h), 0);
    EXPECT_NE(OBJ_DetachCallback(exposure, h), 0);
  }
  // The library did not write through the int's address it was handed.
  EXPECT_EQ(notACallback, 0);
  // A valid callback with a stale component handle is refused as well.
  EXPECT_NE(OBJ_AttachCallback(0x7FFE0001u, callback), 0);
}

TEST_F(Callbacks, CreationRefusesOtherTypesAndNullPointers) {
  // A sentinel value. Each refused creation must leave it as it is, not write null into it.
  CallbackHandle untouched = reinterpret_cast<CallbackHandle>(0x1234);
  // Type 1 is not ctChanged, the only type these functions accept.
  EXPECT_EQ(OBJ_CreateCallback(static_cast<TCallbackType>(1), recordCall, &calls, &untouched),
            PH_INVALID_INPUT_PARAMETER);
  EXPECT_EQ(kt_test::objLastError(), "Only 'ctChanged' callbacks can be registered by the user at the moment");
  EXPECT_EQ(untouched, reinterpret_cast<CallbackHandle>(0x1234));
  EXPECT_EQ(OBJ_CreateCallback(ctChanged, nullptr, &calls, &untouched), PH_INVALID_INPUT_PARAMETER);
  EXPECT_EQ(kt_test::objLastError(), "Invalid value for 'pCallbackFn'(NULL)");
  EXPECT_EQ(OBJ_CreateCallback(ctChanged, recordCall, &calls, nullptr), PH_INVALID_INPUT_PARAMETER);
  EXPECT_EQ(kt_test::objLastError(), "Invalid value for 'phCallback'(NULL)");
  EXPECT_EQ(untouched, reinterpret_cast<CallbackHandle>(0x1234));
  // A null user parameter is the caller's choice.
  CallbackHandle plain = nullptr;
  ASSERT_OBJ_OK(OBJ_CreateCallback(ctChanged, recordCall, nullptr, &plain));
  EXPECT_NE(plain, callback);
  EXPECT_OBJ_OK(OBJ_DeleteCallback(plain));
}

// A callback that detaches itself from the component that triggered it.
struct SelfDetaching {
  // Filled by OBJ_CreateCallback, then read inside detachSelf, so the callback can name itself.
  CallbackHandle handle = nullptr;
  int calls = 0;
  int detachStatus = -1;
};

void detachSelf(int32_t, HOBJ hObj, void* pUserParam) {
  SelfDetaching* self = static_cast<SelfDetaching*>(pUserParam);
  ++self->calls;
  // The status is kept for the test, since a callback has no way to return it.
  self->detachStatus = OBJ_DetachCallback(hObj, self->handle);
}

TEST_F(Callbacks, ACallbackMayDetachItselfWhileItRuns) {
  SelfDetaching self;
  ASSERT_OBJ_OK(OBJ_CreateCallback(ctChanged, detachSelf, &self, &self.handle));
  ASSERT_OBJ_OK(OBJ_AttachCallback(exposure, self.handle));
  // The self-detaching callback is attached first and recordCall second. recordCall must still run
  // on both changes.
  ASSERT_OBJ_OK(OBJ_AttachCallback(exposure, callback));
  ASSERT_OBJ_OK(OBJ_SetI(exposure, 3000, 0));
  ASSERT_OBJ_OK(OBJ_SetI(exposure, 4000, 0));
  // One call: the callback detached itself during the 3000 change, so the 4000 change skipped it.
  EXPECT_EQ(self.calls, 1);
  EXPECT_EQ(self.detachStatus, 0);
  EXPECT_EQ(calls.changed.size(), 2u);  // the other callback stays attached
  EXPECT_OBJ_OK(OBJ_DeleteCallback(self.handle));
}

class Methods : public ObjectTreeTest {};

// "3 4" adds to 7. With "," as delimiter, "3,-4" gives -1. "0x10;1" gives 17, so hex is read and
// either listed delimiter splits. Every failing row expects 0, so the preset 12345 must be
// overwritten.
TEST_F(Methods, ExecuteParsesTextParametersAndHandsBackTheResult) {
  const struct {
    const char* params;
    const char* delimiters;
    int status;
    int result;
  } cases[] = {
      {"3 4", nullptr, 0, 7},
      {"3,-4", ",", 0, -1},
      {"0x10;1", ";,", 0, 17},
      {"3", nullptr, PH_WRONG_PARAM_COUNT, 0},
      {"1 2 3", nullptr, PH_WRONG_PARAM_COUNT, 0},
      {"one two", nullptr, PH_INVALID_VALUE, 0},
      {nullptr, nullptr, PH_WRONG_PARAM_COUNT, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params != nullptr ? c.params : "(null)");
    int result = 12345;
    EXPECT_EQ(OBJ_Execute(add, c.params, c.delimiters, &result), c.status) << kt_test::objLastError();
    EXPECT_EQ(result, c.result);
  }
  // Calling a property as a method is refused before any parameters are parsed.
  EXPECT_EQ(OBJ_Execute(exposure, "1 2", nullptr, nullptr), PH_NOT_A_METHOD);
}

// Returns the incremented counter, so each call of the method is counted in the test's variable.
int32_t countCalls(HOBJ, CompParam*, uint32_t, void* pUserData) {
  return ++*static_cast<int*>(pUserData);
}

TEST_F(Methods, ExecuteWithoutAResultPointerStillCallsTheMethod) {
  int counter = 0;
  HOBJ counting = PH_POS_APPEND;
  ASSERT_EQ(phMethCreate(list, "Count@i", countCalls, &counter, nullptr, &counting, PH_FLAG_OWNER), 0);
  // No parameter text and an empty one both still run the method: the counter reaches 2.
  ASSERT_OBJ_OK(OBJ_Execute(counting, nullptr, nullptr, nullptr));
  ASSERT_OBJ_OK(OBJ_Execute(counting, "", nullptr, nullptr));
  EXPECT_EQ(counter, 2);
}

TEST_F(Methods, SelectedAndSelectingFeaturesPassThrough) {
  CompParam selected[2] = {};
  selected[0].type = selected[1].type = PH_PARAM_INT32;
  selected[0].value.intValue = static_cast<int32_t>(gain);
  selected[1].value.intValue = static_cast<int32_t>(mode);
  // Exposure is given gain and mode as its selected features by writing the component parameter
  // directly.
  ASSERT_EQ(phCompSetParam(exposure, PH_QUERY_SELECTED_FEATURES, selected, 2, PH_FLAG_OWNER), 0);
  HOBJ features[4] = {};
  unsigned int count = 0;
  ASSERT_OBJ_OK(OBJ_GetSelectedFeatures(exposure, 4, features, &count));
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(features[0], gain);
  EXPECT_EQ(features[1], mode);
  // The reverse link: mode lists exposure as the feature that selects it.
  ASSERT_OBJ_OK(OBJ_GetSelectingFeatures(mode, 4, features, &count));
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(features[0], exposure);
  // Room for one: it is filled, the count says how many there are.
  HOBJ one[1] = {};
  EXPECT_EQ(OBJ_GetSelectedFeatures(exposure, 1, one, &count), PH_INPUT_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(one[0], gain);
  // A null count pointer is refused even when the array has room.
  EXPECT_EQ(OBJ_GetSelectedFeatures(exposure, 4, features, nullptr), PH_INVALID_INPUT_PARAMETER);
}

}  // namespace
