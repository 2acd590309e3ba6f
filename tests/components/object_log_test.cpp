// What the OBJ_* functions write to the library's log. The test program's
// data directory holds a debug-flags file (written by the build) that sends
// the library's levels 1 to 5 to the text file Logs/objects.txt.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "components/object_tree_fixture.h"

namespace {

std::string logText() {
  const char* dataDir = std::getenv("KTTORVEX_DURUVEZ_DATA_DIR");
  if (dataDir == nullptr) return "<no data directory>";
  std::ifstream in(std::string(dataDir) + "/Logs/objects.txt");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ignoreChange(int32_t, HOBJ, void*) {}

TEST(ObjectLog, ACallbackTypeOtherThanChangedIsLoggedAsAnError) {
  const std::string before = logText();
  const std::string message = "Only 'ctChanged' callbacks can be registered by the user at the moment";
  EXPECT_EQ(before.find(message), std::string::npos);
  CallbackHandle h = nullptr;
  EXPECT_EQ(OBJ_CreateCallback(static_cast<TCallbackType>(1), ignoreChange, nullptr, &h), PH_INVALID_INPUT_PARAMETER);
  EXPECT_EQ(h, nullptr);
  const std::string after = logText();
  // At level 3, the level of errors.
  const size_t at = after.find("df=\" 3\":OBJ_CreateCallback(");
  ASSERT_NE(at, std::string::npos) << after;
  // "<function>(<line>): <message>.", the line being this library's own.
  const size_t close = after.find("): " + message + ".", at);
  EXPECT_NE(close, std::string::npos) << after;
  // Refusals of pointers and successes write nothing.
  EXPECT_EQ(OBJ_CreateCallback(ctChanged, nullptr, nullptr, &h), PH_INVALID_INPUT_PARAMETER);
  EXPECT_EQ(OBJ_GetI(INVALID_ID, nullptr, 0), PH_INVALID_INPUT_PARAMETER);
  EXPECT_EQ(logText(), after);
}

}  // namespace
