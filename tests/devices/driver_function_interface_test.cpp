// The driver function interface of an opened device: which methods and lists
// it binds from a driver tree, and how its call operations pass parameters
// and results. The trees are built here directly, so that each test holds
// exactly the lists and methods it needs.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "acquisition/device_driver_function_interface.h"
#include "ktPropHandling.h"

namespace kt {
namespace {

using DDFI = DeviceDriverFunctionInterface;

// What a method saw when it was called, and what it answers.
struct MethodProbe {
  // The value probeMethod returns to the caller.
  int32_t result = 0;
  // Counts across all calls and is never reset.
  int calls = 0;
  // Cleared at each call, so it holds only the records of the latest call.
  std::vector<std::string> params;  // "i:<value>", "s:<text>" or "o:<value>" per record
  int32_t writeBack = 0;            // stored into an in/out record
};

// Every method in these trees runs this function with its probe as user data. For an in/out
// record, the incoming value is logged first and writeBack is stored afterwards. A record of any
// other type logs "?".
int32_t probeMethod(HOBJ, CompParam* params, uint32_t count, void* user) {
  auto* probe = static_cast<MethodProbe*>(user);
  ++probe->calls;
  probe->params.clear();
  for (uint32_t i = 0; i < count; ++i) {
    switch (params[i].type) {
      case PH_PARAM_INT32:
        probe->params.push_back("i:" + std::to_string(params[i].value.intValue));
        break;
      case PH_PARAM_TEXT:
        probe->params.push_back(std::string("s:") + params[i].value.textValue);
        break;
      case PH_PARAM_INOUT_INT:
        probe->params.push_back("o:" + std::to_string(params[i].value.intValue));
        params[i].value.intValue = probe->writeBack;
        break;
      default:
        probe->params.push_back("?");
    }
  }
  return probe->result;
}

// The result of phCompFind is not checked. The caller gets whatever handle is left in found,
// starting from INVALID_ID.
HOBJ child(HOBJ list, const char* name) {
  HOBJ found = INVALID_ID;
  phCompFind(&found, list, name, 0, 1, 0);
  return found;
}

// Builds a driver tree under one root list that the destructor deletes. Each helper appends to
// parent and returns the handle reported through position.
class Tree {
 public:
  Tree() { EXPECT_EQ(phListCreate(&root_, "driver root", 0, PH_CF_READ, PH_FLAG_OWNER), 0); }
  ~Tree() { phListDelete(root_, PH_FLAG_OWNER); }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  HOBJ root() const { return root_; }

  // The handle returned is the one phListInsert reports through position, and tests compare that
  // handle to the bound slots.
  HOBJ list(HOBJ parent, const char* name) {
    HOBJ l = INVALID_ID;
    EXPECT_EQ(phListCreate(&l, name, 0, PH_CF_READ, PH_FLAG_OWNER), 0);
    HOBJ position = PH_POS_APPEND;
    EXPECT_EQ(phListInsert(parent, l, &position, PH_FLAG_OWNER), 0);
    return position;
  }
  // The signature names the method. After the '@', the first letter is the result and the rest are
  // the parameter records.
  HOBJ method(HOBJ parent, const char* signature, MethodProbe* probe) {
    HOBJ position = PH_POS_APPEND;
    EXPECT_EQ(phMethCreate(parent, signature, &probeMethod, probe, nullptr, &position, PH_FLAG_OWNER), 0) << signature;
    return position;
  }
  // A readable INT32 property. Tests use it as something that is not a method.
  HOBJ property(HOBJ parent, const char* name) {
    HOBJ position = PH_POS_APPEND;
    EXPECT_EQ(phPropCreate(parent, name, PH_VT_INT32, PH_CF_READ, 1, nullptr, &position, PH_FLAG_OWNER), 0);
    return position;
  }

