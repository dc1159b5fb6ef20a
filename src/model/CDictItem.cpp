/*
 * Builds one settings entry, moving both by-value arguments into its fields.
 */
#include "model/CDictItem.h"

#include <utility>

namespace lumitune {

CDictItem::CDictItem(std::string name, std::string value) : name(std::move(name)), value(std::move(value)) {}

}  // namespace lumitune
