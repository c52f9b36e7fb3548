// Helpers shared by the Keygen record readers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "dorv/base/json_reader.hpp"
#include "dorv/providers/keygen/records.hpp"
#include "dorv/providers/license.hpp"

namespace dorv::keygen::detail {

// A required member holding {"data": {"id": "..."}}.
[[nodiscard]] Result<RelationshipData> read_relationship(const Record& record, std::string_view name);

// A relationships object of two links, such as {"account": ..., "product": ...},
// made into `Relationships` in that order.
template <typename Relationships>
[[nodiscard]] Result<Relationships> read_two_relationships(const Json& value, std::string_view what,
                                                           std::string_view first, std::string_view second) {
    DORV_TRY(record, Record::of(value, what, {first, second}));
    DORV_TRY(first_link, read_relationship(record, first));
    DORV_TRY(second_link, read_relationship(record, second));
    return Relationships{std::move(first_link), std::move(second_link)};
}

// A resource as the service writes it: its id beside its attributes and its
// relationships, each of those two read by its own reader, made into
// `Resource` in that order.
template <typename Resource, typename Attributes, typename Relationships>
[[nodiscard]] Result<Resource> read_resource(const Json& value, std::string_view what,
                                             Result<Attributes> (*read_attributes)(const Json&),
                                             Result<Relationships> (*read_relationships)(const Json&)) {
    DORV_TRY(record, Record::of(value, what, {"id", "attributes", "relationships"}));
    DORV_TRY(id, record.required_string("id"));
    DORV_TRY(attributes_value, record.required("attributes"));
    DORV_TRY(attributes, read_attributes(*attributes_value));
    DORV_TRY(relationships_value, record.required("relationships"));
    DORV_TRY(relationships, read_relationships(*relationships_value));
    return Resource{std::move(id), std::move(attributes), std::move(relationships)};
}

// A required member holding {"id": "..."}.
[[nodiscard]] Result<std::string> read_id_object(const Record& record, std::string_view name, std::string_view what);

// A metadata member, when it is a JSON string.
[[nodiscard]] std::optional<std::string> metadata_string(const Json& metadata, std::string_view name);

// An instant as dictionary text, or None.
[[nodiscard]] DictValue instant_or_null(const std::optional<Instant>& instant);

}  // namespace dorv::keygen::detail
