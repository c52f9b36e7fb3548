// dorv/signing/signing.hpp: HTTP message signatures (RFC 9421) for an application's own requests,
// keyed with a secret it shares with its server, plus the body digest of RFC 9530.
//
// The signer covers a small fixed set of components ("@method", "@authority", "@path",
// "content-digest"), labels its signature "sig1" and always uses "hmac-sha256":
//
//   std::vector<std::string> covered{"@method", "@path", "content-digest"};
//   auto fields = dorv::signature_headers("POST", "https://api.example/orders", body, secret,
//                                         covered, {.key_id = "k1", .created = 1700000000});
//   // fields: Content-Digest, Signature-Input, Signature (name and value each)
//
// The computation is pure: no clock, no randomness, no I/O. Creation time, expiry and nonce
// come only from the caller, so the same inputs always give the same fields. Nothing here
// verifies an incoming signature.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dorv/base/error.hpp"

namespace dorv {

/// The optional signature parameters. Each one that is set is written into the
/// parameters text; nothing is filled in by default.
struct SignatureParameters {
    std::optional<std::string> key_id = std::nullopt;
    std::optional<std::int64_t> created = std::nullopt;
    std::optional<std::int64_t> expires = std::nullopt;
    std::optional<std::string> nonce = std::nullopt;
    std::optional<std::string> tag = std::nullopt;
};

/// One header field for the application to add to its request.
struct HeaderField {
    std::string name;
    std::string value;

    friend bool operator==(const HeaderField&, const HeaderField&) = default;
};

/// Computes the signature fields for one request.
///
/// `components` names the covered components in the order they are signed; names are
/// matched exactly and a name may appear twice. `url` must be an absolute URL with a host.
/// `secret` is the HMAC key, any length.
///
/// Returns `Content-Digest` (only when "content-digest" is covered), then `Signature-Input`
/// and `Signature`. Fails with an `Other` error, checked in this order:
/// "Unsupported covered component: <name>" for the first unknown name, the URL parser's
/// description when `url` does not parse, "URL has no host: <url>" when it has no host
/// (or an empty one).
[[nodiscard]] Result<std::vector<HeaderField>> signature_headers(std::string_view method, std::string_view url,
                                                                 std::string_view body, std::string_view secret,
                                                                 std::span<const std::string> components,
                                                                 const SignatureParameters& parameters);

}  // namespace dorv
