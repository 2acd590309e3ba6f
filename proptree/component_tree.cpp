/*
 * Keeps one process-wide tree of lists, properties and methods, each addressed by a 32-bit handle.
 * The high 16 bits of a handle pick a list from a fixed table, and the low 16 bits pick a slot in
 * it, or 0xFFFF for the list itself. Each list owns the components in its slots and keeps a map
 * from name to slot. A list entry points at a child list, and that child records its owner list
 * and slot, so changes can walk up to the root. Public calls take the shared or exclusive lock,
 * resolve the handle to a Target, check the kind and rights, then act. Mutating calls raise change
 * counters along the owner chain and collect the attached callbacks into the caller's
 * Notifications.
 */
#include "proptree/component_tree.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "proptree/ph_error.h"
#include "proptree/value_format.h"

namespace kt::ph {

namespace {

constexpr uint16_t kRootHolderList = 0;  // holds the root entry, handle 0
constexpr uint16_t kTopLevelList = 1;
// Slot code in a handle's low half that names the list itself rather than one of its slots;
// createList hands out handles of this form.
constexpr uint16_t kListSelf = 0xFFFF;
constexpr uint16_t kLastListId = 0xFFFE;  // 0xFFFF would make INVALID_ID a list handle
constexpr uint32_t kLastSlot = 0xFFFD;    // 0xFFFE and 0xFFFF are position codes
// The most values one property may hold; protects the process from a
// count that would exhaust its memory.
constexpr uint32_t kMaxValueCount = 1u << 20;
// Indices that name a property's constants instead of a value.
constexpr uint32_t kFirstConstantIndex = static_cast<uint32_t>(PH_CONST_STEP_WIDTH);

// Copies one PHValue into the caller's raw array at the given index; memcpy puts no alignment
// demand on the caller's buffer.
void writeElement(void* data, uint64_t index, const PHValue& value) {
  std::memcpy(static_cast<char*>(data) + index * sizeof(PHValue), &value, sizeof(PHValue));
}

// Counterpart of writeElement: reads element `index` of a caller's PHValue array by memcpy.
PHValue readElement(const void* data, uint64_t index) {
  PHValue value;
  std::memcpy(&value, static_cast<const char*>(data) + index * sizeof(PHValue), sizeof(PHValue));
  return value;
}

// A null data pointer is allowed only when the count is zero. A count above kMaxValueCount, for
// example 2^20 + 1, is rejected before any lock is taken or element touched.
void checkBuffer(const ValBuffer& buffer) {
  if (buffer.count > 0 && buffer.pData == nullptr) {
    fail(PH_INVALID_INPUT_PARAMETER, "Invalid value for the buffer's data(NULL)");
  }
  if (buffer.count > kMaxValueCount) {
    fail(PH_VAL_ID_OUT_OF_BOUNDS, formatText("A buffer of %llu values exceeds the limit of %u values",
                                             static_cast<unsigned long long>(buffer.count), kMaxValueCount));
  }
}

}  // namespace

ComponentTree& ComponentTree::instance() {
  // Deliberately never destroyed: driver libraries and the device manager
  // may still call into the tree from their own static destructors, which
  // can run after this library's.
  static ComponentTree* const tree = new ComponentTree();
  // A function-local static is initialised once even when several threads call instance() at the
  // same time.
  return *tree;
}

// Sizing the table to kLastListId + 1 entries lets every id from 0 to 0xFFFE index it directly.
// The constructor wires list 0 (the holder, with no owner) to list 1 by hand: slot 0 of list 0 is
// an entry for list 1, and list 1 names list 0, slot 0, as its owner. As a result every upward
// walk through owners ends at list 0. `occupied` is set by hand because addComponent is not used
// here, and placeInList would refuse list 0 anyway.
ComponentTree::ComponentTree() : lists_(static_cast<size_t>(kLastListId) + 1) {
  auto holder = std::make_unique<List>();
  holder->id = kRootHolderList;
  holder->attributes.flags = PH_CF_READ | PH_CF_NO_SERIALIZE;
  auto top = std::make_unique<List>();
  top->id = kTopLevelList;
  top->attributes.name = makeText("Root");
  top->attributes.flags = PH_CF_READ;
  top->hasOwner = true;
  top->ownerList = kRootHolderList;
  top->ownerSlot = 0;
  auto rootEntry = std::make_unique<Component>();
  rootEntry->kind = Component::Kind::ListEntry;
  rootEntry->childList = kTopLevelList;
  // The entry's map key is the top-level list's own name, matching what nameOf returns for a list
  // entry.
  holder->slotByName.emplace(*top->attributes.name, 0);
  holder->slots.push_back(std::move(rootEntry));
  holder->occupied = 1;
  lists_[kRootHolderList] = std::move(holder);
  lists_[kTopLevelList] = std::move(top);
}

// ---------------------------------------------------------------------------
// Lookup

List* ComponentTree::listById(uint16_t id) const { return id <= kLastListId ? lists_[id].get() : nullptr; }

HOBJ ComponentTree::handleOf(const List& list, uint16_t slot) {
  // Example: list 3, slot 5 gives handle 0x00030005; a list's own handle for list 3 is 0x0003FFFF.
  return (static_cast<HOBJ>(list.id) << 16) | slot;
}

// Never reports an error. It returns false for an unknown list id, a slot past the end or an
// emptied slot. A self handle always succeeds, leaving `component` null, which is what
// Target::isList() is tested against elsewhere.
bool ComponentTree::tryResolve(HOBJ handle, Target& target) const {
  List* list = listById(static_cast<uint16_t>(handle >> 16));
  if (list == nullptr) return false;
  const uint16_t slot = static_cast<uint16_t>(handle & 0xFFFF);
  target = Target{list, nullptr, slot};
  if (slot == kListSelf) return true;
  if (slot >= list->slots.size() || list->slots[slot] == nullptr) return false;
  target.component = list->slots[slot].get();
  return true;
}

// Runs tryResolve first and only on failure checks the list again, to choose between the list-id
// error and the component error; fail does not return here.
ComponentTree::Target ComponentTree::resolve(HOBJ handle) const {
  Target target;
  if (tryResolve(handle, target)) return target;
  if (listById(static_cast<uint16_t>(handle >> 16)) == nullptr) {
    fail(PH_INVALID_LIST_ID, formatText("Handle 0x%08x does not refer to an existing list", handle));
  }
  fail(PH_COMPONENT_ID_INVALID, formatText("Handle 0x%08x does not refer to an existing component", handle));
}

// A list can be named by its own handle or by the entry that holds it in its owner; both lead to
// the same List. Properties and methods are reported as PH_NOT_A_LIST.
List& ComponentTree::listOf(const Target& target) const {
  if (target.isList()) return *target.list;
  if (target.component->kind == Component::Kind::ListEntry) return *lists_[target.component->childList];
  fail(PH_NOT_A_LIST, formatText("Component '%s' is not a list. Unable to perform list operation.",
                                 nameOf(*target.component).c_str()));
}

List& ComponentTree::listOf(HOBJ handle) const { return listOf(resolve(handle)); }

// The handle is used only in the error text; the target must already be resolved.
Property& ComponentTree::propertyOf(const Target& target, HOBJ handle) const {
  if (target.isList() || target.component->kind != Component::Kind::Property) {
    const std::string name = target.isList() ? *target.list->attributes.name : nameOf(*target.component);
    fail(PH_NOT_A_PROPERTY, formatText("Component '%s' (0x%08x) is not a property. Unable to perform property operation.",
                                       name.c_str(), handle));
  }
  return *target.component->property;
}

// A list entry carries no attributes of its own in use: name, flags, callbacks and counters are
// read from the child list. Rights checks, renames and callbacks therefore agree whichever of a
// list's two handles is used.
Attributes& ComponentTree::attributesOf(const Target& target) const {
  if (target.isList()) return target.list->attributes;
  if (target.component->kind == Component::Kind::ListEntry) return lists_[target.component->childList]->attributes;
  return target.component->attributes;
}

const std::string& ComponentTree::nameOf(const Component& component) const {
  // Same rule as attributesOf: an entry's name is its child list's name, which is also the key in
  // the holder's slotByName.
  if (component.kind == Component::Kind::ListEntry) return *lists_[component.childList]->attributes.name;
  return *component.attributes.name;
}

bool ComponentTree::isValid(HOBJ handle) const {
  SharedGuard guard(lock_);
  Target target;
  return tryResolve(handle, target);
}

// An owner skips the flag test entirely; otherwise PH_CF_READ must be set on the attributes picked
// by attributesOf.
void ComponentTree::checkReadable(const Target& target, bool owner) const {
  const Attributes& attributes = attributesOf(target);
  if (!owner && (attributes.flags & PH_CF_READ) == 0) {
    fail(PH_NO_READ_RIGHTS, formatText("No read rights for component '%s'", attributes.name->c_str()));
  }
}

void ComponentTree::checkWritable(const Target& target, bool owner) const {
  const Attributes& attributes = attributesOf(target);
  if (!owner && (attributes.flags & PH_CF_WRITE) == 0) {
    fail(PH_NO_WRITE_RIGHTS, formatText("No write rights for component '%s'", attributes.name->c_str()));
  }
}

// ---------------------------------------------------------------------------
// Counters and callbacks

void ComponentTree::due(const Attributes& attributes, Notifications& notifications) {
  // Queues each attached callback together with the handle it was attached through.
  for (const auto& [id, handle] : attributes.callbacks) notifications.add(id, handle);
}

// Walks from the given list up through ownerList until a list without an owner, raising
// changedCounter at each step. Example: a property changes in list 5, which is owned by list 1.
// Lists 5, 1 and 0 each gain one on changedCounter, and each list's callbacks are queued. A list
// not yet inserted stops the walk at itself.
void ComponentTree::listChanged(List& list, bool attribute, Notifications& notifications) {
  List* current = &list;
  for (;;) {
    Attributes& attributes = current->attributes;
    ++attributes.changedCounter;
    if (attribute) ++attributes.attrChangedCounter;
    attribute = false;  // the lists above only see that something below changed
    due(attributes, notifications);
    if (!current->hasOwner) break;
    current = lists_[current->ownerList].get();
  }
}

// Lists, and entries that stand for them, are handled entirely by listChanged. A property or
// method first counts on its own attributes, including attrChangedCounter when `attribute` is set.
// Its containing list chain then counts only the general change.
void ComponentTree::changed(const Target& target, bool attribute, Notifications& notifications) {
  if (target.isList() || target.component->kind == Component::Kind::ListEntry) {
    listChanged(listOf(target), attribute, notifications);
    return;
  }
  Attributes& attributes = target.component->attributes;
  ++attributes.changedCounter;
  if (attribute) ++attributes.attrChangedCounter;
  due(attributes, notifications);
  listChanged(*target.list, false, notifications);
}

// ---------------------------------------------------------------------------
// Structure

uint16_t ComponentTree::allocateListId() {
  // Round-robin from nextListId_, never handing out 0 or 1 and wrapping from 0xFFFE back to 2. The
  // kLastListId tries visit every id from 2 to 0xFFFE at least once before failing, and freed ids
  // are reused only after the counter comes round to them.
  for (uint32_t tried = 0; tried < kLastListId; ++tried) {
    const uint16_t id = nextListId_;
    nextListId_ = nextListId_ >= kLastListId ? 2 : static_cast<uint16_t>(nextListId_ + 1);
    if (id >= 2 && lists_[id] == nullptr) return id;
  }
  fail(PH_CANT_ALLOCATE_NEW_LIST, "Cannot allocate a new list until an old one has been deleted");
}

uint16_t ComponentTree::placeInList(List& list, uint32_t position, const std::string& name) {
  // Picks a slot but changes nothing; addComponent does the insertion. Duplicate names in one list
  // are refused, so slotByName holds one slot per name.
  if (list.id == kRootHolderList) fail(PH_UNSUPPORTED_OPERATION, "The root of the tree takes no further entries");
  if (list.slotByName.count(name) != 0) {
    fail(PH_COMPONENT_ALREADY_REGISTERED,
         formatText("List '%s' already holds a component named '%s'", list.attributes.name->c_str(), name.c_str()));
  }
  // Only the low 16 bits of `position` count. Example with slots [A, null, C]: PH_POS_ANY gives 1,
  // PH_POS_APPEND gives 3, and an explicit 7 gives 7, leaving a gap. Asking for an occupied slot,
  // such as 0, fails.
  const uint32_t requested = position & 0xFFFF;
  size_t slot = list.slots.size();
  if (requested == PH_POS_ANY) {
    for (size_t i = 0; i < list.slots.size(); ++i) {
      if (list.slots[i] == nullptr) {
        slot = i;
        break;
      }
    }
  } else if (requested != PH_POS_APPEND) {
    slot = requested;
    if (slot < list.slots.size() && list.slots[slot] != nullptr) {
      fail(PH_LIST_ENTRY_OCCUPIED, "List entry occupied already");
    }
  }
  // Capping at kLastSlot keeps every slot distinct from kListSelf and from the position codes, so
  // a handle's low half is never ambiguous.
  if (slot > kLastSlot) {
    fail(PH_CANT_REGISTER_COMPONENT, formatText("List '%s' has no free entry left", list.attributes.name->c_str()));
  }
  return static_cast<uint16_t>(slot);
}

HOBJ ComponentTree::addComponent(List& list, std::unique_ptr<Component> component, uint32_t position,
                                 Notifications& notifications) {
  // The name reference points into the component or its child list, and those objects outlive the
  // move below, so it stays valid for the map insert. The caller must hold the exclusive lock.
  const std::string& name = nameOf(*component);
  const uint16_t slot = placeInList(list, position, name);
  // Growing to an explicit slot past the end fills the gap with null slots, which PH_POS_ANY can
  // reuse later.
  if (list.slots.size() <= slot) list.slots.resize(static_cast<size_t>(slot) + 1);
  list.slotByName.emplace(name, slot);
  list.slots[slot] = std::move(component);
  ++list.occupied;
  listChanged(list, false, notifications);
  return handleOf(list, slot);
}

// The new list has no owner, so it is not reachable from the root until insertList places an entry
// for it. Its handle uses kListSelf.
HOBJ ComponentTree::createList(const std::string& name, int64_t userData, uint32_t flags) {
  ExclusiveGuard guard(lock_);
  const uint16_t id = allocateListId();
  auto list = std::make_unique<List>();
  list->id = id;
  list->attributes.name = makeText(name);
  list->attributes.flags = flags;
  list->userData = userData;
  lists_[id] = std::move(list);
  return handleOf(*lists_[id], kListSelf);
}

// True only when `ancestor` lies strictly above `candidate` on its owner chain; a list is not
// below itself.
bool ComponentTree::isBelow(const List& candidate, const List& ancestor) const {
  const List* current = &candidate;
  while (current->hasOwner) {
    current = lists_[current->ownerList].get();
    if (current == &ancestor) return true;
  }
  return false;
}

// Only an ownerless list can be inserted, so each list appears in at most one entry. Naming the
// source by an entry handle always fails, because such a list already has an owner.
HOBJ ComponentTree::insertList(HOBJ targetHandle, HOBJ listHandle, uint32_t position, Notifications& notifications) {
  ExclusiveGuard guard(lock_);
  List& target = listOf(targetHandle);
  const Target source = resolve(listHandle);
  List& list = listOf(source);
  if (list.id == kRootHolderList) fail(PH_UNSUPPORTED_OPERATION, "The root of the tree cannot be inserted anywhere");
  if (list.hasOwner) {
    fail(PH_COMPONENT_HAS_OWNER_ALREADY,
         formatText("List '%s' belongs to another list already", list.attributes.name->c_str()));
  }
  // Refuses cycles. Example: A owns B, and inserting A into B fails because B is below A. Such a
  // cycle would make listChanged and isBelow loop forever.
  if (&target == &list || isBelow(target, list)) {
    fail(PH_INCOMPATIBLE_COMPONENTS,
         formatText("List '%s' cannot be inserted into itself or into a list below it", list.attributes.name->c_str()));
  }
  auto entry = std::make_unique<Component>();
  entry->kind = Component::Kind::ListEntry;
  entry->childList = list.id;
  const HOBJ handle = addComponent(target, std::move(entry), position, notifications);
  // Owner fields are set only after addComponent succeeds, so a failed placement leaves the list
  // ownerless and insertable again.
  list.hasOwner = true;
  list.ownerList = target.id;
  list.ownerSlot = static_cast<uint16_t>(handle & 0xFFFF);
  return handle;
}

HOBJ ComponentTree::createProperty(HOBJ listHandle, const std::string& name, int32_t valType, uint32_t flags,
                                   uint32_t valCount, const std::string& format, uint32_t position,
                                   Notifications& notifications) {
  // Arguments are checked before the lock is taken, so a bad call never holds the lock.
  if (valType < PH_VT_INT32 || valType > PH_VT_BINARY) {
    fail(PH_INVALID_VALUE_TYPE, formatText("%d is not a value type", valType));
  }
  if (valCount > kMaxValueCount) {
    fail(PH_VAL_TOO_LARGE, formatText("A property holds at most %u values", kMaxValueCount));
  }
  if (!format.empty()) {
    if (valType == PH_VT_BINARY) fail(PH_INVALID_INPUT_PARAMETER, "Binary properties have no format string");
    // The object is built only for its constructor to see the format; it is not used afterwards.
    ValueFormat check(format, valType);
  }
  // Example: valCount 3 with PH_CF_MODIFY_SIZE gives room for 65535 values, and 3 without it.
  // valCount 0 without it still gives a maximum of 1.
  const uint32_t maxCount = (flags & PH_CF_MODIFY_SIZE) != 0 ? std::max<uint32_t>(valCount, 0xFFFF)
                                                            : std::max<uint32_t>(valCount, 1);
  auto component = std::make_unique<Component>();
  component->kind = Component::Kind::Property;
  component->attributes.name = makeText(name);
  component->attributes.flags = flags;
  component->attributes.formatString = makeText(format.empty() ? ValueFormat::defaultFor(valType) : format);
  component->property = std::make_unique<Property>(valType, valCount, maxCount);
  component->property->allowAnyValue = (flags & PH_CF_ALLOW_ANY_VALUE) != 0;
  ExclusiveGuard guard(lock_);
  return addComponent(listOf(listHandle), std::move(component), position, notifications);
}

HOBJ ComponentTree::createMethod(HOBJ listHandle, const std::string& signature, PHMethodFunction function,
                                 void* userData, const std::string& docString, uint32_t position,
                                 Notifications& notifications) {
  // Accepted forms are a non-empty name, '@', one return letter 'i' or 'v', then any number of 'i'
  // or 's' parameter letters. For example "f@vis" passes, while "@v", "f@", "f@x" and "f@v@i"
  // fail. The strlen comparison rejects a signature with an embedded NUL.
  const size_t at = signature.find('@');
  const bool wellFormed = at != std::string::npos && at > 0 && at + 1 < signature.size() &&
                          std::strchr("iv", signature[at + 1]) != nullptr &&
                          signature.find_first_not_of("is", at + 2) == std::string::npos &&
                          std::strlen(signature.c_str()) == signature.size();
  if (!wellFormed) {
    fail(PH_INVALID_PARAMETER_LIST,
         formatText("'%s' is not a method signature (name@ followed by 'i' or 'v' and 'i'/'s' per parameter)",
                    signature.c_str()));
  }
  if (function == nullptr) {
    fail(PH_METHOD_PTR_INVALID, formatText("The function pointer for Method '%s' is invalid", signature.c_str()));
  }
  auto component = std::make_unique<Component>();
  component->kind = Component::Kind::Method;
  component->attributes.name = makeText(signature);
  component->attributes.docString = makeText(docString);
  component->attributes.flags = PH_CF_READ;
  // The stored letters start at the return letter, e.g. "vis" for "f@vis"; the whole signature
  // stays the component's name.
  component->method = std::make_unique<Method>(Method{signature.substr(at + 1), function, userData});
  ExclusiveGuard guard(lock_);
  return addComponent(listOf(listHandle), std::move(component), position, notifications);
}

// Frees the given list and every list below it, popping ids from a stack. It does not touch the
// owner's slot, so callers either clear that slot through removeSlot first or pass an ownerless
// list.
void ComponentTree::destroyList(List& first) {
  // Iterative, so that a deep tree cannot exhaust the stack.
  std::vector<uint16_t> pending{first.id};
  while (!pending.empty()) {
    const uint16_t id = pending.back();
    pending.pop_back();
    for (const auto& slot : lists_[id]->slots) {
      if (slot != nullptr && slot->kind == Component::Kind::ListEntry) pending.push_back(slot->childList);
    }
    lists_[id].reset();
  }
}

void ComponentTree::removeSlot(List& list, uint16_t slot, Notifications& notifications) {
  // The component is moved out first so that nameOf can still read its name, including a child
  // list's name, before destroyList frees that child. Trailing null slots are then trimmed:
  // removing C from [A, null, C] leaves [A].
  std::unique_ptr<Component> component = std::move(list.slots[slot]);
  list.slotByName.erase(nameOf(*component));
  --list.occupied;
  while (!list.slots.empty() && list.slots.back() == nullptr) list.slots.pop_back();
  if (component->kind == Component::Kind::ListEntry) destroyList(*lists_[component->childList]);
  listChanged(list, false, notifications);
}

// Accepts either of a list's handles. An inserted list is removed through its owner's slot, so the
// owner's map, occupied count and change counters stay in step.
void ComponentTree::deleteList(HOBJ handle, Notifications& notifications) {
  ExclusiveGuard guard(lock_);
  List& list = listOf(handle);
  if (list.id == kRootHolderList || list.id == kTopLevelList) {
    fail(PH_UNSUPPORTED_OPERATION, "The root of the tree and the top-level list cannot be deleted");
  }
  if (list.hasOwner) {
    removeSlot(*lists_[list.ownerList], list.ownerSlot, notifications);
  } else {
    destroyList(list);
  }
}

void ComponentTree::deleteComponent(HOBJ handle, Notifications& notifications) {
  ExclusiveGuard guard(lock_);
  const Target target = resolve(handle);
  // Any handle into list 0 is refused, since slot 0 there is the root entry, and so is the
  // top-level list's own handle.
  const bool isRoot = target.list->id == kRootHolderList ||
                      (target.isList() && target.list->id == kTopLevelList);
  if (isRoot) fail(PH_UNSUPPORTED_OPERATION, "The root of the tree and the top-level list cannot be deleted");
  if (target.isList()) {
    List& list = *target.list;
    if (list.hasOwner) {
      removeSlot(*lists_[list.ownerList], list.ownerSlot, notifications);
    } else {
      destroyList(list);
    }
    return;
  }
  // Removing a list entry by its entry handle also destroys the child list and everything below
  // it.
  removeSlot(*target.list, target.slot, notifications);
}

void ComponentTree::rename(const Target& target, const std::string& name) {
  // The entry's name is also the key under which its list finds it.
  List* holder = nullptr;
  uint16_t slot = 0;
  if (target.isList()) {
    if (target.list->hasOwner) {
      holder = lists_[target.list->ownerList].get();
      slot = target.list->ownerSlot;
    }
  } else {
    holder = target.list;
    slot = target.slot;
  }
  Attributes& attributes = attributesOf(target);
  if (holder != nullptr) {
    // Renaming to the current name returns before the duplicate check, which would otherwise find
    // the component's own key.
    if (*attributes.name == name) return;
    if (holder->slotByName.count(name) != 0) {
      fail(PH_COMPONENT_ALREADY_REGISTERED,
           formatText("List '%s' already holds a component named '%s'", holder->attributes.name->c_str(), name.c_str()));
    }
    holder->slotByName.erase(*attributes.name);
    attributes.name = makeText(name);
    holder->slotByName.emplace(*attributes.name, slot);
  } else {
    attributes.name = makeText(name);
  }
}

// ---------------------------------------------------------------------------
// Search

HOBJ ComponentTree::findInList(const List& start, const std::string& name, int32_t searchMode,
                               int32_t maxDepth) const {
  // Breadth first: the shallowest match wins.
  std::deque<std::pair<const List*, int32_t>> pending{{&start, 1}};
  // Depth starts at 1 for the start list, so maxDepth 1 searches only that list and -1 has no
  // limit. A match skipped by the search mode does not stop the walk into that list's children.
  while (!pending.empty()) {
    const auto [list, depth] = pending.front();
    pending.pop_front();
    const auto found = list->slotByName.find(name);
    if (found != list->slotByName.end()) {
      const Component& component = *list->slots[found->second];
      const bool ignored =
          (component.kind == Component::Kind::ListEntry && (searchMode & PH_SM_IGNORE_LISTS) != 0) ||
          (component.kind == Component::Kind::Method && (searchMode & PH_SM_IGNORE_METHODS) != 0) ||
          (component.kind == Component::Kind::Property && (searchMode & PH_SM_IGNORE_PROPERTIES) != 0);
      if (!ignored) return handleOf(*list, found->second);
    }
    if (maxDepth != -1 && depth >= maxDepth) continue;
    for (const auto& slot : list->slots) {
      if (slot != nullptr && slot->kind == Component::Kind::ListEntry) {
        pending.emplace_back(lists_[slot->childList].get(), depth + 1);
      }
    }
  }
  return INVALID_ID;
}

HOBJ ComponentTree::find(HOBJ listHandle, const std::string& name, int32_t searchMode, int32_t maxDepth) const {
  // Depth is checked before the lock: -1 means unlimited, and zero or values below -1 are errors.
  if (maxDepth < -1 || maxDepth == 0) {
    fail(PH_INVALID_INPUT_PARAMETER, formatText("Invalid maximum search depth %d (-1 or at least 1)", maxDepth));
  }
  SharedGuard guard(lock_);
  // Run even in path mode, so a handle that is not a list fails before any path is read.
  const List& list = listOf(listHandle);
  if ((searchMode & PH_SM_PATH) == PH_SM_PATH) {
    try {
      return resolvePath(listHandle, name);
    } catch (const Error& error) {
      // In path mode a missing segment, or a non-list in the middle of the path, gives INVALID_ID
      // like a failed name search; any other error still propagates.
      if (error.code == PH_COMPONENT_NOT_FOUND || error.code == PH_NOT_A_LIST) return INVALID_ID;
      throw;
    }
  }
  return findInList(list, name, searchMode, maxDepth);
}

// Splits on '/' and skips empty segments, so "cam//gain/" resolves like "cam/gain". An empty path,
// or one made only of slashes, returns `base` unchanged without requiring it to be a list. A
// property or method may end the path, followed only by slashes.
HOBJ ComponentTree::resolvePath(HOBJ base, const std::string& path) const {
  const Target start = resolve(base);
  HOBJ current = base;
  const List* list = nullptr;
  bool started = false;
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    if (end > begin) {
      if (!started) list = &listOf(start);
      started = true;
      const std::string name = path.substr(begin, end - begin);
      const auto found = list->slotByName.find(name);
      if (found == list->slotByName.end()) {
        fail(PH_COMPONENT_NOT_FOUND, formatText("Component '%s' of path '%s' not found", name.c_str(), path.c_str()));
      }
      current = handleOf(*list, found->second);
      const Component& component = *list->slots[found->second];
      list = component.kind == Component::Kind::ListEntry ? lists_[component.childList].get() : nullptr;
      if (list == nullptr && path.find_first_not_of('/', end) != std::string::npos) {
        fail(PH_NOT_A_LIST, formatText("Component '%s' of path '%s' is not a list", name.c_str(), path.c_str()));
      }
    }
    begin = end + 1;
  }
  return current;
}

