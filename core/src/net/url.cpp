// dorv::parse_url: the URL Standard's basic URL parser (without state override) and the
// URL serialiser. Hosts are parsed in url_host.cpp.
//
// The parser walks UTF-8 code units rather than code points. Every delimiter the state
// machine looks at is ASCII, and UTF-8 percent-encoding a code point is the same as
// percent-encoding each of its bytes, so the result is identical once the input is
// well-formed UTF-8 (prepare_input sees to that).
#include "dorv/net/url.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "dorv/base/ascii.hpp"
#include "dorv/base/unicode.hpp"

namespace dorv {
namespace detail {
namespace {

constexpr int eof = -1;

std::unexpected<UrlError> fail(const char* message) { return std::unexpected(UrlError{message}); }

constexpr bool is_ascii_alpha(int c) noexcept { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool is_ascii_digit(int c) noexcept { return c >= '0' && c <= '9'; }

// ---- Percent-encode sets --------------------------------------------------------------

// One bit per percent-encode set of the URL Standard. All of them contain the C0 control
// percent-encode set (C0 controls and everything above '~').
enum EncodeSet : std::uint8_t {
    c0_control_set = 1U << 0,
    fragment_set = 1U << 1,
    query_set = 1U << 2,
    special_query_set = 1U << 3,
    path_set = 1U << 4,
    userinfo_set = 1U << 5,
};

constexpr std::array<std::uint8_t, 256> encode_table = [] {
    std::array<std::uint8_t, 256> table{};
    const auto add = [&table](unsigned sets, std::string_view chars) {
        for (char c : chars) table[static_cast<unsigned char>(c)] |= static_cast<std::uint8_t>(sets);
    };
    for (unsigned c = 0; c < 256; ++c) {
        if (c < 0x20 || c > 0x7E) table[c] = 0x3F;
    }
    add(fragment_set, " \"<>`");
    // query set; special-query adds '\''; path adds ? ^ ` { }; userinfo adds / : ; = @ [ \ ] |
    add(query_set | special_query_set | path_set | userinfo_set, " \"#<>");
    add(special_query_set, "'");
    add(path_set | userinfo_set, "?^`{}");
    add(userinfo_set, "/:;=@[\\]|");
    return table;
}();

void percent_encode_into(std::string& out, int c, EncodeSet set) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const auto byte = static_cast<unsigned char>(c);
    if ((encode_table[byte] & set) != 0) {
        out.push_back('%');
        out.push_back(hex[byte >> 4]);
        out.push_back(hex[byte & 0xF]);
    } else {
        out.push_back(static_cast<char>(byte));
    }
}

// ---- Input clean-up -------------------------------------------------------------------

constexpr bool is_tab_or_newline(int c) noexcept { return c == '\t' || c == '\n' || c == '\r'; }

// Drops ASCII tabs and newlines and replaces ill-formed UTF-8 with U+FFFD (one per maximal
// ill-formed subsequence, as a UTF-8 decoder does). Returns `in` itself when it is clean.
std::string_view clean_code_units(std::string_view in, std::string& storage) {
    bool clean = true;
    for (unsigned char c : in) {
        if (is_tab_or_newline(c) || c >= 0x80) {
            clean = false;
            break;
        }
    }
    if (clean) return in;
    // Tabs and newlines are ASCII, never part of an ill-formed sequence: removing
    // them after the repair gives what removing them while decoding would.
    storage = repair_utf8(in);
    std::erase_if(storage, [](char c) { return is_tab_or_newline(c); });
    return storage;
}

// basic URL parser steps 1-2: trim leading and trailing C0 controls and spaces, then drop
// all tabs and newlines.
std::string_view prepare_input(std::string_view in, std::string& storage) {
    std::size_t begin = 0;
    std::size_t end = in.size();
    while (begin < end && static_cast<unsigned char>(in[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(in[end - 1]) <= 0x20) --end;
    return clean_code_units(in.substr(begin, end - begin), storage);
}

// ---- Path helpers ---------------------------------------------------------------------

// A Windows drive letter: an ASCII alpha followed by ':' or '|'.
constexpr bool is_windows_drive_letter(std::string_view s) noexcept {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// "Starts with a Windows drive letter": a drive letter that ends the string or is
// followed by '/', '\', '?' or '#'.
constexpr bool starts_with_windows_drive_letter(std::string_view s) noexcept {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Strips one "." or "%2e" (any case) off the front of `s`.
constexpr bool consume_dot(std::string_view& s) noexcept {
    if (s.starts_with('.')) {
        s.remove_prefix(1);
        return true;
    }
    if (s.size() >= 3 && s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E')) {
        s.remove_prefix(3);
        return true;
    }
    return false;
}

constexpr bool is_single_dot_segment(std::string_view s) noexcept { return consume_dot(s) && s.empty(); }

constexpr bool is_double_dot_segment(std::string_view s) noexcept {
    return consume_dot(s) && consume_dot(s) && s.empty();
}

// The first segment of a serialised path is a normalized Windows drive letter ("/C:...").
constexpr bool first_segment_is_drive(std::string_view path) noexcept {
    return path.size() >= 3 && path[0] == '/' && is_ascii_alpha(path[1]) && path[2] == ':' &&
           (path.size() == 3 || path[3] == '/');
}

}  // namespace

// The basic URL parser as a state machine over the cleaned input. One instance parses one
// URL.
class UrlParser {
public:
    explicit UrlParser(const Url* base) noexcept : base_(base) {}

    [[nodiscard]] std::expected<Url, UrlError> parse(std::string_view raw);

    static void encode_query(std::string& out, std::string_view in, bool special) {
        for (char c : in) percent_encode_into(out, c, special ? special_query_set : query_set);
    }

private:
    // The states of the URL Standard's basic URL parser. The hostname state is the host
    // state without state override, so it is not listed.
    enum class State : std::uint8_t {
        scheme_start,
        scheme,
        no_scheme,
        special_relative_or_authority,
        path_or_authority,
        relative,
        relative_slash,
        special_authority_slashes,
        special_authority_ignore_slashes,
        authority,
        host,
        port,
        file,
        file_slash,
        file_host,
        path_start,
        path,
        opaque_path,
        query,
        fragment,
    };

    void set_scheme(std::string scheme) {
        url_.scheme_ = std::move(scheme);
        url_.special_ = is_special_scheme(url_.scheme_);
    }
    void copy_scheme_from_base() {
        url_.scheme_ = base_->scheme_;
        url_.special_ = base_->special_;
    }
    void copy_host_from_base() {
        url_.host_ = base_->host_;
        url_.host_kind_ = base_->host_kind_;
    }
    void copy_authority_from_base() {
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        copy_host_from_base();
        url_.port_ = base_->port_;
    }
    [[nodiscard]] bool is_file() const noexcept { return url_.scheme_ == "file"; }

    [[nodiscard]] std::expected<void, UrlError> set_host(std::string_view input) {
        auto host = parse_host(input, !url_.special_);
        if (!host) return std::unexpected(std::move(host.error()));
        url_.host_ = std::move(host->serialized);
        url_.host_kind_ = host->kind;
        return {};
    }

    // shorten a URL's path: drop the last segment, except a file URL's lone drive letter.
    void shorten_path() {
        std::string& path = url_.path_;
        if (is_file() && path.size() == 3 && first_segment_is_drive(path)) return;
        if (const auto slash = path.rfind('/'); slash != std::string::npos) path.erase(slash);
    }

    const Url* base_;
    Url url_;
};

std::expected<Url, UrlError> UrlParser::parse(std::string_view raw) {
    std::string storage;
    const std::string_view in = prepare_input(raw, storage);
    const auto size = static_cast<std::ptrdiff_t>(in.size());

    State state = State::scheme_start;
    std::string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    Url& url = url_;

    for (std::ptrdiff_t pointer = 0;; ++pointer) {
        const int c = pointer < size ? static_cast<unsigned char>(in[pointer]) : eof;
        // The input after c.
        const auto remaining = [&] { return in.substr(static_cast<std::size_t>(std::min(pointer + 1, size))); };
        // '\' counts as '/' in special URLs.
        const bool is_slash = c == '/' || (url.special_ && c == '\\');
        const bool ends_authority = c == eof || is_slash || c == '?' || c == '#';

        switch (state) {
            case State::scheme_start:
                // An ASCII alpha starts a scheme; anything else means there is none.
                if (is_ascii_alpha(c)) {
                    buffer.push_back(ascii_lower(static_cast<char>(c)));
                    state = State::scheme;
                } else {
                    state = State::no_scheme;
                    --pointer;
                }
                break;

            case State::scheme:
                // Collect [a-z0-9+.-] up to ':'. Any other code point means the input has no
                // scheme after all: start over in the no scheme state.
                if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer.push_back(ascii_lower(static_cast<char>(c)));
                } else if (c == ':') {
                    set_scheme(std::exchange(buffer, {}));
                    if (is_file()) {
                        state = State::file;
                    } else if (url.special_ && base_ != nullptr && base_->scheme_ == url.scheme_) {
                        state = State::special_relative_or_authority;
                    } else if (url.special_) {
                        state = State::special_authority_slashes;
                    } else if (remaining().starts_with('/')) {
                        state = State::path_or_authority;
                        ++pointer;
                    } else {
                        url.opaque_path_ = true;
                        state = State::opaque_path;
                    }
                } else {
                    buffer.clear();
                    state = State::no_scheme;
                    pointer = -1;
                }
                break;

            case State::no_scheme:
                // A relative reference: it needs a base, and a base with an opaque path only
                // takes a fragment.
                if (base_ == nullptr) return fail("relative URL without a base");
                if (base_->opaque_path_) {
                    if (c != '#') return fail("relative URL against a base with an opaque path");
                    copy_scheme_from_base();
                    url.path_ = base_->path_;
                    url.opaque_path_ = true;
                    url.query_ = base_->query_;
                    url.fragment_.emplace();
                    state = State::fragment;
                } else {
                    state = base_->scheme_ == "file" ? State::file : State::relative;
                    --pointer;
                }
                break;

            case State::special_relative_or_authority:
                // "http:" against an http base: "//" starts an authority, else it is relative.
                if (c == '/' && remaining().starts_with('/')) {
                    state = State::special_authority_ignore_slashes;
                    ++pointer;
                } else {
                    state = State::relative;
                    --pointer;
                }
                break;

            case State::path_or_authority:
                // Non-special "scheme:/": a second '/' starts an authority.
                if (c == '/') {
                    state = State::authority;
                } else {
                    state = State::path;
                    --pointer;
                }
                break;

            case State::relative:
                // Start from the base; c decides how much of it is kept.
                copy_scheme_from_base();
                if (c == '/' || (url.special_ && c == '\\')) {
                    state = State::relative_slash;
                } else {
                    copy_authority_from_base();
                    url.path_ = base_->path_;
                    url.query_ = base_->query_;
                    if (c == '?') {
                        url.query_.emplace();
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment_.emplace();
                        state = State::fragment;
                    } else if (c != eof) {
                        url.query_.reset();
                        shorten_path();
                        state = State::path;
                        --pointer;
                    }
                }
                break;

            case State::relative_slash:
                // "/x" keeps the base's authority, "//x" replaces it.
                if (url.special_ && (c == '/' || c == '\\')) {
                    state = State::special_authority_ignore_slashes;
                } else if (c == '/') {
                    state = State::authority;
                } else {
                    copy_authority_from_base();
                    state = State::path;
                    --pointer;
                }
                break;

            case State::special_authority_slashes:
                // Expect "//" after a special scheme, but carry on without it.
                if (c == '/' && remaining().starts_with('/')) {
                    ++pointer;
                } else {
                    --pointer;
                }
                state = State::special_authority_ignore_slashes;
                break;

            case State::special_authority_ignore_slashes:
                // Skip any further slashes and backslashes.
                if (c != '/' && c != '\\') {
                    state = State::authority;
                    --pointer;
                }
                break;

            case State::authority:
                // Everything up to the last '@' is credentials; then rewind and parse the host.
                if (c == '@') {
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (char code_unit : buffer) {
                        if (code_unit == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        percent_encode_into(password_token_seen ? url.password_ : url.username_, code_unit,
                                            userinfo_set);
                    }
                    buffer.clear();
                } else if (ends_authority) {
                    if (at_sign_seen && buffer.empty()) return fail("empty host");
                    pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::host;
                } else {
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::host:
                // The host runs to a ':' outside "[...]" or to the end of the authority.
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return fail("empty host");
                    if (auto set = set_host(buffer); !set) return std::unexpected(std::move(set.error()));
                    buffer.clear();
                    state = State::port;
                } else if (ends_authority) {
                    --pointer;
                    if (url.special_ && buffer.empty()) return fail("empty host");
                    if (auto set = set_host(buffer); !set) return std::unexpected(std::move(set.error()));
                    buffer.clear();
                    state = State::path_start;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::port:
                // Decimal digits up to the end of the authority; the default port is dropped.
                if (is_ascii_digit(c)) {
                    buffer.push_back(static_cast<char>(c));
                } else if (ends_authority) {
                    if (!buffer.empty()) {
                        std::uint32_t port = 0;
                        for (char digit : buffer) {
                            port = port * 10 + static_cast<std::uint32_t>(digit - '0');
                            if (port > 65535) return fail("port number out of range");
                        }
                        if (default_port(url.scheme_) == port) {
                            url.port_.reset();
                        } else {
                            url.port_ = static_cast<std::uint16_t>(port);
                        }
                        buffer.clear();
                    }
                    state = State::path_start;
                    --pointer;
                } else {
                    return fail("invalid port number");
                }
                break;

            case State::file:
                // "file:" — an empty host unless a file base provides one.
                set_scheme("file");
                url.host_.clear();
                url.host_kind_ = HostKind::empty;
                if (c == '/' || c == '\\') {
                    state = State::file_slash;
                } else if (base_ != nullptr && base_->scheme_ == "file") {
                    copy_host_from_base();
                    url.path_ = base_->path_;
                    url.query_ = base_->query_;
                    if (c == '?') {
                        url.query_.emplace();
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment_.emplace();
                        state = State::fragment;
                    } else if (c != eof) {
                        url.query_.reset();
                        // A drive letter replaces the base's path instead of resolving against it.
                        if (!starts_with_windows_drive_letter(in.substr(static_cast<std::size_t>(pointer)))) {
                            shorten_path();
                        } else {
                            url.path_.clear();
                        }
                        state = State::path;
                        --pointer;
                    }
                } else {
                    state = State::path;
                    --pointer;
                }
                break;

            case State::file_slash:
                // "file:/x": keep the base's host, and its drive letter unless x brings one.
                if (c == '/' || c == '\\') {
                    state = State::file_host;
                } else {
                    if (base_ != nullptr && base_->scheme_ == "file") {
                        copy_host_from_base();
                        if (!starts_with_windows_drive_letter(in.substr(static_cast<std::size_t>(pointer))) &&
                            first_segment_is_drive(base_->path_)) {
                            url.path_.append(base_->path_, 0, 3);
                        }
                    }
                    state = State::path;
                    --pointer;
                }
                break;

            case State::file_host:
                // "file://host/": a drive letter in the host position is really the first path
                // segment; "localhost" means the empty host.
                if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --pointer;
                    if (is_windows_drive_letter(buffer)) {
                        // buffer is deliberately kept: the path state continues with it.
                        state = State::path;
                    } else if (buffer.empty()) {
                        url.host_.clear();
                        url.host_kind_ = HostKind::empty;
                        state = State::path_start;
                    } else {
                        if (auto set = set_host(buffer); !set) return std::unexpected(std::move(set.error()));
                        if (url.host_ == "localhost") {
                            url.host_.clear();
                            url.host_kind_ = HostKind::empty;
                        }
                        buffer.clear();
                        state = State::path_start;
                    }
                } else {
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::path_start:
                // After the authority: special URLs always have a path; others may go straight to
                // a query or fragment.
                if (url.special_) {
                    state = State::path;
                    if (c != '/' && c != '\\') --pointer;
                } else if (c == '?') {
                    url.query_.emplace();
                    state = State::query;
                } else if (c == '#') {
                    url.fragment_.emplace();
                    state = State::fragment;
                } else if (c != eof) {
                    state = State::path;
                    if (c != '/') --pointer;
                }
                break;

            case State::path:
                // Segments end at '/' (and '\' for special URLs); "." and ".." (also as %2e) are
                // resolved as they complete.
                if (c == eof || is_slash || c == '?' || c == '#') {
                    if (is_double_dot_segment(buffer)) {
                        shorten_path();
                        if (!is_slash) url.path_.push_back('/');
                    } else if (is_single_dot_segment(buffer)) {
                        if (!is_slash) url.path_.push_back('/');
                    } else {
                        if (is_file() && url.path_.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
                        url.path_.push_back('/');
                        url.path_ += buffer;
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query_.emplace();
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment_.emplace();
                        state = State::fragment;
                    }
                } else {
                    percent_encode_into(buffer, c, path_set);
                }
                break;

            case State::opaque_path:
                // Everything up to '?' or '#', C0-control-encoded; a space just before '?' or '#'
                // is encoded so that it survives removing the query or fragment.
                if (c == '?') {
                    url.query_.emplace();
                    state = State::query;
                } else if (c == '#') {
                    url.fragment_.emplace();
                    state = State::fragment;
                } else if (c == ' ') {
                    const auto rest = remaining();
                    url.path_ += rest.starts_with('?') || rest.starts_with('#') ? "%20" : " ";
                } else if (c != eof) {
                    percent_encode_into(url.path_, c, c0_control_set);
                }
                break;

            case State::query:
                // Query percent-encode set, plus '\'' for special URLs.
                if (c == '#') {
                    url.fragment_.emplace();
                    state = State::fragment;
                } else if (c != eof) {
                    percent_encode_into(*url.query_, c, url.special_ ? special_query_set : query_set);
                }
                break;

            case State::fragment:
                if (c != eof) percent_encode_into(*url.fragment_, c, fragment_set);
                break;
        }

        if (pointer >= size) break;
    }
    return std::move(url_);
}

}  // namespace detail

// ---- Url --------------------------------------------------------------------------------

std::string Url::host() const {
    if (!port_) return host_;
    return host_ + ':' + std::to_string(*port_);
}

std::optional<std::uint16_t> Url::port_or_default() const noexcept { return port_ ? port_ : default_port(scheme_); }

// The URL serialiser.
std::string Url::href() const {
    std::string out;
    out.reserve(scheme_.size() + username_.size() + password_.size() + host_.size() + path_.size() +
                (query_ ? query_->size() : 0) + (fragment_ ? fragment_->size() : 0) + 16);
    out += scheme_;
    out.push_back(':');
    if (host_kind_ != HostKind::none) {
        out += "//";
        if (has_credentials()) {
            out += username_;
            if (!password_.empty()) {
                out.push_back(':');
                out += password_;
            }
            out.push_back('@');
        }
        out += host_;
        if (port_) {
            out.push_back(':');
            out += std::to_string(*port_);
        }
    } else if (!opaque_path_ && path_.starts_with("//")) {
        // Without "/." a path starting with an empty segment would read back as a host.
        out += "/.";
    }
    out += path_;
    if (query_) {
        out.push_back('?');
        out += *query_;
    }
    if (fragment_) {
        out.push_back('#');
        out += *fragment_;
    }
    return out;
}

std::string Url::protocol() const { return scheme_ + ':'; }

std::string Url::search() const {
    if (!query_ || query_->empty()) return {};
    return '?' + *query_;
}

std::string Url::hash() const {
    if (!fragment_ || fragment_->empty()) return {};
    return '#' + *fragment_;
}

void Url::set_query(std::optional<std::string_view> query) {
    if (!query) {
        query_.reset();
        return;
    }
    std::string storage;
    const std::string_view cleaned = detail::clean_code_units(*query, storage);
    std::string encoded;
    encoded.reserve(cleaned.size());
    detail::UrlParser::encode_query(encoded, cleaned, special_);
    query_ = std::move(encoded);
}

// ---- Free functions -------------------------------------------------------------------

std::expected<Url, UrlError> parse_url(std::string_view input, const Url* base) {
    return detail::UrlParser(base).parse(input);
}

std::expected<Url, UrlError> parse_url(std::string_view input, std::string_view base) {
    const auto parsed_base = parse_url(base);
    if (!parsed_base) return std::unexpected(parsed_base.error());
    return parse_url(input, &*parsed_base);
}

bool is_special_scheme(std::string_view scheme) noexcept {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

}  // namespace dorv
