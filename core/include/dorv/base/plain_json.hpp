// Plain JSON read without the full reader (dorv/base/json_reader.hpp): most
// documents licences carry are objects and arrays of strings without escapes,
// integers and literals, and reading those directly costs a fraction of the
// full reader's lexer. Anything outside that subset, valid or not, is left to
// the full reader, which has the complete answer and every error message;
// where both read a text, they agree.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "dorv/base/json_reader.hpp"

namespace dorv {

// The commonest shape of a small envelope, read without building a tree: one
// object whose members are strings without escapes (printable ASCII only),
// true, false, null or integers of at most 18 digits, no name given twice,
// white space only around it. Gives the members in text order, string contents
// without their quotes, other values as written; std::nullopt for any other
// text, which the caller then reads with parse_json_document.
struct PlainMember {
    std::string_view name;
    std::string_view value;
    bool is_string = false;
};
struct PlainObject {
    static constexpr std::size_t max_members = 8;
    std::array<PlainMember, max_members> members{};
    std::size_t size = 0;

    // The member's string contents, or none when absent or not a string.
    [[nodiscard]] std::optional<std::string_view> string(std::string_view name) const;
};
[[nodiscard]] std::optional<PlainObject> read_plain_object(std::string_view text);

// The same subset for a whole document, with objects and arrays nested up to
// max_json_depth: its tree, or std::nullopt. parse_json_document tries this
// first.
[[nodiscard]] std::optional<Json> read_plain_document(std::string_view text);

}  // namespace dorv
