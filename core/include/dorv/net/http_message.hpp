// The records of one HTTP exchange: the request a provider client builds and the
// answer (CResponse) it gets back, from the network or from the response cache.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorv {

enum class HttpMethod : std::uint8_t { Get, Post, Delete };

// "GET", "POST" or "DELETE".
[[nodiscard]] std::string_view method_name(HttpMethod method);

// Ordered (name, value) pairs, sent exactly as given.
using HeaderList = std::vector<std::pair<std::string, std::string>>;
// Ordered (key, value) pairs, appended to the URL form-encoded.
using QueryList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    // An absolute URL, as text.
    std::string url;
    HeaderList headers;
    QueryList query;
    // Bytes; an empty body sends nothing.
    std::string body;
    // Sent on a new connection that is closed afterwards. libcurl sends a request
    // again by itself when a reused connection turns out closed before any answer,
    // which must not happen to a request that is not idempotent (a count).
    bool fresh_connection = false;
};

// Response headers. Names are held in lower case and compare without regard to
// case; a name may carry several values, kept in arrival order.
class HeaderMap {
public:
    using Entry = std::pair<std::string, std::string>;

    void add(std::string_view name, std::string value);
    // Replaces every value of the name with this one.
    void set(std::string_view name, std::string value);
    // The first value of the name.
    [[nodiscard]] std::optional<std::string_view> get(std::string_view name) const;
    [[nodiscard]] std::vector<std::string_view> get_all(std::string_view name) const;
    [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }
    [[nodiscard]] bool empty() const { return entries_.empty(); }

    bool operator==(const HeaderMap&) const = default;

private:
    std::vector<Entry> entries_;
};

// One answer of a service.
struct CResponse {
    // The URL as sent, normalised, query included (not the target of a redirect).
    std::string url;
    // The request this is the answer to, as a signature over the request names it:
    // the method and URL of the last request sent (after redirects, the last
    // target). An answer read from the cache carries the request it was read for.
    // Neither is written to the cache file.
    std::string final_method;
    std::string final_url;
    std::uint16_t status = 0;
    HeaderMap headers;
    std::string body;
    // Unix seconds when the answer arrived, by the ApiClient's clock (0 from an
    // HttpAgent alone); for a cached answer, the stored value.
    std::int64_t timestamp = 0;
    // Set only on an answer served from the response cache: the key of its entry.
    std::optional<std::string> cache_key;
};

}  // namespace dorv
