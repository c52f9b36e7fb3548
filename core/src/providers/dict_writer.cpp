#include "dorv/providers/dict_writer.hpp"

#include <nlohmann/json.hpp>

#include "dorv/base/json_reader.hpp"
#include "providers/dict_value_writer.hpp"

namespace dorv {

namespace {

// Either JSON type: the dictionary form keeps its members in their order, and
// nlohmann::json keeps a document's objects in a std::map, which already orders
// keys by their bytes.
template <typename AnyJson>
void write_tree(DictWriter& out, const AnyJson& value) {
    switch (value.type()) {
        case AnyJson::value_t::object:
            out.begin_object();
            for (const auto& [name, member] : value.items()) {
                out.key(name);
                write_tree(out, member);
            }
            out.end_object();
            return;
        case AnyJson::value_t::array:
            out.begin_array();
            for (const auto& element : value) write_tree(out, element);
            out.end_array();
            return;
        case AnyJson::value_t::boolean:
            return out.boolean(value.template get<bool>());
        case AnyJson::value_t::number_integer:
            return out.signed_integer(value.template get<std::int64_t>());
        case AnyJson::value_t::number_unsigned:
            return out.unsigned_integer(value.template get<std::uint64_t>());
        case AnyJson::value_t::number_float:
            return out.floating(value.template get<double>());
        case AnyJson::value_t::string:
            return out.string(value.template get_ref<const std::string&>());
        case AnyJson::value_t::binary:
            if (auto digits = exact_integer_text(value)) return out.big_integer(*digits);
            return out.null();
        default:
            return out.null();
    }
}

}  // namespace

void DictWriter::tree(const DictValue& value) { write_tree(*this, value); }

void DictWriter::metadata(const nlohmann::json& value) { write_tree(*this, value); }

void DictValueWriter::big_integer(std::string_view digits) { tree_.put(exact_integer<DictValue>(digits)); }

}  // namespace dorv
