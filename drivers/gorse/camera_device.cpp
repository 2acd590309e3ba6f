/*
 * Simulates a camera as a property tree that one engine thread fills. The constructor builds the
 * tree, loads the settings stored for this serial and starts the engine; tree methods reach the
 * device through trampolines. ImageRequestSingle queues a request as Waiting, and the engine
 * captures it and appends it as Ready to its result queue. ImageRequestWaitFor hands it out, and
 * ImageRequestUnlock or ImageRequestReset make it Idle again. mutex_ guards the queues, request
 * states and counters. Tree values are written outside it while the request is marked rsReserved.
 * shutDown waits for running calls before deleting the tree.
 */
#include "drivers/gorse/camera_device.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "drivers/gorse/driver_log.h"
#include "drivers/gorse/tree.h"

namespace gorse {
namespace {

using Clock = std::chrono::steady_clock;

// Default Width and Height of every new setting, and the fallbacks when a setting's property
// cannot be read.
constexpr int32_t kDefaultWidth = 640;
constexpr int32_t kDefaultHeight = 480;
// Upper bound for image width, height, both offsets and a described sensor's size.
constexpr int32_t kMaxSize = 16384;
// Upper bound of RequestCount; applyRequestCount clamps to it as well.
constexpr int32_t kMaxRequests = 256;
// resultQueues_ always holds this many queues. ResultQueueCount only decides how many queue
// numbers are accepted.
constexpr int32_t kMaxResultQueues = 8;
// DigitalInput i takes the value of DigitalOutput i when Update@v runs.
constexpr int32_t kDigitalLines = 4;
// Internal request states besides the published ones: reserved by a caller
// that is publishing its new state before the request moves on.
constexpr int32_t rsReserved = 100;

// The pixel formats a setting accepts, by their short names.
const std::vector<IntChoice>& pixelFormatChoices() {
  // Built once, on the first call, from every value in the range that isKnownPixelFormat accepts.
  // The same list serves each setting's PixelFormat and, with Raw added, each request's
  // PixelFormat.
  static const std::vector<IntChoice> choices = [] {
    std::vector<IntChoice> list;
    for (int32_t v = ibpfMono8; v <= ibpfRGB888Planar; ++v) {
      if (!kt::isKnownPixelFormat(v)) continue;
      list.emplace_back(kt::pixelFormatName(v) + 4, v);  // without the "ibpf" prefix
    }
    return list;
  }();
  return choices;
}

// Covers tpRamp to tpMovingBars; readCaptureSettings rejects a pattern outside that range.
const std::vector<IntChoice> kPatternChoices = {{"Ramp", tpRamp}, {"ColourBars", tpColourBars}, {"MovingBars", tpMovingBars}};
// -1 stands for a mono sensor; publishImage copies the setting's value into the request unchanged.
const std::vector<IntChoice> kBayerChoices = {
    {"None", -1}, {"GreenRed", 0}, {"RedGreen", 1}, {"BlueGreen", 2}, {"GreenBlue", 3}};
// rsReserved has no name here because it is never written to a State property.
const std::vector<IntChoice> kStateChoices = {
    {"Idle", rsIdle}, {"Waiting", rsWaiting}, {"Capturing", rsCapturing}, {"Ready", rsReady}};
// Read once by the constructor: mode 0 starts with the engine running, mode 1 leaves it stopped
// until AcquisitionStart.
const std::vector<IntChoice> kAcquisitionModeChoices = {{"Continuous", 0}, {"OnStart", 1}};

constexpr uint32_t kRW = PH_CF_READ | PH_CF_WRITE;
constexpr uint32_t kRO = PH_CF_READ;

// Releases the buffers that ensureBuffer takes from std::aligned_alloc; such memory is released
// with std::free.
void freeBuffer(uint8_t* p) { std::free(p); }

// Names of settings and request controls: printable, no path separator.
bool validEntryName(const char* name) {
  // Accepts 1 to 64 bytes with no control character, DEL, '/' or backslash. Bytes above 0x7F pass,
  // so "Night shot" is valid and "a/b" is not.
  if (name == nullptr || *name == '\0' || std::strlen(name) > 64) return false;
  for (const char* p = name; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  }
  return true;
}

// True when at least one of the file, native, RAM or default storage bits is set and the scope is
// global or user; flags of 0 fail.
bool validStorage(int32_t storageFlags, int32_t scope) {
  const int32_t storages = PH_SF_FILE | PH_SF_NATIVE | PH_SF_RAM | PH_SF_DEFAULT;
  return (storageFlags & storages) != 0 && (scope == PH_SCOPE_GLOBAL || scope == PH_SCOPE_USER);
}

// Method trampolines: the user data is the CameraDevice.
CameraDevice& self(void* user) { return *static_cast<CameraDevice*>(user); }

// Each trampoline reads its arguments by position and returns DEV_WRONG_INPUT_PARAM_COUNT when one
// cannot be read. Otherwise the member's result becomes the method's result, here the number of
// the queued request.
int32_t mSingle(HOBJ, CompParam* p, uint32_t n, void* u) {
  int32_t ctrl = 0;
  if (!intArg(p, n, 0, ctrl)) return DEV_WRONG_INPUT_PARAM_COUNT;
  return self(u).imageRequestSingle(ctrl);
}
// Argument 0 is the timeout in milliseconds, argument 1 the result queue.
int32_t mWaitFor(HOBJ, CompParam* p, uint32_t n, void* u) {
  int32_t timeout = 0, queue = 0;
  if (!intArg(p, n, 0, timeout) || !intArg(p, n, 1, queue)) return DEV_WRONG_INPUT_PARAM_COUNT;
  return self(u).imageRequestWaitFor(timeout, queue);
}
int32_t mUnlock(HOBJ, CompParam* p, uint32_t n, void* u) {
  int32_t nr = 0;
  if (!intArg(p, n, 0, nr)) return DEV_WRONG_INPUT_PARAM_COUNT;
  return self(u).imageRequestUnlock(nr);
}
// Argument 0 is the request control number, argument 1 the mode that imageRequestReset checks.
int32_t mReset(HOBJ, CompParam* p, uint32_t n, void* u) {
  int32_t ctrl = 0, mode = 0;
  if (!intArg(p, n, 0, ctrl) || !intArg(p, n, 1, mode)) return DEV_WRONG_INPUT_PARAM_COUNT;
  return self(u).imageRequestReset(ctrl, mode);
}
int32_t mQueueCount(HOBJ, CompParam* p, uint32_t n, void* u) {
  int32_t queue = 0;
  if (!intArg(p, n, 0, queue)) return DEV_WRONG_INPUT_PARAM_COUNT;
  return self(u).imageRequestResultQueueElementCount(queue);
}
int32_t mConfigure(HOBJ, CompParam* p, uint32_t n, void* u) {
  int32_t nr = 0;
  if (!intArg(p, n, 0, nr)) return DEV_WRONG_INPUT_PARAM_COUNT;
  return self(u).imageRequestConfigure(nr);
}
int32_t mStart(HOBJ, CompParam*, uint32_t, void* u) { return self(u).acquisitionStart(); }
int32_t mStop(HOBJ, CompParam*, uint32_t, void* u) { return self(u).acquisitionStop(); }
// Shared by CreateSetting and CreateRequestControl. The name is required, and the parent is taken
// only when a second argument exists and is text. On success setInOut writes the new entry's
// handle back into the parameters.
int32_t createCommon(CompParam* p, uint32_t n, void* u, bool setting) {
  const char* name = nullptr;
  const char* parent = nullptr;
  if (!textArg(p, n, 0, name)) return DEV_WRONG_INPUT_PARAM_COUNT;
  if (n > 1 && p[1].type == PH_PARAM_TEXT) parent = p[1].value.textValue;
  int32_t handle = -1;
  const int32_t r = setting ? self(u).createSetting(name, parent, handle) : self(u).createRequestControl(name, parent, handle);
  if (r == 0) setInOut(p, n, handle);
  return r;
}
int32_t mCreateSetting(HOBJ, CompParam* p, uint32_t n, void* u) { return createCommon(p, n, u, true); }
int32_t mCreateRequestControl(HOBJ, CompParam* p, uint32_t n, void* u) { return createCommon(p, n, u, false); }
// Reads name, flags and scope from the first three arguments; a non-zero result lets the callers
// return at once.
int32_t storageArgs(CompParam* p, uint32_t n, const char*& name, int32_t& flags, int32_t& scope) {
  if (!textArg(p, n, 0, name) || !intArg(p, n, 1, flags) || !intArg(p, n, 2, scope)) return DEV_WRONG_INPUT_PARAM_COUNT;
  return 0;
}
int32_t mLoadSettings(HOBJ, CompParam* p, uint32_t n, void* u) {
  const char* name = nullptr;
  int32_t flags = 0, scope = 0;
  if (const int32_t r = storageArgs(p, n, name, flags, scope)) return r;
  return self(u).loadSettings(name, flags, scope);
}
int32_t mSaveSettings(HOBJ, CompParam* p, uint32_t n, void* u) {
  const char* name = nullptr;
  int32_t flags = 0, scope = 0;
  if (const int32_t r = storageArgs(p, n, name, flags, scope)) return r;
  return self(u).saveSettings(name, flags, scope);
}
int32_t mLoadDefault(HOBJ, CompParam*, uint32_t, void* u) { return self(u).loadSettingsFromDefault(); }
int32_t mSaveDefault(HOBJ, CompParam*, uint32_t, void* u) { return self(u).saveSettingsToDefault(); }
int32_t mSaveSystem(HOBJ, CompParam*, uint32_t, void* u) { return self(u).saveSystemToDefault(); }
int32_t mUpdate(HOBJ, CompParam*, uint32_t, void* u) {
  self(u).updateDigitalInputs();
  return 0;
}

// The list holding a method: that of a program or a description.
HOBJ holderOf(HOBJ method) {
  // Asks the tree for the method's parent, so one trampoline serves every program list and every
  // description list. A failed query yields INVALID_ID.
  CompParam out{};
  if (phCompGetParam(method, PH_QUERY_PARENT, nullptr, 0, &out, 1, kOwner) != 0) return INVALID_ID;
  return static_cast<HOBJ>(out.value.intValue);
}
int32_t mProgramLoad(HOBJ m, CompParam*, uint32_t, void* u) { return self(u).loadProgram(holderOf(m)); }
int32_t mProgramSave(HOBJ m, CompParam*, uint32_t, void* u) { return self(u).saveProgram(holderOf(m)); }
// A missing name gives the description error rather than DEV_WRONG_INPUT_PARAM_COUNT.
int32_t mDescriptionCopy(HOBJ m, CompParam* p, uint32_t n, void* u) {
  const char* name = nullptr;
  if (!textArg(p, n, 0, name)) return DMR_CAMERA_DESCRIPTION_INVALID_PARAMETER;
  return self(u).copyDescription(holderOf(m), name);
}
int32_t mDescriptionExport(HOBJ m, CompParam*, uint32_t, void* u) { return self(u).exportDescription(holderOf(m)); }
int32_t mDescriptionImport(HOBJ m, CompParam*, uint32_t, void* u) { return self(u).importDescription(holderOf(m)); }

// Attached to RequestCount, so every change of that property resizes the request list.
void requestCountChanged(int32_t, HOBJ, void* user) { self(user).applyRequestCount(); }

}  // namespace

// applyRequestCount looks up the handles of the request's tree properties once, so the engine
// writes results without searching paths for every frame. index equals the position in requests_,
// which only grows and shrinks at its end.
struct CameraDevice::Request {
  int32_t index = 0;
  HOBJ entry = INVALID_ID;
  // "Image"
  HOBJ pixelFormat = INVALID_ID, data = INVALID_ID, size = INVALID_ID, channelCount = INVALID_ID,
       bytesPerPixel = INVALID_ID, width = INVALID_ID, height = INVALID_ID, bayer = INVALID_ID,
       pixelPitch = INVALID_ID, linePitch = INVALID_ID, channelDesc = INVALID_ID, channelOffset = INVALID_ID;
  // "Info"
  HOBJ frameNr = INVALID_ID, timeStamp = INVALID_ID, frameId = INVALID_ID, exposeStart = INVALID_ID,
       transferDelay = INVALID_ID, exposeTime = INVALID_ID, imageAverage = INVALID_ID, gain = INVALID_ID,
       videoChannel = INVALID_ID, cameraOutput = INVALID_ID, lineCounter = INVALID_ID, missingData = INVALID_ID;
  HOBJ state = INVALID_ID, result = INVALID_ID;

