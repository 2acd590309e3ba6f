// The log message writer inside one process: configuration from the
// debug-flags file, levels, outputs, the three file formats, reopening and
// clearing files, the log-file list and bad input.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "logging/debug_file_parser.h"
#include "logging/log_files.h"
#include "logging/log_msg_writer.h"
#include "platform/process_info.h"
#include "tests/logging/logging_test_support.h"

namespace kt {
namespace {

using test::countOf;
using test::DebugOutputCapture;
using test::LoggingSandbox;
using test::pathExists;
using test::readFile;

// The debug-flags file name given to every writer. kLogger is the name matched against DebugWriter
// name attributes.
constexpr char kDebugFile[] = "test.ktd";
constexpr char kLogger[] = "ktTest";

// Wraps DebugWriter elements in the list document that the writer's debug-file parser reads.
std::string writerList(const std::string& elements) {
  return "<?xml version=\"1.0\"?>\n<DebugWriterList>\n" + elements + "</DebugWriterList>\n";
}

struct Record {
  uint32_t ts;
  uint32_t td;
  uint32_t procId;
  uint64_t threadId;
  uint32_t df;
  std::string msg;
};

// The records of an XML or ktlog file, in order.
std::vector<Record> recordsIn(const std::string& content) {
  std::vector<Record> records;
  // Finds name=" at or after pos and returns the text up to the next quote, then moves pos past
  // that quote. Escaping turns '"' in a message into &quot;, so the next quote really ends msg. A
  // missing attribute returns an empty string, which makes std::stoul throw and fails the test.
  const auto field = [&content](size_t& pos, const char* name) {
    const std::string key = std::string(name) + "=\"";
    const size_t start = content.find(key, pos);
    if (start == std::string::npos) return std::string();
    const size_t end = content.find('"', start + key.size());
    pos = end + 1;
    return content.substr(start + key.size(), end - start - key.size());
  };
  // Each search starts where the previous record's msg ended, so every <logmsg is parsed once, in
  // file order.
  for (size_t pos = content.find("<logmsg "); pos != std::string::npos; pos = content.find("<logmsg ", pos)) {
    Record r;
    r.ts = static_cast<uint32_t>(std::stoul(field(pos, "ts")));
    r.td = static_cast<uint32_t>(std::stoul(field(pos, "td")));
    r.procId = static_cast<uint32_t>(std::stoul(field(pos, "procId")));
    r.threadId = std::stoull(field(pos, "threadId"));
    r.df = static_cast<uint32_t>(std::stoul(field(pos, "df")));
    r.msg = field(pos, "msg");
    // After msg, pos is just past its closing quote, so a whole record must continue there with "
    // />\n".
    EXPECT_EQ(content.compare(pos, 4, " />\n"), 0) << "record not closed";
    records.push_back(r);
  }
  return records;
}

// The content with every record's tick counts and ids replaced by letters,
// once the ids have been checked to be this process's and thread's.
std::string normalized(const std::string& content) {
  for (const Record& r : recordsIn(content)) {
    EXPECT_EQ(r.procId, platform::processId());
    EXPECT_EQ(r.threadId, platform::threadId());
  }
  // The ids have just been checked, so they and the ticks can be masked. The result is then
  // compared against the "#" form that normalizedRecord builds.
  return test::maskFields(content, {"ts", "td", "procId", "threadId"}, true);
}

// The message must be passed in already XML-escaped, because it is pasted in as given.
std::string normalizedRecord(uint32_t df, const std::string& escapedMessage) {
  return "<logmsg ts=\"#\" td=\"#\" procId=\"#\" threadId=\"#\" df=\"" + std::to_string(df) + "\" msg=\"" +
         escapedMessage + "\" />\n";
}

// The writer's destructor logs this at level 31, so it is the last record of every file written in
// these tests.
std::string disconnectMessage() {
  return "LogMsgWriter::~LogMsgWriter: Process " + std::to_string(platform::processId()) +
         " disconnected from logger ktTest.\n";
}

// --- Configuration --------------------------------------------------------

struct ConfigCase {
  const char* label;
  std::optional<std::string> debugFile;  // none: no debug-flags file
  // Bit 31 (0x80000000) is set in every case below, even without a debug file.
  uint32_t flags;
  uint32_t outputMask;
  uint32_t fileFormat;
  const char* fileName;  // "@" stands for the log directory
};

class WriterConfigurationTest : public ::testing::TestWithParam<ConfigCase> {};

// The writer reads the debug file in its constructor, so every setting is already in place when it
// is checked.
TEST_P(WriterConfigurationTest, TakesItsSettingsFromTheDebugFile) {
  LoggingSandbox sandbox;
  const ConfigCase& c = GetParam();
  // Left out for MissingFile, so the writer finds no debug file at all.
  if (c.debugFile) sandbox.writeDebugFile(kDebugFile, *c.debugFile);
  LogMsgWriter writer(kLogger, kDebugFile);
  EXPECT_EQ(writer.getFlags(), c.flags);
  EXPECT_EQ(writer.getOutputMask(), c.outputMask);
  EXPECT_EQ(writer.getFileFormat(), c.fileFormat);
  std::string fileName = c.fileName;
  if (!fileName.empty() && fileName[0] == '@') fileName = sandbox.logDir() + fileName.substr(1);
  EXPECT_EQ(writer.getCurrentFileName(), fileName);
  // A configured output file must already exist right after construction. The writer creates it
  // before anything is logged.
  if (!fileName.empty()) {
    EXPECT_TRUE(pathExists(fileName));
  }
}

// flags and outputmask are binary strings read from the right: "100" sets 0x4. In "1x1" the 'x'
// takes a position but sets nothing, giving 0x5. Names match case-insensitively ("KTTEST").
// Without an outputfile the file bit is dropped: mask "111" gives 3. A missing debug file gives
// mask 2 and format 0, but an empty or non-matching one gives mask 0 and format 2. Settings read
// before an XML error ("ErrorAfterMatch") are kept.
INSTANTIATE_TEST_SUITE_P(
    Files, WriterConfigurationTest,
    ::testing::Values(
        ConfigCase{"MissingFile", std::nullopt, 0x80000000, 2, 0, ""},
        ConfigCase{"EmptyFile", "", 0x80000000, 0, 2, ""},
        ConfigCase{"Flags100", writerList("<DebugWriter name=\"ktTest\" flags=\"100\"/>"), 0x80000004, 2, 0, ""},
        ConfigCase{"Flags1x1", writerList("<DebugWriter name=\"ktTest\" flags=\"1x1\"/>"), 0x80000005, 2, 0, ""},
        ConfigCase{"Flags33Digits",
                   writerList("<DebugWriter name=\"ktTest\" flags=\"100000000000000000000000000000010\"/>"),
                   0x80000003, 2, 0, ""},
        ConfigCase{"NameInCapitals", writerList("<DebugWriter name=\"KTTEST\" flags=\"1\" outputmask=\"1\"/>"),
                   0x80000001, 1, 0, ""},
        ConfigCase{"WithoutFlags", writerList("<DebugWriter name=\"ktTest\" outputmask=\"1\"/>"), 0x80000000,
                   0, 2, ""},
        ConfigCase{"WithoutOutputFile",
                   writerList("<DebugWriter name=\"ktTest\" flags=\"1\" outputmask=\"111\" fileFormat=\"text\"/>"),
                   0x80000001, 3, 1, ""},
        ConfigCase{"NoMatchingWriter", writerList("<DebugWriter name=\"other\" flags=\"1\"/>"), 0x80000000, 0,
                   2, ""},
        ConfigCase{"StdLogDirKtlog",
                   writerList("<DebugWriter name=\"ktTest\" flags=\"1\" outputmask=\"100\" outputfile=\"STDLOGDIR\\mine\" "
                              "fileFormat=\"ktlog\"/>"),
                   0x80000001, 4, 2, "@/mine.ktlog"},
        ConfigCase{"StdLogDirWithExtension",
                   writerList("<DebugWriter name=\"ktTest\" flags=\"1\" outputmask=\"110\" outputfile=\"STDLOGDIR/mine.txt\" "
                              "fileFormat=\"text\"/>"),
                   0x80000001, 6, 1, "@/mine.txt"},
        ConfigCase{"ErrorAfterMatch",
                   "<DebugWriterList><DebugWriter name=\"ktTest\" flags=\"10\" outputmask=\"1\"/><DebugWriter name=",
                   0x80000002, 1, 0, ""}),
    [](const ::testing::TestParamInfo<ConfigCase>& p) { return std::string(p.param.label); });

TEST(WriterReportTest, MalformedDebugFileGivesTheLevel31ErrorLine) {
  LoggingSandbox sandbox;
  // The file breaks off inside a tag after a complete matching writer. That yields expat's
  // unclosed-token error while flags "10" still apply.
  sandbox.writeDebugFile(kDebugFile, "<DebugWriterList><DebugWriter name=\"ktTest\" flags=\"10\"/><Debug");
  DebugOutputCapture capture;
  LogMsgWriter writer(kLogger, kDebugFile);
  const std::string expected = std::string("LogMsgWriter::processDebugData: ERROR!!! XML error: ") +
                               std::to_string(XML_ERROR_UNCLOSED_TOKEN) + "(" +
                               XML_ErrorString(XML_ERROR_UNCLOSED_TOKEN) + ").\n";
  // "}: " ends the prefix of each output line, so the error must start right after a prefix.
  EXPECT_NE(capture.text().find("}: " + expected), std::string::npos) << capture.text();
  EXPECT_EQ(writer.getFlags(), 0x80000002u);
}

// The writer's warnings (level 2) about files that are missing; they appear
// once a configuration enables that level. "@" stands for the log directory.
struct WarningCase {
  const char* label;
  // Receives the sandbox's data directory, under which the "Logs" log directory lies.
  std::function<void(LogMsgWriter&, const std::string&)> action;  // gets the sandbox directory
  const char* warning;
};

class WriterWarningTest : public ::testing::TestWithParam<WarningCase> {};

TEST_P(WriterWarningTest, MissingFileIsAWarning) {
  LoggingSandbox sandbox;
  // flags "100" enables level 2, warnings, and outputmask "10" selects the debug output, where the
  // capture reads them.
  sandbox.writeDebugFile(kDebugFile, writerList("<DebugWriter name=\"ktTest\" flags=\"100\" outputmask=\"10\"/>"));
  LogMsgWriter writer(kLogger, kDebugFile);
  // The capture starts after construction, so only output caused by the action is counted; exactly
  // one warning is expected.
  DebugOutputCapture capture;
  GetParam().action(writer, sandbox.dataDir());
  std::string warning = GetParam().warning;
  // Every '@' is replaced, not just the first.
  for (size_t at = warning.find('@'); at != std::string::npos; at = warning.find('@', at + 1)) {
    warning.replace(at, 1, sandbox.logDir());
  }
  EXPECT_EQ(countOf(capture.text(), "}: " + warning), 1u) << capture.text();
  // The warning changes nothing else.
  EXPECT_EQ(writer.getFlags(), 0x80000004u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, WriterWarningTest,
    ::testing::Values(
        WarningCase{"DebugFile",
                    [](LogMsgWriter& w, const std::string&) { w.processDebugData(kLogger, "missing.ktd"); },
                    "LogMsgWriter::processDebugData: WARNING!!! Debug file @/missing.ktd not found.\n"},
        WarningCase{"LogFileList",
                    [](LogMsgWriter& w, const std::string& dir) {
                      // The first writer in the system has just written the list.
                      std::filesystem::remove(dir + "/Logs/files.ktloglist");
                      // With clear false, opening a ktlog file reads the log-file list to add the
                      // file, so the removed list is reported missing.
                      w.setOutputToFile((dir + "/k.ktlog").c_str(), nullptr, kFormatKtLog, false);
                    },
                    "LogMsgWriter::setOutputToFile: WARNING!!! log file list(@/files.ktloglist) not found.\n"}),
    [](const ::testing::TestParamInfo<WarningCase>& p) { return std::string(p.param.label); });

TEST(WriterReportTest, ConfigurationNoticeNamesOutputsAndBitmask) {
  LoggingSandbox sandbox;
  // Flags "101010" set bits 1, 3 and 5. The entities decode to &, " and <, and each becomes '#' in
  // the file name, which gets STDLOGDIR expanded and ".xml" added.
  sandbox.writeDebugFile(kDebugFile, writerList("<DebugWriter name=\"ktTest\" flags=\"101010\" outputmask=\"110\" "
                                                "outputfile=\"STDLOGDIR/a&amp;b&quot;c&lt;d\"/>"));
  DebugOutputCapture capture;
  { LogMsgWriter writer(kLogger, kDebugFile); }
  const std::string pid = std::to_string(platform::processId());
  EXPECT_NE(capture.text().find("}: LogMsgWriter::logCurrentConfiguration: Process " + pid +
                                " connected to logger ktTest.\n"),
            std::string::npos)
      << capture.text();
  // Mask "110" gives the system debug output and a file. The bitmask is printed from bit 31 down
  // in four groups of eight.
  EXPECT_NE(capture.text().find("}: LogMsgWriter::logCurrentConfiguration: output set to system debug output, file(" +
                                sandbox.logDir() + "/a#b#c#d.xml), bitmask set to 10000000 00000000 00000000 00101010.\n"),
            std::string::npos)
      << capture.text();
}

// --- Levels ---------------------------------------------------------------

using EntryPoint = void (LogMsgWriter::*)(const char*, ...);

struct Entry {
  const char* name;
  EntryPoint function;
  uint32_t df;
};

// Levels 1 to 5 match flag bits 1 to 5. Both "important" entry points write df 31.
const Entry kEntries[] = {
    {"logConnection", &LogMsgWriter::logConnection, 1},
    {"logWarning", &LogMsgWriter::logWarning, 2},
    {"logError", &LogMsgWriter::logError, 3},
    {"logInternalError", &LogMsgWriter::logInternalError, 4},
    {"logInfo", &LogMsgWriter::logInfo, 5},
    {"logImportant", &LogMsgWriter::logImportant, 31},
    {"logImportantOrDebug", &LogMsgWriter::logImportantOrDebug, 31},
};

struct LevelCase {
  const char* flags;
  std::vector<const char*> written;  // the entry points whose message appears
};

class WriterLevelTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(WriterLevelTest, WritesOnlyEnabledLevelsWithTheirLevelNumber) {
  LoggingSandbox sandbox;
  // outputmask "100" selects only the file, so the records can be read back from levels.xml.
  sandbox.writeDebugFile(kDebugFile, writerList(std::string("<DebugWriter name=\"ktTest\" flags=\"") + GetParam().flags +
                                                "\" outputmask=\"100\" outputfile=\"STDLOGDIR/levels\"/>"));
  const std::string file = sandbox.logDir() + "/levels.xml";
  {
    LogMsgWriter writer(kLogger, kDebugFile);
    // Each entry point is called once, through its member pointer, with its own name as the
    // message.
    for (const Entry& e : kEntries) (writer.*e.function)("%s called\n", e.name);
  }
  // The writer's own connection and disconnection records match no entry name and are skipped. The
  // order of seen follows the file, which follows kEntries.
  std::vector<std::string> seen;
  for (const Record& r : recordsIn(readFile(file))) {
    for (const Entry& e : kEntries) {
      if (r.msg == std::string(e.name) + " called\n") {
        EXPECT_EQ(r.df, e.df) << e.name;
        seen.push_back(e.name);
      }
    }
  }
  EXPECT_EQ(seen, std::vector<std::string>(GetParam().written.begin(), GetParam().written.end()));
}

// Flag bit n enables level n, so "101000" sets bits 3 and 5, which are logError and logInfo. The
// two df-31 entry points are written under every flag setting, even "0".
INSTANTIATE_TEST_SUITE_P(
    Flags, WriterLevelTest,
    ::testing::Values(LevelCase{"0", {"logImportant", "logImportantOrDebug"}},
                      LevelCase{"111110",
                                {"logConnection", "logWarning", "logError", "logInternalError", "logInfo",
                                 "logImportant", "logImportantOrDebug"}},
                      LevelCase{"101000", {"logError", "logInfo", "logImportant", "logImportantOrDebug"}},
                      // Bit 0 belongs to no entry point.
                      LevelCase{"1", {"logImportant", "logImportantOrDebug"}}));

TEST(WriterOutputTest, WithoutOutputsOnlyImportantOrDebugReachesTheDebugOutput) {
  LoggingSandbox sandbox;
  // No DebugWriter matches ktTest, so the output mask is 0.
  sandbox.writeDebugFile(kDebugFile, writerList("<DebugWriter name=\"other\" flags=\"1\"/>"));
  DebugOutputCapture capture;
  testing::internal::CaptureStdout();
  {
    LogMsgWriter writer(kLogger, kDebugFile);
    ASSERT_EQ(writer.getOutputMask(), 0u);
    writer.logImportant("%s\n", "important");
    writer.logImportantOrDebug("%s\n", "important or debug");
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const std::string text = capture.text();
  EXPECT_EQ(countOf(text, "important or debug\n"), 1u) << text;
  // "important or debug\n" does not end in "important\n", so a count of 0 shows that logImportant
  // wrote nothing to the debug output.
  EXPECT_EQ(countOf(text, "important\n"), 0u) << text;
}

TEST(WriterOutputTest, LineFormatsOfTheThreeOutputs) {
  LoggingSandbox sandbox;
  // Mask "111" sends output to stdout, the system debug output and a text file at once.
  sandbox.writeDebugFile(kDebugFile, writerList("<DebugWriter name=\"ktTest\" flags=\"0\" outputmask=\"111\" "
                                                "outputfile=\"STDLOGDIR/lines\" fileFormat=\"text\"/>"));
  DebugOutputCapture capture;
  testing::internal::CaptureStdout();
  {
    LogMsgWriter writer(kLogger, kDebugFile);
    writer.logImportant("first %d\n", 1);
    writer.logImportant("second %s\n", "two");
  }
  const std::string out = testing::internal::GetCapturedStdout();
  // Stdout and the debug output share one line layout: braces around ts, td, process id and thread
  // id, each 10 wide, then ": ".
  const auto expectLine = [](const std::string& text) {
    const std::vector<test::OutputLine> lines = test::outputLines(text);
    const auto found = std::find_if(lines.begin(), lines.end(),
                                    [](const test::OutputLine& l) { return l.message == "second two"; });
    ASSERT_NE(found, lines.end()) << text;
    const test::OutputLine& last = *found;
    char prefix[96];
    std::snprintf(prefix, sizeof prefix, "{%10u, %10u, %10u, %10llu}: ", last.ts, last.td, platform::processId(),
                  static_cast<unsigned long long>(platform::threadId()));
    EXPECT_EQ(last.prefix, prefix);
  };
  expectLine(out);
  expectLine(capture.text());
  const std::string file = readFile(sandbox.logDir() + "/lines.txt");
  // The text file pads procId and threadId to 10 columns as well, before df and the unescaped
  // message.
  char fields[160];
  std::snprintf(fields, sizeof fields, "procId=\"%10u\" threadId=\"%10llu\" df=\"31\":second two\n", platform::processId(),
                static_cast<unsigned long long>(platform::threadId()));
  // Only ts and td are masked in the file. The ids are compared with this process's and thread's
  // real values.
  EXPECT_NE(test::maskFields(file, {"ts", "td"}, false).find(std::string("ts=\"##########\" td=\"##########\" ") + fields),
            std::string::npos)
      << file;
  // Text files are lines and nothing else.
  EXPECT_EQ(file.find("<"), std::string::npos);
}

TEST(WriterOutputTest, MessagesLongerThanTheFormatBufferAreWrittenWhole) {
  LoggingSandbox sandbox;
  const std::string file = sandbox.dataDir() + "/long.xml";
  // Lengths around 256 and 512 and far beyond, each written as one message and read back whole.
  const size_t lengths[] = {254, 255, 256, 257, 511, 512, 1000, 70000};
  testing::internal::CaptureStdout();
  {
    LogMsgWriter writer(kLogger, kDebugFile);
    writer.setOutputToFile(file.c_str(), nullptr, kFormatXml, true);
    for (size_t length : lengths) {
      // The letter changes with the length, so a record mixed up with its neighbour would not
      // match.
      const std::string message(length, static_cast<char>('a' + length % 26));
      writer.logImportant("%s|%zu", message.c_str(), length);
    }
  }
  testing::internal::GetCapturedStdout();
  const std::vector<Record> records = recordsIn(readFile(file));
  // The extra record is the destructor's disconnect message.
  ASSERT_EQ(records.size(), std::size(lengths) + 1);
  for (size_t i = 0; i < std::size(lengths); ++i) {
    const std::string expected =
        std::string(lengths[i], static_cast<char>('a' + lengths[i] % 26)) + "|" + std::to_string(lengths[i]);
    EXPECT_EQ(records[i].msg, expected) << lengths[i];
  }
}

// --- File formats ---------------------------------------------------------

struct FormatCase {
  const char* label;
  uint32_t format;
  const char* stylesheet;
  std::string expected;  // with normalised records; "@" is the file name
};

// Every character XML escaping handles, plus '>' and '\'' that stay as they are.
const char kTricky[] = "a&b\"c<d>e'f\n";

class WriterFileFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(WriterFileFormatTest, FileIsWrittenByteForByte) {
  LoggingSandbox sandbox;
  const FormatCase& c = GetParam();
  // The extension comes from logFileExtension, so each format's file has the name fullLogFileName
  // would give it.
  const std::string file = sandbox.dataDir() + "/out" + logFileExtension(c.format);
  {
    LogMsgWriter writer(kLogger, kDebugFile);
    writer.setOutputToFile(file.c_str(), c.stylesheet, c.format, true);
    writer.logImportant("%s", kTricky);
  }
  std::string expected = c.expected;
  for (size_t at = expected.find('@'); at != std::string::npos; at = expected.find('@', at + 1)) {
    expected.replace(at, 1, file);
  }
  const std::string content = readFile(file);
  // Text lines are masked without checking ids. XML and ktlog records go through normalized, which
  // checks them first.
  if (c.format == kFormatText) {
    EXPECT_EQ(test::maskFields(content, {"ts", "td", "procId", "threadId"}, false), expected);
  } else {
    EXPECT_EQ(normalized(content), expected);
  }
  // Only the XML file is a document; a ktlog file is a bare sequence of records with no root.
  if (c.format == kFormatXml) {
    EXPECT_TRUE(test::isWellFormedXml(file));
  }
}

const std::string kDeclaration = kXmlDeclarationLine;
const std::string kRoot = "<ktTORVEX_duruvezLogFile name=\"@\">\n";
const std::string kClose = kXmlClosingTag;
// Text-format fields with their values masked (thread ids fit 10 digits here).
const std::string kTextFields =
    "ts=\"##########\" td=\"##########\" procId=\"##########\" threadId=\"##########\" df=\"31\":";
// The tricky message, escaped, followed by the destructor's disconnect record, both at df 31.
std::string records() {
  return normalizedRecord(31, "a&amp;b&quot;c&lt;d>e'f\n") + normalizedRecord(31, disconnectMessage());
}

// ktlog files get records only, with no declaration, stylesheet or closing tag, even when a
// stylesheet is given. For XML, "none" or null leaves out the stylesheet line.
INSTANTIATE_TEST_SUITE_P(
    Formats, WriterFileFormatTest,
    ::testing::Values(
        FormatCase{"XmlWithStyleSheet", kFormatXml, "my.xsl",
                   kDeclaration + "<?xml-stylesheet href=\"my.xsl\" type=\"text/xsl\"?>\n" + kRoot + records() + kClose},
        FormatCase{"XmlStyleSheetNone", kFormatXml, "none", kDeclaration + kRoot + records() + kClose},
        FormatCase{"XmlStyleSheetNull", kFormatXml, nullptr, kDeclaration + kRoot + records() + kClose},
        FormatCase{"KtlogRecordsOnly", kFormatKtLog, "my.xsl", records()},
        FormatCase{"TextUnescaped", kFormatText, "my.xsl",
                   kTextFields + kTricky + kTextFields + disconnectMessage()}),
    [](const ::testing::TestParamInfo<FormatCase>& p) { return std::string(p.param.label); });

TEST(WriterFileTest, DefaultStyleSheetComesFromTheDebugFileDefaults) {
  LoggingSandbox sandbox;
  sandbox.writeDebugFile(kDebugFile, writerList("<DebugWriter name=\"ktTest\" flags=\"1\" outputmask=\"100\" "
                                                "outputfile=\"STDLOGDIR/d\"/>"));
  { LogMsgWriter writer(kLogger, kDebugFile); }
  const std::string content = readFile(sandbox.logDir() + "/d.xml");
  // With no stylesheet in the debug file, the default is named after the root element. Position 0
  // means the header starts the file.
  EXPECT_EQ(content.find(kDeclaration + "<?xml-stylesheet href=\"ktTORVEX_duruvezLogFile.xsl\" type=\"text/xsl\"?>\n"
                         "<ktTORVEX_duruvezLogFile name=\"" + sandbox.logDir() + "/d.xml\">\n"),
            0u)
      << content;
}

TEST(WriterFileTest, FileTimeDifferenceStartsAtZeroAndFollowsTheTicks) {
  LoggingSandbox sandbox;
  const std::string file = sandbox.dataDir() + "/td.xml";
  {
    LogMsgWriter writer(kLogger, kDebugFile);
    writer.setOutputToFile(file.c_str(), nullptr, kFormatXml, true);
    for (int i = 0; i < 3; ++i) writer.logImportant("m%d\n", i);
  }
  const std::vector<Record> r = recordsIn(readFile(file));
  // Three messages plus the disconnect record.
  ASSERT_EQ(r.size(), 4u);
  // The first record of a freshly cleared file has td 0. Each later td is the gap between
  // consecutive ts values.
  EXPECT_EQ(r[0].td, 0u);
  for (size_t i = 1; i < r.size(); ++i) EXPECT_EQ(r[i].td, r[i].ts - r[i - 1].ts);
}

// A file name with the characters that end an attribute or start markup is
// escaped in the root element, and a process that reopens the file alone
// keeps one header, the old records, and continues td from the last one.
TEST(WriterFileTest, ReopeningAloneKeepsOneHeaderAndTheOldRecords) {
  LoggingSandbox sandbox;
  std::filesystem::create_directories(sandbox.dataDir() + "/d&ir");
  // Both the directory and the file name contain characters that would end an attribute or open
  // markup.
  const std::string file = sandbox.dataDir() + "/d&ir/a&b\"c<d>.xml";
  {
    LogMsgWriter writer(kLogger, kDebugFile);
    writer.setOutputToFile(file.c_str(), "s.xsl", kFormatXml, true);
    writer.logImportant("old %d\n", 1);
  }
  ASSERT_TRUE(test::isWellFormedXml(file));
  const std::vector<Record> before = recordsIn(readFile(file));
  {
    LogMsgWriter writer(kLogger, kDebugFile);
    // clear false reopens the existing file, so its old content is kept.
    writer.setOutputToFile(file.c_str(), "s.xsl", kFormatXml, false);
    // While the second writer runs, the file has one declaration and no closing tag, so new
    // records land inside the root element.
    const std::string open = readFile(file);
    EXPECT_EQ(countOf(open, kDeclaration), 1u);
    EXPECT_EQ(countOf(open, kXmlClosingTag), 0u) << open;
    writer.logImportant("new %d\n", 2);
  }
  const std::string content = readFile(file);
  EXPECT_TRUE(test::isWellFormedXml(file)) << content;
  EXPECT_EQ(content.find(xmlHeader(file, "s.xsl")), 0u) << content;
  EXPECT_EQ(countOf(content, kDeclaration), 1u);
  EXPECT_EQ(countOf(content, kXmlClosingTag), 1u);
  // Exactly one closing tag, and it comes last.
  EXPECT_EQ(content.rfind(kXmlClosingTag), content.size() - std::strlen(kXmlClosingTag));
  const std::vector<Record> after = recordsIn(content);
  // Two more records: "new 2" and the second writer's disconnect message.
  ASSERT_EQ(after.size(), before.size() + 2);
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].msg, before[i].msg);
  EXPECT_EQ(after[before.size()].msg, "new 2\n");
  // td continues from the last old record, which is the first writer's disconnect message.
  EXPECT_EQ(after[before.size()].td, after[before.size()].ts - before.back().ts);
}

// Control characters in a message (a device serial with an escape sequence)
// and in the stylesheet name leave the file well-formed for any reader, with
// the characters still readable; a text file keeps them as they are.
TEST(WriterFileTest, ControlCharactersKeepTheXmlFileWellFormed) {
  LoggingSandbox sandbox;
  const std::string file = sandbox.dataDir() + "/control.xml";
  {
    LogMsgWriter writer(kLogger, kDebugFile);
    // The stylesheet name holds ESC, a quote and an ampersand, which must not end the href
    // attribute.
    writer.setOutputToFile(file.c_str(), "s\x1b\"&.xsl", kFormatXml, true);
    writer.logImportant("serial %s\n", "SN\x1b[31m\x07\tend");
  }
  const std::string content = readFile(file);
  EXPECT_TRUE(test::isWellFormedXml(file)) << content;
  // ESC and BEL are written as \x1b and \x07, while the tab stays a real tab.
  EXPECT_NE(content.find("msg=\"serial SN\\x1b[31m\\x07\tend\n\""), std::string::npos) << content;
  EXPECT_NE(content.find("href=\"s\\x1b&quot;&amp;.xsl\""), std::string::npos) << content;

  const std::string text = sandbox.dataDir() + "/control.txt";
  {
    LogMsgWriter writer(kLogger, kDebugFile);
    writer.setOutputToFile(text.c_str(), nullptr, kFormatText, true);
    writer.logImportant("serial %s\n", "SN\x1b[31m");
  }
  // The text file keeps the raw ESC byte.
  EXPECT_NE(readFile(text).find(":serial SN\x1b[31m\n"), std::string::npos);
}

TEST(WriterFileTest, ClearingKeepsTheOldContentAsBackupAndReplacesAnOlderOne) {
  LoggingSandbox sandbox;
  const std::string file = sandbox.dataDir() + "/clear.txt";
  const std::string backup = file + ".bak";
  // Each run is a separate writer, so opening, clearing and the destructor's record happen once
  // per call.
  const auto run = [&](const char* message, bool clear) {
    LogMsgWriter writer(kLogger, kDebugFile);
    writer.setOutputToFile(file.c_str(), nullptr, kFormatText, clear);
    writer.logImportant("%s\n", message);
  };
  run("one", true);
  // Clearing a file that does not exist yet makes no backup.
  EXPECT_FALSE(pathExists(backup));
  run("two", true);
  EXPECT_NE(readFile(backup).find(":one\n"), std::string::npos);
  EXPECT_EQ(readFile(file).find(":one\n"), std::string::npos);
  // Without clearing, "three" is appended after "two".
  run("three", false);
  // Clearing replaces the old backup, so it now holds "two" and "three" but not "one".
  run("four", true);
  const std::string saved = readFile(backup);
  EXPECT_EQ(saved.find(":one\n"), std::string::npos);
  EXPECT_NE(saved.find(":two\n"), std::string::npos);
  EXPECT_NE(saved.find(":three\n"), std::string::npos);
  EXPECT_NE(readFile(file).find(":four\n"), std::string::npos);
}

// The backup cannot take the old file's place: the failure is reported as
// plain text and the directory in the way is left alone.
TEST(WriterFileTest, FailedBackupIsReported) {
  LoggingSandbox sandbox;
  const std::string file = sandbox.dataDir() + "/blocked.txt";
  const std::string backup = file + ".bak";
  test::writeFile(file, "old\n");
  // A non-empty directory sits where the backup goes, so renaming the old file onto it fails with
  // EISDIR.
  std::filesystem::create_directories(backup + "/inside");
  DebugOutputCapture capture;
  {
    LogMsgWriter writer(kLogger, kDebugFile);
    writer.setOutputToFile(file.c_str(), nullptr, kFormatText, true);
  }
  const std::string expected = "}: Failed to rename file '" + file + "' to '" + backup + "'. errno: " +
                               std::strerror(EISDIR) + "(" + std::to_string(EISDIR) + ").";
  EXPECT_NE(capture.text().find(expected), std::string::npos) << capture.text();
  EXPECT_TRUE(std::filesystem::is_directory(backup + "/inside"));
}

// A matching writer whose "outputfile" is empty logs to "defaultLog" with
// the format's extension in the current directory.
TEST(WriterFileTest, EmptyOutputFileGivesDefaultLogInTheCurrentDirectory) {
  static const struct {
    const char* format;
    const char* fileName;
  } kCases[] = {{"xml", "defaultLog.xml"}, {"text", "defaultLog.txt"}, {"ktlog", "defaultLog.ktlog"}};
  // Goes back to the previous current directory however the test ends.
  struct CurrentDirectory {
    // Member initialisers run before the constructor body, so the old directory is saved before it
    // is changed.
    const std::filesystem::path previous = std::filesystem::current_path();
    explicit CurrentDirectory(const std::string& dir) {
      std::filesystem::create_directories(dir);
      std::filesystem::current_path(dir);
    }
    ~CurrentDirectory() {
      std::error_code ec;
      // The error_code overload keeps the destructor from throwing if the old directory is gone.
      std::filesystem::current_path(previous, ec);
    }
  };
  LoggingSandbox sandbox;
  const CurrentDirectory cwd(sandbox.dataDir() + "/cwd");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.format);
    // The debug file is rewritten on each pass; every new writer reads it in its constructor.
    sandbox.writeDebugFile(kDebugFile, writerList(std::string("<DebugWriter name=\"ktTest\" flags=\"0\" outputmask=\"100\" "
                                                              "outputfile=\"\" fileFormat=\"") +
                                                  c.format + "\"/>"));
    {
      LogMsgWriter writer(kLogger, kDebugFile);
      EXPECT_EQ(writer.getCurrentFileName(), c.fileName);
      // outputmask "100" selects the file alone.
      EXPECT_EQ(writer.getOutputMask(), kOutputFile);
      writer.logImportant("%s\n", "to the default log");
    }
    EXPECT_NE(readFile(sandbox.dataDir() + "/cwd/" + c.fileName).find("to the default log\n"), std::string::npos);
  }
}

