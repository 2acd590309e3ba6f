/*
 * Checks the platform layer's process queries, directory helpers and debug output. Some tests
 * change environment variables or a choice made once per process, so they do that work in a forked
 * child through runInForkedChild and read its exit code, which leaves the parent's state
 * untouched. Scratch files go under a directory that scratchDir keys by processId, so separate
 * runs of the binary never share files.
 */
#include "platform/process_info.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>

#include "platform/child_process.h"
#include "platform/debug_output.h"
#include "platform/directories.h"

namespace {

namespace fs = std::filesystem;
using kt::test::runInForkedChild;

// Builds <data dir or temp dir>/platform-<pid>/<leaf> and creates it with all parents. For
// example, pid 4711 and leaf "debug" with the variable unset give <temp>/platform-4711/debug. The
// throwing create_directories overload turns a failure into a test error.
fs::path scratchDir(const std::string& leaf) {
  const char* data = std::getenv("KTTORVEX_DURUVEZ_DATA_DIR");
  fs::path dir = fs::path(data != nullptr ? data : fs::temp_directory_path().string()) /
                 ("platform-" + std::to_string(kt::platform::processId())) / leaf;
  fs::create_directories(dir);
  return dir;
}

// Reads the whole file byte for byte. A file that cannot be opened gives an empty string.
std::string readAll(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// threadId must match the kernel's gettid, stay the same on repeated calls and differ on another
// thread.
TEST(ProcessInfo, IdsOfProcessAndThreads) {
  EXPECT_EQ(kt::platform::processId(), static_cast<uint32_t>(getpid()));
  const uint64_t mine = kt::platform::threadId();
  EXPECT_EQ(mine, static_cast<uint64_t>(syscall(SYS_gettid)));
  EXPECT_EQ(kt::platform::threadId(), mine);
  // launch::async runs the lambda on a new thread, and get() waits for its answer, so the id comes
  // from a different live thread.
  const uint64_t other = std::async(std::launch::async, [] { return kt::platform::threadId(); }).get();
  EXPECT_NE(other, mine);
  // A forked child's thread has an id of its own (its process id).
  EXPECT_EQ(runInForkedChild([] { return kt::platform::threadId() == static_cast<uint64_t>(getpid()) ? 0 : 1; }), 0);
}

// tickCount is 32-bit and may wrap. The unsigned difference stays small across a wrap: last
// 0xFFFFFFF0 and now 5 give 21. A step backwards gives a huge value above the limit of 1000.
TEST(ProcessInfo, TickCountDoesNotGoBack) {
  uint32_t last = kt::platform::tickCount();
  for (int i = 0; i < 1000; ++i) {
    const uint32_t now = kt::platform::tickCount();
    EXPECT_LE(static_cast<uint32_t>(now - last), 1000u) << "went back or jumped";
    last = now;
  }
}

TEST(ProcessInfo, EnvironmentAndNames) {
  // The value holds a space and an equals sign, to show that both survive the round trip through
  // setEnv and getEnv.
  EXPECT_TRUE(kt::platform::setEnv("KT_PLATFORM_TEST_VAR", "a b=c"));
  std::string value;
  ASSERT_TRUE(kt::platform::getEnv("KT_PLATFORM_TEST_VAR", value));
  EXPECT_EQ(value, "a b=c");
  EXPECT_TRUE(kt::platform::unsetEnv("KT_PLATFORM_TEST_VAR"));
  EXPECT_FALSE(kt::platform::getEnv("KT_PLATFORM_TEST_VAR", value));
  EXPECT_FALSE(kt::platform::userName().empty());
  // rfind with position 0 only matches at the start, so the result is 0 exactly when the text
  // begins with "Linux ".
  EXPECT_EQ(kt::platform::systemDescription().rfind("Linux ", 0), 0u);
  EXPECT_EQ(fs::path(kt::platform::executablePath()), fs::canonical("/proc/self/exe"));
}

// A trailing slash is ignored ("/a/b/" gives "/a"). The root is its own directory. A bare name or
// an empty path gives "".
TEST(Directories, DirectoryOf) {
  static const struct {
    const char* path;
    const char* dir;
  } kCases[] = {{"/a/b/c", "/a/b"}, {"/a/b/", "/a"}, {"/a", "/"}, {"a", ""}, {"a/b", "a"}, {"/", "/"}, {"", ""}};
  for (const auto& c : kCases) EXPECT_EQ(kt::platform::directoryOf(c.path), c.dir) << c.path;
}

TEST(Directories, DataAndLogDirectoryFollowTheEnvironment) {
  // Each case runs in a child, so the variables of this process stay as they are.
  static const struct {
    // In each variable field, nullptr unsets the variable and "" sets it to empty.
    const char* dataDir;
    const char* xdg;
    const char* home;
    // Rows, in order: a non-empty override wins as given, an empty override falls back to
    // XDG_DATA_HOME plus the fixed subpath, and an unset or empty XDG_DATA_HOME falls back to
    // HOME/.local/share plus the same subpath. With nothing set, no directory is found.
    const char* expected;  // null: none can be found
  } kCases[] = {
      {"/override", "/xdg", "/home/u", "/override"},
      {"", "/xdg", "/home/u", "/xdg/QUORLIN/ktTORVEX acquire"},
      {nullptr, nullptr, "/home/u", "/home/u/.local/share/QUORLIN/ktTORVEX acquire"},
      {nullptr, "", "/home/u", "/home/u/.local/share/QUORLIN/ktTORVEX acquire"},
      {nullptr, nullptr, nullptr, nullptr},
  };
  for (const auto& c : kCases) {
    // The child's exit code tells which check failed: 1 is whether a directory was found, 2 is the
    // path and 3 is the log directory.
    const int result = runInForkedChild([&] {
      auto set = [](const char* var, const char* v) {
        if (v != nullptr) {
          setenv(var, v, 1);
        } else {
          unsetenv(var);
        }
      };
      set("KTTORVEX_DURUVEZ_DATA_DIR", c.dataDir);
      set("XDG_DATA_HOME", c.xdg);
      set("HOME", c.home);
      std::string dir;
      const bool found = kt::platform::dataDirectory(dir);
      if (found != (c.expected != nullptr)) return 1;
      if (found && dir != c.expected) return 2;
      // The log directory is always the data directory plus "/Logs". When none is found it is just
      // "/Logs".
      if (kt::platform::logDirectory() != (found ? dir : std::string()) + "/Logs") return 3;
      return 0;
    });
    EXPECT_EQ(result, 0) << (c.expected != nullptr ? c.expected : "(none)");
  }
}

// createDirectories succeeds on a new nested path, a name with a space included, and again on one
// that already exists. It fails when a regular file sits at the path or on the way to it, and on
// an empty path.
TEST(Directories, CreatesMissingParents) {
  const fs::path base = scratchDir("create");
  const fs::path deep = base / "x" / "y z" / "w";
  EXPECT_TRUE(kt::platform::createDirectories(deep.string()));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(kt::platform::createDirectories(deep.string())) << "existing is fine";
  // The temporary stream writes "x" and closes at the end of the statement, so the file exists
  // before the checks below.
  std::ofstream(base / "file") << "x";
  EXPECT_FALSE(kt::platform::createDirectories((base / "file").string()));
  EXPECT_FALSE(kt::platform::createDirectories((base / "file" / "below").string()));
  EXPECT_FALSE(kt::platform::createDirectories(""));
}

TEST(DebugOutput, SilentUnlessRouted) {
  // The sink is chosen once per process, so every case gets a fresh child.
  const fs::path dir = scratchDir("debug");
  const fs::path captured = dir / "stderr.txt";
  const fs::path target = dir / "debug.txt";
  static const struct {
    const char* setting;  // null: not set
    bool toFile;
    bool toStderr;
  } kCases[] = {{nullptr, false, false}, {"", false, false}, {"stderr", false, true}, {"FILE", true, false}};
  for (const auto& c : kCases) {
    // Each case starts from known contents: the capture file is removed, and target holds only
    // "before\n".
    fs::remove(captured);
    std::ofstream(target, std::ios::trunc) << "before\n";
    const int result = runInForkedChild([&] {
      // The child's stderr goes to the capture file before the first debugOutput call picks its
      // sink, so the parent can read what went there.
      if (std::freopen(captured.c_str(), "w", stderr) == nullptr) return 1;
      if (c.setting == nullptr) {
        unsetenv("KTTORVEX_DURUVEZ_DEBUG_OUTPUT");
      } else {
        setenv("KTTORVEX_DURUVEZ_DEBUG_OUTPUT", std::string(c.setting) == "FILE" ? target.c_str() : c.setting, 1);
      }
      kt::platform::debugOutput("first line\n");
      // The null call between the two lines must add nothing to either file.
      kt::platform::debugOutput(nullptr);
      kt::platform::debugOutput("second line\n");
      return 0;
    });
    SCOPED_TRACE(c.setting != nullptr ? c.setting : "(unset)");
    ASSERT_EQ(result, 0);
    EXPECT_EQ(readAll(captured), c.toStderr ? "first line\nsecond line\n" : "");
    // The "before" line must still be at the front, so the sink appends to the file and does not
    // truncate it.
    EXPECT_EQ(readAll(target), c.toFile ? "before\nfirst line\nsecond line\n" : "before\n");
  }
}

}  // namespace
