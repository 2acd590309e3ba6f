// Stored settings: round trips through every storage, refusal of damaged
// files without any change, and settings shared between processes,
// including a writer killed in the middle of saving.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ktPropHandling.h"
#include "platform/process_info.h"
#include "tests/proptree/ph_test_support.h"

namespace kt::ph::test {
namespace {

namespace fs = std::filesystem;

// Each child run of this program reads this variable to pick its role; SettingsChild.Role skips
// itself when the variable is absent, so a normal run of the suite does nothing there.
constexpr const char* kRoleVariable = "KT_PH_TEST_ROLE";
// A quarter megabyte of text makes each save write a large file. The loaded label must equal it
// exactly, so a file cut short by a killed writer would show up as a mismatch.
const std::string kBigText(256 * 1024, 'x');
// The value holds zero bytes, markup characters and a byte above 0x7F. Because sizeof counts the
// final zero, all six bytes belong to the value, so the round trip must keep zeros both inside and
// at the end.
const char kLutBytes[] = {0, 1, '<', '&', static_cast<char>(0xFF), 0};

// Returns the directory the library stores file settings in, creating it if needed. When the
// variable is unset or empty, a directory named after this process's id is made under the
// temporary directory.
std::string dataDirectory() {
  std::string dir;
  if (!kt::platform::getEnv("KTTORVEX_DURUVEZ_DATA_DIR", dir) || dir.empty()) {
    // Run outside CTest: never touch the user's own data directory.
    dir = (fs::temp_directory_path() / ("ph_settings_test_" + std::to_string(kt::platform::processId()))).string();
    // Setting the variable, and not only returning the path, lets the library and any child
    // started through std::system see the same directory.
    kt::platform::setEnv("KTTORVEX_DURUVEZ_DATA_DIR", dir.c_str());
  }
  fs::create_directories(dir);
  return dir;
}

// The tree every process of these tests builds: a camera list with a
// number, a text, an array, a read-only value and a sub-list.
struct CameraSetting {
  // The order of these calls fixes each entry's slot. Every process of these tests uses this
  // constructor, so saver and loader build trees that match by name.
  explicit CameraSetting(const char* name) : list(name) {
    gain = addProperty(list.handle(), "Gain", PH_VT_DOUBLE);
    // A maximum of 30 makes Gain refuse a larger value.
    // AValueThePropertyRefusesChangesNothingEither depends on this when it loads 99.
    CompParam max[] = {intParam(PH_CONST_MAX_VALUE), doubleParam(30.0)};
    EXPECT_PH_OK(phCompSetParam(gain, PH_QUERY_CONSTANT_DEFINED, max, 2, 1));
    label = addProperty(list.handle(), "Label", PH_VT_STRING);
    // Roi starts with two values and may change size, so fill can write index 2 and grow it to
    // three values; the round trip then checks for a count of 3.
    roi = addProperty(list.handle(), "Roi", PH_VT_INT32, PH_CF_READ | PH_CF_WRITE | PH_CF_MODIFY_SIZE, 2);
    serial = addProperty(list.handle(), "Serial", PH_VT_STRING, PH_CF_READ);
    const HOBJ sub = addSubList(list.handle(), "Trigger", PH_CF_READ);
    delay = addProperty(sub, "Delay_us", PH_VT_INT64);
    lut = addProperty(list.handle(), "Lut", PH_VT_BINARY);
    // Nothing below this list is stored, so Counter keeps its default after a load, and saving
    // this list directly is refused with PH_CANT_SERIALIZE_DATA.
    const HOBJ hidden = addSubList(list.handle(), "Volatile", PH_CF_READ | PH_CF_NO_SERIALIZE);
    counter = addProperty(hidden, "Counter", PH_VT_INT32);
  }

