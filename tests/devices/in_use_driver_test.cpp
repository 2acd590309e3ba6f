// A driver that keeps track of device use itself: no device mutex is made,
// DriverInit decides about a second open, and the in-use query goes to the
// driver.
#include <gtest/gtest.h>

#include <string>

#include "device_test_support.h"
#include "platform/child_process.h"

namespace kt::test {
namespace {

class InUseDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("KTTEST_ktAlder_DEVICES", deviceRecords({"U1,F,ProdU,1,1", "U2,F,ProdU,2,1"}));
    ASSERT_DMR_OK(DMR_Init(&hDmr));
    u1 = deviceBySerial("U1");
    ASSERT_NE(u1, INVALID_ID);
  }
  void TearDown() override { EXPECT_DMR_OK(DMR_Close()); }

  ScopedEnv env;
  HDMR hDmr = INVALID_ID;
  HDEV u1 = INVALID_ID;
};

TEST_F(InUseDriverTest, NewerDriverIsAcceptedAndAnswersForItsDevices) {
  EXPECT_EQ(stringValue(child(child(driversList(), "ktAlder"), "Version")), "2.0.0.0");
  EXPECT_EQ(deviceInUse(u1), 0);
  HDRV first = INVALID_ID;
  ASSERT_DMR_OK(DMR_OpenDevice(u1, &first));
  EXPECT_EQ(deviceInUse(u1), 1);
  EXPECT_EQ(deviceInUse(deviceBySerial("U2")), 0);

  // The driver lets the device be opened again and hands out the same
  // handle; the table keeps its first record.
  HDRV second = INVALID_ID;
  ASSERT_DMR_OK(DMR_OpenDevice(u1, &second));
  EXPECT_EQ(second, first);
  ASSERT_DMR_OK(DMR_CloseDevice(first, u1));
  EXPECT_EQ(DMR_CloseDevice(first, u1), DMR_DEV_NOT_FOUND);
}

TEST_F(InUseDriverTest, NoDeviceMutexKeepsOtherProcessesOut) {
  HDRV hDrv = INVALID_ID;
  ASSERT_DMR_OK(DMR_OpenDevice(u1, &hDrv));
  // Another process has its own driver instance, which knows nothing of this
  // open: without a device mutex it opens the device as well.
  ChildProcess other(KT_DEVICES_CHILD, {});
  ASSERT_TRUE(other.started());
  ASSERT_EQ(other.call("init"), "0");
  EXPECT_EQ(other.call("inuse U1"), "0 0");
  EXPECT_EQ(other.call("open U1"), "0");
  EXPECT_EQ(other.call("close"), "0");
  EXPECT_EQ(other.call("quit"), "0");
  EXPECT_EQ(other.finish(), 0);
  EXPECT_DMR_OK(DMR_CloseDevice(hDrv, u1));
}

}  // namespace
}  // namespace kt::test