  // The state the device works with, guarded by mutex_. It may be rsReserved while the tree's
  // State still shows the previous value.
  int32_t st = rsIdle;
  bool delivered = false;  // handed to the caller by WaitFor and not unlocked yet
  // The request control number the request was queued with; ImageRequestReset cancels requests by
  // this number.
  int32_t ctrl = 0;
  // Index into resultQueues_, taken from the request control when the request is queued.
  int32_t queue = 0;
  // A copy made when the request is queued or configured, so later changes to the setting do not
  // reach this request.
  CaptureSettings settings;
  // 64-byte aligned pixel memory, kept between captures and reallocated only when the data size
  // changes.
  std::unique_ptr<uint8_t, void (*)(uint8_t*)> buffer{nullptr, &freeBuffer};
  // The data size asked for, not the rounded allocation; the AllocatedBytes total adds up these
  // values.
  int64_t bufferSize = 0;
  // What the "Image" list shows.
  int32_t shownFormat = 0, shownWidth = 0, shownHeight = 0, shownBayer = -2;
  const void* shownData = nullptr;
};

// A snapshot of the DeviceSpecificData switches, taken once per engine pass.
struct CameraDevice::Faults {
  int32_t dropFrames = 0;
  int32_t failNextRequest = 0;
  bool stall = false;
  double missingData_pc = 0.0;
  int32_t fillDelay_ms = 0;
  // Kept so that the engine can set DropFrames and FailNextRequest back to 0 once they have acted,
  // which makes each of them act once.
  HOBJ dropProp = INVALID_ID, failProp = INVALID_ID;
};

// Counts the public calls in progress, under mutex_. shutDown waits until the count is zero before
// it deletes the tree those calls use.
class CameraDevice::CallScope {
 public:
  explicit CallScope(CameraDevice& device) : device_(device) {
    std::lock_guard<std::mutex> lock(device_.mutex_);
    ++device_.activeCalls_;
  }
  ~CallScope() {
    std::lock_guard<std::mutex> lock(device_.mutex_);
    // Only the last call to leave wakes shutDown.
    if (--device_.activeCalls_ == 0) device_.callsDone_.notify_all();
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  CameraDevice& device_;
};

// The order matters. The tree must exist before stored settings are loaded into it, and stored
// system settings must be loaded before applyRequestCount reads RequestCount. The engine starts
// last, once every member it reads is set.
CameraDevice::CameraDevice(const DeviceIdentity& identity) : identity_(identity), opened_(Clock::now()) {
  buildTree();
  // Without a root list there is no result queue, no request and no engine thread.
  if (root_ == INVALID_ID) return;
  resultQueues_.resize(kMaxResultQueues);
  // Settings stored as this device's defaults are what it starts with.
  const std::string defaultName = "ktGorse_" + identity_.serial;
  // A failed load is logged and the device still opens.
  if (phSettingIsAvailable(defaultName.c_str(), PH_SF_DEFAULT, PH_SCOPE_USER, kOwner) == 0) {
    const int status = phSettingLoad(settingList_, defaultName.c_str(), PH_SF_DEFAULT, PH_SCOPE_USER, kOwner);
    if (status != 0) logLine("%s: the default settings of %s could not be loaded (%d).", "CameraDevice", identity_.serial.c_str(), status);
  }
  const std::string systemName = defaultName + "_System";
  if (phSettingIsAvailable(systemName.c_str(), PH_SF_DEFAULT, PH_SCOPE_USER, kOwner) == 0) {
    // The System list holds RequestCount, ResultQueueCount and the acquisition mode, so stored
    // values here shape the device before applyRequestCount and the running_ decision.
    phSettingLoad(systemList_, systemName.c_str(), PH_SF_DEFAULT, PH_SCOPE_USER, kOwner);
  }
  applyRequestCount();
  CompParam user{};
  user.type = PH_PARAM_POINTER;
  user.value.pointerValue = this;
  // The callback carries this device as its user pointer. It is attached only when it could be
  // created, and shutDown deletes it before the tree goes.
  if (phCallbackCreate(&requestCountChanged, &user, 1, &requestCountCallback_, kOwner) == 0) {
    phCallbackAttach(requestCountProp_, requestCountCallback_, kOwner);
  }
  running_ = getInt(acquisitionModeProp_, 0) == 0;
  // Started last, because engineLoop reads requests_, the queues and running_ at once.
  engine_ = std::thread([this] { engineLoop(); });
}

CameraDevice::~CameraDevice() { shutDown(); }

// Stops the engine, deletes the RequestCount callback, waits for calls in progress, then deletes
// the tree and finally the requests. After this no thread touches a handle or a buffer once it is
// gone.
void CameraDevice::shutDown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second call, such as the destructor's after an explicit shutDown, finds everything already
    // gone and returns.
    if (closing_ && !engine_.joinable() && root_ == INVALID_ID) return;
    closing_ = true;
  }
  // Both wakes are needed: the engine may sleep on engineWake_ and callers of ImageRequestWaitFor
  // on resultReady_, and both predicates test closing_.
  engineWake_.notify_all();
  resultReady_.notify_all();
  if (engine_.joinable()) engine_.join();
  if (requestCountCallback_ != nullptr) {
    phCallbackDelete(requestCountCallback_, kOwner);
    requestCountCallback_ = nullptr;
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // A caller blocked in ImageRequestWaitFor has just been woken and returns
    // DEV_WAIT_FOR_REQUEST_FAILED, so this wait ends.
    callsDone_.wait(lock, [this] { return activeCalls_ == 0; });
  }
  if (root_ != INVALID_ID) {
    phListDelete(root_, kOwner);
    root_ = INVALID_ID;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // The requests, and their buffers with them, are freed only after the engine has stopped, so no
  // capture can still be writing into one.
  requests_.clear();
}

// Returns the FailNextDriverInit switch, or 0 when it cannot be read.
int32_t CameraDevice::pendingInitFailure() const {
  return getInt(findPath(dsdList_, "FailNextDriverInit"), 0);
}

// ---------------------------------------------------------------------------
// The tree

void CameraDevice::buildTree() {
  // Builds the whole tree below a root list named after the serial. The handles kept in members
  // are what the rest of the class reads and writes.
  const std::string rootName = "ktGorse_" + identity_.serial;
  HOBJ root = INVALID_ID;
  // Only a failure to create the root leaves root_ at INVALID_ID, which the constructor tests.
  if (phListCreate(&root, rootName.c_str(), 0, PH_CF_READ, kOwner) != 0) return;

  const HOBJ methods = createList(root, "Methods", "The functions of this device");
  addMethods(methods);

  const HOBJ imaging = createList(root, "ImagingSubsystem", "Image settings, request control and requests");
  settingList_ = createList(imaging, "Setting", "The named settings an image is taken with");
  buildSettingProperties(createList(settingList_, "Base", "The base setting every other setting derives from"));
  requestCtrlList_ = createList(imaging, "ImageRequestCtrl", "Request controls: which setting and result queue a request uses");
  buildRequestControlProperties(createList(requestCtrlList_, "Base", "The base request control"));
  requestsList_ = createList(imaging, "Requests", "The image requests; the index of an entry is its request number");
  const HOBJ memory = createList(imaging, "ImageMemoryManager", "The memory of the request buffers");
  memoryBytesProp_ = createInt64(memory, "AllocatedBytes", 0, kRO, "Bytes of image memory held by the requests");
  createInt(memory, "Alignment", 64, kRO, "Alignment of every request buffer in bytes");
  // withinMemoryLimit reads this value in MiB: the default of 4096 allows 4294967296 bytes per
  // request.
  memoryLimitProp_ = createInt(memory, "RequestMemoryLimit_MB", 4096, kRW, "The most memory one request may hold, in MiB");
  setIntLimits(memoryLimitProp_, 1, 65536);

  const HOBJ info = createList(root, "Info", "Information about the device");
  createText(info, "Product", identity_.product, kRO);
  createText(info, "Serial", identity_.serial, kRO);
  createText(info, "Family", identity_.family, kRO);
  createInt(info, "DeviceID", identity_.deviceId, kRO);
  createInt(info, "FirmwareVersion", identity_.firmwareVersion, kRO);
  createText(info, "DeviceDriverVersion", "1.0.0.0", kRO);
  createText(info, "SensorType", "Simulated", kRO);

  const HOBJ statistics = createList(root, "Statistics", "Counters of the acquisition");
  stats_.frames = createInt64(statistics, "FramesCount", 0, kRO, "Images captured since the device was opened");
  stats_.fps = createDouble(statistics, "FramesPerSecond", 0.0, kRO, "Images captured during the last second");
  stats_.errors = createInt64(statistics, "ErrorCount", 0, kRO, "Requests that ended with an error");
  stats_.timeouts = createInt64(statistics, "TimedOutRequestsCount", 0, kRO, "Waits for a result that timed out");
  stats_.missingData = createInt64(statistics, "FramesIncompleteCount", 0, kRO, "Images with missing data");
  stats_.lost = createInt64(statistics, "LostFramesCount", 0, kRO, "Frames the camera lost");

  systemList_ = createList(root, "System", "Settings of the device as a whole");
  // Changes reach applyRequestCount through the requestCountChanged callback.
  requestCountProp_ = createInt(systemList_, "RequestCount", 4, kRW, "Number of image requests");
  setIntLimits(requestCountProp_, 1, kMaxRequests);
  // Lowering it makes higher queue numbers fail with DMR_INVALID_QUEUE_SELECTION; results already
  // in such a queue stay there.
  resultQueueCountProp_ = createInt(systemList_, "ResultQueueCount", 1, kRW, "Number of result queues");
  setIntLimits(resultQueueCountProp_, 1, kMaxResultQueues);
  acquisitionModeProp_ = createInt(systemList_, "AcquisitionStartStopBehaviour", 0, kRW,
                                   "Continuous: queued requests are filled until AcquisitionStop; "
                                   "OnStart: only between AcquisitionStart and AcquisitionStop");
  setIntDictionary(acquisitionModeProp_, kAcquisitionModeChoices);

  buildIoSubsystem(root);
  buildCameraDescriptions(root);
  buildDeviceSpecificData(root);
  // Set only after every part is built.
  root_ = root;
}

// Every method gets this device as user data, which the trampolines cast back.
void CameraDevice::addMethods(HOBJ methods) {
  void* me = this;
  createMethod(methods, "AcquisitionStart@i", &mStart, me, "Starts filling queued requests");
  createMethod(methods, "AcquisitionStop@i", &mStop, me, "Stops filling requests after the current one");
  createMethod(methods, "CreateRequestControl@iss", &mCreateRequestControl, me, "Creates a request control");
  createMethod(methods, "CreateSetting@iss", &mCreateSetting, me, "Creates a setting from a parent setting");
  createMethod(methods, "ImageRequestConfigure@ii", &mConfigure, me, "Prepares the memory of a free request");
  createMethod(methods, "ImageRequestResultQueueElementCount@ii", &mQueueCount, me, "Results waiting in a queue");
  createMethod(methods, "ImageRequestReset@iii", &mReset, me, "Cancels queued requests");
  createMethod(methods, "ImageRequestSingle@ii", &mSingle, me, "Queues a free request for one image");
  createMethod(methods, "ImageRequestUnlock@ii", &mUnlock, me, "Returns a request to the free pool");
  createMethod(methods, "ImageRequestWaitFor@iii", &mWaitFor, me, "Waits for the oldest result of a queue");
  createMethod(methods, "LoadSettings@isii", &mLoadSettings, me, "Loads stored settings");
  createMethod(methods, "LoadSettingsFromDefault@i", &mLoadDefault, me, "Loads the settings stored as default");
  createMethod(methods, "SaveSettings@isii", &mSaveSettings, me, "Stores the settings");
  createMethod(methods, "SaveSettingsToDefault@i", &mSaveDefault, me, "Stores the settings as default");
  createMethod(methods, "SaveSystemToDefault@i", &mSaveSystem, me, "Stores the system settings as default");
}

// Also called by createSetting, so every setting has the same properties as Base.
void CameraDevice::buildSettingProperties(HOBJ setting) {
  HOBJ p = createInt(setting, "Width", kDefaultWidth, kRW, "Image width in pixels");
  setIntLimits(p, 1, kMaxSize);
  p = createInt(setting, "Height", kDefaultHeight, kRW, "Image height in lines");
  setIntLimits(p, 1, kMaxSize);
  p = createInt(setting, "OffsetX", 0, kRW, "Horizontal position of the image in the pattern (multiple of 4)");
  // Step 4, which matches the multiple-of-4 check in readCaptureSettings.
  setIntLimits(p, 0, kMaxSize, 4);
  p = createInt(setting, "OffsetY", 0, kRW, "Vertical position of the image in the pattern");
  setIntLimits(p, 0, kMaxSize);
  p = createInt(setting, "PixelFormat", ibpfMono8, kRW, "Pixel format of the images");
  setIntDictionary(p, pixelFormatChoices());
  p = createInt(setting, "TestPattern", tpRamp, kRW, "The picture the camera produces");
  setIntDictionary(p, kPatternChoices);
  // 0 turns pacing off in engineLoop, so frames follow as fast as requests are queued.
  p = createDouble(setting, "FrameRate_Hz", 0.0, kRW, "Images per second; 0 = as fast as possible");
  setDoubleLimits(p, 0.0, 10000.0);
  p = createInt(setting, "Exposure_us", 10000, kRW, "Exposure time in microseconds");
  setIntLimits(p, 1, 10000000);
  p = createDouble(setting, "Gain_dB", 0.0, kRW, "Gain in dB");
  setDoubleLimits(p, 0.0, 48.0);
  p = createInt(setting, "BayerMosaicParity", -1, kRW, "Colour filter parity of the sensor; None for a mono sensor");
  setIntDictionary(p, kBayerChoices);
}

// Shared by Base and by every control that createRequestControl makes.
void CameraDevice::buildRequestControlProperties(HOBJ ctrl) {
  createText(ctrl, "Setting", "Base", kRW, "Name of the setting the requests of this control use");
  const HOBJ q = createInt(ctrl, "ResultQueue", 0, kRW, "The result queue the requests of this control end in");
  // The limit admits all eight queues; readCaptureSettings also rejects numbers at or above
  // ResultQueueCount.
  setIntLimits(q, 0, kMaxResultQueues - 1);
}

// Creates the "Request<index>" entry with its Image and Info lists. Only a failure of the entry
// itself returns INVALID_ID, and applyRequestCount then stops adding requests.
HOBJ CameraDevice::buildRequest(int32_t index) {
  const std::string name = "Request" + std::to_string(index);
  const HOBJ entry = createList(requestsList_, name.c_str());
  if (entry == INVALID_ID) return INVALID_ID;
  const HOBJ image = createList(entry, "Image", "The image of this request");
  createInt(image, "PixelFormat", 0, kRO);
  {
    // The dictionary lets the format be read as its name.
    const HOBJ pf = findPath(image, "PixelFormat");
    std::vector<IntChoice> choices = pixelFormatChoices();
    // Raw can be shown for a request but is rejected as a setting's format.
    choices.emplace_back("Raw", ibpfRaw);
    setIntDictionary(pf, choices);
  }
  createPointer(image, "Data", kRO, "Address of the first byte of the pixel data");
  createInt(image, "Size", 0, kRO, "Bytes of pixel data");
  createInt(image, "ChannelCount", 0, kRO);
  createInt(image, "BytesPerPixel", 0, kRO);
  createInt(image, "Width", 0, kRO);
  createInt(image, "Height", 0, kRO);
  const HOBJ bayer = createInt(image, "BayerMosaicParity", -1, kRO);
  setIntDictionary(bayer, kBayerChoices);
  createArray(image, "PixelPitch", PH_VT_INT32, 0, kRO);
  createArray(image, "LinePitch", PH_VT_INT32, 0, kRO);
  createArray(image, "ChannelDesc", PH_VT_STRING, 0, kRO);
  createArray(image, "ChannelOffset", PH_VT_INT32, 0, kRO);

  const HOBJ info = createList(entry, "Info", "What the camera recorded about this image");
  // -1 marks a value that has not been captured yet; captureOne overwrites these for every request
  // it fills.
  createInt64(info, "FrameNr", -1, kRO, "Number of the frame since the device was opened");
  createInt64(info, "TimeStamp_us", -1, kRO, "Start of the exposure in microseconds since the device was opened");
  createInt64(info, "FrameID", -1, kRO, "Identifier of the frame");
  createInt(info, "ExposeStart_us", -1, kRO);
  createInt(info, "TransferDelay_us", -1, kRO);
  createInt(info, "ExposeTime_us", -1, kRO);
  createDouble(info, "ImageAverage", -1.0, kRO);
  createDouble(info, "Gain_dB", -1.0, kRO);
  createInt(info, "VideoChannel", 0, kRO);
  createInt(info, "CameraOutputUsed", 0, kRO);
  createInt(info, "LineCounter", -1, kRO);
  createDouble(info, "MissingData_pc", 0.0, kRO);

  // Holds the published state; the device's own copy is Request::st.
  const HOBJ state = createInt(entry, "State", rsIdle, kRO, "Idle, Waiting, Capturing or Ready");
  setIntDictionary(state, kStateChoices);
  createInt(entry, "Result", 0, kRO, "0 for a complete image, else a negative error code");
  return entry;
}

// Four inputs and four outputs. Outputs accept only 0 and 1, and inputs change only through
// Update@v.
void CameraDevice::buildIoSubsystem(HOBJ root) {
  const HOBJ io = createList(root, "IOSubSystem", "Digital inputs and outputs and the real-time controller");
  createMethod(io, "Update@v", &mUpdate, this, "Reads the digital inputs");
  const HOBJ inputs = createList(io, "DigitalInputs", "The inputs, wired to the outputs; read by Update@v");
  const HOBJ outputs = createList(io, "DigitalOutputs", "The outputs");
  for (int i = 0; i < kDigitalLines; ++i) {
    const std::string in = "DigitalInput" + std::to_string(i);
    const std::string out = "DigitalOutput" + std::to_string(i);
    inputs_[i] = createInt(inputs, in.c_str(), 0, kRO);
    outputs_[i] = createInt(outputs, out.c_str(), 0, kRW);
    setIntLimits(outputs_[i], 0, 1);
  }
  const HOBJ controller = createList(io, "HardwareRealTimeController", "Programs of the real-time controller");
  // Two program lists, HRTCtrl_0 and HRTCtrl_1. Their Load@i and Save@i find the list they belong
  // to through holderOf.
  for (int i = 0; i < 2; ++i) {
    const std::string name = "HRTCtrl_" + std::to_string(i);
    const HOBJ program = createList(controller, name.c_str(), "A program of the real-time controller");
    const HOBJ mode = createInt(program, "Mode", 0, kRW, "Off or Run");
    setIntDictionary(mode, {{"Off", 0}, {"Run", 1}});
    createText(program, "Program", "", kRW, "The program's steps, one per line");
    createMethod(program, "Load@i", &mProgramLoad, this, "Loads the program stored for this device");
    createMethod(program, "Save@i", &mProgramSave, this, "Stores the program for this device");
  }
}

// Shared by the initial description and by copyDescription, so a copy has the same properties and
// methods as the original.
void CameraDevice::buildDescription(HOBJ entry, const std::string& type, int32_t width, int32_t height) {
  createText(entry, "Type", type, kRW, "The kind of camera described");
  HOBJ p = createInt(entry, "SensorWidth", width, kRW, "Width of the described sensor");
  setIntLimits(p, 1, kMaxSize);
  p = createInt(entry, "SensorHeight", height, kRW, "Height of the described sensor");
  setIntLimits(p, 1, kMaxSize);
  createMethod(entry, "Copy@is", &mDescriptionCopy, this, "Copies this description under a new name");
  createMethod(entry, "Export@i", &mDescriptionExport, this, "Stores this description in a file");
  createMethod(entry, "Import@i", &mDescriptionImport, this, "Loads this description from its file");
}

void CameraDevice::buildCameraDescriptions(HOBJ root) {
  descriptionsList_ = createList(root, "CameraDescriptions", "Descriptions of the cameras this device can stand for");
  buildDescription(createList(descriptionsList_, "Standard_GorseCam", "The simulated camera itself"), "Standard",
                   4096, 4096);
}

// Example: serial "G1", kind "RTC" and list "HRTCtrl_0" give "ktGorse_G1_RTC_HRTCtrl_0".
std::string CameraDevice::storedName(const char* kind, HOBJ list) const {
  return "ktGorse_" + identity_.serial + "_" + kind + "_" + nameOf(list);
}

// Programs are kept in default storage under the user scope, each under its own name.
int32_t CameraDevice::saveProgram(HOBJ list) {
  CallScope call(*this);
  return phSettingSave(list, storedName("RTC", list).c_str(), PH_SF_DEFAULT, PH_SCOPE_USER, kOwner);
}

int32_t CameraDevice::loadProgram(HOBJ list) {
  CallScope call(*this);
  return phSettingLoad(list, storedName("RTC", list).c_str(), PH_SF_DEFAULT, PH_SCOPE_USER, kOwner);
}

// Copies only the Type and the sensor size into a fresh entry. A name that is invalid or already
// used fails before anything is created.
int32_t CameraDevice::copyDescription(HOBJ list, const char* newName) {
  CallScope call(*this);
  if (!validEntryName(newName) || findPath(descriptionsList_, newName) != INVALID_ID) {
    return DMR_CAMERA_DESCRIPTION_INVALID_PARAMETER;
  }
  const HOBJ entry = createList(descriptionsList_, newName, "A copy of a camera description");
  if (entry == INVALID_ID) return DMR_CAMERA_DESCRIPTION_INVALID_PARAMETER;
  // A size that cannot be read falls back to 1.
  buildDescription(entry, getText(findPath(list, "Type")), getInt(findPath(list, "SensorWidth"), 1),
                   getInt(findPath(list, "SensorHeight"), 1));
  return 0;
}

// Descriptions go to file storage, not default storage as programs do.
int32_t CameraDevice::exportDescription(HOBJ list) {
  CallScope call(*this);
  return phSettingSave(list, storedName("Description", list).c_str(), PH_SF_FILE, PH_SCOPE_USER, kOwner);
}

int32_t CameraDevice::importDescription(HOBJ list) {
  CallScope call(*this);
  return phSettingLoad(list, storedName("Description", list).c_str(), PH_SF_FILE, PH_SCOPE_USER, kOwner);
}

// The engine reads these before every capture; DropFrames and FailNextRequest return to 0 after
// they act.
void CameraDevice::buildDeviceSpecificData(HOBJ root) {
  dsdList_ = createList(root, "DeviceSpecificData", "Switches that make the simulated camera misbehave, for tests");
  HOBJ p = createInt(dsdList_, "DropFrames", 0, kRW, "The next n frames are lost");
  setIntLimits(p, 0, 1000000);
  // Unlimited: any non-zero value, positive ones included, becomes the request's Result.
  createInt(dsdList_, "FailNextRequest", 0, kRW, "A non-zero value becomes the result of the next request");
  p = createInt(dsdList_, "Stall", 0, kRW, "1: no request is filled, waits time out");
  setIntLimits(p, 0, 1);
  p = createDouble(dsdList_, "MissingData_pc", 0.0, kRW, "Percentage of lines missing from every image");
  setDoubleLimits(p, 0.0, 100.0);
  p = createInt(dsdList_, "FillDelay_ms", 0, kRW, "Delay before every image is filled");
  setIntLimits(p, 0, 60000);
  // Read only through pendingInitFailure in this file.
  createInt(dsdList_, "FailNextDriverInit", 0, kRW, "A non-zero value becomes the result of the next opening");
}

// ---------------------------------------------------------------------------
// Requests

void CameraDevice::applyRequestCount() {
  // Makes requests_ match RequestCount. resizeMutex_ keeps concurrent resizes from the
  // constructor, the callback, Unlock and Reset from building the same indices. The tree entries
  // are built without mutex_, so capturing and waiting go on meanwhile.
  std::lock_guard<std::mutex> resize(resizeMutex_);
  // Clamped to 1..256, and 4 when the property cannot be read.
  const int32_t target = std::min(kMaxRequests, std::max(1, getInt(requestCountProp_, 4)));
  int32_t current = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Nothing changes once shutDown has begun.
    if (closing_) return;
    current = static_cast<int32_t>(requests_.size());
  }
  std::vector<std::unique_ptr<Request>> added;
  // New requests take the next indices, which keeps each index equal to its position.
  for (int32_t i = current; i < target; ++i) {
    auto request = std::make_unique<Request>();
    request->index = i;
    request->entry = buildRequest(i);
    // A failed entry ends the growth, and the list stays shorter than RequestCount.
    if (request->entry == INVALID_ID) break;
    Request& r = *request;
    const auto prop = [&](const char* path) { return findPath(r.entry, path); };
    r.pixelFormat = prop("Image/PixelFormat");
    r.data = prop("Image/Data");
    r.size = prop("Image/Size");
    r.channelCount = prop("Image/ChannelCount");
    r.bytesPerPixel = prop("Image/BytesPerPixel");
    r.width = prop("Image/Width");
    r.height = prop("Image/Height");
    r.bayer = prop("Image/BayerMosaicParity");
    r.pixelPitch = prop("Image/PixelPitch");
    r.linePitch = prop("Image/LinePitch");
    r.channelDesc = prop("Image/ChannelDesc");
    r.channelOffset = prop("Image/ChannelOffset");
    r.frameNr = prop("Info/FrameNr");
    r.timeStamp = prop("Info/TimeStamp_us");
    r.frameId = prop("Info/FrameID");
    r.exposeStart = prop("Info/ExposeStart_us");
    r.transferDelay = prop("Info/TransferDelay_us");
    r.exposeTime = prop("Info/ExposeTime_us");
    r.imageAverage = prop("Info/ImageAverage");
    r.gain = prop("Info/Gain_dB");
    r.videoChannel = prop("Info/VideoChannel");
    r.cameraOutput = prop("Info/CameraOutputUsed");
    r.lineCounter = prop("Info/LineCounter");
    r.missingData = prop("Info/MissingData_pc");
    r.state = prop("State");
    r.result = prop("Result");
    added.push_back(std::move(request));
  }
  std::vector<HOBJ> removed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& request : added) requests_.push_back(std::move(request));
    // Only idle requests at the end are removed. Example: a target of 2 with requests 0 to 3,
    // where request 3 is waiting, removes nothing even if request 2 is idle. The next Unlock or
    // Reset calls back in and completes the shrink.
    while (static_cast<int32_t>(requests_.size()) > target && requests_.back()->st == rsIdle) {
      removed.push_back(requests_.back()->entry);
      requests_.pop_back();
    }
  }
  // The tree entries are deleted after mutex_ is released; the removed requests are already out of
  // requests_.
  for (HOBJ entry : removed) phCompDelete(entry, kOwner);
}

