#include "dorv/base/json_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "dorv/base/plain_json.hpp"
#include "dorv/base/tree_builder.hpp"

namespace dorv {
namespace {

std::string reader_message(const std::exception& e) {
    std::string_view text = e.what();
    // nlohmann prefixes its messages with "[json.exception.<kind>.<id>] ".
    if (!text.empty() && text.front() == '[') {
        if (auto close = text.find("] "); close != std::string_view::npos) text.remove_prefix(close + 2);
    }
    return std::string(text);
}

// Passes the events on to the handler, stops at nesting deeper than
// max_json_depth and keeps the reader's message of a text that is no document.
class DepthLimit : public nlohmann::json_sax<Json> {
public:
    explicit DepthLimit(JsonEvents& events) : events_(events) {}
    [[nodiscard]] const std::string& error() const { return error_; }

    bool null() override { return events_.null(); }
    bool boolean(bool value) override { return events_.boolean(value); }
    bool number_integer(number_integer_t value) override { return events_.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) override { return events_.number_unsigned(value); }
    bool number_float(number_float_t value, const string_t& text) override { return events_.number_float(value, text); }
    bool string(string_t& value) override { return events_.string(value); }
    bool binary(binary_t& value) override { return events_.binary(value); }
    bool key(string_t& name) override { return events_.key(name); }

    bool start_object(std::size_t size) override { return deeper() && events_.start_object(size); }
    bool start_array(std::size_t size) override { return deeper() && events_.start_array(size); }
    bool end_object() override {
        --depth_;
        return events_.end_object();
    }
    bool end_array() override {
        --depth_;
        return events_.end_array();
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        error_ = reader_message(e);
        return false;
    }

private:
    bool deeper() {
        if (depth_ == max_json_depth) {
            error_ = fmt::format("nesting deeper than {} levels", max_json_depth);
            return false;
        }
        ++depth_;
        return true;
    }

    JsonEvents& events_;
    std::size_t depth_ = 0;
    std::string error_;
};

// Builds the tree from the reader's events without recursion. It stops at a
// member given twice, and keeps integers beyond the 64-bit range exact.
class DocumentBuilder : public JsonEvents {
public:
    [[nodiscard]] Json take_document() { return tree_.take(); }
    [[nodiscard]] const std::string& error() const { return error_; }

