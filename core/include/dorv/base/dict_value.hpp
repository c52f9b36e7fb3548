// The dictionary form the core hands to its callers.
#pragma once

#include <nlohmann/json.hpp>

namespace dorv {

// The dictionary form of licence data and machine facts: members in the order
// users see them, instants already as RFC 3339 text, metadata objects with sorted keys.
using DictValue = nlohmann::ordered_json;

}  // namespace dorv
