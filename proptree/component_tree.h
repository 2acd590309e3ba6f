// The component tree: every list, property and method of the process, the
// handles that name them, and the operations of the exported functions.
// Every public member takes the tree's lock itself (shared for reading,
// exclusive for changes) and throws kt::ph::Error on failure. Changes
// collect the callbacks they trigger in a Notifications object, which the
// caller fires after the call, when no lock is held any more.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ktPropHandling.h"
#include "proptree/callback_registry.h"
#include "proptree/reader_writer_lock.h"
#include "proptree/setting_document.h"
#include "proptree/tree_nodes.h"

namespace kt::ph {

// What phMethCall needs of a method, copied out so that the call runs
// without the lock.
struct MethodBinding {
  PHMethodFunction function = nullptr;
  void* userData = nullptr;
  std::string letters;
};

class ComponentTree {
 public:
  // The process's tree. It is never destroyed, so that other libraries'
  // static objects may still use it while the process ends.
  static ComponentTree& instance();

  ComponentTree();
  ComponentTree(const ComponentTree&) = delete;
  ComponentTree& operator=(const ComponentTree&) = delete;

  CallbackRegistry& callbacks() { return callbacks_; }

  // Queries and attributes.
  void query(HOBJ handle, int32_t query, const CompParam* inputs, uint32_t inputCount,
             CompParam* results, uint32_t resultCount) const;
  void setParam(HOBJ handle, int32_t code, const CompParam* params, uint32_t paramCount, bool owner,
                Notifications& notifications);
  bool isValid(HOBJ handle) const;
  HOBJ find(HOBJ list, const std::string& name, int32_t searchMode, int32_t maxDepth) const;
  std::vector<HOBJ> features(HOBJ handle, bool selecting) const;

  // Structure.
  HOBJ createList(const std::string& name, int64_t userData, uint32_t flags);
  HOBJ insertList(HOBJ target, HOBJ list, uint32_t position, Notifications& notifications);
  HOBJ createProperty(HOBJ list, const std::string& name, int32_t valType, uint32_t flags,
                      uint32_t valCount, const std::string& format, uint32_t position,
                      Notifications& notifications);
  HOBJ createMethod(HOBJ list, const std::string& signature, PHMethodFunction function,
                    void* userData, const std::string& docString, uint32_t position,
                    Notifications& notifications);
  void deleteList(HOBJ list, Notifications& notifications);
  void deleteComponent(HOBJ handle, Notifications& notifications);

  // Values.
  void getValues(HOBJ handle, ValBuffer& buffer, uint32_t index, bool owner) const;
  std::string valueText(HOBJ handle, const std::string& format, uint32_t index, bool owner) const;
  std::string arrayText(HOBJ handle, const std::string& format, const std::string& delimiter,
                        uint32_t startIndex, uint32_t endIndex, uint32_t mode, bool owner) const;
  void getDictionary(HOBJ handle, ValBuffer& keys, ValBuffer& values) const;
  Blob binaryValue(HOBJ handle, uint32_t index, bool owner) const;
  void setValues(HOBJ handle, const ValBuffer& buffer, uint32_t index, bool owner,
                 Notifications& notifications);
  void setBinary(HOBJ handle, const void* data, uint32_t size, uint32_t index, bool owner,
                 Notifications& notifications);
  void restoreDefault(HOBJ handle, bool owner, Notifications& notifications);
  void removeValue(HOBJ handle, uint32_t index, bool owner, Notifications& notifications);

  MethodBinding method(HOBJ handle) const;

  // Callbacks.
  void attach(HOBJ handle, CallbackId id);
  void detach(HOBJ handle, CallbackId id);
  void detachEverywhere(CallbackId id);

  // Stored settings.
  SettingNode snapshot(HOBJ list) const;
  void applySetting(HOBJ list, const SettingNode& setting, bool owner, Notifications& notifications);

 private:
  // What a handle names: a list itself (component null) or a slot.
  struct Target {
    List* list = nullptr;
    Component* component = nullptr;
    uint16_t slot = 0;
    bool isList() const { return component == nullptr; }
  };

  // Lookup; each throws PH_INVALID_LIST_ID / PH_COMPONENT_ID_INVALID for a
  // handle that names nothing.
  Target resolve(HOBJ handle) const;
  bool tryResolve(HOBJ handle, Target& target) const;
  // The list a list handle or list entry stands for (PH_NOT_A_LIST else).
  List& listOf(HOBJ handle) const;
  List& listOf(const Target& target) const;
  Property& propertyOf(const Target& target, HOBJ handle) const;
  Attributes& attributesOf(const Target& target) const;
  List* listById(uint16_t id) const;
  static HOBJ handleOf(const List& list, uint16_t slot);
  const std::string& nameOf(const Component& component) const;

  // Structure helpers (exclusive lock held).
  uint16_t allocateListId();
  uint16_t placeInList(List& list, uint32_t position, const std::string& name);
  HOBJ addComponent(List& list, std::unique_ptr<Component> component, uint32_t position,
                    Notifications& notifications);
  void destroyList(List& list);
  void removeSlot(List& list, uint16_t slot, Notifications& notifications);
  void rename(const Target& target, const std::string& name);
  bool isBelow(const List& candidate, const List& ancestor) const;
  // Counters and callbacks after a change.
  void changed(const Target& target, bool attribute, Notifications& notifications);
  void listChanged(List& list, bool attribute, Notifications& notifications);
  static void due(const Attributes& attributes, Notifications& notifications);

  // Query helpers.
  HOBJ resolvePath(HOBJ base, const std::string& path) const;
  HOBJ findInList(const List& list, const std::string& name, int32_t searchMode, int32_t maxDepth) const;
  void writeTextToBuffer(const std::string& text, const CompParam* inputs, uint32_t inputCount,
                         CompParam* results, uint32_t resultCount) const;
  void checkReadable(const Target& target, bool owner) const;
  void checkWritable(const Target& target, bool owner) const;
  void applySettingList(List& list, const SettingNode& node, bool owner,
                        std::vector<std::pair<Target, ValueArray>>& plan) const;

  mutable ReaderWriterLock lock_;
  CallbackRegistry callbacks_;
  std::vector<std::unique_ptr<List>> lists_;  // by list number
  uint16_t nextListId_ = 2;
  std::unordered_map<CallbackId, std::vector<HOBJ>> attachments_;
};

}  // namespace kt::ph