// With `selecting` false it returns the target's selectedFeatures, dropping handles that no longer
// resolve. With `selecting` true it scans every slot of every list for properties and methods
// whose selectedFeatures contain `handle`, so the cost grows with the whole tree. Lists' own
// attributes are not scanned in this mode.
std::vector<HOBJ> ComponentTree::features(HOBJ handle, bool selecting) const {
  SharedGuard guard(lock_);
  const Target target = resolve(handle);
  std::vector<HOBJ> result;
  Target ignored;
  if (!selecting) {
    for (HOBJ feature : attributesOf(target).selectedFeatures) {
      if (tryResolve(feature, ignored)) result.push_back(feature);
    }
    return result;
  }
  for (const auto& list : lists_) {
    if (list == nullptr) continue;
    for (size_t slot = 0; slot < list->slots.size(); ++slot) {
      const Component* component = list->slots[slot].get();
      if (component == nullptr || component->kind == Component::Kind::ListEntry) continue;
      const auto& selected = component->attributes.selectedFeatures;
      if (std::find(selected.begin(), selected.end(), handle) != selected.end()) {
        result.push_back(handleOf(*list, static_cast<uint16_t>(slot)));
      }
    }
  }
  return result;
}

// ---------------------------------------------------------------------------
// Values

void ComponentTree::getValues(HOBJ handle, ValBuffer& buffer, uint32_t index, bool owner) const {
  // Accepted buffer types are the property's own type, int64 for an int32 property, or string for
  // any non-binary property. A string buffer then receives the values formatted with the
  // property's own format. An empty buffer returns after the type check.
  checkBuffer(buffer);
  SharedGuard guard(lock_);
  const Target target = resolve(handle);
  const Property& property = propertyOf(target, handle);
  checkReadable(target, owner);
  const int32_t valType = property.valType();
  // Binary values are read with phPropGetBinary only.
  const bool typeFits = valType != PH_VT_BINARY &&
                        (buffer.type == valType || (buffer.type == PH_VT_INT64 && valType == PH_VT_INT32) ||
                         buffer.type == PH_VT_STRING);
  if (!typeFits) {
    fail(PH_INVALID_VALUE_TYPE, formatText("Property '%s' does not support this value type",
                                           attributesOf(target).name->c_str()));
  }
  if (buffer.count == 0) return;
  // Indices from kFirstConstantIndex up name constants. PH_CONST_MAX_VALUE and PH_CONST_MIN_VALUE
  // pick those bounds, and any other such index picks the step width. Only element 0 is written,
  // whatever the buffer count.
  if (index >= kFirstConstantIndex) {
    const std::optional<Number>& constant = index == static_cast<uint32_t>(PH_CONST_MAX_VALUE)   ? property.maxValue
                                            : index == static_cast<uint32_t>(PH_CONST_MIN_VALUE) ? property.minValue
                                                                                                 : property.stepWidth;
    if (!property.isNumeric() || !constant || buffer.type == PH_VT_STRING) {
      fail(PH_VAL_ID_OUT_OF_BOUNDS, formatText("Constant %d is not defined for this property", static_cast<int32_t>(index)));
    }
    PHValue element{};
    if (valType == PH_VT_DOUBLE) {
      element.doubleValue = constant->d;
    } else {
      element.int64Value = constant->i;
    }
    writeElement(buffer.pData, 0, element);
    return;
  }
  // Summed in 64 bits, so an index near 2^32 plus a count cannot wrap past the check.
  if (static_cast<uint64_t>(index) + buffer.count > property.count()) {
    fail(PH_VAL_ID_OUT_OF_BOUNDS, formatText("Values %u to %llu of '%s' do not exist (value count %u)", index,
                                             static_cast<unsigned long long>(index + buffer.count - 1),
                                             attributesOf(target).name->c_str(), property.count()));
  }
  const ValueArray& values = property.values();
  for (uint64_t i = 0; i < buffer.count; ++i) {
    const uint32_t at = static_cast<uint32_t>(index + i);
    PHValue element{};
    if (buffer.type == PH_VT_STRING) {
      element.textValue = valType == PH_VT_STRING
                              ? handOut(values.texts[at])
                              : handOut(makeText(property.valueText(at, std::string(), *attributesOf(target).formatString, true)));
    } else if (valType == PH_VT_DOUBLE) {
      element.doubleValue = values.numbers[at].d;
    } else if (valType == PH_VT_POINTER) {
      element.pointerValue = values.numbers[at].p;
    } else {
      element.int64Value = values.numbers[at].i;  // an int32 lands in the low half
    }
    writeElement(buffer.pData, i, element);
  }
}

