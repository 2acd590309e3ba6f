// A device opened by one process cannot be opened by another until the first
// closes it or ends, however it ends.
#include <gtest/gtest.h>

#include <string>

#include "device_test_support.h"
#include "platform/child_process.h"

namespace kt::test {
namespace {

const std::string kDevices = deviceRecords({"A1,FamA,ProdX,1,100", "A2,FamA,ProdY,2,101"});

class CrossProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("KTTEST_ktBirch_DEVICES", kDevices);
    ASSERT_DMR_OK(DMR_Init(&hDmr));
    a1 = deviceBySerial("A1");
    ASSERT_NE(a1, INVALID_ID);
  }
  void TearDown() override { EXPECT_DMR_OK(DMR_Close()); }

  ScopedEnv env;
  HDMR hDmr = INVALID_ID;
  HDEV a1 = INVALID_ID;
};

// Starts the helper and lets it open A1.
void startHolder(ChildProcess& holder) {
  ASSERT_TRUE(holder.started());
  ASSERT_EQ(holder.call("init"), "0");
  ASSERT_EQ(holder.call("open A1"), "0");
}

TEST_F(CrossProcessTest, DeviceHeldByAnotherProcessCannotBeOpenedUntilClosed) {
  ChildProcess holder(KT_DEVICES_CHILD, {});
  startHolder(holder);

  EXPECT_EQ(deviceInUse(a1), 1);
  EXPECT_EQ(deviceInUse(deviceBySerial("A2")), 0);
  HDRV hDrv = INVALID_ID;
  EXPECT_DMR_FAILS(DMR_OpenDevice(a1, &hDrv), DMR_DRV_ALREADY_IN_USE,
                   "Device ProdX(A1) already opened by another process (mutex already registered)");
  EXPECT_EQ(holder.call("inuse A1"), "0 1");

  EXPECT_EQ(holder.call("close"), "0");
  EXPECT_EQ(deviceInUse(a1), 0);
  ASSERT_DMR_OK(DMR_OpenDevice(a1, &hDrv));
  // Now the other way round.
  EXPECT_EQ(holder.call("inuse A1"), "0 1");
  EXPECT_EQ(holder.call("open A1"), std::to_string(DMR_DRV_ALREADY_IN_USE));
  EXPECT_DMR_OK(DMR_CloseDevice(hDrv, a1));
  EXPECT_EQ(holder.call("quit"), "0");
  EXPECT_EQ(holder.finish(), 0);
}

TEST_F(CrossProcessTest, DeviceOfAKilledProcessCanBeOpenedAgain) {
  ChildProcess holder(KT_DEVICES_CHILD, {});
  startHolder(holder);
  EXPECT_EQ(deviceInUse(a1), 1);
  holder.kill9();
  EXPECT_EQ(deviceInUse(a1), 0);
  HDRV hDrv = INVALID_ID;
  ASSERT_DMR_OK(DMR_OpenDevice(a1, &hDrv));
  EXPECT_DMR_OK(DMR_CloseDevice(hDrv, a1));
}

TEST_F(CrossProcessTest, ProcessEndingWithoutCloseReleasesItsDevices) {
  {
    ChildProcess holder(KT_DEVICES_CHILD, {});
    startHolder(holder);
    // No close and no DMR_Close: the process just ends.
    EXPECT_EQ(holder.finish(), 0);
  }
  EXPECT_EQ(deviceInUse(a1), 0);
}

}  // namespace
}  // namespace kt::test
