#include "dorv/store/trusted_time.hpp"

#include <fmt/format.h>

#include "dorv/base/fs.hpp"
#include "dorv/store/store.hpp"

namespace dorv {
namespace {

constexpr std::string_view mark_file_name = "trusted-time";

Result<std::filesystem::path> mark_path() {
    DORV_TRY(root, data_root());
    return root / mark_file_name;
}

std::string_view without_line_end(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<Instant> read_trusted_time() {
    auto path = mark_path();
    if (!path) return std::nullopt;
    auto text = read_store_file(*path);
    if (!text) return std::nullopt;
    return parse_rfc3339(without_line_end(*text));
}

void note_signed_time(Instant signed_at, const Clock& clock) {
    if (signed_time_ahead(signed_at, clock())) return;
    auto path = mark_path();
    if (!path) return;
    // Two processes may note at once; the later rename wins, and at worst the
    // mark stays behind by what the other one saw.
    if (auto mark = read_trusted_time(); mark && *mark >= signed_at) return;
    (void)write_file_atomically(*path, format_rfc3339(signed_at) + "\n");
}

void note_signed_time(std::optional<Instant> signed_at, const Clock& clock) {
    if (signed_at) note_signed_time(*signed_at, clock);
}

bool signed_time_ahead(Instant signed_at, Instant now) { return signed_at > now + answer_tolerance; }

bool clock_behind_mark(std::optional<Instant> mark, Instant now) { return mark && now + answer_tolerance < *mark; }

std::string clock_behind_message(Instant mark) {
    return fmt::format("the system clock is behind the last verified time ({}); set the clock right",
                       format_rfc3339(mark));
}

}  // namespace dorv
