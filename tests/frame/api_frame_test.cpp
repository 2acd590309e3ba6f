// The frame of exported functions: counting, the null-pointer answer and the
// handler shapes, exercised through functions written the way exported
// functions are.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/api_frame.h"
#include "frame/call_statistics.h"
#include "ktPropHandling.h"

namespace {

struct LastError {
  int code;
  std::string message;
};

LastError readLastError() {
  LastError e{0, kt::lastErrorText()};
  size_t size = 0;
  phGetLastError(&e.code, nullptr, &size);
  return e;
}

// Exported-style functions: each has its one name literal.
constexpr char kDeviceCountName[] = "DMR_GetDeviceCount";
constexpr char kGetIName[] = "OBJ_GetI";

int deviceCountStyle(unsigned int* pDevCnt, int* pOther) {
  return kt::frame::call(kDeviceCountName, {KT_ARG(pDevCnt), KT_ARG(pOther)},
                         kt::frame::DeviceManagerShape{}, [&] {
                           *pDevCnt = 3;
                           *pOther = 4;
                           return DMR_NO_ERROR;
                         });
}

int getIStyle(HOBJ, int* pVal) {
  return kt::frame::call(kGetIName, {KT_ARG(pVal)}, kt::frame::ComponentShape{}, [&] {
    *pVal = 5;
    return 0;
  });
}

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
  EXPECT_EQ(other, 0);
}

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

template <typename Shape>
ShapeRunner runnerFor(Shape shape) {
  return [shape](const std::function<int()>& body) {
    static constexpr char kName[] = "DMR_ShapeUnderTest";
    return kt::frame::run(kName, shape, body);
  };
}

struct ShapeCase {
  const char* what;
  ShapeRunner runner;
  std::function<int()> body;
  int expectedResult;
  // Null: the last error must stay as it was.
  const char* expectedMessage;
};

constexpr const char* kUntouched = "last error before the call";

TEST(HandlerShapes, TurnExceptionsIntoCodesAndLastErrors) {
  const ShapeRunner deviceFunction = runnerFor(kt::frame::DeviceFunctionShape{});
  const ShapeRunner deviceManager = runnerFor(kt::frame::DeviceManagerShape{});
  const ShapeRunner summary =
      runnerFor(kt::frame::SummaryShape{"Internal error: %s(%d)", DMR_INTERNAL_ERROR, __LINE__});
  const ShapeRunner initSummary = runnerFor(kt::frame::SummaryShape{
      "Failed to initialise device manager(%s/%d).", DMR_INIT_FAILED, __LINE__});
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
  const ShapeCase cases[] = {
      {"device function, missing method", deviceFunction, notAMethod, DMR_FUNCTION_NOT_IMPLEMENTED,
       notAMethodText.c_str()},
      {"device function, missing component", deviceFunction, notFound, DMR_FEATURE_NOT_AVAILABLE,
       "'Requests' not found"},
      {"device function, other failure", deviceFunction, invalidRequest, DEV_INVALID_REQUEST_NUMBER,
       "Request number 9 is invalid. 100% sure"},
      {"device manager, missing method keeps its own code", deviceManager, notAMethod,
       PH_NOT_A_METHOD, notAMethodText.c_str()},
      {"device manager, other failure", deviceManager, invalidRequest, DEV_INVALID_REQUEST_NUMBER,
       "Request number 9 is invalid. 100% sure"},
      {"summary", summary, invalidRequest, DMR_INTERNAL_ERROR,
       "Internal error: Request number 9 is invalid. 100% sure(-2116)"},
      {"summary of DMR_Init", initSummary, invalidList, DMR_INIT_FAILED,
       "Failed to initialise device manager(Invalid list ID/-2020)."},
      {"silent", silent, invalidList, DMR_DEV_NOT_FOUND, nullptr},
      {"component function", component, invalidList, PH_INVALID_LIST_ID, nullptr},
      {"out of memory", deviceManager, outOfMemory, DMR_OUT_OF_MEMORY, "Out of memory"},
      {"standard exception", summary, standardError, DMR_INTERNAL_ERROR, "vector too long"},
      {"foreign exception", component, foreign, DMR_INTERNAL_ERROR, "Unknown exception"},
      {"no exception", deviceFunction, succeeds, 17, nullptr},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.what);
    phSetLastError(-1, kUntouched);
    EXPECT_EQ(c.runner(c.body), c.expectedResult);
    const LastError e = readLastError();
    if (c.expectedMessage == nullptr) {
      EXPECT_EQ(e.code, -1);
      EXPECT_EQ(e.message, kUntouched);
    } else {
      EXPECT_EQ(e.code, c.expectedResult);
      EXPECT_EQ(e.message, c.expectedMessage);
    }
  }
}

TEST(HandlerShapes, LocksTakenInTheBodyAreFreeWhenTheHandlerHasRun) {
  kt::CSingleWriteMultipleReadAccess deviceList;
  const int result = kt::frame::run("DMR_LockTest", kt::frame::DeviceManagerShape{}, [&]() -> int {
    const kt::ReadLockGuard guard(deviceList);
    throw kt::EDeviceManager("Device not found", DMR_DEV_NOT_FOUND);
  });
  EXPECT_EQ(result, DMR_DEV_NOT_FOUND);
  EXPECT_EQ(deviceList.activeForTest(), 0);
}

TEST(FrameHelpers, FailRecordsFinishedTexts) {
  EXPECT_EQ(kt::frame::failf(DEV_INPUT_PARAM_INVALID, "Invalid search mode(%08x)", 4),
            DEV_INPUT_PARAM_INVALID);
  LastError e = readLastError();
  EXPECT_EQ(e.code, DEV_INPUT_PARAM_INVALID);
  EXPECT_EQ(e.message, "Invalid search mode(00000004)");

  // A text with a percent sign is stored as it stands.
  EXPECT_EQ(kt::frame::fail(DMR_DEV_NOT_FOUND, "Serial 'A%sB' not found"), DMR_DEV_NOT_FOUND);
  e = readLastError();
  EXPECT_EQ(e.message, "Serial 'A%sB' not found");
}

TEST(FrameHelpers, ListUsableOnlyForExistingLists) {
  HOBJ list = INVALID_ID;
  ASSERT_EQ(phListCreate(&list, "FrameHelpersList", 0, 0, PH_FLAG_OWNER), 0);
  EXPECT_TRUE(kt::frame::listUsable(list));
  EXPECT_FALSE(kt::frame::listUsable(0));
  EXPECT_FALSE(kt::frame::listUsable(INVALID_ID));
  ASSERT_EQ(phListDelete(list, PH_FLAG_OWNER), 0);
  EXPECT_FALSE(kt::frame::listUsable(list));
}

}  // namespace
