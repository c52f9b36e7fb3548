/*
 * Unpacks the small nested objects that Keygen records share and converts optional values for
 * them. A missing or malformed required member ends the read with its error, while an unusable
 * metadata member just counts as absent.
 */
#include "providers/keygen/record_reading.hpp"

namespace dorv::keygen::detail {

// Goes down two levels: for "account", {"account": {"data": {"id": "a1"}}} gives a link with the
// id "a1".
Result<RelationshipData> read_relationship(const Record& record, std::string_view name) {
    DORV_TRY(value, record.required(name));
    DORV_TRY(relationship, Record::of(*value, "struct RelationshipData", {"data"}));
    DORV_TRY(link, relationship.required("data"));
    DORV_TRY(link_record, Record::of(*link, "struct LinkData", {"id"}));
    DORV_TRY(id, link_record.required_string("id"));
    return RelationshipData{LinkData{std::move(id)}};
}

// The flat form, with the id directly in the member; `what` is the type name handed to the record
// reader.
Result<std::string> read_id_object(const Record& record, std::string_view name, std::string_view what) {
    DORV_TRY(value, record.required(name));
    DORV_TRY(object, Record::of(*value, what, {"id"}));
    return object.required_string("id");
}

std::optional<std::string> metadata_string(const Json& metadata, std::string_view name) {
    if (!metadata.is_object()) return std::nullopt;
    auto it = metadata.find(name);
    if (it == metadata.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// An absent instant stays in the dictionary as an explicit null.
DictValue instant_or_null(const std::optional<Instant>& instant) {
    return instant ? DictValue(format_rfc3339(*instant)) : DictValue(nullptr);
}

}  // namespace dorv::keygen::detail
