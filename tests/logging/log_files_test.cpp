// Log file names, formats and the pieces a reopening process keeps.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "logging/log_files.h"
#include "tests/logging/logging_test_support.h"

namespace kt {
namespace {

struct FullNameCase {
  const char* name;
  uint32_t format;
  const char* expected;  // "@" stands for the log directory
};

class FullLogFileNameTest : public ::testing::TestWithParam<FullNameCase> {};

TEST_P(FullLogFileNameTest, ReplacesTheTokenAndAddsTheExtension) {
  // The directory contains a space, so these cases also show that it is pasted in unchanged and
  // not quoted or escaped.
  const std::string logDir = "/data/ktTORVEX acquire/Logs";
  std::string expected = GetParam().expected;
  // Only the first '@' is replaced. Cases without one, such as plain paths, are compared exactly
  // as written.
  const size_t at = expected.find('@');
  if (at != std::string::npos) expected.replace(at, 1, logDir);
  EXPECT_EQ(fullLogFileName(logDir, GetParam().name, GetParam().format), expected);
}

// A leading, case-sensitive STDLOGDIR becomes the log directory plus '/'. Only the single
// separator after it is consumed, so "STDLOGDIR\\sub\\x" keeps its inner backslash. The format's
// extension (0 .xml, 1 .txt, 2 .ktlog) is added unless the name already ends with it in the same
// case. So "x.KTLOG" becomes "x.KTLOG.ktlog", and "a.txt" in format 0 becomes "a.txt.xml".
INSTANTIATE_TEST_SUITE_P(
    Names, FullLogFileNameTest,
    ::testing::Values(FullNameCase{"STDLOGDIR\\x", 2, "@/x.ktlog"}, FullNameCase{"STDLOGDIR/x", 2, "@/x.ktlog"},
                      FullNameCase{"STDLOGDIRx", 0, "@/x.xml"}, FullNameCase{"STDLOGDIR\\x.ktlog", 2, "@/x.ktlog"},
                      FullNameCase{"x.ktlog", 2, "x.ktlog"}, FullNameCase{"x.KTLOG", 2, "x.KTLOG.ktlog"},
                      FullNameCase{"STDLOGDIR/a.txt", 1, "@/a.txt"}, FullNameCase{"STDLOGDIR/a.txt", 0, "@/a.txt.xml"},
                      FullNameCase{"STDLOGDIR/STDLOGDIR", 1, "@/STDLOGDIR.txt"},
                      FullNameCase{"/tmp/log", 0, "/tmp/log.xml"}, FullNameCase{"stdlogdir/x", 1, "stdlogdir/x.txt"},
                      FullNameCase{"STDLOGDIR\\sub\\x", 2, "@/sub\\x.ktlog"}));

struct RecordCase {
  uint32_t format;
  const char* message;
  const char* expected;
};

class RecordTest : public ::testing::TestWithParam<RecordCase> {};

// The "previous|" prefix shows that appendRecord appends to the string instead of replacing it.
// The tick 4000000000 is above the signed 32-bit range, and thread id 123456789012 needs more than
// 32 bits.
TEST_P(RecordTest, IsWrittenByteForByte) {
  std::string out = "previous|";
  appendRecord(out, GetParam().format, 4000000000u, 17, 4321, 123456789012ull, 31, GetParam().message);
  EXPECT_EQ(out, std::string("previous|") + GetParam().expected);
}

// Formats 0 and 2 write the same <logmsg> element. In it, &, " and < are escaped, > and ' are not,
// and an existing "&amp;" is escaped again. Format 1 writes a text line: td and procId are
// right-aligned in 10 columns and the message is copied raw.
INSTANTIATE_TEST_SUITE_P(
    Formats, RecordTest,
    ::testing::Values(
        RecordCase{0, "plain\n",
                   "<logmsg ts=\"4000000000\" td=\"17\" procId=\"4321\" threadId=\"123456789012\" df=\"31\" msg=\"plain\n\" />\n"},
        RecordCase{2, "a&b\"c<d>e'f\n",
                   "<logmsg ts=\"4000000000\" td=\"17\" procId=\"4321\" threadId=\"123456789012\" df=\"31\" "
                   "msg=\"a&amp;b&quot;c&lt;d>e'f\n\" />\n"},
        RecordCase{0, "&amp;", "<logmsg ts=\"4000000000\" td=\"17\" procId=\"4321\" threadId=\"123456789012\" df=\"31\" msg=\"&amp;amp;\" />\n"},
        RecordCase{1, "a&b\"c<d>e'f\n",
                   "ts=\"4000000000\" td=\"        17\" procId=\"      4321\" threadId=\"123456789012\" df=\"31\":a&b\"c<d>e'f\n"},
        // Control characters that XML forbids are written readably; tab,
        // carriage return and line feed stay. Text files keep every byte.
        RecordCase{0, "SN\x1b[1m\x01\x1f\t\r\x7f\n",
                   "<logmsg ts=\"4000000000\" td=\"17\" procId=\"4321\" threadId=\"123456789012\" df=\"31\" "
                   "msg=\"SN\\x1b[1m\\x01\\x1f\t\r\x7f\n\" />\n"},
        RecordCase{2, "\x1b&",
                   "<logmsg ts=\"4000000000\" td=\"17\" procId=\"4321\" threadId=\"123456789012\" df=\"31\" "
                   "msg=\"\\x1b&amp;\" />\n"},
        RecordCase{1, "SN\x1b\x01\n",
                   "ts=\"4000000000\" td=\"        17\" procId=\"      4321\" threadId=\"123456789012\" df=\"31\":SN\x1b\x01\n"}));

TEST(LogFileHeaderTest, StyleSheetLineAndEscapedRootName) {
  // A null name or exactly "none" gives no line. The comparison is case-sensitive, so "None" still
  // produces one.
  EXPECT_EQ(xmlStyleSheetLine(nullptr), "");
  EXPECT_EQ(xmlStyleSheetLine("none"), "");
  EXPECT_EQ(xmlStyleSheetLine("None"), "<?xml-stylesheet href=\"None\" type=\"text/xsl\"?>\n");
  // Escaped like the name: a stylesheet name cannot end the attribute.
  EXPECT_EQ(xmlStyleSheetLine("a\"b&c<d\x1b.xsl"),
            "<?xml-stylesheet href=\"a&quot;b&amp;c&lt;d\\x1b.xsl\" type=\"text/xsl\"?>\n");
  // The root element's name attribute gets the same escaping as messages, so byte 0x02 is written
  // as the four characters \x02.
  EXPECT_EQ(xmlRootLine("/l/\x02x.xml"), "<ktTORVEX_duruvezLogFile name=\"/l/\\x02x.xml\">\n");
  // The header is the ISO-8859-1 declaration, then the stylesheet line if any, then the root line,
  // in that order.
  EXPECT_EQ(xmlHeader("/l/a&b\"<c>.xml", "s.xsl"),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>\n"
            "<?xml-stylesheet href=\"s.xsl\" type=\"text/xsl\"?>\n"
            "<ktTORVEX_duruvezLogFile name=\"/l/a&amp;b&quot;&lt;c>.xml\">\n");
}

TEST(LogFileNamesTest, LockAndSemaphoreNames) {
  // Every '/' and '\\' becomes '#'. The semaphore name is the same string followed by a fixed
  // suffix.
  EXPECT_EQ(fileLockName("/a\\b/c.xml"), "#a#b#c.xml");
  EXPECT_EQ(usersSemaphoreName("/a/c.xml"), "#a#c.xmlE1181EB1-E598-46ab-B2EB-FA5B9B2FBF03");
}

// kRecordB's td of 150 is 250 minus kRecordA's 100. Its message is already escaped text.
const char kRecordA[] = "<logmsg ts=\"100\" td=\"0\" procId=\"1\" threadId=\"2\" df=\"31\" msg=\"a\n\" />\n";
const char kRecordB[] = "<logmsg ts=\"250\" td=\"150\" procId=\"1\" threadId=\"2\" df=\"31\" msg=\"b &amp; &lt;c>\" />\n";

struct RecordsCase {
  const char* label;
  std::string content;
  std::string kept;
};

class XmlRecordsTest : public ::testing::TestWithParam<RecordsCase> {};

TEST_P(XmlRecordsTest, KeepsEveryCompleteRecordAndNothingElse) {
  EXPECT_EQ(xmlRecordsOf(GetParam().content), GetParam().kept);
}

// Built once during static initialisation and shared by the record, end and tick tests below.
const std::string kHeader = xmlHeader("/l/x.xml", "s.xsl");

// Only complete records survive, concatenated; headers, closing tags and fragments are dropped. A
// partial record before a whole one is skipped, so "CutBeforeTheEnd" keeps just kRecordB. sizeof
// kRecordB counts the terminating NUL, so subtracting 3 removes only the final ">\n" and leaves
// the record ending in " /".
INSTANTIATE_TEST_SUITE_P(
    Contents, XmlRecordsTest,
    ::testing::Values(
        RecordsCase{"Closed", kHeader + kRecordA + kRecordB + kXmlClosingTag, std::string(kRecordA) + kRecordB},
        RecordsCase{"NotClosed", kHeader + kRecordA, kRecordA},
        RecordsCase{"TwoDocuments",
                    kHeader + kRecordA + kXmlClosingTag + xmlHeader("/other/x.xml", nullptr) + kRecordB + kXmlClosingTag,
                    std::string(kRecordA) + kRecordB},
        RecordsCase{"CutAtTheEnd", kHeader + kRecordA + std::string(kRecordB).substr(0, 40), kRecordA},
        RecordsCase{"CutBeforeTheEnd", kHeader + std::string(kRecordA).substr(0, 60) + kRecordB, kRecordB},
        RecordsCase{"CutInsideTheEndMark", kHeader + kRecordA + std::string(kRecordB).substr(0, sizeof kRecordB - 3),
                    kRecordA},
        RecordsCase{"HeaderOnly", kHeader, ""}, RecordsCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<RecordsCase>& p) { return std::string(p.param.label); });

TEST(LastTickTest, ReadsTheLastRecordsTickCount) {
  // The last record in the string wins: kRecordB's 250, not kRecordA's 100.
  EXPECT_EQ(lastTickOf(std::string(kRecordA) + kRecordB), 250u);
  // A text-format record padded to "         7" is read as 7. Input with no record, or with a ts
  // that is not a number, gives 0.
  EXPECT_EQ(lastTickOf("ts=\"         7\" td=\"         0\" procId=\"1\":x\n"), 7u);
  EXPECT_EQ(lastTickOf("no records"), 0u);
  EXPECT_EQ(lastTickOf("ts=\"x\" "), 0u);
}

// The end of an XML log file as the next writer finds it, and what it must be
// mended to: every whole record kept, nothing after the last one.
struct EndCase {
  const char* label;
  std::string content;
  std::string mended;
};

class XmlEndTest : public ::testing::TestWithParam<EndCase> {};

// The content goes into a fresh sandbox file, which is opened in "a+" mode as a reopening writer
// would open it. The function returns what is left on disk. "<unopened>" makes a failed open fail
// the comparison instead of passing a null FILE* on.
std::string mendedOnDisk(const std::string& content) {
  test::LoggingSandbox sandbox;
  const std::string path = sandbox.dataDir() + "/end.xml";
  test::writeFile(path, content);
  std::FILE* file = std::fopen(path.c_str(), "a+");
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return "<unopened>";
  EXPECT_TRUE(endXmlWithWholeRecord(file, kHeader));
  std::fclose(file);
  return test::readFile(path);
}

TEST_P(XmlEndTest, KeepsEveryWholeRecordAndCutsWhatFollows) {
  EXPECT_EQ(mendedOnDisk(GetParam().content), GetParam().mended);
}

// The message alone is 200000 bytes, several times the 65536-byte span that the boundary test
// below works around. So its start lies far from the file's end.
const std::string kLong = "<logmsg ts=\"300\" td=\"50\" procId=\"1\" threadId=\"2\" df=\"31\" msg=\"" +
                          std::string(200000, 'x') + "\" />\n";

// The closing tag and any cut record are removed. A file that is empty, holds only part of the
// header, or is not XML is rewritten to the full header passed in. "LongRecordThenCut" keeps a
// whole long record even with a 100000-byte fragment after it.
INSTANTIATE_TEST_SUITE_P(
    Ends, XmlEndTest,
    ::testing::Values(
        EndCase{"Whole", kHeader + kRecordA + kRecordB, kHeader + kRecordA + kRecordB},
        EndCase{"HeaderOnly", kHeader, kHeader},
        EndCase{"Closed", kHeader + kRecordA + kRecordB + kXmlClosingTag, kHeader + kRecordA + kRecordB},
        EndCase{"ClosedWithoutRecords", kHeader + kXmlClosingTag, kHeader},
        EndCase{"CutRecord", kHeader + kRecordA + std::string(kRecordB).substr(0, 40), kHeader + kRecordA},
        EndCase{"CutInsideTheEndMark", kHeader + kRecordA + std::string(kRecordB).substr(0, sizeof kRecordB - 3),
                kHeader + kRecordA},
        EndCase{"CutFirstRecord", kHeader + std::string(kRecordA).substr(0, 30), kHeader},
        EndCase{"LongRecordThenCut", kHeader + kRecordA + kLong + kLong.substr(0, 100000), kHeader + kRecordA + kLong},
        EndCase{"CutLongRecord", kHeader + kRecordA + kLong.substr(0, 150000), kHeader + kRecordA},
        EndCase{"Empty", "", kHeader},
        EndCase{"CutHeader", kHeader.substr(0, 70), kHeader},
        EndCase{"NoXml", "some text", kHeader}),
    [](const ::testing::TestParamInfo<EndCase>& p) { return std::string(p.param.label); });

// The end mark of the last record at every position around the boundary of
// the pieces in which the file is read from its end.
TEST(XmlEndTest, FindsTheLastRecordAcrossTheBoundaryOfTheReadPieces) {
  // A 20-byte fragment of kRecordB stands for a record cut off after the last whole one.
  const std::string cut = std::string(kRecordB).substr(0, 20);
  const std::string record = "<logmsg ts=\"1\" msg=\"" + std::string(70000, 'y') + "\" />\n";
  // tail counts the bytes after the whole record: the fragment plus 'z' padding. It runs from 8
  // below to 8 above 65536, so the record's " />\n" end mark falls just inside, on, and just past
  // that distance from the end. The ASSERT stops at the first failing tail and prints it.
  for (size_t tail = 65536 - 8; tail <= 65536 + 8; ++tail) {
    ASSERT_EQ(mendedOnDisk(kHeader + record + cut + std::string(tail - cut.size(), 'z')), kHeader + record) << tail;
  }
}

TEST(LastTickTest, ReadsTheLastRecordOfAFileFromItsEnd) {
  test::LoggingSandbox sandbox;
  const std::string path = sandbox.dataDir() + "/ticks.xml";
  const struct {
    std::string content;
    uint32_t tick;
  } cases[] = {{kHeader + kRecordA + kRecordB, 250u}, {kHeader + kRecordB + kLong, 300u}, {kHeader, 0u}, {"", 0u}};
  for (const auto& c : cases) {
    test::writeFile(path, c.content);
    std::FILE* file = std::fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    // The content size is printed to identify which case failed.
    EXPECT_EQ(lastTickOfFile(file), c.tick) << c.content.size();
    std::fclose(file);
  }
}

}  // namespace
}  // namespace kt
