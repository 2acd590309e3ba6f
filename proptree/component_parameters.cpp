// phCompGetParam and phCompSetParam: the queries and attribute changes of
// the component tree.
#include <algorithm>
#include <cstring>

#include "proptree/component_tree.h"
#include "proptree/ph_error.h"
#include "proptree/value_format.h"

namespace kt::ph {

namespace {

// Upper limit for a property's maximum value count, enforced by setParam for
// PH_QUERY_MAX_VAL_COUNT; 1u << 20 allows up to 1048576 values.
constexpr uint32_t kMaxValueCount = 1u << 20;

// A value's position in this array is the visibility it names, so nameAt accepts only 0 to 3. Both
// the queries and setParam use the array's length as the valid range.
const char* const kVisibilityNames[] = {"Beginner", "Expert", "Guru", "Invisible"};
// Indexed the same way as the visibility names: 0 gives "Undefined" and 9 gives "DirectoryName",
// and any other value fails in nameAt.
const char* const kRepresentationNames[] = {"Undefined", "Boolean",     "PureNumber", "HexNumber", "Linear",
                                            "Logarithmic", "IPv4Address", "MACAddress", "FileName", "DirectoryName"};

// Pairs one flag bit with the word flagsText prints for it.
struct FlagName {
  uint32_t flag;
  const char* name;
};
// flagsText lists set flags in this order, and a bit missing from this table is never printed.
constexpr FlagName kFlagNames[] = {{PH_CF_READ, "READ"},
                                   {PH_CF_WRITE, "WRITE"},
                                   {PH_CF_MODIFY_SIZE, "MODIFY_SIZE"},
                                   {PH_CF_ALLOW_ANY_VALUE, "ALLOW_ANY_VALUE"},
                                   {PH_CF_NO_SERIALIZE, "NO_SERIALIZE"}};

// N is taken from the array, so the bounds check always follows the table's length. For example,
// nameAt(kVisibilityNames, 4, "visibility") fails with "4 is not a valid visibility", and -1 is
// rejected by the sign test before the cast to size_t.
template <size_t N>
const char* nameAt(const char* const (&names)[N], int32_t value, const char* what) {
  if (value < 0 || static_cast<size_t>(value) >= N) fail(PH_INVALID_VALUE, formatText("%d is not a valid %s", value, what));
  return names[value];
}

// Reads the records of one call, checking count and types.
class Records {
 public:
  // A null pointer is accepted only together with a count of zero, so a later at() on an empty set
  // fails in require with a count error and never dereferences null.
  Records(const CompParam* records, uint32_t count, const char* what) : records_(records), count_(count), what_(what) {
    if (records == nullptr && count > 0) fail(PH_INVALID_INPUT_PARAMETER, formatText("Invalid value for the %s(NULL)", what));
  }
  uint32_t count() const { return count_; }
  // For example, require(2) with one record fails with PH_WRONG_PARAM_COUNT and "2 input records
  // needed, 1 given".
  void require(uint32_t count) const {
    if (count_ < count) {
      fail(PH_WRONG_PARAM_COUNT, formatText("%u %s needed, %u given", count, what_, count_));
    }
  }
  // Index i needs i + 1 records, so at(0) on zero records fails through require.
  const CompParam& at(uint32_t i) const {
    require(i + 1);
    return records_[i];
  }
  // Any of the 32-bit integer record types.
  int32_t integer(uint32_t i) const {
    const CompParam& record = at(i);
    // Every record type listed here keeps its payload in intValue, so one read serves them all.
    // Any other type, including PH_PARAM_INT64 and PH_PARAM_DOUBLE, fails with
    // PH_INVALID_INPUT_PARAMETER.
    switch (record.type) {
      case PH_PARAM_INT32:
      case PH_PARAM_SIZE:
      case PH_PARAM_INOUT_INT:
      case PH_PARAM_OPTION:
      case PH_PARAM_VISIBILITY:
      case PH_PARAM_REPRESENTATION: return record.value.intValue;
      default: fail(PH_INVALID_INPUT_PARAMETER, formatText("Record %u of the %s must hold an integer", i, what_));
    }
  }
  const char* text(uint32_t i) const {
    const CompParam& record = at(i);
    // A text record with a null pointer is rejected as well, so callers may build a std::string
    // from the result directly.
    if (record.type != PH_PARAM_TEXT || record.value.textValue == nullptr) {
      fail(PH_INVALID_INPUT_PARAMETER, formatText("Record %u of the %s must hold a text", i, what_));
    }
    return record.value.textValue;
  }