 private:
  HOBJ root_ = INVALID_ID;
};

struct LastError {
  int code = 0;
  std::string message;
};

// A fixed 512-byte buffer is used, and the message stays empty if phGetLastError fails.
LastError lastError() {
  LastError e;
  char buffer[512];
  size_t size = sizeof(buffer);
  if (phGetLastError(&e.code, buffer, &size) == 0) e.message = buffer;
  return e;
}

// The signatures the 15 method slots bind. A method with the same name but another signature stays
// unbound, as MissingPartsStayUnbound shows.
const std::vector<std::pair<DDFI::Slot, const char*>> kMethodSlots = {
    {DDFI::kAcquisitionStart, "AcquisitionStart@i"},
    {DDFI::kAcquisitionStop, "AcquisitionStop@i"},
    {DDFI::kCreateRequestControl, "CreateRequestControl@iss"},
    {DDFI::kCreateSetting, "CreateSetting@iss"},
    {DDFI::kImageRequestConfigure, "ImageRequestConfigure@ii"},
    {DDFI::kImageRequestResultQueueElementCount, "ImageRequestResultQueueElementCount@ii"},
    {DDFI::kImageRequestReset, "ImageRequestReset@iii"},
    {DDFI::kImageRequestSingle, "ImageRequestSingle@ii"},
    {DDFI::kImageRequestUnlock, "ImageRequestUnlock@ii"},
    {DDFI::kImageRequestWaitFor, "ImageRequestWaitFor@iii"},
    {DDFI::kLoadSettings, "LoadSettings@isii"},
    {DDFI::kLoadSettingsFromDefault, "LoadSettingsFromDefault@i"},
    {DDFI::kSaveSettings, "SaveSettings@isii"},
    {DDFI::kSaveSettingsToDefault, "SaveSettingsToDefault@i"},
    {DDFI::kSaveSystemToDefault, "SaveSystemToDefault@i"},
};

TEST(DriverFunctionInterfaceBinding, FullTreeBindsEverySlot) {
  Tree tree;
  MethodProbe probe;
  // Methods sit one level down in "Methods" here: the lookup searches at any
  // depth below it.
  const HOBJ methods = tree.list(tree.root(), "Methods");
  const HOBJ group = tree.list(methods, "Group");
  std::vector<HOBJ> methodHandles;
  for (size_t i = 0; i < kMethodSlots.size(); ++i) {
    // Even indices go directly into "Methods" and odd ones into "Group", so both depths are
    // covered.
    methodHandles.push_back(tree.method(i % 2 == 0 ? methods : group, kMethodSlots[i].second, &probe));
  }
  const HOBJ imaging = tree.list(tree.root(), "ImagingSubsystem");
  const HOBJ requests = tree.list(imaging, "Requests");
  const HOBJ io = tree.list(tree.root(), "IOSubSystem");
  // The I/O update method is bound from IOSubSystem, not from "Methods".
  const HOBJ update = tree.method(io, "Update@v", &probe);
  const HOBJ rtc = tree.list(io, "HardwareRealTimeController");
  const HOBJ program0 = tree.list(rtc, "Program0");
  const HOBJ program1 = tree.list(rtc, "Program1");
  const HOBJ specific = tree.list(tree.root(), "DeviceSpecificData");
  const HOBJ descriptions = tree.list(tree.root(), "CameraDescriptions");

  const DDFI ddfi(tree.root());
  for (size_t i = 0; i < kMethodSlots.size(); ++i) {
    EXPECT_EQ(ddfi.slot(kMethodSlots[i].first), methodHandles[i]) << kMethodSlots[i].second;
  }
  EXPECT_EQ(ddfi.slot(DDFI::kDriverRoot), tree.root());
  EXPECT_EQ(ddfi.slot(DDFI::kRequests), requests);
  EXPECT_EQ(ddfi.slot(DDFI::kUpdateIO), update);
  EXPECT_EQ(ddfi.slot(DDFI::kDeviceSpecificData), specific);
  EXPECT_EQ(ddfi.slot(DDFI::kCameraDescriptions), descriptions);
  // Stays unbound even in a full tree.
  EXPECT_EQ(ddfi.slot(DDFI::kReserved), INVALID_ID);
  // The programs come in list order, Program0 before Program1.
  EXPECT_EQ(ddfi.programs(), (std::vector<HOBJ>{program0, program1}));
}

TEST(DriverFunctionInterfaceBinding, MissingPartsStayUnbound) {
  MethodProbe probe;
  struct Case {
    const char* name;
    bool methods;
    bool requests;
    bool io;
    bool lists;
  };
  // A missing "Methods" or "Requests" ends the binding there; a missing I/O
  // subsystem or list just leaves its slot.
  for (const Case& c : {Case{"no Methods", false, true, true, true}, Case{"no Requests", true, false, true, true},
                        Case{"no I/O subsystem", true, true, false, true}, Case{"no lists", true, true, true, false}}) {
    SCOPED_TRACE(c.name);
    Tree tree;
    HOBJ start = INVALID_ID;
    if (c.methods) {
      // A method under another signature is another method.
      tree.method(tree.list(tree.root(), "Methods"), "AcquisitionStart@v", &probe);
      // child finds the "Methods" list created on the line above.
      start = tree.method(child(tree.root(), "Methods"), "AcquisitionStop@i", &probe);
    }
    if (c.requests) tree.list(tree.list(tree.root(), "ImagingSubsystem"), "Requests");
    if (c.io) tree.list(tree.root(), "IOSubSystem");
    if (c.lists) {
      tree.list(tree.root(), "DeviceSpecificData");
      tree.list(tree.root(), "CameraDescriptions");
    }
    const DDFI ddfi(tree.root());
    EXPECT_EQ(ddfi.slot(DDFI::kDriverRoot), tree.root());
    EXPECT_EQ(ddfi.slot(DDFI::kAcquisitionStart), INVALID_ID);
    EXPECT_EQ(ddfi.slot(DDFI::kAcquisitionStop), start);
    // For example, in "no Requests" this is false, so DeviceSpecificData stays unbound although
    // its list exists. In "no I/O subsystem" it is true, and both lists bind.
    const bool boundToEnd = c.methods && c.requests;
    EXPECT_EQ(ddfi.slot(DDFI::kRequests) != INVALID_ID, boundToEnd);
    EXPECT_EQ(ddfi.slot(DDFI::kDeviceSpecificData) != INVALID_ID, boundToEnd && c.lists);
    EXPECT_EQ(ddfi.slot(DDFI::kCameraDescriptions) != INVALID_ID, boundToEnd && c.lists);
    // No case creates "Update@v", so this slot is empty even when IOSubSystem exists.
    EXPECT_EQ(ddfi.slot(DDFI::kUpdateIO), INVALID_ID);
    EXPECT_TRUE(ddfi.programs().empty());

    // Clears the last error so that the checks below see only what callMethod sets.
    phSetLastError(0, "");
    EXPECT_EQ(ddfi.callMethod(ddfi.slot(DDFI::kAcquisitionStart)), DMR_FEATURE_NOT_AVAILABLE);
    EXPECT_EQ(lastError().code, DMR_FEATURE_NOT_AVAILABLE);
    EXPECT_EQ(lastError().message, "Requested function is not available");
    // Without an I/O subsystem the update is skipped silently.
    ddfi.callUpdate(ddfi.slot(DDFI::kUpdateIO));
  }
}

TEST(DriverFunctionInterfaceCalls, OperationsPassTheirRecordsAndResults) {
  Tree tree;
  const HOBJ methods = tree.list(tree.root(), "Methods");
  MethodProbe probe;
  struct Case {
    const char* signature;
    // Each case pairs a signature with the operation that calls it and the records the probe
    // should log. For example, "LoadSettings@isii" passes one text and two ints.
    std::function<int(const DDFI&, HOBJ)> call;
    std::vector<std::string> params;
  };
  // Receives writeBack through the in/out record. The record goes in as -1, as "o:-1" shows.
  int32_t created = 0;
  const Case cases[] = {
      {"AcquisitionStart@i", [](const DDFI& d, HOBJ m) { return d.callMethod(m); }, {}},
      {"ImageRequestSingle@ii", [](const DDFI& d, HOBJ m) { return d.callMethodI(m, -4); }, {"i:-4"}},
      {"ImageRequestWaitFor@iii", [](const DDFI& d, HOBJ m) { return d.callMethodII(m, 7, 8); }, {"i:7", "i:8"}},
      {"LoadSettings@isii", [](const DDFI& d, HOBJ m) { return d.callMethodSII(m, "100% name", 1, 2); },
       {"s:100% name", "i:1", "i:2"}},
      {"CreateSetting@iss", [&](const DDFI& d, HOBJ m) { return d.callCreateMethod(m, "new", "Base", &created); },
       {"s:new", "s:Base", "o:-1"}},
  };
  std::vector<HOBJ> handles;
  // All methods exist before the interface is built from the tree.
  for (const Case& c : cases) handles.push_back(tree.method(methods, c.signature, &probe));
  const DDFI ddfi(tree.root());
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].signature);
    // Both are reset each round, so every case starts from a zero result and a known write-back.
    probe.result = 0;
    probe.writeBack = 31;
    EXPECT_EQ(cases[i].call(ddfi, handles[i]), 0);
    EXPECT_EQ(probe.params, cases[i].params);
    // Typed operations hand any result back unchanged and leave the last
    // error alone.
    probe.result = -2116;
    phSetLastError(0, "untouched");
    EXPECT_EQ(cases[i].call(ddfi, handles[i]), -2116);
    // Case 0 is skipped because callMethod records a failing result, as the check after the loop
    // shows.
    if (i != 0) {
      EXPECT_EQ(lastError().message, "untouched");
    }
  }
  // 31 is the writeBack value stored into the in/out record.
  EXPECT_EQ(created, 31);

  // The parameterless call records a failing result with the method's name.
  probe.result = 5;
  EXPECT_EQ(ddfi.callMethod(handles[0]), 5);
  EXPECT_EQ(lastError().code, 5);
  EXPECT_EQ(lastError().message, "Calling function 'AcquisitionStart@i' returned 5");

  // Not a method: a property in a method's place, a handle of 0.
  const HOBJ property = tree.property(methods, "ImageRequestReset@iii");
  EXPECT_EQ(ddfi.callMethodII(property, 1, 2), DMR_FEATURE_NOT_AVAILABLE);
  EXPECT_EQ(ddfi.callMethodS(0, "x"), DMR_FEATURE_NOT_AVAILABLE);
}

