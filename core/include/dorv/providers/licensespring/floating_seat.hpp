// Keeping a LicenseSpring licence's seat: a floating cloud licence holds a slot
// for this device for "floating_timeout" minutes after each check, so the seat
// checks again at half that time, puts each document a check brings to the
// seat's judge, and releases the slot when it ends; every licence has its
// deadlines watched.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "dorv/providers/licensespring/client.hpp"
#include "dorv/providers/seat.hpp"

namespace dorv::licensespring {

// Floating slots last this long when the licence does not say.
inline constexpr std::chrono::minutes default_floating_timeout{10};

// How long one check holds a floating slot: the document's floating timeout, or
// the default; at least a second.
[[nodiscard]] std::chrono::milliseconds floating_slot_time(const LicenseDocument& document);

// Until when a floating document holds the slot it was given: its signed date
// plus the slot time, or its signed borrowed_until when that is later. None for
// a document that is not floating or has no date.
[[nodiscard]] std::optional<Instant> floating_seat_end(const LicenseDocument& document);

// The keeper of a licence resolved by the provider that owns `client`; it refers
// to the client. Licences without a licence document are only watched.
[[nodiscard]] std::unique_ptr<SeatKeeper> keep_floating_seat(LicenseSpringClient& client,
                                                             const ResolvedLicense& license, LicenseJudge judge);

}  // namespace dorv::licensespring
