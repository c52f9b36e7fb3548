/*
 * Converts between RFC 3339 text, Unix seconds and Instant. Parsing moves one position through the
 * text with digits and expect, each of which advances only on success, then turns the fields into
 * UTC and checks the range. Formatting goes the other way and writes UTC with a final Z. The two
 * functions that build an Instant from outside input share within_range, so neither returns a
 * moment beyond the limits.
 */
#include "dorv/base/time.hpp"

#include <fmt/format.h>

#include <cctype>

namespace dorv {
namespace {

using namespace std::chrono;

// Parses exactly `width` decimal digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t width) {
    // Checked before any character is read, so the loop below needs no bounds test of its own.
    // With widths of 2 and 4 the value stays far within an int.
    if (pos + width > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        char c = text[pos + i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    pos += width;
    return value;
}

bool expect(std::string_view text, std::size_t& pos, auto accept) {
    if (pos >= text.size() || !accept(text[pos])) return false;
    ++pos;
    return true;
}

std::optional<Instant> within_range(Instant instant) {
    // Both limits are themselves allowed.
    if (instant < earliest_instant || instant > latest_instant) return std::nullopt;
    return instant;
}

}  // namespace

Instant now_utc() { return time_point_cast<InstantDuration>(system_clock::now()); }

std::optional<Instant> parse_rfc3339(std::string_view text) {
    std::size_t pos = 0;
    auto year = digits(text, pos, 4);
    if (!year || !expect(text, pos, [](char c) { return c == '-'; })) return std::nullopt;
    auto month = digits(text, pos, 2);
    if (!month || !expect(text, pos, [](char c) { return c == '-'; })) return std::nullopt;
    auto day = digits(text, pos, 2);
    if (!day || !expect(text, pos, [](char c) { return c == 'T' || c == 't' || c == ' '; })) return std::nullopt;
    auto hour = digits(text, pos, 2);
    if (!hour || !expect(text, pos, [](char c) { return c == ':'; })) return std::nullopt;
    auto minute = digits(text, pos, 2);
    if (!minute || !expect(text, pos, [](char c) { return c == ':'; })) return std::nullopt;
    auto second = digits(text, pos, 2);
    if (!second) return std::nullopt;
    std::int64_t nanos = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        // The first fraction digit is worth 10^8 nanoseconds, so ".25" gives 200,000,000 +
        // 50,000,000. After nine digits the scale reaches 0: further digits are read but add
        // nothing, which cuts off rather than rounds.
        std::int64_t scale = 100'000'000;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
            nanos += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        // A point must be followed by at least one digit.
        if (pos == start) return std::nullopt;
    }
    // The zone is required; a time without one names no definite moment.
    if (pos >= text.size()) return std::nullopt;
    std::int64_t offset_seconds = 0;
    char zone = text[pos++];
    if (zone == 'Z' || zone == 'z') {
    } else if (zone == '+' || zone == '-') {
        auto oh = digits(text, pos, 2);
        if (!oh || !expect(text, pos, [](char c) { return c == ':'; })) return std::nullopt;
        auto om = digits(text, pos, 2);
        if (!om || *oh > 23 || *om > 59) return std::nullopt;
        // The offset is how far local time is ahead of UTC, so it is subtracted below: "+02:30"
        // gives 9000 seconds, and 12:00:00+02:30 becomes 09:30:00Z.
        offset_seconds = (std::int64_t{*oh} * 3600 + std::int64_t{*om} * 60) * (zone == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    // Anything left after the zone, even a space, refuses the whole text.
    if (pos != text.size()) return std::nullopt;
    year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                        std::chrono::day{static_cast<unsigned>(*day)}};
    // The calendar check refuses days such as 30 February. Second 60 is let through for leap
    // seconds and counted as 59 below, so 23:59:60Z and 23:59:59Z give the same instant.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    // Years 0000 to 9999 with offsets of a day at most: far within 64-bit seconds.
    std::int64_t seconds = sys_days{date}.time_since_epoch().count() * 86400LL + *hour * 3600LL + *minute * 60LL +
                           std::min(*second, 59) - offset_seconds;
    // Range is judged on the final UTC moment, after offset and fraction, not on the date as
    // written.
    return within_range(Instant{std::chrono::seconds{seconds}} + nanoseconds{nanos});
}

std::string format_rfc3339(Instant instant) {
    // Rounding down, not towards zero, keeps the time of day positive before 1970: one second
    // before the epoch is 1969-12-31 with 23:59:59 left over.
    auto day_point = floor<days>(instant);
    year_month_day date{day_point};
    auto time_of_day = instant - day_point;
    // Less than a day: every part fits 64 bits.
    auto h = duration_cast<hours>(time_of_day);
    auto m = duration_cast<minutes>(time_of_day - h);
    auto s = duration_cast<seconds>(time_of_day - h - m);
    auto ns = static_cast<std::int64_t>((time_of_day - h - m - s).count());
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                  static_cast<std::int64_t>(h.count()), static_cast<std::int64_t>(m.count()),
                                  static_cast<std::int64_t>(s.count()));
    if (ns != 0) {
        // Padding to nine digits keeps the leading zeros that give the fraction its value:
        // 50,000,000 becomes "050000000", then "05". As ns is not 0, the trimming stops at a
        // digit.
        std::string fraction = fmt::format("{:09}", ns);
        while (fraction.back() == '0') fraction.pop_back();
        out += '.';
        out += fraction;
    }
    out += 'Z';
    return out;
}

std::optional<Instant> from_unix_seconds(std::int64_t seconds) {
    // The 128-bit duration multiplies by 10^9 without overflow for every int64.
    return within_range(Instant{std::chrono::seconds{seconds}});
}

std::int64_t to_unix_seconds(Instant instant) {
    // Rounds down as well, so half a second before the epoch is -1, not 0.
    return static_cast<std::int64_t>(floor<std::chrono::seconds>(instant).time_since_epoch().count());
}

}  // namespace dorv