TEST(DriverFunctionInterfaceCalls, RequestTableFollowsTheRequestsList) {
  Tree tree;
  tree.list(tree.root(), "Methods");
  const HOBJ requests = tree.list(tree.list(tree.root(), "ImagingSubsystem"), "Requests");
  std::vector<HOBJ> entries;
  for (int i = 0; i < 4; ++i) entries.push_back(tree.list(requests, ("R" + std::to_string(i)).c_str()));
  // Not const, because updateRequests changes the table.
  DDFI ddfi(tree.root());

  // updateRequests re-reads the "Requests" list and returns a reference to the table.
  auto& table = ddfi.updateRequests();
  ASSERT_EQ(table.size(), 4u);
  // Raw pointers are kept so that later checks can compare object identity rather than handles.
  std::vector<const Request*> first;
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(table[i]->handle(), entries[i]);
    first.push_back(table[i].get());
  }
  for (int i = 4; i < 8; ++i) entries.push_back(tree.list(requests, ("R" + std::to_string(i)).c_str()));
  auto& grown = ddfi.updateRequests();
  ASSERT_EQ(grown.size(), 8u);
  // Growing from 4 to 8 keeps the same four Request objects at the front.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(grown[i].get(), first[i]) << "existing requests stay";
  for (size_t i = 4; i < 8; ++i) EXPECT_EQ(grown[i]->handle(), entries[i]);

  // Deleting the last two entries shrinks the table from 8 to 6.
  ASSERT_EQ(phCompDelete(entries[7], PH_FLAG_OWNER), 0);
  ASSERT_EQ(phCompDelete(entries[6], PH_FLAG_OWNER), 0);
  ASSERT_EQ(ddfi.updateRequests().size(), 6u);
  // A gap in the list becomes a request without an entry.
  ASSERT_EQ(phCompDelete(entries[2], PH_FLAG_OWNER), 0);
  // Removing entry 2 keeps the size at 6 and the same object at index 2, because only the end of
  // the list decides the length.
  auto& gapped = ddfi.updateRequests();
  ASSERT_EQ(gapped.size(), 6u);
  EXPECT_EQ(gapped[2].get(), first[2]) << "the table only grows and shrinks at its end";
}

