#include "platform/kernel_objects.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_info.h"
#include "platform/sha256.h"

namespace {

namespace fs = std::filesystem;
using kt::platform::KernelMutex;
using kt::platform::KernelSemaphore;
using kt::platform::SharedUsers;
using kt::platform::WaitResult;

TEST(Sha256, KnownDigests) {
  static const struct {
    std::string input;
    const char* digest;
  } kCases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the first tail block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // 112 bytes: two full blocks of input before the tail.
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    EXPECT_EQ(kt::platform::sha256Hex(c.input.data(), c.input.size()), c.digest);
  }
}

// Points the named objects at a private root for the test and back after.
class PrivateRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* data = std::getenv("KTTORVEX_DURUVEZ_DATA_DIR");
    root_ = fs::path(data != nullptr ? data : fs::temp_directory_path().string()) /
            ("objects-" + std::to_string(kt::platform::processId()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    objectDir_ = root_ / ("ktdm-" + std::to_string(geteuid()));
    kt::platform::setKernelObjectRootForTest(root_.string());
  }
  void TearDown() override {
    kt::platform::setKernelObjectRootForTest("");
    fs::remove_all(root_);
  }
  fs::path objectFile(const std::string& kind, const std::string& name) const {
    return objectDir_ / (kind + "-" + kt::platform::sha256Hex(name.data(), name.size()));
  }

  fs::path root_;
  fs::path objectDir_;
};

