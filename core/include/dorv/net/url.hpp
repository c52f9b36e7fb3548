// dorv/net/url.hpp: URLs as the WHATWG URL Standard defines them.
//
// `parse_url` runs the URL Standard's basic URL parser and yields a `Url` record; every
// accessor returns a piece of that record in its serialised (canonical) form, so two URLs
// that serialise alike compare equal. The implementation is held to the web-platform-tests
// URL corpus (urltestdata.json).
//
//   auto url = dorv::parse_url("HTTPS://Bücher.example:443/a/./b/../c?q=1#top");
//   url->href();      // "https://xn--bcher-kva.example/a/c?q=1#top"
//   url->scheme();    // "https"
//   url->port();      // std::nullopt (443 is the scheme's default port)
//   url->path();      // "/a/c"
//   url->query();     // "q=1"
//
// Input is taken as UTF-8. Bytes that are not valid UTF-8 are read as U+FFFD, as a UTF-8
// decoder would. Parsing never throws; failures come back as `UrlError`.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace dorv {

/// Why a URL (or host) could not be parsed: a short, stable description such as
/// "invalid port number", "empty host", "relative URL without a base",
/// "invalid IPv4 address", "invalid IPv6 address", "invalid domain character",
/// "invalid domain name", "invalid host character" or "invalid URL".
struct UrlError {
    std::string message;

    friend bool operator==(const UrlError&, const UrlError&) = default;
};

/// What a URL's host is. `none` means the URL has no host at all (e.g. "mailto:x");
/// `empty` is the empty host of "file:///etc" or "foo:///x".
enum class HostKind : std::uint8_t { none, empty, domain, ipv4, ipv6, opaque };

/// A parsed host: its kind and its serialisation ("example.com", "10.0.0.1",
/// "[2001:db8::1]", an opaque host such as "h%C3%A9" of a non-special URL, or "").
struct Host {
    HostKind kind = HostKind::none;
    std::string serialized;

    friend bool operator==(const Host&, const Host&) = default;
};

namespace detail {
class UrlParser;
}  // namespace detail

/// A URL record. Obtain one from `parse_url`; a default-constructed `Url` is empty and
/// only useful as a placeholder.
class Url {
public:
    Url() = default;

    // --- Components --------------------------------------------------------------------

    /// The scheme, lowercase and without ':' ("https", "file", "urn").
    [[nodiscard]] std::string_view scheme() const noexcept { return scheme_; }
    /// The percent-encoded username, "" when there is none.
    [[nodiscard]] std::string_view username() const noexcept { return username_; }
    /// The percent-encoded password, "" when there is none.
    [[nodiscard]] std::string_view password() const noexcept { return password_; }
    /// True when the URL has a host, including the empty host.
    [[nodiscard]] bool has_host() const noexcept { return host_kind_ != HostKind::none; }
    [[nodiscard]] HostKind host_kind() const noexcept { return host_kind_; }
    /// The serialised host ("example.com", "[::1]"); "" when there is none.
    [[nodiscard]] std::string_view hostname() const noexcept { return host_; }
    /// The serialised host followed by ":port" when the URL has a port ("example.com:8080").
    [[nodiscard]] std::string host() const;
    /// The port, or none when it is absent or equal to the scheme's default port.
    [[nodiscard]] std::optional<std::uint16_t> port() const noexcept { return port_; }
    /// The port to connect to: `port()` if set, otherwise the scheme's default port.
    [[nodiscard]] std::optional<std::uint16_t> port_or_default() const noexcept;
    /// The serialised path: "/a/b" for hierarchical URLs ("" when the path is empty), or
    /// the opaque path of URLs such as "mailto:someone@example.com" ("someone@example.com").
    [[nodiscard]] std::string_view path() const noexcept { return path_; }
    /// The query without its leading '?'; none when the URL has no '?' at all, "" for a
    /// bare '?'.
    [[nodiscard]] std::optional<std::string_view> query() const noexcept {
        return query_ ? std::optional<std::string_view>(*query_) : std::nullopt;
    }
    /// The fragment without its leading '#'; none when the URL has no '#'.
    [[nodiscard]] std::optional<std::string_view> fragment() const noexcept {
        return fragment_ ? std::optional<std::string_view>(*fragment_) : std::nullopt;
    }
    /// The whole serialised URL.
    [[nodiscard]] std::string href() const;

    /// Schemes ftp, file, http, https, ws and wss are "special" to the URL Standard.
    [[nodiscard]] bool is_special() const noexcept { return special_; }
    /// True for URLs whose path is a single opaque string ("mailto:", "data:", "urn:").
    [[nodiscard]] bool has_opaque_path() const noexcept { return opaque_path_; }
    /// True when the URL carries a username or a password.
    [[nodiscard]] bool has_credentials() const noexcept { return !username_.empty() || !password_.empty(); }

    // --- The JavaScript URL getters, as the web-platform-tests corpus states them ---------

    /// The scheme followed by ':' ("https:").
    [[nodiscard]] std::string protocol() const;
    /// Same as `path()`.
    [[nodiscard]] std::string_view pathname() const noexcept { return path_; }
    /// '?' followed by the query, or "" when the query is absent or empty.
    [[nodiscard]] std::string search() const;
    /// '#' followed by the fragment, or "" when the fragment is absent or empty.
    [[nodiscard]] std::string hash() const;

    // --- Changes -------------------------------------------------------------------------

    /// Replaces the query. `query` is given without a leading '?'; tabs and newlines are
    /// dropped and code points in the query percent-encode set (special-query set for
    /// special URLs) are percent-encoded, while existing "%xx" sequences are kept. An empty
    /// string leaves a bare '?'; `std::nullopt` removes the query.
    void set_query(std::optional<std::string_view> query);

    friend bool operator==(const Url&, const Url&) = default;

private:
    friend class detail::UrlParser;

    std::string scheme_;
    std::string username_;
    std::string password_;
    std::string host_;  // serialised; meaningful when host_kind_ != none
    // Hierarchical paths are kept serialised: each segment preceded by '/', so the empty
    // list is "" and the list holding one empty segment is "/".
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
    std::optional<std::uint16_t> port_;
    HostKind host_kind_ = HostKind::none;
    bool special_ = false;
    bool opaque_path_ = false;
};

/// Parses `input` as a URL, resolving it against `base` when given (the URL Standard's
/// basic URL parser). Leading and trailing C0 controls and spaces, and all tabs and
/// newlines, are ignored.
[[nodiscard]] std::expected<Url, UrlError> parse_url(std::string_view input, const Url* base = nullptr);

/// Parses `base` first, then `input` against it. A base that does not parse yields its
/// own error.
[[nodiscard]] std::expected<Url, UrlError> parse_url(std::string_view input, std::string_view base);

/// The URL Standard's host parser. Special URLs parse their host with `is_opaque` false
/// (domain through IDNA, IPv4, IPv6); other URLs with `is_opaque` true (IPv6 or opaque
/// host). Input is already the text between "//" (and any credentials) and the port.
/// Domains go through UTS #46 ToASCII (nontransitional, CheckBidi and CheckJoiners on,
/// CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off).
[[nodiscard]] std::expected<Host, UrlError> parse_host(std::string_view input, bool is_opaque);

/// True for ftp, file, http, https, ws and wss (lowercase, without ':').
[[nodiscard]] bool is_special_scheme(std::string_view scheme) noexcept;

/// The default port of a special scheme (ftp 21, http 80, https 443, ws 80, wss 443);
/// none for file and every other scheme.
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept;

}  // namespace dorv
