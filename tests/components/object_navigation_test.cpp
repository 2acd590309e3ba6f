// Checking handles, finding components by name and path, and walking the
// tree through the OBJ_* functions.
#include <string>
#include <vector>

#include "components/object_tree_fixture.h"

namespace {

using kt_test::ObjectTreeTest;

class Navigation : public ObjectTreeTest {};

// Mode 1 accepts list and property handles alike and reports every bad handle, including
// INVALID_ID, as PH_INVALID_LIST_ID with one message. Mode 2 gives INVALID_ID its own message and
// PH_COMPONENT_ID_INVALID for both kinds of bad handle. Any other mode is refused with the mode
// number in the message.
TEST_F(Navigation, CheckHandleAnswersEachModeWithItsCodeAndMessage) {
  // A property created and then deleted at once, so its handle is stale for every case below.
  HOBJ deleted = property(list, "Gone", PH_VT_INT32, kRw, 1);
  ASSERT_EQ(phCompDelete(deleted, PH_FLAG_OWNER), 0);
  struct Case {
    HOBJ handle;
    int mode;
    int code;
    // For a success the message stays null, and the last error must keep the sentinel that the
    // loop sets.
    const char* message;  // null: success
  } const cases[] = {
      {exposure, 1, 0, nullptr},
      {list, 1, 0, nullptr},
      {exposure, 2, 0, nullptr},
      {settings, 2, 0, nullptr},
      {deleted, 1, PH_INVALID_LIST_ID, "'hObj' does not refer to a valid component"},
      {INVALID_ID, 1, PH_INVALID_LIST_ID, "'hObj' does not refer to a valid component"},
      {INVALID_ID, 2, PH_COMPONENT_ID_INVALID, "'hObj' is set to 'INVALID_ID'"},
      {deleted, 2, PH_COMPONENT_ID_INVALID, "'hObj' does not refer to a valid component"},
      {0x7FFE0001u, 2, PH_COMPONENT_ID_INVALID, "'hObj' does not refer to a valid component"},
      {exposure, 0, PH_INVALID_INPUT_PARAMETER, "Unsupported mode parameter for 'OBJ_CheckHandle': 0"},
      {exposure, 3, PH_INVALID_INPUT_PARAMETER, "Unsupported mode parameter for 'OBJ_CheckHandle': 3"},
      {exposure, -7, PH_INVALID_INPUT_PARAMETER, "Unsupported mode parameter for 'OBJ_CheckHandle': -7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("handle " + std::to_string(c.handle) + " mode " + std::to_string(c.mode));
    // A sentinel is set before each call so the test can tell a call that wrote no last error from
    // one that wrote an empty or matching text.
    phSetLastError(-1, "untouched");
    EXPECT_EQ(OBJ_CheckHandle(c.handle, c.mode), c.code);
    EXPECT_EQ(kt_test::objLastError(), c.message != nullptr ? c.message : "untouched");
  }
}

// A plain name is found at any depth, while a name with slashes is taken as a path whose last part
// is looked up in the list that the path leads to. A missing last part is a success with
// INVALID_ID, but a path that does not resolve is an error.
TEST_F(Navigation, GetHandleResolvesThePathBeforeTheLastSlash) {
  struct Case {
    const char* name;
    HOBJ expected;
  } const cases[] = {
      {"Exposure_us", exposure},
      {"Settings/Inner", inner},
      {"Settings/Deep/Leaf", leaf},
      {"/Exposure_us", exposure},    // the empty path is the list itself
      {"Settings//Inner", inner},    // empty names in a path are skipped
      {"Leaf", leaf},                // a plain name is searched at any depth
      {"Settings", settings},
      {"Missing", INVALID_ID},       // not found: success with INVALID_ID
      {"Settings/Missing", INVALID_ID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Preset to a value no case expects, so each case proves that the output was written,
    // INVALID_ID included.
    HOBJ h = 12345;
    EXPECT_OBJ_OK(OBJ_GetHandle(list, c.name, &h));
    EXPECT_EQ(h, c.expected);
  }
  // A path that does not resolve ends the call with the library's status.
  HOBJ h = 12345;
  // "Nowhere" does not exist, so the path fails before "Inner" is looked up, and the output is
  // still reset to INVALID_ID.
  EXPECT_EQ(OBJ_GetHandle(list, "Nowhere/Inner", &h), PH_COMPONENT_NOT_FOUND);
  EXPECT_EQ(h, INVALID_ID);
  EXPECT_EQ(OBJ_GetHandle(0x7FFE0000u, "Inner", &h), PH_INVALID_LIST_ID);
  EXPECT_EQ(h, INVALID_ID);
}

// Depth counts levels from the list: "Inner", inside the sub-list of "Settings", is found at depth
// 2, and "Leaf", one level deeper still, is not found at depth 1. PH_SM_PATH makes even a bare
// name a path, so "Leaf" fails there with PH_COMPONENT_NOT_FOUND. Without PATH, a name with
// slashes still resolves as a path.
TEST_F(Navigation, GetHandleExHonoursModeAndDepthAndFallsBackToPaths) {
  struct Case {
    const char* name;
    unsigned int searchMode;
    int maxDepth;
    int status;
    HOBJ expected;
  } const cases[] = {
      {"Leaf", 0, -1, 0, leaf},
      {"Leaf", 0, 1, 0, INVALID_ID},  // not on the first level: status 0, nothing found
      {"Inner", 0, 2, 0, inner},
      {"Settings", PH_SM_IGNORE_LISTS, -1, 0, INVALID_ID},
      {"Add@iii", PH_SM_IGNORE_METHODS, -1, 0, INVALID_ID},
      {"Add@iii", 0, -1, 0, add},
      {"Settings/Deep/Leaf", PH_SM_PATH, -1, 0, leaf},
      {"Settings/Deep", PH_SM_PATH, -1, 0, deep},
      {"Leaf", PH_SM_PATH, -1, PH_COMPONENT_NOT_FOUND, INVALID_ID},  // a path, not a search
      {"Settings/Deep/Leaf", 0, -1, 0, leaf},                        // found again as a path
      {"Settings/Nowhere", 0, -1, 0, INVALID_ID},
      {"Nowhere/Leaf", 0, -1, PH_COMPONENT_NOT_FOUND, INVALID_ID},
      {"Leaf", 0, 0, PH_INVALID_INPUT_PARAMETER, INVALID_ID},        // the library refuses depth 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(c.searchMode) + " depth " +
                 std::to_string(c.maxDepth));
    HOBJ h = 12345;
    // The library's last error is streamed so that a wrong status shows its message.
    EXPECT_EQ(OBJ_GetHandleEx(list, c.name, &h, c.searchMode, c.maxDepth), c.status) << kt_test::objLastError();
    EXPECT_EQ(h, c.expected);
  }
}

TEST_F(Navigation, WalkingVisitsEveryEntryInOrderAndFindsTheParents) {
  std::vector<std::string> names;
  HOBJ h = INVALID_ID;
  // A list handle's first child is the first entry of that list.
  ASSERT_OBJ_OK(OBJ_GetFirstChild(list, &h));
  // A list handle and the first entry of its list lead to the same place.
  HOBJ first = INVALID_ID;
  ASSERT_OBJ_OK(OBJ_GetFirstSibling(exposure, &first));
  EXPECT_EQ(first, h);
  // The walk ends when OBJ_GetNextSibling writes INVALID_ID after the last entry.
  while (h != INVALID_ID) {
    char name[64];
    ASSERT_OBJ_OK(OBJ_GetName(h, name, sizeof(name)));
    names.push_back(name);
    HOBJ parent = INVALID_ID;
    ASSERT_OBJ_OK(OBJ_GetParent(h, &parent));
    // Every top-level entry names the list handle itself as its parent.
    EXPECT_EQ(parent, list);
    ASSERT_OBJ_OK(OBJ_GetNextSibling(h, &h));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Exposure_us", "Gain_dB", "FrameCount", "Context", "Label", "Mode",
                                              "Offsets", "Blob", "Serial", "Add@iii", "Settings"}));
  HOBJ last = INVALID_ID;
  ASSERT_OBJ_OK(OBJ_GetLastSibling(exposure, &last));
  EXPECT_EQ(last, settings);