    bool null() override { return place(Json(nullptr)); }
    bool boolean(bool value) override { return place(Json(value)); }
    bool number_integer(number_integer_t value) override { return place(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return place(Json(value)); }
    bool number_float(number_float_t value, const string_t& text) override {
        return place(is_integer_text(text) ? exact_integer<Json>(text) : Json(value));
    }
    bool string(string_t& value) override { return place(Json(std::move(value))); }
    bool binary(binary_t& value) override { return place(Json::binary(std::move(value))); }

    bool start_object(std::size_t) override { return open(Json::object()); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        if (tree_.innermost().contains(name)) {
            error_ = fmt::format("duplicate field `{}`", name);
            return false;
        }
        tree_.key(std::move(name));
        return true;
    }

private:
    bool place(Json value) {
        tree_.put(std::move(value));
        return true;
    }

    bool open(Json container) {
        tree_.open(std::move(container));
        return true;
    }

    bool close() {
        tree_.close();
        return true;
    }

    TreeBuilder<Json> tree_;
    std::string error_;
};

}  // namespace

Result<Json> parse_json_document(std::string_view text) {
    // Most documents are plain; the full reader takes the rest and words the errors.
    if (auto plain = read_plain_document(text)) return std::move(*plain);
    DocumentBuilder builder;
    std::string reader_error;
    if (!read_json_events(text, builder, &reader_error)) {
        return fail(CoreError::json(reader_error.empty() ? builder.error() : reader_error));
    }
    return builder.take_document();
}

bool read_json_events(std::string_view text, JsonEvents& events, std::string* reader_error) {
    DepthLimit limited(events);
    const bool read =
        Json::sax_parse(text.begin(), text.end(), &limited, nlohmann::json::input_format_t::json, true, false);
    if (!read && reader_error != nullptr) *reader_error = limited.error();
    return read;
}

std::string json_type_description(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", value.get<double>());
        case Json::value_t::binary:
            if (auto digits = exact_integer_text(value)) {
                double approximate = 0;
                std::from_chars(digits->data(), digits->data() + digits->size(), approximate);
                return fmt::format("floating point `{}`", approximate);
            }
            return "value";
        case Json::value_t::string:
            return fmt::format("string \"{}\"", value.get_ref<const std::string&>());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

CoreError invalid_type(const Json& value, std::string_view expected, std::string_view name) {
    return CoreError::json(
        fmt::format("invalid type: {}, expected {} for `{}`", json_type_description(value), expected, name));
}

Result<Record> Record::of(const Json& value, std::string_view what, std::initializer_list<std::string_view> members) {
    if (!value.is_object() && !value.is_array()) {
        return fail(CoreError::json(fmt::format("invalid type: {}, expected {}", json_type_description(value), what)));
    }
    // Member names are only needed to index the array form; an object is looked
    // up by name, and most records are objects.
    if (value.is_object()) return Record(&value, {});
    return Record(&value, std::vector<std::string_view>(members));
}

const Json* Record::get(std::string_view name) const {
    if (value_->is_object()) {
        auto it = value_->find(name);
        return it == value_->end() ? nullptr : &*it;
    }
    auto pos = std::ranges::find(members_, name);
    auto index = static_cast<std::size_t>(pos - members_.begin());
    if (pos == members_.end() || index >= value_->size()) return nullptr;
    return &(*value_)[index];
}

Result<const Json*> Record::required(std::string_view name) const {
    const Json* v = get(name);
    if (v == nullptr) return fail(CoreError::json(fmt::format("missing field `{}`", name)));
    return v;
}

Result<std::string> as_string(const Json& value, std::string_view name) {
    if (!value.is_string()) return fail(invalid_type(value, "a string", name));
    return value.get<std::string>();
}

Result<Instant> as_instant(const Json& value, std::string_view name) {
    if (!value.is_string()) return fail(invalid_type(value, "an RFC 3339 timestamp", name));
    const auto& text = value.get_ref<const std::string&>();
    auto instant = parse_rfc3339(text);
    if (!instant) return fail(CoreError::json(fmt::format("invalid RFC 3339 timestamp \"{}\" for `{}`", text, name)));
    return *instant;
}

Result<std::string> Record::required_string(std::string_view name) const {
    DORV_TRY(v, required(name));
    return as_string(*v, name);
}

Result<std::optional<std::string>> Record::optional_string(std::string_view name) const {
    const Json* v = get(name);
    if (v == nullptr || v->is_null()) return std::optional<std::string>{};
    DORV_TRY(s, as_string(*v, name));
    return std::optional<std::string>{std::move(s)};
}

Result<Instant> Record::required_instant(std::string_view name) const {
    DORV_TRY(v, required(name));
    return as_instant(*v, name);
}

Result<std::optional<Instant>> Record::optional_instant(std::string_view name) const {
    const Json* v = get(name);
    if (v == nullptr || v->is_null()) return std::optional<Instant>{};
    DORV_TRY(i, as_instant(*v, name));
    return std::optional<Instant>{i};
}

Result<std::uint64_t> Record::required_u64(std::string_view name) const {
    DORV_TRY(v, required(name));
    if (!v->is_number_unsigned()) return fail(invalid_type(*v, "an unsigned integer", name));
    return v->get<std::uint64_t>();
}

Result<std::int64_t> Record::required_i64(std::string_view name) const {
    DORV_TRY(v, required(name));
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return fail(invalid_type(*v, "a 64-bit integer", name));
    }
    if (!v->is_number_integer()) return fail(invalid_type(*v, "an integer", name));
    return v->get<std::int64_t>();
}

Result<std::optional<std::int64_t>> Record::optional_i64(std::string_view name) const {
    const Json* v = get(name);
    if (v == nullptr || v->is_null()) return std::optional<std::int64_t>{};
    DORV_TRY(n, required_i64(name));
    return std::optional<std::int64_t>{n};
}

Result<bool> Record::required_bool(std::string_view name) const {
    DORV_TRY(v, required(name));
    if (!v->is_boolean()) return fail(invalid_type(*v, "a boolean", name));
    return v->get<bool>();
}

Result<std::optional<bool>> Record::optional_bool(std::string_view name) const {
    const Json* v = get(name);
    if (v == nullptr || v->is_null()) return std::optional<bool>{};
    if (!v->is_boolean()) return fail(invalid_type(*v, "a boolean", name));
    return std::optional<bool>{v->get<bool>()};
}

Result<Json> Record::object_or_empty(std::string_view name) const {
    const Json* v = get(name);
    if (v == nullptr) return Json::object();
    if (!v->is_object()) return fail(invalid_type(*v, "a map", name));
    return *v;
}

std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace dorv
