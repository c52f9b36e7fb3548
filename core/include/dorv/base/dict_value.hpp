// The dictionary form the core hands to its callers. Only the name: a unit that
// builds or reads such values includes <nlohmann/json.hpp> itself, so the many
// that only pass them on do not compile the JSON library.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace dorv {

// The dictionary form of licence data and machine facts: members in the order
// users see them, instants already as RFC 3339 text, metadata objects with sorted keys.
using DictValue = nlohmann::ordered_json;

}  // namespace dorv
