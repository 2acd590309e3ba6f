// One opened simulated camera: its component tree, its requests and the
// acquisition engine (one worker thread) that fills them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/pixel_formats.h"
#include "drivers/gorse/pattern_fill.h"
#include "ktPropHandling.h"

namespace gorse {

// What a device is opened with: its identity as published in "Devices".
struct DeviceIdentity {
  std::string serial;
  std::string product;
  std::string family;
  int32_t deviceId = 0;
  int32_t firmwareVersion = 0;
};

// Request states as published in each request's "State" property.
enum RequestState : int32_t { rsIdle = 0, rsWaiting = 1, rsCapturing = 2, rsReady = 3 };

// The settings one image is taken with, read from a setting list when the
// request is queued.
struct CaptureSettings {
  int32_t format = ibpfMono8;
  int32_t width = 0;
  int32_t height = 0;
  int32_t pattern = tpRamp;
  double frameRate = 0.0;
  int32_t exposure_us = 0;
  double gain_dB = 0.0;
  int32_t bayerParity = -1;
  int32_t offsetX = 0;
  int32_t offsetY = 0;
  kt::PixelFormatLayout layout{};
};

class CameraDevice {
 public:
  // Builds the tree; check root() != INVALID_ID afterwards.
  explicit CameraDevice(const DeviceIdentity& identity);
  ~CameraDevice();
  CameraDevice(const CameraDevice&) = delete;
  CameraDevice& operator=(const CameraDevice&) = delete;

  // The root list of the device's tree (the driver handle).
  HOBJ root() const { return root_; }
  // Stops the engine, wakes every waiting caller and removes the tree.
  void shutDown();
  // The one-shot DriverInit failure code left in "DeviceSpecificData".
  int32_t pendingInitFailure() const;

  // The driver methods. Each answers 0 or a positive value on success and a
  // negative DEV_/DMR_ code on failure.
  int32_t imageRequestSingle(int32_t requestCtrl);
  int32_t imageRequestWaitFor(int32_t timeout_ms, int32_t queue);
  int32_t imageRequestUnlock(int32_t request);
  int32_t imageRequestReset(int32_t requestCtrl, int32_t mode);
  int32_t imageRequestResultQueueElementCount(int32_t queue);
  int32_t imageRequestConfigure(int32_t request);
  int32_t acquisitionStart();
  int32_t acquisitionStop();
  int32_t createSetting(const char* name, const char* parent, int32_t& newHandle);
  int32_t createRequestControl(const char* name, const char* parent, int32_t& newHandle);
  int32_t loadSettings(const char* name, int32_t storageFlags, int32_t scope);
  int32_t saveSettings(const char* name, int32_t storageFlags, int32_t scope);
  int32_t loadSettingsFromDefault();
  int32_t saveSettingsToDefault();
  int32_t saveSystemToDefault();
  void updateDigitalInputs();
  // Methods of a real-time-controller program and of a camera description;
  // `list` is the program's or the description's list.
  int32_t saveProgram(HOBJ list);
  int32_t loadProgram(HOBJ list);
  int32_t copyDescription(HOBJ list, const char* newName);
  int32_t exportDescription(HOBJ list);
  int32_t importDescription(HOBJ list);
  // Grows or shrinks the request list towards "RequestCount"; requests in
  // use are removed once they are free again.
  void applyRequestCount();

 private:
  struct Request;
  struct Faults;

  void buildTree();
  void buildSettingProperties(HOBJ setting);
  void buildRequestControlProperties(HOBJ ctrl);
  HOBJ buildRequest(int32_t index);
  void buildIoSubsystem(HOBJ root);
  void buildCameraDescriptions(HOBJ root);
  void buildDescription(HOBJ entry, const std::string& type, int32_t width, int32_t height);
  // The stored-setting name of a program or description list.
  std::string storedName(const char* kind, HOBJ list) const;
  void buildDeviceSpecificData(HOBJ root);
  void addMethods(HOBJ methods);

  // The request control with the given number, or INVALID_ID.
  HOBJ requestControl(int32_t number) const;
  // Reads and checks the setting named by a request control; 0 or a code.
  int32_t readCaptureSettings(HOBJ ctrl, CaptureSettings& settings, int32_t& queue) const;
  int32_t resultQueueCount() const;

  void engineLoop();
  void captureOne(Request& request, uint64_t frameNumber, bool lost, const Faults& faults);
  Faults readFaults() const;
  // Gives the request memory for the settings' size; 0 or a code.
  int32_t ensureBuffer(Request& request, const CaptureSettings& settings);
  bool withinMemoryLimit(int64_t bytes) const;
  void publishImage(Request& request);
  void updateStatistics(bool error, bool incomplete, int64_t lost);
  // Releases the method-call count on the way out of a method.
  class CallScope;

  DeviceIdentity identity_;
  HOBJ root_ = INVALID_ID;
  HOBJ settingList_ = INVALID_ID;   // ImagingSubsystem/Setting
  HOBJ requestCtrlList_ = INVALID_ID;
  HOBJ requestsList_ = INVALID_ID;
  HOBJ systemList_ = INVALID_ID;
  HOBJ requestCountProp_ = INVALID_ID;
  HOBJ resultQueueCountProp_ = INVALID_ID;
  HOBJ acquisitionModeProp_ = INVALID_ID;
  HOBJ memoryBytesProp_ = INVALID_ID;
  HOBJ memoryLimitProp_ = INVALID_ID;
  HOBJ inputs_[4]{INVALID_ID, INVALID_ID, INVALID_ID, INVALID_ID};
  HOBJ outputs_[4]{INVALID_ID, INVALID_ID, INVALID_ID, INVALID_ID};
  HOBJ dsdList_ = INVALID_ID;
  HOBJ descriptionsList_ = INVALID_ID;
  struct StatisticsProps {
    HOBJ frames = INVALID_ID, fps = INVALID_ID, errors = INVALID_ID, timeouts = INVALID_ID,
         missingData = INVALID_ID, lost = INVALID_ID;
  } stats_;
  PHCallbackHandle requestCountCallback_ = nullptr;

  mutable std::mutex mutex_;               // guards everything below
  std::condition_variable engineWake_;     // the engine waits for work here
  std::condition_variable resultReady_;    // callers of WaitFor wait here
  std::condition_variable callsDone_;      // shutDown waits for method calls here
  std::vector<std::unique_ptr<Request>> requests_;
  std::deque<int32_t> captureQueue_;
  std::vector<std::deque<int32_t>> resultQueues_;
  bool running_ = true;
  bool closing_ = false;
  int activeCalls_ = 0;
  uint64_t nextFrame_ = 0;
  int64_t framesCaptured_ = 0, errorCount_ = 0, timeoutCount_ = 0, missingDataCount_ = 0, lostCount_ = 0;
  std::deque<std::chrono::steady_clock::time_point> recentFrames_;
  std::chrono::steady_clock::time_point lastFrameStart_{};
  std::chrono::steady_clock::time_point opened_;
  std::mutex resizeMutex_;  // one request-list resize at a time

  PatternFill fill_;  // used by the engine thread only
  std::thread engine_;
};

}  // namespace gorse
