// The call statistics of the OBJ_* functions, written by a helper process
// when it unloads the library: every call is counted under the name it was
// made by, also when it is refused, and the plain formatted-text functions
// count their Ex forms as well.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/child_process.h"

namespace {

TEST(ObjectStatistics, EveryCallIsCountedUnderTheNameItRanAs) {
  const std::filesystem::path dataDir =
      std::filesystem::temp_directory_path() / ("kt_obj_statistics_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dataDir);
  std::filesystem::create_directories(dataDir / "Logs");
  const char* previous = std::getenv("KTTORVEX_DURUVEZ_DATA_DIR");
  const std::string saved = previous != nullptr ? previous : "";
  ::setenv("KTTORVEX_DURUVEZ_DATA_DIR", dataDir.c_str(), 1);
  {
    kt::test::ChildProcess child(KT_STATISTICS_CHILD, {});
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.call("calls"), "done");
    EXPECT_EQ(child.finish(), 0);
  }
  if (previous != nullptr) {
    ::setenv("KTTORVEX_DURUVEZ_DATA_DIR", saved.c_str(), 1);
  } else {
    ::unsetenv("KTTORVEX_DURUVEZ_DATA_DIR");
  }
  std::ifstream in(dataDir / "Logs" / "statistics.txt");
  const std::string statistics((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(statistics,
            "OBJ_CreateCallback: 1\n"
            "OBJ_FreeSMemory: 1\n"
            "OBJ_GetI: 1\n"
            "OBJ_GetSArrayFormatted: 2\n"
            "OBJ_GetSArrayFormattedEx: 2\n"
            "OBJ_GetSFormatted: 1\n"
            "OBJ_GetSFormattedEx: 2\n");
  std::filesystem::remove_all(dataDir);
}

}  // namespace
