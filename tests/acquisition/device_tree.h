// A device opened in this process without a driver library: its component
// tree is built here with exactly the lists, properties and methods a test
// needs, and registered in the active-device table under its root handle.
// The request methods run a small in-process request engine, so that the
// exported acquisition functions can be driven through every path,
// including request data no real camera would publish.
//
// For test programs that link ktdm_core.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ktPropHandling.h"
#include "kt_types.h"

namespace kt_test {

// What a probed method saw at its last call and what it answers.
struct MethodProbe {
  int32_t result = 0;
  int calls = 0;
  std::vector<std::string> params;  // "i:<value>", "s:<text>", "o:<value>"
  int32_t writeBack = 0;            // stored into an in/out record
};

class DeviceTree {
 public:
  struct Options {
    int requestCount = 4;
    bool methods = true;
    bool io = true;              // "IOSubSystem" with "Update@v" and two programs
    bool cameraDescriptions = true;
    bool imageMemoryManager = true;
    bool transferDelay = true;   // the optional "TransferDelay_us"
    bool frameNr64 = false;      // "FrameNr" as a 64-bit property
  };

  DeviceTree() : DeviceTree(Options{}) {}
  explicit DeviceTree(const Options& options);
  ~DeviceTree();
  DeviceTree(const DeviceTree&) = delete;
  DeviceTree& operator=(const DeviceTree&) = delete;

  HOBJ hDrv() const { return root_; }
  HOBJ root() const { return root_; }
  HOBJ requestsList() const { return requests_; }
  HOBJ requestEntry(int n) const { return requestEntries_[static_cast<size_t>(n)].entry; }
  HOBJ settingList() const { return setting_; }
  HOBJ requestCtrlList() const { return requestCtrl_; }
  const std::vector<HOBJ>& programs() const { return programs_; }
  const std::vector<HOBJ>& cameraDescriptions() const { return descriptions_; }

  // Probes of the methods that only pass their arguments on.
  MethodProbe start, stop, configure, reset, createSetting, createRequestControl, loadSettings, saveSettings,
      loadDefault, saveDefault, saveSystem, update, programLoad, programSave, descCopy, descExport, descImport;

  // Publishes an image of the format and size in request n, laid out as the
  // format table says, with pixel bytes (i * 7 + n) & 0xFF. Returns false
  // when the format has no layout.
  bool publishImage(int n, int32_t format, int32_t width, int32_t height);
  // Overwrites single image values as a careless driver might.
  void setImageInt(int n, const char* property, int32_t value, uint32_t index = 0);
  void setImageText(int n, const char* property, const char* value, uint32_t index = 0);
  void setInfoInt(int n, const char* property, int64_t value);
  void setInfoDouble(int n, const char* property, double value);
  void setResult(int n, int32_t result, int32_t state);
  std::vector<unsigned char>& pixels(int n) { return requestEntries_[static_cast<size_t>(n)].pixels; }

  // The request engine: "ImageRequestSingle@ii" takes the lowest free
  // request, fills it (publishImage with the configured format) and queues
  // it as a result; "ImageRequestWaitFor@iii" waits up to its time-out for
  // a result; "ImageRequestUnlock@ii" frees a request.
  void setCaptureFormat(int32_t format, int32_t width, int32_t height);
  int32_t singleResult = 0;  // a negative value is returned instead of queueing
  int waitCalls() const;
  int engineUnlocks() const;

  // Adds n further request entries to the "Requests" list.
  void addRequests(int n);

 private:
  struct RequestEntry {
    HOBJ entry = INVALID_ID;
    HOBJ image = INVALID_ID;
    HOBJ info = INVALID_ID;
    HOBJ state = INVALID_ID;
    HOBJ result = INVALID_ID;
    bool busy = false;
    std::vector<unsigned char> pixels;
  };

  static int32_t single(HOBJ, CompParam* params, uint32_t count, void* user);
  static int32_t waitFor(HOBJ, CompParam* params, uint32_t count, void* user);
  static int32_t unlock(HOBJ, CompParam* params, uint32_t count, void* user);
  static int32_t queueCount(HOBJ, CompParam* params, uint32_t count, void* user);

  void addRequest();

  Options options_;
  HOBJ root_ = INVALID_ID;
  HOBJ requests_ = INVALID_ID;
  HOBJ setting_ = INVALID_ID;
  HOBJ requestCtrl_ = INVALID_ID;
  std::vector<HOBJ> programs_;
  std::vector<HOBJ> descriptions_;
  std::deque<RequestEntry> requestEntries_;

  mutable std::mutex engineMutex_;
  std::condition_variable resultReady_;
  std::deque<int> results_;
  int32_t captureFormat_ = 1;  // ibpfMono8
  int32_t captureWidth_ = 8;
  int32_t captureHeight_ = 4;
  int waitCalls_ = 0;
  int unlocks_ = 0;
};

// Property reads of the component-tree library (phPropGetVal) made by this
// process since the counter was last reset.
void resetPropertyReads();
int propertyReads();

// While set, every changed counter the device manager asks for reads 0.
void reportZeroChangedCounters(bool zero);

}  // namespace kt_test
