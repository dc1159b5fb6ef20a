#pragma once
#include <string>

namespace lumitune {

// One entry of the settings store.
class CDictItem {
 public:
  CDictItem(std::string name, std::string value);

  std::string name;
  std::string value;  // may be empty
};

}  // namespace lumitune
