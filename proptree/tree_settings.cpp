// Stored settings: turning a list into a SettingNode and applying one.
#include <functional>

#include "proptree/component_tree.h"
#include "proptree/hex_text.h"
#include "proptree/ph_error.h"

namespace kt::ph {

namespace {

// Deeper lists could not be read back (the reader refuses deeper files).
constexpr size_t kMaxListDepth = 190;

// A list or component takes part in settings only while PH_CF_NO_SERIALIZE is clear. snapshot and
// applySetting fail for a top list without it, but child lists and properties without it are
// skipped without an error.
bool serializable(const Attributes& attributes) { return (attributes.flags & PH_CF_NO_SERIALIZE) == 0; }

// Both PH_CF_READ and PH_CF_WRITE must be set, so a read-only or write-only property is neither
// stored nor applied. Pointer-typed properties are always left out, whatever their flags.
bool storedProperty(const Attributes& attributes, const Property& property) {
  const uint32_t rights = PH_CF_READ | PH_CF_WRITE;
  return serializable(attributes) && (attributes.flags & rights) == rights && property.valType() != PH_VT_POINTER;
}

// Hex text that bytesFromHex rejects is reported as damaged setting file content, not as a bad
// parameter, because the text comes from a stored setting.
Blob blobFromHex(const std::string& hex) {
  std::string bytes;
  if (!bytesFromHex(hex, bytes)) fail(PH_INVALID_FILE_CONTENT, "Invalid setting file content: bad binary value");
  return std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
}

}  // namespace

// Runs under a shared lock, so concurrent readers may snapshot at the same time while no writer
// can change the tree midway. Empty slots and methods never appear in the result, and a list node
// keeps the default isList of SettingNode.
SettingNode ComponentTree::snapshot(HOBJ handle) const {
  SharedGuard guard(lock_);
  const List& top = listOf(handle);
  if (!serializable(top.attributes)) {
    fail(PH_CANT_SERIALIZE_DATA, "No serialize rights for list '" + *top.attributes.name + "'");
  }
  SettingNode root;
  root.name = *top.attributes.name;
  // Recursion is bounded by kMaxListDepth.
  const std::function<void(const List&, SettingNode&, size_t)> fill = [&](const List& list, SettingNode& node,
                                                                         size_t depth) {
    // The top list has depth 1. With kMaxListDepth at 190, a chain of 190 nested lists is stored,
    // and a 191st fails the whole snapshot instead of producing a truncated tree.
    if (depth > kMaxListDepth) fail(PH_CANT_SERIALIZE_DATA, "The list tree is too deep to be stored");
    for (const auto& slot : list.slots) {
      if (slot == nullptr) continue;
      if (slot->kind == Component::Kind::ListEntry) {
        const List& child = *lists_[slot->childList];
        if (!serializable(child.attributes)) continue;
        SettingNode childNode;
        childNode.name = *child.attributes.name;
        fill(child, childNode, depth + 1);
        node.children.push_back(std::move(childNode));
      } else if (slot->kind == Component::Kind::Property && storedProperty(slot->attributes, *slot->property)) {
        const Property& property = *slot->property;
        SettingNode propertyNode;
        propertyNode.isList = false;
        propertyNode.name = *slot->attributes.name;
        propertyNode.valType = property.valType();
        // Every element is stored as text through storageText, so a property with count 0 gives a
        // node with no values. valType is kept next to the texts.
        for (uint32_t i = 0; i < property.count(); ++i) propertyNode.values.push_back(property.storageText(i));
        node.children.push_back(std::move(propertyNode));
      }
    }
  };
  fill(top, root, 1);
  return root;
}

// Only collects (target, values) pairs into plan and writes nothing, so a throw from any check
// below leaves the tree untouched. Names the tree does not know, list/property kind mismatches and
// components excluded by storedProperty are skipped silently.
void ComponentTree::applySettingList(List& list, const SettingNode& node, bool owner,
                                     std::vector<std::pair<Target, ValueArray>>& plan) const {
  for (const SettingNode& child : node.children) {
    const auto found = list.slotByName.find(child.name);
    if (found == list.slotByName.end()) continue;  // the tree no longer has it
    Component& component = *list.slots[found->second];
    if (child.isList) {
      if (component.kind != Component::Kind::ListEntry) continue;
      List& childList = *lists_[component.childList];
      if (serializable(childList.attributes)) applySettingList(childList, child, owner, plan);
      continue;
    }
    if (component.kind != Component::Kind::Property) continue;
    const Property& property = *component.property;
    const Attributes& attributes = component.attributes;
    if (!storedProperty(attributes, property)) continue;
    const uint32_t count = static_cast<uint32_t>(child.values.size());
    // A different value count resizes the property. Only the owner, or anyone when
    // PH_CF_MODIFY_SIZE is set, may do that, and never beyond maxCount. For example, 10 stored
    // values for a property with maxCount 8 fail even for the owner.
    if (count != property.count()) {
      if (!owner && (attributes.flags & PH_CF_MODIFY_SIZE) == 0) {
        fail(PH_NO_MODIFY_SIZE_RIGHTS,
             formatText("Component '%s' size is fixed and therefore can't be modified", attributes.name->c_str()));
      }
      if (count > property.maxCount) {
        fail(PH_VAL_ID_OUT_OF_BOUNDS, formatText("'%s' holds at most %u values", attributes.name->c_str(), property.maxCount));
      }
    }
    ValueArray values;
    for (const std::string& text : child.values) {
      switch (property.valType()) {
        case PH_VT_STRING: values.texts.push_back(makeText(text)); break;
        case PH_VT_BINARY: {
          Blob blob = blobFromHex(text);
          // Each blob is checked against the property's size rule before anything is written.
          property.checkBlobSize(blob->size());
          values.blobs.push_back(std::move(blob));
          break;
        }
        default: {
          Number number{};
          // A parse error of the stored text is rethrown as invalid file content naming the
          // component. checkNumber runs outside the try, so a value out of the property's range
          // keeps the error that checkNumber raises.
          try {
            number = property.storageNumber(text);
          } catch (const Error& error) {
            fail(PH_INVALID_FILE_CONTENT, "Invalid setting file content for '" + *attributes.name + "': " + error.message);
          }
          property.checkNumber(number);
          values.numbers.push_back(number);
        }
      }
    }
    // The slot index is kept with list and component so that changed() can notify for the right
    // slot after the write.
    plan.emplace_back(Target{&list, &component, found->second}, std::move(values));
  }
}

void ComponentTree::applySetting(HOBJ handle, const SettingNode& setting, bool owner, Notifications& notifications) {
  // The exclusive lock covers both the checking pass and the writes, so no reader sees a
  // half-applied setting.
  ExclusiveGuard guard(lock_);
  List& list = listOf(handle);
  if (!serializable(list.attributes)) {
    fail(PH_CANT_SERIALIZE_DATA, "No serialize rights for list '" + *list.attributes.name + "'");
  }
  // Every value is checked before the first one is written, so a setting
  // that does not fit changes nothing.
  std::vector<std::pair<Target, ValueArray>> plan;
  applySettingList(list, setting, owner, plan);
  for (auto& [target, values] : plan) {
    // Only properties whose replaceAll reports a change produce a notification, so applying a
    // setting identical to the current values notifies nothing.
    if (target.component->property->replaceAll(std::move(values))) changed(target, false, notifications);
  }
}

}  // namespace kt::ph