std::string ComponentTree::valueText(HOBJ handle, const std::string& format, uint32_t index, bool owner) const {
  SharedGuard guard(lock_);
  const Target target = resolve(handle);
  const Property& property = propertyOf(target, handle);
  checkReadable(target, owner);
  // The empty-format case is left to Property::valueText, which also receives the property's own
  // format.
  if (index >= property.count()) {
    fail(PH_VAL_ID_OUT_OF_BOUNDS, formatText("Value %u of '%s' does not exist (value count %u)", index,
                                             attributesOf(target).name->c_str(), property.count()));
  }
  return property.valueText(index, format, *attributesOf(target).formatString, true);
}

std::string ComponentTree::arrayText(HOBJ handle, const std::string& format, const std::string& delimiter,
                                     uint32_t startIndex, uint32_t endIndex, uint32_t mode, bool owner) const {
  SharedGuard guard(lock_);
  const Target target = resolve(handle);
  const Property& property = propertyOf(target, handle);
  checkReadable(target, owner);
  const uint32_t count = property.count();
  // An empty property yields an empty string before any range check, so any range is accepted for
  // it.
  if (count == 0) return std::string();
  if (startIndex >= count || startIndex > endIndex) {
    fail(PH_VAL_ID_OUT_OF_BOUNDS, formatText("Values %u to %u of '%s' do not exist (value count %u)", startIndex,
                                             endIndex, attributesOf(target).name->c_str(), count));
  }
  // The end is clamped and only the start must exist. Example: with 5 values, start 2 and end 100
  // return values 2, 3 and 4 joined by the delimiter. Bit 0 of `mode` set passes false as
  // valueText's last argument.
  const uint32_t last = std::min(endIndex, count - 1);
  const std::string& ownFormat = *attributesOf(target).formatString;
  std::string text;
  for (uint32_t i = startIndex; i <= last; ++i) {
    if (i > startIndex) text += delimiter;
    text += property.valueText(i, format, ownFormat, (mode & 1) == 0);
  }
  return text;
}