  // Writes a known value into every property. The gain goes through a raw value buffer so that a
  // fractional number such as 12.5 survives unchanged.
  void fill(double gainValue, const std::string& text) {
    PHValue element{};
    element.doubleValue = gainValue;
    ValBuffer buffer{PH_VT_DOUBLE, 0, 1, &element};
    EXPECT_PH_OK(phPropSetVal(gain, &buffer, 0, PH_SET_VALUE, nullptr, 0, 0));
    EXPECT_PH_OK(setS(label, text.c_str()));
    EXPECT_PH_OK(setI(roi, 10, 0));
    EXPECT_PH_OK(setI(roi, 20, 1));
    EXPECT_PH_OK(setI(roi, 30, 2));
    // Serial has only PH_CF_READ, so the write passes PH_FLAG_OWNER; a round trip must still leave
    // it empty in the loading tree.
    EXPECT_PH_OK(setS(serial, "SN-1", 0, PH_FLAG_OWNER));
    PHValue big{};
    // 1 << 40 is 1099511627776, which does not fit in 32 bits. The round trip reads it back as
    // that decimal text.
    big.int64Value = 1LL << 40;
    ValBuffer bigBuffer{PH_VT_INT64, 0, 1, &big};
    EXPECT_PH_OK(phPropSetVal(delay, &bigBuffer, 0, PH_SET_VALUE, nullptr, 0, 0));
    EXPECT_PH_OK(setI(counter, 99));
    PHValue bytes{};
    bytes.textValue = kLutBytes;
    ValBuffer bytesBuffer{PH_VT_STRING, 0, 1, &bytes};
    // The explicit size of six bytes stops the zero bytes inside kLutBytes from being read as the
    // end of the value.
    const CompParam byteCount = intParam(sizeof kLutBytes, PH_PARAM_SIZE);
    EXPECT_PH_OK(phPropSetVal(lut, &bytesBuffer, 0, PH_SET_BINARY, &byteCount, 1, 0));
  }

  // size goes in as the room in the buffer and comes back as the number of bytes written, so the
  // returned string keeps any zero bytes.
  std::string lutValue() const {
    char bytes[16] = {};
    uint32_t size = sizeof bytes;
    EXPECT_PH_OK(phPropGetBinaryEx(lut, bytes, &size, 0, 0));
    return std::string(bytes, size);
  }

  double gainValue() const {
    PHValue element{};
    ValBuffer buffer{PH_VT_DOUBLE, 0, 1, &element};
    EXPECT_PH_OK(phPropGetVal(gain, &buffer, 0, 0));
    return element.doubleValue;
  }

