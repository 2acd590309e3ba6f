// The frame of exported functions: counting, the null-pointer answer and the
// handler shapes, exercised through functions written the way exported
// functions are.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/api_frame.h"
#include "frame/call_statistics.h"
#include "ktPropHandling.h"
#include "logging/log_msg_writer.h"
#include "platform/directories.h"

namespace {

// Snapshot of the last error as a test sees it after a call: the numeric code and the stored text.
struct LastError {
  int code;
  std::string message;
};

// The text comes from kt::lastErrorText(). The code comes from a phGetLastError call with a null
// buffer, which is only a size query, so no text buffer has to be sized here.
LastError readLastError() {
  LastError e{0, kt::lastErrorText()};
  size_t size = 0;
  phGetLastError(&e.code, nullptr, &size);
  return e;
}

// Exported-style functions: each has its one name literal.
constexpr char kDeviceCountName[] = "DMR_GetDeviceCount";
constexpr char kGetIName[] = "OBJ_GetI";

// The frame checks each KT_ARG pointer before it runs the body. The body writes 3 and 4, so a test
// can tell from the outputs whether it ran. Under DeviceManagerShape a null pointer is answered
// with DMR_INVALID_PARAMETER.
int deviceCountStyle(unsigned int* pDevCnt, int* pOther) {
  return kt::frame::call(kDeviceCountName, {KT_ARG(pDevCnt), KT_ARG(pOther)},
                         kt::frame::DeviceManagerShape{}, [&] {
                           *pDevCnt = 3;
                           *pOther = 4;
                           return DMR_NO_ERROR;
                         });
}

// Same frame under ComponentShape, where a null pointer yields PH_INVALID_INPUT_PARAMETER instead.
// The HOBJ argument is ignored.
int getIStyle(HOBJ, int* pVal) {
  return kt::frame::call(kGetIName, {KT_ARG(pVal)}, kt::frame::ComponentShape{}, [&] {
    *pVal = 5;
    return 0;
  });
}

// One rejected call: the function name whose call count must rise, plus the code and last-error
// text it must produce.
struct NullCase {
  const char* what;
  std::function<int()> invoke;
  const char* function;
  int expectedCode;
  const char* expectedMessage;
};

TEST(ExportedCallFrame, NullPointersAreAnsweredByFamilyNamingTheFirstNullParameter) {
  unsigned int count = 0;
  int other = 0;
  const NullCase cases[] = {
      {"device-manager function, first pointer null", [&] { return deviceCountStyle(nullptr, &other); },
       kDeviceCountName, DMR_INVALID_PARAMETER, "Invalid value for 'pDevCnt'(NULL)"},
      {"device-manager function, second pointer null", [&] { return deviceCountStyle(&count, nullptr); },
       kDeviceCountName, DMR_INVALID_PARAMETER, "Invalid value for 'pOther'(NULL)"},
      {"device-manager function, both null: the first is named",
       [&] { return deviceCountStyle(nullptr, nullptr); }, kDeviceCountName, DMR_INVALID_PARAMETER,
       "Invalid value for 'pDevCnt'(NULL)"},
      {"component function", [&] { return getIStyle(0, nullptr); }, kGetIName,
       PH_INVALID_INPUT_PARAMETER, "Invalid value for 'pVal'(NULL)"},
  };
  // The last error is reset before every case so that a message left by the previous case cannot
  // satisfy the check. The count is read first because other tests in this process also call these
  // names.
  for (const NullCase& c : cases) {
    SCOPED_TRACE(c.what);
    phSetLastError(0, "");
    const uint64_t before = kt::callStatistics().callCount(c.function);
    EXPECT_EQ(c.invoke(), c.expectedCode);
    const LastError e = readLastError();
    EXPECT_EQ(e.code, c.expectedCode);
    EXPECT_EQ(e.message, c.expectedMessage);
    // Rejected calls are counted too.
    EXPECT_EQ(kt::callStatistics().callCount(c.function), before + 1);
  }
  // The body did not run for any rejected call.
  EXPECT_EQ(count, 0u);
  // Both outputs are still 0 after all four cases, which proves no rejected call reached its body.
  EXPECT_EQ(other, 0);
}

// A distinctive last error is planted first. After a successful call it must still be there, so
// success never writes the last error.
TEST(ExportedCallFrame, ValidPointersRunTheBodyAndLeaveTheLastErrorAlone) {
  phSetLastError(-2122, "earlier failure");
  unsigned int count = 0;
  int other = 0;
  const uint64_t before = kt::callStatistics().callCount(kDeviceCountName);
  EXPECT_EQ(deviceCountStyle(&count, &other), DMR_NO_ERROR);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(other, 4);
  EXPECT_EQ(kt::callStatistics().callCount(kDeviceCountName), before + 1);
  const LastError e = readLastError();
  EXPECT_EQ(e.code, -2122);
  EXPECT_EQ(e.message, "earlier failure");
}

// Runs `thrower` as the body of a function of the given shape.
using ShapeRunner = std::function<int(const std::function<int()>& body)>;

// Every shape run reports under this one name. It is the name the expected log lines start with.
constexpr char kShapeFunction[] = "DMR_ShapeUnderTest";

// The shape is captured by value, so each runner owns its copy and outlives the temporary passed
// in.
template <typename Shape>
ShapeRunner runnerFor(Shape shape) {
  return [shape](const std::function<int()>& body) { return kt::frame::run(kShapeFunction, shape, body); };
}

// Expected outcome of running one throwing (or returning) body under one shape.
struct ShapeCase {
  const char* what;
  ShapeRunner runner;
  std::function<int()> body;
  int expectedResult;
  // Null: the last error must stay as it was.
  const char* expectedMessage;
  // The error line the call writes to the log; empty: it writes none.
  std::string expectedLog;
};

// Planted before each case together with code -1. Finding both unchanged afterwards means the call
// left the last error alone.
constexpr const char* kUntouched = "last error before the call";

// Sends the library logger's error-level messages to a text file of its
// own, so a test can read what a call logged. The logger is switched off
// again afterwards. The files are named after the test: the test cases of
// this program run side by side in one data directory.
class HandlerShapes : public ::testing::Test {
 protected:
  // The file name is derived from the test name. The assert confirms that the logger resolved
  // STDLOGDIR to logDir_, so logText() reads exactly the file the logger writes.
  void SetUp() override {
    logDir_ = kt::platform::logDirectory();
    ASSERT_TRUE(kt::platform::createDirectories(logDir_));
    baseName_ = std::string("frame_shapes_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    logFile_ = logDir_ + "/" + baseName_ + ".txt";
    configureLogger("1000", "100",
                    "outputfile=\"STDLOGDIR/" + baseName_ + "\" fileFormat=\"text\" clearFile=\"1\"");
    ASSERT_EQ(kt::logger().getCurrentFileName(), logFile_);
  }
  // Flags and mask of "0" and no output file turn the library logger off again for the following
  // tests.
  void TearDown() override { configureLogger("0", "0", ""); }

  // Writes a one-writer XML list to <baseName>.ktd and has the logger reread it. The ofstream is a
  // temporary, so it is flushed and closed at the end of the statement, before processDebugData
  // opens the file.
  void configureLogger(const char* flags, const char* mask, const std::string& file) {
    const std::string name = baseName_ + ".ktd";
    std::ofstream(logDir_ + "/" + name) << "<?xml version=\"1.0\"?>\n<DebugWriterList>\n"
                                        << "<DebugWriter name=\"ktDeviceManager\" flags=\"" << flags
                                        << "\" outputmask=\"" << mask << "\" " << file << "/>\n"
                                        << "</DebugWriterList>\n";
    kt::logger().processDebugData("ktDeviceManager", name.c_str());
  }

  // Reads the whole file in binary. If the file does not exist, the result is an empty string.
  std::string logText() const {
    std::ifstream in(logFile_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::string logDir_;
  std::string baseName_;
  std::string logFile_;
};

TEST_F(HandlerShapes, TurnExceptionsIntoCodesLastErrorsAndLogLines) {
  const ShapeRunner deviceFunction = runnerFor(kt::frame::DeviceFunctionShape{});
  const ShapeRunner deviceManager = runnerFor(kt::frame::DeviceManagerShape{});
  // The line is captured so that the expected summary log head, "DMR_ShapeUnderTest(<line>): ",
  // can be built.
  const int summaryLine = __LINE__;
  const ShapeRunner summary =
      runnerFor(kt::frame::SummaryShape{"Internal error: %s(%d)", DMR_INTERNAL_ERROR, summaryLine});
  const ShapeRunner initSummary = runnerFor(kt::frame::SummaryShape{
      "Failed to initialise device manager(%s/%d).", DMR_INIT_FAILED, summaryLine});
  const ShapeRunner silent = runnerFor(kt::frame::SilentShape{DMR_DEV_NOT_FOUND});
  const ShapeRunner component = runnerFor(kt::frame::ComponentShape{});

  const auto notAMethod = [] () -> int { throw kt::ENotAMethod("AcquisitionStart@i"); };
  const auto notFound = [] () -> int { throw kt::EComponentNotFound("'Requests' not found"); };
  const auto invalidRequest = [] () -> int {
    throw kt::EDeviceManager("Request number 9 is invalid. 100% sure", DEV_INVALID_REQUEST_NUMBER);
  };
  const auto invalidList = [] () -> int { throw kt::EInvalidListID(); };
  const auto outOfMemory = [] () -> int { throw std::bad_alloc(); };
  const auto standardError = [] () -> int { throw std::runtime_error("vector too long"); };
  const auto foreign = [] () -> int { throw 42; };
  const auto succeeds = [] { return 17; };

  const std::string notAMethodText =
      "Component 'AcquisitionStart@i' is not a method. Unable to perform function call operation.";
  const std::string fn = kShapeFunction;
  const std::string summaryHead = fn + "(" + std::to_string(summaryLine) + "): ";
  // The "silent" and "component function" cases neither log nor touch the last error. The DMR_Init
  // summary log ends in "..": the format's own "." plus the one the log line adds. The
  // standard-exception case runs under the summary shape, yet its log line has no "(line)" head
  // and keeps the plain text with -2122.
  const ShapeCase cases[] = {
      {"device function, missing method", deviceFunction, notAMethod, DMR_FUNCTION_NOT_IMPLEMENTED,
       notAMethodText.c_str(), ""},
      {"device function, missing component", deviceFunction, notFound, DMR_FEATURE_NOT_AVAILABLE,
       "'Requests' not found", ""},
      {"device function, other failure", deviceFunction, invalidRequest, DEV_INVALID_REQUEST_NUMBER,
       "Request number 9 is invalid. 100% sure",
       fn + ": Request number 9 is invalid. 100% sure(-2116).\n"},
      {"device manager, missing method keeps its own code", deviceManager, notAMethod,
       PH_NOT_A_METHOD, notAMethodText.c_str(), fn + ": " + notAMethodText + "(-2002).\n"},
      {"device manager, other failure", deviceManager, invalidRequest, DEV_INVALID_REQUEST_NUMBER,
       "Request number 9 is invalid. 100% sure",
       fn + ": Request number 9 is invalid. 100% sure(-2116).\n"},
      {"summary", summary, invalidRequest, DMR_INTERNAL_ERROR,
       "Internal error: Request number 9 is invalid. 100% sure(-2116)",
       summaryHead + "Internal error: Request number 9 is invalid. 100% sure(-2116).\n"},
      {"summary of DMR_Init", initSummary, invalidList, DMR_INIT_FAILED,
       "Failed to initialise device manager(Invalid list ID/-2020).",
       summaryHead + "Failed to initialise device manager(Invalid list ID/-2020)..\n"},
      {"silent", silent, invalidList, DMR_DEV_NOT_FOUND, nullptr, ""},
      {"component function", component, invalidList, PH_INVALID_LIST_ID, nullptr, ""},
      {"out of memory", deviceManager, outOfMemory, DMR_OUT_OF_MEMORY, "Out of memory",
       fn + ": Out of memory(-2147).\n"},
      {"standard exception", summary, standardError, DMR_INTERNAL_ERROR, "vector too long",
       fn + ": vector too long(-2122).\n"},
      {"foreign exception", component, foreign, DMR_INTERNAL_ERROR, "Unknown exception",
       fn + ": Unknown exception(-2122).\n"},
      {"no exception", deviceFunction, succeeds, 17, nullptr, ""},
  };
  // For each case the sentinel is replanted and the current log size is remembered, so only what
  // this call writes is compared.
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.what);
    phSetLastError(-1, kUntouched);
    const size_t logged = logText().size();
    EXPECT_EQ(c.runner(c.body), c.expectedResult);
    const LastError e = readLastError();
    if (c.expectedMessage == nullptr) {
      EXPECT_EQ(e.code, -1);
      EXPECT_EQ(e.message, kUntouched);
    } else {
      EXPECT_EQ(e.code, c.expectedResult);
      EXPECT_EQ(e.message, c.expectedMessage);
    }
    // Anything past the remembered size was written during this case. An empty rest means the call
    // logged nothing.
    const std::string written = logText().substr(logged);
    if (c.expectedLog.empty()) {
      EXPECT_EQ(written, "");
    } else {
      // One record: the line's head (time, process, thread), then the text.
      EXPECT_NE(written.find(c.expectedLog), std::string::npos) << written;
      // The expected text must end the new output. This rules out a second record after it, while
      // still allowing the time/process/thread head before it.
      EXPECT_EQ(written.size() - written.find(c.expectedLog), c.expectedLog.size()) << written;
    }
  }
}

// The read guard is destroyed while the exception unwinds out of the body, before the shape turns
// the exception into a code. The handler must therefore find the lock already released, with no
// active accesses left.
TEST_F(HandlerShapes, LocksTakenInTheBodyAreFreeWhenTheHandlerHasRun) {
  kt::CSingleWriteMultipleReadAccess deviceList;
  const int result = kt::frame::run("DMR_LockTest", kt::frame::DeviceManagerShape{}, [&]() -> int {
    const kt::ReadLockGuard guard(deviceList);
    throw kt::EDeviceManager("Device not found", DMR_DEV_NOT_FOUND);
  });
  EXPECT_EQ(result, DMR_DEV_NOT_FOUND);
  EXPECT_EQ(deviceList.activeForTest(), 0);
}

// failf formats the text printf-style before storing it. For example, "%08x" with 4 gives
// "00000004".
TEST(FrameHelpers, FailRecordsFinishedTexts) {
  EXPECT_EQ(kt::frame::failf(DEV_INPUT_PARAM_INVALID, "Invalid search mode(%08x)", 4),
            DEV_INPUT_PARAM_INVALID);
  LastError e = readLastError();
  EXPECT_EQ(e.code, DEV_INPUT_PARAM_INVALID);
  EXPECT_EQ(e.message, "Invalid search mode(00000004)");

  // A text with a percent sign is stored as it stands.
  EXPECT_EQ(kt::frame::fail(DMR_DEV_NOT_FOUND, "Serial 'A%sB' not found"), DMR_DEV_NOT_FOUND);
  // fail takes its text literally: the "%s" is kept and not treated as a format directive.
  e = readLastError();
  EXPECT_EQ(e.message, "Serial 'A%sB' not found");
}

// listUsable is true only for a live list. It is false for 0, for INVALID_ID, and for a handle
// whose list has been deleted.
TEST(FrameHelpers, ListUsableOnlyForExistingLists) {
  HOBJ list = INVALID_ID;
  ASSERT_EQ(phListCreate(&list, "FrameHelpersList", 0, 0, PH_FLAG_OWNER), 0);
  EXPECT_TRUE(kt::frame::listUsable(list));
  EXPECT_FALSE(kt::frame::listUsable(0));
  EXPECT_FALSE(kt::frame::listUsable(INVALID_ID));
  ASSERT_EQ(phListDelete(list, PH_FLAG_OWNER), 0);
  // The same handle that was usable before the delete is now rejected, so stale handles are
  // detected rather than trusted.
  EXPECT_FALSE(kt::frame::listUsable(list));
}

}  // namespace
