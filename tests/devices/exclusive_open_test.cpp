// Many processes opening one device at once: exactly one gets it, whatever
// the timing, also when a process dies while it opens or closes the device.
// The test driver proves exclusivity on its own: while a process has a device
// open it holds an exclusive file lock of the driver's (KTTEST_HOLDER_DIR),
// and a DriverInit that finds that lock taken records a violation.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device_test_support.h"
#include "platform/child_process.h"

namespace kt::test {
namespace {

const std::string kDevices = deviceRecords({"A1,FamA,ProdX,1,100"});
const std::string kInUseMessage = "Device ProdX(A1) already opened by another process (mutex already registered)";

class ExclusiveOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kt-exclusive-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    holderDir = pattern;
    env.set("KTTEST_ktBirch_DEVICES", kDevices);
    env.set("KTTEST_HOLDER_DIR", holderDir);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(holderDir, ec);
  }

  // What the driver recorded as opened by two processes at once.
  std::string violations() const {
    std::ifstream in(holderDir + "/violations");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The process id written by the process that holds A1 in the driver; 0
  // while nobody does.
  int holderPid() const {
    std::ifstream in(holderDir + "/A1.holder");
    int pid = 0;
    in >> pid;
    return pid;
  }

  std::vector<std::unique_ptr<ChildProcess>> startChildren(int count, bool init) {
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int i = 0; i < count; ++i) {
      children.push_back(std::make_unique<ChildProcess>(KT_DEVICES_CHILD, std::vector<std::string>{}));
      EXPECT_TRUE(children.back()->started());
      if (init) {
        EXPECT_EQ(children.back()->call("init"), "0");
      }
    }
    return children;
  }

  ScopedEnv env;
  std::string holderDir;
};

// Sends the open to every child before reading any answer, so that all of
// them are inside DMR_OpenDevice together.
std::vector<std::string> openTogether(std::vector<std::unique_ptr<ChildProcess>>& children) {
  for (auto& c : children) EXPECT_TRUE(c->send("openmsg A1"));
  std::vector<std::string> answers;
  for (auto& c : children) answers.push_back(c->receive());
  return answers;
}

void expectOneWinner(const std::vector<std::string>& answers) {
  int winners = 0;
  for (const std::string& answer : answers) {
    if (answer == "0 ") {
      ++winners;
    } else {
      EXPECT_EQ(answer, std::to_string(DMR_DRV_ALREADY_IN_USE) + " " + kInUseMessage);
    }
  }
  EXPECT_EQ(winners, 1);
}

TEST_F(ExclusiveOpenTest, OfManyProcessesOpeningAtOnceExactlyOneGetsTheDevice) {
  // A DriverInit as slow as a real camera's: the others arrive while it runs.
  env.set("KTTEST_ktBirch_INIT_DELAY_MS", "300");
  auto children = startChildren(5, true);
  expectOneWinner(openTogether(children));
  EXPECT_EQ(violations(), "");
  for (auto& c : children) EXPECT_EQ(c->call("quit"), "0");
}

TEST_F(ExclusiveOpenTest, DeviceOfAProcessKilledDuringDriverInitGoesToExactlyOneOfTheNext) {
  env.set("KTTEST_ktBirch_INIT_DELAY_MS", "400");
  auto children = startChildren(5, true);
  for (auto& c : children) ASSERT_TRUE(c->send("openmsg A1"));
  // The winner is inside its slow DriverInit once it has written its id.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int winnerPid = 0;
  while ((winnerPid = holderPid()) == 0 && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_NE(winnerPid, 0);
  // The others were refused while the winner lived; one that came to its
  // open only after the kill (a slow machine) may have got the device then.
  std::vector<std::unique_ptr<ChildProcess>> survivors;
  std::vector<std::string> answers;
  for (auto& c : children) {
    if (c->pid() == winnerPid) {
      c->kill9();
    } else {
      answers.push_back(c->receive());
      survivors.push_back(std::move(c));
    }
  }
  ASSERT_EQ(survivors.size(), 4u);
  // Everyone tries again at once; a process that holds the device already is
  // refused like the others. Of both rounds, exactly one open succeeded.
  for (const std::string& answer : openTogether(survivors)) answers.push_back(answer);
  expectOneWinner(answers);
  EXPECT_EQ(violations(), "");
}

TEST_F(ExclusiveOpenTest, ManyProcessesCyclingOpenAndCloseNeverShareTheDevice) {
  // Short driver delays widen the windows around DriverInit and DriverClose.
  env.set("KTTEST_ktBirch_INIT_DELAY_MS", "2");
  env.set("KTTEST_ktBirch_CLOSE_DELAY_MS", "2");
  auto openers = startChildren(12, true);
  auto initialisers = startChildren(2, false);
  for (auto& c : openers) ASSERT_TRUE(c->send("cycle A1 3000"));
  for (auto& c : initialisers) ASSERT_TRUE(c->send("initcycle 3000"));
  long opened = 0;
  for (auto& c : openers) {
    std::istringstream answer(c->receive());
    long o = -1, refused = -1, other = -1;
    answer >> o >> refused >> other;
    ASSERT_GE(o, 0) << "no answer";
    EXPECT_EQ(other, 0);
    opened += o;
  }
  for (auto& c : initialisers) EXPECT_EQ(c->receive(), "0");
  EXPECT_GT(opened, 0);
  EXPECT_EQ(violations(), "");
  for (auto& c : openers) EXPECT_EQ(c->call("quit"), "0");
}

}  // namespace
}  // namespace kt::test