TEST_F(PrivateRoot, DirectoryIsPrivateAndFilesGoWithTheLastHandle) {
  auto mutex = KernelMutex::create("kt objects test", false);
  ASSERT_NE(mutex, nullptr);
  struct stat st {};
  ASSERT_EQ(lstat(objectDir_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(lstat(objectFile("mutex", "kt objects test").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  mutex.reset();
  EXPECT_FALSE(fs::exists(objectFile("mutex", "kt objects test")));
}

TEST_F(PrivateRoot, OpenDirectoryIsClosedAgain) {
  fs::create_directories(objectDir_);
  fs::permissions(objectDir_, fs::perms::all);
  auto semaphore = KernelSemaphore::create(0, 1, "kt objects test");
  ASSERT_NE(semaphore, nullptr);
  EXPECT_EQ(fs::status(objectDir_).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(PrivateRoot, SymbolicLinkInsteadOfTheDirectoryIsRefused) {
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, objectDir_);
  EXPECT_EQ(KernelMutex::create("kt objects test", false), nullptr);
  EXPECT_EQ(KernelSemaphore::create(0, 1, "kt objects test"), nullptr);
  EXPECT_FALSE(KernelMutex::exists("kt objects test"));
  EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing created behind the link";
}

TEST_F(PrivateRoot, SymbolicLinkInsteadOfAnObjectFileIsRefused) {
  fs::create_directories(objectDir_);
  const fs::path target = root_ / "target";
  std::ofstream(target) << "keep me";
  fs::create_symlink(target, objectFile("mutex", "kt objects test"));
  EXPECT_EQ(KernelMutex::create("kt objects test", false), nullptr);
  EXPECT_EQ(fs::file_size(target), 7u) << "the link's target is untouched";
}

TEST_F(PrivateRoot, LeftoversOfEndedProcessesAreNewObjects) {
  // Files that no process holds, as a killed process leaves them: garbage of
  // the right size, of the wrong size, and empty.
  fs::create_directories(objectDir_);
  const std::string name = "kt objects test leftover";
  for (size_t size : {size_t{24}, size_t{4096}, size_t{0}}) {
    SCOPED_TRACE(size);
    {
      std::ofstream out(objectFile("semaphore", name), std::ios::binary | std::ios::trunc);
      out << std::string(size, '\xAB');
    }
    auto semaphore = KernelSemaphore::create(2, 5, name.c_str());
    ASSERT_NE(semaphore, nullptr);
    EXPECT_EQ(semaphore->wait(0), WaitResult::Signalled);
    EXPECT_EQ(semaphore->wait(0), WaitResult::Signalled);
    EXPECT_EQ(semaphore->wait(0), WaitResult::Failed) << "the new initial count, not the leftover";
    int32_t previous = -1;
    EXPECT_TRUE(semaphore->release(5, &previous));
    EXPECT_EQ(previous, 0);
  }
}

TEST_F(PrivateRoot, MutexStateOfAnotherLayoutIsRefusedWhileHeld) {
  const std::string name = "kt objects test layout";
  auto semaphore = KernelSemaphore::create(1, 1, name.c_str());
  ASSERT_NE(semaphore, nullptr);
  // Some other program holds an object in the mutex's file with a state of
  // another size: opening must fail rather than misread it.
  const fs::path file = objectFile("semaphore", name);
  const fs::path mutexFile = objectFile("mutex", name);
  fs::create_hard_link(file, mutexFile);
  EXPECT_EQ(KernelMutex::create(name.c_str(), false), nullptr);
  EXPECT_TRUE(KernelMutex::exists(name.c_str())) << "held through the linked file";
  EXPECT_EQ(semaphore->wait(0), WaitResult::Signalled) << "and the holder's state is intact";
  fs::remove(mutexFile);
}

// Creating a name tells whether it existed, in the same step: of many
// processes creating one name at once exactly one learns that it created it.
TEST_F(PrivateRoot, OfManyProcessesCreatingANameAtOnceExactlyOneCreatesIt) {
  constexpr int kProcesses = 8;
  for (int round = 0; round < 10; ++round) {
    const std::string name = "claim " + std::to_string(round);
    int gate[2];
    int hold[2];
    int results[2];
    ASSERT_EQ(pipe(gate), 0);
    ASSERT_EQ(pipe(hold), 0);
    ASSERT_EQ(pipe(results), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        close(gate[1]);
        close(hold[1]);
        char c;
        (void)!read(gate[0], &c, 1);  // all start when the gate closes
        bool existed = true;
        auto m = KernelMutex::create(name.c_str(), false, &existed);
        const char answer = m == nullptr ? 'x' : existed ? 'e' : 'c';
        (void)!write(results[1], &answer, 1);
        // Holds the name until every process has answered.
        (void)!read(hold[0], &c, 1);
        _exit(0);
      }
      children.push_back(pid);
    }
    close(gate[0]);
    close(results[1]);
    close(gate[1]);  // releases them together
    std::string answers;
    char c;
    while (answers.size() < kProcesses && read(results[0], &c, 1) == 1) answers += c;
    close(results[0]);
    close(hold[0]);
    close(hold[1]);
    for (const pid_t pid : children) waitpid(pid, nullptr, 0);
    EXPECT_EQ(std::count(answers.begin(), answers.end(), 'c'), 1) << answers;
    EXPECT_EQ(std::count(answers.begin(), answers.end(), 'e'), kProcesses - 1) << answers;
  }
}

TEST_F(PrivateRoot, CreatingTellsWhetherTheNameExistedInThisProcessToo) {
  bool existed = true;
  auto first = KernelMutex::create("twice", false, &existed);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(existed);
  auto second = KernelMutex::create("twice", false, &existed);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(existed);
  first.reset();
  second.reset();
  auto again = KernelMutex::create("twice", false, &existed);
  EXPECT_FALSE(existed);
}

// The users of a name are counted by the kernel: a user that dies, however
// it dies, is no longer one.
TEST_F(PrivateRoot, UsersOfANameAreCountedAndAKilledUserIsNoLongerOne) {
  EXPECT_FALSE(SharedUsers::inUse("log"));
  bool first = false;
  auto a = SharedUsers::join("log", &first);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(first);
  EXPECT_TRUE(SharedUsers::inUse("log"));
  auto b = SharedUsers::join("log", &first);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(first);

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    bool childFirst = true;
    auto c = SharedUsers::join("log", &childFirst);
    const char answer = c != nullptr && !childFirst ? 'j' : 'x';
    (void)!write(ready[1], &answer, 1);
    pause();
    _exit(0);
  }
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  EXPECT_EQ(answer, 'j');
  EXPECT_FALSE(a->leave());  // b and the child remain
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_TRUE(b->leave());  // the killed user is not counted
  EXPECT_FALSE(b->leave());
  EXPECT_FALSE(SharedUsers::inUse("log"));
  close(ready[0]);
  close(ready[1]);
}

// A fork while another thread is inside the named-object layer leaves a
// child that can use the layer all the same.
TEST_F(PrivateRoot, ForkWhileAnotherThreadUsesNamedObjectsLeavesAWorkingChild) {
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    for (int i = 0; !stop.load(); ++i) {
      auto m = KernelMutex::create(("busy " + std::to_string(i % 4)).c_str(), false);
      auto s = KernelSemaphore::create(1, 1, "busy semaphore");
    }
  });
  int stuck = 0;
  for (int i = 0; i < 100; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      alarm(3);  // a child that cannot get the layer's lock dies of this
      auto m = KernelMutex::create("in the child", true);
      _exit(m != nullptr && m->release() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ++stuck;
      break;
    }
  }
  stop = true;
  busy.join();
  EXPECT_EQ(stuck, 0);
}

}  // namespace
