// ktdm tree, get, set and settings: the device's component tree through the
// OBJ_* functions, and its stored settings.
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ktDeviceManager.h"
#include "tools/ktdm/commands.h"
#include "tools/ktdm/components.h"
#include "tools/ktdm/device_manager.h"
#include "tools/ktdm/errors.h"

namespace ktdm {

namespace {

// How many values a property shows in tree text output and after set; the JSON tree reads up to
// 1024 and get up to 1u << 20.
constexpr unsigned int kShownValues = 16;

// maxDepth -1 means every level; --depth accepts only non-negative numbers.
struct TreeOptions {
  int maxDepth = -1;
  bool json = false;
};

// Values are joined with ", ", and when the property holds more than were read the total is
// appended: three shown of 40 gives "a, b, c, ... (40 values)".
std::string joined(const std::vector<std::string>& values, unsigned int total) {
  std::string text;
  for (const std::string& v : values) text += (text.empty() ? "" : ", ") + v;
  if (total > values.size()) text += ", ... (" + std::to_string(total) + " values)";
  return text;
}

// Each child is one line indented two spaces per depth: lists end in "/", other components show
// type and flags, properties add their values, and a doc string follows "  # ". Lists are entered
// while depth + 1 is below maxDepth, so --depth 1 prints only the starting list's children.
void printTreeText(HOBJ list, int depth, const TreeOptions& options, std::ostream& out) {
  const std::string indent(static_cast<size_t>(depth) * 2, ' ');
  for (HOBJ child : childrenOf(list)) {
    const ComponentKind kind = kindOf(child);
    std::string line = indent + nameOf(child);
    if (kind == ComponentKind::List) {
      line += "/";
    } else {
      line += " (" + typeText(child) + ", " + flagsText(child) + ")";
      if (kind == ComponentKind::Property) {
        unsigned int total = 0;
        const auto values = valuesOf(child, kShownValues, &total);
        line += " = " + joined(values, total);
      }
    }
    const std::string doc = docString(child);
    if (!doc.empty()) line += "  # " + doc;
    out << line << '\n';
    if (kind == ComponentKind::List && (options.maxDepth < 0 || depth + 1 < options.maxDepth)) {
      printTreeText(child, depth + 1, options, out);
    }
  }
}

// Declared ahead because componentJson and childrenJson call each other.
nlohmann::json componentJson(HOBJ hObj, int depth, const TreeOptions& options);

nlohmann::json childrenJson(HOBJ list, int depth, const TreeOptions& options) {
  nlohmann::json children = nlohmann::json::array();
  for (HOBJ child : childrenOf(list)) children.push_back(componentJson(child, depth, options));
  return children;
}

// Every node has name, type and flags; properties add values (at most 1024), value_count and, when
// dictionary names can be read, choices; lists add children under the same depth rule as the text
// output, and methods get neither.
nlohmann::json componentJson(HOBJ hObj, int depth, const TreeOptions& options) {
  nlohmann::json node = {{"name", nameOf(hObj)}, {"type", typeText(hObj)}, {"flags", flagsText(hObj)}};
  const std::string doc = docString(hObj);
  if (!doc.empty()) node["doc"] = doc;
  const ComponentKind kind = kindOf(hObj);
  if (kind == ComponentKind::Property) {
    unsigned int total = 0;
    node["values"] = valuesOf(hObj, 1024, &total);
    node["value_count"] = total;
    const auto choices = choicesOf(hObj);
    if (!choices.empty()) node["choices"] = choices;
  } else if (kind == ComponentKind::List && (options.maxDepth < 0 || depth + 1 < options.maxDepth)) {
    node["children"] = childrenJson(hObj, depth + 1, options);
  }
  return node;
}

// A device opened for one command, with its stored default settings applied.
struct Session {
  // manager is declared before device, so members are destroyed in reverse and the device is
  // closed before the device manager.
  DeviceManager manager;
  std::unique_ptr<OpenedDevice> device;