void ComponentTree::getDictionary(HOBJ handle, ValBuffer& keys, ValBuffer& values) const {
  checkBuffer(keys);
  checkBuffer(values);
  SharedGuard guard(lock_);
  const Target target = resolve(handle);
  const Property& property = propertyOf(target, handle);
  const std::string& name = *attributesOf(target).name;
  // Both buffers may be shorter than the table, and the first keys.count keys and values.count
  // values are copied. A buffer longer than the table fails. An empty values buffer is accepted
  // with any type.
  if (property.dictionary.empty()) {
    fail(PH_TRANSLATION_TABLE_NOT_DEFINED, "Translation table hasn't been defined for property " + name);
  }
  const int32_t valType = property.valType();
  const bool valuesFit = values.count == 0 || values.type == valType ||
                         (values.type == PH_VT_INT64 && valType == PH_VT_INT32);
  if ((keys.count > 0 && keys.type != PH_VT_STRING) || !valuesFit) {
    fail(PH_INVALID_VALUE_TYPE, formatText("Property '%s' does not support this value type", name.c_str()));
  }
  const size_t size = property.dictionary.size();
  if (keys.count > size || values.count > size) {
    fail(PH_SIZE_MISMATCH, formatText("The translation table of '%s' has %zu entries, fewer than the buffer", name.c_str(), size));
  }
  for (uint64_t i = 0; i < keys.count; ++i) {
    PHValue element{};
    element.textValue = handOut(property.dictionary[i].first);
    writeElement(keys.pData, i, element);
  }
  for (uint64_t i = 0; i < values.count; ++i) {
    PHValue element{};
    if (valType == PH_VT_DOUBLE) {
      element.doubleValue = property.dictionary[i].second.d;
    } else {
      element.int64Value = property.dictionary[i].second.i;
    }
    writeElement(values.pData, i, element);
  }
}