// Maps a request control number to a handle. The upper 16 bits come from the first entry of
// ImageRequestCtrl and the number supplies the lower 16. Example: a first entry 0x00120000 and
// number 2 give 0x00120002, which is accepted only when it is usable and a list.
HOBJ CameraDevice::requestControl(int32_t number) const {
  if (number < 0 || number > 0xFFFD) return INVALID_ID;
  CompParam out{};
  if (phCompGetParam(requestCtrlList_, PH_QUERY_FIRST_ENTRY, nullptr, 0, &out, 1, kOwner) != 0) return INVALID_ID;
  const HOBJ handle = (static_cast<HOBJ>(out.value.intValue) & 0xFFFF0000u) | static_cast<HOBJ>(number);
  if (!isUsable(handle)) return INVALID_ID;
  CompParam type{};
  if (phCompGetParam(handle, PH_QUERY_TYPE, nullptr, 0, &type, 1, kOwner) != 0 || type.value.intValue != PH_CT_LIST) {
    return INVALID_ID;
  }
  return handle;
}

// Clamped to 1..8, and 1 when the property cannot be read.
int32_t CameraDevice::resultQueueCount() const {
  return std::min(kMaxResultQueues, std::max(1, getInt(resultQueueCountProp_, 1)));
}

// Fills s and queue from a request control and the setting it names. Returns 0 when the capture
// can proceed, otherwise the first check that failed. The layout from computePixelFormatLayout
// fixes the size that ensureBuffer later allocates.
int32_t CameraDevice::readCaptureSettings(HOBJ ctrl, CaptureSettings& s, int32_t& queue) const {
  const std::string settingName = getText(findPath(ctrl, "Setting"));
  queue = getInt(findPath(ctrl, "ResultQueue"), 0);
  // The queue is checked against the current ResultQueueCount, not against the property's limit of
  // eight.
  if (queue < 0 || queue >= resultQueueCount()) return DMR_INVALID_QUEUE_SELECTION;
  if (!validEntryName(settingName.c_str())) return DEV_INPUT_PARAM_INVALID;
  const HOBJ setting = findPath(settingList_, settingName.c_str());
  if (setting == INVALID_ID) return DEV_INPUT_PARAM_INVALID;
  // A property that cannot be read falls back to the default of the Base setting.
  const auto i = [&](const char* name, int32_t fallback) { return getInt(findPath(setting, name), fallback); };
  const auto d = [&](const char* name, double fallback) { return getDouble(findPath(setting, name), fallback); };
  s.format = i("PixelFormat", ibpfMono8);
  s.width = i("Width", kDefaultWidth);
  s.height = i("Height", kDefaultHeight);
  s.offsetX = i("OffsetX", 0);
  s.offsetY = i("OffsetY", 0);
  s.pattern = i("TestPattern", tpRamp);
  s.frameRate = d("FrameRate_Hz", 0.0);
  s.exposure_us = i("Exposure_us", 10000);
  s.gain_dB = d("Gain_dB", 0.0);
  s.bayerParity = i("BayerMosaicParity", -1);
  if (s.pattern < tpRamp || s.pattern > tpMovingBars) return DEV_INPUT_PARAM_INVALID;
  // OffsetX must be a multiple of 4: an offset of 6 fails and 8 passes.
  if (s.offsetX < 0 || s.offsetY < 0 || s.offsetX % 4 != 0) return DEV_INPUT_PARAM_INVALID;
  if (s.format == ibpfAuto || s.format == ibpfRaw) return DEV_INPUT_PARAM_INVALID;
  if (s.width > kMaxSize || s.height > kMaxSize) return DEV_INPUT_PARAM_INVALID;
  // An ok layout is then checked against RequestMemoryLimit_MB. tooLarge also reports
  // DMR_OUT_OF_MEMORY, and any other status counts as invalid input.
  switch (kt::computePixelFormatLayout(s.format, s.width, s.height, s.layout)) {
    case kt::LayoutStatus::ok:
      return withinMemoryLimit(s.layout.dataSize) ? 0 : DMR_OUT_OF_MEMORY;
    case kt::LayoutStatus::tooLarge:
      return DMR_OUT_OF_MEMORY;
    default:
      return DEV_INPUT_PARAM_INVALID;
  }
}

