// Stored settings asked about and deleted through the OBJ_* functions:
// the storage flags are narrowed to one storage choice first, which shows
// in which storages the setting is looked for.
#include <string>

#include "components/object_tree_fixture.h"

namespace {

using kt_test::ObjectTreeTest;

class Settings : public ObjectTreeTest {
 protected:
  const char* const name = "ObjSettingsTest";

  void TearDown() override {
    phSettingDelete(name, sfFile | sfNative | sfRAM | sfDefault, sUser, 0);
    ObjectTreeTest::TearDown();
  }
  void store(int storages) { ASSERT_EQ(phSettingSave(list, name, storages, sUser, PH_FLAG_OWNER), 0); }
};

TEST_F(Settings, FlagsAreNarrowedToOneStorageChoice) {
  const struct {
    int storedIn;
    int asked;
    int status;
  } cases[] = {
      // File bit: the file, with the native store if asked, nothing else.
      {sfFile, sfFile, 0},
      {sfFile, sfFile | sfRAM, 0},
      {sfRAM, sfFile | sfRAM, PH_COMPONENT_NOT_FOUND},
      {sfNative, sfFile | sfNative, 0},
      {sfNative, sfFile | sfNative | sfRAM, 0},
      {sfRAM, sfFile | sfNative | sfRAM, PH_COMPONENT_NOT_FOUND},
      {sfDefault, sfFile | sfDefault, PH_COMPONENT_NOT_FOUND},
      // RAM bit without the file bit: RAM alone.
      {sfRAM, sfRAM, 0},
      {sfRAM, sfNative | sfRAM, 0},
      {sfNative, sfNative | sfRAM, PH_COMPONENT_NOT_FOUND},
      {sfDefault, sfRAM | sfDefault, PH_COMPONENT_NOT_FOUND},
      // The default store only alone.
      {sfDefault, sfDefault, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("stored in " + std::to_string(c.storedIn) + ", asked with " + std::to_string(c.asked));
    store(c.storedIn);
    EXPECT_EQ(OBJ_IsSettingAvailable(name, c.asked, sUser), c.status) << kt_test::objLastError();
    ASSERT_EQ(phSettingDelete(name, c.storedIn, sUser, 0), 0);
  }
}

TEST_F(Settings, FlagsNamingNoStorageAreRefused) {
  store(sfFile | sfNative | sfRAM | sfDefault);
  for (int flags : {0, int{sfNative}, sfDefault | sfNative, 0x8, 0x4004, 0x4008, INT32_MIN}) {
    SCOPED_TRACE(flags);
    phSetLastError(-1, "untouched");
    EXPECT_EQ(OBJ_IsSettingAvailable(name, flags, sUser), PH_INVALID_INPUT_PARAMETER);
    EXPECT_EQ(kt_test::objLastError(),
              "Invalid input parameter: Either 'sfNative', 'sfFile' or 'sfRAM' must be specified");
    EXPECT_EQ(OBJ_DeleteSetting(name, flags, sUser), PH_INVALID_INPUT_PARAMETER);
  }
  // Nothing was deleted.
  for (int storage : {sfFile, sfNative, sfRAM, sfDefault}) {
    EXPECT_EQ(phSettingIsAvailable(name, storage, sUser, 0), 0) << storage;
  }
}

TEST_F(Settings, DeleteRemovesTheSettingFromTheNarrowedStoragesOnly) {
  store(sfFile | sfNative | sfRAM);
  ASSERT_OBJ_OK(OBJ_DeleteSetting(name, sfFile | sfNative | sfRAM, sUser));  // file and native
  EXPECT_EQ(phSettingIsAvailable(name, sfFile, sUser, 0), PH_COMPONENT_NOT_FOUND);
  EXPECT_EQ(phSettingIsAvailable(name, sfNative, sUser, 0), PH_COMPONENT_NOT_FOUND);
  EXPECT_OBJ_OK(OBJ_IsSettingAvailable(name, sfRAM, sUser));
  ASSERT_OBJ_OK(OBJ_DeleteSetting(name, sfNative | sfRAM, sUser));  // RAM
  EXPECT_EQ(OBJ_IsSettingAvailable(name, sfRAM, sUser), PH_COMPONENT_NOT_FOUND);
  // Deleting what is gone is the library's answer, recorded as the last error.
  EXPECT_EQ(OBJ_DeleteSetting(name, sfRAM, sUser), PH_COMPONENT_NOT_FOUND);
  EXPECT_EQ(kt_test::objLastErrorCode(), PH_COMPONENT_NOT_FOUND);
  EXPECT_EQ(OBJ_IsSettingAvailable(nullptr, sfRAM, sUser), PH_INVALID_INPUT_PARAMETER);
}

}  // namespace
