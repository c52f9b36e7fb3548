#include "dorv/base/plain_json.hpp"

#include <charconv>
#include <cstdint>
#include <string>

namespace dorv {
namespace {

bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads the plain subset of read_plain_object and read_plain_document, one step
// at a time; every step fails on anything outside it.
class PlainReader {
public:
    explicit PlainReader(std::string_view text) : text_(text) {}

    void skip_blanks() {
        while (at_ < text_.size() && is_json_blank(text_[at_])) ++at_;
    }
    [[nodiscard]] bool done() const { return at_ == text_.size(); }
    bool take(char c) {
        if (at_ == text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }
    [[nodiscard]] char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

    // A string of printable ASCII without escapes; its contents.
    std::optional<std::string_view> plain_string() {
        if (!take('"')) return std::nullopt;
        const std::size_t start = at_;
        const std::size_t close = text_.find('"', start);
        if (close == std::string_view::npos) return std::nullopt;
        // Bytes outside 0x20..0x7e, and the backslash, need the full reader.
        unsigned outside = 0;
        for (std::size_t i = start; i < close; ++i) {
            const auto c = static_cast<unsigned char>(text_[i]);
            outside |=
                static_cast<unsigned>(c < 0x20) | static_cast<unsigned>(c > 0x7e) | static_cast<unsigned>(c == '\\');
        }
        if (outside != 0) return std::nullopt;
        at_ = close + 1;
        return text_.substr(start, close - start);
    }

    // true, false, null or an integer in JSON's grammar (no fraction or exponent).
    std::optional<std::string_view> plain_literal() {
        const std::size_t start = at_;
        for (std::string_view word : {"true", "false", "null"}) {
            if (text_.substr(at_).starts_with(word)) {
                at_ += word.size();
                return ends_here() ? std::optional(text_.substr(start, word.size())) : std::nullopt;
            }
        }
        take('-');
        if (take('0')) return ends_here() ? std::optional(text_.substr(start, at_ - start)) : std::nullopt;
        const std::size_t digits = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
        // Up to eighteen digits always fit the 64-bit range the full reader keeps as numbers.
        if (at_ == digits || at_ - digits > 18 || !ends_here()) return std::nullopt;
        return text_.substr(start, at_ - start);
    }

private:
    // A value ends at a blank, a comma or a closing bracket.
    [[nodiscard]] bool ends_here() const {
        const char c = peek();
        return is_json_blank(c) || c == ',' || c == '}' || c == ']';
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// One value of a plain document into `out`; false when the text leaves the
// plain subset. `depth` counts the containers open around the value.
bool read_plain_value(PlainReader& reader, Json& out, std::size_t depth) {
    reader.skip_blanks();
    const char first = reader.peek();
    if (first == '"') {
        auto text = reader.plain_string();
        if (!text) return false;
        out = Json(std::string(*text));
        return true;
    }
    if (first == '{' || first == '[') {
        if (depth == max_json_depth) return false;
        reader.take(first);
        const bool is_object = first == '{';
        const char close = is_object ? '}' : ']';
        out = is_object ? Json::object() : Json::array();
        reader.skip_blanks();
        if (reader.take(close)) return true;
        do {
            Json* slot = nullptr;
            if (is_object) {
                reader.skip_blanks();
                auto name = reader.plain_string();
                if (!name) return false;
                reader.skip_blanks();
                if (!reader.take(':')) return false;
                auto [member, added] = out.get_ref<Json::object_t&>().try_emplace(std::string(*name));
                if (!added) return false;
                slot = &member->second;
            } else {
                auto& elements = out.get_ref<Json::array_t&>();
                elements.emplace_back();
                slot = &elements.back();
            }
            if (!read_plain_value(reader, *slot, depth + 1)) return false;
            reader.skip_blanks();
        } while (reader.take(','));
        return reader.take(close);
    }
    auto literal = reader.plain_literal();
    if (!literal) return false;
    if (*literal == "true" || *literal == "false") {
        out = Json(*literal == "true");
    } else if (*literal == "null") {
        out = Json(nullptr);
    } else if (literal->front() == '-') {
        std::int64_t number = 0;
        std::from_chars(literal->data(), literal->data() + literal->size(), number);
        out = Json(number);
    } else {
        std::uint64_t number = 0;
        std::from_chars(literal->data(), literal->data() + literal->size(), number);
        out = Json(number);
    }
    return true;
}

}  // namespace

std::optional<Json> read_plain_document(std::string_view text) {
    PlainReader reader(text);
    Json document;
    if (!read_plain_value(reader, document, 0)) return std::nullopt;
    reader.skip_blanks();
    if (!reader.done()) return std::nullopt;
    return document;
}

std::optional<std::string_view> PlainObject::string(std::string_view name) const {
    for (std::size_t i = 0; i < size; ++i) {
        if (members[i].name == name) {
            return members[i].is_string ? std::optional(members[i].value) : std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<PlainObject> read_plain_object(std::string_view text) {
    PlainReader reader(text);
    PlainObject object;
    reader.skip_blanks();
    if (!reader.take('{')) return std::nullopt;
    reader.skip_blanks();
    if (!reader.take('}')) {
        do {
            if (object.size == PlainObject::max_members) return std::nullopt;
            reader.skip_blanks();
            auto name = reader.plain_string();
            if (!name) return std::nullopt;
            for (std::size_t i = 0; i < object.size; ++i) {
                if (object.members[i].name == *name) return std::nullopt;
            }
            reader.skip_blanks();
            if (!reader.take(':')) return std::nullopt;
            reader.skip_blanks();
            const bool is_string = reader.peek() == '"';
            auto value = is_string ? reader.plain_string() : reader.plain_literal();
            if (!value) return std::nullopt;
            object.members[object.size++] = PlainMember{*name, *value, is_string};
            reader.skip_blanks();
        } while (reader.take(','));
        if (!reader.take('}')) return std::nullopt;
    }
    reader.skip_blanks();
    if (!reader.done()) return std::nullopt;
    return object;
}

}  // namespace dorv
