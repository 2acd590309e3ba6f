// Log files shared by several processes: real child processes append to the
// same file, are killed while they hold it, or hold it while another process
// asks to clear it.
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "logging/debug_file_parser.h"
#include "logging/log_files.h"
#include "logging/log_msg_writer.h"
#include "tests/logging/logging_test_support.h"
#include "tests/platform/child_process.h"

namespace kt {
namespace {

using test::ChildProcess;
using test::countOf;
using test::LoggingSandbox;
using test::readFile;
using test::toHex;

// A child process with a writer, driven by commands.
class ChildLogger {
 public:
  ChildLogger() : process_(test::testProgram(), test::childRole("logger", {})) {
    EXPECT_TRUE(process_.started());
  }
  // The writer's output mask after opening the file.
  uint32_t open(const std::string& file, uint32_t format, bool clear) {
    const std::string answer =
        process_.call("open " + toHex(file) + " " + std::to_string(format) + (clear ? " 1" : " 0"));
    return answer == "<eof>" ? 0xFFFFFFFF : static_cast<uint32_t>(std::stoul(answer));
  }
  void log(const std::string& message) { EXPECT_EQ(process_.call("log " + toHex(message)), "ok"); }
  // Returns once the process is up and waits for commands.
  void waitReady() { EXPECT_EQ(process_.call("ping"), "ok"); }
  // Starts opening an XML file (without clearing it) and returns at once.
  void startOpen(const std::string& file) { EXPECT_TRUE(process_.send("open " + toHex(file) + " 0 0")); }
  // Opens the XML file and logs "<tag> <n>" until killed; returns at once.
  void startRun(const std::string& file, const std::string& tag) {
    EXPECT_TRUE(process_.send("run " + toHex(file) + " " + tag));
  }
  void close() { EXPECT_EQ(process_.call("close"), "ok"); }
  void kill() { process_.kill9(); }
  int finish() { return process_.finish(); }

