// Reading JSON documents into records: lenient about unknown members, strict
// about the rest. A member given twice fails with "duplicate field `name`", a
// missing required member with "missing field `name`", and only white space may
// follow the document. A record may also be written as a JSON array of its
// members' values in table order.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "dorv/base/error.hpp"
#include "dorv/base/time.hpp"

namespace dorv {

using Json = nlohmann::json;

// How deeply arrays and objects may nest, counting the document's own value as
// the first level. No vendor needs more, and every tree the readers build stays
// shallow enough for the conversions that walk it recursively.
inline constexpr std::size_t max_json_depth = 64;

// One whole document; a Json error with the reader's message otherwise (also
// for nesting deeper than max_json_depth).
[[nodiscard]] Result<Json> parse_json_document(std::string_view text);

// The reader's events, for readers that take a document apart as they read it
// instead of building its tree (nlohmann's SAX interface). Names and strings
// arrive decoded; number_float also gets the number as written, and an integer
// beyond the 64-bit range comes that way (is_integer_text tells). A handler
// stops the reading by returning false.
class JsonEvents : public nlohmann::json_sax<Json> {
public:
    // read_json_events words the reader's errors itself; handlers never see them.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) final { return false; }
};

// Hands the events of one whole document to `events`, in document order. False
// when the text is no JSON document, nests deeper than max_json_depth, or a
// handler returned false; for the first two, `reader_error` (when given) gets
// the reader's message, as parse_json_document words it.
[[nodiscard]] bool read_json_events(std::string_view text, JsonEvents& events, std::string* reader_error = nullptr);

// True for a number's text without fraction or exponent.
[[nodiscard]] constexpr bool is_integer_text(std::string_view number_text) {
    return number_text.find_first_of(".eE") == std::string_view::npos;
}

// An integer written beyond the 64-bit range keeps its decimal text: the tree
// holds it as a binary value of this subtype, a kind JSON text never produces.
// Typed readers treat it as the floating point number it would otherwise be.
inline constexpr std::uint8_t exact_integer_subtype = 0x49;

// The digits of such an integer (Json or the dictionary form), or none.
template <typename AnyJson>
[[nodiscard]] std::optional<std::string_view> exact_integer_text(const AnyJson& value) {
    if (!value.is_binary()) return std::nullopt;
    const auto& bytes = value.get_binary();
    if (!bytes.has_subtype() || bytes.subtype() != exact_integer_subtype) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

template <typename AnyJson>
[[nodiscard]] AnyJson exact_integer(std::string_view digits) {
    return AnyJson::binary(typename AnyJson::binary_t::container_type(digits.begin(), digits.end()),
                           exact_integer_subtype);
}

// A view of one record (object or array form) with its members in table order.
class Record {
public:
    // Fails with "invalid type: ..., expected <what>" when the value is neither
    // an object nor an array.
    [[nodiscard]] static Result<Record> of(const Json& value, std::string_view what,
                                           std::initializer_list<std::string_view> members);

    // The member's value, or nullptr when it is absent.
    [[nodiscard]] const Json* get(std::string_view name) const;

    [[nodiscard]] Result<const Json*> required(std::string_view name) const;
    [[nodiscard]] Result<std::string> required_string(std::string_view name) const;
    [[nodiscard]] Result<std::optional<std::string>> optional_string(std::string_view name) const;
    [[nodiscard]] Result<Instant> required_instant(std::string_view name) const;
    [[nodiscard]] Result<std::optional<Instant>> optional_instant(std::string_view name) const;
    [[nodiscard]] Result<std::uint64_t> required_u64(std::string_view name) const;
    [[nodiscard]] Result<std::int64_t> required_i64(std::string_view name) const;
    [[nodiscard]] Result<std::optional<std::int64_t>> optional_i64(std::string_view name) const;
    [[nodiscard]] Result<bool> required_bool(std::string_view name) const;
    [[nodiscard]] Result<std::optional<bool>> optional_bool(std::string_view name) const;
    // A JSON object (absent -> empty object; null rejected).
    [[nodiscard]] Result<Json> object_or_empty(std::string_view name) const;

private:
    Record(const Json* value, std::vector<std::string_view> members) : value_(value), members_(std::move(members)) {}
    const Json* value_;
    std::vector<std::string_view> members_;
};

[[nodiscard]] std::string json_type_description(const Json& value);
[[nodiscard]] CoreError invalid_type(const Json& value, std::string_view expected, std::string_view name);

// The elements of a sequence, each read by `read_element` (Json -> Result);
// "invalid type: ..., expected a sequence for `name`" when the value is none.
template <typename ReadElement>
[[nodiscard]] auto read_sequence(const Json& value, std::string_view name, ReadElement read_element)
    -> Result<std::vector<typename std::invoke_result_t<ReadElement&, const Json&>::value_type>> {
    if (!value.is_array()) return fail(invalid_type(value, "a sequence", name));
    std::vector<typename std::invoke_result_t<ReadElement&, const Json&>::value_type> elements;
    elements.reserve(value.size());
    for (const auto& element : value) {
        DORV_TRY(item, read_element(element));
        elements.push_back(std::move(item));
    }
    return elements;
}

// Scalars outside a record.
[[nodiscard]] Result<std::string> as_string(const Json& value, std::string_view name);
[[nodiscard]] Result<Instant> as_instant(const Json& value, std::string_view name);

// Compact JSON text of a value (for request bodies and stored records).
[[nodiscard]] std::string compact(const Json& value);

}  // namespace dorv
