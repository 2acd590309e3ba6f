// The call statistics file: written by real processes that use the library,
// and the statistics object on its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/call_statistics.h"
#include "logging/log_msg_writer.h"
#include "logging/sync_objects.h"
#include "platform/child_process.h"
#include "platform/directories.h"
#include "platform/process_info.h"
#include "tests/frame/allocation_gate.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& text, std::ios::openmode mode) {
  std::ofstream file(path, std::ios::binary | mode);
  file << text;
}

// Each test gets a data directory of its own (the ctest cases of this
// program run in parallel), which its helper processes inherit.
class StatisticsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string base;
    if (!kt::platform::getEnv("KTTORVEX_DURUVEZ_DATA_DIR", base) || base.empty()) base = ::testing::TempDir();
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dataDir_ = base + "/" + info->test_suite_name() + "." + info->name();
    logDir_ = dataDir_ + "/Logs";
    path_ = logDir_ + "/statistics.txt";
    ASSERT_TRUE(kt::platform::createDirectories(logDir_));
    ASSERT_TRUE(kt::platform::setEnv("KTTORVEX_DURUVEZ_DATA_DIR", dataDir_.c_str()));
    writeFile(path_, "left over from an earlier run\n", std::ios::trunc);
  }

  // A helper process that has loaded the library and answered `commands`.
  std::unique_ptr<kt::test::ChildProcess> startChild(const std::vector<std::string>& commands) {
    auto child = std::make_unique<kt::test::ChildProcess>(KT_STATISTICS_CHILD, std::vector<std::string>{});
    EXPECT_TRUE(child->started());
    // The library is loaded before main() runs: once the child answers, its
    // statistics exist (and have emptied the file if it was the first).
    EXPECT_EQ(child->call("ready"), "ready");
    for (const std::string& command : commands) EXPECT_NE(child->call(command), "<eof>") << command;
    return child;
  }

  bool fileMutexExists() const {
    return kt::namedMutexExists(kt::CallStatistics::mutexNameForPath(path_).c_str());
  }

  std::string dataDir_;
  std::string logDir_;
  std::string path_;
};

struct ProcessCase {
  const char* what;
  std::vector<std::string> commands;
  const char* block;
};

TEST_F(StatisticsFileTest, AProcessWritesItsSortedCountsAtUnload) {
  const ProcessCase cases[] = {
      {"two version queries and one code name", {"version", "version", "name"},
       "DMR_ErrorCodeToString: 1\nDMR_GetVersion: 2\n"},
      // A call the frame rejects is counted too; the lines come sorted, not
      // in the order of the first calls.
      {"two version queries and a rejected device count", {"version", "count", "version"},
       "DMR_GetDeviceCount: 1\nDMR_GetVersion: 2\n"},
      {"no calls", {}, ""},
  };
  for (const ProcessCase& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(path_, "left over from an earlier run\n", std::ios::trunc);
    // The test itself has not loaded the library: the child is the first
    // process to use the file and empties it.
    auto child = startChild(c.commands);
    EXPECT_EQ(readFile(path_), "");
    EXPECT_EQ(child->finish(), 0);
    EXPECT_EQ(readFile(path_), c.block);
  }
}

TEST_F(StatisticsFileTest, ASecondProcessLeavesTheFileAndTheBlocksFollowEachOther) {
  auto first = startChild({"version", "version", "name"});
  EXPECT_EQ(readFile(path_), "");
  EXPECT_TRUE(fileMutexExists());
  // Written while the first process has the file in use: the second must
  // not empty it.
  writeFile(path_, "written meanwhile\n", std::ios::app);

  auto second = startChild({"name", "name", "name"});
  EXPECT_EQ(second->finish(), 0);
  EXPECT_EQ(readFile(path_), "written meanwhile\nDMR_ErrorCodeToString: 3\n");

  EXPECT_EQ(first->finish(), 0);
  EXPECT_EQ(readFile(path_),
            "written meanwhile\n"
            "DMR_ErrorCodeToString: 3\n"
            "DMR_ErrorCodeToString: 1\nDMR_GetVersion: 2\n");
  EXPECT_FALSE(fileMutexExists());
}

TEST_F(StatisticsFileTest, AKilledProcessNoLongerHoldsTheFile) {
  auto killed = startChild({"version"});
  EXPECT_TRUE(fileMutexExists());
  killed->kill9();
  EXPECT_FALSE(fileMutexExists());
  writeFile(path_, "from the killed run\n", std::ios::app);

  // With no other user left the next process is the first again.
  auto next = startChild({"name"});
  EXPECT_EQ(readFile(path_), "");
  EXPECT_EQ(next->finish(), 0);
  EXPECT_EQ(readFile(path_), "DMR_ErrorCodeToString: 1\n");
}

