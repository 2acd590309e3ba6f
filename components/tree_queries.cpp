/*
 * Wraps the component-tree calls used by the device manager so that each query, set, search or
 * property read returns its value or throws through throwForStatus for the failing handle. Queries
 * go through query(), which asks for exactly one result as the owner. Text results are copied into
 * std::string while a StringLock is held, because the tree's texts stay valid only under that
 * lock.
 */
#include "components/tree_queries.h"

#include <vector>

#include "components/string_lock.h"
#include "frame/exceptions.h"
#include "ktPropHandling.h"

namespace kt {

namespace {

// Passed to every call below, so each read and write is made as the owner.
constexpr int32_t kOwner = PH_FLAG_OWNER;

CompParam textParam(const char* text) {
  CompParam p{};
  p.type = PH_PARAM_TEXT;
  p.value.textValue = text;
  return p;
}

// Any nonzero status becomes an exception for h, so a caller only ever gets a filled result.
CompParam query(HOBJ h, int32_t q, const CompParam* input, uint32_t inputCount) {
  CompParam result{};
  const int status = phCompGetParam(h, q, input, inputCount, &result, 1, kOwner);
  if (status != 0) throwForStatus(h, status);
  return result;
}

}  // namespace

// Must not throw: a failing status answers false, and so does a usable flag of 0.
bool isUsable(HOBJ h) noexcept {
  if (h == INVALID_ID) return false;
  CompParam result{};
  return phCompGetParam(h, PH_QUERY_USABLE, nullptr, 0, &result, 1, kOwner) == 0 && result.value.intValue != 0;
}

HOBJ queryHandle(HOBJ h, int32_t q) { return static_cast<HOBJ>(query(h, q, nullptr, 0).value.intValue); }

HOBJ queryHandle(HOBJ h, int32_t q, const char* text) {
  const CompParam input = textParam(text);
  return static_cast<HOBJ>(query(h, q, &input, 1).value.intValue);
}

int32_t queryInt(HOBJ h, int32_t q) { return query(h, q, nullptr, 0).value.intValue; }

int32_t queryInt(HOBJ h, int32_t q, const char* text) {
  const CompParam input = textParam(text);
  return query(h, q, &input, 1).value.intValue;
}

std::string queryText(HOBJ h, int32_t q) {
  StringLock lock;
  // The lock stays held until the copy below is made; a null text gives an empty string.
  const CompParam result = query(h, q, nullptr, 0);
  return result.value.textValue != nullptr ? std::string(result.value.textValue) : std::string();
}

void setTextAttribute(HOBJ h, int32_t code, const char* text) {
  const CompParam input = textParam(text);
  const int status = phCompSetParam(h, code, &input, 1, kOwner);
  if (status != 0) throwForStatus(h, status);
}

HOBJ findComponent(HOBJ list, const char* name, int32_t maxDepth) {
  HOBJ found = INVALID_ID;
  const int status = phCompFind(&found, list, name, 0, maxDepth, kOwner);
  if (status != 0) throwForStatus(list, status);
  return found;
}

HOBJ childByName(HOBJ h, const char* name) { return queryHandle(h, PH_QUERY_PATH, name); }

std::string formattedValue(HOBJ property) {
  // Starts at 8 KiB and doubles each time the library reports the buffer as too small, e.g. 8192,
  // then 16384, then 32768 bytes; size is reset before every attempt because the call can change
  // it.
  std::vector<char> buffer(8192);
  for (;;) {
    size_t size = buffer.size();
    const int status = phPropGetSFormatted(property, nullptr, buffer.data(), &size, 0, kOwner);
    if (status == 0) return std::string(buffer.data());
    if (status != PH_INPUT_BUFFER_TOO_SMALL) throwForStatus(property, status);
    buffer.resize(buffer.size() * 2);
  }
}

std::string textValue(HOBJ property) {
  StringLock lock;
  PHValue value{};
  // One string value is read into value, and its text is copied before the lock goes.
  ValBuffer buffer{PH_VT_STRING, 0, 1, &value};
  const int status = phPropGetVal(property, &buffer, 0, kOwner);
  if (status != 0) throwForStatus(property, status);
  return value.textValue != nullptr ? std::string(value.textValue) : std::string();
}

int32_t intValue(HOBJ property) {
  PHValue value{};
  ValBuffer buffer{PH_VT_INT32, 0, 1, &value};
  const int status = phPropGetVal(property, &buffer, 0, kOwner);
  if (status != 0) throwForStatus(property, status);
  return value.intValue;
}

HOBJ createSubList(HOBJ target, const char* name, uint32_t flags) {
  HOBJ list = INVALID_ID;
  int status = phListCreate(&list, name, 0, flags, kOwner);
  if (status != 0) throwForStatus(target, status);
  HOBJ position = PH_POS_APPEND;
  // position goes in as PH_POS_APPEND and comes back as the handle of the inserted entry, which is
  // what this function returns.
  status = phListInsert(target, list, &position, kOwner);
  if (status != 0) {
    // The list was never inserted, so it is deleted before the error for target is thrown.
    phListDelete(list, kOwner);
    throwForStatus(target, status);
  }
  return position;
}

HOBJ createTextProperty(HOBJ list, const char* name, const std::string& value, const char* documentation) {
  HOBJ position = PH_POS_APPEND;
  // On success position holds the new property's handle, which the value and documentation calls
  // then address.
  int status = phPropCreate(list, name, PH_VT_STRING, PH_CF_READ, 1, nullptr, &position, kOwner);
  if (status != 0) throwForStatus(list, status);
  PHValue v{};
  v.textValue = value.c_str();
  const ValBuffer buffer{PH_VT_STRING, 0, 1, &v};
  status = phPropSetVal(position, &buffer, 0, PH_SET_VALUE, nullptr, 0, kOwner);
  if (status != 0) throwForStatus(position, status);
  setTextAttribute(position, PH_QUERY_DOC_STRING, documentation);
  return position;
}

}  // namespace kt
