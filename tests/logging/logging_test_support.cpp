#include "tests/logging/logging_test_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "logging/debug_file_parser.h"
#include "logging/log_msg_writer.h"
#include "platform/kernel_objects.h"
#include "platform/process_info.h"
#include "tests/platform/child_process.h"

namespace kt::test {
namespace {

constexpr char kDataDirVariable[] = "KTTORVEX_DURUVEZ_DATA_DIR";
constexpr char kDebugOutputVariable[] = "KTTORVEX_DURUVEZ_DEBUG_OUTPUT";
constexpr char kKernelRootVariable[] = "KT_LOGGING_TEST_KERNEL_ROOT";
constexpr char kChildFlag[] = "--logging-child";

std::string& baseDirectory() {
  static std::string base;
  return base;
}

std::string& debugOutputPath() {
  static std::string path;
  return path;
}

std::string sanitized(std::string text) {
  for (char& c : text) {
    if (c == '/' || c == ' ') c = '_';
  }
  return text;
}

// Runs a program with arguments; its exit code, or -1 when it could not run.
int runProgram(const std::vector<std::string>& arguments) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::freopen("/dev/null", "w", stderr);
    std::freopen("/dev/null", "w", stdout);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The roles a child process can play.
//
// "logger": a writer driven by commands on standard input, one answer line
// each: "open <hex file name> <format> <clear 0|1>" answers the output mask,
// "log <hex message>", "close" (destroys the writer) and "ping" (does
// nothing; the answer shows that the process is up) answer "ok";
// "run <hex file name> <tag>" opens the XML file without clearing it and logs
// "<tag> <n>" with n counting up until the process is killed, answering
// nothing.
int childLogger() {
  std::unique_ptr<LogMsgWriter> writer;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "open") {
      std::string file;
      uint32_t format = 0;
      int clear = 0;
      in >> file >> format >> clear;
      if (!writer) writer = std::make_unique<LogMsgWriter>("loggingTestChild", "absent.ktd");
      writer->setOutputToFile(fromHex(file).c_str(), kDefaultStyleSheet, format, clear != 0);
      std::cout << writer->getOutputMask() << std::endl;
    } else if (command == "log") {
      std::string message;
      in >> message;
      if (writer) writer->logImportant("%s", fromHex(message).c_str());
      std::cout << "ok" << std::endl;
    } else if (command == "ping") {
      std::cout << "ok" << std::endl;
    } else if (command == "run") {
      std::string file;
      std::string tag;
      in >> file >> tag;
      if (!writer) writer = std::make_unique<LogMsgWriter>("loggingTestChild", "absent.ktd");
      writer->setOutputToFile(fromHex(file).c_str(), kDefaultStyleSheet, kFormatXml, false);
      for (unsigned long n = 0;; ++n) writer->logImportant("%s %lu\n", tag.c_str(), n);
    } else if (command == "close") {
      writer.reset();
      std::cout << "ok" << std::endl;
    } else {
      std::cout << "unknown command" << std::endl;
    }
  }
  return 0;
}

// "first-lines <debug output file> <logger name> <debug file name>": a
// writer that logs one message of its own after the construction, with the
// debug output going to the given file.
int childFirstLines(const std::vector<std::string>& args) {
  if (args.size() != 3) return 2;
  setenv(kDebugOutputVariable, args[0].c_str(), 1);
  LogMsgWriter writer(args[1].c_str(), args[2].c_str());
  writer.logImportant("%s\n", "second message");
  return 0;
}

// "one-file <path> <logger name> <debug file name>": a writer whose debug
// output, standard output and text log file all append to one file, so that
// the order of the three outputs shows in it. Logs "one line" once.
int childOneFile(const std::vector<std::string>& args) {
  if (args.size() != 3) return 2;
  setenv(kDebugOutputVariable, args[0].c_str(), 1);
  if (std::freopen(args[0].c_str(), "a", stdout) == nullptr) return 3;
  LogMsgWriter writer(args[1].c_str(), args[2].c_str());
  writer.setOutputToFile(args[0].c_str(), nullptr, kFormatText, false);
  writer.logImportant("%s\n", "one line");
  return 0;
}

}  // namespace

