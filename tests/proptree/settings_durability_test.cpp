// Stored settings survive a crash and a power loss: the new file is written
// beside the old one, synced, renamed over it, and the directory synced, in
// that order. The program watches the library's fsync and rename calls
// through definitions of its own, which the dynamic linker prefers to the C
// library's. Temporaries of savers that were killed are removed by the next
// save or load; those of a saver still at work stay.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "ktPropHandling.h"
#include "tests/proptree/ph_test_support.h"

namespace {

std::mutex eventsMutex;
std::vector<std::string> events;

std::string pathOfFd(int fd) {
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  return n < 0 ? std::string("?") : std::string(target, static_cast<size_t>(n));
}

void record(const std::string& event) {
  std::lock_guard<std::mutex> lock(eventsMutex);
  events.push_back(event);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
  record("fsync " + pathOfFd(fd));
  return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" __attribute__((visibility("default"))) int rename(const char* from, const char* to) {
  record(std::string("rename ") + from + " -> " + to);
  return static_cast<int>(syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to));
}

namespace {

namespace fs = std::filesystem;

class SettingsDurabilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* data = std::getenv("KTTORVEX_DURUVEZ_DATA_DIR");
    dir_ = (fs::path(data != nullptr ? data : fs::temp_directory_path().string()) /
            ("durability-" + std::to_string(getpid())))
               .string();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    dir_ = fs::canonical(dir_).string();
    path_ = dir_ + "/camera.xml";
    gain_ = kt::ph::test::addProperty(list_.handle(), "Gain", PH_VT_INT32);
  }
  void TearDown() override { fs::remove_all(dir_); }

  int save(int32_t value) {
    EXPECT_PH_OK(kt::ph::test::setI(gain_, value));
    return phSettingSave(list_.handle(), path_.c_str(), PH_SF_FILE, PH_SCOPE_USER, 0);
  }

  std::vector<std::string> temporaries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("camera.xml.tmp.", 0) == 0) names.push_back(name);
    }
    return names;
  }

  kt::ph::test::ScopedList list_{"DurableCamera"};
  HOBJ gain_ = INVALID_ID;
  std::string dir_;
  std::string path_;
};

TEST_F(SettingsDurabilityTest, SavingSyncsTheNewFileRenamesItAndSyncsTheDirectory) {
  ASSERT_PH_OK(save(1));
  {
    std::lock_guard<std::mutex> lock(eventsMutex);
    events.clear();
  }
  ASSERT_PH_OK(save(2));
  std::vector<std::string> seen;
  {
    std::lock_guard<std::mutex> lock(eventsMutex);
    seen = events;
  }
  ASSERT_EQ(seen.size(), 3u) << ::testing::PrintToString(seen);
  const std::string prefix = "fsync " + path_ + ".tmp." + std::to_string(getpid()) + ".";
  EXPECT_EQ(seen[0].rfind(prefix, 0), 0u) << seen[0];
  const std::string temporary = seen[0].substr(std::string("fsync ").size());
  EXPECT_EQ(seen[1], "rename " + temporary + " -> " + path_);
  EXPECT_EQ(seen[2], "fsync " + dir_);
  EXPECT_TRUE(temporaries().empty());
}

TEST_F(SettingsDurabilityTest, TemporariesOfDeadSaversGoAndThoseOfLiveSaversStay) {
  ASSERT_PH_OK(save(1));
  // A saver killed while writing leaves its temporary behind, unlocked.
  std::ofstream(path_ + ".tmp.999999.0") << "<ktSetting";
  std::ofstream(path_ + ".tmp.999999.1") << "<kt";
  // A saver at work holds a lock on its temporary.
  const std::string live = path_ + ".tmp.1.7";
  const int fd = open(live.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
  // Unrelated files stay whatever they are called.
  std::ofstream(dir_ + "/other.xml.tmp.999999.0") << "x";
  std::ofstream(path_ + ".tmpx") << "x";

  ASSERT_PH_OK(save(2));
  EXPECT_EQ(temporaries(), std::vector<std::string>{"camera.xml.tmp.1.7"});
  EXPECT_TRUE(fs::exists(dir_ + "/other.xml.tmp.999999.0"));
  EXPECT_TRUE(fs::exists(path_ + ".tmpx"));

  close(fd);  // the live saver is gone now too: the next load clears it
  ASSERT_PH_OK(phSettingLoad(list_.handle(), path_.c_str(), PH_SF_FILE, PH_SCOPE_USER, 0));
  EXPECT_TRUE(temporaries().empty());
  int32_t gain = 0;
  ASSERT_PH_OK(kt::ph::test::getI(gain_, &gain));
  EXPECT_EQ(gain, 2);
}

}  // namespace
