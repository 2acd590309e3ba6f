/*
 * Builds an in-process component tree that stands in for an opened device and registers it with
 * the device manager, so tests can drive the exported acquisition functions without a driver
 * library. The constructor lays out lists, properties and methods in a fixed order, with the
 * optional parts gated by Options. Each request entry gets an Image list, an Info list, and State
 * and Result properties, and is tracked in requestEntries_ by its creation index. Methods that
 * only pass their arguments on are bound to probeMethod with a MethodProbe as user data. The
 * request methods are bound to static members that share engineMutex_, results_ and each entry's
 * busy flag. Two exported C functions sit in front of the component library to count property
 * reads and to zero changed counters on demand.
 */
#include "device_tree.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include "acquisition/pixel_formats.h"
#include "devices/device_manager.h"
#include "devices/device_open.h"
#include "kt_error_codes.h"

// Every property read of the device manager passes here on its way to the
// component-tree library, so the tests can count them.
namespace {
// Counts every phPropGetVal call in the process since the last resetPropertyReads; it is atomic so
// calls from any thread can count without a lock.
std::atomic<int> gPropertyReads{0};
std::atomic<bool> gZeroCounters{false};
}

extern "C" int phPropGetVal(HOBJ hProp, ValBuffer* pBuf, uint32_t index, int32_t flag) {
  using Fn = int (*)(HOBJ, ValBuffer*, uint32_t, int32_t);
  // Resolves the next definition of the symbol after this one in library search order. This
  // happens once, on the first call; the static initialiser is thread-safe. Every call is then
  // counted and forwarded unchanged.
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "phPropGetVal"));
  gPropertyReads.fetch_add(1, std::memory_order_relaxed);
  return real(hProp, pBuf, index, flag);
}

// Changed counters pass here too, so a test can make them all read 0, as a
// tree whose counters start at 0 would before its first change.
extern "C" int phCompGetParam(HOBJ hObj, int32_t query, const CompParam* pInputs, uint32_t inputCount,
                              CompParam* pResults, uint32_t resultCount, int32_t flag) {
  using Fn = int (*)(HOBJ, int32_t, const CompParam*, uint32_t, CompParam*, uint32_t, int32_t);
  // Resolved once like the property-read hook, so the library's own answer is always computed
  // first and only then possibly rewritten.
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "phCompGetParam"));
  const int status = real(hObj, query, pInputs, inputCount, pResults, resultCount, flag);
  // Only a successful changed-counter query with at least one result slot is rewritten. Failures
  // and every other query, such as type or size queries, pass through untouched.
  if (status == 0 && query == PH_QUERY_CHANGED_COUNTER && resultCount > 0 && gZeroCounters.load()) {
    pResults[0].value.intValue = 0;
  }
  return status;
}