Blob ComponentTree::binaryValue(HOBJ handle, uint32_t index, bool owner) const {
  SharedGuard guard(lock_);
  const Target target = resolve(handle);
  const Property& property = propertyOf(target, handle);
  // The type is checked before read rights, so a wrong type is reported even to callers without
  // read rights.
  if (property.valType() != PH_VT_BINARY) {
    fail(PH_INVALID_VALUE_TYPE, formatText("Property '%s' does not hold binary data", attributesOf(target).name->c_str()));
  }
  checkReadable(target, owner);
  if (index >= property.count()) {
    fail(PH_VAL_ID_OUT_OF_BOUNDS, formatText("Value %u of '%s' does not exist (value count %u)", index,
                                             attributesOf(target).name->c_str(), property.count()));
  }
  return property.values().blobs[index];
}

namespace {

// Whether values up to `needed` may be written, growing the property.
void checkRoom(const Property& property, uint64_t needed, uint32_t flags, bool owner, const std::string& name) {
  // `needed` is one past the last index written, in 64 bits. Writes inside the current count
  // always pass. Growth needs the owner or PH_CF_MODIFY_SIZE and must stay within maxCount.
  // Example: with 3 values, writing 4 values from index 2 needs 6.
  if (needed <= property.count()) return;
  if (!owner && (flags & PH_CF_MODIFY_SIZE) == 0) {
    fail(PH_VAL_ID_OUT_OF_BOUNDS,
         formatText("Value index out of bounds for '%s': its size is fixed at %u values", name.c_str(), property.count()));
  }
  if (needed > property.maxCount) {
    fail(PH_VAL_ID_OUT_OF_BOUNDS, formatText("'%s' holds at most %u values", name.c_str(), property.maxCount));
  }
}

}  // namespace

