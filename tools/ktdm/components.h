// Reading and writing components of a device's tree through the OBJ_*
// functions: names, types, flags, documentation and values as text.
#pragma once

#include <string>
#include <vector>

#include "ktDeviceManager.h"

namespace ktdm {

enum class ComponentKind { List, Property, Method, Other };

ComponentKind kindOf(HOBJ hObj);
std::string nameOf(HOBJ hObj);
std::string typeText(HOBJ hObj);
std::string flagsText(HOBJ hObj);
std::string docString(HOBJ hObj);

// Every value of a property, formatted by the component-tree library (up to
// `limit` values); `total` receives the number of values it holds.
std::vector<std::string> valuesOf(HOBJ hObj, unsigned int limit, unsigned int* total = nullptr);
// The names of the property's dictionary, when it has one.
std::vector<std::string> choicesOf(HOBJ hObj);

// The component at `path` below `root`: a path of names separated by '/', or
// a single name that is searched anywhere below `root`. Throws ToolError when
// nothing has that name.
HOBJ resolvePath(HOBJ root, const std::string& path);

// Writes `value` as text to value 0 of the property; throws DmrError.
void setValue(HOBJ hObj, const std::string& path, const std::string& value);

// The children of a list (its entries in list order).
std::vector<HOBJ> childrenOf(HOBJ list);

}  // namespace ktdm
