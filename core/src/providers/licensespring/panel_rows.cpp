#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "dorv/base/registry.hpp"
#include "dorv/providers/licensespring/license.hpp"
#include "providers/panel_building.hpp"

namespace dorv::licensespring {

using panel::clean;

namespace {

// The features entitlements() grants at `now`, each with its end.
std::optional<std::string> features_text(const LicenseSpringDocument& license, Instant now) {
    const auto granted = license.entitlements(now);
    if (!granted || !license.product_features()) return std::nullopt;
    std::vector<panel::Entitlement> shown;
    for (const auto& feature : *license.product_features()) {
        if (!granted->contains(feature.code)) continue;
        if (std::ranges::any_of(shown, [&](const auto& entitlement) { return entitlement.code == feature.code; })) {
            continue;
        }
        shown.push_back({feature.code, feature.expiry_date});
    }
    return panel::entitlements_text(std::move(shown));
}

// "3/10", or "3 (unlimited)"; none without a limit or a count to show.
std::optional<std::string> consumption_text(std::optional<std::int64_t> total, std::optional<std::int64_t> maximum,
                                            bool unlimited) {
    const std::int64_t used = total.value_or(0);
    if (unlimited) return fmt::format("{} (unlimited)", used);
    if (!maximum) return std::nullopt;
    return fmt::format("{}/{}", used, *maximum);
}

// The licence's consumption features as the document counted them:
// "EXPORTS 1/3, PAGES 7 (unlimited)", codes ascending.
std::optional<std::string> feature_uses_text(const LicenseDocument& document) {
    if (!document.product_features) return std::nullopt;
    std::vector<std::string> parts;
    std::vector<const ProductFeature*> metered;
    for (const auto& feature : *document.product_features) {
        if (feature.feature_type == "consumption") metered.push_back(&feature);
    }
    std::ranges::sort(metered, {}, &ProductFeature::code);
    for (const ProductFeature* feature : metered) {
        const auto count = consumption_text(feature->total_consumptions, feature->max_consumption,
                                            feature->allow_unlimited_consumptions);
        if (count) parts.push_back(fmt::format("{} {}", clean(feature->code), *count));
    }
    if (parts.empty()) return std::nullopt;
    return fmt::format("{}", fmt::join(parts, ", "));
}

}  // namespace

Result<std::vector<PanelRow>> panel_rows(const LicenseSpringKey& license, const RowContext& context) {
    DORV_TRY(account, lookup_licensespring_account(license.product_code()));

    panel::RowList rows;
    rows.add("Product", coloured(panel_colour::cyan, clean(license.product_code())));
    rows.add("Vendor", panel::vendor_text(account->name, account->contact_email));
    if (context.show_key) rows.add("Key", clean(license.key()));
    return std::move(rows).take();
}

Result<std::vector<PanelRow>> panel_rows(const LicenseSpringDocument& license, const RowContext& context) {
    const LicenseDocument& document = license.document();
    DORV_TRY(account, lookup_licensespring_account(document.product_details.short_code));

    panel::RowList rows;
    rows.add("Product", coloured(panel_colour::cyan, clean(document.product_details.product_name)));
    rows.add("Vendor", panel::vendor_text(account->name, account->contact_email));
    rows.add("License ID", std::to_string(document.id));
    if (context.show_key) rows.add("Key", clean(document.license_key));
    rows.add("Expiry", panel::expiry_text(document.validity_period, context.now));
    rows.add("Entitlements", features_text(license, context.now));
    if (document.license_type == "consumption") {
        rows.add("Uses", consumption_text(document.total_consumptions, document.max_consumptions,
                                          document.allow_unlimited_consumptions));
    }
    rows.add("Feature uses", feature_uses_text(document));
    if (document.hardware_id) {
        // Unlike the machine lists of other licences, this row has no meaning
        // without knowing whether it names this machine.
        panel::ThisMachine this_machine(context.machine_id);
        if (const auto& own = this_machine.fingerprint(); !own) return fail(own.error());
        rows.add("Hardware ID", this_machine.mark(*document.hardware_id, clean(*document.hardware_id)));
    }
    return std::move(rows).take();
}

}  // namespace dorv::licensespring
