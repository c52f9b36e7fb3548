// The cache file format: one compact JSON object, members in the order timestamp,
// body_bytes, url, headers, status. Bodies may be megabytes (one array element per
// byte), so both directions stream instead of building a JSON tree.
#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "dorv/base/json_reader.hpp"
#include "dorv/net/response_cache.hpp"

namespace dorv {
namespace {

bool is_storable_header_text(std::string_view text) {
    for (unsigned char c : text) {
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    }
    return true;
}

void append_json_string(std::string& out, std::string_view text) {
    out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Decimal text of every byte value, so the body is written without formatting calls.
const std::array<std::string, 256>& byte_texts() {
    static const std::array<std::string, 256> texts = [] {
        std::array<std::string, 256> made;
        for (int i = 0; i < 256; ++i) made[i] = std::to_string(i);
        return made;
    }();
    return texts;
}

// Reads the five members straight into a CResponse from the reader's events.
// Unknown members are skipped; a known member given twice or of the wrong type
// rejects the file.
class CacheEntryReader : public JsonEvents {
public:
    [[nodiscard]] std::optional<CResponse> finish() {
        if (seen_ != all_members) return std::nullopt;
        return std::move(response_);
    }

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }

    bool number_integer(number_integer_t value) override {
        if (skip_depth_ > 0) return true;
        if (place_ == Place::Top && member_ == Member::Timestamp) return take(value);
        return member_ == Member::Other && place_ == Place::Top;
    }

    bool number_unsigned(number_unsigned_t value) override {
        if (skip_depth_ > 0) return true;
        if (place_ == Place::Body) {
            if (value > 255) return false;
            response_.body.push_back(static_cast<char>(static_cast<unsigned char>(value)));
            return true;
        }
        if (place_ != Place::Top) return false;
        switch (member_) {
            case Member::Timestamp:
                if (value > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) return false;
                return take(static_cast<std::int64_t>(value));
            case Member::Status:
                if (value > std::numeric_limits<std::uint16_t>::max()) return false;
                response_.status = static_cast<std::uint16_t>(value);
                return true;
            case Member::Other:
                return true;
            default:
                return false;
        }
    }

    bool string(string_t& value) override {
        if (skip_depth_ > 0) return true;
        if (place_ == Place::Headers) {
            response_.headers.add(header_name_, std::move(value));
            return true;
        }
        if (place_ != Place::Top) return false;
        if (member_ == Member::Url) {
            response_.url = std::move(value);
            return true;
        }
        return member_ == Member::Other;
    }

    bool start_object(std::size_t) override {
        if (skip_depth_ > 0 || (place_ == Place::Top && member_ == Member::Other)) return ++skip_depth_, true;
        if (place_ == Place::Outside) return place_ = Place::Top, true;
        if (place_ == Place::Top && member_ == Member::Headers) return place_ = Place::Headers, true;
        return false;
    }

    bool end_object() override {
        if (skip_depth_ > 0) return --skip_depth_, true;
        if (place_ == Place::Headers) return place_ = Place::Top, true;
        place_ = Place::Done;
        return true;
    }

    bool start_array(std::size_t) override {
        if (skip_depth_ > 0 || (place_ == Place::Top && member_ == Member::Other)) return ++skip_depth_, true;
        if (place_ == Place::Top && member_ == Member::BodyBytes) return place_ = Place::Body, true;
        return false;
    }

    bool end_array() override {
        if (skip_depth_ > 0) return --skip_depth_, true;
        place_ = Place::Top;
        return true;
    }

    bool key(string_t& name) override {
        if (skip_depth_ > 0) return true;
        if (place_ == Place::Headers) {
            header_name_ = std::move(name);
            return true;
        }
        member_ = member_named(name);
        if (member_ == Member::Other) return true;
        unsigned bit = 1u << static_cast<unsigned>(member_);
        if ((seen_ & bit) != 0) return false;
        seen_ |= bit;
        return true;
    }

private:
    enum class Member : unsigned { Timestamp, BodyBytes, Url, Headers, Status, Other };
    enum class Place { Outside, Top, Body, Headers, Done };
    static constexpr unsigned all_members = 0b11111;

    static Member member_named(std::string_view name) {
        if (name == "timestamp") return Member::Timestamp;
        if (name == "body_bytes") return Member::BodyBytes;
        if (name == "url") return Member::Url;
        if (name == "headers") return Member::Headers;
        if (name == "status") return Member::Status;
        return Member::Other;
    }

    // Scalars are only welcome as values of members this reader does not use.
    bool scalar() const { return skip_depth_ > 0 || (place_ == Place::Top && member_ == Member::Other); }

    bool take(std::int64_t timestamp) {
        response_.timestamp = timestamp;
        return true;
    }

    CResponse response_;
    Place place_ = Place::Outside;
    Member member_ = Member::Other;
    unsigned seen_ = 0;
    std::size_t skip_depth_ = 0;
    std::string header_name_;
};

}  // namespace

std::string serialize_cache_entry(const CResponse& response) {
    const auto& texts = byte_texts();
    std::string out;
    out.reserve(128 + response.url.size() + 4 * response.body.size());
    out += "{\"timestamp\":";
    out += std::to_string(response.timestamp);
    out += ",\"body_bytes\":[";
    for (std::size_t i = 0; i < response.body.size(); ++i) {
        if (i != 0) out.push_back(',');
        out += texts[static_cast<unsigned char>(response.body[i])];
    }
    out += "],\"url\":";
    append_json_string(out, response.url);
    // One member per name; of repeated headers the value stored last wins.
    nlohmann::ordered_json headers = nlohmann::ordered_json::object();
    for (const auto& [name, value] : response.headers.entries()) {
        if (is_storable_header_text(name) && is_storable_header_text(value)) headers[name] = value;
    }
    out += ",\"headers\":";
    out += headers.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    out += ",\"status\":";
    out += std::to_string(response.status);
    out += '}';
    return out;
}

std::optional<CResponse> parse_cache_entry(std::string_view text) {
    CacheEntryReader reader;
    if (!read_json_events(text, reader)) return std::nullopt;
    return reader.finish();
}

}  // namespace dorv
