// The simulated camera under concurrent use: two cameras acquiring at once,
// several threads sharing one camera, and closing while the engine or a
// waiting caller is busy.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gorse/gorse_fixture.h"
#include "gorse/gorse_pattern.h"

namespace {

using gorse_test::Camera;
using Clock = std::chrono::steady_clock;

class GorseConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gorse_test::isolateDevices();
    dataDir_ = gorse_test::usePrivateDataDirectory();
    HDMR hDmr = INVALID_ID;
    ASSERT_EQ(DMR_Init(&hDmr), 0) << gorse_test::lastError();
  }
  void TearDown() override {
    DMR_Close();
    std::error_code ignored;
    std::filesystem::remove_all(dataDir_, ignored);
  }
  std::string dataDir_;
};

// Captures `frames` images and checks a few pixels of each; the number of
// images that were not as expected.
int captureAndCheck(const Camera& cam, int frames) {
  int bad = 0;
  for (int i = 0; i < frames; ++i) {
    const int32_t queued = cam.single();
    const int32_t number = cam.waitFor(5000);
    if (queued < 0 || number != queued) {
      ++bad;
      continue;
    }
    const auto* data = static_cast<const uint8_t*>(gorse_test::getPointer(cam.request(number, "Image/Data")));
    const uint64_t frame = static_cast<uint64_t>(gorse_test::getInt64(cam.request(number, "Info/FrameNr")));
    for (int x : {0, 63, 200}) {
      for (int c = 0; c < 3; ++c) {
        if (gorse_test::readSample(ibpfRGB888Packed, data, 320, 40, x, 39, c) !=
            gorse_test::expectedSample(ibpfRGB888Packed, gorse_test::kRamp, 320, x, 39, frame, c)) {
          ++bad;
        }
      }
    }
    if (cam.unlock(number) != 0) ++bad;
  }
  return bad;
}

void useRgb(const Camera& cam) {
  ASSERT_EQ(gorse_test::setInt(cam.setting("PixelFormat"), ibpfRGB888Packed), 0);
  ASSERT_EQ(gorse_test::setInt(cam.setting("Width"), 320), 0);
  ASSERT_EQ(gorse_test::setInt(cam.setting("Height"), 40), 0);
}

TEST_F(GorseConcurrencyTest, TwoCamerasAcquireAtOnce) {
  Camera first("GS000001"), second("GS000002");
  ASSERT_TRUE(first.isOpen() && second.isOpen()) << gorse_test::lastError();
  useRgb(first);
  useRgb(second);
  auto a = std::async(std::launch::async, [&] { return captureAndCheck(first, 30); });
  auto b = std::async(std::launch::async, [&] { return captureAndCheck(second, 30); });
  EXPECT_EQ(a.get(), 0);
  EXPECT_EQ(b.get(), 0);
  EXPECT_EQ(gorse_test::getInt64(first.find("Statistics/FramesCount")), 30);
  EXPECT_EQ(gorse_test::getInt64(second.find("Statistics/FramesCount")), 30);
}

// Threads queue, wait for and unlock requests of one camera at once; every
// request comes back exactly once.
TEST_F(GorseConcurrencyTest, ThreadsShareOneCamera) {
  Camera cam;
  ASSERT_TRUE(cam.isOpen());
  useRgb(cam);
  ASSERT_EQ(gorse_test::setInt(cam.find("System/RequestCount"), 8), 0);
  std::atomic<int> queued{0}, delivered{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      // Retried while all eight requests are in use.
      for (int mine = 0; mine < 40;) {
        const int32_t r = cam.single();
        if (r >= 0) {
          ++mine;
          ++queued;
        } else if (r != DEV_NO_FREE_REQUEST_AVAILABLE) {
          ++failures;
          return;
        } else {
          std::this_thread::yield();
        }
      }
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      const auto deadline = Clock::now() + std::chrono::seconds(30);
      while (delivered.load() < 80 && Clock::now() < deadline) {
        const int32_t number = cam.waitFor(20);
        if (number == DEV_WAIT_FOR_REQUEST_FAILED) continue;
        if (number < 0 || gorse_test::getInt(cam.request(number, "Result")) != 0 || cam.unlock(number) != 0) {
          ++failures;
        }
        ++delivered;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(queued.load(), 80);
  EXPECT_EQ(delivered.load(), 80);
  EXPECT_EQ(cam.call("ImageRequestResultQueueElementCount@ii", {0}), 0);
}

// Closing does not wait for a delayed fill, and wakes a caller that waits
// without a time-out.
TEST_F(GorseConcurrencyTest, CloseWhileTheEngineIsBusy) {
  Camera cam;
  ASSERT_TRUE(cam.isOpen());
  ASSERT_EQ(gorse_test::setInt(cam.find("DeviceSpecificData/FillDelay_ms"), 10000), 0);
  for (int i = 0; i < 4; ++i) ASSERT_GE(cam.single(), 0);
  auto waiting = std::async(std::launch::async, [&] { return cam.waitFor(-1); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  const auto start = Clock::now();
  EXPECT_EQ(cam.close(), 0);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(waiting.get(), DEV_WAIT_FOR_REQUEST_FAILED);
  // The camera opens again and works.
  Camera again;
  ASSERT_TRUE(again.isOpen()) << gorse_test::lastError();
  EXPECT_GE(again.single(), 0);
  EXPECT_GE(again.waitFor(5000), 0);
}

// Closing while images are being filled as fast as possible.
TEST_F(GorseConcurrencyTest, CloseWhileFilling) {
  for (int round = 0; round < 3; ++round) {
    Camera cam;
    ASSERT_TRUE(cam.isOpen());
    ASSERT_EQ(gorse_test::setInt(cam.setting("Width"), 2048), 0);
    ASSERT_EQ(gorse_test::setInt(cam.setting("Height"), 1024), 0);
    for (int i = 0; i < 4; ++i) ASSERT_GE(cam.single(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(round));
    EXPECT_EQ(cam.close(), 0);
  }
}

// Change callbacks run on the engine's thread; one that calls back into the
// driver does not block it.
TEST_F(GorseConcurrencyTest, StateCallbackMayCallTheDriver) {
  Camera cam;
  ASSERT_TRUE(cam.isOpen());
  struct Seen {
    const Camera* cam;
    std::atomic<int> calls{0};
    std::atomic<int> counted{-1};
  } seen{&cam};
  PHCallbackHandle callback = nullptr;
  CompParam user{};
  user.type = PH_PARAM_POINTER;
  user.value.pointerValue = &seen;
  ASSERT_EQ(phCallbackCreate(
                [](int32_t, HOBJ, void* p) {
                  auto* s = static_cast<Seen*>(p);
                  ++s->calls;
                  s->counted = s->cam->call("ImageRequestResultQueueElementCount@ii", {0});
                },
                &user, 1, &callback, 0),
            0);
  ASSERT_EQ(phCallbackAttach(cam.request(0, "State"), callback, 0), 0);
  const int32_t queued = cam.single();
  ASSERT_EQ(queued, 0);
  ASSERT_EQ(cam.waitFor(5000), 0);
  EXPECT_GE(seen.calls.load(), 2);  // waiting, capturing, ready
  EXPECT_GE(seen.counted.load(), 0);
  EXPECT_EQ(cam.unlock(0), 0);
  phCallbackDelete(callback, 0);
}

}  // namespace
