/*
 * Turns RFC 3339 text and clock times into seconds since 1970 in UTC plus nanoseconds, and moves
 * such instants forward. The parser reads the fixed-width fields, checks their ranges, then takes
 * the optional fraction and the required offset, and computes the day count last. Nanoseconds
 * count forward from the second, before 1970 too.
 */
#include "quenmar/security/rfc3339.hpp"

#include <limits>

namespace quenmar::security {

namespace {

// Days from 1970-01-01 to the given proleptic Gregorian date (Howard Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years start in March here, so a leap day comes last: 1970-01-01 is day 306 of year 1969, and
  // the final subtraction makes it 0.
  y -= m <= 2;
  // Rounds down for negative years as well: -1 gives era -1 and year 399 within it.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap_year(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(unsigned y, unsigned m) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : days[m - 1];
}

bool digits(std::string_view text, size_t at, size_t count, unsigned& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

}  // namespace

UtcInstant to_instant(UtcTime time) {
  const auto since = time.time_since_epoch();
  // Rounding down keeps the remainder unsigned: a quarter second before 1970 is second -1 with
  // 750,000,000 nanoseconds.
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  return UtcInstant{secs.count(), static_cast<std::uint32_t>(nanos.count())};
}

UtcInstant add_seconds(UtcInstant instant, std::uint64_t seconds) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  // The sum cannot overflow in 128 bits; one too large for the result becomes the greatest
  // instant.
  const __int128 sum = static_cast<__int128>(instant.seconds) + static_cast<__int128>(seconds);
  if (sum > max) return UtcInstant{max, 999'999'999};
  return UtcInstant{static_cast<std::int64_t>(sum), instant.nanos};
}

std::optional<UtcInstant> parse_rfc3339(std::string_view text) {
  unsigned year, month, day, hour, minute, second;
  // The length test comes before any direct indexing; 20 characters is the shortest form, ending
  // in Z.
  if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, month) || text[7] != '-' ||
      !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') || !digits(text, 11, 2, hour) ||
      text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second))
    return std::nullopt;
  // The month is checked before it indexes the table of days. Second 60 passes in any minute and
  // counts as the next minute's first.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  size_t at = 19;
  std::uint32_t nanos = 0;
  if (text[at] == '.') {
    ++at;
    const size_t start = at;
    // After nine digits the scale is 0, so further digits are accepted but dropped, not rounded.
    std::uint32_t scale = 100'000'000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      nanos += static_cast<std::uint32_t>(text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
  }
  if (at >= text.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (text[at] == 'Z' || text[at] == 'z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    unsigned offset_hour, offset_minute;
    if (!digits(text, at + 1, 2, offset_hour) || at + 3 >= text.size() || text[at + 3] != ':' ||
        !digits(text, at + 4, 2, offset_minute) || offset_hour > 23 || offset_minute > 59)
      return std::nullopt;
    offset = (static_cast<std::int64_t>(offset_hour) * 60 + offset_minute) * 60;
    if (text[at] == '-') offset = -offset;
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  const std::int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  // A positive offset is ahead of UTC: 01:00+02:00 is 23:00 the day before.
  return UtcInstant{seconds - offset, nanos};
}

}  // namespace quenmar::security