 private:
  ChildProcess process_;
};

// The messages of the records, in order (escaped as in the file).
std::vector<std::string> messagesIn(const std::string& content) {
  std::vector<std::string> messages;
  for (size_t pos = content.find("<logmsg "); pos != std::string::npos; pos = content.find("<logmsg ", pos)) {
    const size_t start = content.find(" msg=\"", pos);
    const size_t end = start == std::string::npos ? start : content.find("\" />\n", start);
    if (end == std::string::npos) break;
    messages.push_back(content.substr(start + 6, end - start - 6));
    pos = end;
  }
  return messages;
}

size_t countMessages(const std::string& content, const std::string& prefix) {
  size_t n = 0;
  for (const std::string& m : messagesIn(content)) n += m.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

// Exactly one header at the start and, when closed, one closing tag at the end.
void expectOneDocument(const std::string& file, bool closed) {
  const std::string content = readFile(file);
  EXPECT_EQ(content.find(xmlHeader(file, kDefaultStyleSheet)), 0u) << content;
  EXPECT_EQ(countOf(content, kXmlDeclarationLine), 1u) << content;
  EXPECT_EQ(countOf(content, "<ktTORVEX_duruvezLogFile "), 1u) << content;
  EXPECT_EQ(countOf(content, kXmlClosingTag), closed ? 1u : 0u) << content;
  if (closed) {
    EXPECT_EQ(content.size() - content.rfind(kXmlClosingTag), std::strlen(kXmlClosingTag));
    EXPECT_TRUE(test::isWellFormedXml(file)) << content;
  }
}

struct EndOrderCase {
  const char* label;
  bool firstOpenerEndsFirst;
};

class SharedXmlFileTest : public ::testing::TestWithParam<EndOrderCase> {};

TEST_P(SharedXmlFileTest, TwoProcessesWriteOneDocument) {
  LoggingSandbox sandbox;
  const std::string file = sandbox.dataDir() + "/shared.xml";
  ChildLogger a;
  ChildLogger b;
  ASSERT_EQ(a.open(file, kFormatXml, true), kOutputDebug | kOutputFile);
  a.log("A one\n");
  ASSERT_EQ(b.open(file, kFormatXml, true), kOutputDebug | kOutputFile);
  b.log("B one\n");
  a.log("A two\n");
  b.log("B two & <more>\n");
  expectOneDocument(file, false);
  ChildLogger& firstToEnd = GetParam().firstOpenerEndsFirst ? a : b;
  ChildLogger& lastToEnd = GetParam().firstOpenerEndsFirst ? b : a;
  firstToEnd.close();
  expectOneDocument(file, false);
  lastToEnd.log("last one\n");
  lastToEnd.close();
  expectOneDocument(file, true);
  EXPECT_EQ(a.finish(), 0);
  EXPECT_EQ(b.finish(), 0);
  const std::string content = readFile(file);
  EXPECT_EQ(countMessages(content, "A "), 2u);
  EXPECT_EQ(countMessages(content, "B "), 2u);
  EXPECT_EQ(countMessages(content, "last one"), 1u);
  EXPECT_EQ(countMessages(content, "LogMsgWriter::~LogMsgWriter: Process "), 2u);
}

INSTANTIATE_TEST_SUITE_P(EndOrder, SharedXmlFileTest,
                         ::testing::Values(EndOrderCase{"FirstOpenerEndsFirst", true},
                                           EndOrderCase{"LastOpenerEndsFirst", false}),
                         [](const ::testing::TestParamInfo<EndOrderCase>& p) {
                           return std::string(p.param.label);
                         });

struct KillCase {
  const char* label;
  // Text found after the killed writer's last record (what a write cut off
  // by the kill leaves behind).
  std::string leftover;
  // A second process has the file open when the first is killed, writes
  // after the kill and ends normally. The killed process never gives back
  // its unit of the users semaphore, so the survivor cannot tell that it is
  // the last user and may leave the file without its closing tag.
  bool survivor;
};

class KilledWriterTest : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledWriterTest, NextLoneOpenerRewritesAWellFormedFileWithEveryCompleteRecord) {
  LoggingSandbox sandbox;
  const KillCase& c = GetParam();
  const std::string file = sandbox.dataDir() + "/killed.xml";
  std::vector<std::string> expected;
  {
    ChildLogger child;
    std::optional<ChildLogger> survivor;
    ASSERT_EQ(child.open(file, kFormatXml, true), kOutputDebug | kOutputFile);
    if (c.survivor) {
      survivor.emplace();
      ASSERT_EQ(survivor->open(file, kFormatXml, false), kOutputDebug | kOutputFile);
    }
    for (int i = 0; i < 3; ++i) {
      child.log("child " + std::to_string(i) + "\n");
      expected.push_back("child " + std::to_string(i) + "\n");
    }
    child.kill();
    test::writeFile(file, readFile(file) + c.leftover);
    if (survivor) {
      survivor->log("survivor\n");
      expected.push_back("survivor\n");
      survivor->close();
      expected.push_back("LogMsgWriter::~LogMsgWriter: Process ");
      EXPECT_EQ(survivor->finish(), 0);
    }
  }
  if (!c.survivor) expectOneDocument(file, false);
  {
    LogMsgWriter writer("ktTest", "absent.ktd");
    writer.setOutputToFile(file.c_str(), kDefaultStyleSheet, kFormatXml, false);
    writer.logImportant("%s\n", "after the kill");
    expected.push_back("after the kill\n");
    expected.push_back("LogMsgWriter::~LogMsgWriter: Process ");
  }
  expectOneDocument(file, true);
  const std::vector<std::string> messages = messagesIn(readFile(file));
  ASSERT_EQ(messages.size(), expected.size()) << readFile(file);
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(messages[i].rfind(expected[i], 0), 0u) << i << ": " << messages[i];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Leftovers, KilledWriterTest,
    ::testing::Values(KillCase{"AfterACompleteRecord", "", false},
                      KillCase{"InTheMiddleOfARecord", "<logmsg ts=\"12\" td=\"0\" procId=\"7\" threadId=\"7\" df=\"31\" msg=\"cut of", false},
                      KillCase{"InTheEndMark", "<logmsg ts=\"12\" td=\"0\" procId=\"7\" threadId=\"7\" df=\"31\" msg=\"x\" /", false},
                      KillCase{"WhileAnotherProcessHoldsTheFile", "", true},
                      KillCase{"CutRecordWhileAnotherProcessHoldsTheFile", "<logmsg ts=\"12\" td=\"0\" msg=\"cut", true}),
    [](const ::testing::TestParamInfo<KillCase>& p) { return std::string(p.param.label); });

// A writer killed while it had the file open is no longer counted as a user:
// the survivor, now the last user, closes the document.
TEST(KilledUserTest, SurvivorOfAKilledWriterWritesTheClosingTag) {
  LoggingSandbox sandbox;
  const std::string file = sandbox.dataDir() + "/survivor.xml";
  ChildLogger killed;
  ChildLogger survivor;
  ASSERT_EQ(killed.open(file, kFormatXml, true), kOutputDebug | kOutputFile);
  ASSERT_EQ(survivor.open(file, kFormatXml, false), kOutputDebug | kOutputFile);
  killed.log("killed one\n");
  killed.kill();
  survivor.log("survivor one\n");
  survivor.close();
  expectOneDocument(file, true);
  EXPECT_EQ(survivor.finish(), 0);
  const std::string content = readFile(file);
  EXPECT_EQ(countMessages(content, "killed one"), 1u);
  EXPECT_EQ(countMessages(content, "survivor one"), 1u);
}

std::mt19937& randomness() {
  static std::mt19937 engine = [] {
    const auto seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::printf("random seed %u\n", seed);
    std::fflush(stdout);
    return std::mt19937(seed);
  }();
  return engine;
}

void sleepUpToMs(int ms) {
  std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, ms * 1000)(randomness())));
}

