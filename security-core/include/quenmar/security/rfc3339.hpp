// RFC 3339 date-times as the signed documents and state files write them, read into an
// instant that spans the years 0000 to 9999 (wider than system_clock's range).
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quenmar::security {

// A point in time handed in by the caller (the server-corrected now).
using UtcTime = std::chrono::system_clock::time_point;

// Seconds since 1970-01-01T00:00:00Z plus nanoseconds within the second.
struct UtcInstant {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;  // 0 to 999,999,999
  friend auto operator<=>(const UtcInstant&, const UtcInstant&) = default;
};

UtcInstant to_instant(UtcTime time);

// The instant `seconds` later; saturates instead of overflowing.
UtcInstant add_seconds(UtcInstant instant, std::uint64_t seconds);

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)"; 'T' and 'Z' may be lower case.
// The date must exist, a second of 60 stands for a leap second (counted as the next second's
// start) and fraction digits beyond nanoseconds are dropped. Anything else gives nothing.
std::optional<UtcInstant> parse_rfc3339(std::string_view text);

}  // namespace quenmar::security