// Validates the control and its setting before taking mutex_, picks the idle request with the
// lowest number and returns that number.
int32_t CameraDevice::imageRequestSingle(int32_t requestCtrl) {
  CallScope call(*this);
  const HOBJ ctrl = requestControl(requestCtrl);
  if (ctrl == INVALID_ID) return DEV_INPUT_PARAM_INVALID;
  CaptureSettings settings;
  int32_t queue = 0;
  if (const int32_t r = readCaptureSettings(ctrl, settings, queue)) return r;
  Request* request = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) return DEV_HANDLE_INVALID;
    for (auto& candidate : requests_) {
      if (candidate->st == rsIdle) {
        request = candidate.get();
        break;
      }
    }
    // Every request is queued, capturing, ready or delivered; unlocking one frees it.
    if (request == nullptr) return DEV_NO_FREE_REQUEST_AVAILABLE;
    // rsReserved keeps other callers and the shrink in applyRequestCount away while State is
    // written outside the lock.
    request->st = rsReserved;
    request->ctrl = requestCtrl;
    request->queue = queue;
    request->settings = settings;
  }
  // Published before the request is queued, so the engine's later states
  // are never overwritten by this one.
  setInt(request->state, rsWaiting);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    request->st = rsWaiting;
    // Appended to the capture queue, which the engine serves in order.
    captureQueue_.push_back(request->index);
  }
  engineWake_.notify_all();
  return request->index;
}

