#include "dorv/base/config.hpp"

#include <fmt/format.h>

namespace dorv {

LicenseConfig LicenseConfig::keygen(std::string account, std::string product) {
    return LicenseConfig(KeygenConfig{std::move(account), std::move(product)});
}
LicenseConfig LicenseConfig::quellfern(std::string account, std::string product) {
    return LicenseConfig(QuellfernConfig{std::move(account), std::move(product)});
}
LicenseConfig LicenseConfig::licensespring(std::string product_code) {
    return LicenseConfig(LicenseSpringConfig{std::move(product_code)});
}
LicenseConfig LicenseConfig::devolens(std::uint32_t product_id) { return LicenseConfig(DevolensConfig{product_id}); }

std::string_view provider_name(ProviderKind kind) {
    switch (kind) {
        case ProviderKind::Keygen: return "keygen";
        case ProviderKind::Quellfern: return "quellfern";
        case ProviderKind::LicenseSpring: return "licensespring";
        case ProviderKind::Devolens: return "devolens";
    }
    return "keygen";
}

std::string_view LicenseConfig::provider_name() const { return dorv::provider_name(kind()); }

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // C1 controls (U+0080 to U+009F) are C2 80 to C2 9F in UTF-8; 0xC2 is
        // never a continuation byte, so the pair always stands for the character.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                out += fmt::format("\\u{{{:x}}}", next);
                ++i;
                continue;
            }
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string LicenseConfig::text() const {
    struct Render {
        std::string operator()(const KeygenConfig& c) const {
            return fmt::format("Keygen {{ account: {}, product: {} }}", quoted(c.account), quoted(c.product));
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
