#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "dorv/base/base64.hpp"
#include "dorv/base/enum_names.hpp"
#include "dorv/net/url.hpp"
#include "dorv/signing/signing.hpp"
#include "signing/signing_parts.hpp"

namespace dorv {
namespace {

enum class Component : std::uint8_t { method = 0, authority = 1, path = 2, content_digest = 3 };

constexpr EnumNames<4> component_names{"@method", "@authority", "@path", "content-digest"};

std::string_view name_of(Component component) { return enum_name(component_names, component, ""); }

// Names are matched byte for byte: "Content-Digest" is not "content-digest".
Result<std::vector<Component>> parse_components(std::span<const std::string> names) {
    std::vector<Component> components;
    components.reserve(names.size());
    for (const std::string& name : names) {
        auto component = enum_value<Component>(component_names, name);
        if (!component)
            return fail(CoreError::plain(ErrorKind::Format, fmt::format("Unsupported covered component: {}", name)));
        components.push_back(*component);
    }
    return components;
}

// The inner list with its parameters, in a fixed order: created, expires, nonce,
// keyid, alg, tag. Only alg is always present.
std::string signature_parameters_text(std::span<const Component> components, const SignatureParameters& parameters) {
    std::string text = "(";
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) text.push_back(' ');
        text += signing::quoted_string(name_of(components[i]));
    }
    text.push_back(')');
    if (parameters.created) text += fmt::format(";created={}", *parameters.created);
    if (parameters.expires) text += fmt::format(";expires={}", *parameters.expires);
    if (parameters.nonce) text += ";nonce=" + signing::quoted_string(*parameters.nonce);
    if (parameters.key_id) text += ";keyid=" + signing::quoted_string(*parameters.key_id);
    text += ";alg=" + signing::quoted_string("hmac-sha256");
    if (parameters.tag) text += ";tag=" + signing::quoted_string(*parameters.tag);
    return text;
}

// The host as the URL parser serialises it; a port survives parsing only when it is not
// the scheme's default, and then follows the host.
std::string authority_of(const Url& url) {
    std::string authority(url.hostname());
    if (auto port = url.port()) authority += fmt::format(":{}", *port);
    return authority;
}

std::string path_of(const Url& url) {
    std::string_view path = url.pathname();
    return path.empty() ? std::string("/") : std::string(path);
}

std::string byte_sequence(std::string_view bytes) {
    return fmt::format(":{}:", base64_encode(bytes, Base64Alphabet::Standard));
}

}  // namespace

Result<std::vector<HeaderField>> signature_headers(std::string_view method, std::string_view url_text,
                                                   std::string_view body, std::string_view secret,
                                                   std::span<const std::string> component_list,
                                                   const SignatureParameters& parameters) {
    DORV_TRY(components, parse_components(component_list));

    auto url = parse_url(url_text);
    if (!url) return fail(CoreError::plain(ErrorKind::Format, url.error().message));

    DORV_TRY(body_digest, signing::sha256(body));
    const std::string content_digest = "sha-256=" + byte_sequence(body_digest);

    const std::string parameters_text = signature_parameters_text(components, parameters);

    DORV_TRY(upper_method, signing::upper_case(method));

    // An empty host (file:///x) names no server either, and would leave "@authority" empty.
    if (!url->has_host() || url->hostname().empty()) {
        return fail(CoreError::plain(ErrorKind::Format, fmt::format("URL has no host: {}", url->href())));
    }
    const std::string authority = authority_of(*url);
    const std::string path = path_of(*url);

    // Each component's value, in the order of component_names.
    const std::array<std::string_view, component_names.size()> values{upper_method, authority, path, content_digest};
    std::string base;
    for (Component component : components) {
        base += fmt::format("\"{}\": {}\n", name_of(component), values[static_cast<std::size_t>(component)]);
    }
    base += "\"@signature-params\": " + parameters_text;

    DORV_TRY(signature, signing::hmac_sha256(secret, base));

    std::vector<HeaderField> fields;
    if (std::ranges::find(components, Component::content_digest) != components.end()) {
        fields.push_back({"Content-Digest", content_digest});
    }
    fields.push_back({"Signature-Input", "sig1=" + parameters_text});
    fields.push_back({"Signature", "sig1=" + byte_sequence(signature)});
    return fields;
}

}  // namespace dorv
