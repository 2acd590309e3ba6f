// Opening a simulated camera (libktGorse) in a test, and calling its driver
// methods through the component-tree library.
//
// Every test process gets its own device entry names (KTGORSE_ENTRY_PREFIX),
// so test processes running side by side never share a camera's device lock.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ktDeviceManager.h"
#include "ktPropHandling.h"

namespace gorse_test {

// Gives this process its own device entry names; call before DMR_Init.
inline void isolateDevices() {
  const std::string prefix = "p" + std::to_string(::getpid()) + "_";
  ::setenv("KTGORSE_ENTRY_PREFIX", prefix.c_str(), 1);
}

// Points the data directory (stored settings, the camera's device data,
// logs) at a folder of this process below the current one, so that tests
// storing defaults do not meet each other; returns the folder. Call before
// DMR_Init; remove the folder with std::filesystem::remove_all when done.
inline std::string usePrivateDataDirectory() {
  const char* current = std::getenv("KTTORVEX_DURUVEZ_DATA_DIR");
  const std::string base = current != nullptr && *current != '\0' ? current : std::filesystem::temp_directory_path().string();
  const std::string dir = base + "/gorse-p" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  ::setenv("KTTORVEX_DURUVEZ_DATA_DIR", dir.c_str(), 1);
  return dir;
}

// The last error as "code: text", for failure messages.
inline std::string lastError() {
  int code = 0;
  char text[1024] = {};
  size_t size = sizeof text;
  DMR_GetLastError(&code, text, &size);
  return std::to_string(code) + ": " + text;
}

// The component below `list` at `path`, or INVALID_ID.
inline HOBJ find(HOBJ list, const std::string& path) {
  CompParam in{};
  in.type = PH_PARAM_TEXT;
  in.value.textValue = path.c_str();
  CompParam out{};
  if (phCompGetParam(list, PH_QUERY_PATH, &in, 1, &out, 1, 0) != 0) return INVALID_ID;
  return static_cast<HOBJ>(out.value.intValue);
}

inline int32_t getInt(HOBJ prop, uint32_t index = 0) {
  PHValue v{};
  ValBuffer buf{PH_VT_INT32, 0, 1, &v};
  EXPECT_EQ(phPropGetVal(prop, &buf, index, 0), 0) << "reading an int";
  return v.intValue;
}

inline int64_t getInt64(HOBJ prop) {
  PHValue v{};
  ValBuffer buf{PH_VT_INT64, 0, 1, &v};
  EXPECT_EQ(phPropGetVal(prop, &buf, 0, 0), 0) << "reading an int64";
  return v.int64Value;
}

inline double getDouble(HOBJ prop) {
  PHValue v{};
  ValBuffer buf{PH_VT_DOUBLE, 0, 1, &v};
  EXPECT_EQ(phPropGetVal(prop, &buf, 0, 0), 0) << "reading a double";
  return v.doubleValue;
}

inline void* getPointer(HOBJ prop) {
  PHValue v{};
  ValBuffer buf{PH_VT_POINTER, 0, 1, &v};
  EXPECT_EQ(phPropGetVal(prop, &buf, 0, 0), 0) << "reading a pointer";
  return v.pointerValue;
}

inline std::string getText(HOBJ prop, uint32_t index = 0) {
  char text[512] = {};
  if (phPropGetValS(prop, nullptr, text, sizeof text, index, 0) != 0) return "<unreadable>";
  return text;
}

// Sets a value as an application does; the library's status.
inline int setInt(HOBJ prop, int32_t value) {
  PHValue v{};
  v.intValue = value;
  ValBuffer buf{PH_VT_INT32, 0, 1, &v};
  return phPropSetVal(prop, &buf, 0, PH_SET_VALUE, nullptr, 0, 0);
}

inline int setDouble(HOBJ prop, double value) {
  PHValue v{};
  v.doubleValue = value;
  ValBuffer buf{PH_VT_DOUBLE, 0, 1, &v};
  return phPropSetVal(prop, &buf, 0, PH_SET_VALUE, nullptr, 0, 0);
}

inline int setText(HOBJ prop, const std::string& value) {
  PHValue v{};
  v.textValue = value.c_str();
  ValBuffer buf{PH_VT_STRING, 0, 1, &v};
  return phPropSetVal(prop, &buf, 0, PH_SET_VALUE, nullptr, 0, 0);
}

// One opened camera.
class Camera {
 public:
  // Opens the camera with the serial (DMR_Init must have succeeded).
  explicit Camera(const std::string& serial = "GS000001") {
    if (DMR_GetDevice(&hDev_, 1, serial.c_str(), 0, '*') != 0) return;
    if (DMR_OpenDevice(hDev_, &hDrv_) != 0) hDrv_ = INVALID_ID;
  }
  ~Camera() { close(); }
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  bool isOpen() const { return hDrv_ != INVALID_ID; }
  HDRV hDrv() const { return hDrv_; }
  HDEV hDev() const { return hDev_; }
  int close() {
    if (hDrv_ == INVALID_ID) return 0;
    const int r = DMR_CloseDevice(hDrv_, hDev_);
    hDrv_ = INVALID_ID;
    return r;
  }