// A negative timeout waits without limit, 0 only looks, and a positive one waits that many
// milliseconds. Closing takes priority over a result that is waiting.
int32_t CameraDevice::imageRequestWaitFor(int32_t timeout_ms, int32_t queue) {
  CallScope call(*this);
  std::unique_lock<std::mutex> lock(mutex_);
  if (queue < 0 || queue >= resultQueueCount()) return DMR_INVALID_QUEUE_SELECTION;
  std::deque<int32_t>& results = resultQueues_[static_cast<size_t>(queue)];
  const auto ready = [&] { return closing_ || !results.empty(); };
  if (timeout_ms < 0) {
    resultReady_.wait(lock, ready);
  } else if (timeout_ms > 0) {
    resultReady_.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
  }
  if (closing_) return DEV_WAIT_FOR_REQUEST_FAILED;
  if (results.empty()) {
    // Each timeout counts once. The count is published after unlocking, so the tree write does not
    // hold up the engine.
    ++timeoutCount_;
    const int64_t timeouts = timeoutCount_;
    lock.unlock();
    setInt64(stats_.timeouts, timeouts);
    return DEV_WAIT_FOR_REQUEST_FAILED;
  }
  const int32_t number = results.front();
  results.pop_front();
  // The request stays Ready and outside every queue until ImageRequestUnlock.
  requests_[static_cast<size_t>(number)]->delivered = true;
  return number;
}