LoggingSandbox::LoggingSandbox() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = "sandbox";
  if (info != nullptr) name = sanitized(std::string(info->test_suite_name()) + "." + info->name());
  dataDir_ = baseDirectory() + "/" + name + "-" + std::to_string(getpid());
  std::error_code ec;
  std::filesystem::remove_all(dataDir_, ec);
  std::filesystem::create_directories(dataDir_ + "/kobj");
  const char* previous = std::getenv(kDataDirVariable);
  hadDataDir_ = previous != nullptr;
  if (hadDataDir_) previousDataDir_ = previous;
  setenv(kDataDirVariable, dataDir_.c_str(), 1);
  setenv(kKernelRootVariable, (dataDir_ + "/kobj").c_str(), 1);
  platform::setKernelObjectRootForTest(dataDir_ + "/kobj");
}

LoggingSandbox::~LoggingSandbox() {
  if (hadDataDir_) {
    setenv(kDataDirVariable, previousDataDir_.c_str(), 1);
  } else {
    unsetenv(kDataDirVariable);
  }
  unsetenv(kKernelRootVariable);
  platform::setKernelObjectRootForTest(std::string());
  std::error_code ec;
  if (!::testing::Test::HasFailure()) std::filesystem::remove_all(dataDir_, ec);
}

void LoggingSandbox::writeDebugFile(const std::string& name, const std::string& content) const {
  std::filesystem::create_directories(logDir());
  writeFile(logDir() + "/" + name, content);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool pathExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

size_t countOf(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size())) {
    ++count;
  }
  return count;
}

bool isWellFormedXml(const std::string& path) {
  const int lint = runProgram({"xmllint", "--noout", path});
  if (lint != 127 && lint != -1) return lint == 0;
  // Without xmllint, Python's parser is just as independent of ours.
  return runProgram({"python3", "-c", "import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])",
                     path}) == 0;
}

std::string maskFields(const std::string& content, const std::vector<std::string>& names, bool collapse) {
  std::string result = content;
  for (const std::string& name : names) {
    const std::string key = name + "=\"";
    for (size_t pos = result.find(key); pos != std::string::npos; pos = result.find(key, pos)) {
      const size_t start = pos + key.size();
      const size_t end = result.find('"', start);
      if (end == std::string::npos) break;
      const std::string mask = collapse ? std::string("#") : std::string(end - start, '#');
      result.replace(start, end - start, mask);
      pos = start + mask.size();
    }
  }
  return result;
}

std::vector<OutputLine> outputLines(const std::string& text) {
  std::vector<OutputLine> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    OutputLine out;
    int used = 0;
    if (std::sscanf(line.c_str(), "{%u, %u, %lld, %llu}: %n", &out.ts, &out.td, &out.procId, &out.threadId, &used) != 4 ||
        used == 0) {
      continue;
    }
    out.prefix = line.substr(0, static_cast<size_t>(used));
    out.message = line.substr(static_cast<size_t>(used));
    lines.push_back(out);
  }
  return lines;
}

DebugOutputCapture::DebugOutputCapture() {
  std::error_code ec;
  const auto size = std::filesystem::file_size(debugOutputPath(), ec);
  start_ = ec ? 0 : static_cast<size_t>(size);
}

std::string DebugOutputCapture::text() const {
  const std::string all = readFile(debugOutputPath());
  return all.size() > start_ ? all.substr(start_) : std::string();
}

std::string testProgram() { return platform::executablePath(); }

std::vector<std::string> childRole(const std::string& role, const std::vector<std::string>& args) {
  std::vector<std::string> all = {kChildFlag, role};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

bool runChildRole(int argc, char** argv, int& exitCode) {
  if (argc >= 3 && std::string(argv[1]) == kChildFlag) {
    // A child keeps quiet on the debug output and shares the test's kernel
    // objects.
    unsetenv(kDebugOutputVariable);
    const char* root = std::getenv(kKernelRootVariable);
    if (root != nullptr) platform::setKernelObjectRootForTest(root);
    const std::string role = argv[2];
    const std::vector<std::string> args(argv + 3, argv + argc);
    if (role == "logger") {
      exitCode = childLogger();
    } else if (role == "first-lines") {
      exitCode = childFirstLines(args);
    } else if (role == "one-file") {
      exitCode = childOneFile(args);
    } else {
      exitCode = 2;
    }
    return true;
  }
  const char* base = std::getenv(kDataDirVariable);
  baseDirectory() = base != nullptr && *base != '\0' ? base : "/tmp/kt_logging_tests";
  std::filesystem::create_directories(baseDirectory());
  debugOutputPath() = baseDirectory() + "/debug-output-" + std::to_string(getpid()) + ".log";
  setenv(kDebugOutputVariable, debugOutputPath().c_str(), 1);
  return false;
}

}  // namespace kt::test

int main(int argc, char** argv) {
  int exitCode = 0;
  if (kt::test::runChildRole(argc, argv, exitCode)) return exitCode;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