TEST(StatisticsMutexName, IsThePathWithSeparatorsReplacedAndTheFixedSuffix) {
  EXPECT_EQ(kt::CallStatistics::mutexNameForPath("/home/u/QUORLIN/Logs/statistics.txt"),
            "#home#u#QUORLIN#Logs#statistics.txt394083EC-9479-4C37-A163-7F78AB0796AD");
  EXPECT_EQ(kt::CallStatistics::mutexNameForPath("C:\\Data/Logs\\statistics.txt"),
            "C:#Data#Logs#statistics.txt394083EC-9479-4C37-A163-7F78AB0796AD");
}

// The statistics object in this process, with a directory of its own.
class CallStatisticsObjectTest : public StatisticsFileTest {
 protected:
  kt::LogMsgWriter log_{"frameStatisticsTest", "ktDebugFlags.ktd"};
};

TEST_F(CallStatisticsObjectTest, LinesAreSortedByNameNotByAddressAndUncalledFunctionsHaveNone) {
  // In one array the first name lies at the lower address but sorts last.
  static const char names[][24] = {"OBJ_GetI", "DMR_Init", "DMR_Close"};
  {
    kt::CallStatistics statistics(logDir_, log_);
    EXPECT_EQ(readFile(path_), "");
    statistics.countCall(names[0]);
    statistics.countCall(names[1]);
    statistics.countCall(names[0]);
    for (int i = 0; i < 10; ++i) statistics.countCall(names[1]);
  }
  EXPECT_EQ(readFile(path_), "DMR_Init: 11\nOBJ_GetI: 2\n");
}

TEST_F(CallStatisticsObjectTest, WholeLinesAreSortedSoADigitAfterANameSortsBeforeTheColon) {
  // "OBJ_GetI64: " sorts before "OBJ_GetI: " because '6' < ':'; sorting by
  // name alone would put OBJ_GetI first.
  static const char shorter[] = "OBJ_GetI";
  static const char longer[] = "OBJ_GetI64";
  {
    kt::CallStatistics statistics(logDir_, log_);
    statistics.countCall(shorter);
    statistics.countCall(longer);
    statistics.countCall(shorter);
  }
  EXPECT_EQ(readFile(path_), "OBJ_GetI64: 1\nOBJ_GetI: 2\n");
}

TEST_F(CallStatisticsObjectTest, WritesAnEmptyBlockWhenNothingWasCalled) {
  { kt::CallStatistics statistics(logDir_, log_); }
  EXPECT_EQ(readFile(path_), "");
}

TEST_F(CallStatisticsObjectTest, CountsFromSeveralThreadsAddUp) {
  static const char name[] = "DMR_GetVersion";
  constexpr int kThreads = 4;
  constexpr int kCallsEach = 25000;
  {
    kt::CallStatistics statistics(logDir_, log_);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&statistics] {
        for (int i = 0; i < kCallsEach; ++i) statistics.countCall(name);
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(statistics.callCount(name), static_cast<uint64_t>(kThreads * kCallsEach));
  }
  EXPECT_EQ(readFile(path_), "DMR_GetVersion: 100000\n");
}

// A thread held up inside its count (here: in the allocation of its first
// row) does not hold up the counting of other threads: the threads count in
// rows of their own.
TEST_F(CallStatisticsObjectTest, AThreadHeldUpInsideItsCountDoesNotHoldUpOthers) {
  static const char first[] = "DMR_Init";
  static const char other[] = "DMR_GetVersion";
  {
    kt::CallStatistics statistics(logDir_, log_);
    std::thread held([&] {
      allocation_gate::arm();
      statistics.countCall(first);
    });
    allocation_gate::waitUntilHeld();
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;
    std::thread free([&] {
      for (int i = 0; i < 3; ++i) statistics.countCall(other);
      std::lock_guard<std::mutex> lock(doneMutex);
      done = true;
      doneChanged.notify_all();
    });
    {
      std::unique_lock<std::mutex> lock(doneMutex);
      EXPECT_TRUE(doneChanged.wait_for(lock, std::chrono::seconds(3), [&] { return done; }))
          << "a thread's count waited for another thread's";
    }
    allocation_gate::letGo();
    held.join();
    free.join();
    EXPECT_EQ(statistics.callCount(first), 1u);
    EXPECT_EQ(statistics.callCount(other), 3u);
  }
  EXPECT_EQ(readFile(path_), "DMR_GetVersion: 3\nDMR_Init: 1\n");
}

}  // namespace