// Accepts only a request that WaitFor delivered and that is Ready. A request that was never
// delivered or is already unlocked gives DEV_REQUEST_CANT_BE_UNLOCKED.
int32_t CameraDevice::imageRequestUnlock(int32_t number) {
  CallScope call(*this);
  Request* request = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (number < 0 || number >= static_cast<int32_t>(requests_.size())) return DEV_INVALID_REQUEST_NUMBER;
    request = requests_[static_cast<size_t>(number)].get();
    if (!request->delivered || request->st != rsReady) return DEV_REQUEST_CANT_BE_UNLOCKED;
    request->delivered = false;
    request->st = rsReserved;
  }
  // Published outside the lock while the request is reserved; st follows afterwards.
  setInt(request->state, rsIdle);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    request->st = rsIdle;
  }
  // Gives a pending shrink of the request list the chance to drop this request, which is now idle.
  applyRequestCount();
  return 0;
}

// Mode 0 cancels the control's requests that still wait for capture. Mode 1 also cancels those
// that are ready in any result queue but not yet delivered. A request being captured or already
// delivered is in no queue and is left alone.
int32_t CameraDevice::imageRequestReset(int32_t requestCtrl, int32_t mode) {
  CallScope call(*this);
  if (requestControl(requestCtrl) == INVALID_ID) return DEV_INPUT_PARAM_INVALID;
  if (mode != 0 && mode != 1) return DEV_INPUT_PARAM_INVALID;
  std::vector<Request*> cancelled;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto take = [&](std::deque<int32_t>& queue) {
      for (auto it = queue.begin(); it != queue.end();) {
        Request* r = requests_[static_cast<size_t>(*it)].get();
        // Requests of other controls keep their places.
        if (r->ctrl == requestCtrl) {
          r->st = rsReserved;
          cancelled.push_back(r);
          it = queue.erase(it);
        } else {
          ++it;
        }
      }
    };
    take(captureQueue_);
    if (mode == 1) {
      for (auto& queue : resultQueues_) take(queue);
    }
  }
  // The same order as in Unlock: State is published outside the lock, then st follows.
  for (Request* r : cancelled) setInt(r->state, rsIdle);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Request* r : cancelled) r->st = rsIdle;
  }
  applyRequestCount();
  return 0;
}

int32_t CameraDevice::imageRequestResultQueueElementCount(int32_t queue) {
  CallScope call(*this);
  std::lock_guard<std::mutex> lock(mutex_);
  if (queue < 0 || queue >= resultQueueCount()) return DMR_INVALID_QUEUE_SELECTION;
  return static_cast<int32_t>(resultQueues_[static_cast<size_t>(queue)].size());
}

// Prepares a free request without capturing. It reads the setting of request control number 0,
// allocates the buffer and publishes the image layout. The request must be idle, and it stays
// reserved meanwhile so that no one can queue it.
int32_t CameraDevice::imageRequestConfigure(int32_t number) {
  CallScope call(*this);
  CaptureSettings settings;
  int32_t queue = 0;
  if (const int32_t r = readCaptureSettings(requestControl(0), settings, queue)) return r;
  Request* request = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (number < 0 || number >= static_cast<int32_t>(requests_.size())) return DEV_INVALID_REQUEST_NUMBER;
    request = requests_[static_cast<size_t>(number)].get();
    if (request->st != rsIdle) return DEV_REQUEST_ALREADY_IN_USE;
    request->st = rsReserved;
  }
  // Written while the request is reserved, without mutex_, since no other path touches a reserved
  // request.
  request->settings = settings;
  const int32_t r = ensureBuffer(*request, settings);
  if (r == 0) publishImage(*request);
  std::lock_guard<std::mutex> lock(mutex_);
  request->st = rsIdle;
  return r;
}

