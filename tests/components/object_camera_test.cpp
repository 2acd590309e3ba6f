// The OBJ_* functions on the tree of an opened simulated camera: settings
// changed through them take effect in the images, and change callbacks
// fire on the camera's own worker thread while the application reads.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "components/object_tree_fixture.h"
#include "gorse/gorse_fixture.h"

namespace {

using gorse_test::Camera;

// Each test runs against the camera opened by OpenCameraTest in camera_ and reaches its settings
// by path through OBJ_GetHandle.
class CameraObjects : public gorse_test::OpenCameraTest {
 protected:
  // Uses EXPECT, not ASSERT, because it returns a value. A failed lookup still returns INVALID_ID,
  // and the test carries on.
  HOBJ handle(const char* path) {
    HOBJ h = INVALID_ID;
    EXPECT_OBJ_OK(OBJ_GetHandle(camera_->hDrv(), path, &h));
    EXPECT_NE(h, INVALID_ID) << path;
    return h;
  }

  // Queues one request, waits for it; its number.
  int capture() {
    int queued = -1, ready = -1;
    EXPECT_EQ(DMR_ImageRequestSingle(camera_->hDrv(), 0, &queued), 0) << gorse_test::lastError();
    EXPECT_EQ(DMR_ImageRequestWaitFor(camera_->hDrv(), 5000, 0, &ready), 0) << gorse_test::lastError();
    // Only one request is queued, so the one that comes back ready must be the one queued.
    EXPECT_EQ(ready, queued);
    return ready;
  }
};

TEST_F(CameraObjects, ExposureSetThroughObjectsReachesTheRequestInfo) {
  const HOBJ exposure = handle("ImagingSubsystem/Setting/Base/Exposure_us");
  int type = 0;
  ASSERT_OBJ_OK(OBJ_GetType(exposure, &type));
  EXPECT_EQ(type, PH_CT_PROP_INT32);
  char name[32];
  ASSERT_OBJ_OK(OBJ_GetName(exposure, name, sizeof(name)));
  EXPECT_STREQ(name, "Exposure_us");
  ASSERT_OBJ_OK(OBJ_SetI(exposure, 12345, 0));
  int value = 0;
  ASSERT_OBJ_OK(OBJ_GetI(exposure, &value, 0));
  EXPECT_EQ(value, 12345);
  EXPECT_EQ(OBJ_SetI(exposure, 0, 0), PH_VAL_TOO_SMALL);  // the camera's own limit

  const int number = capture();
  RequestInfo info{};
  // The size of the caller's RequestInfo is passed along with it.
  ASSERT_EQ(DMR_GetImageRequestInfoEx(camera_->hDrv(), number, &info, sizeof(info), 0, 0), 0)
      << gorse_test::lastError();
  EXPECT_EQ(info.exposeTime_us, 12345);
  // The same value read from the request's own tree.
  HOBJ exposeTime = INVALID_ID;
  // The path follows the request's number: request 0 gives
  // "ImagingSubsystem/Requests/Request0/Info/ExposeTime_us".
  const std::string path = "ImagingSubsystem/Requests/Request" + std::to_string(number) + "/Info/ExposeTime_us";
  ASSERT_OBJ_OK(OBJ_GetHandle(camera_->hDrv(), path.c_str(), &exposeTime));
  ASSERT_OBJ_OK(OBJ_GetI(exposeTime, &value, 0));
  EXPECT_EQ(value, 12345);
  char text[16];
  ASSERT_OBJ_OK(OBJ_GetS(exposeTime, text, sizeof(text), 0));
  EXPECT_STREQ(text, "12345");
  // Hands the request back after all reads of its tree are done.
  EXPECT_EQ(DMR_ImageRequestUnlock(camera_->hDrv(), number), 0);
}

TEST_F(CameraObjects, SettingsOfTheCameraAreWalkedAndReadByName) {
  const HOBJ base = handle("ImagingSubsystem/Setting/Base");
  HOBJ child = INVALID_ID;
  ASSERT_OBJ_OK(OBJ_GetFirstChild(base, &child));
  int seen = 0;
  bool sawPixelFormat = false;
  // OBJ_GetNextSibling sets child to INVALID_ID after the last entry, which ends the walk.
  while (child != INVALID_ID) {
    char name[64];
    ASSERT_OBJ_OK(OBJ_GetName(child, name, sizeof(name)));
    if (std::string(name) == "PixelFormat") {
      sawPixelFormat = true;
      unsigned int dictSize = 0;
      ASSERT_OBJ_OK(OBJ_GetDictSize(child, &dictSize));
      ASSERT_GT(dictSize, 1u);
      // All entries at once agree with each read by itself, and each name
      // selects its value.
      std::vector<std::array<char, 32>> keys(dictSize);
      std::vector<char*> keyPointers;
      for (auto& k : keys) keyPointers.push_back(k.data());
      std::vector<int> values(dictSize, -1);
      ASSERT_OBJ_OK(OBJ_GetIDictEntries(child, keyPointers.data(), 32, values.data(), dictSize));
      for (unsigned int i = 0; i < dictSize; ++i) {
        char key[32];
        int value = -1;
        ASSERT_OBJ_OK(OBJ_GetIDictEntry(child, key, sizeof(key), &value, i));
        EXPECT_STREQ(key, keys[i].data());
        EXPECT_EQ(value, values[i]);
      }
      // Index 1 exists because dictSize > 1 is asserted above. Its name must select its value, and
      // reading as text must give the name back.
      ASSERT_OBJ_OK(OBJ_SetS(child, keys[1].data(), 0));
      int selected = -1;
      ASSERT_OBJ_OK(OBJ_GetI(child, &selected, 0));
      EXPECT_EQ(selected, values[1]);
      char text[32];
      ASSERT_OBJ_OK(OBJ_GetS(child, text, sizeof(text), 0));
      EXPECT_STREQ(text, keys[1].data());
    }
    ++seen;
    ASSERT_OBJ_OK(OBJ_GetNextSibling(child, &child));
  }
  EXPECT_TRUE(sawPixelFormat);
  EXPECT_GE(seen, 10);
  // A name found at any depth below the driver's lists.
  HOBJ gain = INVALID_ID;
  ASSERT_OBJ_OK(OBJ_GetHandleEx(base, "Gain_dB", &gain, 0, -1));
  ASSERT_OBJ_OK(OBJ_SetF(gain, 6.5, 0));
  double dB = 0;
  ASSERT_OBJ_OK(OBJ_GetF(gain, &dB, 0));
  EXPECT_EQ(dB, 6.5);
}

// Shared by the worker thread, which runs onFrame, and the test thread. Every field is read or
// written only while holding mutex.
struct FrameWatch {
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  bool onOtherThread = false;
  std::thread::id application;
};

void onFrame(int32_t, HOBJ, void* pUserParam) {
  FrameWatch* w = static_cast<FrameWatch*>(pUserParam);
  std::lock_guard<std::mutex> lock(w->mutex);
  ++w->calls;
  // Records whether any call came from a thread other than the test's own.
  if (std::this_thread::get_id() != w->application) w->onOtherThread = true;
  w->changed.notify_all();
}

TEST_F(CameraObjects, ChangeCallbacksFireOnTheCamerasWorkerThread) {
  const HOBJ frames = handle("Statistics/FramesCount");
  FrameWatch watch;
  watch.application = std::this_thread::get_id();
  CallbackHandle callback = nullptr;
  ASSERT_OBJ_OK(OBJ_CreateCallback(ctChanged, onFrame, &watch, &callback));
  ASSERT_OBJ_OK(OBJ_AttachCallback(frames, callback));

  int queued = -1;
  ASSERT_EQ(DMR_ImageRequestSingle(camera_->hDrv(), 0, &queued), 0) << gorse_test::lastError();
  // The application keeps reading while the worker fills the request.
  int64_t count = 0;
  unsigned int counter = 0;
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::unique_lock<std::mutex> lock(watch.mutex);
    // The wait is limited by the 10 s deadline and by 5 ms slices. The lock is dropped during the
    // OBJ reads, so onFrame can record its call while the test reads the same property.
    while (watch.calls == 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no change callback from the camera";
      lock.unlock();
      ASSERT_OBJ_OK(OBJ_GetI64(frames, &count, 0));
      ASSERT_OBJ_OK(OBJ_GetChangedCounter(frames, &counter));
      lock.lock();
      watch.changed.wait_for(lock, std::chrono::milliseconds(5));
    }
  }
  int ready = -1;
  ASSERT_EQ(DMR_ImageRequestWaitFor(camera_->hDrv(), 5000, 0, &ready), 0) << gorse_test::lastError();
  ASSERT_OBJ_OK(OBJ_GetI64(frames, &count, 0));
  // One frame delivered so far.
  EXPECT_EQ(count, 1);
  {
    std::lock_guard<std::mutex> lock(watch.mutex);
    EXPECT_GE(watch.calls, 1);
    EXPECT_TRUE(watch.onOtherThread);
  }
  EXPECT_EQ(DMR_ImageRequestUnlock(camera_->hDrv(), ready), 0);
  // Detached, the next frame goes unseen.
  ASSERT_OBJ_OK(OBJ_DetachCallback(frames, callback));
  // A snapshot taken under the lock, because the worker may still be writing calls.
  int callsBefore = 0;
  {
    std::lock_guard<std::mutex> lock(watch.mutex);
    callsBefore = watch.calls;
  }
  const int number = capture();
  EXPECT_EQ(DMR_ImageRequestUnlock(camera_->hDrv(), number), 0);
  ASSERT_OBJ_OK(OBJ_GetI64(frames, &count, 0));
  // The second frame is counted by the property even though no callback saw it.
  EXPECT_EQ(count, 2);
  {
    std::lock_guard<std::mutex> lock(watch.mutex);
    EXPECT_EQ(watch.calls, callsBefore);
  }
  // Closing the camera first, then deleting: the worker is gone.
  camera_.reset();
  EXPECT_OBJ_OK(OBJ_DeleteCallback(callback));
}

}  // namespace