void ComponentTree::setValues(HOBJ handle, const ValBuffer& buffer, uint32_t index, bool owner,
                              Notifications& notifications) {
  checkBuffer(buffer);
  ExclusiveGuard guard(lock_);
  const Target target = resolve(handle);
  Property& property = propertyOf(target, handle);
  checkWritable(target, owner);
  const Attributes& attributes = attributesOf(target);
  if (property.valType() == PH_VT_BINARY) {
    fail(PH_INVALID_VALUE_TYPE, formatText("Binary property '%s' is written in binary mode", attributes.name->c_str()));
  }
  // An empty buffer returns before checkRoom, so any index is accepted with it.
  if (buffer.count == 0) return;
  checkRoom(property, static_cast<uint64_t>(index) + buffer.count, attributes.flags, owner, *attributes.name);
  bool valueChanged = false;
  if (property.valType() == PH_VT_STRING) {
    if (buffer.type != PH_VT_STRING) {
      fail(PH_INVALID_VALUE_TYPE, formatText("Property '%s' does not support this value type", attributes.name->c_str()));
    }
    std::vector<Text> texts;
    texts.reserve(buffer.count);
    // Every element is converted and checked before assignTexts or assignNumbers is called, so a
    // null text or rejected number is reported before the property's values are touched.
    for (uint64_t i = 0; i < buffer.count; ++i) {
      const PHValue element = readElement(buffer.pData, i);
      if (element.textValue == nullptr) fail(PH_INVALID_INPUT_PARAMETER, "Invalid value for a text element(NULL)");
      texts.push_back(makeText(element.textValue));
    }
    valueChanged = property.assignTexts(index, texts);
  } else {
    std::vector<Number> numbers;
    numbers.reserve(buffer.count);
    for (uint64_t i = 0; i < buffer.count; ++i) {
      const Number number = property.numberFromElement(readElement(buffer.pData, i), buffer.type);
      property.checkNumber(number);
      numbers.push_back(number);
    }
    valueChanged = property.assignNumbers(index, numbers);
  }
  // Counters rise and callbacks are queued only when the assign call reports a real change;
  // writing equal values notifies no one.
  if (valueChanged) changed(target, false, notifications);
}