// Wakes the engine, which then starts on whatever is queued.
int32_t CameraDevice::acquisitionStart() {
  CallScope call(*this);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = true;
  }
  engineWake_.notify_all();
  return 0;
}

// A capture in progress completes; queued requests stay queued until AcquisitionStart.
int32_t CameraDevice::acquisitionStop() {
  CallScope call(*this);
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = false;
  return 0;
}

// ---------------------------------------------------------------------------
// Settings

int32_t CameraDevice::createSetting(const char* name, const char* parent, int32_t& newHandle) {
  // The parent defaults to Base, and a name already in use fails with DEV_CREATE_SETTING_FAILED.
  // The new handle is returned only after the parent's values have been copied.
  CallScope call(*this);
  if (!validEntryName(name)) return DEV_INPUT_PARAM_INVALID;
  const char* parentName = (parent == nullptr || *parent == '\0') ? "Base" : parent;
  if (!validEntryName(parentName)) return DEV_INPUT_PARAM_INVALID;
  const HOBJ parentEntry = findPath(settingList_, parentName);
  if (parentEntry == INVALID_ID) return DEV_INPUT_PARAM_INVALID;
  if (findPath(settingList_, name) != INVALID_ID) return DEV_CREATE_SETTING_FAILED;
  const HOBJ entry = createList(settingList_, name, "A setting");
  if (entry == INVALID_ID) return DEV_CREATE_SETTING_FAILED;
  buildSettingProperties(entry);
  // Take over the parent's values through the tree library's RAM storage.
  const std::string scratch = "ktGorse_copy_" + identity_.serial;
  int status = phSettingSave(parentEntry, scratch.c_str(), PH_SF_RAM, PH_SCOPE_USER, kOwner);
  if (status == 0) status = phSettingLoad(entry, scratch.c_str(), PH_SF_RAM, PH_SCOPE_USER, kOwner);
  // The scratch entry carries the serial in its name and is deleted whether the copy worked or
  // not.
  phSettingDelete(scratch.c_str(), PH_SF_RAM, PH_SCOPE_USER, kOwner);
  // A setting whose values could not be copied is removed again.
  if (status != 0) {
    phCompDelete(entry, kOwner);
    return DEV_CREATE_SETTING_FAILED;
  }
  newHandle = static_cast<int32_t>(entry);
  return 0;
}

// Like createSetting, except that the parent's Setting name and ResultQueue are copied directly
// instead of through storage.
int32_t CameraDevice::createRequestControl(const char* name, const char* parent, int32_t& newHandle) {
  CallScope call(*this);
  if (!validEntryName(name)) return DEV_INPUT_PARAM_INVALID;
  const char* parentName = (parent == nullptr || *parent == '\0') ? "Base" : parent;
  if (!validEntryName(parentName)) return DEV_INPUT_PARAM_INVALID;
  const HOBJ parentEntry = findPath(requestCtrlList_, parentName);
  if (parentEntry == INVALID_ID) return DEV_INPUT_PARAM_INVALID;
  if (findPath(requestCtrlList_, name) != INVALID_ID) return DEV_CREATE_SETTING_FAILED;
  const HOBJ entry = createList(requestCtrlList_, name, "A request control");
  if (entry == INVALID_ID) return DEV_CREATE_SETTING_FAILED;
  buildRequestControlProperties(entry);
  setText(findPath(entry, "Setting"), getText(findPath(parentEntry, "Setting")));
  setInt(findPath(entry, "ResultQueue"), getInt(findPath(parentEntry, "ResultQueue"), 0));
  newHandle = static_cast<int32_t>(entry);
  return 0;
}

int32_t CameraDevice::loadSettings(const char* name, int32_t storageFlags, int32_t scope) {
  CallScope call(*this);
  if (name == nullptr || *name == '\0' || !validStorage(storageFlags, scope)) return DEV_INPUT_PARAM_INVALID;
  // Loads into the whole Setting list and returns the tree library's status unchanged.
  return phSettingLoad(settingList_, name, storageFlags, scope, kOwner);
}

int32_t CameraDevice::saveSettings(const char* name, int32_t storageFlags, int32_t scope) {
  CallScope call(*this);
  if (name == nullptr || *name == '\0' || !validStorage(storageFlags, scope)) return DEV_INPUT_PARAM_INVALID;
  return phSettingSave(settingList_, name, storageFlags, scope, kOwner);
}

// Uses the name that the constructor loads, so these values become the start values of the next
// opening.
int32_t CameraDevice::loadSettingsFromDefault() {
  CallScope call(*this);
  const std::string name = "ktGorse_" + identity_.serial;
  return phSettingLoad(settingList_, name.c_str(), PH_SF_DEFAULT, PH_SCOPE_USER, kOwner);
}

int32_t CameraDevice::saveSettingsToDefault() {
  CallScope call(*this);
  const std::string name = "ktGorse_" + identity_.serial;
  return phSettingSave(settingList_, name.c_str(), PH_SF_DEFAULT, PH_SCOPE_USER, kOwner);
}

// Stored under the name that the constructor loads into the System list.
int32_t CameraDevice::saveSystemToDefault() {
  CallScope call(*this);
  const std::string name = "ktGorse_" + identity_.serial + "_System";
  return phSettingSave(systemList_, name.c_str(), PH_SF_DEFAULT, PH_SCOPE_USER, kOwner);
}

void CameraDevice::updateDigitalInputs() {
  // Copies each output to the input with the same number.
  CallScope call(*this);
  for (int i = 0; i < kDigitalLines; ++i) setInt(inputs_[i], getInt(outputs_[i], 0));
}

// ---------------------------------------------------------------------------
// The engine

CameraDevice::Faults CameraDevice::readFaults() const {
  // Read without mutex_, because the engine calls this with the lock released.
  Faults f;
  f.dropProp = findPath(dsdList_, "DropFrames");
  f.failProp = findPath(dsdList_, "FailNextRequest");
  f.dropFrames = getInt(f.dropProp, 0);
  f.failNextRequest = getInt(f.failProp, 0);
  f.stall = getInt(findPath(dsdList_, "Stall"), 0) != 0;
  f.missingData_pc = getDouble(findPath(dsdList_, "MissingData_pc"), 0.0);
  f.fillDelay_ms = getInt(findPath(dsdList_, "FillDelay_ms"), 0);
  return f;
}

// The product is computed in 64 bits: the largest limit, 65536 MiB, is 68719476736 bytes.
bool CameraDevice::withinMemoryLimit(int64_t bytes) const {
  return bytes <= static_cast<int64_t>(getInt(memoryLimitProp_, 4096)) * 1024 * 1024;
}

// Reuses the buffer when the size is unchanged; otherwise it allocates a new one and reset frees
// the old one. The caller must own the request, meaning it is reserved or capturing.
int32_t CameraDevice::ensureBuffer(Request& request, const CaptureSettings& s) {
  const int64_t size = s.layout.dataSize;
  if (request.buffer && request.bufferSize == size) return 0;
  if (!withinMemoryLimit(size)) return DMR_OUT_OF_MEMORY;
  // Rounded up to a multiple of 64 as aligned_alloc requires: 100 bytes become 128, 307200 stay
  // 307200, and 0 becomes 64, so there is always a buffer.
  const int64_t rounded = ((std::max<int64_t>(size, 1) + 63) / 64) * 64;
  uint8_t* memory = static_cast<uint8_t*>(std::aligned_alloc(64, static_cast<size_t>(rounded)));
  if (memory == nullptr) return DMR_OUT_OF_MEMORY;
  request.buffer.reset(memory);
  request.bufferSize = size;
  int64_t total = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // In the total, the new size replaces this request's old one.
    for (const auto& r : requests_) total += r.get() == &request ? size : r->bufferSize;
  }
  setInt64(memoryBytesProp_, total);
  return 0;
}