// --- The log-file list ----------------------------------------------------

TEST(LogFileListTest, FirstWriterInTheSystemListsTheExistingKtlogFiles) {
  LoggingSandbox sandbox;
  const std::string logDir = sandbox.logDir();
  std::filesystem::create_directories(logDir);
  test::writeFile(logDir + "/zeta.ktlog", "");
  test::writeFile(logDir + "/alpha.ktlog", "");
  test::writeFile(logDir + "/a&b.ktlog", "");
  // The first writer in the system builds the list from the files of ktlog writers that already
  // exist. "missing" is absent and "five" is XML, so neither is listed. "KTLOG" counts as ktlog,
  // because the format is matched case-insensitively.
  sandbox.writeDebugFile(kDebugFile,
                         writerList("<DebugWriter name=\"one\" outputfile=\"STDLOGDIR\\zeta\" fileFormat=\"KTLOG\"/>"
                                    "<DebugWriter name=\"two\" outputfile=\"STDLOGDIR/alpha.ktlog\" fileFormat=\"ktlog\"/>"
                                    "<DebugWriter name=\"three\" outputfile=\"STDLOGDIR/missing\" fileFormat=\"ktlog\"/>"
                                    "<DebugWriter name=\"four\" outputfile=\"STDLOGDIR/a&amp;b\" fileFormat=\"ktlog\"/>"
                                    "<DebugWriter name=\"five\" outputfile=\"STDLOGDIR/x\" fileFormat=\"xml\"/>"));
  { LogMsgWriter writer(kLogger, kDebugFile); }
  // Names are sorted bytewise, so "a&b" comes before "alpha", and escaped. Entries are indented
  // two spaces, and there is no newline after the closing tag.
  EXPECT_EQ(readFile(logDir + "/files.ktloglist"),
            "<logfiles>\n  <logfile name=\"a&amp;b.ktlog\" />\n  <logfile name=\"alpha.ktlog\" />\n"
            "  <logfile name=\"zeta.ktlog\" />\n</logfiles>");
  EXPECT_TRUE(test::isWellFormedXml(logDir + "/files.ktloglist"));
}