  // Into a sub-list and out again.
  HOBJ child = INVALID_ID;
  // The first child of "Settings" is the first entry of its sub-list.
  ASSERT_OBJ_OK(OBJ_GetFirstChild(settings, &child));
  EXPECT_EQ(child, inner);
  HOBJ parentList = INVALID_ID;
  ASSERT_OBJ_OK(OBJ_GetParent(child, &parentList));
  HOBJ owner = INVALID_ID;
  // Two steps up from "Inner": the first leads to the sub-list, the second from that sub-list to
  // the entry that owns it.
  ASSERT_OBJ_OK(OBJ_GetParent(parentList, &owner));
  EXPECT_EQ(owner, settings);
}

// A property is not a list, so the call fails with PH_NOT_A_LIST, and the output is left unwritten
// rather than reset.
TEST_F(Navigation, FirstChildOfSomethingThatIsNoListLeavesTheOutputAlone) {
  HOBJ h = 777;
  EXPECT_EQ(OBJ_GetFirstChild(exposure, &h), PH_NOT_A_LIST);
  EXPECT_EQ(h, 777u);
  EXPECT_EQ(OBJ_GetFirstChild(0x7FFE0003u, &h), PH_INVALID_LIST_ID);
  EXPECT_EQ(h, 777u);
  // An empty list has no first child.
  HOBJ empty = subList(list, "Empty");
  ASSERT_OBJ_OK(OBJ_GetFirstChild(empty, &h));
  EXPECT_EQ(h, INVALID_ID);
}

TEST_F(Navigation, FailedWalksStoreZeroedResultsNotGarbage) {
  ASSERT_EQ(phCompDelete(gain, PH_FLAG_OWNER), 0);
  using Walk = int (*)(HOBJ, HOBJ*);
  const struct {
    const char* name;
    Walk walk;
  } walks[] = {{"OBJ_GetFirstSibling", OBJ_GetFirstSibling},
               {"OBJ_GetNextSibling", OBJ_GetNextSibling},
               {"OBJ_GetLastSibling", OBJ_GetLastSibling},
               {"OBJ_GetParent", OBJ_GetParent}};
  for (const auto& w : walks) {
    SCOPED_TRACE(w.name);
    // A nonzero pattern is preset, so a zero afterwards proves that the failed call wrote zero.
    HOBJ h = 0xABCDABCDu;
    const int status = w.walk(0x7FFE0001u, &h);
    EXPECT_EQ(status, PH_INVALID_LIST_ID);
    EXPECT_EQ(h, 0u);
    // Each failure also records its own status as the last error code.
    EXPECT_EQ(kt_test::objLastErrorCode(), status);
  }
}

}  // namespace
