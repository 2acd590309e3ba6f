// The debug-flags file reader, the log-file list reader, and both fed with
// malformed input.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "logging/debug_file_parser.h"
#include "logging/log_files.h"
#include "tests/logging/logging_test_support.h"

namespace kt {
namespace {

// Parses text as a file, the way the logger reads its files.
XML_Error parseText(CExpatImpl& parser, const std::string& text) {
  // The text goes into an anonymous temporary file that is rewound, so parseFile reads it from the
  // first byte as it would a real file; closing the file also removes it.
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  std::fwrite(text.data(), 1, text.size(), file);
  std::rewind(file);
  const XML_Error error = parser.parseFile(file);
  std::fclose(file);
  return error;
}

struct BitDigitsCase {
  const char* digits;
  uint32_t bits;
};

class BitDigitsTest : public ::testing::TestWithParam<BitDigitsCase> {};

// The last digit is bit 0 and each earlier digit one bit higher; only '1' sets a bit, so "1x1"
// gives 0x5 and "101010" gives bits 5, 3 and 1, i.e. 0x2A.
TEST_P(BitDigitsTest, ReadsDigitsLeastSignificantLast) {
  EXPECT_EQ(parseBitDigits(GetParam().digits), GetParam().bits) << GetParam().digits;
}

INSTANTIATE_TEST_SUITE_P(
    Values, BitDigitsTest,
    ::testing::Values(BitDigitsCase{"100", 0x4}, BitDigitsCase{"1x1", 0x5}, BitDigitsCase{"", 0},
                      BitDigitsCase{"0", 0}, BitDigitsCase{"2", 0}, BitDigitsCase{"101010", 0x2A},
                      // 33 digits: the first one lands on bit 0 again.
                      BitDigitsCase{"100000000000000000000000000000000", 0x1},
                      BitDigitsCase{"000000000000000000000000000000010", 0x2},
                      BitDigitsCase{"10000000000000000000000000000000", 0x80000000},
                      BitDigitsCase{"11111111111111111111111111111111", 0xFFFFFFFF},
                      // A '0' never clears what another digit set.
                      BitDigitsCase{"0000000000000000000000000000000001", 0x1}));

struct FormatCase {
  const char* text;
  uint32_t format;
};

class FileFormatTest : public ::testing::TestWithParam<FormatCase> {};

// Only the exact words text (1) and ktlog (2), in any letter case, are recognised; anything else,
// even with a trailing space, yields 0.
TEST_P(FileFormatTest, ComparesInLowerCase) {
  EXPECT_EQ(parseFileFormat(GetParam().text), GetParam().format) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Values, FileFormatTest,
                         ::testing::Values(FormatCase{"text", 1}, FormatCase{"TEXT", 1}, FormatCase{"Text", 1},
                                           FormatCase{"ktlog", 2}, FormatCase{"KtLog", 2},
                                           FormatCase{"xml", 0}, FormatCase{"", 0}, FormatCase{"txt", 0},
                                           FormatCase{"ktlog ", 0}));

// What the parser holds after reading a document for the logger "ktTest".
struct ElementCase {
  // label names the instantiated test; the other fields are the expected values of the parser's
  // public members after it has read document.
  const char* label;
  std::string document;
  uint32_t flags;
  uint32_t outputMask;
  std::string outputFile;
  uint32_t fileFormat;
  bool clearFile;
  std::string styleSheet;
  std::vector<std::string> ktlogFiles;
};

std::string writerList(const std::string& elements) {
  return "<?xml version=\"1.0\"?>\n<DebugWriterList>\n" + elements + "</DebugWriterList>\n";
}

class DebugWriterElementTest : public ::testing::TestWithParam<ElementCase> {};

// Each case gets a fresh parser, whose starting values, as the non-matching cases show, are flags
// 0, mask 0, no file, format 2 and clearFile false.
TEST_P(DebugWriterElementTest, AppliesTheMatchingElement) {
  const ElementCase& c = GetParam();
  CDebugFileParser parser("ktTest");
  ASSERT_EQ(parseText(parser, c.document), XML_ERROR_NONE);
  EXPECT_EQ(parser.flags, c.flags);
  EXPECT_EQ(parser.outputMask, c.outputMask);
  EXPECT_EQ(parser.outputFile, c.outputFile);
  EXPECT_EQ(parser.fileFormat, c.fileFormat);
  EXPECT_EQ(parser.clearFile, c.clearFile);
  EXPECT_EQ(parser.styleSheet, c.styleSheet);
  EXPECT_EQ(parser.ktlogFiles, c.ktlogFiles);
}

// A std::string copy so the default sheet can fill the styleSheet field of the cases.
const std::string kSheet = kDefaultStyleSheet;

// A matching element with flags resets the rest: mask 2 unless given, format 0 and clearFile true.
// In AllAttributes "111" gives mask 7 and Text gives format 1; without outputfile the 4 bit is
// dropped, turning 7 into 3. clearFile is true when absent or a nonzero number, false for 0 or
// text. An element without flags changes nothing, and a later matching element keeps any
// outputfile and stylesheet it does not set. ktlogFiles gathers, in document order, the outputfile
// of every writer in ktlog format, whatever its name.
INSTANTIATE_TEST_SUITE_P(
    Cases, DebugWriterElementTest,
    ::testing::Values(
        ElementCase{"AllAttributes",
                    writerList("<DebugWriter name=\"ktTest\" flags=\"101010\" outputmask=\"111\" outputfile=\"STDLOGDIR\\a\""
                               " fileFormat=\"Text\" clearFile=\"0\" stylesheet=\"my.xsl\"/>\n"),
                    0x2A, 7, "STDLOGDIR\\a", 1, false, "my.xsl", {}},
        ElementCase{"Defaults", writerList("<DebugWriter name=\"ktTest\" flags=\"1\"/>\n"), 1, 2, "", 0, true,
                    kSheet, {}},
        ElementCase{"NameInCapitals", writerList("<DebugWriter name=\"KTTEST\" flags=\"100\"/>\n"), 4, 2, "", 0,
                    true, kSheet, {}},
        ElementCase{"LongerNameDoesNotMatch", writerList("<DebugWriter name=\"ktTest2\" flags=\"100\"/>\n"), 0,
                    0, "", 2, false, kSheet, {}},
        ElementCase{"WithoutNameIgnored", writerList("<DebugWriter flags=\"100\"/>\n"), 0, 0, "", 2, false,
                    kSheet, {}},
        ElementCase{"WithoutFlagsChangesNothing",
                    writerList("<DebugWriter name=\"ktTest\" outputmask=\"1\" outputfile=\"f\"/>\n"), 0, 0, "", 2,
                    false, kSheet, {}},
        ElementCase{"WithoutOutputFileNoFileOutput",
                    writerList("<DebugWriter name=\"ktTest\" flags=\"1\" outputmask=\"111\"/>\n"), 1, 3, "", 0,
                    true, kSheet, {}},
        ElementCase{"ClearFileDecimal",
                    writerList("<DebugWriter name=\"ktTest\" flags=\"1\" clearFile=\"17\"/>\n"), 1, 2, "", 0, true,
                    kSheet, {}},
        ElementCase{"ClearFileNotANumber",
                    writerList("<DebugWriter name=\"ktTest\" flags=\"1\" clearFile=\"yes\"/>\n"), 1, 2, "", 0,
                    false, kSheet, {}},
        ElementCase{"LaterElementOverwrites",
                    writerList("<DebugWriter name=\"ktTest\" flags=\"1\" outputfile=\"a\" stylesheet=\"s\"/>\n"
                               "<DebugWriter name=\"kttest\" flags=\"10\" outputmask=\"1\"/>\n"),
                    2, 1, "a", 0, true, "s", {}},
        ElementCase{"KtlogFilesOfEveryWriter",
                    writerList("<DebugWriter name=\"other\" flags=\"1\" outputfile=\"STDLOGDIR\\o\" fileFormat=\"KTLOG\"/>\n"
                               "<DebugWriter name=\"third\" outputfile=\"t.ktlog\" fileFormat=\"ktlog\"/>\n"
                               "<DebugWriter name=\"xmlOne\" outputfile=\"x\" fileFormat=\"xml\"/>\n"
                               "<DebugWriter name=\"noFile\" fileFormat=\"ktlog\"/>\n"
                               "<DebugWriter name=\"ktTest\" flags=\"1\" outputmask=\"100\" outputfile=\"mine\" fileFormat=\"ktlog\"/>\n"),
                    1, 4, "mine", 2, true, kSheet, {"STDLOGDIR\\o", "t.ktlog", "mine"}},
        ElementCase{"NestingNotChecked",
                    "<DebugWriter name=\"ktTest\" flags=\"11\"><DebugWriterList/></DebugWriter>", 3, 2, "", 0, true,
                    kSheet, {}},
        ElementCase{"Latin1Document",
                    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><DebugWriterList><DebugWriter name=\"ktTest\" "
                    "flags=\"1\" outputfile=\"caf\xE9\"/></DebugWriterList>",
                    1, 2, "caf\xC3\xA9", 0, true, kSheet, {}}),
    [](const ::testing::TestParamInfo<ElementCase>& p) { return std::string(p.param.label); });

// An unknown element name is only reported on the debug output, naming the method and the tag; the
// flags stay at 0.
TEST(DebugFileParserTest, ReportsUnknownTagsToTheDebugOutput) {
  test::DebugOutputCapture capture;
  CDebugFileParser parser("ktTest");
  ASSERT_EQ(parseText(parser, writerList("<Writer name=\"ktTest\" flags=\"1\"/>")), XML_ERROR_NONE);
  EXPECT_EQ(parser.flags, 0u);
  EXPECT_EQ(capture.text(), "CDebugFileParser::OnStartElement: Unrecognized XML tag: Writer\n");
}

TEST(LogFileListParserTest, CollectsTheNames) {
  test::DebugOutputCapture capture;
  CLogFileListParser parser;
  ASSERT_EQ(parseText(parser,
                      "<logfiles>\n  <logfile name=\"a.ktlog\" />\n  <logfile other=\"x\" />\n"
                      "  <other name=\"b\" />\n  <logfile name=\"a&amp;b&quot;.ktlog\" /></logfiles>"),
            XML_ERROR_NONE);
  // A logfile without a name is skipped silently, and the entities &amp; and &quot; come out as &
  // and ".
  EXPECT_EQ(parser.names, (std::vector<std::string>{"a.ktlog", "a&b\".ktlog"}));
  EXPECT_EQ(capture.text(), "CLogFileListParser::OnStartElement: Unrecognized XML tag: other\n");
}

// Malformed files: both readers must report expat's error, keep what came
// before it and never crash (this suite runs under AddressSanitizer).
struct MalformedCase {
  // content builds its input only when the case runs; the two counts give how much each reader
  // applied before expat stopped.
  const char* label;
  std::function<std::string()> content;
  XML_Error error;
  uint32_t flagsBeforeError;  // what the debug-flags reader kept
  size_t namesBeforeError;    // what the list reader kept
};

// Puts the matching writer and one logfile under depth levels of DebugWriterList; at depth 100000
// the case expects no error, flags 1 and one name.
std::string deeplyNested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<DebugWriterList>";
  text += "<DebugWriter name=\"ktTest\" flags=\"1\"/><logfile name=\"deep\"/>";
  for (int i = 0; i < depth; ++i) text += "</DebugWriterList>";
  return text;
}

// Each repeat holds one logfile, so the list reader must end with exactly this many names.
constexpr size_t kHugeRepeats = 150000;

std::string huge() {
  // About 8 MiB of elements: read in many pieces.
  std::string text = "<DebugWriterList>";
  const std::string element = "<DebugWriter name=\"other\" flags=\"1\"/><logfile name=\"h\"/>\n";
  for (size_t i = 0; i < kHugeRepeats; ++i) text += element;
  // The other writers do not match ktTest, so only this last one sets the flags, to 3.
  text += "<DebugWriter name=\"ktTest\" flags=\"11\"/>";
  return text + "</DebugWriterList>";
}

// 4096 bytes of mixed values, which expat rejects as an invalid token.
std::string binary() {
  std::string text;
  for (int i = 0; i < 4096; ++i) text += static_cast<char>((i * 7919) & 0xFF);
  return text;
}

// Empty expects no error. CutMidTag keeps the writer (flags 1) and the logfile read before the
// cut. MismatchedTags applies both elements inside <a> (flags 2, one name) before </b> fails,
// while TwoRoots and DuplicateAttribute fail at their element, so nothing is applied. NulBytes is
// built with length 20, 17 characters of tag plus three NUL bytes, because a plain literal would
// end at the first NUL. In InvalidUtf8 a lead byte is followed by a byte that cannot continue it.
const MalformedCase kMalformed[] = {
    {"Empty", [] { return std::string(); }, XML_ERROR_NONE, 0, 0},
    {"Binary", binary, XML_ERROR_INVALID_TOKEN, 0, 0},
    {"NulBytes", [] { return std::string("<DebugWriterList>\0\0\0", 20); }, XML_ERROR_INVALID_TOKEN, 0, 0},
    {"CutMidTag",
     [] { return std::string("<DebugWriterList><DebugWriter name=\"ktTest\" flags=\"1\"/><logfile name=\"c\"/><Debug"); },
     XML_ERROR_UNCLOSED_TOKEN, 1, 1},
    {"CutMidAttribute", [] { return std::string("<DebugWriterList><DebugWriter name=\"ktT"); },
     XML_ERROR_UNCLOSED_TOKEN, 0, 0},
    {"Unclosed", [] { return std::string("<DebugWriterList><DebugWriter name=\"ktTest\" flags=\"1\"/>"); },
     XML_ERROR_NO_ELEMENTS, 1, 0},
    {"MismatchedTags",
     [] { return std::string("<a><DebugWriter name=\"ktTest\" flags=\"10\"/><logfile name=\"m\"/></b>"); },
     XML_ERROR_TAG_MISMATCH, 2, 1},
    {"TwoRoots",
     [] { return std::string("<logfiles/><DebugWriter name=\"ktTest\" flags=\"1\"/>"); },
     XML_ERROR_JUNK_AFTER_DOC_ELEMENT, 0, 0},
    {"DuplicateAttribute", [] { return std::string("<DebugWriter name=\"ktTest\" name=\"x\" flags=\"1\"/>"); },
     XML_ERROR_DUPLICATE_ATTRIBUTE, 0, 0},
    {"UndefinedEntity", [] { return std::string("<DebugWriter name=\"&bogus;\" flags=\"1\"/>"); },
     XML_ERROR_UNDEFINED_ENTITY, 0, 0},
    {"UnknownEncoding", [] { return std::string("<?xml version=\"1.0\" encoding=\"KLINGON\"?><a/>"); },
     XML_ERROR_UNKNOWN_ENCODING, 0, 0},
    {"InvalidUtf8", [] { return std::string("<DebugWriter name=\"\xC3\x28\" flags=\"1\"/>"); },
     XML_ERROR_INVALID_TOKEN, 0, 0},
    {"EntityExpansionBomb",
     [] {
       // Entity a is 10 characters and each of b to j holds ten references to the one before, so j
       // would expand to 10^10 characters; expat must stop with its amplification error before the
       // element is applied.
       std::string text = "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\">";
       const char* previous = "a";
       const char* names[] = {"b", "c", "d", "e", "f", "g", "h", "i", "j"};
       for (const char* n : names) {
         text += std::string("<!ENTITY ") + n + " \"";
         for (int i = 0; i < 10; ++i) text += std::string("&") + previous + ";";
         text += "\">";
         previous = n;
       }
       return text + "]><DebugWriter name=\"&j;\" flags=\"1\"/>";
     },
     XML_ERROR_AMPLIFICATION_LIMIT_BREACH, 0, 0},
    {"DeeplyNested", [] { return deeplyNested(100000); }, XML_ERROR_NONE, 1, 1},
    {"Huge", huge, XML_ERROR_NONE, 3, kHugeRepeats},
};

// Each case gets new parsers of both kinds, fed the same content; SCOPED_TRACE tags any failure
// with the case label.
TEST(MalformedFileTest, BothReadersReportTheErrorAndKeepWhatCameBefore) {
  for (const MalformedCase& c : kMalformed) {
    SCOPED_TRACE(c.label);
    const std::string content = c.content();
    CDebugFileParser flags("ktTest");
    const XML_Error flagsError = parseText(flags, content);
    // XML_ErrorString adds expat's own message to a failure.
    EXPECT_EQ(flagsError, c.error) << XML_ErrorString(flagsError);
    EXPECT_EQ(flags.flags, c.flagsBeforeError);
    CLogFileListParser list;
    // The list reader must report the same expat error as the flags reader.
    EXPECT_EQ(parseText(list, content), c.error);
    EXPECT_EQ(list.names.size(), c.namesBeforeError);
  }
}

}  // namespace
}  // namespace kt
