// A stored setting as a document: a list with its property values and
// sub-lists, written to and read from XML.
//
// <ktSetting version="1" name="...">
//   <List name="...">
//     <Property name="..." type="Int" count="2"><Value>1</Value><Value>2</Value></Property>
//     <List name="...">...</List>
//   </List>
// </ktSetting>
//
// Text values that XML cannot carry as they are (control characters,
// invalid UTF-8) are written as <Value encoding="hex">; names of that kind
// are written as hexName="..." in place of name="...".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kt::ph {

struct SettingNode {
  bool isList = true;
  std::string name;
  int32_t valType = 0;              // properties: PH_VT_*
  std::vector<std::string> values;  // properties: the values in storage form
  std::vector<SettingNode> children;  // lists: properties and sub-lists
};

// The XML text of a setting.
std::string settingToXml(const SettingNode& root, const std::string& settingName);
// Parses a setting; throws PH_INVALID_FILE_CONTENT for anything that is
// not a complete, well-formed setting of this library.
SettingNode settingFromXml(const std::string& xml);

// The type names used in settings and by the type query.
const char* valueTypeName(int32_t valType);

}  // namespace kt::ph
