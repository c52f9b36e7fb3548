// Reading the licence document and the error document of the LicenseSpring service.
#include <fmt/format.h>

#include <limits>

#include "dorv/base/json_reader.hpp"
#include "dorv/providers/licensespring/document.hpp"

namespace dorv::licensespring {
namespace {

// Both names are mandatory here, and short_code matters beyond this reader: verify_refresh_file
// uses it to look up the vendor's account, and the provider uses it to decide whether the licence
// is for its product.
Result<ProductDetails> read_product_details(const Record& record) {
    DORV_TRY(value, record.required("product_details"));
    if (!value->is_object()) return fail(invalid_type(*value, "struct ProductDetails", "product_details"));
    DORV_TRY(details, Record::of(*value, "struct ProductDetails", {"product_name", "short_code"}));
    DORV_TRY(product_name, details.required_string("product_name"));
    DORV_TRY(short_code, details.required_string("short_code"));
    return ProductDetails{std::move(product_name), std::move(short_code)};
}

// A missing date is allowed and gives an empty optional, but text that is there and cannot be
// parsed fails the whole document, with the offending text quoted in the error.
Result<std::optional<Instant>> read_date(const Record& record) {
    DORV_TRY(text, record.optional_string("date"));
    if (!text) return std::optional<Instant>{};
    auto instant = parse_document_date(*text);
    if (!instant) return fail(CoreError::json(fmt::format("invalid date-time \"{}\" for `date`", *text)));
    return instant;
}

// Null stands for both a missing member and one of another type, so "true" in quotes or the number
// 1 counts as absent. The pointer refers into the given object and is valid only while that object
// lives unchanged.
const Json* boolean_member(const Json& object, std::string_view name) {
    auto found = object.find(name);
    return found != object.end() && found->is_boolean() ? &*found : nullptr;
}

// The pair of flags when both are there, else the single flag; the service has
// sent both shapes over time.
Result<LicenseStatus> read_status(const Json& object) {
    const Json* active = boolean_member(object, "license_active");
    const Json* enabled = boolean_member(object, "license_enabled");
    // The pair wins even when "active" is there too: license_active true, license_enabled false
    // and active true give StatusPair{true, false}. With only one half of the pair usable, the
    // reading falls through to "active", and fails if that is no boolean either.
    if (active != nullptr && enabled != nullptr) {
        return LicenseStatus{StatusPair{active->get<bool>(), enabled->get<bool>()}};
    }
    if (const Json* single = boolean_member(object, "active")) return LicenseStatus{ActiveFlag{single->get<bool>()}};
    return fail(CoreError::json("data did not match any variant of untagged enum Status"));
}

// Only floating licences carry these; a value of another type counts as absent.
void read_floating(const Json& object, LicenseDocument& document) {
    // Nothing in this function reports an error: a member that does not fit leaves the field of
    // the document as it was.
    if (const Json* floating = boolean_member(object, "is_floating_cloud")) {
        document.is_floating_cloud = floating->get<bool>();
    }
    auto timeout = object.find("floating_timeout");
    // Integers and fractions are both taken, so 30 is stored as 30.0; zero and negative values are
    // passed over as if the member were absent.
    if (timeout != object.end() && timeout->is_number() && timeout->get<double>() > 0) {
        document.floating_timeout_minutes = timeout->get<double>();
    }
    auto borrowed = object.find("borrowed_until");
    if (borrowed != object.end() && borrowed->is_string()) {
        document.borrowed_until = parse_rfc3339(borrowed->get_ref<const std::string&>());
    }
}

// Called by read_sequence as the reader of a "product_features" element. The code is the one
// mandatory member; an optional member that its reader rejects fails the feature too.
Result<ProductFeature> read_feature(const Json& value) {
    if (!value.is_object()) return fail(invalid_type(value, "struct ProductFeature", "product_features"));
    DORV_TRY(record, Record::of(value, "struct ProductFeature", {}));
    ProductFeature feature;
    DORV_TRY(code, record.required_string("code"));
    DORV_TRY(expiry_date, record.optional_instant("expiry_date"));
    DORV_TRY(is_floating, record.optional_bool("is_floating"));
    DORV_TRY(is_floating_cloud, record.optional_bool("is_floating_cloud"));
    DORV_TRY(feature_type, record.optional_string("feature_type"));
    DORV_TRY(max_consumption, record.optional_i64("max_consumption"));
    DORV_TRY(total_consumptions, record.optional_i64("total_consumptions"));
    DORV_TRY(allow_unlimited, record.optional_bool("allow_unlimited_consumptions"));
    feature.code = std::move(code);
    feature.expiry_date = expiry_date;
    // An absent flag means not floating, which lets LicenseSpringDocument::entitlements count the
    // feature. The consumption numbers below stay optional instead, so that an absent limit is not
    // confused with a limit of 0.
    feature.is_floating = is_floating.value_or(false);
    feature.is_floating_cloud = is_floating_cloud.value_or(false);
    feature.feature_type = std::move(feature_type);
    feature.max_consumption = max_consumption;
    feature.total_consumptions = total_consumptions;
    feature.allow_unlimited_consumptions = allow_unlimited.value_or(false);
    return feature;
}

// Absent or null: the document says nothing of features.
Result<std::optional<std::vector<ProductFeature>>> read_features(const Record& record) {
    const Json* value = record.get("product_features");
    // Kept apart from a list without entries: entitlements() turns this empty optional into
    // "unknown", but turns a list with no usable feature into an empty set.
    if (value == nullptr || value->is_null()) return std::optional<std::vector<ProductFeature>>{};
    DORV_TRY(features, read_sequence(*value, "product_features", read_feature));
    return std::optional<std::vector<ProductFeature>>{std::move(features)};
}

}  // namespace

// Judges only the shape of the document. Whether the service signed it is decided separately, for
// refresh files by verify_refresh_file, so a caller must not take success here as proof of origin.
Result<LicenseDocument> read_license_document(std::string_view text) {
    DORV_TRY(json, parse_json_document(text));
    if (!json.is_object()) {
        return fail(
            CoreError::json(fmt::format("invalid type: {}, expected struct License", json_type_description(json))));
    }
    DORV_TRY(record, Record::of(json, "struct License", {}));
    LicenseDocument document;
    // Each read returns at its first error, so the order of these lines decides which fault is
    // reported: a document lacking both "id" and a status is refused for "id". The result is
    // filled in only after the last read has succeeded.
    DORV_TRY(id, record.required_u64("id"));
    DORV_TRY(license_key, record.required_string("license_key"));
    DORV_TRY(is_expired, record.required_bool("is_expired"));
    DORV_TRY(product_details, read_product_details(record));
    DORV_TRY(validity_period, record.optional_instant("validity_period"));
    DORV_TRY(hardware_id, record.optional_string("hardware_id"));
    DORV_TRY(date, read_date(record));
    // Takes the raw object rather than the record because a status flag of the wrong type has to
    // count as absent, so that the other shape can still be tried.
    DORV_TRY(status, read_status(json));
    DORV_TRY(product_features, read_features(record));
    DORV_TRY(license_type, record.optional_string("license_type"));
    DORV_TRY(total_consumptions, record.optional_i64("total_consumptions"));
    DORV_TRY(max_consumptions, record.optional_i64("max_consumptions"));
    DORV_TRY(allow_unlimited, record.optional_bool("allow_unlimited_consumptions"));
    document.id = id;
    document.license_key = std::move(license_key);
    document.is_expired = is_expired;
    document.product_details = std::move(product_details);
    document.validity_period = validity_period;
    document.hardware_id = std::move(hardware_id);
    document.date = date;
    document.status = status;
    document.product_features = std::move(product_features);
    document.license_type = std::move(license_type);
    document.total_consumptions = total_consumptions;
    document.max_consumptions = max_consumptions;
    document.allow_unlimited_consumptions = allow_unlimited.value_or(false);
    read_floating(json, document);
    return document;
}

// An empty result means the body is not an error document of the service, whether it is no JSON at
// all, no object, or lacks a fitting status, code or message. Other members are ignored.
std::optional<ErrorDocument> read_error_document(std::string_view body) {
    auto json = parse_json_document(body);
    if (!json || !json->is_object()) return std::nullopt;
    const auto status = json->find("status");
    const auto code = json->find("code");
    const auto message = json->find("message");
    // The end test must come first, since the iterator may not be dereferenced there. A status of
    // 404 passes; -1, 404.5 and "404" do not. The upper bound protects the narrowing below: 70000
    // would otherwise turn into 4464.
    if (status == json->end() || !status->is_number_unsigned() ||
        status->get<std::uint64_t>() > std::numeric_limits<std::uint16_t>::max()) {
        return std::nullopt;
    }
    if (code == json->end() || !code->is_string() || message == json->end() || !message->is_string()) {
        return std::nullopt;
    }
    return ErrorDocument{static_cast<std::uint16_t>(status->get<std::uint64_t>()), code->get<std::string>(),
                         message->get<std::string>()};
}

}  // namespace dorv::licensespring
