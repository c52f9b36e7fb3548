#include "dorv/base/config.hpp"
#include "dorv/base/enum_names.hpp"
#include "dorv/base/text.hpp"

#include <fmt/format.h>

namespace dorv {

LicenseConfig LicenseConfig::keygen(std::string account, std::string product, bool require_machine) {
    return LicenseConfig(KeygenConfig{std::move(account), std::move(product), require_machine});
}
LicenseConfig LicenseConfig::quellfern(std::string account, std::string product) {
    return LicenseConfig(QuellfernConfig{std::move(account), std::move(product)});
}
LicenseConfig LicenseConfig::licensespring(std::string product_code) {
    return LicenseConfig(LicenseSpringConfig{std::move(product_code)});
}
LicenseConfig LicenseConfig::devolens(std::uint32_t product_id) { return LicenseConfig(DevolensConfig{product_id}); }

namespace {

constexpr EnumNames<4> provider_names{"keygen", "quellfern", "licensespring", "devolens"};
static_assert(provider_names.size() == static_cast<std::size_t>(ProviderKind::Devolens) + 1);

}  // namespace

std::string_view provider_name(ProviderKind kind) { return enum_name(provider_names, kind, "keygen"); }

std::string_view LicenseConfig::provider_name() const { return dorv::provider_name(kind()); }

std::string LicenseConfig::text() const {
    struct Render {
        std::string operator()(const KeygenConfig& c) const {
            return fmt::format("Keygen {{ account: {}, product: {}{} }}", quoted(c.account), quoted(c.product),
                               c.require_machine ? ", require_machine: true" : "");
        }
        std::string operator()(const QuellfernConfig& c) const {
            return fmt::format("Quellfern {{ account: {}, product: {} }}", quoted(c.account), quoted(c.product));
        }
        std::string operator()(const LicenseSpringConfig& c) const {
            return fmt::format("LicenseSpring {{ product_code: {} }}", quoted(c.product_code));
        }
        std::string operator()(const DevolensConfig& c) const {
            return fmt::format("Devolens {{ product_id: {} }}", c.product_id);
        }
    };
    return std::visit(Render{}, value_);
}

}  // namespace dorv
