/*
 * Checks that timestamp texts become UTC seconds and nanoseconds, that malformed texts give no
 * value, and that arithmetic on instants stops at the largest one instead of overflowing.
 */
#include "quenmar/security/rfc3339.hpp"

#include <gtest/gtest.h>

namespace quenmar::security {
namespace {

// The offset is subtracted: 02:00 at +02:00 and 19:30 at -04:30 on the day before are both
// midnight UTC. Digits beyond nanoseconds are cut off, not rounded, and second 60 counts as the
// first second of the next minute.
TEST(Rfc3339, ReadsInstantsWhateverTheOffset) {
  const struct {
    const char* text;
    std::int64_t seconds;
    std::uint32_t nanos;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0},
      {"2025-01-01T00:00:00Z", 1735689600, 0},
      {"2025-01-01T02:00:00+02:00", 1735689600, 0},
      {"2024-12-31T19:30:00-04:30", 1735689600, 0},
      {"2025-01-01t00:00:00z", 1735689600, 0},
      {"2025-01-01T00:00:00.5Z", 1735689600, 500'000'000},
      {"2025-01-01T00:00:00.1234567891Z", 1735689600, 123'456'789},
      {"2024-02-29T00:00:00Z", 1709164800, 0},
      {"2016-12-31T23:59:60Z", 1483228800, 0},  // leap second
      {"0000-01-01T00:00:00Z", -62167219200, 0},
      {"9999-12-31T23:59:59Z", 253402300799, 0},
  };
  for (const auto& c : cases) {
    auto instant = parse_rfc3339(c.text);
    ASSERT_TRUE(instant.has_value()) << c.text;
    EXPECT_EQ(*instant, (UtcInstant{c.seconds, c.nanos})) << c.text;
  }
}

// 1900 is refused as a leap year because it divides by 100 but not by 400.
TEST(Rfc3339, RefusesOtherTexts) {
  const char* refused[] = {
      "2025-01-01T00:00:00",       "2025-01-01",
      "2025-01-01 00:00:00Z",      "2025-1-01T00:00:00Z",
      "2025-02-29T00:00:00Z",      "1900-02-29T00:00:00Z",
      "2025-13-01T00:00:00Z",      "2025-01-01T24:00:00Z",
      "2025-01-01T00:00:00.Z",     "2025-01-01T00:00:00+0200",
      "2025-01-01T00:00:00+24:00", "2025-01-01T00:00:00Z ",
      "+2025-01-01T00:00:00Z",     "",
  };
  for (const char* text : refused) EXPECT_FALSE(parse_rfc3339(text).has_value()) << text;
}

TEST(Rfc3339, SumsSaturateInsteadOfWrapping) {
  const UtcInstant late{INT64_MAX - 10, 5};
  EXPECT_EQ(add_seconds(late, 10), (UtcInstant{INT64_MAX, 5}));
  // On overflow the nanoseconds go to their maximum too, giving the latest possible instant.
  EXPECT_EQ(add_seconds(late, UINT64_MAX), (UtcInstant{INT64_MAX, 999'999'999}));
  EXPECT_EQ(add_seconds(UtcInstant{-5, 1}, 7), (UtcInstant{2, 1}));
  // Seconds round down, so nanoseconds stay non-negative: -1 ns is second -1 plus 999,999,999 ns.
  EXPECT_EQ(to_instant(UtcTime(std::chrono::nanoseconds(-1))), (UtcInstant{-1, 999'999'999}));
}

}  // namespace
}  // namespace quenmar::security
