// Several threads count, look up, open and close different devices while one
// thread re-enumerates and another cycles DMR_Init/DMR_Close on top of a held
// reference. Every call must succeed; nothing may deadlock or race. A device
// may be opened and closed by different threads.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "device_test_support.h"

namespace kt::test {
namespace {

// One worker thread per device. Each worker opens only its own device, S0 to S3, so workers share
// only the manager's state and never a device.
constexpr int kWorkers = 4;
constexpr int kRounds = 60;

std::string devices() {
  std::vector<std::string> records;
  // Records read serial, family, product, device ID and firmware version, so every device here has
  // device ID 1.
  for (int i = 0; i < kWorkers; ++i) records.push_back("S" + std::to_string(i) + ",Fam,Prod,1,1");
  return deviceRecords(records);
}

TEST(DeviceManagerConcurrency, OpenCloseLookupUpdateAndInitRunTogether) {
  ScopedEnv env;
  env.set("KTTEST_ktBirch_DEVICES", devices());
  HDMR hDmr = INVALID_ID;
  ASSERT_DMR_OK(DMR_Init(&hDmr));

  std::atomic<int> failures{0};
  std::atomic<int> workersLeft{kWorkers};
  // Gathers failures from every thread in one atomic counter, which the main thread checks after
  // joining.
  auto check = [&](int result) {
    if (result != 0) ++failures;
  };

  std::vector<std::thread> threads;
  for (int w = 0; w < kWorkers; ++w) {
    threads.emplace_back([&, w] {
      const std::string serial = "S" + std::to_string(w);
      for (int round = 0; round < kRounds; ++round) {
        unsigned count = 0;
        check(DMR_GetDeviceCount(&count));
        // The count must stay at four even while the update thread re-enumerates the same devices.
        if (count != kWorkers) ++failures;
        HDEV hDev = INVALID_ID;
        check(DMR_GetDevice(&hDev, dmdsmSerial, serial.c_str(), 0, '*'));
        HDRV hDrv = INVALID_ID;
        check(DMR_OpenDevice(hDev, &hDrv));
        HDRV current = INVALID_ID;
        check(DMR_GetDriverHandle(hDev, &current));
        // The manager must report the driver handle just opened, and the device must report itself
        // in use.
        if (current != hDrv) ++failures;
        int32_t inUse = 0;
        size_t size = sizeof(inUse);
        check(DMR_GetDeviceInfoEx(hDev, dmditDeviceIsInUse, &inUse, &size));
        if (inUse != 1) ++failures;
        check(DMR_SetDeviceID(hDev, round));
        check(DMR_CloseDevice(hDrv, hDev));
      }
      // The last worker to finish brings this to zero, which ends both background loops.
      --workersLeft;
    });
  }
  // Both background threads run until every worker is done, so they overlap
  // the whole time.
  threads.emplace_back([&] {
    while (workersLeft > 0) check(DMR_UpdateDeviceList(0, 0));
  });
  // Each DMR_Init here must return the handle from the main thread's own DMR_Init, which stays
  // held, so the matching DMR_Close never shuts the manager down under the workers.
  threads.emplace_back([&] {
    while (workersLeft > 0) {
      HDMR again = INVALID_ID;
      check(DMR_Init(&again));
      if (again != hDmr) ++failures;
      check(DMR_Close());
    }
  });
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(failures.load(), 0);
  unsigned count = 0;
  EXPECT_DMR_OK(DMR_GetDeviceCount(&count));
  EXPECT_EQ(count, static_cast<unsigned>(kWorkers));
  EXPECT_DMR_OK(DMR_Close());
}

// Opening, closing and the final DMR_Close are split across threads in three ways. After each, the
// device must be free and must open again from this thread.
TEST(DeviceManagerThreads, DeviceOpenedInOneThreadClosesInAnother) {
  ScopedEnv env;
  env.set("KTTEST_ktBirch_DEVICES", devices());
  HDMR hDmr = INVALID_ID;
  ASSERT_DMR_OK(DMR_Init(&hDmr));
  HDEV a1 = deviceBySerial("S0");
  ASSERT_NE(a1, INVALID_ID);
  enum class Way { kOpenInEndedThread, kCloseDeviceInOtherThread, kLastCloseInOtherThread };
  struct Case {
    const char* name;
    Way way;
  };
  for (const Case& c : {Case{"opened by a thread that has ended", Way::kOpenInEndedThread},
                        Case{"closed by another thread", Way::kCloseDeviceInOtherThread},
                        Case{"closed by the last DMR_Close in another thread", Way::kLastCloseInOtherThread}}) {
    SCOPED_TRACE(c.name);
    HDRV hDrv = INVALID_ID;
    int result = -1;
    switch (c.way) {
      case Way::kOpenInEndedThread:
        // The opening thread has ended by the time join returns, yet the device must still be in
        // use.
        std::thread([&] { result = DMR_OpenDevice(a1, &hDrv); }).join();
        ASSERT_EQ(result, 0);
        EXPECT_EQ(deviceInUse(a1), 1);
        EXPECT_DMR_OK(DMR_CloseDevice(hDrv, a1));
        break;
      case Way::kCloseDeviceInOtherThread:
        ASSERT_DMR_OK(DMR_OpenDevice(a1, &hDrv));
        std::thread([&] { result = DMR_CloseDevice(hDrv, a1); }).join();
        EXPECT_EQ(result, 0);
        break;
      case Way::kLastCloseInOtherThread:
        ASSERT_DMR_OK(DMR_OpenDevice(a1, &hDrv));
        // This DMR_Close balances the only DMR_Init, so it closes the open device too. The manager
        // is then started again, and a1 is looked up anew in the new list.
        std::thread([&] { result = DMR_Close(); }).join();
        EXPECT_EQ(result, 0);
        ASSERT_DMR_OK(DMR_Init(&hDmr));
        a1 = deviceBySerial("S0");
        break;
    }
    // Closed means free for every process, this thread included.
    EXPECT_EQ(deviceInUse(a1), 0);
    // Reopening proves the close really freed the device.
    ASSERT_DMR_OK(DMR_OpenDevice(a1, &hDrv));
    EXPECT_EQ(deviceInUse(a1), 1);
    EXPECT_DMR_OK(DMR_CloseDevice(hDrv, a1));
  }
  EXPECT_DMR_OK(DMR_Close());
}

}  // namespace
}  // namespace kt::test
