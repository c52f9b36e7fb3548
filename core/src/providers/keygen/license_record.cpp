// Keygen licence records: reading them and their dictionary form.
#include "dorv/providers/keygen/records.hpp"
#include "providers/keygen/record_reading.hpp"

namespace dorv::keygen {
namespace {

// The key, creation time, metadata and heartbeat flag must be present. The other members may be
// missing, and what a missing one becomes is decided in the return statement below.
Result<LicenseAttributes> read_license_attributes(const Json& value) {
    DORV_TRY(record, Record::of(value, "struct LicenseAttributes",
                                {"key", "created", "expiry", "maxMachines", "metadata", "requireHeartbeat", "status",
                                 "suspended", "floating", "uses", "maxUses"}));
    DORV_TRY(key, record.required_string("key"));
    DORV_TRY(created, record.required_instant("created"));
    DORV_TRY(expiry, record.optional_instant("expiry"));
    DORV_TRY(max_machines, record.optional_i64("maxMachines"));
    DORV_TRY(metadata, record.required("metadata"));
    // Presence alone is not enough, because the licensee name and email are later looked up in the
    // metadata by member name. An array or a plain string here fails the whole licence.
    if (!metadata->is_object()) return fail(invalid_type(*metadata, "a map", "metadata"));
    DORV_TRY(require_heartbeat, record.required_bool("requireHeartbeat"));
    DORV_TRY(status, record.optional_string("status"));
    DORV_TRY(suspended, record.optional_bool("suspended"));
    DORV_TRY(floating, record.optional_bool("floating"));
    DORV_TRY(uses, record.optional_i64("uses"));
    DORV_TRY(max_uses, record.optional_i64("maxUses"));
    // A missing "suspended" or "floating" counts as false and a missing "uses" as 0. Expiry,
    // machine limit and use limit stay optional, so a licence without a limit can be told from one
    // whose limit is 0.
    return LicenseAttributes{.key = std::move(key),
                             .created = created,
                             .expiry = expiry,
                             .max_machines = max_machines,
                             .metadata = *metadata,
                             .require_heartbeat = require_heartbeat,
                             .status = std::move(status),
                             .suspended = suspended.value_or(false),
                             .floating = floating.value_or(false),
                             .uses = uses.value_or(0),
                             .max_uses = max_uses};
}

Result<Relationships> read_license_relationships(const Json& value) {
    return detail::read_two_relationships<Relationships>(value, "struct Relationships", "account", "product");
}

// Wraps the ID the way the JSON document nests it: an ID of "abc" becomes {"data": {"id": "abc"}}.
DictValue relationship_dict(const RelationshipData& relationship) {
    DictValue link = DictValue::object();
    link["id"] = relationship.data.id;
    DictValue out = DictValue::object();
    out["data"] = std::move(link);
    return out;
}

}  // namespace

// Licence files, machine files and validation answers all read their licence through here, so a
// stricter rule in the two readers passed on affects stored files as well as online answers.
// Entitlements are not set here; the file parsers add them afterwards with set_file_entitlements.
Result<LicenseData> read_license_data(const Json& value) {
    return detail::read_resource<LicenseData>(value, "struct LicenseData", read_license_attributes,
                                              read_license_relationships);
}

// Codes already held are returned first. Without them, a licence marked as coming from a file, or
// one that has no lookup, gives an empty optional, which means "not known" and differs from an
// empty set. Only what remains asks the lookup, and that can mean waiting for a network exchange.
std::optional<std::set<std::string>> LicenseData::entitlements(Instant /*now*/) const {
    // Keygen's entitlements have no expiry of their own.
    if (entitlements_ || from_file_ || !lookup_) return entitlements_;
    // The result is not kept in the licence. The lookup does its own remembering, as
    // ServiceEntitlements does with a list it has fetched.
    return lookup_->codes();
}

// Tells three cases apart: a set of codes when entitlement records are included, an empty set when
// the licence itself states that it has none, and no value when the document does not settle the
// question. Callers must keep the last two distinct.
Result<std::optional<std::set<std::string>>> read_included_entitlements(const Json* included, const Json& license) {
    std::set<std::string> codes;
    bool any = false;
    if (included != nullptr && !included->is_null()) {
        if (!included->is_array()) return fail(invalid_type(*included, "a sequence", "included"));
        for (const Json& element : *included) {
            // The list may mix kinds of record, such as the licence in a machine file, so elements
            // of another type are passed over without an error.
            if (!element.is_object()) continue;
            const auto type = element.find("type");
            if (type == element.end() || !type->is_string() || *type != "entitlements") continue;
            // Once an element calls itself an entitlement it must be complete: a missing
            // "attributes" or "code" fails the read, so a partial set is not returned.
            DORV_TRY(record, Record::of(element, "struct Entitlement", {"id", "attributes"}));
            DORV_TRY(attributes_value, record.required("attributes"));
            DORV_TRY(attributes, Record::of(*attributes_value, "struct EntitlementAttributes", {"code"}));
            DORV_TRY(code, attributes.required_string("code"));
            codes.insert(std::move(code));
            any = true;
        }
    }
    if (any) return std::optional(std::move(codes));
    // With no included records, the licence's own relationships.entitlements.data is consulted.
    // The pointer stays null if a step on that path is missing or is not an object.
    const Json* listed = nullptr;
    if (license.is_object()) {
        const auto relationships = license.find("relationships");
        if (relationships != license.end() && relationships->is_object()) {
            const auto entitlements = relationships->find("entitlements");
            if (entitlements != relationships->end() && entitlements->is_object()) {
                const auto data = entitlements->find("data");
                if (data != entitlements->end()) listed = &*data;
            }
        }
    }
    // Only an explicit empty array proves that there are no entitlements. For [] the result is an
    // empty set; for [{"id": "a"}] it is no value, since the IDs are listed but their codes are
    // not in the document.
    if (listed != nullptr && listed->is_array() && listed->empty()) return std::optional(std::set<std::string>{});
    return std::optional<std::set<std::string>>{};
}

std::optional<std::string> LicenseData::licensee_name() const {
    return detail::metadata_string(attributes_.metadata, "userName");
}

std::optional<std::string> LicenseData::licensee_email() const {
    return detail::metadata_string(attributes_.metadata, "userEmail");
}

// Suspension is tested first, so a licence with the suspended flag and the status "BANNED" is
// reported as suspended. The status is compared exactly, and a missing one matches neither word.
std::optional<std::string> LicenseData::disabled_reason() const {
    if (attributes_.suspended || attributes_.status == "SUSPENDED") return "suspended by the vendor";
    if (attributes_.status == "BANNED") return "banned by the vendor";
    return std::nullopt;
}

DictValue to_dict(const LicenseData& license) {
    DictValue attributes = DictValue::object();
    attributes["created"] = format_rfc3339(license.attributes().created);
    attributes["expiry"] = detail::instant_or_null(license.attributes().expiry);
    attributes["key"] = license.attributes().key;
    // A missing limit is written as an explicit null, so the "maxMachines" entry exists either
    // way.
    attributes["maxMachines"] =
        license.attributes().max_machines ? DictValue(*license.attributes().max_machines) : DictValue(nullptr);
    attributes["metadata"] = metadata_dict(license.attributes().metadata);
    attributes["requireHeartbeat"] = license.attributes().require_heartbeat;

    DictValue relationships = DictValue::object();
    relationships["account"] = relationship_dict(license.relationships().account);
    relationships["product"] = relationship_dict(license.relationships().product);

    DictValue dict = DictValue::object();
    dict["id"] = license.license_id();
    dict["attributes"] = std::move(attributes);
    dict["relationships"] = std::move(relationships);
    return dict;
}

}  // namespace dorv::keygen