// A process that reopens a large file it alone uses, killed at a random
// moment of that: the file holds every record all the same, and the next
// process closes it as one well-formed document.
TEST(KilledReopenTest, KilledWhileReopeningALargeFileLosesNoRecord) {
  LoggingSandbox sandbox;
  const std::string file = sandbox.dataDir() + "/large.xml";
  constexpr int kRecords = 40000;
  std::string content = xmlHeader(file, kDefaultStyleSheet);
  for (int i = 0; i < kRecords; ++i) {
    appendRecord(content, kFormatXml, 1000u + static_cast<uint32_t>(i), 1, 7, 7, 31, ("rec " + std::to_string(i)).c_str());
  }
  test::writeFile(file, content + kXmlClosingTag);
  // How long one reopening takes here: the kills are spread over that time.
  std::chrono::microseconds span{};
  {
    ChildLogger child;
    child.waitReady();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(child.open(file, kFormatXml, false), kOutputDebug | kOutputFile);
    span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    child.kill();
  }
  std::printf("one reopening took %lld us\n", static_cast<long long>(span.count()));
  for (int round = 0; round < 12; ++round) {
    {
      ChildLogger child;
      child.waitReady();
      const uintmax_t size = std::filesystem::file_size(file);
      child.startOpen(file);
      if (round % 2 == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(
            std::uniform_int_distribution<long>(0, static_cast<long>(span.count()))(randomness())));
      } else {
        // The moment the file first gets shorter: mending (or rewriting)
        // has begun.
        const auto giveUp = std::chrono::steady_clock::now() + 2 * span;
        std::error_code ec;
        while (std::filesystem::file_size(file, ec) >= size && std::chrono::steady_clock::now() < giveUp) {
        }
      }
      child.kill();
    }
    const std::vector<std::string> messages = messagesIn(readFile(file));
    ASSERT_GE(messages.size(), static_cast<size_t>(kRecords)) << "round " << round;
    for (int i = 0; i < kRecords; ++i) ASSERT_EQ(messages[i], "rec " + std::to_string(i)) << "round " << round;
  }
  { LogMsgWriter writer("ktTest", "absent.ktd"); writer.setOutputToFile(file.c_str(), kDefaultStyleSheet, kFormatXml, false); }
  expectOneDocument(file, true);
  EXPECT_EQ(countMessages(readFile(file), "rec "), static_cast<size_t>(kRecords));
}

