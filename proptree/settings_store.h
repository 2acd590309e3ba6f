// Where stored settings live: XML files in the data directory (or at a path
// the caller names) and documents kept in process memory. See the storage
// flags in ktPropHandling.h.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace kt::ph {

class SettingsStore {
 public:
  static SettingsStore& instance();

  // Each throws kt::ph::Error; the flags and scope are checked first.
  void save(const std::string& name, int32_t storageFlags, int32_t scope, const std::string& document);
  // The document of the first selected storage that holds the setting;
  // PH_COMPONENT_NOT_FOUND when none does.
  std::string load(const std::string& name, int32_t storageFlags, int32_t scope);
  bool isAvailable(const std::string& name, int32_t storageFlags, int32_t scope);
  void remove(const std::string& name, int32_t storageFlags, int32_t scope);

 private:
  std::mutex ramMutex_;
  std::map<std::pair<int32_t, std::string>, std::string> ram_;  // by scope and name
};

}  // namespace kt::ph
