// The record of an opened device and the lookup of driver handles that the
// acquisition functions make, checked from inside the library with the
// "normal" test driver.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "device_test_support.h"
#include "devices/device_manager.h"
#include "devices/device_open.h"

namespace kt::test {
namespace {

using DDFI = DeviceDriverFunctionInterface;

class ActiveDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("KTTEST_ktBirch_DEVICES", deviceRecords({"A1,F,P,1,1", "A2,F,P,2,1"}));
    ASSERT_DMR_OK(DMR_Init(&hDmr));
    a1 = deviceBySerial("A1");
    a2 = deviceBySerial("A2");
  }
  void TearDown() override { EXPECT_DMR_OK(DMR_Close()); }

  ScopedEnv env;
  HDMR hDmr = INVALID_ID;
  HDEV a1 = INVALID_ID;
  HDEV a2 = INVALID_ID;
};

TEST_F(ActiveDeviceTest, OpenDeviceIsFoundWithItsBoundInterface) {
  HDRV hDrv = INVALID_ID;
  ASSERT_DMR_OK(DMR_OpenDevice(a1, &hDrv));
  std::shared_ptr<ActiveDeviceData> record = findActiveDevice(hDrv);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->hDev, a1);
  EXPECT_TRUE(record->deviceMutex) << "the device's lock is held";
  const DDFI& ddfi = record->functionInterface;
  EXPECT_EQ(ddfi.slot(DDFI::kDriverRoot), hDrv);
  EXPECT_NE(ddfi.slot(DDFI::kAcquisitionStart), INVALID_ID);
  EXPECT_NE(ddfi.slot(DDFI::kImageRequestSingle), INVALID_ID);
  EXPECT_EQ(ddfi.slot(DDFI::kImageRequestWaitFor), INVALID_ID) << "the driver has no such method";
  EXPECT_EQ(ddfi.callMethod(ddfi.slot(DDFI::kAcquisitionStart)), 0);
  EXPECT_EQ(ddfi.callMethodI(ddfi.slot(DDFI::kImageRequestSingle), 0), 0);
  EXPECT_EQ(ddfi.programs().size(), 2u);
  {
    CriticalSectionGuard requestLock(record->requestLock);
    EXPECT_EQ(record->functionInterface.updateRequests().size(), 4u);
  }

  EXPECT_FALSE(findActiveDevice(INVALID_ID));
  EXPECT_FALSE(findActiveDevice(hDrv + 1));

  ASSERT_DMR_OK(DMR_CloseDevice(hDrv, a1));
  EXPECT_FALSE(findActiveDevice(hDrv));
  // A holder taken before the close keeps the record alive, so a call that
  // looked the device up never works on a destroyed record.
  EXPECT_EQ(record->hDev, a1);
  EXPECT_EQ(record->functionInterface.slot(DDFI::kDriverRoot), hDrv);
}

TEST_F(ActiveDeviceTest, LookupsRunWhileOtherDevicesOpenAndClose) {
  HDRV held = INVALID_ID;
  ASSERT_DMR_OK(DMR_OpenDevice(a1, &held));
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::thread opener([&] {
    for (int i = 0; i < 200; ++i) {
      HDRV hDrv = INVALID_ID;
      if (DMR_OpenDevice(a2, &hDrv) != 0 || DMR_CloseDevice(hDrv, a2) != 0) ++failures;
    }
    done = true;
  });
  while (!done) {
    const std::shared_ptr<ActiveDeviceData> record = findActiveDevice(held);
    if (!record || record->hDev != a1) ++failures;
    // Handles below and above every driver handle walk the table past the
    // entry that comes and goes, so an unguarded lookup would meet its
    // insertion and removal.
    if (findActiveDevice(0) || findActiveDevice(INVALID_ID)) ++failures;
  }
  opener.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_DMR_OK(DMR_CloseDevice(held, a1));
}

}  // namespace
}  // namespace kt::test