void ComponentTree::setBinary(HOBJ handle, const void* data, uint32_t size, uint32_t index, bool owner,
                              Notifications& notifications) {
  // Null data is allowed only with size 0, which stores an empty blob.
  if (data == nullptr && size > 0) fail(PH_INVALID_INPUT_PARAMETER, "Invalid value for the binary data(NULL)");
  ExclusiveGuard guard(lock_);
  const Target target = resolve(handle);
  Property& property = propertyOf(target, handle);
  const Attributes& attributes = attributesOf(target);
  if (property.valType() != PH_VT_BINARY) {
    fail(PH_INVALID_VALUE_TYPE, formatText("Property '%s' does not hold binary data", attributes.name->c_str()));
  }
  checkWritable(target, owner);
  property.checkBlobSize(size);
  // One blob is written per call, so room is needed only up to index + 1; the bytes are copied
  // into a new shared, immutable vector.
  checkRoom(property, static_cast<uint64_t>(index) + 1, attributes.flags, owner, *attributes.name);
  const auto* bytes = static_cast<const uint8_t*>(data);
  auto blob = std::make_shared<const std::vector<uint8_t>>(bytes, bytes + size);
  if (property.assignBlob(index, std::move(blob))) changed(target, false, notifications);
}

void ComponentTree::restoreDefault(HOBJ handle, bool owner, Notifications& notifications) {
  ExclusiveGuard guard(lock_);
  const Target target = resolve(handle);
  Property& property = propertyOf(target, handle);
  checkWritable(target, owner);
  // As with setValues, notification depends on restoreDefault reporting a change.
  if (property.restoreDefault()) changed(target, false, notifications);
}

