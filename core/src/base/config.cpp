#include "dorv/base/config.hpp"
#include "dorv/base/enum_names.hpp"
#include "dorv/base/text.hpp"
#include "dorv/base/unicode.hpp"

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
    std::string text = std::visit(Render{}, value_);
    if (machine_id_) text.insert(text.size() - 2, fmt::format(", machine_id: {}", quoted(*machine_id_)));
    return text;
}

LicenseConfig LicenseConfig::with_machine_id(std::optional<std::string> machine_id) const {
    LicenseConfig named = *this;
    named.machine_id_ = std::move(machine_id);
    return named;
}

std::optional<std::string> machine_id_problem(std::string_view machine_id) {
    constexpr std::size_t longest = 255;
    const std::string_view rule = R"(must be 1 to 255 characters without control characters, not "." or "..")";
    if (!is_valid_utf8(machine_id)) return fmt::format("machine_id {}: it is not valid UTF-8", rule);
    const std::size_t characters = code_point_count(machine_id);
    if (characters == 0) return fmt::format("machine_id {}: it is empty", rule);
    if (characters > longest) return fmt::format("machine_id {}: it has {}", rule, characters);
    // Tab counts too: an identity is one token, never laid out.
    for (std::size_t pos = 0; pos < machine_id.size();) {
        const char32_t c = next_code_point(machine_id, pos);
        if (c == '\t' || is_control_character(c)) {
            return fmt::format("machine_id {}: it holds a control character", rule);
        }
    }
    // Keygen names a machine in request paths, where these two mean folders.
    if (machine_id == "." || machine_id == "..") return fmt::format("machine_id {}: it is \"{}\"", rule, machine_id);
    return std::nullopt;
}

}  // namespace dorv