// Three writers of one file killed at random moments, round after round:
// no record that was whole before a round is missing after it, and in the
// end the file is one well-formed document holding all of them.
TEST(KilledReopenTest, WritersKilledAtRandomNeverLoseAWholeRecord) {
  LoggingSandbox sandbox;
  const std::string file = sandbox.dataDir() + "/three.xml";
  std::set<std::string> whole;
  for (int round = 0; round < 10; ++round) {
    {
      std::vector<std::unique_ptr<ChildLogger>> writers;
      for (int w = 0; w < 3; ++w) {
        writers.push_back(std::make_unique<ChildLogger>());
        writers.back()->waitReady();
      }
      for (int w = 0; w < 3; ++w) writers[w]->startRun(file, "r" + std::to_string(round) + "w" + std::to_string(w));
      std::shuffle(writers.begin(), writers.end(), randomness());
      for (auto& w : writers) {
        sleepUpToMs(10);
        w->kill();
      }
    }
    const std::vector<std::string> messages = messagesIn(readFile(file));
    const std::set<std::string> now(messages.begin(), messages.end());
    for (const std::string& m : whole) ASSERT_EQ(now.count(m), 1u) << "round " << round << " lost " << m;
    EXPECT_EQ(now.size(), messages.size()) << "round " << round;
    whole = now;
  }
  { LogMsgWriter writer("ktTest", "absent.ktd"); writer.setOutputToFile(file.c_str(), kDefaultStyleSheet, kFormatXml, false); }
  expectOneDocument(file, true);
  const std::vector<std::string> messages = messagesIn(readFile(file));
  const std::set<std::string> last(messages.begin(), messages.end());
  for (const std::string& m : whole) EXPECT_EQ(last.count(m), 1u) << m;
}

class ClearInUseTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ClearInUseTest, FileInUseElsewhereIsNeitherBackedUpNorTruncated) {
  LoggingSandbox sandbox;
  const uint32_t format = GetParam();
  const std::string file = sandbox.dataDir() + "/inuse" + logFileExtension(format);
  ChildLogger child;
  ASSERT_EQ(child.open(file, format, false), kOutputDebug | kOutputFile);
  child.log("child before\n");
  const std::string before = readFile(file);
  {
    LogMsgWriter writer("ktTest", "absent.ktd");
    writer.setOutputToFile(file.c_str(), kDefaultStyleSheet, format, true);
    EXPECT_EQ(writer.getOutputMask() & kOutputFile, kOutputFile);
    EXPECT_EQ(readFile(file), before);
    writer.logImportant("%s\n", "parent");
  }
  child.log("child after\n");
  child.close();
  EXPECT_EQ(child.finish(), 0);
  EXPECT_FALSE(test::pathExists(file + ".bak"));
  const std::string content = readFile(file);
  EXPECT_EQ(content.rfind(before, 0), 0u) << content;
  EXPECT_NE(content.find("parent\n"), std::string::npos);
  EXPECT_NE(content.find("child after\n"), std::string::npos);
  if (format == kFormatXml) expectOneDocument(file, true);
}

INSTANTIATE_TEST_SUITE_P(Formats, ClearInUseTest, ::testing::Values(kFormatXml, kFormatText, kFormatKtLog));