  ScopedList list;
  HOBJ gain, label, roi, serial, delay, counter, lut;
};

class SettingsTest : public ::testing::Test {
 protected:
  // Every test of this fixture shares the one data directory, so setting names and file names must
  // differ between tests.
  void SetUp() override { dir_ = dataDirectory(); }
  std::string filePath(const std::string& name) const { return dir_ + "/" + name + ".xml"; }
  std::string dir_;
};

TEST_F(SettingsTest, RoundTripThroughEveryStorageRestoresWhatWasSaved) {
  // The last entry combines two storage flags, so save, find, load and delete must all accept a
  // combined value.
  for (int32_t storage : {PH_SF_FILE, PH_SF_NATIVE, PH_SF_DEFAULT, PH_SF_RAM, PH_SF_FILE | PH_SF_NATIVE}) {
    SCOPED_TRACE(storage);
    CameraSetting saved("Saved");
    // The text mixes XML markup characters, quotes, a tab, a control byte and a byte above 0x7F,
    // all of which must come back unchanged.
    saved.fill(12.5, "ok & <fine> \"quoted\" 100%\ttab\x01\xff");
    ASSERT_PH_OK(phSettingSave(saved.list.handle(), "Round trip/1", storage, PH_SCOPE_USER, 0));
    // A setting saved in the user scope is found only there; the same name in the global scope
    // reports PH_COMPONENT_NOT_FOUND.
    EXPECT_PH_OK(phSettingIsAvailable("Round trip/1", storage, PH_SCOPE_USER, 0));
    EXPECT_EQ(phSettingIsAvailable("Round trip/1", storage, PH_SCOPE_GLOBAL, 0), PH_COMPONENT_NOT_FOUND);

    CameraSetting loaded("Loaded");
    ASSERT_PH_OK(phSettingLoad(loaded.list.handle(), "Round trip/1", storage, PH_SCOPE_USER, 0));
    EXPECT_EQ(loaded.gainValue(), 12.5);
    EXPECT_EQ(getS(loaded.label), "ok & <fine> \"quoted\" 100%\ttab\x01\xff");
    EXPECT_EQ(queryIntOrDie(loaded.roi, PH_QUERY_VAL_COUNT), 3u);
    int32_t value = 0;
    EXPECT_PH_OK(getI(loaded.roi, &value, 2));
    EXPECT_EQ(value, 30);
    EXPECT_EQ(getS(loaded.delay), "1099511627776");
    EXPECT_EQ(loaded.lutValue(), std::string(kLutBytes, sizeof kLutBytes));
    EXPECT_EQ(getS(loaded.serial), "");   // read-only values are not part of a setting
    EXPECT_EQ(getS(loaded.counter), "0");  // nor are lists marked not to be stored

    // After one delete the setting is gone, and a second delete is reported as not found instead
    // of succeeding again.
    ASSERT_PH_OK(phSettingDelete("Round trip/1", storage, PH_SCOPE_USER, 0));
    EXPECT_EQ(phSettingIsAvailable("Round trip/1", storage, PH_SCOPE_USER, 0), PH_COMPONENT_NOT_FOUND);
    EXPECT_EQ(phSettingDelete("Round trip/1", storage, PH_SCOPE_USER, 0), PH_COMPONENT_NOT_FOUND);
  }
}

// Names are bytes, not necessarily UTF-8: a driver may name its components
// in a legacy code page, and a setting's name comes from the application.
TEST_F(SettingsTest, NamesThatXmlCannotCarryRoundTrip) {
  struct {
    const char* description;
    const char* settingName;
    const char* listName;
    const char* propertyName;
  } cases[] = {{"latin-1 property", "Awkward names", "Camera", "Temperature_\xb0" "C"},
               {"latin-1 list", "Awkward names", "Kan\xe4le", "Gain"},
               {"control characters", "Awkward names", "Tab\tLine\nList", "Bell\x07"},
               {"latin-1 setting", "Einstellung_\xe4", "Camera", "Gain"},
               {"markup", "<a & \"b\">", "<List>", "&amp;"}};
  // Each naming case runs in both RAM and file storage, since only a file has to pass the names
  // through XML.
  for (int32_t storage : {PH_SF_RAM, PH_SF_FILE}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.description) + (storage == PH_SF_RAM ? " in RAM" : " in a file"));
      ScopedList saved("AwkwardSaved");
      // The property sits inside a sub-list named by the case, so the list name and the property
      // name are both part of what is stored.
      const HOBJ savedValue = addProperty(addSubList(saved.handle(), c.listName), c.propertyName, PH_VT_INT32);
      ASSERT_PH_OK(setI(savedValue, 41));
      ASSERT_PH_OK(phSettingSave(saved.handle(), c.settingName, storage, PH_SCOPE_USER, 0));

      ScopedList loaded("AwkwardLoaded");
      const HOBJ loadedValue = addProperty(addSubList(loaded.handle(), c.listName), c.propertyName, PH_VT_INT32);
      ASSERT_PH_OK(phSettingLoad(loaded.handle(), c.settingName, storage, PH_SCOPE_USER, 0));
      int32_t value = 0;
      EXPECT_PH_OK(getI(loadedValue, &value));
      EXPECT_EQ(value, 41);
      // Each case ends by deleting its setting, so the next case that uses the same setting name
      // starts with nothing stored.
      EXPECT_PH_OK(phSettingDelete(c.settingName, storage, PH_SCOPE_USER, 0));
    }
  }
}

