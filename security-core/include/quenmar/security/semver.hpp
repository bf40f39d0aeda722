// Semantic versions (2.0.0 text form) of the launcher and of a manifest's minimum launcher.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenmar::security {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // without the '-'; empty when there is none
  std::string build;        // without the '+'; empty when there is none

  // Precedence by major, minor and patch, then pre-release (a version with one is lower
  // than the same version without), then build metadata, where none is lower than any.
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

// Precedence alone, as the semantic versioning rules define it: build metadata does not count
// ("1.0.0+build.5" and "1.0.0" are equal). Used to tell whether an offered version is newer.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

// MAJOR.MINOR.PATCH, optionally "-" pre-release and "+" build metadata. Numbers have no
// leading zeros; identifiers are non-empty runs of ASCII letters, digits and '-', and numeric
// pre-release identifiers have no leading zeros. "1.0" and "v1.0.18" are refused.
std::optional<SemVer> parse_semver(std::string_view text);

}  // namespace quenmar::security