 private:
  // Borrowed from the caller for the duration of one call; the records are not copied.
  const CompParam* records_;
  uint32_t count_;
  // Names the records in every error message, for example "input records" or "parameter records".
  const char* what_;
};

// Every integer and handle result of query goes through here. The record is marked PH_PARAM_INT32,
// and the value goes into the 64-bit member.
void setInteger(CompParam& result, int64_t value) {
  result.type = PH_PARAM_INT32;
  result.value.int64Value = value;
}

void setHandle(CompParam& result, HOBJ handle) { setInteger(result, static_cast<int64_t>(handle)); }

// The record gets the pointer that handOut returns for the text.
void setText(CompParam& result, const Text& text) {
  result.type = PH_PARAM_TEXT;
  result.value.textValue = handOut(text);
}

// Joins the names of the set flags with the separator. For example, READ|WRITE with " | " gives
// "READ | WRITE", and flags with none of the listed bits give "NONE".
std::string flagsText(uint32_t flags, const char* separator) {
  std::string text;
  for (const FlagName& entry : kFlagNames) {
    if ((flags & entry.flag) == 0) continue;
    if (!text.empty()) text += separator;
    text += entry.name;
  }
  return text.empty() ? "NONE" : text;
}

// Callers pass PH_CT_PROPERTY combined with the value type for properties. Any value that matches
// no case here is reported as "Binary".
const char* typeName(int32_t type) {
  switch (type) {
    case PH_CT_LIST: return "List";
    case PH_CT_METHOD: return "Method";
    case PH_CT_PROP_INT32: return "Int";
    case PH_CT_PROP_DOUBLE: return "Float";
    case PH_CT_PROP_POINTER: return "Pointer";
    case PH_CT_PROP_STRING: return "String";
    case PH_CT_PROP_INT64: return "Int64";
    default: return "Binary";
  }
}

// Double properties take double, 32-bit or 64-bit records, with integers converted. Integral
// properties take only 32-bit or 64-bit integer records. Which member of Number is written depends
// on the property's type, so readers must apply the same test. Every other pairing falls through
// to the failure at the end.
Number numberFromRecord(const CompParam& record, const Property& property) {
  Number number{};
  if (property.valType() == PH_VT_DOUBLE) {
    switch (record.type) {
      case PH_PARAM_DOUBLE: number.d = record.value.doubleValue; return number;
      case PH_PARAM_INT32: number.d = record.value.intValue; return number;
      case PH_PARAM_INT64: number.d = static_cast<double>(record.value.int64Value); return number;
      default: break;
    }
  } else if (property.isIntegral()) {
    switch (record.type) {
      case PH_PARAM_INT32: number.i = record.value.intValue; return number;
      case PH_PARAM_INT64:
        // A 64-bit record for a 32-bit property must fit in int32. For example, 3000000000 fails
        // with PH_INVALID_VALUE, while a 64-bit property keeps it.
        if (property.valType() == PH_VT_INT32 &&
            (record.value.int64Value > INT32_MAX || record.value.int64Value < INT32_MIN)) {
          fail(PH_INVALID_VALUE, "The value does not fit a 32-bit property");
        }
        number.i = record.value.int64Value;
        return number;
      default: break;
    }
  }
  // Reached only when no case above returned, for example a text record for a numeric property or
  // any record for a non-numeric one.
  fail(PH_INVALID_VALUE_TYPE, "The record's type does not suit the property");
}

}  // namespace

// Copies the text into the caller's buffer as a C string. Input record 0 must be a size record,
// and result record 0 must be a non-null text buffer. At most size - 1 bytes are copied and a
// terminator is added, so a buffer that is too short still receives a truncated, terminated text
// before the failure. For example, "Expert" with size 4 writes "Exp" and a terminator, then fails
// saying 7 bytes are needed.
void ComponentTree::writeTextToBuffer(const std::string& text, const CompParam* inputs, uint32_t inputCount,
                                      CompParam* results, uint32_t resultCount) const {
  // The library writes into the caller's memory here, so both records must
  // say what they are: a size record and a text buffer record.
  const Records in(inputs, inputCount, "input records");
  if (in.at(0).type != PH_PARAM_SIZE) fail(PH_INVALID_INPUT_PARAMETER, "Input record 0 must hold the buffer size");
  const uint32_t size = in.at(0).value.uintValue;
  if (resultCount < 1) fail(PH_WRONG_PARAM_COUNT, "1 result record needed, 0 given");
  if (results[0].type != PH_PARAM_TEXT) fail(PH_INVALID_INPUT_PARAMETER, "Result record 0 must be a text buffer");
  char* buffer = results[0].value.bufferValue;
  if (buffer == nullptr) fail(PH_INVALID_INPUT_PARAMETER, "Invalid value for the result buffer(NULL)");
  // With size 0 nothing is written, because size - 1 would wrap around to a huge copy length. Only
  // the error below follows.
  if (size > 0) {
    const size_t copied = std::min<size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
  }
  // A text exactly as long as the buffer also fails, because the terminator needs one more byte.
  if (text.size() >= size) {
    fail(PH_INPUT_BUFFER_TOO_SMALL, formatText("Input buffer too small: %zu bytes needed, %u given", text.size() + 1, size));
  }
}

// Answers one query into results[0], and also into results[1] for translation table entries. The
// two to-string conversions below need no component and run before the lock is taken. Every other
// query holds a shared lock for the whole call, so it never overlaps with setParam, which holds
// the exclusive lock.
void ComponentTree::query(HOBJ handle, int32_t query, const CompParam* inputs, uint32_t inputCount,
                          CompParam* results, uint32_t resultCount) const {
  const Records in(inputs, inputCount, "input records");
  // A null pointer fails only when records are claimed; a count of 0 is caught by the next check
  // instead.
  if (results == nullptr && resultCount > 0) fail(PH_INVALID_INPUT_PARAMETER, "Invalid value for the result records(NULL)");
  if (resultCount < 1) fail(PH_WRONG_PARAM_COUNT, "At least 1 result record is needed");
  CompParam& result = results[0];

  // Queries that need no component.
  if (query == PH_QUERY_VISIBILITY_TO_STRING) {
    // The value to convert comes from input record 1, because writeTextToBuffer reads the buffer
    // size from record 0.
    writeTextToBuffer(nameAt(kVisibilityNames, in.integer(1), "visibility"), inputs, inputCount, results, resultCount);
    return;
  }
  if (query == PH_QUERY_REPRESENTATION_TO_STRING) {
    writeTextToBuffer(nameAt(kRepresentationNames, in.integer(1), "representation"), inputs, inputCount, results,
                      resultCount);
    return;
  }

  SharedGuard guard(lock_);
  // Answered through tryResolve, so an unknown or stale handle yields 0 instead of an error. Every
  // later query fails through resolve on such a handle.
  if (query == PH_QUERY_USABLE) {
    Target ignored;
    setInteger(result, tryResolve(handle, ignored) ? 1 : 0);
    return;
  }
  const Target target = resolve(handle);
  const Attributes& attributes = attributesOf(target);
  // List entries count as lists for the type, element count and user data queries.
  const bool isListLike = target.isList() || target.component->kind == Component::Kind::ListEntry;
  const Property* property =
      !target.isList() && target.component->kind == Component::Kind::Property ? target.component->property.get() : nullptr;
  // propertyOf fails when the target is not a property, so each case that calls this accepts only
  // properties.
  const auto needProperty = [&]() -> const Property& { return propertyOf(target, handle); };
  // Scans the slots in order and returns the handle of the first occupied one, or INVALID_ID when
  // all slots are empty.
  const auto firstOccupied = [](const List& list) -> HOBJ {
    for (size_t i = 0; i < list.slots.size(); ++i) {
      if (list.slots[i] != nullptr) return handleOf(list, static_cast<uint16_t>(i));
    }
    return INVALID_ID;
  };

  switch (query) {
    case PH_QUERY_LIST: setHandle(result, handleOf(listOf(target), 0xFFFF)); return;
    // A component's parent is the list that holds it. A list's parent is the component in
    // ownerSlot of its owner list, and a list without an owner reports INVALID_ID.
    case PH_QUERY_PARENT:
      if (!target.isList()) {
        setHandle(result, handleOf(*target.list, 0xFFFF));
      } else {
        setHandle(result, target.list->hasOwner ? handleOf(*lists_[target.list->ownerList], target.list->ownerSlot)
                                                : INVALID_ID);
      }
      return;
    case PH_QUERY_VAL_COUNT: setInteger(result, needProperty().count()); return;
    case PH_QUERY_DICT_SIZE: setInteger(result, static_cast<int64_t>(needProperty().dictionary.size())); return;
    case PH_QUERY_ENTRY_BY_NAME: {
      const char* name = in.text(0);
      // A missing name fails with PH_COMPONENT_NOT_FOUND, unlike PH_QUERY_NAME_EXISTS, which
      // reports 0.
      const auto found = target.list->slotByName.find(name);
      if (found == target.list->slotByName.end()) {
        fail(PH_COMPONENT_NOT_FOUND,
             formatText("Component '%s' not found in list '%s'", name, target.list->attributes.name->c_str()));
      }
      setHandle(result, handleOf(*target.list, found->second));
      return;
    }
    case PH_QUERY_NAME: setText(result, attributes.name); return;
    case PH_QUERY_ENTRY_COUNT: setInteger(result, listOf(target).occupied); return;
    case PH_QUERY_NEXT_SIBLING: {
      const List& list = *target.list;
      HOBJ next = INVALID_ID;
      // A list target, and the last occupied slot, both leave next as INVALID_ID; empty slots in
      // between are skipped.
      if (!target.isList()) {
        for (size_t i = static_cast<size_t>(target.slot) + 1; i < list.slots.size(); ++i) {
          if (list.slots[i] != nullptr) {
            next = handleOf(list, static_cast<uint16_t>(i));
            break;
          }
        }
      }
      setHandle(result, next);
      return;
    }
    case PH_QUERY_FIRST_SIBLING: setHandle(result, firstOccupied(*target.list)); return;
    case PH_QUERY_LAST_SIBLING: {
      const List& list = *target.list;
      // The handle comes from the final slot index, whether that slot is occupied or not. Only an
      // empty slot vector gives INVALID_ID.
      setHandle(result, list.slots.empty() ? INVALID_ID
                                           : handleOf(list, static_cast<uint16_t>(list.slots.size() - 1)));
      return;
    }
    case PH_QUERY_CHANGED_COUNTER: setInteger(result, attributes.changedCounter); return;
    case PH_QUERY_ATTR_CHANGED_COUNTER: setInteger(result, attributes.attrChangedCounter); return;
    case PH_QUERY_CONSTANT_DEFINED: {
      const int32_t constant = in.integer(0);
      const Property& p = needProperty();
      // Reports 1 only when the matching limit is set. A constant that names none of the three
      // limits gives 0, not an error.
      const bool defined = (constant == PH_CONST_MAX_VALUE && p.maxValue) ||
                           (constant == PH_CONST_MIN_VALUE && p.minValue) ||
                           (constant == PH_CONST_STEP_WIDTH && p.stepWidth);
      setInteger(result, defined ? 1 : 0);
      return;
    }
    case PH_QUERY_IS_DEFAULT: setInteger(result, needProperty().isDefault() ? 1 : 0); return;
    case PH_QUERY_PATH: setHandle(result, resolvePath(handle, in.text(0))); return;
    case PH_QUERY_FLAGS: setInteger(result, attributes.flags); return;
    case PH_QUERY_TYPE:
      // Lists and list entries report PH_CT_LIST, and properties report PH_CT_PROPERTY combined
      // with their value type. Any other component reports PH_CT_METHOD.
      setInteger(result, isListLike ? PH_CT_LIST : property != nullptr ? PH_CT_PROPERTY | property->valType() : PH_CT_METHOD);
      return;
    case PH_QUERY_NAME_EXISTS: setInteger(result, target.list->slotByName.count(in.text(0)) != 0 ? 1 : 0); return;
    case PH_QUERY_DOC_STRING: setText(result, attributes.docString); return;
    case PH_QUERY_CONTENT_DESC: setText(result, attributes.contentDesc); return;
    case PH_QUERY_PARAM_LIST:
      // Only methods have a parameter list. Lists, list entries and properties all fail with
      // PH_NOT_A_METHOD.
      if (isListLike || property != nullptr) {
        fail(PH_NOT_A_METHOD, formatText("Component '%s' is not a method. Unable to perform function call operation.",
                                         attributes.name->c_str()));
      }
      setText(result, makeText(target.component->method->letters));
      return;
    case PH_QUERY_FORMAT_STRING: setText(result, attributes.formatString); return;
    // The key text goes to result 0 and its value to result 1, typed after the property:
    // PH_PARAM_DOUBLE, PH_PARAM_INT64, or setInteger for other types. The second-record check
    // comes after the index check, so a bad index is reported first.
    case PH_QUERY_DICT_ENTRY: {
      const Property& p = needProperty();
      if (p.dictionary.empty()) {
        fail(PH_TRANSLATION_TABLE_NOT_DEFINED, "Translation table hasn't been defined for property " + *attributes.name);
      }
      const int32_t index = in.integer(0);
      if (index < 0 || static_cast<size_t>(index) >= p.dictionary.size()) {
        fail(PH_VAL_ID_OUT_OF_BOUNDS, formatText("Translation table entry %d does not exist", index));
      }
      if (resultCount < 2) fail(PH_WRONG_PARAM_COUNT, "2 result records needed");
      setText(results[0], p.dictionary[index].first);
      const Number value = p.dictionary[index].second;
      if (p.valType() == PH_VT_DOUBLE) {
        results[1].type = PH_PARAM_DOUBLE;
        results[1].value.doubleValue = value.d;
      } else if (p.valType() == PH_VT_INT64) {
        results[1].type = PH_PARAM_INT64;
        results[1].value.int64Value = value.i;
      } else {
        setInteger(results[1], value.i);
      }
      return;
    }
    case PH_QUERY_FIRST_ENTRY: setHandle(result, firstOccupied(listOf(target))); return;
    case PH_QUERY_BINARY_SIZE: {
      const Property& p = needProperty();
      // The value index comes from input record 0 and must be below count(). The result is the
      // byte size of that one blob.
      const int32_t index = in.integer(0);
      if (p.valType() != PH_VT_BINARY) fail(PH_INVALID_VALUE_TYPE, "The property does not hold binary data");
      if (index < 0 || static_cast<uint32_t>(index) >= p.count()) {
        fail(PH_VAL_ID_OUT_OF_BOUNDS, formatText("Value %d does not exist (value count %u)", index, p.count()));
      }
      setInteger(result, static_cast<int64_t>(p.values().blobs[index]->size()));
      return;
    }
    case PH_QUERY_BINARY_MAX_SIZE: {
      const Property& p = needProperty();
      if (p.valType() != PH_VT_BINARY) fail(PH_INVALID_VALUE_TYPE, "The property does not hold binary data");
      setInteger(result, p.maxBinarySize);
      return;
    }
    case PH_QUERY_TYPE_STRING:
      writeTextToBuffer(typeName(isListLike ? PH_CT_LIST : property != nullptr ? PH_CT_PROPERTY | property->valType() : PH_CT_METHOD),
                        inputs, inputCount, results, resultCount);
      return;
    case PH_QUERY_FLAGS_STRING: {
      // The separator defaults to " | ". A text in input record 1 replaces it, while record 0
      // still gives the buffer size.
      const char* separator = " | ";
      if (in.count() > 1 && in.at(1).type == PH_PARAM_TEXT && in.at(1).value.textValue != nullptr) {
        separator = in.at(1).value.textValue;
      }
      writeTextToBuffer(flagsText(attributes.flags, separator), inputs, inputCount, results, resultCount);
      return;
    }
    case PH_QUERY_MAX_VAL_COUNT: setInteger(result, needProperty().maxCount); return;
    case PH_QUERY_ELEMENT_COUNT:
      if (isListLike) {
        setInteger(result, static_cast<int64_t>(listOf(target).slots.size()));
      } else if (property != nullptr) {
        setInteger(result, property->count());
      } else {
        // For a method, the count is the size of letters minus one.
        setInteger(result, static_cast<int64_t>(target.component->method->letters.size() - 1));
      }
      return;
    case PH_QUERY_VISIBILITY: setInteger(result, attributes.visibility); return;
    case PH_QUERY_VISIBILITY_STRING:
      // Uses the same table as PH_QUERY_VISIBILITY_TO_STRING, but the value comes from the
      // component instead of input record 1.
      writeTextToBuffer(nameAt(kVisibilityNames, attributes.visibility, "visibility"), inputs, inputCount, results,
                        resultCount);
      return;
    case PH_QUERY_DISPLAY_NAME: setText(result, attributes.displayName); return;
    case PH_QUERY_REPRESENTATION: setInteger(result, attributes.representation); return;
    case PH_QUERY_REPRESENTATION_STRING:
      writeTextToBuffer(nameAt(kRepresentationNames, attributes.representation, "representation"), inputs, inputCount,
                        results, resultCount);
      return;
    case PH_QUERY_USER_DATA:
      result.type = PH_PARAM_INT64;
      // Lists and list entries keep their user data in the list, and methods keep it in the
      // method. Properties fail with PH_UNSUPPORTED_OPERATION.
      if (isListLike) {
        result.value.int64Value = listOf(target).userData;
      } else if (property == nullptr) {
        result.value.pointerValue = target.component->method->userData;
      } else {
        fail(PH_UNSUPPORTED_OPERATION, formatText("The component '%s' does not support this operation", attributes.name->c_str()));
      }
      return;
    default: fail(PH_UNSUPPORTED_PARAMETER, formatText("Unsupported parameter: query %d", query));
  }
}

// Applies one change under the exclusive lock. The value count notifies through changed(target,
// false) only when resize reports a change; every other code ends in changed(target, true). Due
// callbacks go into notifications, which the caller fires after the lock is released. Any failure
// leaves through fail before changed is reached.
void ComponentTree::setParam(HOBJ handle, int32_t code, const CompParam* params, uint32_t paramCount, bool owner,
                             Notifications& notifications) {
  // The records are checked before the lock is taken, so a null pointer with a non-zero count
  // fails without locking.
  const Records in(params, paramCount, "parameter records");
  ExclusiveGuard guard(lock_);
  const Target target = resolve(handle);
  Attributes& attributes = attributesOf(target);
  // The value count is the only code a non-owner may use, and only when PH_CF_MODIFY_SIZE is set,
  // as checked below.
  if (code != PH_QUERY_VAL_COUNT && !owner) {
    fail(PH_NO_WRITE_RIGHTS,
         formatText("Only the owner may change the attributes of component '%s'", attributes.name->c_str()));
  }
  const auto needProperty = [&]() -> Property& { return propertyOf(target, handle); };
  switch (code) {
    case PH_QUERY_VAL_COUNT: {
      Property& property = needProperty();
      // The count arrives as int32 and is cast to uint32. A negative count such as -1 becomes
      // 4294967295 and fails the maxCount check.
      const uint32_t count = static_cast<uint32_t>(in.integer(0));
      if (!owner && (attributes.flags & PH_CF_MODIFY_SIZE) == 0) {
        fail(PH_NO_MODIFY_SIZE_RIGHTS,
             formatText("Component '%s' size is fixed and therefore can't be modified", attributes.name->c_str()));
      }
      if (count > property.maxCount) {
        fail(PH_VAL_TOO_LARGE, formatText("'%s' holds at most %u values", attributes.name->c_str(), property.maxCount));
      }
      // Returns early, so the attribute-change call at the end of the function is skipped.
      if (property.resize(count)) changed(target, false, notifications);
      return;
    }
    case PH_QUERY_MAX_VAL_COUNT: {
      Property& property = needProperty();
      const uint32_t maxCount = static_cast<uint32_t>(in.integer(0));
      // The new maximum must lie between the current count and kMaxValueCount; a property holding
      // 5 values accepts 5 through 1048576. A negative input casts to a value above the limit and
      // fails.
      if (maxCount > kMaxValueCount || maxCount < property.count()) {
        fail(PH_INVALID_VALUE, formatText("%u is not a valid maximum value count for '%s' (it holds %u values)", maxCount,
                                          attributes.name->c_str(), property.count()));
      }
      property.maxCount = maxCount;
      break;
    }
    case PH_QUERY_BINARY_MAX_SIZE: {
      Property& property = needProperty();
      if (property.valType() != PH_VT_BINARY) fail(PH_INVALID_VALUE_TYPE, "The property does not hold binary data");
      // The value is cast from int32 without a range check, so -1 is stored as 4294967295.
      property.maxBinarySize = static_cast<uint32_t>(in.integer(0));
      break;
    }
    case PH_QUERY_DICT_SIZE: {
      Property& property = needProperty();
      if (!property.isNumeric()) fail(PH_INVALID_VALUE_TYPE, "Only numeric properties have translation tables");
      // Records alternate key and value: key in record 0, value in record 1, and so on. Zero
      // records are accepted and clear the table.
      if (in.count() % 2 != 0) fail(PH_WRONG_PARAM_COUNT, "Translation table records come in pairs of key and value");
      std::vector<std::pair<Text, Number>> dictionary;
      for (uint32_t i = 0; i < in.count(); i += 2) {
        const std::string key = in.text(i);
        // The duplicate check scans every key added so far. Because the table is built in a local
        // vector and assigned only after all pairs pass, a failure leaves the old table intact.
        for (const auto& entry : dictionary) {
          if (*entry.first == key) {
            fail(PH_TRANSLATION_TABLE_CORRUPTED, *attributes.name + ": Translation table corrupted (key '" + key + "' twice)");
          }
        }
        dictionary.emplace_back(makeText(key), numberFromRecord(in.at(i + 1), property));
      }
      property.dictionary = std::move(dictionary);
      break;
    }
    case PH_QUERY_CONSTANT_DEFINED: {
      Property& property = needProperty();
      if (!property.isNumeric()) fail(PH_INVALID_VALUE_TYPE, "Only numeric properties have limits");
      const int32_t constant = in.integer(0);
      // Points at the limit to change; a constant that names none of them fails on the next line.
      std::optional<Number>* slot = constant == PH_CONST_MAX_VALUE   ? &property.maxValue
                                    : constant == PH_CONST_MIN_VALUE ? &property.minValue
                                    : constant == PH_CONST_STEP_WIDTH ? &property.stepWidth
                                                                      : nullptr;
      if (slot == nullptr) fail(PH_INVALID_INPUT_PARAMETER, formatText("%d is not a constant", constant));
      std::optional<Number> value;
      // Without a second record the value stays empty, so the call removes the limit.
      if (in.count() > 1) value = numberFromRecord(in.at(1), property);
      const bool isDouble = property.valType() == PH_VT_DOUBLE;
      // For doubles, !(d > 0) rejects zero, negatives and NaN. For integers, zero and negatives
      // fail.
      if (constant == PH_CONST_STEP_WIDTH && value && (isDouble ? !(value->d > 0) : value->i <= 0)) {
        fail(PH_INVALID_VALUE, "The step width must be positive");
      }
      // The old limit is kept so that a minimum above the maximum can be undone before the
      // failure. For example, with a maximum of 10, setting a minimum of 20 restores the previous
      // minimum and fails.
      std::optional<Number> previous = *slot;
      *slot = value;
      if (property.maxValue && property.minValue &&
          (isDouble ? property.minValue->d > property.maxValue->d : property.minValue->i > property.maxValue->i)) {
        *slot = previous;
        fail(PH_INVALID_VALUE, "The minimum must not exceed the maximum");
      }
      break;
    }
    case PH_QUERY_IS_DEFAULT: needProperty().storeDefault(); break;
    case PH_QUERY_NAME: rename(target, in.text(0)); break;
    case PH_QUERY_DOC_STRING: attributes.docString = makeText(in.text(0)); break;
    case PH_QUERY_CONTENT_DESC: attributes.contentDesc = makeText(in.text(0)); break;
    case PH_QUERY_DISPLAY_NAME: attributes.displayName = makeText(in.text(0)); break;
    case PH_QUERY_FORMAT_STRING: {
      const std::string format = in.text(0);
      if (!target.isList() && target.component->kind == Component::Kind::Property) {
        const int32_t valType = target.component->property->valType();
        // The ValueFormat is built only as a check and then discarded. An empty format is replaced
        // by the default for the value type.
        if (!format.empty()) ValueFormat check(format, valType);
        attributes.formatString = makeText(format.empty() ? ValueFormat::defaultFor(valType) : format);
      } else {
        // Components that are not properties store the format text as given, empty or not.
        attributes.formatString = makeText(format);
      }
      break;
    }
    case PH_QUERY_FLAGS:
      attributes.flags = static_cast<uint32_t>(in.integer(0));
      if (!target.isList() && target.component->kind == Component::Kind::Property) {
        // PH_CF_ALLOW_ANY_VALUE is copied into the property's allowAnyValue, keeping the two in
        // step. Other components only store the flags.
        target.component->property->allowAnyValue = (attributes.flags & PH_CF_ALLOW_ANY_VALUE) != 0;
      }
      break;
    case PH_QUERY_VISIBILITY: {
      const int32_t visibility = in.integer(0);
      // Called only for its range check, so visibility values 0 to 3 are accepted; the returned
      // name is discarded.
      nameAt(kVisibilityNames, visibility, "visibility");
      attributes.visibility = visibility;
      break;
    }
    case PH_QUERY_REPRESENTATION: {
      const int32_t representation = in.integer(0);
      // The same range check applies here, accepting representation values 0 to 9.
      nameAt(kRepresentationNames, representation, "representation");
      attributes.representation = representation;
      break;
    }
    case PH_QUERY_SELECTED_FEATURES: {
      std::vector<HOBJ> selected;
      // Every record must be one of the integer types Records::integer accepts. The new list
      // replaces the old one entirely, and zero records clear it.
      for (uint32_t i = 0; i < in.count(); ++i) selected.push_back(static_cast<HOBJ>(in.integer(i)));
      attributes.selectedFeatures = std::move(selected);
      break;
    }
    case PH_QUERY_USER_DATA: {
      const CompParam& record = in.at(0);
      // Lists and list entries store int64Value, and methods store pointerValue. Properties fail
      // below.
      if (record.type != PH_PARAM_INT64 && record.type != PH_PARAM_POINTER) {
        fail(PH_INVALID_INPUT_PARAMETER, "User data is given as a 64-bit or pointer record");
      }
      const bool isListLike = target.isList() || target.component->kind == Component::Kind::ListEntry;
      if (isListLike) {
        listOf(target).userData = record.value.int64Value;
      } else if (target.component->kind == Component::Kind::Method) {
        target.component->method->userData = record.value.pointerValue;
      } else {
        fail(PH_UNSUPPORTED_OPERATION, formatText("The component '%s' does not support this operation", attributes.name->c_str()));
      }
      break;
    }
    default: fail(PH_UNSUPPORTED_PARAMETER, formatText("Unsupported parameter: code %d", code));
  }
  // Reached by every code that breaks out of the switch, marking an attribute change. The value
  // count case returned earlier.
  changed(target, true, notifications);
}

}  // namespace kt::ph