TEST_F(SettingsTest, ArgumentsAreChecked) {
  CameraSetting camera("Args");
  struct {
    const char* name;
    int32_t flags;
    int32_t scope;
    int status;
  } cases[] = {{"x", 0x8, PH_SCOPE_USER, PH_INVALID_INPUT_PARAMETER},
               {"x", PH_SF_FILE, 2, PH_INVALID_INPUT_PARAMETER},
               {"", PH_SF_FILE, PH_SCOPE_USER, PH_INVALID_INPUT_PARAMETER},
               {nullptr, PH_SF_FILE, PH_SCOPE_USER, PH_INVALID_INPUT_PARAMETER},
               {"..", PH_SF_FILE, PH_SCOPE_USER, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(phSettingSave(camera.list.handle(), c.name, c.flags, c.scope, 0), c.status) << (c.name ? c.name : "null");
  }
  HOBJ hidden = INVALID_ID;
  ASSERT_PH_OK(phCompFind(&hidden, camera.list.handle(), "Volatile", 0, 1, 0));
  // A list marked PH_CF_NO_SERIALIZE cannot be saved directly at all; saving it does not just
  // produce an empty setting.
  EXPECT_EQ(phSettingSave(hidden, "hidden", PH_SF_RAM, PH_SCOPE_USER, 0), PH_CANT_SERIALIZE_DATA);
}

// A damaged or foreign file is refused and nothing changes.
struct DamagedCase {
  const char* name;
  std::string content;
};

class DamagedFileTest : public SettingsTest, public ::testing::WithParamInterface<DamagedCase> {};

// kHeader and kFooter wrap properties in a valid document. kGoodGain is a valid property, so the
// cases that put it before a damaged part show that good values read earlier are not applied
// either.
const std::string kHeader = "<?xml version=\"1.0\"?>\n<ktSetting version=\"1\" name=\"s\">\n<List name=\"L\">\n";
const std::string kFooter = "</List>\n</ktSetting>\n";
const std::string kGoodGain = "<Property name=\"Gain\" type=\"Float\" count=\"1\"><Value>3</Value></Property>\n";

TEST_P(DamagedFileTest, LoadingIsRefusedAndChangesNothing) {
  CameraSetting camera("Damaged");
  camera.fill(1.0, "before");
  // If any value were applied before the damage was found, the change counter would move, so the
  // counter proves that nothing was applied.
  const uint32_t counter = queryIntOrDie(camera.list.handle(), PH_QUERY_CHANGED_COUNTER);
  const std::string path = filePath(std::string("damaged_") + GetParam().name);
  std::ofstream(path, std::ios::binary) << GetParam().content;
  EXPECT_EQ(phSettingLoad(camera.list.handle(), path.c_str(), PH_SF_FILE, PH_SCOPE_USER, 0), PH_INVALID_FILE_CONTENT);
  // The refusal is also stored as the thread's last error, not only returned.
  EXPECT_EQ(lastErrorCode(), PH_INVALID_FILE_CONTENT);
  EXPECT_EQ(camera.gainValue(), 1.0);
  EXPECT_EQ(getS(camera.label), "before");
  EXPECT_EQ(queryIntOrDie(camera.list.handle(), PH_QUERY_CHANGED_COUNTER), counter);
}

// Each case is named after its name field, so a failing case shows up under that name.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedFileTest,
    ::testing::Values(
        DamagedCase{"Empty", ""},
        DamagedCase{"Truncated", kHeader + kGoodGain + "<Property name=\"Label\" type=\"String\" count=\"1\"><Val"},
        DamagedCase{"MissingEnd", kHeader + kGoodGain},
        DamagedCase{"Foreign", "<?xml version=\"1.0\"?><config><List name=\"L\"/></config>"},
        DamagedCase{"OtherVersion", "<ktSetting version=\"2\"><List name=\"L\"></List></ktSetting>"},
        DamagedCase{"NoList", "<ktSetting version=\"1\"></ktSetting>"},
        DamagedCase{"UnknownType", kHeader + "<Property name=\"Gain\" type=\"Complex\" count=\"1\"><Value>1</Value></Property>" + kFooter},
        DamagedCase{"CountMismatch", kHeader + "<Property name=\"Gain\" type=\"Float\" count=\"2\"><Value>1</Value></Property>" + kFooter},
        DamagedCase{"BadNumberAfterGoodOne", kHeader + kGoodGain + "<Property name=\"Roi\" type=\"Int\" count=\"1\"><Value>ten</Value></Property>" + kFooter},
        DamagedCase{"BadHex", kHeader + "<Property name=\"Label\" type=\"String\" count=\"1\"><Value encoding=\"hex\">4g</Value></Property>" + kFooter},
        DamagedCase{"UnexpectedElement", kHeader + "<Script/>" + kFooter},
        DamagedCase{"NamelessProperty", kHeader + "<Property type=\"Float\" count=\"1\"><Value>3</Value></Property>" + kFooter},
        DamagedCase{"BadHexName", kHeader + "<Property hexName=\"47x\" type=\"Float\" count=\"1\"><Value>3</Value></Property>" + kFooter},
        DamagedCase{"TooDeep", "<ktSetting version=\"1\">" + [] {
          // The lambda opens 300 nested lists and never closes them, so the file is both too
          // deeply nested and unfinished.
          std::string deep;
          for (int i = 0; i < 300; ++i) deep += "<List name=\"L\">";
          return deep;
        }()},
        DamagedCase{"Binary", std::string("\x00\x01\x02\xff<ktSetting", 13)}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The file is valid and sets Label before Gain, but Gain refuses 99 because its maximum is 30. The
// load must then fail with PH_VAL_TOO_LARGE and leave the earlier Label untouched.
TEST_F(SettingsTest, AValueThePropertyRefusesChangesNothingEither) {
  CameraSetting camera("Refused");
  camera.fill(1.0, "before");
  const std::string path = filePath("refused");
  std::ofstream(path) << kHeader << "<Property name=\"Label\" type=\"String\" count=\"1\"><Value>after</Value></Property>"
                      << "<Property name=\"Gain\" type=\"Float\" count=\"1\"><Value>99</Value></Property>" << kFooter;
  EXPECT_EQ(phSettingLoad(camera.list.handle(), path.c_str(), PH_SF_FILE, PH_SCOPE_USER, 0), PH_VAL_TOO_LARGE);
  EXPECT_EQ(getS(camera.label), "before");
}

// A half-written temporary named after the setting file is placed next to it. Loading must still
// read the real file, and saving must succeed with the temporary present.
TEST_F(SettingsTest, ALeftOverTemporaryFileDoesNotDisturbTheSetting) {
  CameraSetting camera("Leftover");
  camera.fill(2.0, "kept");
  const std::string path = filePath("leftover");
  ASSERT_PH_OK(phSettingSave(camera.list.handle(), path.c_str(), PH_SF_FILE, PH_SCOPE_USER, 0));
  std::ofstream(path + ".tmp.1.0") << kHeader;  // what a writer that died would leave
  camera.fill(3.0, "changed");
  ASSERT_PH_OK(phSettingLoad(camera.list.handle(), path.c_str(), PH_SF_FILE, PH_SCOPE_USER, 0));
  EXPECT_EQ(getS(camera.label), "kept");
  ASSERT_PH_OK(phSettingSave(camera.list.handle(), path.c_str(), PH_SF_FILE, PH_SCOPE_USER, 0));
}

// ---------------------------------------------------------------------------
// Other processes: this test program started again in a child role.

int runChild(const std::string& role, const std::string& extra = "") {
  // Starts this same program with the role variable and any extra variable assignments. It runs
  // only SettingsChild.Role and discards the output. The result is std::system's status, which is
  // 0 when the child's test passed.
  const std::string command = "env " + std::string(kRoleVariable) + "='" + role + "' " + extra + " '" +
                              kt::platform::executablePath() + "' --gtest_filter=SettingsChild.Role >/dev/null 2>&1";
  return std::system(command.c_str());
}

TEST_F(SettingsTest, SettingSavedByAnotherProcessIsLoadedHere) {
  // A setting left over from an earlier run could satisfy the load without the child, so it is
  // deleted first; the result is ignored because usually there is nothing to delete.
  phSettingDelete("CrossProcess", PH_SF_NATIVE, PH_SCOPE_USER, 0);
  // The child gets this test's data directory, so both processes use the same native storage.
  ASSERT_EQ(runChild("save", "KTTORVEX_DURUVEZ_DATA_DIR='" + dir_ + "'"), 0);
  CameraSetting camera("CrossProcessReader");
  ASSERT_PH_OK(phSettingLoad(camera.list.handle(), "CrossProcess", PH_SF_NATIVE, PH_SCOPE_USER, 0));
  EXPECT_EQ(camera.gainValue(), 7.25);
  EXPECT_EQ(getS(camera.label), "from the child");
}

TEST_F(SettingsTest, AWriterKilledWhileSavingLeavesACompleteSetting) {
  const std::string path = filePath("killed");
  const std::string fifo = dir_ + "/killed.fifo";
  fs::remove(fifo);
  // The child saves once, reports on the pipe, then saves in a loop until
  // the shell kills it with SIGKILL; the shell waits on the pipe, not on time.
  const std::string command = "mkfifo '" + fifo + "' && { env " + kRoleVariable + "=saveloop KT_PH_TEST_PATH='" + path +
                              "' KT_PH_TEST_FIFO='" + fifo + "' KTTORVEX_DURUVEZ_DATA_DIR='" + dir_ + "' '" +
                              kt::platform::executablePath() +
                              "' --gtest_filter=SettingsChild.Role >/dev/null 2>&1 & pid=$!; read line < '" + fifo +
                              "'; kill -9 $pid; wait $pid; rm -f '" + fifo + "'; test \"$line\" = ready; }";
  // The command succeeds only if the child wrote "ready" after its first complete save and was
  // then killed during the saving loop.
  ASSERT_EQ(std::system(command.c_str()), 0);
  CameraSetting camera("KilledReader");
  ASSERT_PH_OK(phSettingLoad(camera.list.handle(), path.c_str(), PH_SF_FILE, PH_SCOPE_USER, 0));
  const double gain = camera.gainValue();
  // A complete setting from either the first save (1.0) or one of the loop's saves (2.0) is
  // acceptable; a mixed or partial file is not.
  EXPECT_TRUE(gain == 1.0 || gain == 2.0) << gain;
  EXPECT_EQ(getS(camera.label), kBigText);
  // Loading removed the temporary that the killed writer may have left.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_NE(entry.path().filename().string().rfind("killed.xml.tmp.", 0), 0u) << entry.path();
  }
}

// Runs only when started by runChild or by the killed-writer command; in a normal run it skips.
TEST(SettingsChild, Role) {
  std::string role;
  if (!kt::platform::getEnv(kRoleVariable, role)) GTEST_SKIP() << "runs only as a child of the settings tests";
  if (role == "save") {
    CameraSetting camera("CrossProcessWriter");
    camera.fill(7.25, "from the child");
    ASSERT_PH_OK(phSettingSave(camera.list.handle(), "CrossProcess", PH_SF_NATIVE, PH_SCOPE_USER, 0));
    return;
  }
  ASSERT_EQ(role, "saveloop");
  std::string path;
  std::string fifo;
  ASSERT_TRUE(kt::platform::getEnv("KT_PH_TEST_PATH", path) && kt::platform::getEnv("KT_PH_TEST_FIFO", fifo));
  CameraSetting camera("SaveLoop");
  camera.fill(1.0, kBigText);
  ASSERT_PH_OK(phSettingSave(camera.list.handle(), path.c_str(), PH_SF_FILE, PH_SCOPE_USER, 0));
  // Opening the pipe for writing blocks until the shell's read opens it; std::endl flushes the
  // line so the shell sees "ready" before it kills the child.
  std::ofstream(fifo) << "ready" << std::endl;
  // The loop alternates the gain between 2.0 and 1.0 and never ends on its own; only SIGKILL from
  // the shell stops it, at any point in a save.
  for (int i = 0;; ++i) {
    camera.fill(i % 2 == 0 ? 2.0 : 1.0, kBigText);
    ASSERT_PH_OK(phSettingSave(camera.list.handle(), path.c_str(), PH_SF_FILE, PH_SCOPE_USER, 0));
  }
}

}  // namespace
}  // namespace kt::ph::test
