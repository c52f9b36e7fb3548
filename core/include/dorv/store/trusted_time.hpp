// The trusted-time mark: the latest instant this user's licence data has been
// vouched for by a vendor's signature, kept at <data root>/trusted-time as one
// RFC 3339 instant and a line feed (0600, replaced whole).
//
// What moves it: the signed Date of a Keygen answer, the signed "issued" of a
// Keygen licence or machine file and the signed date of a LicenseSpring
// document, each once it has been accepted. Never this computer's clock, so a
// clock once set too far ahead locks nobody out after it is corrected; and never
// a signed time more than the answer tolerance ahead of the clock: whoever holds
// a vendor's key can sign any date, and a mark in the far future would refuse
// every licence of every application until the file was deleted. The licence
// that carries such a time is refused instead (signed_time_ahead).
//
// What it is for: a clock set back (to make an expired licence, an old cached
// answer or a lease look current) is noticed once it lies more than the answer
// tolerance behind the mark. A missing or unreadable file is no mark: it never
// refuses anything by itself, and deleting it only forgets what was seen.
#pragma once

#include <optional>

#include "dorv/base/clock.hpp"
#include "dorv/base/error.hpp"

namespace dorv {

// The mark; none when the file is missing, unreadable or not one instant.
[[nodiscard]] std::optional<Instant> read_trusted_time();

// Moves the mark to `signed_at` when that lies after it (or there is none) and
// not ahead of `clock` (signed_time_ahead). Failures to read or write are
// ignored: the mark is a safeguard, never a reason for a licence operation to fail.
void note_signed_time(Instant signed_at, const Clock& clock = now_utc);
void note_signed_time(std::optional<Instant> signed_at, const Clock& clock = now_utc);

// Whether `signed_at` lies more than answer_tolerance ahead of `now`: no clock
// can be that far behind a signature that is genuinely current.
[[nodiscard]] bool signed_time_ahead(Instant signed_at, Instant now);

// Whether `now` lies more than answer_tolerance behind the mark.
[[nodiscard]] bool clock_behind_mark(std::optional<Instant> mark, Instant now);

// "the system clock is behind the last verified time (<mark, RFC 3339>); set the clock right"
[[nodiscard]] std::string clock_behind_message(Instant mark);

}  // namespace dorv
