// Reading the component tree from inside the device manager. Every function
// that can fail throws the translated kt::Ekt exception for the failing
// component (frame/exceptions.h), so callers never see a raw status.
#pragma once

#include <cstdint>
#include <string>

#include "kt_types.h"

namespace kt {

// The handle of the n-th entry of the list whose first entry is firstEntry.
constexpr HOBJ entryHandle(HOBJ firstEntry, uint32_t n) { return (firstEntry & 0xFFFF0000u) | (n & 0xFFFFu); }

// Whether h names an existing component or list; never throws.
bool isUsable(HOBJ h) noexcept;

// A query whose result is a handle or an integer, without input or with one
// text input (entry by name, path, name exists).
HOBJ queryHandle(HOBJ h, int32_t query);
HOBJ queryHandle(HOBJ h, int32_t query, const char* text);
int32_t queryInt(HOBJ h, int32_t query);
int32_t queryInt(HOBJ h, int32_t query, const char* text);
// A query whose result is a text owned by the tree (name, documentation).
std::string queryText(HOBJ h, int32_t query);

// Sets a text attribute (documentation, content descriptor) as the owner.
void setTextAttribute(HOBJ h, int32_t code, const char* text);

// Searches the list h stands for and its sub-lists (maxDepth levels; -1 for
// any depth) for an entry of that name; INVALID_ID when there is none.
HOBJ findComponent(HOBJ list, const char* name, int32_t maxDepth);

// The entry of that name in the list the list entry h stands for
// (throws EComponentNotFound when there is none).
HOBJ childByName(HOBJ h, const char* name);

// A property's first value as formatted text, read into a buffer that grows
// until the text fits.
std::string formattedValue(HOBJ property);
// A property's first value as text / as int32.
std::string textValue(HOBJ property);
int32_t intValue(HOBJ property);

// Creates a free-standing list and inserts it at the end of target; returns
// the new entry. Nothing is left behind on failure.
HOBJ createSubList(HOBJ target, const char* name, uint32_t flags);
// Creates a text property at the end of list and gives it a value and a
// documentation string.
HOBJ createTextProperty(HOBJ list, const char* name, const std::string& value, const char* documentation);

}  // namespace kt