namespace kt_test {

// Takes effect on the next changed-counter query from any thread.
void reportZeroChangedCounters(bool zero) { gZeroCounters.store(zero); }

void resetPropertyReads() { gPropertyReads.store(0); }
int propertyReads() { return gPropertyReads.load(); }

namespace {

// Owner flag passed as the last argument of every component call in this file.
constexpr int32_t kOwner = PH_FLAG_OWNER;

// Shared body of the methods that only pass their arguments on. It counts the call, rebuilds
// params with one text record per argument, stores writeBack into each in/out integer and returns
// probe->result as the method's status. Example: a call with int 3 and text "x" leaves params
// {"i:3", "s:x"}.
int32_t probeMethod(HOBJ, CompParam* params, uint32_t count, void* user) {
  auto* probe = static_cast<MethodProbe*>(user);
  ++probe->calls;
  // Cleared on each call so params holds only the last call's arguments.
  probe->params.clear();
  for (uint32_t i = 0; i < count; ++i) {
    switch (params[i].type) {
      case PH_PARAM_INT32:
        probe->params.push_back("i:" + std::to_string(params[i].value.intValue));
        break;
      case PH_PARAM_TEXT:
        // A null text argument is recorded as "<null>" rather than dereferenced.
        probe->params.push_back(std::string("s:") +
                                (params[i].value.textValue != nullptr ? params[i].value.textValue : "<null>"));
        break;
      case PH_PARAM_INOUT_INT:
        probe->params.push_back("o:" + std::to_string(params[i].value.intValue));
        // Written after the incoming value is recorded, so the record shows what the caller passed
        // and the caller reads writeBack back.
        params[i].value.intValue = probe->writeBack;
        break;
      // An unknown parameter type still gets a "?" record so later arguments keep their positions.
      default:
        probe->params.push_back("?");
    }
  }
  return probe->result;
}

// Creates a readable list and appends it under parent. Every caller uses the returned position as
// the new list's handle. A failed step is a non-fatal test failure carrying the name.
HOBJ makeList(HOBJ parent, const std::string& name) {
  HOBJ list = INVALID_ID;
  EXPECT_EQ(phListCreate(&list, name.c_str(), 0, PH_CF_READ, kOwner), 0);
  HOBJ position = PH_POS_APPEND;
  EXPECT_EQ(phListInsert(parent, list, &position, kOwner), 0) << name;
  return position;
}

// Appends a readable and writable property of the given type and value count. PH_CF_MODIFY_SIZE
// allows setCount to resize it to a channel count later. The returned position serves as the
// property handle.
HOBJ makeProperty(HOBJ list, const char* name, int32_t type, uint32_t count = 1) {
  HOBJ position = PH_POS_APPEND;
  EXPECT_EQ(phPropCreate(list, name, type, PH_CF_READ | PH_CF_WRITE | PH_CF_MODIFY_SIZE, count, nullptr, &position,
                         kOwner),
            0)
      << name;
  return position;
}

// Appends a method bound to fn; user comes back as fn's last argument on each call, which is how
// probes and the engine reach their state.
void makeMethod(HOBJ list, const char* signature, PHMethodFunction fn, void* user) {
  HOBJ position = PH_POS_APPEND;
  EXPECT_EQ(phMethCreate(list, signature, fn, user, nullptr, &position, kOwner), 0) << signature;
}

// Looks up a direct component by name. A miss is a non-fatal failure naming the component, and the
// call still returns found.
HOBJ find(HOBJ list, const char* name) {
  HOBJ found = INVALID_ID;
  EXPECT_EQ(phCompFind(&found, list, name, 0, 1, kOwner), 0);
  EXPECT_NE(found, INVALID_ID) << name;
  return found;
}

// Wraps one value in a single-element buffer and writes it at index of the property.
void setValue(HOBJ property, int32_t type, PHValue value, uint32_t index) {
  ValBuffer buffer{type, 0, 1, &value};
  EXPECT_EQ(phPropSetVal(property, &buffer, index, PH_SET_VALUE, nullptr, 0, kOwner), 0);
}

void setInt(HOBJ property, int32_t v, uint32_t index = 0) {
  PHValue value{};
  value.intValue = v;
  setValue(property, PH_VT_INT32, value, index);
}

// Resizes a property to count values; publishImage needs this before writing channel index c.
void setCount(HOBJ property, uint32_t count) {
  CompParam size{};
  size.type = PH_PARAM_SIZE;
  size.value.uintValue = count;
  EXPECT_EQ(phCompSetParam(property, PH_QUERY_VAL_COUNT, &size, 1, kOwner), 0);
}

}  // namespace

// Builds the tree top-down under root_. Each optional part is created only when its Options flag
// is set, and the root is registered as an active device last, once the tree is complete.
DeviceTree::DeviceTree(const Options& options) : options_(options) {
  EXPECT_EQ(phListCreate(&root_, "acquisition test device", 0, PH_CF_READ, kOwner), 0);
  if (options.methods) {
    const HOBJ methods = makeList(root_, "Methods");
    makeMethod(methods, "AcquisitionStart@i", &probeMethod, &start);
    makeMethod(methods, "AcquisitionStop@i", &probeMethod, &stop);
    makeMethod(methods, "CreateRequestControl@iss", &probeMethod, &createRequestControl);
    makeMethod(methods, "CreateSetting@iss", &probeMethod, &createSetting);
    makeMethod(methods, "ImageRequestConfigure@ii", &probeMethod, &configure);
    // The four engine methods get this tree as user data instead of a probe, since they share its
    // queue and request entries.
    makeMethod(methods, "ImageRequestResultQueueElementCount@ii", &DeviceTree::queueCount, this);
    makeMethod(methods, "ImageRequestReset@iii", &probeMethod, &reset);
    makeMethod(methods, "ImageRequestSingle@ii", &DeviceTree::single, this);
    makeMethod(methods, "ImageRequestUnlock@ii", &DeviceTree::unlock, this);
    makeMethod(methods, "ImageRequestWaitFor@iii", &DeviceTree::waitFor, this);
    makeMethod(methods, "LoadSettings@isii", &probeMethod, &loadSettings);
    makeMethod(methods, "LoadSettingsFromDefault@i", &probeMethod, &loadDefault);
    makeMethod(methods, "SaveSettings@isii", &probeMethod, &saveSettings);
    makeMethod(methods, "SaveSettingsToDefault@i", &probeMethod, &saveDefault);
    makeMethod(methods, "SaveSystemToDefault@i", &probeMethod, &saveSystem);
  }
  const HOBJ imaging = makeList(root_, "ImagingSubsystem");
  setting_ = makeList(imaging, "Setting");
  makeList(setting_, "Base");
  makeList(setting_, "Bright");
  requestCtrl_ = makeList(imaging, "ImageRequestCtrl");
  makeList(requestCtrl_, "Base");
  makeList(requestCtrl_, "Burst");
  if (options.imageMemoryManager) makeList(imaging, "ImageMemoryManager");
  requests_ = makeList(imaging, "Requests");
  // Entries are created in order, so entry n is requestEntries_[n] and "Entry n" in the list.
  for (int i = 0; i < options.requestCount; ++i) addRequest();
  makeList(root_, "Info");
  makeList(root_, "Statistics");
  makeList(root_, "System");
  if (options.io) {
    const HOBJ io = makeList(root_, "IOSubSystem");
    makeMethod(io, "Update@v", &probeMethod, &update);
    const HOBJ rtc = makeList(io, "HardwareRealTimeController");
    // Both program lists, each with Load, Save and an int Mode, share the same two probes, so a
    // probe's count covers calls to either program.
    for (int i = 0; i < 2; ++i) {
      const HOBJ program = makeList(rtc, "HRTCtrl_" + std::to_string(i));
      makeMethod(program, "Load@i", &probeMethod, &programLoad);
      makeMethod(program, "Save@i", &probeMethod, &programSave);
      makeProperty(program, "Mode", PH_VT_INT32);
      programs_.push_back(program);
    }
  }
  makeList(root_, "DeviceSpecificData");
  if (options.cameraDescriptions) {
    const HOBJ descriptions = makeList(root_, "CameraDescriptions");
    // Both description lists share the three probes in the same way.
    for (const char* name : {"Standard", "Custom"}) {
      const HOBJ d = makeList(descriptions, name);
      makeMethod(d, "Copy@is", &probeMethod, &descCopy);
      makeMethod(d, "Export@i", &probeMethod, &descExport);
      makeMethod(d, "Import@i", &probeMethod, &descImport);
      descriptions_.push_back(d);
    }
  }
  // Registers root_ as an active device so the exported functions find it by this handle, which
  // hDrv() also returns.
  kt::deviceManager().insertActiveDevice(root_, std::make_shared<kt::ActiveDeviceData>(INVALID_ID, root_));
}

// Unregisters first, so the device manager stops resolving root_ before its lists are deleted.
DeviceTree::~DeviceTree() {
  kt::deviceManager().removeActiveDevice(root_);
  phListDelete(root_, kOwner);
}

void DeviceTree::addRequests(int n) {
  for (int i = 0; i < n; ++i) addRequest();
}

void DeviceTree::addRequest() {
  RequestEntry r;
  // Named from the current entry count, so entries added later through addRequests continue the
  // numbering.
  r.entry = makeList(requests_, "Entry " + std::to_string(requestEntries_.size()));
  r.image = makeList(r.entry, "Image");
  for (const char* name : {"PixelFormat", "Size", "ChannelCount", "BytesPerPixel", "Width", "Height",
                           "BayerMosaicParity", "PixelPitch", "LinePitch", "ChannelOffset"}) {
    makeProperty(r.image, name, PH_VT_INT32);
  }
  makeProperty(r.image, "Data", PH_VT_POINTER);
  makeProperty(r.image, "ChannelDesc", PH_VT_STRING);
  r.info = makeList(r.entry, "Info");
  // FrameNr is 32- or 64-bit by option; setInfoInt queries its type before writing.
  makeProperty(r.info, "FrameNr", options_.frameNr64 ? PH_VT_INT64 : PH_VT_INT32);
  makeProperty(r.info, "FrameID", PH_VT_INT32);
  makeProperty(r.info, "TimeStamp_us", PH_VT_INT64);
  makeProperty(r.info, "ExposeStart_us", PH_VT_INT32);
  makeProperty(r.info, "ExposeTime_us", PH_VT_INT32);
  if (options_.transferDelay) makeProperty(r.info, "TransferDelay_us", PH_VT_INT32);
  makeProperty(r.info, "Gain_dB", PH_VT_DOUBLE);
  makeProperty(r.info, "ImageAverage", PH_VT_DOUBLE);
  makeProperty(r.info, "MissingData_pc", PH_VT_DOUBLE);
  // The State and Result handles are kept so setResult can write them without a lookup.
  r.state = makeProperty(r.entry, "State", PH_VT_INT32);
  r.result = makeProperty(r.entry, "Result", PH_VT_INT32);
  // A deque keeps references to earlier entries valid when a new one is pushed at the back.
  requestEntries_.push_back(std::move(r));
}

// Computes the layout and fills the entry's own pixel buffer, then publishes its address, geometry
// and per-channel records in the Image list. If the format has no layout, it returns false before
// touching the entry. Example for request 2: the bytes start 2, 9, 16.
bool DeviceTree::publishImage(int n, int32_t format, int32_t width, int32_t height) {
  kt::PixelFormatLayout layout{};
  if (kt::computePixelFormatLayout(format, width, height, layout) != kt::LayoutStatus::ok) return false;
  RequestEntry& r = requestEntries_[static_cast<size_t>(n)];
  // The pixels live in the entry, so the published Data pointer stays valid until the next
  // publishImage for this request or the tree's destruction.
  r.pixels.assign(static_cast<size_t>(layout.dataSize), 0);
  for (size_t i = 0; i < r.pixels.size(); ++i) r.pixels[i] = static_cast<unsigned char>((i * 7 + static_cast<size_t>(n)) & 0xFF);
  setInt(find(r.image, "PixelFormat"), format);
  setInt(find(r.image, "Size"), layout.dataSize);
  setInt(find(r.image, "ChannelCount"), layout.channelCount);
  setInt(find(r.image, "BytesPerPixel"), layout.bytesPerPixel);
  setInt(find(r.image, "Width"), width);
  setInt(find(r.image, "Height"), height);
  PHValue data{};
  data.pointerValue = r.pixels.data();
  setValue(find(r.image, "Data"), PH_VT_POINTER, data, 0);
  const uint32_t channels = static_cast<uint32_t>(layout.channelCount);
  // Each per-channel property is resized first, because writing index c needs c to lie within its
  // count.
  for (const char* name : {"PixelPitch", "LinePitch", "ChannelOffset", "ChannelDesc"}) setCount(find(r.image, name), channels);
  for (uint32_t c = 0; c < channels; ++c) {
    setInt(find(r.image, "PixelPitch"), layout.channels[c].pixelPitch, c);
    setInt(find(r.image, "LinePitch"), layout.channels[c].linePitch, c);
    setInt(find(r.image, "ChannelOffset"), layout.channels[c].offset, c);
    PHValue text{};
    text.textValue = layout.channels[c].desc;
    setValue(find(r.image, "ChannelDesc"), PH_VT_STRING, text, c);
  }
  return true;
}

void DeviceTree::setImageInt(int n, const char* property, int32_t value, uint32_t index) {
  setInt(find(requestEntries_[static_cast<size_t>(n)].image, property), value, index);
}

void DeviceTree::setImageText(int n, const char* property, const char* value, uint32_t index) {
  PHValue text{};
  text.textValue = value;
  setValue(find(requestEntries_[static_cast<size_t>(n)].image, property), PH_VT_STRING, text, index);
}

// Queries the property's type first, so one call serves FrameNr whether it was created 32- or
// 64-bit. Any property that is not int64 is written as int32 from the narrowed value.
void DeviceTree::setInfoInt(int n, const char* property, int64_t value) {
  const HOBJ h = find(requestEntries_[static_cast<size_t>(n)].info, property);
  CompParam type{};
  phCompGetParam(h, PH_QUERY_TYPE, nullptr, 0, &type, 1, kOwner);
  PHValue v{};
  if (type.value.intValue == PH_CT_PROP_INT64) {
    v.int64Value = value;
    setValue(h, PH_VT_INT64, v, 0);
  } else {
    v.intValue = static_cast<int32_t>(value);
    setValue(h, PH_VT_INT32, v, 0);
  }
}

void DeviceTree::setInfoDouble(int n, const char* property, double value) {
  PHValue v{};
  v.doubleValue = value;
  setValue(find(requestEntries_[static_cast<size_t>(n)].info, property), PH_VT_DOUBLE, v, 0);
}

void DeviceTree::setResult(int n, int32_t result, int32_t state) {
  setInt(requestEntries_[static_cast<size_t>(n)].result, result);
  setInt(requestEntries_[static_cast<size_t>(n)].state, state);
}

// Takes the engine lock because single reads these fields under it, possibly on another thread.
void DeviceTree::setCaptureFormat(int32_t format, int32_t width, int32_t height) {
  std::lock_guard<std::mutex> lock(engineMutex_);
  captureFormat_ = format;
  captureWidth_ = width;
  captureHeight_ = height;
}

int DeviceTree::waitCalls() const {
  std::lock_guard<std::mutex> lock(engineMutex_);
  return waitCalls_;
}

int DeviceTree::engineUnlocks() const {
  std::lock_guard<std::mutex> lock(engineMutex_);
  return unlocks_;
}

// Engine for ImageRequestSingle. Under engineMutex_ it takes the lowest-numbered entry that is not
// busy and marks it busy. It then publishes an image in the capture format, sets FrameNr to n +
// 100, Result 0 and State 1, queues n and wakes waiters. It returns n, or
// DEV_NO_FREE_REQUEST_AVAILABLE when every entry is busy. Example: with 4 entries and 0 and 1
// busy, request 2 is filled with FrameNr 102.
int32_t DeviceTree::single(HOBJ, CompParam*, uint32_t, void* user) {
  auto* self = static_cast<DeviceTree*>(user);
  std::unique_lock<std::mutex> lock(self->engineMutex_);
  // A negative singleResult returns before any entry is taken, leaving the busy flags and the
  // queue unchanged.
  if (self->singleResult < 0) return self->singleResult;
  for (size_t n = 0; n < self->requestEntries_.size(); ++n) {
    RequestEntry& r = self->requestEntries_[n];
    if (r.busy) continue;
    r.busy = true;
    const int nr = static_cast<int>(n);
    // For a format without a layout, publishImage returns false without changing the entry, and
    // the request is still queued.
    self->publishImage(nr, self->captureFormat_, self->captureWidth_, self->captureHeight_);
    self->setInfoInt(nr, "FrameNr", nr + 100);
    self->setResult(nr, 0, 1);
    self->results_.push_back(nr);
    // Every waiter wakes and rechecks results_ under the lock, so only one of them pops each
    // queued number.
    self->resultReady_.notify_all();
    return nr;
  }
  return DEV_NO_FREE_REQUEST_AVAILABLE;
}

// Engine for ImageRequestWaitFor. The first argument is a time-out in milliseconds; a missing or
// negative time-out waits 0 ms and only checks the queue. It returns the oldest queued request
// number, or DEV_WAIT_FOR_REQUEST_FAILED if none arrives in time.
int32_t DeviceTree::waitFor(HOBJ, CompParam* params, uint32_t count, void* user) {
  auto* self = static_cast<DeviceTree*>(user);
  const int timeout = count > 0 ? params[0].value.intValue : 0;
  std::unique_lock<std::mutex> lock(self->engineMutex_);
  // Counted before waiting, so calls that time out are counted too.
  ++self->waitCalls_;
  // The predicate form handles spurious wake-ups and returns the predicate's last value. A result
  // queued before the call is therefore taken at once.
  if (!self->resultReady_.wait_for(lock, std::chrono::milliseconds(timeout < 0 ? 0 : timeout),
                                   [self] { return !self->results_.empty(); })) {
    return DEV_WAIT_FOR_REQUEST_FAILED;
  }
  const int nr = self->results_.front();
  self->results_.pop_front();
  return nr;
}

// Engine for ImageRequestUnlock. A number out of range gives DEV_INVALID_REQUEST_NUMBER, and a
// request that is not busy gives DEV_REQUEST_CANT_BE_UNLOCKED, so a second unlock fails. Only
// successes are counted in unlocks_. A number still queued in results_ stays queued.
int32_t DeviceTree::unlock(HOBJ, CompParam* params, uint32_t count, void* user) {
  auto* self = static_cast<DeviceTree*>(user);
  const int nr = count > 0 ? params[0].value.intValue : -1;
  std::lock_guard<std::mutex> lock(self->engineMutex_);
  if (nr < 0 || static_cast<size_t>(nr) >= self->requestEntries_.size()) return DEV_INVALID_REQUEST_NUMBER;
  if (!self->requestEntries_[static_cast<size_t>(nr)].busy) return DEV_REQUEST_CANT_BE_UNLOCKED;
  self->requestEntries_[static_cast<size_t>(nr)].busy = false;
  ++self->unlocks_;
  return 0;
}

// Returns, as the method's status, how many queued results waitFor has not yet taken.
int32_t DeviceTree::queueCount(HOBJ, CompParam*, uint32_t, void* user) {
  auto* self = static_cast<DeviceTree*>(user);
  std::lock_guard<std::mutex> lock(self->engineMutex_);
  return static_cast<int32_t>(self->results_.size());
}

}  // namespace kt_test