TEST(DriverFunctionInterfaceCalls, ProgramsAndCameraDescriptions) {
  Tree tree;
  MethodProbe probe;
  tree.list(tree.root(), "Methods");
  tree.list(tree.list(tree.root(), "ImagingSubsystem"), "Requests");
  const HOBJ rtc = tree.list(tree.list(tree.root(), "IOSubSystem"), "HardwareRealTimeController");
  const HOBJ program = tree.list(rtc, "Program0");
  tree.property(program, "Mode");
  tree.method(program, "Run@i", &probe);
  const HOBJ descriptions = tree.list(tree.root(), "CameraDescriptions");
  const HOBJ description = tree.list(descriptions, "Standard");
  tree.property(description, "Width");
  tree.method(description, "Copy@is", &probe);
  tree.method(description, "Export@i", &probe);
  const DDFI ddfi(tree.root());

  // The method is found by its signature inside the program list.
  EXPECT_EQ(ddfi.callRTCtrProgramMethod(program, "Run@i"), 0);
  EXPECT_EQ(probe.calls, 1);
  char expected[128];
  // The error names the refused handle as eight hex digits.
  std::snprintf(expected, sizeof(expected), "Invalid RTC handle(0x%08x)", description);
  // A camera description is not a program of the real-time controller, so it is refused.
  EXPECT_EQ(ddfi.callRTCtrProgramMethod(description, "Run@i"), DEV_INVALID_RTC_NUMBER);
  EXPECT_EQ(lastError().message, expected);

  EXPECT_EQ(ddfi.callCameraDescriptionMethod(description, "Copy@is", "copy"), 0);
  EXPECT_EQ(probe.params, std::vector<std::string>{"s:copy"});
  // "Export@i" takes no records, so a null text is passed.
  EXPECT_EQ(ddfi.callCameraDescriptionMethod(description, "Export@i", nullptr), 0);
  // Three calls: Run, Copy and Export.
  EXPECT_EQ(probe.calls, 3);
  std::snprintf(expected, sizeof(expected), "The provided handle(0x%08x) does NOT reference a camera description",
                program);
  EXPECT_EQ(ddfi.callCameraDescriptionMethod(program, "Export@i", nullptr), DMR_CAMERA_DESCRIPTION_INVALID);
  EXPECT_EQ(lastError().message, expected);

  // A device without descriptions and without an I/O subsystem.
  Tree bare;
  bare.list(bare.root(), "Methods");
  bare.list(bare.list(bare.root(), "ImagingSubsystem"), "Requests");
  // Only "Methods" and "Requests" exist, so the other lists and the real-time controller stay
  // unbound.
  const DDFI plain(bare.root());
  // The handle comes from the other tree. The device is refused before the handle is checked,
  // because this device has no descriptions at all.
  EXPECT_EQ(plain.callCameraDescriptionMethod(description, "Export@i", nullptr), DMR_FEATURE_NOT_AVAILABLE);
  EXPECT_EQ(lastError().message, "Camera descriptions are not supported by this device");
  // Without an I/O subsystem no program is bound, so any program handle is refused.
  EXPECT_EQ(plain.callRTCtrProgramMethod(program, "Run@i"), DEV_INVALID_RTC_NUMBER);
}

}  // namespace
}  // namespace kt
