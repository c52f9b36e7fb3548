#include "dorv/net/http_message.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "dorv/base/ascii.hpp"
#include "dorv/base/enum_names.hpp"
#include "dorv/net/http.hpp"
#include "net/request_building.hpp"

namespace dorv {
namespace {

constexpr EnumNames<3> method_names{"GET", "POST", "DELETE"};
static_assert(method_names.size() == static_cast<std::size_t>(HttpMethod::Delete) + 1);

}  // namespace

std::string_view method_name(HttpMethod method) { return enum_name(method_names, method, "GET"); }

void HeaderMap::add(std::string_view name, std::string value) {
    entries_.emplace_back(ascii_lowercase(name), std::move(value));
}

void HeaderMap::set(std::string_view name, std::string value) {
    std::erase_if(entries_, [&](const Entry& entry) { return ascii_iequals(entry.first, name); });
    add(name, std::move(value));
}

std::optional<std::string_view> HeaderMap::get(std::string_view name) const {
    for (const auto& [key, value] : entries_) {
        if (ascii_iequals(key, name)) return value;
    }
    return std::nullopt;
}

std::vector<std::string_view> HeaderMap::get_all(std::string_view name) const {
    std::vector<std::string_view> values;
    for (const auto& [key, value] : entries_) {
        if (ascii_iequals(key, name)) values.emplace_back(value);
    }
    return values;
}

CoreError server_unavailable(std::uint16_t status) {
    return CoreError::service(fmt::format("The license server is unavailable (HTTP {}).", status), std::nullopt,
                              status);
}

}  // namespace dorv