TEST(LogFileListTest, LaterWritersLeaveTheListAlone) {
  LoggingSandbox sandbox;
  const std::string logDir = sandbox.logDir();
  sandbox.writeDebugFile(kDebugFile, writerList("<DebugWriter name=\"one\" outputfile=\"STDLOGDIR/k\" fileFormat=\"ktlog\"/>"));
  test::writeFile(logDir + "/k.ktlog", "");
  // first stays alive, so second is not the first writer in the system.
  LogMsgWriter first(kLogger, kDebugFile);
  // Overwritten after the first writer has written the list; second must not touch it.
  test::writeFile(logDir + "/files.ktloglist", "kept");
  { LogMsgWriter second(kLogger, kDebugFile); }
  EXPECT_EQ(readFile(logDir + "/files.ktloglist"), "kept");
}

struct ListCase {
  const char* label;
  const char* oldList;  // null: no list yet
  const char* fileName;  // "@" stands for the log directory
  std::string expected;
  std::string debugText;  // expected in the debug output; empty: no error there
};

class KtlogListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(KtlogListTest, OpeningAKtlogFileAddsItToTheList) {
  LoggingSandbox sandbox;
  const ListCase& c = GetParam();
  const std::string logDir = sandbox.logDir();
  std::filesystem::create_directories(logDir);
  if (c.oldList != nullptr) test::writeFile(logDir + "/files.ktloglist", c.oldList);
  std::string name = c.fileName;
  // fileName is never empty in the cases, so index 0 exists.
  if (name[0] == '@') name = logDir + name.substr(1);
  DebugOutputCapture capture;
  {
    LogMsgWriter writer(kLogger, kDebugFile);
    writer.setOutputToFile(name.c_str(), nullptr, kFormatKtLog, false);
    EXPECT_EQ(writer.getOutputMask() & kOutputFile, kOutputFile);
  }
  EXPECT_EQ(readFile(logDir + "/files.ktloglist"), c.expected);
  std::string debugText = c.debugText;
  for (size_t at = debugText.find('@'); at != std::string::npos; at = debugText.find('@', at + 1)) {
    debugText.replace(at, 1, logDir);
  }
  if (debugText.empty()) {
    EXPECT_EQ(capture.text().find("ERROR!!!"), std::string::npos) << capture.text();
  } else {
    EXPECT_NE(capture.text().find(debugText), std::string::npos) << capture.text();
  }
}

