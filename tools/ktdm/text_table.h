// A plain text table with columns padded to their widest cell.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace ktdm {

class TextTable {
 public:
  explicit TextTable(std::vector<std::string> header) { rows_.push_back(std::move(header)); }
  void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  void print(std::ostream& out) const;

 private:
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace ktdm
