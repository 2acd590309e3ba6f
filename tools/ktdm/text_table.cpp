/*
 * Prints each row with every cell but its last padded with spaces to its column's widest cell plus
 * two, so lines have no trailing padding; rows may differ in length, and the header is the first
 * row.
 */
#include "tools/ktdm/text_table.h"

#include <algorithm>

namespace ktdm {

void TextTable::print(std::ostream& out) const {
  std::vector<size_t> widths;
  for (const auto& row : rows_) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  for (const auto& row : rows_) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    out << line << '\n';
  }
}

}  // namespace ktdm
