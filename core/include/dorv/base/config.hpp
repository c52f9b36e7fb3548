// What an application is licensed under: the provider and its account and product.
#pragma once

#include <cstdint>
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
    // after the product when it is set.
    [[nodiscard]] std::string text() const;
    [[nodiscard]] const Variant& value() const { return value_; }

    bool operator==(const LicenseConfig&) const = default;

private:
    explicit LicenseConfig(Variant value) : value_(std::move(value)) {}
    Variant value_;
};

[[nodiscard]] std::string_view provider_name(ProviderKind kind);

}  // namespace dorv