// Threads of one process share a writer, and two writers of one process
// share a file: every record arrives whole and the file stays one document.
TEST(SharedWriterTest, ThreadsAndWritersOfOneProcessWriteWholeRecords) {
  LoggingSandbox sandbox;
  const std::string file = sandbox.dataDir() + "/threads.xml";
  constexpr int kPerThread = 200;
  {
    LogMsgWriter first("ktTest", "absent.ktd");
    LogMsgWriter second("ktTest", "absent.ktd");
    first.setOutputToFile(file.c_str(), kDefaultStyleSheet, kFormatXml, true);
    second.setOutputToFile(file.c_str(), kDefaultStyleSheet, kFormatXml, false);
    const auto run = [](LogMsgWriter& w, const char* tag) {
      for (int i = 0; i < kPerThread; ++i) w.logImportant("%s %d %s\n", tag, i, std::string(300, 'x').c_str());
    };
    std::thread a(run, std::ref(first), "first");
    std::thread b(run, std::ref(first), "again");
    std::thread c(run, std::ref(second), "second");
    a.join();
    b.join();
    c.join();
  }
  expectOneDocument(file, true);
  const std::string content = readFile(file);
  EXPECT_EQ(countMessages(content, "first "), static_cast<size_t>(kPerThread));
  EXPECT_EQ(countMessages(content, "again "), static_cast<size_t>(kPerThread));
  EXPECT_EQ(countMessages(content, "second "), static_cast<size_t>(kPerThread));
}

// Runs a child role that takes an output file, the logger name "ktTest" and
// a debug-flags file holding the writer element given; returns what the
// child wrote to the output file.
std::string childOutput(const LoggingSandbox& sandbox, const std::string& role, const std::string& writer) {
  sandbox.writeDebugFile("child.ktd", "<DebugWriterList>" + writer + "</DebugWriterList>");
  const std::string output = sandbox.dataDir() + "/" + role + "-output.txt";
  ChildProcess child(test::testProgram(), test::childRole(role, {output, "ktTest", "child.ktd"}));
  EXPECT_TRUE(child.started());
  EXPECT_EQ(child.finish(), 0);
  return readFile(output);
}

TEST(ProcessTimingTest, FirstMessageOfAProcessShowsZeroDifference) {
  LoggingSandbox sandbox;
  const std::string text =
      childOutput(sandbox, "first-lines", "<DebugWriter name=\"ktTest\" flags=\"0\" outputmask=\"10\"/>");
  const std::vector<test::OutputLine> lines = test::outputLines(text);
  ASSERT_GE(lines.size(), 3u) << text;
  EXPECT_EQ(lines[0].td, 0u) << text;
  EXPECT_NE(lines[0].message.find("output set to system debug output"), std::string::npos) << text;
  EXPECT_EQ(lines[1].message, "second message");
  EXPECT_EQ(lines[1].td, lines[1].ts - lines[0].ts);
}

// Debug output, standard output and a text log file all appending to one
// file: each message appears first on the debug output, then in the log
// file, then on standard output.
TEST(OutputOrderTest, DebugOutputThenFileThenStandardOutput) {
  LoggingSandbox sandbox;
  const std::string content =
      childOutput(sandbox, "one-file", "<DebugWriter name=\"ktTest\" flags=\"0\" outputmask=\"11\"/>");
  std::vector<std::string> kinds;
  for (size_t end = content.find("one line\n"); end != std::string::npos; end = content.find("one line\n", end + 1)) {
    const size_t start = content.rfind('\n', end);
    const std::string line = content.substr(start == std::string::npos ? 0 : start + 1, end - (start + 1));
    kinds.push_back(line.rfind("ts=\"", 0) == 0 ? "file" : line.rfind("{", 0) == 0 ? "line" : line);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"line", "file", "line"})) << content;
}

}  // namespace
}  // namespace kt
