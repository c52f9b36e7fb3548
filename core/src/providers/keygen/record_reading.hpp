// Helpers shared by the Keygen record readers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dorv/base/json_reader.hpp"
#include "dorv/providers/keygen/records.hpp"
#include "dorv/providers/license.hpp"

namespace dorv::keygen::detail {

// A required member holding {"data": {"id": "..."}}.
[[nodiscard]] Result<RelationshipData> read_relationship(const Record& record, std::string_view name);

// A required member holding {"id": "..."}.
[[nodiscard]] Result<std::string> read_id_object(const Record& record, std::string_view name, std::string_view what);

// A metadata member, when it is a JSON string.
[[nodiscard]] std::optional<std::string> metadata_string(const Json& metadata, std::string_view name);

// An instant as dictionary text, or None.
[[nodiscard]] DictValue instant_or_null(const std::optional<Instant>& instant);

}  // namespace dorv::keygen::detail
