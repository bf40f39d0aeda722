/*
 * Parses semantic version texts and orders the results. parse_semver cuts off the build part, then
 * the pre-release, and needs exactly three numbers in what remains. compare_precedence ranks by
 * numbers and pre-release, and operator<=> adds the build part to break its ties.
 */
#include "quenmar/security/semver.hpp"

#include <charconv>
#include <vector>

namespace quenmar::security {

namespace {

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  // Empty text is not a number, although the loop finds nothing wrong with it.
  return !s.empty();
}

// Keeps empty parts, so that callers can refuse them: "1..2" gives "1", "" and "2". The parts are
// views into s.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool identifiers_valid(std::string_view s, bool numeric_without_leading_zero) {
  for (std::string_view id : split_dots(s)) {
    if (id.empty()) return false;
    for (char c : id)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    // With the flag set, "01" is refused while "0" and "01a" pass.
    if (numeric_without_leading_zero && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // A value beyond 64 bits, such as 18446744073709551616, ends here as no number.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

// Digit runs compare by value (leading zeros only break ties, shorter first); other
// identifiers by ASCII; a numeric identifier is lower than an alphanumeric one.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    // Without leading zeros the longer run is the larger, so runs of any length compare without
    // conversion: "007" becomes "7" and is below "10". For "000" the search finds nothing and min
    // leaves an empty run.
    std::string_view av = a.substr(std::min(a.find_first_not_of('0'), a.size()));
    std::string_view bv = b.substr(std::min(b.find_first_not_of('0'), b.size()));
    if (auto c = av.size() <=> bv.size(); c != 0) return c;
    if (auto c = av.compare(bv) <=> 0; c != 0) return c;
    return a.size() <=> b.size();
  }
  if (an) return std::strong_ordering::less;
  if (bn) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const auto as = split_dots(a), bs = split_dots(b);
  for (size_t i = 0; i < as.size() && i < bs.size(); ++i)
    if (auto c = compare_identifier(as[i], bs[i]); c != 0) return c;
  // When all shared identifiers are equal, the shorter list is lower: alpha is below alpha.1.
  return as.size() <=> bs.size();
}

}  // namespace

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its own pre-releases: 1.0.0-rc is below 1.0.0.
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (!a.pre_release.empty()) return compare_identifiers(a.pre_release, b.pre_release);
  return std::strong_ordering::equal;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = compare_precedence(a, b); c != 0) return c;
  if (a.build.empty() != b.build.empty())
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  if (!a.build.empty()) return compare_identifiers(a.build, b.build);
  return std::strong_ordering::equal;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  // The build part goes first because it may hold hyphens: in 1.0.0+a-b the hyphen starts no
  // pre-release.
  const size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!identifiers_valid(version.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  const size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (!identifiers_valid(version.pre_release, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

}  // namespace quenmar::security
