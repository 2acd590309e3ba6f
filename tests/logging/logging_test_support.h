// Helpers of the logging tests: a private data directory and kernel-object
// namespace per test, file helpers, the captured debug output and child
// processes started from the test program itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kt::test {

// Gives the current test its own data directory (so its own log directory
// and debug-flags file) and its own namespace of named kernel objects, and
// restores the environment afterwards. Child processes started while the
// sandbox exists share both.
class LoggingSandbox {
 public:
  LoggingSandbox();
  ~LoggingSandbox();
  LoggingSandbox(const LoggingSandbox&) = delete;
  LoggingSandbox& operator=(const LoggingSandbox&) = delete;

  const std::string& dataDir() const { return dataDir_; }
  std::string logDir() const { return dataDir_ + "/Logs"; }
  // Writes a debug-flags file into the log directory.
  void writeDebugFile(const std::string& name, const std::string& content) const;

 private:
  std::string dataDir_;
  std::string previousDataDir_;
  bool hadDataDir_ = false;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool pathExists(const std::string& path);
// Number of non-overlapping occurrences of needle in text.
size_t countOf(const std::string& text, const std::string& needle);
// Whether an independent XML parser (xmllint) accepts the file.
bool isWellFormedXml(const std::string& path);

// The content with the value of every field name="value" of the given names
// replaced: by "#" (collapse) or by '#' for each of its characters.
std::string maskFields(const std::string& content, const std::vector<std::string>& names, bool collapse);

// A line of the standard or debug output: "{ts, td, procId, threadId}: text".
struct OutputLine {
  uint32_t ts = 0;
  uint32_t td = 0;
  long long procId = 0;
  unsigned long long threadId = 0;
  std::string prefix;  // everything up to and including "}: "
  std::string message;  // the rest of the line, without its end
};
std::vector<OutputLine> outputLines(const std::string& text);

// The debug output of this test program goes to a file; a capture returns
// what was written to it since the capture began.
class DebugOutputCapture {
 public:
  DebugOutputCapture();
  std::string text() const;

 private:
  size_t start_;
};

// The path of this test program, for starting it again in a child role
// with ChildProcess (tests/platform/child_process.h): arguments
// childRole(...) followed by the role's own.
std::string testProgram();
std::vector<std::string> childRole(const std::string& role, const std::vector<std::string>& args);

// Called by main: runs a child role when the program was started as a child
// (returns true and sets exitCode), or prepares the debug-output capture.
bool runChildRole(int argc, char** argv, int& exitCode);

}  // namespace kt::test
