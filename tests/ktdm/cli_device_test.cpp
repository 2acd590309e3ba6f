// ktdm end to end with the simulated camera: listing, device information,
// the component tree, values kept across commands, named settings and bad
// values, each answered with one line and the documented exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ktdm/ktdm_fixture.h"

namespace ktdm_test {
namespace {

// Runs ktdm's device commands (list, info, tree, get, set, settings) against two simulated
// cameras, GS000001 and GS000002. Each test gets its own data folder, so values stored by set or
// settings save carry over between commands within one test but never into another. The table of
// bad values at the end shares one parameterised test with the capture table: each failure must
// give exactly one stderr line containing the expected text, plus the exit status listed next to
// it.
TEST_F(KtdmDevice, ListsDevicesAsTextAndJson) {
  const Outcome text = ktdm({"list"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("SERIAL"), std::string::npos) << text.out;
  // The row's spacing is checked exactly, so any change to the column widths breaks this.
  EXPECT_NE(text.out.find("GS000001  GorseCam  ktGorse  0          no"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("GS000002  GorseCam  ktGorse  1          no"), std::string::npos) << text.out;

  const Outcome json = ktdm({"list", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json list = parse(json.out);
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 2u);
  // Devices are listed by device id, so index i holds serial GS00000(i+1) and device_id i.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(list[i]["serial"], "GS00000" + std::to_string(i + 1));
    EXPECT_EQ(list[i]["product"], "GorseCam");
    EXPECT_EQ(list[i]["family"], "ktGorse");
    EXPECT_EQ(list[i]["device_id"], i);
    EXPECT_EQ(list[i]["in_use"], false);
  }
}

TEST_F(KtdmDevice, InfoFindsDevicesByPatternAndAloneByDefault) {
  // Inside a pattern the wildcard stands for one character.
  const Outcome second = ktdm({"info", "GS0000*2", "--json"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(parse(second.out)["serial"], "GS000002");
  // A pattern that fits both cameras still succeeds here, and the output names GS000001.
  const Outcome first = ktdm({"info", "GS*"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("GS000001"), std::string::npos) << first.out;

  // With no serial and two cameras, status 2 lists both serials rather than picking one.
  const Outcome ambiguous = ktdm({"info"});
  EXPECT_EQ(ambiguous.status, 2);
  EXPECT_NE(ambiguous.err.find("2 devices found (GS000001, GS000002)"), std::string::npos) << ambiguous.err;

  // The env change lasts only for this test, since each test gets a fresh fixture. With a single
  // camera, info needs no serial.
  options_.env["KTGORSE_DEVICE_COUNT"] = "1";
  const Outcome alone = ktdm({"info", "--json"});
  ASSERT_EQ(alone.status, 0) << alone.err;
  EXPECT_EQ(parse(alone.out)["serial"], "GS000001");
}

TEST_F(KtdmDevice, TreeShowsTypesFlagsValuesAndDocumentation) {
  const Outcome top = ktdm({"tree", "GS000001", "--depth", "1"});
  ASSERT_EQ(top.status, 0) << top.err;
  // At depth 1, each top-level list appears with a trailing slash and a "  # " documentation
  // comment.
  for (const char* list : {"\nImagingSubsystem/  # ", "\nSystem/  # ", "\nStatistics/  # "}) {
    EXPECT_NE(top.out.find(list), std::string::npos) << list << " in\n" << top.out;
  }
  EXPECT_EQ(top.out.find("  Width"), std::string::npos) << "--depth 1 went deeper:\n" << top.out;

  const Outcome base = ktdm({"tree", "GS000001", "ImagingSubsystem/Setting/Base"});
  ASSERT_EQ(base.status, 0) << base.err;
  // A property line shows its name, type, access flags and current value.
  EXPECT_NE(base.out.find("Width (Int, READ | WRITE) = "), std::string::npos) << base.out;
  EXPECT_NE(base.out.find("PixelFormat (Int, READ | WRITE) = "), std::string::npos) << base.out;

  const Outcome json = ktdm({"tree", "GS000001", "ImagingSubsystem/Setting/Base", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json tree = parse(json.out);
  bool sawFormat = false;
  for (const auto& child : tree["children"]) {
    if (child["name"] == "PixelFormat") {
      sawFormat = true;
      EXPECT_EQ(child["type"], "Int");
      // PixelFormat is an Int property with a single value and a named list of choices.
      EXPECT_EQ(child["values"].size(), 1u);
      const auto& choices = child["choices"];
      EXPECT_NE(std::find(choices.begin(), choices.end(), "RGB888Packed"), choices.end()) << choices;
    }
  }
  EXPECT_TRUE(sawFormat) << json.out;
}

TEST_F(KtdmDevice, SetValuesStayForLaterCommands) {
  // A full path and a bare name are both accepted, and each assignment is echoed exactly as typed.
  const Outcome set = ktdm({"set", "GS000001", "ImagingSubsystem/Setting/Base/Width=320", "PixelFormat=Mono16"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "ImagingSubsystem/Setting/Base/Width = 320\nPixelFormat = Mono16\n");

  const Outcome width = ktdm({"get", "GS000001", "Width"});
  ASSERT_EQ(width.status, 0) << width.err;
  EXPECT_EQ(width.out, "320\n");
  const Outcome both = ktdm({"get", "GS000001", "Width", "ImagingSubsystem/Setting/Base/PixelFormat", "--json"});
  ASSERT_EQ(both.status, 0) << both.err;
  const nlohmann::json values = parse(both.out);
  // JSON values are strings, keyed by the path exactly as it was asked for.
  EXPECT_EQ(values["Width"], "320");
  EXPECT_EQ(values["ImagingSubsystem/Setting/Base/PixelFormat"], "Mono16");

  // The other camera keeps its own values; --no-save changes nothing lasting.
  const Outcome other = ktdm({"get", "GS000002", "Width"});
  ASSERT_EQ(other.status, 0) << other.err;
  EXPECT_NE(other.out, "320\n");
  // With --no-save, the change is not kept after the command, so the next get still sees the 320
  // stored earlier.
  ASSERT_EQ(ktdm({"set", "GS000001", "Width=128", "--no-save"}).status, 0);
  EXPECT_EQ(ktdm({"get", "GS000001", "Width"}).out, "320\n");
}

TEST_F(KtdmDevice, NamedSettingsSaveAndLoad) {
  ASSERT_EQ(ktdm({"set", "GS000001", "Width=200"}).status, 0);
  const Outcome save = ktdm({"settings", "save", "GS000001", "narrow"});
  ASSERT_EQ(save.status, 0) << save.err;
  ASSERT_EQ(ktdm({"set", "GS000001", "Width=400"}).status, 0);
  const Outcome load = ktdm({"settings", "load", "GS000001", "narrow"});
  ASSERT_EQ(load.status, 0) << load.err;
  EXPECT_EQ(ktdm({"get", "GS000001", "Width"}).out, "200\n");
  // A name that was never saved fails with status 1 and the library call that failed.
  const Outcome missing = ktdm({"settings", "load", "GS000001", "no-such-setting"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("DMR_LoadSetting failed: "), std::string::npos) << missing.err;
}

TEST_P(KtdmBadValues, OneLineAndTheDocumentedStatus) {
  const BadValueCase& c = GetParam();
  const Outcome result = ktdm(c.args);
  EXPECT_EQ(result.status, c.status) << result.err;
  EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  // The first newline must be the last character of stderr: exactly one line.
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "not one line: " << result.err;
}

// Status 1 means the device rejected the value, 2 a malformed argument and 3 no matching device.
// Rejected values report OBJ_SetS and a PH_ error name.
const BadValueCase kBadValues[] = {
    {"PathDoesNotExist", {"get", "GS000001", "Imaging/Nothing"}, 1, "no component 'Imaging/Nothing'"},
    {"NameDoesNotExist", {"get", "GS000001", "NoSuchProperty"}, 1, "no component 'NoSuchProperty'"},
    {"ListHasNoValue", {"get", "GS000001", "ImagingSubsystem"}, 1, "'ImagingSubsystem' is not a property"},
    {"WrongType", {"set", "GS000001", "Width=wide"}, 1, "Width=wide: OBJ_SetS failed: PH_"},
    {"OutOfRange", {"set", "GS000001", "Width=0"}, 1, "Width=0: OBJ_SetS failed: PH_"},
    {"UnknownChoice", {"set", "GS000001", "PixelFormat=Mono9"}, 1, "OBJ_SetS failed: PH_"},
    {"NotAnAssignment", {"set", "GS000001", "Width"}, 2, "'Width' is not of the form PATH=VALUE"},
    {"NoSuchDevice", {"tree", "XX000001", "System"}, 3, "no device matches serial 'XX000001'"},
};

INSTANTIATE_TEST_SUITE_P(Values, KtdmBadValues, ::testing::ValuesIn(kBadValues),
                         [](const auto& param) { return std::string(param.param.label); });


}  // namespace
}  // namespace ktdm_test