void ComponentTree::removeValue(HOBJ handle, uint32_t index, bool owner, Notifications& notifications) {
  ExclusiveGuard guard(lock_);
  const Target target = resolve(handle);
  Property& property = propertyOf(target, handle);
  const Attributes& attributes = attributesOf(target);
  // Shrinking needs the owner or PH_CF_MODIFY_SIZE, the same flag that allows growth in checkRoom.
  // Removal always notifies.
  if (!owner && (attributes.flags & PH_CF_MODIFY_SIZE) == 0) {
    fail(PH_NO_MODIFY_SIZE_RIGHTS,
         formatText("Component '%s' size is fixed and therefore can't be modified", attributes.name->c_str()));
  }
  if (index >= property.count()) {
    fail(PH_VAL_ID_OUT_OF_BOUNDS, formatText("Value %u of '%s' does not exist (value count %u)", index,
                                             attributes.name->c_str(), property.count()));
  }
  property.removeValue(index);
  changed(target, false, notifications);
}

MethodBinding ComponentTree::method(HOBJ handle) const {
  SharedGuard guard(lock_);
  const Target target = resolve(handle);
  // Lists, list entries and properties are all refused here.
  if (target.isList() || target.component->kind != Component::Kind::Method) {
    fail(PH_NOT_A_METHOD, formatText("Component '%s' is not a method. Unable to perform function call operation.",
                                     attributesOf(target).name->c_str()));
  }
  const Method& method = *target.component->method;
  return MethodBinding{method.function, method.userData, method.letters};
}

// ---------------------------------------------------------------------------
// Callbacks

void ComponentTree::attach(HOBJ handle, CallbackId id) {
  // The id must be known to callbacks_. A second attach of the same id to the same attributes
  // returns quietly, including through a list's other handle, since both handles share one set of
  // attributes. The handle used is kept both in the attributes and in attachments_, for detach and
  // detachEverywhere.
  ExclusiveGuard guard(lock_);
  const Target target = resolve(handle);
  if (!callbacks_.exists(id)) fail(PH_INVALID_INPUT_PARAMETER, "Invalid callback handle");
  auto& attached = attributesOf(target).callbacks;
  for (const auto& entry : attached) {
    if (entry.first == id) return;
  }
  attached.emplace_back(id, handle);
  attachments_[id].push_back(handle);
}

void ComponentTree::detach(HOBJ handle, CallbackId id) {
  ExclusiveGuard guard(lock_);
  // Either of a list's handles finds the entry, because attributesOf leads both to the child
  // list's attributes.
  const Target target = resolve(handle);
  auto& attached = attributesOf(target).callbacks;
  const auto it = std::find_if(attached.begin(), attached.end(), [id](const auto& entry) { return entry.first == id; });
  if (it == attached.end()) {
    fail(PH_COMPONENT_NOT_FOUND, formatText("The callback is not attached to component 0x%08x", handle));
  }
  // The record of attachments holds the handle the callback was attached
  // through (a list may be named by its handle or by its entry); forget it
  // too, so that attaching and detaching over and over does not grow the
  // record without bound.
  const HOBJ attachedThrough = it->second;
  attached.erase(it);
  const auto record = attachments_.find(id);
  if (record != attachments_.end()) {
    auto& handles = record->second;
    const auto entry = std::find(handles.begin(), handles.end(), attachedThrough);
    if (entry != handles.end()) handles.erase(entry);
    if (handles.empty()) attachments_.erase(record);
  }
}

void ComponentTree::detachEverywhere(CallbackId id) {
  ExclusiveGuard guard(lock_);
  // Works from the attachments_ record rather than scanning the tree; handles whose components
  // were deleted no longer resolve and are skipped.
  const auto found = attachments_.find(id);
  if (found == attachments_.end()) return;
  for (HOBJ handle : found->second) {
    Target target;
    if (!tryResolve(handle, target)) continue;
    auto& attached = attributesOf(target).callbacks;
    attached.erase(std::remove_if(attached.begin(), attached.end(), [id](const auto& entry) { return entry.first == id; }),
                   attached.end());
  }
  attachments_.erase(found);
}

}  // namespace kt::ph