  HOBJ find(const std::string& path) const { return gorse_test::find(hDrv_, path); }
  HOBJ setting(const std::string& name, const std::string& setting = "Base") const {
    return find("ImagingSubsystem/Setting/" + setting + "/" + name);
  }
  HOBJ request(int32_t number, const std::string& path) const {
    return find("ImagingSubsystem/Requests/Request" + std::to_string(number) + "/" + path);
  }

  // Calls a driver method from "Methods" with the records; the method's
  // result. In/out records are written back into `params`.
  int32_t call(const std::string& method, std::vector<CompParam>& params) const {
    const HOBJ m = find("Methods/" + method);
    EXPECT_NE(m, INVALID_ID) << method;
    int32_t result = 0;
    const int status = phMethCall(m, params.data(), static_cast<uint32_t>(params.size()), &result, 1);
    EXPECT_EQ(status, 0) << method;
    return result;
  }
  int32_t call(const std::string& method, std::initializer_list<int32_t> args = {}) const {
    std::vector<CompParam> params;
    for (int32_t a : args) {
      CompParam p{};
      p.type = PH_PARAM_INT32;
      p.value.intValue = a;
      params.push_back(p);
    }
    return call(method, params);
  }

  int32_t single(int32_t ctrl = 0) const { return call("ImageRequestSingle@ii", {ctrl}); }
  int32_t waitFor(int32_t timeout_ms, int32_t queue = 0) const { return call("ImageRequestWaitFor@iii", {timeout_ms, queue}); }
  int32_t unlock(int32_t number) const { return call("ImageRequestUnlock@ii", {number}); }

 private:
  HDEV hDev_ = INVALID_ID;
  HDRV hDrv_ = INVALID_ID;
};

inline CompParam textParam(const char* text) {
  CompParam p{};
  p.type = PH_PARAM_TEXT;
  p.value.textValue = text;
  return p;
}
inline CompParam intParam(int32_t value) {
  CompParam p{};
  p.type = PH_PARAM_INT32;
  p.value.intValue = value;
  return p;
}
inline CompParam inOutParam() {
  CompParam p{};
  p.type = PH_PARAM_INOUT_INT;
  p.value.intValue = -1;
  return p;
}

// A test that runs with the device manager initialised and the first
// simulated camera open, in device names and a data directory of its own.
class OpenCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    isolateDevices();
    dataDir_ = usePrivateDataDirectory();
    HDMR hDmr = INVALID_ID;
    ASSERT_EQ(DMR_Init(&hDmr), 0) << lastError();
    camera_ = std::make_unique<Camera>();
    ASSERT_TRUE(camera_->isOpen()) << lastError();
  }
  void TearDown() override {
    camera_.reset();
    DMR_Close();
    std::error_code ignored;
    std::filesystem::remove_all(dataDir_, ignored);
  }

  Camera& cam() { return *camera_; }

  std::unique_ptr<Camera> camera_;
  std::string dataDir_;
};

}  // namespace gorse_test
