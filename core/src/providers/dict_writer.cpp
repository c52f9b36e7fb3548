#include "dorv/providers/dict_writer.hpp"

#include "dorv/base/json_reader.hpp"

namespace dorv {

void DictWriter::tree(const DictValue& value) {
    switch (value.type()) {
        case DictValue::value_t::object:
            begin_object();
            for (const auto& [name, member] : value.items()) {
                key(name);
                tree(member);
            }
            end_object();
            return;
        case DictValue::value_t::array:
            begin_array();
            for (const auto& element : value) tree(element);
            end_array();
            return;
        case DictValue::value_t::boolean:
            return boolean(value.get<bool>());
        case DictValue::value_t::number_integer:
            return signed_integer(value.get<std::int64_t>());
        case DictValue::value_t::number_unsigned:
            return unsigned_integer(value.get<std::uint64_t>());
        case DictValue::value_t::number_float:
            return floating(value.get<double>());
        case DictValue::value_t::string:
            return string(value.get_ref<const std::string&>());
        case DictValue::value_t::binary:
            if (auto digits = exact_integer_text(value)) return big_integer(*digits);
            return null();
        default:
            return null();
    }
}

void DictWriter::metadata(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::object:
            // nlohmann::json keeps objects in a std::map, which already orders
            // keys by their bytes.
            begin_object();
            for (const auto& [name, member] : value.items()) {
                key(name);
                metadata(member);
            }
            end_object();
            return;
        case nlohmann::json::value_t::array:
            begin_array();
            for (const auto& element : value) metadata(element);
            end_array();
            return;
        case nlohmann::json::value_t::boolean:
            return boolean(value.get<bool>());
        case nlohmann::json::value_t::number_integer:
            return signed_integer(value.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned:
            return unsigned_integer(value.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float:
            return floating(value.get<double>());
        case nlohmann::json::value_t::string:
            return string(value.get_ref<const std::string&>());
        case nlohmann::json::value_t::binary:
            if (auto digits = exact_integer_text(value)) return big_integer(*digits);
            return null();
        default:
            return null();
    }
}

void DictValueWriter::big_integer(std::string_view digits) { put(exact_integer<DictValue>(digits)); }

DictValue* DictValueWriter::put(DictValue value) {
    if (open_.empty()) {
        root_ = std::move(value);
        return &root_;
    }
    DictValue& container = *open_.back();
    if (container.is_array()) {
        container.push_back(std::move(value));
        return &container.back();
    }
    DictValue& slot = container[key_];
    slot = std::move(value);
    return &slot;
}

}  // namespace dorv
