// The dictionary forms of LicenseSpring licence data and the stored-file reader.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <type_traits>

#include "dorv/providers/licensespring/floating_seat.hpp"
#include "dorv/providers/licensespring/license.hpp"
#include "dorv/providers/licensespring/offline.hpp"
#include "dorv/store/store.hpp"

namespace dorv::licensespring {
namespace {

DictValue instant_or_null(const std::optional<Instant>& instant) {
    return instant ? DictValue(format_rfc3339(*instant)) : DictValue(nullptr);
}

}  // namespace

// Fails only when the file cannot be read as a licence. A file that reads but whose signature is
// refused still gives a record, with the refusal beside the licence, so that find_stored can
// locate it for removal.
Result<StoredRecord> LicenseSpringDocument::read_file(const std::filesystem::path& path) {
    DORV_TRY(text, read_store_file(path));
    auto document = read_refresh_file(text);
    if (!document) return fail(document.error().in_context(path_text(path)));
    // Has to run before the document is moved into the record, because the check reads the short
    // code from it.
    auto trust = verify_refresh_file(text, *document);
    StoredRecord record{std::make_shared<LicenseSpringDocument>(std::move(*document))};
    if (!trust) record.refusal = std::move(trust.error());
    return record;
}

Result<StoredRecord> LicenseSpringDocument::read_response_file(const std::filesystem::path& path) {
    DORV_TRY(text, read_store_file(path));
    auto response = read_activation_response(text);
    if (response) return StoredRecord{std::make_shared<LicenseSpringDocument>(std::move(response->document))};
    // A stored response that no longer verifies is still found for removal.
    auto unread = read_activation_response_unchecked(text);
    // Reports the error of the checked reading, not that of the second attempt, as the first says
    // why the response was turned down.
    if (!unread) return fail(response.error().in_context(path_text(path)));
    return StoredRecord{std::make_shared<LicenseSpringDocument>(std::move(unread->document)),
                        std::move(response.error())};
}

std::optional<std::string> LicenseSpringDocument::disabled_reason() const {
    if (const auto* pair = std::get_if<StatusPair>(&document_.status)) {
        // Enabled is tested before active, so a licence with both flags false is reported as not
        // enabled by the vendor. An empty result means the status gives no objection.
        if (!pair->license_enabled) return "not enabled by the vendor";
        if (!pair->license_active) return "not active";
        return std::nullopt;
    }
    if (!std::get<ActiveFlag>(document_.status).active) return "not active";
    return std::nullopt;
}

std::vector<std::string> LicenseSpringDocument::bound_machines() const {
    // An empty hardware ID is treated like a missing one: the licence names no machine.
    if (document_.hardware_id && !document_.hardware_id->empty()) return {*document_.hardware_id};
    return {};
}

// Empty optional when the document says nothing of features; an empty set when it lists some but
// none counts at `now`. Repeated codes collapse into one.
std::optional<std::set<std::string>> LicenseSpringDocument::entitlements(Instant now) const {
    if (!document_.product_features) return std::nullopt;
    std::set<std::string> codes;
    for (const auto& feature : *document_.product_features) {
        if (feature.is_floating || feature.is_floating_cloud) continue;
        // The expiry instant itself is already too late: a feature expiring at 12:00:00 is left
        // out when `now` is 12:00:00. A feature without an expiry date does not lapse.
        if (feature.expiry_date && *feature.expiry_date <= now) continue;
        codes.insert(feature.code);
    }
    return codes;
}

std::optional<Instant> LicenseSpringDocument::seat_held_until() const { return floating_seat_end(document_); }

DictValue to_dict(const LicenseSpringDocument& license) {
    const LicenseDocument& document = license.document();
    DictValue dict = DictValue::object();
    std::visit(
        [&](const auto& status) {
            // The lambda is instantiated for both status shapes and each branch names members of
            // its own shape, so the choice must be made at compile time. The dictionary thus
            // carries either the pair of keys or "active", as the document did.
            if constexpr (std::is_same_v<std::decay_t<decltype(status)>, StatusPair>) {
                dict["license_active"] = status.license_active;
                dict["license_enabled"] = status.license_enabled;
            } else {
                dict["active"] = status.active;
            }
        },
        document.status);
    dict["id"] = document.id;
    dict["license_key"] = document.license_key;
    dict["is_expired"] = document.is_expired;
    DictValue product = DictValue::object();
    product["product_name"] = document.product_details.product_name;
    product["short_code"] = document.product_details.short_code;
    dict["product_details"] = std::move(product);
    // Missing values are written as null rather than left out, so the keys from "id" on are
    // present for every document.
    dict["validity_period"] = instant_or_null(document.validity_period);
    dict["hardware_id"] = document.hardware_id ? DictValue(*document.hardware_id) : DictValue(nullptr);
    dict["date"] = instant_or_null(document.date);
    return dict;
}

// A bare key has no document behind it, so status, id and dates are not in this form; a reader of
// the dictionary must not expect them.
DictValue to_dict(const LicenseSpringKey& license) {
    DictValue dict = DictValue::object();
    dict["license_key"] = license.key();
    dict["product_code"] = license.product_code();
    return dict;
}

}  // namespace dorv::licensespring
