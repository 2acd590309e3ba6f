// Lists, handles, navigation queries, search, methods, callbacks and the
// last error.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ktPropHandling.h"
#include "tests/proptree/ph_test_support.h"

namespace kt::ph::test {
namespace {

// Builds the same small tree before every test, so that slot numbers and parent links can be
// checked exactly.
class TreeTest : public ::testing::Test {
 protected:
  // The order of adding decides the slots: a is 0, sub is 1 and b is 2 in the root list, while x
  // is 0 and deep is 1 in sub's list.
  void SetUp() override {
    // root: a, sub(x, deep(y)), b
    a_ = addProperty(list_.handle(), "a", PH_VT_INT32);
    sub_ = addSubList(list_.handle(), "sub");
    x_ = addProperty(sub_, "x", PH_VT_INT32);
    deep_ = addSubList(sub_, "deep");
    y_ = addProperty(deep_, "y", PH_VT_INT32);
    b_ = addProperty(list_.handle(), "b", PH_VT_INT32);
  }

 public:  // the tables of cases name these members
  ScopedList list_{"TreeTest"};
  // Each handle holds INVALID_ID until SetUp fills it, so a table that points at these members
  // reads the current test's handles.
  HOBJ a_ = INVALID_ID, sub_ = INVALID_ID, x_ = INVALID_ID, deep_ = INVALID_ID, y_ = INVALID_ID, b_ = INVALID_ID;
};

TEST_F(TreeTest, HandlesFollowTheListAndSlotLayout) {
  const HOBJ list = list_.handle();
  // A list's handle has all of its low 16 bits set, and its entries keep the high half and put
  // their slot in the low half. For example, a list 0x0003FFFF has a at 0x00030000, sub at
  // 0x00030001 and b at 0x00030002.
  EXPECT_EQ(list & 0xFFFF, 0xFFFFu);
  EXPECT_EQ(a_, (list & 0xFFFF0000u) | 0);
  EXPECT_EQ(sub_, (list & 0xFFFF0000u) | 1);
  EXPECT_EQ(b_, (list & 0xFFFF0000u) | 2);
  // The entry sub and the list it stands for have different handles; PH_QUERY_LIST turns the entry
  // into the list, whose own handle again ends in 0xFFFF.
  const HOBJ subList = queryIntOrDie(sub_, PH_QUERY_LIST);
  EXPECT_EQ(subList & 0xFFFF, 0xFFFFu);
  EXPECT_EQ(queryIntOrDie(sub_, PH_QUERY_FIRST_ENTRY), x_);
  EXPECT_EQ(queryIntOrDie(subList, PH_QUERY_FIRST_SIBLING), x_);
  EXPECT_EQ((x_ & 0xFFFF0000u) | 1, deep_);
  // Root: handle 0 stands for the top-level list.
  const HOBJ topLevel = queryIntOrDie(PH_ROOT, PH_QUERY_LIST);
  // The top-level list's parent is PH_ROOT itself, and PH_ROOT answers as a list.
  EXPECT_EQ(queryIntOrDie(topLevel, PH_QUERY_PARENT), PH_ROOT);
  EXPECT_EQ(queryIntOrDie(PH_ROOT, PH_QUERY_TYPE), static_cast<uint32_t>(PH_CT_LIST));
}

struct NavigationCase {
  const char* name;
  int32_t query;
  HOBJ TreeTest::*from;
  HOBJ TreeTest::*expected;  // null member: INVALID_ID
};

class NavigationTest : public TreeTest, public ::testing::WithParamInterface<NavigationCase> {};

// The member pointers in the case are resolved against this fixture object, because the handles
// exist only after SetUp.
TEST_P(NavigationTest, QueryGivesTheExpectedHandle) {
  const NavigationCase& c = GetParam();
  const HOBJ expected = c.expected == nullptr ? INVALID_ID : this->*c.expected;
  EXPECT_EQ(queryIntOrDie(this->*c.from, c.query), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Queries, NavigationTest,
    ::testing::Values(NavigationCase{"NextOfFirst", PH_QUERY_NEXT_SIBLING, &TreeTest::a_, &TreeTest::sub_},
                      NavigationCase{"NextOfLast", PH_QUERY_NEXT_SIBLING, &TreeTest::b_, nullptr},
                      NavigationCase{"FirstSibling", PH_QUERY_FIRST_SIBLING, &TreeTest::b_, &TreeTest::a_},
                      NavigationCase{"LastSibling", PH_QUERY_LAST_SIBLING, &TreeTest::a_, &TreeTest::b_},
                      NavigationCase{"FirstEntryOfSubList", PH_QUERY_FIRST_ENTRY, &TreeTest::sub_, &TreeTest::x_},
                      NavigationCase{"FirstEntryOfDeep", PH_QUERY_FIRST_ENTRY, &TreeTest::deep_, &TreeTest::y_}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Going upwards alternates between an entry and the list it stands for: x's parent is sub's list,
// that list's parent is the entry sub, and a list that belongs to no other list has INVALID_ID as
// its parent.
TEST_F(TreeTest, ParentOfAnEntryIsItsListAndOfThatListTheEntryStandingForIt) {
  const HOBJ subList = queryIntOrDie(x_, PH_QUERY_PARENT);
  EXPECT_EQ(subList, queryIntOrDie(sub_, PH_QUERY_LIST));
  EXPECT_EQ(queryIntOrDie(subList, PH_QUERY_PARENT), sub_);
  EXPECT_EQ(queryIntOrDie(list_.handle(), PH_QUERY_PARENT), INVALID_ID);  // free-standing
}

TEST_F(TreeTest, PathsAndSearchFindTheirEntries) {
  struct {
    const char* path;
    int status;
    HOBJ TreeTest::*expected;
  } cases[] = {{"sub/deep/y", 0, &TreeTest::y_}, {"sub//deep/", 0, &TreeTest::deep_}, {"", 0, nullptr},
               {"sub/missing", PH_COMPONENT_NOT_FOUND, nullptr}, {"a/x", PH_NOT_A_LIST, nullptr}};
  for (const auto& c : cases) {
    uint32_t value = 0;
    // The path goes in as a text input parameter, and the handle it leads to comes back as the
    // number.
    EXPECT_EQ(queryInt(list_.handle(), PH_QUERY_PATH, &value, {textParam(c.path)}), c.status) << c.path;
    if (c.status == 0) {
      EXPECT_EQ(value, c.expected == nullptr ? list_.handle() : this->*c.expected) << c.path;
    }
  }
  struct {
    const char* name;
    int32_t mode;
    int32_t depth;
    HOBJ TreeTest::*expected;
  } searches[] = {{"y", 0, -1, &TreeTest::y_},          {"y", 0, 2, nullptr},
                  {"y", 0, 3, &TreeTest::y_},           {"deep", PH_SM_IGNORE_LISTS, -1, nullptr},
                  {"x", PH_SM_IGNORE_PROPERTIES, -1, nullptr}, {"sub/deep/y", PH_SM_PATH, 1, &TreeTest::y_},
                  {"nothing", 0, -1, nullptr}};
  for (const auto& s : searches) {
    HOBJ found = 0;
    EXPECT_PH_OK(phCompFind(&found, list_.handle(), s.name, s.mode, s.depth, 0));
    EXPECT_EQ(found, s.expected == nullptr ? INVALID_ID : this->*s.expected) << s.name << " depth " << s.depth;
  }
  HOBJ found = 0;
  // A depth of 0 is refused, and a search can only start at a list.
  EXPECT_EQ(phCompFind(&found, list_.handle(), "y", 0, 0, 0), PH_INVALID_INPUT_PARAMETER);
  EXPECT_EQ(phCompFind(&found, a_, "y", 0, -1, 0), PH_NOT_A_LIST);
}

TEST_F(TreeTest, InsertionPositionsNamesAndOwnership) {
  HOBJ extra = INVALID_ID;
  // The third argument is user data that the list reports back, here 7.
  ASSERT_PH_OK(phListCreate(&extra, "extra", 7, PH_CF_READ, 1));
  EXPECT_EQ(queryIntOrDie(extra, PH_QUERY_USER_DATA), 7u);
  HOBJ position = 1;  // occupied by "sub"
  EXPECT_EQ(phListInsert(list_.handle(), extra, &position, 1), PH_LIST_ENTRY_OCCUPIED);
  position = 10;
  // Inserting at slot 10 leaves slots 3 to 9 empty. The list then has 4 entries but 11 elements,
  // an empty slot answers as not usable, and b's next sibling skips the gap to slot 10.
  ASSERT_PH_OK(phListInsert(list_.handle(), extra, &position, 1));
  EXPECT_EQ(position, (list_.handle() & 0xFFFF0000u) | 10);
  EXPECT_EQ(queryIntOrDie(list_.handle(), PH_QUERY_ENTRY_COUNT), 4u);
  EXPECT_EQ(queryIntOrDie(list_.handle(), PH_QUERY_ELEMENT_COUNT), 11u);
  EXPECT_EQ(queryIntOrDie((list_.handle() & 0xFFFF0000u) | 5, PH_QUERY_USABLE), 0u);
  EXPECT_EQ(queryIntOrDie(b_, PH_QUERY_NEXT_SIBLING), position);
  HOBJ again = PH_POS_APPEND;
  // A list that already has an owner cannot be inserted a second time.
  EXPECT_EQ(phListInsert(deep_, extra, &again, 1), PH_COMPONENT_HAS_OWNER_ALREADY);
  // A list cannot go below itself.
  HOBJ self = PH_POS_APPEND;
  HOBJ loose = INVALID_ID;
  ASSERT_PH_OK(phListCreate(&loose, "loose", 0, PH_CF_READ, 1));
  ASSERT_PH_OK(phListInsert(list_.handle(), loose, &self, 1));
  HOBJ cycle = PH_POS_APPEND;
  const HOBJ listOfSub = queryIntOrDie(sub_, PH_QUERY_LIST);
  // Putting the top-level list or an ancestor below deep would make a cycle. Both already have an
  // owner, so the insert is refused.
  EXPECT_EQ(phListInsert(deep_, queryIntOrDie(PH_ROOT, PH_QUERY_LIST), &cycle, 1), PH_COMPONENT_HAS_OWNER_ALREADY);
  EXPECT_EQ(phListInsert(deep_, listOfSub, &cycle, 1), PH_COMPONENT_HAS_OWNER_ALREADY);
  HOBJ twin = PH_POS_APPEND;
  // A name already used in the list is refused, even with the same type.
  EXPECT_EQ(phPropCreate(list_.handle(), "a", PH_VT_INT32, PH_CF_READ, 1, nullptr, &twin, 1),
            PH_COMPONENT_ALREADY_REGISTERED);
  // Any free slot fills the gap first.
  HOBJ anyFree = PH_POS_ANY;
  ASSERT_PH_OK(phPropCreate(list_.handle(), "gap", PH_VT_INT32, PH_CF_READ, 1, nullptr, &anyFree, 1));
  // PH_POS_ANY takes slot 3, the first of the empty slots 3 to 9, rather than appending after slot
  // 10.
  EXPECT_EQ(anyFree, (list_.handle() & 0xFFFF0000u) | 3);
}

TEST_F(TreeTest, DeletingAListRemovesEverythingBelowItAndItsEntry) {
  const HOBJ deepList = queryIntOrDie(deep_, PH_QUERY_LIST);
  const uint32_t counter = queryIntOrDie(list_.handle(), PH_QUERY_CHANGED_COUNTER);
  // Deleting sub's list also removes the entry sub and every component below it, including deep's
  // list.
  ASSERT_PH_OK(phListDelete(queryIntOrDie(sub_, PH_QUERY_LIST), 1));
  for (HOBJ gone : {sub_, x_, deep_, y_, deepList}) EXPECT_EQ(phCompIsValid(gone, 0), 0) << std::hex << gone;
  EXPECT_NE(phCompIsValid(b_, 0), 0);
  // The gap left by sub is closed for navigation: a's next sibling becomes b.
  EXPECT_EQ(queryIntOrDie(a_, PH_QUERY_NEXT_SIBLING), b_);
  EXPECT_NE(queryIntOrDie(list_.handle(), PH_QUERY_CHANGED_COUNTER), counter);
  // The top-level list cannot be deleted, whether through PH_ROOT or through its list handle.
  EXPECT_EQ(phCompDelete(PH_ROOT, 1), PH_UNSUPPORTED_OPERATION);
  EXPECT_EQ(phListDelete(queryIntOrDie(PH_ROOT, PH_QUERY_LIST), 1), PH_UNSUPPORTED_OPERATION);
}

TEST_F(TreeTest, ChangedCountersMoveUpwardsAndAttributeCountersOnlyForAttributes) {
  const uint32_t list = queryIntOrDie(list_.handle(), PH_QUERY_CHANGED_COUNTER);
  const uint32_t sub = queryIntOrDie(sub_, PH_QUERY_CHANGED_COUNTER);
  const uint32_t y = queryIntOrDie(y_, PH_QUERY_CHANGED_COUNTER);
  const uint32_t yAttr = queryIntOrDie(y_, PH_QUERY_ATTR_CHANGED_COUNTER);
  const uint32_t aCounter = queryIntOrDie(a_, PH_QUERY_CHANGED_COUNTER);
  ASSERT_PH_OK(setI(y_, 5));
  // A value change raises y's counter and those of every list above it by exactly one, and the
  // sibling a is not affected.
  EXPECT_EQ(queryIntOrDie(y_, PH_QUERY_CHANGED_COUNTER), y + 1);
  EXPECT_EQ(queryIntOrDie(y_, PH_QUERY_ATTR_CHANGED_COUNTER), yAttr);
  EXPECT_EQ(queryIntOrDie(sub_, PH_QUERY_CHANGED_COUNTER), sub + 1);
  EXPECT_EQ(queryIntOrDie(list_.handle(), PH_QUERY_CHANGED_COUNTER), list + 1);
  EXPECT_EQ(queryIntOrDie(a_, PH_QUERY_CHANGED_COUNTER), aCounter);
  // Writing the value already stored counts as no change, so the counter stays at y + 1.
  ASSERT_PH_OK(setI(y_, 5));  // the same value is no change
  EXPECT_EQ(queryIntOrDie(y_, PH_QUERY_CHANGED_COUNTER), y + 1);
  const CompParam doc = textParam("documented");
  // An attribute change raises both counters, unlike a value change, which raises only the changed
  // counter.
  ASSERT_PH_OK(phCompSetParam(y_, PH_QUERY_DOC_STRING, &doc, 1, 1));
  EXPECT_EQ(queryIntOrDie(y_, PH_QUERY_ATTR_CHANGED_COUNTER), yAttr + 1);
  EXPECT_EQ(queryIntOrDie(y_, PH_QUERY_CHANGED_COUNTER), y + 2);
  EXPECT_EQ(queryText(y_, PH_QUERY_DOC_STRING), "documented");
}

// Every attribute query in the shape an application's attribute reader uses
// (no input, one result, flag 0), after the owner has set the attributes.
TEST_F(TreeTest, AttributeQueriesAnswerWhatTheOwnerSet) {
  const struct {
    int32_t code;
    CompParam value;
  } settings[] = {{PH_QUERY_FLAGS, intParam(PH_CF_READ | PH_CF_WRITE | PH_CF_ALLOW_ANY_VALUE)},
                  {PH_QUERY_VISIBILITY, intParam(PH_VISIBILITY_EXPERT)},
                  {PH_QUERY_REPRESENTATION, intParam(PH_REPR_MAC_ADDRESS)},
                  {PH_QUERY_DOC_STRING, textParam("How bright")},
                  {PH_QUERY_CONTENT_DESC, textParam("Brightness in steps")},
                  {PH_QUERY_FORMAT_STRING, textParam("%04x steps")},
                  {PH_QUERY_DISPLAY_NAME, textParam("Brightness")}};
  // The attributes are set as owner, because PH_QUERY_FLAGS itself is among the values set.
  for (const auto& s : settings) ASSERT_PH_OK(phCompSetParam(a_, s.code, &s.value, 1, PH_FLAG_OWNER));
  ASSERT_PH_OK(setI(a_, 42));

  const struct {
    int32_t query;
    uint32_t expected;
  } numbers[] = {{PH_QUERY_TYPE, PH_CT_PROP_INT32},
                 {PH_QUERY_FLAGS, PH_CF_READ | PH_CF_WRITE | PH_CF_ALLOW_ANY_VALUE},
                 {PH_QUERY_VISIBILITY, PH_VISIBILITY_EXPERT},
                 {PH_QUERY_REPRESENTATION, PH_REPR_MAC_ADDRESS},
                 {PH_QUERY_IS_DEFAULT, 0},
                 {PH_QUERY_DICT_SIZE, 0},
                 {PH_QUERY_ELEMENT_COUNT, 1},
                 {PH_QUERY_VAL_COUNT, 1},
                 {PH_QUERY_MAX_VAL_COUNT, 1},
                 {PH_QUERY_FIRST_SIBLING, a_},
                 {PH_QUERY_NEXT_SIBLING, sub_},
                 {PH_QUERY_LAST_SIBLING, b_},
                 {PH_QUERY_PARENT, list_.handle()}};
  for (const auto& n : numbers) {
    uint32_t value = 0;
    EXPECT_PH_OK(queryInt(a_, n.query, &value));
    EXPECT_EQ(value, n.expected) << "query " << n.query;
  }
  const struct {
    int32_t query;
    const char* expected;
  } texts[] = {{PH_QUERY_NAME, "a"},
               {PH_QUERY_DOC_STRING, "How bright"},
               {PH_QUERY_CONTENT_DESC, "Brightness in steps"},
               {PH_QUERY_FORMAT_STRING, "%04x steps"},
               {PH_QUERY_DISPLAY_NAME, "Brightness"}};
  for (const auto& t : texts) EXPECT_EQ(queryText(a_, t.query), t.expected) << "query " << t.query;
  // The value is formatted with the format string just set.
  char buffer[32];
  size_t size = sizeof buffer;
  // The value 42 is 0x2a, so the format "%04x steps" gives "002a steps".
  EXPECT_PH_OK(phPropGetSFormatted(a_, nullptr, buffer, &size, 0, 0));
  EXPECT_STREQ(buffer, "002a steps");
  // A first child exists only below a list: query 1 then query 14.
  uint32_t value = 0;
  // A property has no list of its own, so PH_QUERY_LIST is refused with PH_NOT_A_LIST.
  EXPECT_EQ(queryInt(a_, PH_QUERY_LIST, &value), PH_NOT_A_LIST);
  EXPECT_EQ(queryIntOrDie(queryIntOrDie(sub_, PH_QUERY_LIST), PH_QUERY_FIRST_SIBLING), x_);
}

TEST_F(TreeTest, AttributesAreSetReadAndNamed) {
  const CompParam visibility = intParam(PH_VISIBILITY_GURU);
  const CompParam representation = intParam(PH_REPR_HEX_NUMBER);
  const CompParam flags = intParam(PH_CF_READ | PH_CF_NO_SERIALIZE);
  const CompParam display = textParam("Display A");
  ASSERT_PH_OK(phCompSetParam(a_, PH_QUERY_VISIBILITY, &visibility, 1, 1));
  ASSERT_PH_OK(phCompSetParam(a_, PH_QUERY_REPRESENTATION, &representation, 1, 1));
  ASSERT_PH_OK(phCompSetParam(a_, PH_QUERY_FLAGS, &flags, 1, 1));
  ASSERT_PH_OK(phCompSetParam(a_, PH_QUERY_DISPLAY_NAME, &display, 1, 1));
  const CompParam badVisibility = intParam(9);
  // The visibility value 9 is refused with PH_INVALID_VALUE, and the display name set before stays
  // as it was.
  EXPECT_EQ(phCompSetParam(a_, PH_QUERY_VISIBILITY, &badVisibility, 1, 1), PH_INVALID_VALUE);
  EXPECT_EQ(queryText(a_, PH_QUERY_DISPLAY_NAME), "Display A");
  struct {
    int32_t query;
    HOBJ handle;
    CompParam second;
    const char* expected;
  } texts[] = {{PH_QUERY_TYPE_STRING, a_, {}, "Int"},
               {PH_QUERY_TYPE_STRING, sub_, {}, "List"},
               {PH_QUERY_VISIBILITY_STRING, a_, {}, "Guru"},
               {PH_QUERY_REPRESENTATION_STRING, a_, {}, "HexNumber"},
               {PH_QUERY_FLAGS_STRING, a_, textParam("+"), "READ+NO_SERIALIZE"},
               {PH_QUERY_VISIBILITY_TO_STRING, INVALID_ID, intParam(1, PH_PARAM_VISIBILITY), "Expert"},
               {PH_QUERY_REPRESENTATION_TO_STRING, INVALID_ID, intParam(4, PH_PARAM_REPRESENTATION), "Linear"}};
  for (const auto& t : texts) {
    char buffer[32] = {};
    // The first input gives the buffer's size. The second is passed only when the case fills it
    // in, which is detected by a nonzero type.
    CompParam inputs[2] = {intParam(sizeof buffer, PH_PARAM_SIZE), t.second};
    CompParam result{};
    result.type = PH_PARAM_TEXT;
    result.value.bufferValue = buffer;
    EXPECT_PH_OK(phCompGetParam(t.handle, t.query, inputs, t.second.type != 0 ? 2 : 1, &result, 1, 0));
    EXPECT_STREQ(buffer, t.expected) << "query " << t.query;
  }
  char tiny[4];
  CompParam inputs[] = {intParam(sizeof tiny, PH_PARAM_SIZE)};
  CompParam result{};
  result.type = PH_PARAM_TEXT;
  result.value.bufferValue = tiny;
  // "List" needs 5 bytes with its zero, but the buffer has only 4. The call fails yet still fills
  // the buffer with the text cut to fit and ended by a zero.
  EXPECT_EQ(phCompGetParam(sub_, PH_QUERY_TYPE_STRING, inputs, 1, &result, 1, 0), PH_INPUT_BUFFER_TOO_SMALL);
  EXPECT_STREQ(tiny, "Lis");
}

TEST_F(TreeTest, SelectedAndSelectingFeaturesMirrorEachOther) {
  CompParam selected[] = {intParam(static_cast<int32_t>(x_)), intParam(static_cast<int32_t>(y_))};
  // Naming x and y as a's selected features also makes a a selecting feature of y, which the query
  // at the end checks.
  ASSERT_PH_OK(phCompSetParam(a_, PH_QUERY_SELECTED_FEATURES, selected, 2, 1));
  HOBJ handles[2] = {};
  uint32_t count = 0;
  EXPECT_PH_OK(phCompGetSelectedFeatures(a_, 2, handles, &count, 0));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(handles[1], y_);
  // Room for one handle is not enough for two, so the call reports PH_INPUT_BUFFER_TOO_SMALL.
  EXPECT_EQ(phCompGetSelectedFeatures(a_, 1, handles, &count, 0), PH_INPUT_BUFFER_TOO_SMALL);
  EXPECT_PH_OK(phCompGetSelectingFeatures(y_, 2, handles, &count, 0));
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(handles[0], a_);
}

// ---------------------------------------------------------------------------
// Methods

int32_t echoFirst(HOBJ, CompParam* params, uint32_t count, void* user) {
  *static_cast<uint32_t*>(user) = count;
  // Reports how many records arrived through the user pointer, and returns the first record's
  // number, or -1 when no number comes first.
  return count > 0 && params[0].type == PH_PARAM_INT32 ? params[0].value.intValue : -1;
}

TEST_F(TreeTest, MethodRecordsMustMatchTheSignature) {
  uint32_t seen = 99;
  HOBJ method = PH_POS_APPEND;
  // In "Go@iis" the first letter after @ is the result type, so "iis" is the parameter list but
  // the method has only two parameters.
  ASSERT_PH_OK(phMethCreate(list_.handle(), "Go@iis", echoFirst, &seen, nullptr, &method, 1));
  EXPECT_EQ(queryText(method, PH_QUERY_PARAM_LIST), "iis");
  EXPECT_EQ(queryIntOrDie(method, PH_QUERY_ELEMENT_COUNT), 2u);
  struct {
    std::vector<CompParam> records;
    int status;
    int32_t result;
  } cases[] = {{{intParam(4), textParam("t")}, 0, 4},
               {{intParam(4)}, 0, 4},
               {{}, 0, -1},
               {{intParam(4), textParam("t"), intParam(-1, PH_PARAM_INOUT_INT)}, 0, 4},
               {{textParam("t")}, PH_INVALID_PARAMETER_LIST, 0},
               {{intParam(1), textParam("t"), intParam(2)}, PH_INVALID_PARAMETER_LIST, 0}};
  for (auto& c : cases) {
    int32_t result = 0;
    EXPECT_EQ(phMethCall(method, c.records.data(), static_cast<uint32_t>(c.records.size()), &result, 1), c.status);
    if (c.status == 0) {
      EXPECT_EQ(result, c.result);
    }
  }
  int32_t result = 0;
  EXPECT_EQ(phMethCall(a_, nullptr, 0, &result, 1), PH_NOT_A_METHOD);
  // Refused are a missing @, an empty name, an empty list, an unknown type letter and a character
  // that is not a type letter.
  for (const char* bad : {"NoAt", "@i", "Name@", "Name@x", "Name@ii2"}) {
    HOBJ position = PH_POS_APPEND;
    EXPECT_EQ(phMethCreate(list_.handle(), bad, echoFirst, nullptr, nullptr, &position, 1), PH_INVALID_PARAMETER_LIST)
        << bad;
  }
  HOBJ position = PH_POS_APPEND;
  EXPECT_EQ(phMethCreate(list_.handle(), "Null@i", nullptr, nullptr, nullptr, &position, 1), PH_METHOD_PTR_INVALID);
  // The shapes drivers publish: no result, no parameters, texts only.
  const struct {
    const char* signature;
    const char* parameterList;
    uint32_t parameterCount;
  } good[] = {{"Update@v", "v", 0}, {"AcquisitionStart@i", "i", 0}, {"CreateSetting@iss", "iss", 2}};
  for (const auto& g : good) {
    HOBJ created = PH_POS_APPEND;
    ASSERT_PH_OK(phMethCreate(list_.handle(), g.signature, echoFirst, &seen, nullptr, &created, 1));
    EXPECT_EQ(queryText(created, PH_QUERY_PARAM_LIST), g.parameterList);
    EXPECT_EQ(queryIntOrDie(created, PH_QUERY_ELEMENT_COUNT), g.parameterCount);
    EXPECT_EQ(queryIntOrDie(created, PH_QUERY_TYPE), static_cast<uint32_t>(PH_CT_METHOD));
    int32_t methodResult = 0;
    EXPECT_PH_OK(phMethCall(created, nullptr, 0, &methodResult, 1));
    EXPECT_EQ(seen, 0u);
  }
}

// Writes each record as text, or as "#" and its number, each followed by "|". It returns how many
// records arrived.
int32_t joinTexts(HOBJ, CompParam* params, uint32_t count, void* user) {
  auto* out = static_cast<std::string*>(user);
  out->clear();
  for (uint32_t i = 0; i < count; ++i) {
    *out += params[i].type == PH_PARAM_TEXT ? std::string(params[i].value.textValue)
                                            : "#" + std::to_string(params[i].value.intValue);
    *out += '|';
  }
  return static_cast<int32_t>(count);
}

TEST_F(TreeTest, ExecuteParsesParameterTexts) {
  std::string seen;
  HOBJ method = PH_POS_APPEND;
  // "Run@iisi" returns a number and takes a number, a text and a number, so each parameter text
  // must split into exactly three fields.
  ASSERT_PH_OK(phMethCreate(list_.handle(), "Run@iisi", joinTexts, &seen, nullptr, &method, 1));
  struct {
    const char* params;
    const char* delimiters;
    int status;
    const char* seen;
  } cases[] = {{"5 hello -0x10", nullptr, 0, "#5|hello|#-16|"},
               {"5;a b;7", ";", 0, "#5|a b|#7|"},
               {"5,,7", ",", 0, "#5||#7|"},
               {"5 hello", nullptr, PH_WRONG_PARAM_COUNT, ""},
               {"x hello 1", nullptr, PH_INVALID_VALUE, ""},
               {nullptr, nullptr, PH_WRONG_PARAM_COUNT, ""}};
  for (const auto& c : cases) {
    seen.clear();
    int32_t result = -1;
    EXPECT_EQ(phMethExecute(method, c.params, c.delimiters, &result, 0), c.status) << (c.params ? c.params : "null");
    EXPECT_EQ(seen, c.seen);
  }
}

// ---------------------------------------------------------------------------
// Callbacks

struct CallbackProbe {
  std::vector<HOBJ> calls;
  std::thread::id thread;
  // The callback's own handle, stored by create so that the callback can delete itself.
  PHCallbackHandle self = nullptr;
  bool deleteSelf = false;
  bool readBack = false;
  // -1 until a callback with readBack set reads the value.
  int32_t valueSeen = -1;
};

void probeCallback(int32_t type, HOBJ h, void* user) {
  auto* probe = static_cast<CallbackProbe*>(user);
  EXPECT_EQ(type, PH_CALLBACK_CHANGED);
  probe->calls.push_back(h);
  probe->thread = std::this_thread::get_id();
  if (probe->readBack) getI(h, &probe->valueSeen);  // calls back into the library
  if (probe->deleteSelf) {
    // The callback deletes itself while it is running; later changes must not call it again.
    EXPECT_PH_OK(phCallbackDelete(probe->self, 1));
  }
}

class CallbackTest : public TreeTest {
 protected:
  // The probe's address goes in as the callback's user data, and the handle is stored in the probe
  // for a callback that deletes itself.
  PHCallbackHandle create(CallbackProbe& probe) {
    CompParam user{};
    user.type = PH_PARAM_POINTER;
    user.value.pointerValue = &probe;
    PHCallbackHandle handle = nullptr;
    EXPECT_PH_OK(phCallbackCreate(probeCallback, &user, 1, &handle, 1));
    probe.self = handle;
    return handle;
  }
};

TEST_F(CallbackTest, RunsAfterTheChangeOnTheChangingThreadAndMayReadBack) {
  CallbackProbe probe;
  probe.readBack = true;
  const PHCallbackHandle callback = create(probe);
  ASSERT_PH_OK(phCallbackAttach(a_, callback, 1));
  // Attaching the same callback twice to one component leaves one attachment, so a single change
  // gives a single call.
  ASSERT_PH_OK(phCallbackAttach(a_, callback, 1));  // twice is once
  std::thread writer([&] { EXPECT_PH_OK(setI(a_, 17)); });
  const std::thread::id writerId = writer.get_id();
  writer.join();
  ASSERT_EQ(probe.calls, std::vector<HOBJ>{a_});
  EXPECT_EQ(probe.thread, writerId);
  // The read-back inside the callback sees 17, so the value is stored before callbacks run.
  EXPECT_EQ(probe.valueSeen, 17);
  EXPECT_PH_OK(phCallbackDetach(a_, callback, 1));
  // After the one attachment is removed, a second detach is not found and further changes call
  // nothing.
  EXPECT_EQ(phCallbackDetach(a_, callback, 1), PH_COMPONENT_NOT_FOUND);
  EXPECT_PH_OK(setI(a_, 18));
  EXPECT_EQ(probe.calls.size(), 1u);
  EXPECT_PH_OK(phCallbackDelete(callback, 1));
}

TEST_F(CallbackTest, ListCallbacksSeeChangesBelowThemAndASelfDeletingCallbackRunsOnce) {
  CallbackProbe onList;
  CallbackProbe selfDeleting;
  selfDeleting.deleteSelf = true;
  const PHCallbackHandle listCallback = create(onList);
  const PHCallbackHandle once = create(selfDeleting);
  ASSERT_PH_OK(phCallbackAttach(sub_, listCallback, 1));
  ASSERT_PH_OK(phCallbackAttach(y_, once, 1));
  EXPECT_PH_OK(setI(y_, 1));
  EXPECT_PH_OK(setI(y_, 2));
  // A callback on the sub entry runs for a change two levels below it and reports the entry it is
  // attached to, not y.
  EXPECT_EQ(onList.calls, (std::vector<HOBJ>{sub_, sub_}));
  EXPECT_EQ(selfDeleting.calls, std::vector<HOBJ>{y_});
  // Attached through the entry, detached through the list's own handle.
  EXPECT_PH_OK(phCallbackDetach(queryIntOrDie(sub_, PH_QUERY_LIST), listCallback, 1));
  EXPECT_PH_OK(setI(y_, 3));
  EXPECT_EQ(onList.calls.size(), 2u);
  // A callback that deleted itself leaves a handle that delete and attach both refuse, as they
  // refuse a pointer that was never a callback.
  EXPECT_EQ(phCallbackDelete(once, 1), PH_INVALID_INPUT_PARAMETER);
  EXPECT_EQ(phCallbackAttach(a_, once, 1), PH_INVALID_INPUT_PARAMETER);
  EXPECT_PH_OK(phCallbackDelete(listCallback, 1));
  EXPECT_EQ(phCallbackAttach(a_, reinterpret_cast<PHCallbackHandle>(0x1234567), 1), PH_INVALID_INPUT_PARAMETER);
}

// A callback that changes the tree: writes another property (whose own
// callback then runs inside it) and deletes the component it is attached
// to. Either would deadlock if a lock of the library were still held.
struct TreeChanger {
  HOBJ other = INVALID_ID;
  std::vector<HOBJ> calls;
  // Both statuses start at 1, so reading 0 shows that the call ran inside the callback and
  // succeeded.
  int writeStatus = 1;
  int deleteStatus = 1;
};

// Writes the other property and then deletes the component being watched, both from inside the
// notification.
void changeTree(int32_t, HOBJ h, void* user) {
  auto* changer = static_cast<TreeChanger*>(user);
  changer->calls.push_back(h);
  changer->writeStatus = setI(changer->other, 99);
  changer->deleteStatus = phCompDelete(h, PH_FLAG_OWNER);
}

TEST_F(CallbackTest, ACallbackMayWriteAndDeleteWhatItWatches) {
  TreeChanger changer;
  changer.other = b_;
  CompParam user{};
  user.type = PH_PARAM_POINTER;
  user.value.pointerValue = &changer;
  PHCallbackHandle onA = nullptr;
  ASSERT_PH_OK(phCallbackCreate(changeTree, &user, 1, &onA, 1));
  CallbackProbe onB;
  const PHCallbackHandle probeOnB = create(onB);
  ASSERT_PH_OK(phCallbackAttach(a_, onA, 1));
  ASSERT_PH_OK(phCallbackAttach(b_, probeOnB, 1));

  EXPECT_PH_OK(setI(a_, 1));
  EXPECT_EQ(changer.calls, std::vector<HOBJ>{a_});
  EXPECT_EQ(changer.writeStatus, 0);
  EXPECT_EQ(changer.deleteStatus, 0);
  // The write made inside a's callback runs b's callback in turn, and the deletion of a completes.
  EXPECT_EQ(onB.calls, std::vector<HOBJ>{b_});
  EXPECT_EQ(phCompIsValid(a_, 0), 0);
  int32_t value = 0;
  EXPECT_PH_OK(getI(b_, &value));
  EXPECT_EQ(value, 99);
  EXPECT_PH_OK(phCallbackDelete(onA, 1));
  EXPECT_PH_OK(phCallbackDelete(probeOnB, 1));
}

// ---------------------------------------------------------------------------
// Last error

TEST(LastErrorTest, TextIsStoredExactlyAndSizedWithItsZero) {
  // The percent signs must be stored as they are, not used as a format.
  ASSERT_PH_OK(phSetLastError(-2019, "Search for '100%s done %d' failed"));
  int code = 0;
  size_t size = 0;
  // With no buffer, the call only reports the size needed, which includes the final zero.
  ASSERT_PH_OK(phGetLastError(&code, nullptr, &size));
  EXPECT_EQ(code, -2019);
  EXPECT_EQ(size, std::strlen("Search for '100%s done %d' failed") + 1);
  std::string text(size, '\0');
  ASSERT_PH_OK(phGetLastError(&code, text.data(), &size));
  EXPECT_STREQ(text.c_str(), "Search for '100%s done %d' failed");
  char small[7];
  size = sizeof small;
  // Seven bytes hold "Search" and its zero; the call reports that the buffer is too small but
  // still fills it with the text cut to fit.
  EXPECT_EQ(phGetLastError(&code, small, &size), PH_INPUT_BUFFER_TOO_SMALL);
  EXPECT_STREQ(small, "Search");
  // A missing size pointer is refused.
  EXPECT_EQ(phGetLastError(&code, small, nullptr), PH_INVALID_INPUT_PARAMETER);
  EXPECT_EQ(lastErrorText(), "Search for '100%s done %d' failed");  // untouched by the failed read
}

TEST(LastErrorTest, EachThreadHasItsOwn) {
  ASSERT_PH_OK(phSetLastError(-2001, "main thread"));
  std::thread other([] {
    // A new thread starts with no error recorded, and what it sets does not reach the main thread.
    EXPECT_EQ(lastErrorCode(), 0);
    phSetLastError(-2002, "other thread");
  });
  other.join();
  EXPECT_EQ(lastErrorCode(), -2001);
  EXPECT_EQ(lastErrorText(), "main thread");
}

TEST(LastErrorTest, EveryCodeOfTheBandHasAName) {
  // Every code from -2038 to -2000 has a name that starts with "PH_".
  for (int code = -2038; code <= -2000; ++code) {
    const char* name = phErrorCodeToString(code);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name).rfind("PH_", 0), 0u) << code;
  }
  struct {
    int code;
    const char* name;
  } cases[] = {{-2000, "PH_NOT_A_LIST"}, {-2029, "PH_INVALID_INPUT_PARAMETER"}, {-2038, "PH_VALIDATION_FAILED"},
               {-2100, "DMR_DEV_NOT_FOUND"}, {-2150, "UNKNOWN_ERROR_CODE"}, {5, "UNKNOWN_ERROR_CODE"}};
  for (const auto& c : cases) EXPECT_STREQ(phErrorCodeToString(c.code), c.name);
}

TEST(LastErrorTest, FailuresRecordTheirCodeAndSuccessLeavesTheRecord) {
  ASSERT_PH_OK(phSetLastError(-2001, "previous"));
  // Asking whether a handle that refers to no list is valid returns 0 but leaves the last error as
  // it was.
  EXPECT_EQ(phCompIsValid(0xFFFE0000u, 0), 0);
  EXPECT_EQ(lastErrorText(), "previous");  // phCompIsValid is a question, not a failure
  uint32_t value = 0;
  // A real failure replaces both the code and the text, and the text names the handle in
  // hexadecimal.
  EXPECT_EQ(queryInt(0xFFFE0000u, PH_QUERY_NAME, &value), PH_INVALID_LIST_ID);
  EXPECT_EQ(lastErrorCode(), PH_INVALID_LIST_ID);
  EXPECT_EQ(lastErrorText(), "Handle 0xfffe0000 does not refer to an existing list");
  // A query that succeeds afterwards leaves the recorded failure in place.
  EXPECT_PH_OK(queryInt(PH_ROOT, PH_QUERY_CHANGED_COUNTER, &value));
  EXPECT_EQ(lastErrorCode(), PH_INVALID_LIST_ID);
}

}  // namespace
}  // namespace kt::ph::test
