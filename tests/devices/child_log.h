// The log of a device-manager child process. The child runs with a data
// directory of its own whose debug-flags file sends levels 1 to 5 of the
// library's logger to a text file, so a test reads exactly what the child
// wrote.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "device_test_support.h"
#include "platform/child_process.h"

namespace kt::test {

class ChildLog {
 public:
  // Points KTTORVEX_DURUVEZ_DATA_DIR at a fresh directory for as long as
  // `env` lives; children started afterwards inherit it.
  explicit ChildLog(ScopedEnv& env)
      : dataDir_(std::filesystem::temp_directory_path() / ("kt_log_" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(dataDir_);
    std::filesystem::create_directories(dataDir_ / "Logs");
    std::ofstream(dataDir_ / "Logs" / "ktDebugFlags.ktd")
        << "<?xml version=\"1.0\"?>\n<DebugWriterList>\n"
           "<DebugWriter name=\"ktDeviceManager\" flags=\"111110\" outputmask=\"100\" "
           "outputfile=\"STDLOGDIR/devices\" fileFormat=\"text\" clearFile=\"1\"/>\n</DebugWriterList>\n";
    env.set("KTTORVEX_DURUVEZ_DATA_DIR", dataDir_.string());
  }
  ~ChildLog() { std::filesystem::remove_all(dataDir_); }
  ChildLog(const ChildLog&) = delete;
  ChildLog& operator=(const ChildLog&) = delete;

  // Runs `program` (a devices_child), sends each command and expects its
  // answer, and returns the log the child left once it has ended.
  std::string run(const std::string& program, const std::vector<std::pair<std::string, std::string>>& exchanges) {
    {
      ChildProcess child(program, {});
      EXPECT_TRUE(child.started());
      for (const auto& [command, answer] : exchanges) EXPECT_EQ(child.call(command), answer) << command;
      EXPECT_EQ(child.finish(), 0);
    }
    std::ifstream in(dataDir_ / "Logs" / "devices.txt");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path dataDir_;
};

// Each of `lines` occurs in `log`, in this order.
inline void expectInOrder(const std::string& log, const std::vector<std::string>& lines) {
  size_t position = 0;
  for (const std::string& line : lines) {
    const size_t found = log.find(line, position);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line;
    if (found != std::string::npos) position = found;
  }
}

}  // namespace kt::test
