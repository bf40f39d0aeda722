/*
 * Checks that parse_semver accepts only a complete, strictly formed version, and that the
 * comparison operators order parsed versions with build metadata as the last tie-breaker.
 */
#include "quenmar/security/semver.hpp"

#include <gtest/gtest.h>

namespace quenmar::security {
namespace {

TEST(SemVer, ParsesTheTextForm) {
  auto v = parse_semver("1.0.18-rc.1+build.7");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 0u);
  EXPECT_EQ(v->patch, 18u);
  EXPECT_EQ(v->pre_release, "rc.1");
  EXPECT_EQ(v->build, "build.7");
  // The major number may fill 64 bits: 18446744073709551615 is 2^64 - 1 and parses, while the list
  // below refuses the next number instead of letting it wrap to 0.
  for (const char* text : {"0.0.0", "1.0.0-0A.is.legal", "1.0.0+001", "1.0.0-x-y-z.--", "18446744073709551615.0.0"})
    EXPECT_TRUE(parse_semver(text).has_value()) << text;
  for (const char* text : {"1.0", "v1.0.18", "1.0.18.1", "01.0.0", "1.0.0-", "1.0.0+", "1.0.0-01", "1.0.0-a..b",
                           "1.0.0 ", "1.0.0-a_b", "18446744073709551616.0.0", ""})
    EXPECT_FALSE(parse_semver(text).has_value()) << text;
}

TEST(SemVer, PrecedenceThenBuildMetadata) {
  // Each version is lower than the next.
  const char* ascending[] = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0",       "1.0.0+1",       "1.0.0+2",          "1.0.0+10",   "1.0.0+a",      "1.0.1",         "1.1.0",
      "2.0.0",       "10.0.0",
  };
  // Neighbours are compared both ways: +2 before +10 shows numeric order, +10 before +a puts
  // numbers below text. Every entry must parse, as the result is dereferenced unchecked.
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const SemVer lower = *parse_semver(ascending[i]), higher = *parse_semver(ascending[i + 1]);
    EXPECT_LT(lower, higher) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(higher, lower) << ascending[i + 1] << " > " << ascending[i];
  }
  EXPECT_EQ(*parse_semver("1.0.18+b"), *parse_semver("1.0.18+b"));
}

}  // namespace
}  // namespace quenmar::security
