// What every seat watches, whatever its provider: the licence's own deadlines.
// And the small pieces the providers' keepers share.
#include <fmt/format.h>

#include <algorithm>

#include "dorv/base/text.hpp"
#include "dorv/base/unicode.hpp"
#include "dorv/providers/seat.hpp"
#include "dorv/store/trusted_time.hpp"

namespace dorv {
namespace {

class DeadlineWatch final : public SeatKeeper {
public:
    explicit DeadlineWatch(LicenseDeadlines deadlines) : deadlines_(deadlines) {}

    SeatStep start(Instant now) override { return deadlines_.watch(now); }
    SeatStep renew(Instant now) override { return deadlines_.watch(now); }
    void release(SeatRelease) override {}

private:
    LicenseDeadlines deadlines_;
};

}  // namespace

LicenseDeadlines::LicenseDeadlines(const LicenseData* data) {
    if (data == nullptr) return;
    expiry_ = data->expiry();
    checkout_end_ = data->checkout_expiry();
    marked_expired_ = data->marked_expired();
}

std::optional<std::string> LicenseDeadlines::passed(Instant now) const {
    if (marked_expired_) return std::string("the license expired, says the license server");
    if (expiry_ && *expiry_ <= now) return fmt::format("the license expired at {}", format_rfc3339(*expiry_));
    if (checkout_end_ && *checkout_end_ <= now) {
        return fmt::format("the license file's check-out ended at {}: check it out again",
                           format_rfc3339(*checkout_end_));
    }
    return std::nullopt;
}

std::optional<Instant> LicenseDeadlines::next() const {
    if (expiry_ && checkout_end_) return std::min(*expiry_, *checkout_end_);
    return expiry_ ? expiry_ : checkout_end_;
}

Instant LicenseDeadlines::before_next(Instant when) const {
    auto deadline = next();
    return deadline ? std::min(when, *deadline) : when;
}

SeatStep LicenseDeadlines::watch(Instant now) const {
    if (auto why = passed(now)) return SeatStep::lose(std::move(*why));
    if (auto why = clock_turned_back(now)) return SeatStep::lose(std::move(*why));
    return SeatStep::at(before_next(now + watch_interval));
}

std::optional<std::string> clock_turned_back(Instant now) {
    const auto mark = read_trusted_time();
    if (mark && clock_behind_mark(mark, now)) return clock_behind_message(*mark);
    return std::nullopt;
}

std::unique_ptr<SeatKeeper> watch_deadlines(const ResolvedLicense& license) {
    return std::make_unique<DeadlineWatch>(LicenseDeadlines(license.data.get()));
}

SeatStep SeatStep::lose(std::string_view why) {
    return SeatStep{std::nullopt, strip_control_characters(joined_lines(why))};
}

std::chrono::seconds RetryWait::next() {
    constexpr unsigned doublings = 16;
    const std::chrono::seconds wait{std::int64_t{1} << std::min(failures_, doublings)};
    ++failures_;
    return std::clamp(wait, std::chrono::seconds{1}, std::max(cap_, std::chrono::seconds{1}));
}

std::string one_line(const CoreError& error) {
    std::string text = error.display();
    std::string joined;
    joined.reserve(text.size());
    for (char c : text) {
        if (c == '\n') {
            joined += "; ";
        } else if (c != '\r') {
            joined += c;
        }
    }
    return joined;
}

}  // namespace dorv
