/*
 * Checks that an HTTP answer was signed by the Keygen account and, when it came from the network,
 * that it is recent. The Keygen-Signature header is split into parameters, the body is tied to the
 * Digest header by its hash, and the signing string is rebuilt from the request line, host, date
 * and digest. That string is then verified against the account's public keys. The body is covered
 * only through the digest, so both the hash comparison and the signature check are needed. The
 * date is judged last, once the signature has shown it to be genuine.
 */
#include "dorv/providers/keygen/answer_signature.hpp"

#include <sodium.h>

#include <array>

#include <fmt/format.h>

#include "dorv/base/ascii.hpp"
#include "dorv/base/base64.hpp"
#include "dorv/base/signature_check.hpp"
#include "dorv/net/http_date.hpp"
#include "dorv/net/url.hpp"

namespace dorv::keygen {
namespace {

constexpr std::string_view ed25519_algorithm = "ed25519";

std::string_view skip_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_'; }

// The path and query of a URL as they stand in its request line.
std::string request_target(const Url& url) {
    std::string target(url.path());
    // The question mark is added only when the URL has a query, giving /v1/x?a=1 or plain /v1/x.
    // The text must equal what was signed byte for byte, so nothing is decoded or reordered.
    if (auto query = url.query()) target.append("?").append(*query);
    return target;
}

}  // namespace

// The order of the lines, the single space after each colon and the absence of a final newline are
// all part of the signed bytes. Only the method is changed, to lower case: POST to /v1/x gives the
// first line "(request-target): post /v1/x".
std::string answer_signing_string(std::string_view method, std::string_view target, std::string_view host,
                                  std::string_view date, std::string_view digest) {
    return fmt::format("(request-target): {} {}\nhost: {}\ndate: {}\ndigest: {}", ascii_lowercase(method), target, host,
                       date, digest);
}

// The 32 hash bytes are encoded themselves, not their hexadecimal form, which gives 44 Base64
// characters after the prefix. The caller compares the whole text, so prefix and alphabet must
// match the header exactly.
std::string body_digest(std::string_view body) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(body.data()), body.size());
    const std::string_view bytes(reinterpret_cast<const char*>(digest.data()), digest.size());
    return "sha-256=" + base64_encode(bytes, Base64Alphabet::Standard);
}

// Reads name="value" pairs separated by commas, with blanks allowed around the commas but not
// around the equals sign. A syntax error or a repeated known name gives no result. Missing names
// are no error here: their fields stay as they were, and the caller has to test what it needs.
std::optional<SignatureParameters> parse_signature_header(std::string_view value) {
    SignatureParameters parameters;
    std::array<bool, 4> seen{};
    std::string_view rest = skip_blanks(value);
    while (!rest.empty()) {
        std::size_t name_length = 0;
        while (name_length < rest.size() && is_name_char(rest[name_length])) ++name_length;
        const std::string_view name = rest.substr(0, name_length);
        rest.remove_prefix(name_length);
        if (name.empty() || !rest.starts_with("=\"")) return std::nullopt;
        rest.remove_prefix(2);
        // The value runs to the next quote, with no escape sequences, so commas and equals signs
        // inside it are plain text. Base64 padding in a signature is kept this way.
        const std::size_t close = rest.find('"');
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view text = rest.substr(0, close);
        rest = skip_blanks(rest.substr(close + 1));
        if (!rest.empty()) {
            if (rest.front() != ',') return std::nullopt;
            rest = skip_blanks(rest.substr(1));
            // Nothing may follow the last value, so a="1", is refused for its trailing comma while
            // a="1", b="2" is read.
            if (rest.empty()) return std::nullopt;
        }
        const std::array<std::pair<std::string_view, std::string*>, 4> known{{{"keyid", &parameters.keyid},
                                                                              {"algorithm", &parameters.algorithm},
                                                                              {"signature", &parameters.signature},
                                                                              {"headers", &parameters.headers}}};
        // A name outside the table falls through the loop and is ignored, so additional parameters
        // do not break the reading.
        for (std::size_t i = 0; i < known.size(); ++i) {
            if (known[i].first != name) continue;
            // A second value for the same name is refused, as otherwise the last one would
            // silently win and the meaning would depend on the order.
            if (seen[i]) return std::nullopt;
            seen[i] = true;
            *known[i].second = std::string(text);
        }
    }
    return parameters;
}

Result<AcceptedAnswer> check_answer_signature(const KeygenAccount& account, const CResponse& answer,
                                              AnswerOrigin origin, std::int64_t now) {
    const auto refused = [&] { return fail(unsigned_answer_error(account.name)); };
    const auto header = answer.headers.get("keygen-signature");
    const auto date = answer.headers.get("date");
    const auto digest = answer.headers.get("digest");
    if (!header || !date || !digest) return refused();
    const auto parameters = parse_signature_header(*header);
    // The list of signed components must be exactly the expected one. A shorter list would mean
    // that the date or the digest, which are relied on below, were not covered by the signature.
    if (!parameters || parameters->algorithm != ed25519_algorithm || parameters->headers != signed_components) {
        return refused();
    }
    // This ties the body to the signature: the signing string contains the digest header, and the
    // header is shown here to belong to this body.
    if (*digest != body_digest(answer.body)) return refused();
    const auto signature = base64_decode(parameters->signature, Base64Alphabet::Standard);
    const auto url = parse_url(answer.final_url);
    const auto signed_at = parse_http_date(*date);
    if (!signature || !url || !signed_at) return refused();

    // Uses the final method and URL of the answer, and the date and digest texts as received.
    // Writing the parsed date out again could change its spelling and make a good signature fail.
    const std::string message =
        answer_signing_string(answer.final_method, request_target(*url), url->host(), *date, *digest);
    // An error from the verification itself is passed on as it is, while a signature that matches
    // none of the keys becomes the ordinary refusal.
    DORV_TRY(verified, signature_verifies(SignatureScheme::Ed25519, account.public_keys, message, *signature));
    if (!verified) return refused();

    // A genuine answer replayed later is still genuine: only its date gives it away.
    if (origin == AnswerOrigin::Network &&
        (*signed_at < now - max_answer_clock_skew_seconds || *signed_at > now + max_answer_clock_skew_seconds)) {
        return fail(stale_answer_error(account.name, *date));
    }
    return AcceptedAnswer{signed_at};
}

}  // namespace dorv::keygen