// Writes only what changed since the last publish: the layout when format or size change, the
// Bayer parity when it changes, and Data when the buffer moved. Array counts are set before the
// values.
void CameraDevice::publishImage(Request& r) {
  const CaptureSettings& s = r.settings;
  if (r.shownFormat != s.format || r.shownWidth != s.width || r.shownHeight != s.height) {
    const int32_t n = s.layout.channelCount;
    int32_t pixelPitch[kt::kMaxPixelFormatChannels], linePitch[kt::kMaxPixelFormatChannels],
        offset[kt::kMaxPixelFormatChannels];
    const char* desc[kt::kMaxPixelFormatChannels];
    for (int32_t c = 0; c < n; ++c) {
      pixelPitch[c] = s.layout.channels[c].pixelPitch;
      linePitch[c] = s.layout.channels[c].linePitch;
      offset[c] = s.layout.channels[c].offset;
      desc[c] = s.layout.channels[c].desc;
    }
    const uint32_t count = static_cast<uint32_t>(n);
    setValueCount(r.pixelPitch, count);
    setValueCount(r.linePitch, count);
    setValueCount(r.channelDesc, count);
    setValueCount(r.channelOffset, count);
    setIntArray(r.pixelPitch, pixelPitch, count);
    setIntArray(r.linePitch, linePitch, count);
    setTextArray(r.channelDesc, desc, count);
    setIntArray(r.channelOffset, offset, count);
    setInt(r.channelCount, n);
    setInt(r.bytesPerPixel, s.layout.bytesPerPixel);
    setInt(r.size, s.layout.dataSize);
    setInt(r.width, s.width);
    setInt(r.height, s.height);
    setInt(r.pixelFormat, s.format);
    r.shownFormat = s.format;
    r.shownWidth = s.width;
    r.shownHeight = s.height;
  }
  if (r.shownBayer != s.bayerParity) {
    setInt(r.bayer, s.bayerParity);
    r.shownBayer = s.bayerParity;
  }
  if (r.shownData != r.buffer.get()) {
    setPointer(r.data, r.buffer.get());
    r.shownData = r.buffer.get();
  }
}

// Runs on the engine thread without mutex_; the request is capturing and belongs to the engine.
// Info, Result and finally State are written even when the capture fails.
void CameraDevice::captureOne(Request& r, uint64_t frameNumber, bool lost, const Faults& faults) {
  (void)lost;
  const CaptureSettings& s = r.settings;
  const auto start = Clock::now();
  const int64_t startUs = std::chrono::duration_cast<std::chrono::microseconds>(start - opened_).count();
  int32_t result = 0;
  bool incomplete = false;
  // FailNextRequest takes priority: its value becomes the result, the switch returns to 0 and no
  // pixel is written.
  if (faults.failNextRequest != 0) {
    result = faults.failNextRequest;
    setInt(faults.failProp, 0);
  } else {
    result = ensureBuffer(r, s);
  }
  int32_t lines = 0;
  if (result == 0) {
    // The fill pattern is prepared again only when format, size or pattern differ from the last
    // capture.
    if (!fill_.prepared(s.format, s.width, s.height, s.pattern)) fill_.prepare(s.format, s.width, s.height, s.pattern, s.layout);
    lines = s.height;
    if (faults.missingData_pc > 0.0) {
      // Example: a height of 480 with 12.5 % missing gives 420 lines; the fraction is truncated.
      lines = static_cast<int32_t>(static_cast<double>(s.height) * (100.0 - faults.missingData_pc) / 100.0);
      incomplete = true;
    }
    fill_.fill(r.buffer.get(), frameNumber, s.offsetX, s.offsetY, lines);
    publishImage(r);
  }
  const int64_t doneUs = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - opened_).count();
  setInt64(r.frameNr, static_cast<int64_t>(frameNumber));
  setInt64(r.frameId, static_cast<int64_t>(frameNumber));
  setInt64(r.timeStamp, startUs);
  // Only the lower 31 bits fit the 32-bit property, so the value wraps about every 2147 seconds.
  setInt(r.exposeStart, static_cast<int32_t>(startUs & 0x7FFFFFFF));
  setInt(r.exposeTime, s.exposure_us);
  setInt(r.transferDelay, static_cast<int32_t>(std::min<int64_t>(doneUs - startUs, 0x7FFFFFFF)));
  setDouble(r.gain, s.gain_dB);
  setInt(r.lineCounter, lines);
  // A failed capture reports 100 % missing data and an average of -1.
  setDouble(r.missingData, result == 0 ? (incomplete ? faults.missingData_pc : 0.0) : 100.0);
  setDouble(r.imageAverage, result == 0 ? fill_.average() : -1.0);
  setInt(r.result, result);
  // Ready is published after every other value.
  setInt(r.state, rsReady);
  // Counted as a captured frame even when it failed; lost frames are counted separately.
  updateStatistics(result != 0, incomplete, 0);
}

// Counts under mutex_ and publishes outside it. A lost value of 0 records one captured frame,
// while a positive one only adds to LostFramesCount. FramesPerSecond is the number of frames
// recorded within the last second, so 30 in that second give 30.0.
void CameraDevice::updateStatistics(bool error, bool incomplete, int64_t lost) {
  const auto now = Clock::now();
  int64_t frames = 0, errors = 0, missing = 0, lostTotal = 0;
  double fps = 0.0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lost == 0) {
      ++framesCaptured_;
      recentFrames_.push_back(now);
    }
    if (error) ++errorCount_;
    if (incomplete) ++missingDataCount_;
    lostCount_ += lost;
    while (!recentFrames_.empty() && now - recentFrames_.front() > std::chrono::seconds(1)) recentFrames_.pop_front();
    fps = static_cast<double>(recentFrames_.size());
    frames = framesCaptured_;
    errors = errorCount_;
    missing = missingDataCount_;
    lostTotal = lostCount_;
  }
  setInt64(stats_.frames, frames);
  setDouble(stats_.fps, fps);
  setInt64(stats_.errors, errors);
  setInt64(stats_.missingData, missing);
  setInt64(stats_.lost, lostTotal);
}

// Holds mutex_ except while it reads faults and captures. It sleeps until acquisition runs and a
// request is queued, paces by the frame rate plus the fill delay, then takes the oldest request,
// fills it and appends it to its result queue.
void CameraDevice::engineLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!closing_) {
    if (!running_ || captureQueue_.empty()) {
      engineWake_.wait(lock, [this] { return closing_ || (running_ && !captureQueue_.empty()); });
      continue;
    }
    lock.unlock();
    const Faults faults = readFaults();
    lock.lock();
    if (faults.stall) {
      // Nothing is filled while stalled; look again shortly.
      engineWake_.wait_for(lock, std::chrono::milliseconds(5));
      continue;
    }
    // The lock was released for readFaults, so the state is checked again.
    if (closing_ || !running_ || captureQueue_.empty()) continue;
    // Used only for pacing. The request is taken from the queue after the wait, when Reset may
    // already have removed this one.
    Request& request = *requests_[static_cast<size_t>(captureQueue_.front())];
    // Pacing: the frame rate of the request's setting, counted from the
    // start of the previous frame; a fill delay comes on top.
    auto due = Clock::now();
    // Example: 25 Hz gives one frame every 40 ms from the previous start, and with FillDelay_ms at
    // 10 the next frame is due 50 ms after it. The first frame has no previous start and is
    // delayed only by the fill delay.
    if (request.settings.frameRate > 0.0 && lastFrameStart_ != Clock::time_point{}) {
      due = lastFrameStart_ + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(1.0 / request.settings.frameRate));
    }
    due += std::chrono::milliseconds(faults.fillDelay_ms);
    if (due > Clock::now()) {
      // Ends only at the due time or on closing. After it, running_ and the queue are checked
      // again.
      engineWake_.wait_until(lock, due, [this] { return closing_; });
      if (closing_) break;
      if (!running_ || captureQueue_.empty()) continue;
    }
    const int32_t number = captureQueue_.front();
    captureQueue_.pop_front();
    Request& r = *requests_[static_cast<size_t>(number)];
    r.st = rsCapturing;
    lastFrameStart_ = Clock::now();
    int64_t dropped = 0;
    // Example: DropFrames of 3 with next frame 10 gives this request frame 13 and adds 3 to
    // LostFramesCount; the switch then returns to 0.
    if (faults.dropFrames > 0) {
      dropped = faults.dropFrames;
      nextFrame_ += static_cast<uint64_t>(dropped);
    }
    const uint64_t frameNumber = nextFrame_++;
    lock.unlock();
    if (dropped > 0) {
      setInt(faults.dropProp, 0);
      updateStatistics(false, false, dropped);
    }
    // Published outside the lock, so the tree write does not block callers.
    setInt(r.state, rsCapturing);
    captureOne(r, frameNumber, dropped > 0, faults);
    lock.lock();
    // The result queue is the one fixed when the request was queued; waiting callers are woken.
    r.st = rsReady;
    resultQueues_[static_cast<size_t>(r.queue)].push_back(number);
    resultReady_.notify_all();
  }
}

}  // namespace gorse
