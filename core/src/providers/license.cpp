/*
 * Gives two forms of licence data for output: an id shortened when it is itself the key, and
 * metadata rebuilt as a DictValue. The rebuild recurses through objects and arrays, keeps signed,
 * unsigned and floating numbers in their own types, and turns a value it has no form for into
 * null.
 */
#include "dorv/providers/license.hpp"

#include <nlohmann/json.hpp>

#include "dorv/base/json_reader.hpp"

namespace dorv {

std::optional<std::string> LicenseData::shown_id() const {
    constexpr std::size_t kept = 4;
    auto shown = id();
    // Only an id that is the key gets cut, and only beyond 4 bytes: "ABCDEFGH" shows as "ABCD…",
    // while "ABCD" stays whole.
    if (!shown || !id_is_key() || shown->size() <= kept) return shown;
    shown->resize(kept);
    return *shown + "\u2026";
}

DictValue metadata_dict(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::object: {
            // nlohmann::json keeps objects in a std::map<std::string, ...>, which
            // already orders keys by their bytes.
            DictValue out = DictValue::object();
            for (const auto& [key, member] : value.items()) out[key] = metadata_dict(member);
            return out;
        }
        case nlohmann::json::value_t::array: {
            DictValue out = DictValue::array();
            for (const auto& element : value) out.push_back(metadata_dict(element));
            return out;
        }
        case nlohmann::json::value_t::null:
            return nullptr;
        case nlohmann::json::value_t::boolean:
            return value.get<bool>();
        case nlohmann::json::value_t::number_integer:
            return value.get<std::int64_t>();
        case nlohmann::json::value_t::number_unsigned:
            return value.get<std::uint64_t>();
        case nlohmann::json::value_t::number_float:
            return value.get<double>();
        case nlohmann::json::value_t::string:
            return value.get<std::string>();
        case nlohmann::json::value_t::binary:
            // A binary value can stand for an integer kept as its digits; one without such digits
            // becomes null.
            if (auto digits = exact_integer_text(value)) return exact_integer<DictValue>(*digits);
            return nullptr;
        default:
            return nullptr;
    }
}

}  // namespace dorv
