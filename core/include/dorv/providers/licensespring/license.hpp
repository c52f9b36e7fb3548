// LicenseSpring licence data and the provider.
//
// Refresh files are stored as their Base64 text under
//   <data root>/licensespring/<product short code>/<licence id>.lic
// and offline activation responses, once installed, under
//   <data root>/licensespring/<product short code>/<licence id>.activation
// (a kind of their own: a response is only ever written by the install that
// claimed the request it answers, and never read as a refresh file).
// A resolved licence carries the licence document of the service's last answer;
// without an answer, the refresh file's own document, or for a bare key the key
// and the configured product code.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "dorv/base/registry.hpp"
#include "dorv/net/http.hpp"
#include "dorv/providers/license.hpp"
#include "dorv/providers/licensespring/document.hpp"
#include "dorv/providers/panel_rows.hpp"
#include "dorv/providers/provider.hpp"
#include "dorv/providers/store_listing.hpp"

namespace dorv::licensespring {

class LicenseSpringDocument final : public LicenseData {
public:
    explicit LicenseSpringDocument(LicenseDocument document) : document_(std::move(document)) {}

    // Reads a stored refresh file; Io when it cannot be read, Other "<path>: <message>"
    // when it does not parse. Its signature is checked and a refusal reported
    // beside the data, so a refused file can still be found for removal.
    [[nodiscard]] static Result<StoredRecord> read_file(const std::filesystem::path& path);
    // The same for a stored offline activation response.
    [[nodiscard]] static Result<StoredRecord> read_response_file(const std::filesystem::path& path);

    [[nodiscard]] const LicenseDocument& document() const { return document_; }
    // The document's "product_features" as read; none without the member.
    [[nodiscard]] const std::optional<std::vector<ProductFeature>>& product_features() const {
        return document_.product_features;
    }

    [[nodiscard]] ProviderKind provider() const override { return ProviderKind::LicenseSpring; }
    // The licence key.
    [[nodiscard]] std::optional<std::string> id() const override { return document_.license_key; }
    [[nodiscard]] bool id_is_key() const override { return true; }
    // validity_period.
    [[nodiscard]] std::optional<Instant> expiry() const override { return document_.validity_period; }
    // "not enabled by the vendor" / "not active" from the status flags.
    [[nodiscard]] std::optional<std::string> disabled_reason() const override;
    [[nodiscard]] bool marked_expired() const override { return document_.is_expired; }
    // The hardware_id the licence is activated for, when it names one.
    [[nodiscard]] std::vector<std::string> bound_machines() const override;
    // A floating copy holds its slot from its signed date for the floating
    // timeout, or until its signed borrowed_until when that is later.
    [[nodiscard]] std::optional<Instant> seat_held_until() const override;
    // Every document but a floating copy that says when it took its slot.
    [[nodiscard]] bool needs_named_machine() const override { return !seat_held_until(); }
    [[nodiscard]] std::optional<Instant> issued_at() const override { return document_.date; }
    [[nodiscard]] std::optional<Instant> signed_time() const override { return document_.date; }
    // The codes of the product features, but for one whose expiry_date has
    // passed at `now` and a floating one (it would need a slot of its own).
    [[nodiscard]] std::optional<std::set<std::string>> entitlements(Instant now) const override;

private:
    LicenseDocument document_;
};

// Its rows on the licence's panel (dorv/providers/license_rows.hpp).
[[nodiscard]] Result<std::vector<PanelRow>> panel_rows(const LicenseSpringDocument& license, const RowContext& context);
// Its dictionary (dorv/providers/license_dict.hpp): "license_active",
// "license_enabled" (or "active"), "id", "license_key", "is_expired",
// "product_details", "validity_period", "hardware_id", "date".
[[nodiscard]] DictValue to_dict(const LicenseSpringDocument& license);

// A bare key for which no document was obtained.
class LicenseSpringKey final : public LicenseData {
public:
    LicenseSpringKey(std::string key, std::string product_code)
        : key_(std::move(key)), product_code_(std::move(product_code)) {}

    [[nodiscard]] const std::string& key() const { return key_; }
    [[nodiscard]] const std::string& product_code() const { return product_code_; }

    [[nodiscard]] ProviderKind provider() const override { return ProviderKind::LicenseSpring; }
    [[nodiscard]] std::optional<std::string> id() const override { return key_; }
    [[nodiscard]] bool id_is_key() const override { return true; }
    [[nodiscard]] std::optional<Instant> expiry() const override { return std::nullopt; }
    // Only a key: the service has not said anything about it.
    [[nodiscard]] bool is_confirmed() const override { return false; }

private:
    std::string key_;
    std::string product_code_;
};

// Its rows on the licence's panel (dorv/providers/license_rows.hpp).
[[nodiscard]] Result<std::vector<PanelRow>> panel_rows(const LicenseSpringKey& license, const RowContext& context);
// Its dictionary (dorv/providers/license_dict.hpp): "license_key", "product_code".
[[nodiscard]] DictValue to_dict(const LicenseSpringKey& license);

// The provider for the account row found by `product_code`, talking to `api_base`.
[[nodiscard]] std::unique_ptr<LicenseProvider> make_licensespring_provider(const LicenseSpringAccount& account,
                                                                           std::string product_code, ApiClient api,
                                                                           std::string api_base,
                                                                           std::optional<std::string> machine_id = {});

}  // namespace dorv::licensespring