// The result is sorted, free of duplicates and always rewritten in the indented form. From a
// broken list, entries read before the error are kept and the error is reported; unreadable bytes
// give only the new file.
INSTANTIATE_TEST_SUITE_P(
    Lists, KtlogListTest,
    ::testing::Values(
        ListCase{"Merged", "<logfiles>\n  <logfile name=\"b.ktlog\" />\n  <logfile name=\"a.ktlog\" />\n</logfiles>",
                 "@/c.ktlog",
                 "<logfiles>\n  <logfile name=\"a.ktlog\" />\n  <logfile name=\"b.ktlog\" />\n  <logfile name=\"c.ktlog\" />\n</logfiles>",
                 ""},
        ListCase{"AlreadyListed", "<logfiles><logfile name=\"c.ktlog\"/></logfiles>", "@/c.ktlog",
                 "<logfiles>\n  <logfile name=\"c.ktlog\" />\n</logfiles>", ""},
        ListCase{"NoListYet", nullptr, "@/c.ktlog", "<logfiles>\n  <logfile name=\"c.ktlog\" />\n</logfiles>", ""},
        ListCase{"BrokenList", "<logfiles><logfile name=\"b.ktlog\"/><logf", "@/c.ktlog",
                 "<logfiles>\n  <logfile name=\"b.ktlog\" />\n  <logfile name=\"c.ktlog\" />\n</logfiles>",
                 "LogMsgWriter::setOutputToFile: ERROR!!! XML error: " + std::to_string(XML_ERROR_UNCLOSED_TOKEN) + "(" +
                     XML_ErrorString(XML_ERROR_UNCLOSED_TOKEN) + ").\n"},
        ListCase{"BinaryList", "\x01\x02\xff\xfe", "@/c.ktlog",
                 "<logfiles>\n  <logfile name=\"c.ktlog\" />\n</logfiles>", "XML error: "}),
    [](const ::testing::TestParamInfo<ListCase>& p) { return std::string(p.param.label); });

