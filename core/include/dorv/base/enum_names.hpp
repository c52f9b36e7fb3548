// An enumeration's names as an array in the order its enumerators are
// declared (the first one is 0, the next 1, ...): the one place each name is
// spelled, read in both directions.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace dorv {

template <std::size_t count>
using EnumNames = std::array<std::string_view, count>;

// The name of `value`, or `fallback` for a value beyond the table.
template <typename Enum, std::size_t count>
[[nodiscard]] constexpr std::string_view enum_name(const EnumNames<count>& names, Enum value,
                                                   std::string_view fallback) {
    const auto index = static_cast<std::size_t>(value);
    return index < count ? names[index] : fallback;
}

// The enumerator called `name`, or none.
template <typename Enum, std::size_t count>
[[nodiscard]] constexpr std::optional<Enum> enum_value(const EnumNames<count>& names, std::string_view name) {
    for (std::size_t index = 0; index < count; ++index) {
        if (names[index] == name) return static_cast<Enum>(index);
    }
    return std::nullopt;
}

}  // namespace dorv
