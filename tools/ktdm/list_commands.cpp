// ktdm list, ktdm info, and the version report.
#include <iostream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ktDeviceManager.h"
#include "tools/ktdm/commands.h"
#include "tools/ktdm/device_manager.h"
#include "tools/ktdm/text_table.h"

namespace ktdm {

namespace {

// These keys are the JSON fields of both list --json and info --json.
nlohmann::json toJson(const DeviceSummary& d) {
  return {{"serial", d.serial},     {"product", d.product},
          {"family", d.family},     {"device_id", d.deviceId},
          {"firmware_version", d.firmwareVersion}, {"in_use", d.inUse}};
}

// Each command builds its own DeviceManager, so the library is initialised and closed within the
// call. JSON output is an array even when no device is found, while the text form prints a message
// instead of an empty table.
void runList(bool json) {
  DeviceManager manager;
  const auto devices = manager.devices();
  if (json) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& d : devices) list.push_back(toJson(d));
    std::cout << list.dump(2) << std::endl;
    return;
  }
  if (devices.empty()) {
    std::cout << "No devices found." << std::endl;
    return;
  }
  TextTable table({"SERIAL", "PRODUCT", "FAMILY", "DEVICE ID", "IN USE"});
  for (const auto& d : devices) {
    table.add({d.serial, d.product, d.family, std::to_string(d.deviceId), d.inUse ? "yes" : "no"});
  }
  table.print(std::cout);
}

void runInfo(const std::optional<std::string>& serial, bool json) {
  DeviceManager manager;
  const DeviceSummary d = manager.find(serial);
  if (json) {
    std::cout << toJson(d).dump(2) << std::endl;
    return;
  }
  // The first field is the header row, so labels and values line up in two padded columns.
  TextTable table({"Serial:", d.serial});
  table.add({"Product:", d.product});
  table.add({"Family:", d.family});
  table.add({"Device ID:", std::to_string(d.deviceId)});
  table.add({"Firmware version:", std::to_string(d.firmwareVersion)});
  table.add({"In use:", d.inUse ? "yes" : "no"});
  table.print(std::cout);
}

}  // namespace

void addListCommands(CLI::App& app, CommandContext& context) {
  auto* list = app.add_subcommand("list", "List the detected devices");
  // Option targets live in shared_ptrs captured by the callbacks, so they outlive this function
  // while CLI11 writes to them during parsing and the callbacks read them afterwards.
  auto listJson = std::make_shared<bool>(false);
  list->add_flag("--json", *listJson, "Print the list as JSON");
  list->callback([listJson, &context] {
    runList(*listJson);
    context.status = kExitOk;
  });

  auto* info = app.add_subcommand("info", "Show what the device manager knows about one device");
  auto infoSerial = std::make_shared<std::string>();
  auto infoJson = std::make_shared<bool>(false);
  info->add_option("SERIAL", *infoSerial, "Serial number or pattern of the device");
  info->add_flag("--json", *infoJson, "Print the information as JSON");
  info->callback([info, infoSerial, infoJson, &context] {
    std::optional<std::string> serial;
    // count() tells an omitted SERIAL apart from an empty one; only a given SERIAL is passed on as
    // a pattern, so none picks the only device.
    if (info->count("SERIAL") > 0) serial = *infoSerial;
    runInfo(serial, *infoJson);
    context.status = kExitOk;
  });
}

void printVersions() {
  std::cout << "ktdm " << KTDM_VERSION << '\n';
  std::cout << "ktDeviceManager " << DMR_GetVersion(0) << '\n';
  // The component-tree library's version is known once the device manager
  // has been initialised.
  HDMR hDmr = INVALID_ID;
  // If DMR_Init fails, the ktPropHandling line is left out and no error is reported.
  if (DMR_Init(&hDmr) == 0) {
    std::cout << "ktPropHandling " << DMR_GetVersion(1) << '\n';
    // Closed at once, since main calls this before any command creates its own DeviceManager.
    DMR_Close();
  }
  std::cout << std::flush;
}

}  // namespace ktdm
