// The dictionary form of licence data, and a way to hand it over member by
// member so that a consumer (the Python binding) can build its own objects
// straight from a parsed record, without a tree in between.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "dorv/base/dict_value.hpp"

namespace dorv {
namespace detail {

template <typename Value>
inline constexpr bool is_optional = false;
template <typename Value>
inline constexpr bool is_optional<std::optional<Value>> = true;

}  // namespace detail

// Receives one dictionary as events: containers opened and closed, the name of
// each object member before its value, and the scalar values.
class DictWriter {
public:
    virtual ~DictWriter() = default;

    virtual void begin_object() = 0;
    virtual void end_object() = 0;
    virtual void begin_array() = 0;
    virtual void end_array() = 0;
    // The name of the object member whose value comes next.
    virtual void key(std::string_view name) = 0;
    virtual void string(std::string_view text) = 0;
    virtual void signed_integer(std::int64_t number) = 0;
    virtual void unsigned_integer(std::uint64_t number) = 0;
    virtual void floating(double number) = 0;
    virtual void boolean(bool value) = 0;
    virtual void null() = 0;
    // An integer beyond the 64-bit range, as its decimal digits.
    virtual void big_integer(std::string_view digits) = 0;

    // A whole tree.
    void tree(const DictValue& value);
    // A metadata tree as read from a document: objects with their keys sorted,
    // integers beyond 64 bits exact (what metadata_dict makes of it).
    void metadata(const nlohmann::json& value);

    // A scalar by its type: text, an integer, a boolean, or an optional one of
    // those (null when empty).
    template <typename Value>
    void scalar(const Value& value) {
        if constexpr (detail::is_optional<Value>) {
            if (value) {
                scalar(*value);
            } else {
                null();
            }
        } else if constexpr (std::is_same_v<Value, bool>) {
            boolean(value);
        } else if constexpr (std::is_integral_v<Value> && std::is_signed_v<Value>) {
            signed_integer(value);
        } else if constexpr (std::is_integral_v<Value>) {
            unsigned_integer(value);
        } else {
            string(std::string_view(value));
        }
    }

    // An object member: its name, then its scalar value.
    template <typename Value>
    void member(std::string_view name, const Value& value) {
        key(name);
        scalar(value);
    }

    // A member that is left out when it has no value.
    template <typename Value>
    void member_if_present(std::string_view name, const std::optional<Value>& value) {
        if (value) member(name, *value);
    }

    // A member `name` holding {"id": id}.
    void id_object(std::string_view name, std::string_view id) {
        key(name);
        begin_object();
        member("id", id);
        end_object();
    }
};

}  // namespace dorv