// --- Bad input ------------------------------------------------------------

struct BadFileCase {
  const char* label;
  std::function<std::string(const std::string&)> fileName;  // from the sandbox directory
};

class WriterBadFileTest : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(WriterBadFileTest, FileThatCannotBeCreatedStopsFileOutput) {
  LoggingSandbox sandbox;
  // A regular file that some cases use as a parent directory.
  test::writeFile(sandbox.dataDir() + "/plain", "plain file");
  const std::string name = GetParam().fileName(sandbox.dataDir());
  const auto listing = [&] {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(sandbox.dataDir())) {
      // Paths containing "/kobj" are ignored when comparing.
      if (entry.path().string().find("/kobj") == std::string::npos) paths.push_back(entry.path().string());
    }
    return paths;
  };
  const std::vector<std::string> before = listing();
  DebugOutputCapture capture;
  // Three formats times two clear settings gives six writers, and each reports the failure once.
  for (uint32_t format : {kFormatXml, kFormatText, kFormatKtLog}) {
    for (bool clear : {false, true}) {
      LogMsgWriter writer(kLogger, kDebugFile);
      writer.setOutputToFile(name.c_str(), nullptr, format, clear);
      EXPECT_EQ(writer.getOutputMask() & kOutputFile, 0u);
      writer.logImportant("%s\n", "goes nowhere");
    }
  }
  EXPECT_EQ(countOf(capture.text(), "}: LogMsgWriter::setOutputToFile: ERROR!!! Can't create file '" + name +
                                        "'. Stopping file output\n"),
            6u)
      << capture.text();
  std::vector<std::string> after = listing();
  // Only the ktlog list may appear: it is written to the log directory.
  after.erase(std::remove_if(after.begin(), after.end(),
                             [&](const std::string& p) { return p.rfind(sandbox.logDir(), 0) == 0; }),
              after.end());
  EXPECT_EQ(after, before);
  EXPECT_EQ(readFile(sandbox.dataDir() + "/plain"), "plain file");
}