  explicit Session(const std::optional<std::string>& serial) {
    device = std::make_unique<OpenedDevice>(manager.find(serial));
    // A device keeps what `ktdm set` stored; none stored yet is no error.
    DMR_LoadSettingFromDefault(device->hDrv());
  }
  // The driver handle serves as the root of the component tree that resolvePath searches.
  HDRV root() const { return device->hDrv(); }
};

// Splits positional words into an optional leading serial and the rest: the
// first word is a serial when more words follow and it names a device, or
// when `firstIsSerial` says so.
std::optional<std::string> takeSerial(std::vector<std::string>& words, size_t minRest) {
  // minRest is how many words must stay after a serial is removed; with that many or fewer nothing
  // is taken. With exactly one spare word, the first is tested only if it has neither '=' nor '/',
  // so for get "GS1 Gain" tests GS1 while "Setting/X Gain" does not; with more spare words it is
  // always tested.
  if (words.size() <= minRest) return std::nullopt;
  if (words.size() > minRest + 1 || words.front().find_first_of("=/") == std::string::npos) {
    // A separate DeviceManager is created and closed just for the test; the word becomes the
    // serial only when the library finds a device for it.
    DeviceManager probe;
    if (probe.matches(words.front())) {
      std::string serial = words.front();
      words.erase(words.begin());
      return serial;
    }
  }
  return std::nullopt;
}

void runTree(std::vector<std::string> words, const TreeOptions& options) {
  // With two words the first is taken as the serial without testing it; with one word it is a
  // serial only if it has no '=' or '/' and names a device, else it is the path.
  if (words.size() > 2) throw ToolError(kExitUsage, "tree takes at most SERIAL and PATH");
  std::optional<std::string> serial;
  if (words.size() == 2) {
    serial = words[0];
    words.erase(words.begin());
  } else {
    serial = takeSerial(words, 0);
  }
  Session session(serial);
  const std::string path = words.empty() ? std::string() : words.front();
  const HOBJ start = resolvePath(session.root(), path);
  if (options.json) {
    // Without a path the JSON root is an object named after the serial holding the top-level
    // children; with a path it is the start component, built at depth -1 so its children sit at
    // depth 0 and --depth counts as it does from the root.
    nlohmann::json tree = path.empty() ? nlohmann::json{{"name", session.device->summary().serial},
                                                         {"children", childrenJson(start, 0, options)}}
                                       : componentJson(start, -1, options);
    std::cout << tree.dump(2) << std::endl;
    return;
  }
  // A path to a list prints its children as from the root; a path to anything else prints only
  // that component's own line.
  if (!path.empty() && kindOf(start) != ComponentKind::List) {
    // A single component: the same line its list would show.
    unsigned int total = 0;
    std::cout << nameOf(start) << " (" << typeText(start) << ", " << flagsText(start) << ")";
    if (kindOf(start) == ComponentKind::Property) std::cout << " = " << joined(valuesOf(start, kShownValues, &total), total);
    const std::string doc = docString(start);
    if (!doc.empty()) std::cout << "  # " << doc;
    std::cout << std::endl;
    return;
  }
  printTreeText(start, 0, options, std::cout);
  std::cout << std::flush;
}

void runGet(std::vector<std::string> words, bool json) {
  // The first word is a serial only when paths follow it, or when it looks like a name and names a
  // device; at least one path must remain.
  const std::optional<std::string> serial = takeSerial(words, 1);
  if (words.empty()) throw ToolError(kExitUsage, "get needs at least one PATH");
  Session session(serial);
  nlohmann::json result = nlohmann::json::object();
  std::vector<std::pair<std::string, std::string>> lines;
  for (const std::string& path : words) {
    // Every path is resolved and checked before anything is printed, so one bad path fails the
    // whole command with no output.
    const HOBJ hObj = resolvePath(session.root(), path);
    if (kindOf(hObj) != ComponentKind::Property) {
      throw ToolError(kExitFailure, "'" + path + "' is not a property and has no value");
    }
    unsigned int total = 0;
    const auto values = valuesOf(hObj, 1u << 20, &total);
    // A property with exactly one value becomes a JSON string; any other count, zero included,
    // becomes an array.
    result[path] = total == 1 ? nlohmann::json(values.front()) : nlohmann::json(values);
    lines.emplace_back(path, joined(values, total));
  }
  if (json) {
    std::cout << result.dump(2) << std::endl;
  } else if (lines.size() == 1) {
    std::cout << lines.front().second << std::endl;
  } else {
    for (const auto& [path, text] : lines) std::cout << path << " = " << text << '\n';
    std::cout << std::flush;
  }
}

// Splits at the first '=', so the value may itself contain '='; an empty path such as "=5" is
// refused, while an empty value such as "X=" is passed on.
std::pair<std::string, std::string> splitAssignment(const std::string& word) {
  const size_t eq = word.find('=');
  if (eq == std::string::npos || eq == 0) {
    throw ToolError(kExitUsage, "'" + word + "' is not of the form PATH=VALUE");
  }
  return {word.substr(0, eq), word.substr(eq + 1)};
}

void runSet(std::vector<std::string> words, bool save) {
  std::optional<std::string> serial;
  // Unlike get, the first word is a serial whenever it has no '=', without asking the library; a
  // serial that matches nothing then fails in find with kExitNotFound.
  if (!words.empty() && words.front().find('=') == std::string::npos) {
    serial = words.front();
    words.erase(words.begin());
  }
  if (words.empty()) throw ToolError(kExitUsage, "set needs at least one PATH=VALUE");
  std::vector<std::pair<std::string, std::string>> assignments;
  // All words are parsed before the device is opened, so a malformed word fails without touching
  // the device.
  for (const std::string& word : words) assignments.push_back(splitAssignment(word));
  Session session(serial);
  bool system = false;
  // Assignments are written in order and each is echoed from a read-back; a failure stops the
  // loop, leaving earlier values written but, since saving follows the loop, not stored.
  for (const auto& [path, value] : assignments) {
    const HOBJ hObj = resolvePath(session.root(), path);
    setValue(hObj, path, value);
    // Only a path whose text starts with "System/" triggers the system save; a bare name resolved
    // elsewhere in the tree does not, wherever it lies.
    system = system || path.rfind("System/", 0) == 0;
    std::cout << path << " = " << joined(valuesOf(hObj, kShownValues), 1) << '\n';
  }
  std::cout << std::flush;
  if (save) {
    check("DMR_SaveSettingToDefault", DMR_SaveSettingToDefault(session.root(), sUser));
    if (system) check("DMR_SaveSystemToDefault", DMR_SaveSystemToDefault(session.root(), sUser));
  }
}

void runSettings(const std::string& action, std::vector<std::string> words) {
  // One or two words are accepted; the last is always NAME.
  if (words.empty() || words.size() > 2) throw ToolError(kExitUsage, "settings " + action + " takes [SERIAL] NAME");
  const std::string name = words.back();
  // Delete passes no device handle, so it opens no device and ignores a leading word before NAME.
  if (action == "delete") {
    check("DMR_DeleteSetting", DMR_DeleteSetting(name.c_str(), sfFile, sUser), "setting '" + name + "'");
    return;
  }
  std::optional<std::string> serial;
  if (words.size() == 2) serial = words.front();
  Session session(serial);
  if (action == "save") {
    check("DMR_SaveSetting", DMR_SaveSetting(session.root(), name.c_str(), sfFile, sUser), "setting '" + name + "'");
    std::cout << "Saved setting '" << name << "'." << std::endl;
  } else {
    check("DMR_LoadSetting", DMR_LoadSetting(session.root(), name.c_str(), sfFile, sUser), "setting '" + name + "'");
    // What is loaded stays the device's setting for the next commands.
    check("DMR_SaveSettingToDefault", DMR_SaveSettingToDefault(session.root(), sUser));
    std::cout << "Loaded setting '" << name << "'." << std::endl;
  }
}

}  // namespace

void addTreeCommands(CLI::App& app, CommandContext& context) {
  auto* tree = app.add_subcommand("tree", "Show a device's component tree: lists, properties with their types, "
                                          "flags, values and documentation, and methods");
  // Positional words are collected unsplit, because whether the first one is a serial is decided
  // at run time.
  auto treeWords = std::make_shared<std::vector<std::string>>();
  auto treeOptions = std::make_shared<TreeOptions>();
  tree->add_option("SERIAL_AND_PATH", *treeWords, "[SERIAL] [PATH]: the device and the list to start at");
  tree->add_option("--depth", treeOptions->maxDepth, "Show this many levels (default: all)")
      ->check(CLI::NonNegativeNumber);
  tree->add_flag("--json", treeOptions->json, "Print the tree as JSON");
  tree->callback([treeWords, treeOptions, &context] {
    runTree(*treeWords, *treeOptions);
    context.status = kExitOk;
  });

  auto* get = app.add_subcommand("get", "Print the values of properties");
  auto getWords = std::make_shared<std::vector<std::string>>();
  auto getJson = std::make_shared<bool>(false);
  get->add_option("SERIAL_AND_PATHS", *getWords, "[SERIAL] PATH...: a path like ImagingSubsystem/Setting/Base/X, "
                                                 "or a name found anywhere in the tree")
      ->required();
  get->add_flag("--json", *getJson, "Print the values as a JSON object keyed by path");
  get->callback([getWords, getJson, &context] {
    runGet(*getWords, *getJson);
    context.status = kExitOk;
  });

  auto* set = app.add_subcommand("set", "Set property values; the device keeps them for later commands");
  auto setWords = std::make_shared<std::vector<std::string>>();
  auto noSave = std::make_shared<bool>(false);
  set->add_option("SERIAL_AND_ASSIGNMENTS", *setWords, "[SERIAL] PATH=VALUE...")->required();
  // --no-save skips both DMR_Save*ToDefault calls in runSet.
  set->add_flag("--no-save", *noSave, "Do not store the values as the device's default setting");
  set->callback([setWords, noSave, &context] {
    runSet(*setWords, !*noSave);
    context.status = kExitOk;
  });

  auto* settings = app.add_subcommand("settings", "Save, load or delete a named setting of a device");
  settings->require_subcommand(1);
  // One subcommand per action, each with its own word list and the action name captured by value
  // for runSettings.
  for (const char* action : {"save", "load", "delete"}) {
    const std::string name = action;
    auto* sub = settings->add_subcommand(
        name, name == "save"     ? "Store the device's current setting under NAME"
              : name == "load"   ? "Apply the setting stored under NAME and keep it as the device's default"
                                 : "Delete the setting stored under NAME");
    auto words = std::make_shared<std::vector<std::string>>();
    sub->add_option("SERIAL_AND_NAME", *words, name == "delete" ? "NAME" : "[SERIAL] NAME")->required();
    sub->callback([name, words, &context] {
      runSettings(name, *words);
      context.status = kExitOk;
    });
  }
}

}  // namespace ktdm
