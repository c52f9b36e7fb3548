// What an application is licensed under: the provider and its account and product.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace dorv {

enum class ProviderKind : std::uint8_t { Keygen = 0, Quellfern = 1, LicenseSpring = 2, Devolens = 3 };

struct KeygenConfig {
    std::string account;
    std::string product;
    // Every validation names this machine, so a licence counts only on machines
    // activated for it (node-locking), not merely somewhere.
    bool require_machine = false;
    bool operator==(const KeygenConfig&) const = default;
};
struct QuellfernConfig {
    std::string account;
    std::string product;
    bool operator==(const QuellfernConfig&) const = default;
};
struct LicenseSpringConfig {
    std::string product_code;
    bool operator==(const LicenseSpringConfig&) const = default;
};
struct DevolensConfig {
    std::uint32_t product_id = 0;
    bool operator==(const DevolensConfig&) const = default;
};

class LicenseConfig {
public:
    using Variant = std::variant<KeygenConfig, QuellfernConfig, LicenseSpringConfig, DevolensConfig>;

    [[nodiscard]] static LicenseConfig keygen(std::string account, std::string product, bool require_machine = false);
    [[nodiscard]] static LicenseConfig quellfern(std::string account, std::string product);
    [[nodiscard]] static LicenseConfig licensespring(std::string product_code);
    [[nodiscard]] static LicenseConfig devolens(std::uint32_t product_id);

    [[nodiscard]] ProviderKind kind() const { return static_cast<ProviderKind>(value_.index()); }
    // "keygen", "quellfern", "licensespring" or "devolens".
    [[nodiscard]] std::string_view provider_name() const;
    // e.g. Keygen { account: "acme", product: "app" }, with ", require_machine: true"
    // after the product when it is set; a named machine follows the fields as
    // machine_id: "...".
    [[nodiscard]] std::string text() const;
    [[nodiscard]] const Variant& value() const { return value_; }

    // The identity the application gives this machine in place of the platform
    // fingerprint (a stable ID kept in a volume, a cloud instance ID). Everything
    // done with this configuration names the machine by it: validation scopes,
    // activations, heartbeats, machine files and their decryption, the "this
    // machine" checks of the verdict and the panels, LicenseSpring's hardware ID.
    // None: the platform's fingerprint.
    [[nodiscard]] const std::optional<std::string>& machine_id() const { return machine_id_; }
    // This configuration naming the machine `machine_id`, which must pass
    // machine_id_problem (the caller checks).
    [[nodiscard]] LicenseConfig with_machine_id(std::optional<std::string> machine_id) const;

    bool operator==(const LicenseConfig&) const = default;

private:
    explicit LicenseConfig(Variant value) : value_(std::move(value)) {}
    Variant value_;
    std::optional<std::string> machine_id_;
};

// Why a text cannot name a machine, or none: it must be 1 to 255 characters
// (Unicode code points of valid UTF-8) without control characters, and not "."
// or "..". It is used exactly as given, never hashed or trimmed.
[[nodiscard]] std::optional<std::string> machine_id_problem(std::string_view machine_id);

[[nodiscard]] std::string_view provider_name(ProviderKind kind);

}  // namespace dorv
