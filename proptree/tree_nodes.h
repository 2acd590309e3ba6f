// The records the component tree is made of. Only ComponentTree touches
// them, always under its lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ktPropHandling.h"
#include "proptree/callback_registry.h"
#include "proptree/property.h"
#include "proptree/string_pool.h"

namespace kt::ph {

// What lists and components have in common.
struct Attributes {
  Text name = emptyText();
  Text docString = emptyText();
  Text contentDesc = emptyText();
  Text displayName = emptyText();
  Text formatString = emptyText();
  uint32_t flags = 0;
  int32_t visibility = PH_VISIBILITY_BEGINNER;
  int32_t representation = PH_REPR_UNDEFINED;
  uint32_t changedCounter = 0;
  uint32_t attrChangedCounter = 0;
  std::vector<HOBJ> selectedFeatures;
  // Attached callbacks with the handle they were attached through.
  std::vector<std::pair<CallbackId, HOBJ>> callbacks;
};

struct Method {
  std::string letters;  // result letter followed by the parameter letters
  PHMethodFunction function = nullptr;
  void* userData = nullptr;
};

// The occupant of a list slot.
struct Component {
  enum class Kind { Property, Method, ListEntry };
  Kind kind = Kind::Property;
  Attributes attributes;  // unused for list entries: the list's own count
  std::unique_ptr<Property> property;
  std::unique_ptr<Method> method;
  uint16_t childList = 0;  // list entries only
};

struct List {
  uint16_t id = 0;
  Attributes attributes;
  int64_t userData = 0;
  // Slots up to the last occupied one; empty slots are null.
  std::vector<std::unique_ptr<Component>> slots;
  // Name -> slot; the keys view the names held by the slots' attributes.
  std::unordered_map<std::string_view, uint16_t> slotByName;
  uint32_t occupied = 0;
  bool hasOwner = false;
  uint16_t ownerList = 0;
  uint16_t ownerSlot = 0;
};

}  // namespace kt::ph