INSTANTIATE_TEST_SUITE_P(
    Names, WriterBadFileTest,
    ::testing::Values(BadFileCase{"MissingDirectory", [](const std::string& d) { return d + "/missing/x.xml"; }},
                      BadFileCase{"ParentIsAFile", [](const std::string& d) { return d + "/plain/x.xml"; }},
                      BadFileCase{"NameIsADirectory", [](const std::string& d) { return d; }},
                      BadFileCase{"UnwritableDirectory", [](const std::string&) { return std::string("/proc/x.xml"); }}),
    [](const ::testing::TestParamInfo<BadFileCase>& p) { return std::string(p.param.label); });

TEST(WriterBadInputTest, LogDirectoryThatCannotBeCreated) {
  LoggingSandbox sandbox;
  test::writeFile(sandbox.dataDir() + "/plain", "plain file");
  // The data directory is set under a regular file, so neither it nor its Logs directory can be
  // created.
  setenv("KTTORVEX_DURUVEZ_DATA_DIR", (sandbox.dataDir() + "/plain/data").c_str(), 1);
  DebugOutputCapture capture;
  {
    LogMsgWriter writer(kLogger, kDebugFile);
    // The writer still starts, with bit 31 set and mask 2, the system debug output.
    EXPECT_EQ(writer.getFlags(), 0x80000000u);
    EXPECT_EQ(writer.getOutputMask(), 2u);
    const std::string logDir = sandbox.dataDir() + "/plain/data/Logs";
    const std::string name = fullLogFileName(logDir, "STDLOGDIR/x", kFormatKtLog);
    writer.setOutputToFile(name.c_str(), nullptr, kFormatKtLog, true);
    // Opening the file fails, so the mask stays 2, and logging still reaches the debug output.
    EXPECT_EQ(writer.getOutputMask(), 2u);
    writer.logImportant("%s\n", "still running");
  }
  const std::string text = capture.text();
  // Writing the ktlog list under the uncreatable directory fails, and that failure is reported.
  EXPECT_NE(text.find("writeLogFileList: cannot write '" + sandbox.dataDir() + "/plain/data/Logs/files.ktloglist'"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Can't create file"), std::string::npos);
  EXPECT_NE(text.find("}: still running\n"), std::string::npos);
  EXPECT_EQ(readFile(sandbox.dataDir() + "/plain"), "plain file");
}

TEST(WriterBadInputTest, NullFileNameIsReported) {
  LoggingSandbox sandbox;
  DebugOutputCapture capture;
  LogMsgWriter writer(kLogger, kDebugFile);
  // A null name is reported and leaves the output mask unchanged.
  writer.setOutputToFile(nullptr, nullptr, kFormatXml, true);
  EXPECT_NE(capture.text().find("}: LogMsgWriter::setOutputToFile: ERROR!!! Invalid fileName(null).\n"),
            std::string::npos);
  EXPECT_EQ(writer.getOutputMask(), 2u);
}

// --- Directories ----------------------------------------------------------

TEST(WriterDirectoryTest, BuffersAreFilledOnlyWhenTheTextFits) {
  LoggingSandbox sandbox;
  const std::string logDir = sandbox.logDir();
  // The size needed includes the terminating NUL.
  const uint32_t needed = static_cast<uint32_t>(logDir.size() + 1);
  std::vector<char> buffer(needed + 8, 'x');
  // A buffer one byte too small is left untouched, but the call still returns the size it needs.
  EXPECT_EQ(LogMsgWriter::getLogDirectory(buffer.data(), needed - 1), needed);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(LogMsgWriter::getLogDirectory(buffer.data(), needed), needed);
  EXPECT_EQ(std::string(buffer.data()), logDir);
  std::vector<char> data(1024, '\0');
  EXPECT_EQ(LogMsgWriter::getDataDirectory(data.data(), data.size()), sandbox.dataDir().size() + 1);
  EXPECT_EQ(std::string(data.data()), sandbox.dataDir());
  // A null buffer of size 0 only asks for the needed size.
  EXPECT_EQ(LogMsgWriter::getDataDirectory(nullptr, 0), sandbox.dataDir().size() + 1);
}

}  // namespace
}  // namespace kt
