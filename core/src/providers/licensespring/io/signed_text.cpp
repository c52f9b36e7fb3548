// What a refresh file's "license_signature_v2" covers. The service signs the
// licence document without that member, written compactly the way Python's
// json.dumps(doc, separators=(",", ":"), ensure_ascii=False) writes a document
// parsed with its member order kept: members in their original order, no white
// space, strings with only the escapes Python writes (non-ASCII text as is),
// integers in decimal, other numbers as Python's repr of the double they read as.
//
// A parsed JSON tree has lost the member order and the number text, so this
// writes the text again from the reader's events, in document order. Names are
// compared decoded, as Python compares them; anything the rewriting cannot
// reproduce makes the signature fail rather than guess.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "dorv/base/json_reader.hpp"
#include "dorv/providers/licensespring/document.hpp"

namespace dorv::licensespring {
namespace {

// Python's repr of a double: the shortest text that reads back the same, in
// positional notation while the decimal exponent lies in [-4, 16), else as
// d.ddde+XX; integral values in positional notation end in ".0".
std::string python_float_repr(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (ec != std::errc{}) return {};
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    std::string sign;
    if (text.starts_with('-')) {
        sign = "-";
        text.remove_prefix(1);
    }
    const auto e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    std::string_view exponent_text = text.substr(e + 1);
    if (exponent_text.starts_with('+')) exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    const int point = exponent + 1;  // digits d1 d2 ... stand for 0.d1d2... x 10^point
    const int count = static_cast<int>(digits.size());
    if (point > -4 && point <= 16) {
        if (point <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
        if (point >= count) return sign + digits + std::string(static_cast<std::size_t>(point - count), '0') + ".0";
        return sign + digits.substr(0, static_cast<std::size_t>(point)) + "." +
               digits.substr(static_cast<std::size_t>(point));
    }
    std::string mantissa = digits.substr(0, 1);
    if (count > 1) mantissa += "." + digits.substr(1);
    const int shown = point - 1;
    std::string exponent_digits = std::to_string(shown < 0 ? -shown : shown);
    if (exponent_digits.size() < 2) exponent_digits.insert(0, "0");
    return sign + mantissa + "e" + (shown < 0 ? "-" : "+") + exponent_digits;
}

class SignedTextWriter : public JsonEvents {
public:
    explicit SignedTextWriter(std::span<const std::string_view> also_left_out) : also_left_out_(also_left_out) {}

    std::optional<SignedDocumentText> finish() {
        if (!signature_) return std::nullopt;
        return SignedDocumentText{std::move(out_), std::move(*signature_)};
    }

    bool null() override { return literal("null"); }
    bool boolean(bool value) override { return literal(value ? "true" : "false"); }
    bool number_integer(number_integer_t value) override { return literal(std::to_string(value)); }
    bool number_unsigned(number_unsigned_t value) override { return literal(std::to_string(value)); }
    bool number_float(number_float_t value, const string_t& text) override {
        // An integer beyond 64 bits is a Python int, written as it is; any other
        // number is the double it reads as, however its text spells it.
        return literal(is_integer_text(text) ? std::string(text) : python_float_repr(value));
    }
    bool binary(binary_t&) override { return false; }

    bool string(string_t& value) override {
        if (left_out_next_) {
            left_out_next_ = false;
            return true;
        }
        if (signature_next_) {
            signature_next_ = false;
            signature_ = std::move(value);
            return true;
        }
        if (!before_value()) return false;
        write_string(value);
        return true;
    }

    bool key(string_t& name) override {
        if (first_.size() == 1 && name == signature_member) {
            // Kept aside, and left out of the signed text.
            if (signature_) return false;
            signature_next_ = true;
            return true;
        }
        if (first_.size() == 1 && std::ranges::find(also_left_out_, name) != also_left_out_.end()) {
            left_out_next_ = true;
            return true;
        }
        separate();
        write_string(name);
        out_ += ':';
        after_name_ = true;
        return true;
    }

    // The document itself is an object.
    bool start_object(std::size_t) override {
        return (first_.empty() && out_.empty()) || before_value() ? open('{') : false;
    }
    bool start_array(std::size_t) override { return before_value() && open('['); }
    bool end_object() override { return close('}'); }
    bool end_array() override { return close(']'); }

private:
    bool literal(std::string_view text) {
        if (!before_value() || text.empty()) return false;
        out_ += text;
        return true;
    }

    bool open(char bracket) {
        out_ += bracket;
        first_.push_back(true);
        return true;
    }

    bool close(char bracket) {
        out_ += bracket;
        first_.pop_back();
        return true;
    }

    // Writes what goes before a value inside the document; false for a value
    // outside it and for a signature that is no string.
    bool before_value() {
        if (signature_next_ || left_out_next_ || first_.empty()) return false;
        if (after_name_) {
            after_name_ = false;
        } else {
            separate();
        }
        return true;
    }

    void separate() {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
    }

    // Python's escapes with ensure_ascii=False: quote, backslash, the five short
    // forms, other C0 controls as \u00xx; everything else as it is.
    void write_string(std::string_view text) {
        static constexpr char hex[] = "0123456789abcdef";
        out_ += '"';
        for (char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            switch (c) {
                case '"':
                    out_ += "\\\"";
                    break;
                case '\\':
                    out_ += "\\\\";
                    break;
                case '\n':
                    out_ += "\\n";
                    break;
                case '\r':
                    out_ += "\\r";
                    break;
                case '\t':
                    out_ += "\\t";
                    break;
                case '\b':
                    out_ += "\\b";
                    break;
                case '\f':
                    out_ += "\\f";
                    break;
                default:
                    if (byte < 0x20) {
                        out_ += "\\u00";
                        out_ += hex[byte >> 4];
                        out_ += hex[byte & 0xF];
                    } else {
                        out_ += c;
                    }
            }
        }
        out_ += '"';
    }

    std::string out_;
    // Per open container: whether no member or element has been written yet.
    std::vector<bool> first_;
    bool after_name_ = false;
    bool signature_next_ = false;
    std::optional<std::string> signature_;
    // Other top-level string members the signature does not cover.
    std::span<const std::string_view> also_left_out_;
    bool left_out_next_ = false;
};

}  // namespace

std::optional<SignedDocumentText> split_signed_document(std::string_view document_text,
                                                        std::span<const std::string_view> also_left_out) {
    SignedTextWriter writer(also_left_out);
    if (!read_json_events(document_text, writer)) return std::nullopt;
    return writer.finish();
}

}  // namespace dorv::licensespring
