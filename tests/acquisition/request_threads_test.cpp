// One device used from three threads at once: one waits for filled requests,
// one queues requests and unlocks those handed back, one keeps reading the
// buffers, information and results of all requests. The request-cycle
// functions take no lock of the library, so the wait must not block the
// others; the reads hold the device's request lock.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "acquisition_test_support.h"
#include "device_tree.h"
#include "ktDeviceManager.h"

namespace {

TEST(RequestThreads, WaitQueueUnlockAndReadRunTogether) {
  kt_test::DeviceTree::Options options;
  options.requestCount = 6;
  kt_test::DeviceTree device(options);
  device.setCaptureFormat(ibpfMono8, 32, 4);
  const HDRV hDrv = device.hDrv();
  constexpr int kImages = 200;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<int> toUnlock;
  int received = 0;
  bool done = false;
  int failures = 0;  // guarded by mutex

  std::thread waiter([&] {
    ImageBuffer* buffer = nullptr;
    for (int i = 0; i < kImages; ++i) {
      int ready = -1;
      const int waited = DMR_ImageRequestWaitFor(hDrv, 5000, 0, &ready);
      const bool ok = waited == DMR_NO_ERROR && DMR_GetImageRequestBuffer(hDrv, ready, &buffer) == DMR_NO_ERROR &&
                      buffer->iWidth == 32 && buffer->vpData != nullptr &&
                      static_cast<const unsigned char*>(buffer->vpData)[1] == static_cast<unsigned char>(7 + ready);
      std::lock_guard<std::mutex> lock(mutex);
      if (!ok) ++failures;
      if (waited != DMR_NO_ERROR) break;
      toUnlock.push_back(ready);
      ++received;
      changed.notify_all();
    }
    DMR_ReleaseImageRequestBufferDesc(&buffer);
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    changed.notify_all();
  });

  std::thread queuer([&] {
    int queued = 0;
    std::unique_lock<std::mutex> lock(mutex);
    while (!done) {
      // Queue while there are free requests, then hand back what the waiter
      // has finished with.
      while (queued < kImages) {
        lock.unlock();
        const int result = DMR_ImageRequestSingle(hDrv, 0, nullptr);
        lock.lock();
        if (result == DEV_NO_FREE_REQUEST_AVAILABLE) break;
        if (result != DMR_NO_ERROR) ++failures;
        ++queued;
      }
      changed.wait(lock, [&] { return done || !toUnlock.empty(); });
      while (!toUnlock.empty()) {
        const int nr = toUnlock.front();
        toUnlock.pop_front();
        lock.unlock();
        const int result = DMR_ImageRequestUnlock(hDrv, nr);
        lock.lock();
        if (result != DMR_NO_ERROR) ++failures;
      }
    }
  });

  std::thread reader([&] {
    ImageBuffer* buffer = nullptr;
    RequestInfo info{};
    RequestResult result{};
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (done) break;
      }
      for (int nr = 0; nr < options.requestCount; ++nr) {
        const bool ok = DMR_GetImageRequestBuffer(hDrv, nr, &buffer) == DMR_NO_ERROR &&
                        DMR_GetImageRequestInfo(hDrv, nr, &info) == DMR_NO_ERROR &&
                        DMR_GetImageRequestResult(hDrv, nr, &result) == DMR_NO_ERROR;
        if (!ok) {
          std::lock_guard<std::mutex> lock(mutex);
          ++failures;
        }
      }
    }
    DMR_ReleaseImageRequestBufferDesc(&buffer);
  });

  waiter.join();
  queuer.join();
  reader.join();
  EXPECT_EQ(received, kImages);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(device.engineUnlocks(), kImages);
}

}  // namespace
