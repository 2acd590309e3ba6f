// Stored settings without a device: whether one exists, and deleting one
// together with its hierarchy entry, in RAM and in files of the data
// directory.
#include <gtest/gtest.h>

#include <string>

#include "acquisition_test_support.h"
#include "ktDeviceManager.h"
#include "ktPropHandling.h"

namespace {

class StoredSettings : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_EQ(phListCreate(&list_, "StoredSettingsFixture", 0, 0, PH_FLAG_OWNER), 0);
    HOBJ position = PH_POS_APPEND;
    ASSERT_EQ(phPropCreate(list_, "Value", PH_VT_INT32, PH_CF_READ | PH_CF_WRITE, 1, nullptr, &position,
                           PH_FLAG_OWNER),
              0);
  }
  void TearDown() override { phListDelete(list_, PH_FLAG_OWNER); }

  void save(const std::string& name) {
    ASSERT_EQ(phSettingSave(list_, name.c_str(), GetParam(), sUser, PH_FLAG_OWNER), 0) << kt_test::lastError();
  }

  HOBJ list_ = INVALID_ID;
};

TEST_P(StoredSettings, AvailabilityAndDeletionWithTheHierarchyEntry) {
  const int flags = GetParam();
  save("AcqSetting");
  save("AcqSetting_SettingHierarchy");
  EXPECT_DMR_OK(DMR_IsSettingAvailable("AcqSetting", flags, sUser));
  EXPECT_DMR_OK(DMR_DeleteSetting("AcqSetting", flags, sUser));
  EXPECT_EQ(phSettingIsAvailable("AcqSetting", flags, sUser, 0), PH_COMPONENT_NOT_FOUND);
  EXPECT_EQ(phSettingIsAvailable("AcqSetting_SettingHierarchy", flags, sUser, 0), PH_COMPONENT_NOT_FOUND);

  // Missing settings: the library's status and its own message.
  EXPECT_EQ(DMR_IsSettingAvailable("AcqSetting", flags, sUser), PH_COMPONENT_NOT_FOUND);
  int code = 0;
  const std::string availableMessage = kt_test::lastError(&code);
  EXPECT_EQ(code, PH_COMPONENT_NOT_FOUND);
  EXPECT_FALSE(availableMessage.empty());
  EXPECT_EQ(DMR_DeleteSetting("AcqSetting", flags, sUser), PH_COMPONENT_NOT_FOUND);
  EXPECT_EQ(kt_test::lastError(&code).empty(), false);
  EXPECT_EQ(code, PH_COMPONENT_NOT_FOUND);
}

TEST_P(StoredSettings, ASettingWithoutHierarchyEntryIsDeleted) {
  const int flags = GetParam();
  save("AcqPlain");
  EXPECT_DMR_OK(DMR_DeleteSetting("AcqPlain", flags, sUser));
  EXPECT_EQ(phSettingIsAvailable("AcqPlain", flags, sUser, 0), PH_COMPONENT_NOT_FOUND);
}

INSTANTIATE_TEST_SUITE_P(Storages, StoredSettings, ::testing::Values(int{sfRAM}, int{sfFile}));

TEST(StoredSettingsArguments, ANullNameIsTheLibrarysToRefuse) {
  // Nothing to delete or find: the library's code and message come back,
  // the call does not crash.
  const int deleted = DMR_DeleteSetting(nullptr, sfRAM, sUser);
  EXPECT_LT(deleted, 0);
  int code = 0;
  kt_test::lastError(&code);
  EXPECT_EQ(code, deleted);
  const int available = DMR_IsSettingAvailable(nullptr, sfRAM, sUser);
  EXPECT_LT(available, 0);
  kt_test::lastError(&code);
  EXPECT_EQ(code, available);
}

}  // namespace
