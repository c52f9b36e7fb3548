// What a refresh file's "license_signature_v2" covers. The service signs the
// licence document without that member, written compactly the way Python's
// json.dumps(doc, separators=(",", ":"), ensure_ascii=False) writes a document
// parsed with its member order kept: members in their original order, no white
// space, strings with only the escapes Python writes (non-ASCII text as is),
// integers as written, other numbers as Python's repr of the double.
//
// A parsed JSON tree has lost the member order and the number text, so this
// rewrites the original text token by token instead. The text has been read by
// the JSON reader already (well-formed, no duplicates); anything unexpected here
// makes the signature fail rather than guess.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "dorv/providers/licensespring/document.hpp"

namespace dorv::licensespring {
namespace {

constexpr std::string_view signature_member = "license_signature_v2";
// Deeper documents were refused by the reader already; this is a guard for the
// recursion below, not a format rule.
constexpr int max_depth = 128;

void append_utf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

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

class Rewriter {
public:
    explicit Rewriter(std::string_view text) : text_(text) {}

    std::optional<SignedDocumentText> run() {
        skip_space();
        if (!top_level_object()) return std::nullopt;
        skip_space();
        if (pos_ != text_.size() || !signature_) return std::nullopt;
        return SignedDocumentText{std::move(out_), std::move(*signature_)};
    }

private:
    bool top_level_object() {
        if (!take('{')) return false;
        out_ += '{';
        bool first = true;
        skip_space();
        if (take('}')) {
            out_ += '}';
            return true;
        }
        while (true) {
            skip_space();
            std::string name;
            if (!string_value(name)) return false;
            skip_space();
            if (!take(':')) return false;
            skip_space();
            if (name == signature_member) {
                // Kept aside, and left out of the signed text.
                std::string signature;
                if (!string_value(signature)) return false;
                signature_ = std::move(signature);
            } else {
                if (!first) out_ += ',';
                first = false;
                write_string(name);
                out_ += ':';
                if (!value(1)) return false;
            }
            skip_space();
            if (take('}')) break;
            if (!take(',')) return false;
        }
        out_ += '}';
        return true;
    }

    bool value(int depth) {
        if (depth > max_depth || pos_ >= text_.size()) return false;
        const char c = text_[pos_];
        if (c == '{' || c == '[') return container(depth);
        if (c == '"') {
            std::string decoded;
            if (!string_value(decoded)) return false;
            write_string(decoded);
            return true;
        }
        for (std::string_view word : {"true", "false", "null"}) {
            if (text_.substr(pos_).starts_with(word)) {
                out_ += word;
                pos_ += word.size();
                return true;
            }
        }
        return number();
    }

    bool container(int depth) {
        const bool object = text_[pos_] == '{';
        const char close = object ? '}' : ']';
        out_ += text_[pos_++];
        skip_space();
        if (take(close)) {
            out_ += close;
            return true;
        }
        while (true) {
            skip_space();
            if (object) {
                std::string name;
                if (!string_value(name)) return false;
                write_string(name);
                skip_space();
                if (!take(':')) return false;
                out_ += ':';
                skip_space();
            }
            if (!value(depth + 1)) return false;
            skip_space();
            if (take(close)) break;
            if (!take(',')) return false;
            out_ += ',';
        }
        out_ += close;
        return true;
    }

    bool number() {
        const std::size_t start = pos_;
        bool integral = true;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '.' || c == 'e' || c == 'E') {
                integral = false;
            } else if (!(c == '-' || c == '+' || (c >= '0' && c <= '9'))) {
                break;
            }
            ++pos_;
        }
        std::string_view literal = text_.substr(start, pos_ - start);
        if (literal.empty()) return false;
        if (integral) {
            // Python's int has no negative zero.
            out_ += literal == "-0" ? std::string_view("0") : literal;
            return true;
        }
        double parsed = 0;
        auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), parsed);
        if (end != literal.data() + literal.size()) return false;
        if (ec == std::errc::result_out_of_range) {
            // Too large reads as infinity in Python, too small as zero.
            const bool tiny =
                literal.find("e-") != std::string_view::npos || literal.find("E-") != std::string_view::npos;
            const bool negative = literal.starts_with('-');
            parsed = tiny ? (negative ? -0.0 : 0.0) : (negative ? -HUGE_VAL : HUGE_VAL);
        } else if (ec != std::errc{}) {
            return false;
        }
        out_ += python_float_repr(parsed);
        return true;
    }

    static int hex_value(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool hex4(std::uint32_t& unit) {
        if (pos_ + 4 > text_.size()) return false;
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_value(text_[pos_++]);
            if (digit < 0) return false;
            unit = unit * 16 + static_cast<std::uint32_t>(digit);
        }
        return true;
    }

    // Decodes a string literal to UTF-8. Lone surrogates cannot be written as
    // UTF-8, so a document holding one cannot have been signed as text.
    bool string_value(std::string& decoded) {
        if (!take('"')) return false;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"') return true;
            if (c != '\\') {
                decoded += c;
                continue;
            }
            if (pos_ >= text_.size()) return false;
            const char escape = text_[pos_++];
            switch (escape) {
                case '"':
                    decoded += '"';
                    break;
                case '\\':
                    decoded += '\\';
                    break;
                case '/':
                    decoded += '/';
                    break;
                case 'b':
                    decoded += '\b';
                    break;
                case 'f':
                    decoded += '\f';
                    break;
                case 'n':
                    decoded += '\n';
                    break;
                case 'r':
                    decoded += '\r';
                    break;
                case 't':
                    decoded += '\t';
                    break;
                case 'u': {
                    std::uint32_t unit = 0;
                    if (!hex4(unit)) return false;
                    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        std::uint32_t low = 0;
                        if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append_utf8(decoded, unit);
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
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

    bool take(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    void skip_space() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
            ++pos_;
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string out_;
    std::optional<std::string> signature_;
};

}  // namespace

std::optional<SignedDocumentText> split_signed_document(std::string_view document_text) {
    return Rewriter(document_text).run();
}

}  // namespace dorv::licensespring
