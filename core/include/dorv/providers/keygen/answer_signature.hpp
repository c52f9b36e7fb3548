// Keygen's signatures on the answers of its service.
//
// Every answer carries three headers:
//   Date: Wed, 09 Jun 2021 16:08:15 GMT
//   Digest: sha-256=<standard Base64 of the SHA-256 of the body>
//   Keygen-Signature: keyid="<account ID>", algorithm="ed25519", signature="<Base64>",
//                     headers="(request-target) host date digest"
// The signature is Ed25519, with the account's key, over the signing string
//   (request-target): <method in lower case> <path>[?<query>]
//   host: <host>[:<port> when not the scheme's default]
//   date: <Date>
//   digest: <Digest>
// (lines joined by one line feed, none after the last) of the request as it was
// sent; after redirects, the last request. The signature says nothing about the
// request's body: the client also checks that an answer names what was asked.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dorv/base/clock.hpp"
#include "dorv/base/error.hpp"
#include "dorv/base/registry.hpp"
#include "dorv/net/answer_check.hpp"
#include "dorv/net/http_message.hpp"

namespace dorv::keygen {

// How far a fresh answer's signed Date may lie from this computer's clock.
inline constexpr std::int64_t max_answer_clock_skew_seconds =
    std::chrono::duration_cast<std::chrono::seconds>(answer_tolerance).count();

// The components the signature covers, in the signed order.
inline constexpr std::string_view signed_components = "(request-target) host date digest";

[[nodiscard]] std::string answer_signing_string(std::string_view method, std::string_view target, std::string_view host,
                                                std::string_view date, std::string_view digest);

// "sha-256=" and the standard Base64 of the body's SHA-256 (an empty body included).
[[nodiscard]] std::string body_digest(std::string_view body);

// The name="value" pairs of a Keygen-Signature header, separated by commas and
// optional blanks; none when the text is not such a list or names a pair twice.
struct SignatureParameters {
    std::string keyid;
    std::string algorithm;
    std::string signature;
    std::string headers;
};
[[nodiscard]] std::optional<SignatureParameters> parse_signature_header(std::string_view value);

// Accepts an answer signed by the account for the answer's final request, with a
// Digest that matches its body; an answer from the network must also be signed
// within max_answer_clock_skew_seconds of `now`. The accepted answer's signed_at
// is its Date. Refusals are the Other errors of dorv/net/answer_check.hpp, naming the
// account.
[[nodiscard]] Result<AcceptedAnswer> check_answer_signature(const KeygenAccount& account, const CResponse& answer,
                                                            AnswerOrigin origin, std::int64_t now);

}  // namespace dorv::keygen
