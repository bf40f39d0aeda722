// The server-corrected clock. A player's PC clock may be wrong by minutes or days, so every
// decision that compares "now" with a time given by a server (expiry of the account session,
// the launch authorization, the security manifest, update metadata) uses the PC's UTC time
// plus one process-wide correction learned from the Date header of the accounts and security
// APIs' replies. The correction lives in memory only and starts at zero.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenmar::launcher::clock {

// A point in time in UTC with nanoseconds (system_clock counts UTC, leap seconds aside).
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// Corrections beyond 30 days either way are taken for a broken reply and ignored.
inline constexpr std::int64_t kMaxOffsetSeconds = 2'592'000;
// A correction of at least this much, and moving by at least this much, is logged.
inline constexpr std::int64_t kWarnOffsetSeconds = 60;
inline constexpr std::string_view kLogTarget = "quenmar_launcher::clock";

// Where the PC's UTC time comes from. Tests install a function of their own; nullptr puts the
// system clock back. Read atomically on every use, so it may be swapped at any time.
using BaseClock = UtcTime (*)() noexcept;
void set_base_clock(BaseClock clock) noexcept;

// The PC's current UTC time, from the base clock.
UtcTime utc_now() noexcept;

// The current correction in whole seconds, positive when the server is ahead of the PC.
// Its absolute value is 0 or between 2 and 2,592,000.
std::int64_t server_clock_offset() noexcept;

// The PC's UTC time plus the correction. Never waits.
UtcTime server_now() noexcept;

// Learns the correction from the Date header's value of a reply of the accounts or security
// API, whatever its status (nullopt when the reply had none). A value that is no usable date
// changes nothing. Never fails. api::observe_server_date hands it a reply's header.
void observe_date_header(std::optional<std::string_view> value) noexcept;

// Parses an HTTP date in any of its three forms: IMF-fixdate ("Sun, 06 Nov 1994 08:49:37
// GMT"), the obsolete RFC 850 form ("Sunday, 06-Nov-94 08:49:37 GMT") and the asctime form
// ("Sun Nov  6 08:49:37 1994"). Space and tabs around the value are ignored; nothing else is
// lenient: names are case-sensitive, fields have their exact widths, the day name must be the
// date's own and the date must exist. A two-digit year is read as the latest year with those
// digits that lies no more than 50 years after `reference_year`.
std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view value, int reference_year);
// The same with the base clock's current year as the reference.
std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view value);

// The IMF-fixdate form of a time, as servers write it in Date headers.
std::string format_http_date(std::chrono::sys_seconds time);

}  // namespace quenmar::launcher::clock
