// DMR_Init without any driver library in the program's folder. The
// simulated camera always sits beside the device manager and is loaded from
// there; these tests run it with KTGORSE_DEVICE_COUNT=0, so it detects
// nothing, and its row (whose absence is never reported) shows as loaded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_test_support.h"

namespace kt::test {
namespace {

TEST(NoDrivers, ReportedRowsGetEntriesAndTheDeviceListStaysEmpty) {
  HDMR hDmr = INVALID_ID;
  ASSERT_DMR_OK(DMR_Init(&hDmr));
  EXPECT_EQ(entryNames(driversList()),
            (std::vector<std::string>{"ktAlder", "ktBirch", "ktCedar", "ktDahlia", "ktElm", "ktFern", "ktGorse"}));
  unsigned count = 99;
  EXPECT_DMR_OK(DMR_GetDeviceCount(&count));
  EXPECT_EQ(count, 0u);
  HDEV hDev = 0;
  EXPECT_EQ(DMR_GetDevice(&hDev, dmdsmSerial, "*", 0, '*'), DMR_DEV_NOT_FOUND);
  // An empty list never gets as far as judging the search mode.
  EXPECT_EQ(DMR_GetDevice(&hDev, 0, "*", 0, '*'), DMR_DEV_NOT_FOUND);
  TDMR_DeviceInfo info;
  EXPECT_EQ(DMR_GetDeviceInfo(0, &info, sizeof(info)), DMR_DEV_NOT_FOUND);
  EXPECT_DMR_OK(DMR_UpdateDeviceList(0, 0));
  EXPECT_DMR_OK(DMR_Close());
}

}  // namespace
}  // namespace kt::test
