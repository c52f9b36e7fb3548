// The "date" member of licence documents. The service writes an RFC 2822
// date-time; some answers carry the JavaScript form "Tue Jun  7 2011 20:51:35 GMT+0200"
// instead, which is read as the second choice.
#include <array>
#include <chrono>
#include <optional>
#include <string_view>

#include "dorv/base/ascii.hpp"
#include "dorv/providers/licensespring/document.hpp"

namespace dorv::licensespring {
namespace {

using namespace std::chrono;

// The position is the value: Sunday is 0, as in weekday::c_encoding(). Months also count from 0
// here, and the parsers add 1.
constexpr std::array<std::string_view, 7> day_names{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> month_names{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Compares whole words without regard to case, so "jun" is found but "June" is not. The empty word
// that letters() gives when no letter follows matches nothing.
template <std::size_t N>
std::optional<unsigned> index_of(const std::array<std::string_view, N>& names, std::string_view word) {
    for (std::size_t i = 0; i < N; ++i) {
        if (ascii_iequals(names[i], word)) return static_cast<unsigned>(i);
    }
    return std::nullopt;
}

// A forward-only reader over the date text that both parsers share. A failed read may already have
// moved the position, so a parser that needs the value gives up instead of going back.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    [[nodiscard]] bool at_end() const { return pos_ == text_.size(); }
    [[nodiscard]] bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

    bool consume(char c) {
        if (!peek(c)) return false;
        ++pos_;
        return true;
    }

    bool consume_word(std::string_view word) {
        // Case counts here. When too little text is left, the shorter piece simply compares
        // unequal.
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    // Blanks and tabs; true when there was at least one.
    bool skip_blanks() {
        std::size_t start = pos_;
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
        return pos_ > start;
    }

    // RFC 2822 folding white space and (possibly nested) comments.
    bool skip_cfws() {
        std::size_t start = pos_;
        int depth = 0;
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            // Nesting is counted, so "(a (b) c)" goes through depths 1, 2, 1 and 0 and is skipped
            // whole. A closing bracket outside a comment ends the skipping like other text.
            if (c == '(') {
                ++depth;
            } else if (c == ')' && depth > 0) {
                --depth;
            } else if (depth == 0 && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
                break;
            } else if (depth > 0 && c == '\\' && pos_ + 1 < text_.size()) {
                // A backslash inside a comment takes the next character with it, so "\)" does not
                // close the comment.
                ++pos_;
            }
            ++pos_;
        }
        if (depth > 0) spoiled_ = true;  // an unclosed comment spoils the text
        return pos_ > start;
    }

    // Stays set once an unclosed comment was met, so a parser can ask once at its end instead of
    // after each skip.
    [[nodiscard]] bool spoiled() const { return spoiled_; }

    std::string_view letters() {
        std::size_t start = pos_;
        while (pos_ < text_.size() &&
               ((text_[pos_] >= 'A' && text_[pos_] <= 'Z') || (text_[pos_] >= 'a' && text_[pos_] <= 'z'))) {
            ++pos_;
        }
        return text_.substr(start, pos_ - start);
    }

    // A run of min_digits to max_digits decimal digits, not followed by another digit.
    std::optional<int> number(std::size_t min_digits, std::size_t max_digits) {
        std::size_t start = pos_;
        int value = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            // One digit too many fails the whole read: with a maximum of 2, "123" gives nothing,
            // not 12.
            if (pos_ - start == max_digits) return std::nullopt;
            value = value * 10 + (text_[pos_] - '0');
            ++pos_;
        }
        // The length is kept apart from the value because leading zeros matter for years: "07" and
        // "0007" have the same value but are read differently.
        last_length_ = pos_ - start;
        if (last_length_ < min_digits) return std::nullopt;
        return value;
    }

    // How many digits the last number() read.
    [[nodiscard]] std::size_t last_length() const { return last_length_; }

    // Exactly `count` digits, whatever follows.
    std::optional<int> fixed_digits(std::size_t count) {
        // The position moves only when all the digits are there. An offset needs this reader
        // because number(2, 2) would refuse the "02" in "0200" for the digit after it.
        if (pos_ + count > text_.size()) return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = text_[pos_ + i];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        pos_ += count;
        return value;
    }

    // "+hhmm" or "-hhmm" (with a colon when colon_allowed), as seconds east of UTC.
    std::optional<int> numeric_offset(bool colon_allowed) {
        // Without a sign nothing is consumed, so the caller can still read a zone name from the
        // same place.
        if (!peek('+') && !peek('-')) return std::nullopt;
        const int sign = text_[pos_++] == '-' ? -1 : 1;
        auto hours_part = fixed_digits(2);
        if (colon_allowed) consume(':');
        auto minutes_part = fixed_digits(2);
        if (!hours_part || !minutes_part || *hours_part > 23 || *minutes_part > 59) return std::nullopt;
        // The sign covers hours and minutes alike: "-0530" is -(5 * 3600 + 30 * 60) = -19800.
        return sign * (*hours_part * 3600 + *minutes_part * 60);
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;  // never past the end of text_
    std::size_t last_length_ = 0;
    bool spoiled_ = false;
};

// Date and time as written, in the zone that offset_seconds describes. The zero month and day are
// not valid dates, so fields left unfilled are refused by to_instant.
struct DateFields {
    std::optional<unsigned> weekday;  // 0 = Sunday
    int year = 0;
    unsigned month = 0;  // 1-12
    unsigned day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int offset_seconds = 0;
};

std::optional<Instant> to_instant(const DateFields& fields) {
    const year_month_day date{year{fields.year}, month{fields.month}, day{fields.day}};
    // The calendar check refuses days such as 30 February. Second 60 is let through for leap
    // seconds and rolls over, so 23:59:60 becomes midnight of the next day.
    if (!date.ok() || fields.hour > 23 || fields.minute > 59 || fields.second > 60) return std::nullopt;
    const sys_days days{date};
    // A day name that contradicts the date refuses it; without a day name there is nothing to
    // compare.
    if (fields.weekday && weekday{days}.c_encoding() != *fields.weekday) return std::nullopt;
    const auto local = sys_seconds{days} + hours{fields.hour} + minutes{fields.minute} + seconds{fields.second};
    // East of UTC is positive, so the offset is subtracted: 20:51:35 at +0200 is 18:51:35 UTC.
    const auto utc = local - seconds{fields.offset_seconds};
    return from_unix_seconds(utc.time_since_epoch().count());
}

std::optional<int> named_zone_offset(std::string_view name) {
    struct Zone {
        std::string_view name;
        int hours;
    };
    static constexpr std::array<Zone, 10> zones{{{"UT", 0},
                                                 {"GMT", 0},
                                                 {"EST", -5},
                                                 {"EDT", -4},
                                                 {"CST", -6},
                                                 {"CDT", -5},
                                                 {"MST", -7},
                                                 {"MDT", -6},
                                                 {"PST", -8},
                                                 {"PDT", -7}}};
    for (const auto& zone : zones) {
        // The table holds hours and the result is in seconds, so "EST" gives -18000.
        if (ascii_iequals(zone.name, name)) return zone.hours * 3600;
    }
    // Military zones carry no reliable meaning (RFC 2822 section 4.3): read as UTC.
    if (name.size() == 1 && ascii_lower(name[0]) != 'j') return 0;
    return std::nullopt;
}

// [day-name ","] day month year hour ":" minute [":" second] zone
std::optional<Instant> parse_rfc2822(std::string_view text) {
    Cursor at(text);
    DateFields fields;
    at.skip_cfws();
    // The day name may be missing, but a word that does stand here must be one and must be
    // followed by a comma.
    if (std::string_view word = at.letters(); !word.empty()) {
        fields.weekday = index_of(day_names, word);
        at.skip_cfws();
        if (!fields.weekday || !at.consume(',')) return std::nullopt;
        at.skip_cfws();
    }
    // Day, month and year are read in a row and tested together below; a failed read just leaves
    // its value empty.
    auto day_of_month = at.number(1, 2);
    at.skip_cfws();
    auto month_index = index_of(month_names, at.letters());
    at.skip_cfws();
    auto year_number = at.number(2, 4);
    // Taken at once, because the next call of number() overwrites it.
    const std::size_t year_digits = at.last_length();
    at.skip_cfws();
    if (!day_of_month || !month_index || !year_number) return std::nullopt;
    auto hour_number = at.number(1, 2);
    if (!hour_number || !at.consume(':')) return std::nullopt;
    auto minute_number = at.number(2, 2);
    if (!minute_number) return std::nullopt;
    // Starts at 0 for a time without seconds. A colon without two digits after it empties the
    // value, which refuses the text.
    std::optional<int> second_number = 0;
    if (at.consume(':')) second_number = at.number(2, 2);
    // At least one blank or comment must separate the time from the zone.
    if (!second_number || !at.skip_cfws()) return std::nullopt;
    std::optional<int> offset = at.numeric_offset(false);
    // The zone is tried as a number first and then as a name. A colon is not accepted in this
    // form, so "+02:00" fails.
    if (!offset) offset = named_zone_offset(at.letters());
    at.skip_cfws();
    // Unread text after the zone refuses the date, as does a comment left open anywhere before it.
    if (!offset || at.spoiled() || !at.at_end()) return std::nullopt;

    // Two- and three-digit years of the obsolete syntax.
    int year_value = *year_number;
    // Two digits turn at 50: 49 is 2049 and 50 is 1950. Three digits count from 1900, so 111 is
    // 2011, and four digits stand as written.
    if (year_digits == 2) year_value += year_value < 50 ? 2000 : 1900;
    if (year_digits == 3) year_value += 1900;
    fields.day = static_cast<unsigned>(*day_of_month);
    fields.month = *month_index + 1;
    fields.year = year_value;
    fields.hour = *hour_number;
    fields.minute = *minute_number;
    fields.second = *second_number;
    fields.offset_seconds = *offset;
    return to_instant(fields);
}

// "%a %b %e %Y %H:%M:%S GMT%z"
std::optional<Instant> parse_javascript_form(std::string_view text) {
    // Stricter than the other form: no comments, no blanks at either end, and the day name,
    // seconds and offset are all required.
    Cursor at(text);
    DateFields fields;
    fields.weekday = index_of(day_names, at.letters());
    if (!fields.weekday || !at.skip_blanks()) return std::nullopt;
    auto month_index = index_of(month_names, at.letters());
    if (!month_index || !at.skip_blanks()) return std::nullopt;
    auto day_of_month = at.number(1, 2);  // %e pads with a blank, already skipped
    if (!day_of_month || !at.skip_blanks()) return std::nullopt;
    auto year_number = at.number(4, 4);
    if (!year_number || !at.skip_blanks()) return std::nullopt;
    auto hour_number = at.number(2, 2);
    if (!hour_number || !at.consume(':')) return std::nullopt;
    auto minute_number = at.number(2, 2);
    if (!minute_number || !at.consume(':')) return std::nullopt;
    auto second_number = at.number(2, 2);
    if (!second_number || !at.skip_blanks() || !at.consume_word("GMT")) return std::nullopt;
    // "GMT" alone is not enough here, since the offset must follow it directly. Both "GMT+0200"
    // and "GMT+02:00" are read.
    auto offset = at.numeric_offset(true);
    if (!offset || !at.at_end()) return std::nullopt;
    fields.day = static_cast<unsigned>(*day_of_month);
    fields.month = *month_index + 1;
    fields.year = *year_number;
    fields.hour = *hour_number;
    fields.minute = *minute_number;
    fields.second = *second_number;
    fields.offset_seconds = *offset;
    return to_instant(fields);
}

}  // namespace

// The two forms cannot be confused: after a day name the first demands a comma, where the second
// demands a blank. "Tue Jun  7 2011" therefore fails early in the first, and the second starts
// again from the beginning of the text.
std::optional<Instant> parse_document_date(std::string_view text) {
    if (auto instant = parse_rfc2822(text)) return instant;
    return parse_javascript_form(text);
}

}  // namespace dorv::licensespring
