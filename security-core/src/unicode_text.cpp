/*
 * Decodes UTF-8 one code point at a time and builds trimming, lower-casing, lossy repair and
 * conversion to and from 16-bit and wide units on top of that. next_code_point is the base step:
 * callers move on by the length it returns, for bad bytes too, so that length must never be zero.
 * Case and white-space questions are answered by binary search in tables that must stay sorted by
 * their first code point. Nothing is kept between calls.
 */
#include "quenmar/security/unicode_text.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <span>

namespace quenmar::security {

namespace {

// `count` code points `stride` apart from `first`, each lower-cased to itself plus `delta`.
struct LowerRun {
  char32_t first;
  std::uint16_t count;
  // Must not be zero, since simple_lower divides by it. A stride of 2 suits stretches where
  // capital and small letters alternate.
  std::uint8_t stride;
  std::int32_t delta;
};

struct LowerExpansion {
  char32_t code_point;
  std::uint8_t length;
  // Only the first `length` entries are read.
  char32_t lower[3];
};

// Both ends belong to the range.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

#include "unicode_tables.inc"

constexpr char32_t kCapitalSigma = U'\u03A3';
constexpr char32_t kSmallFinalSigma = U'\u03C2';

// The ranges must be sorted and must not overlap: the last one starting at or before `c` is then
// the only one that can hold it. The begin() test covers a `c` below every range, where there is
// no earlier element to look at.
bool in_ranges(std::span<const CodePointRange> ranges, char32_t c) {
  auto after = std::ranges::upper_bound(ranges, c, {}, &CodePointRange::first);
  return after != ranges.begin() && c <= std::prev(after)->last;
}

char32_t simple_lower(char32_t c) {
  auto after = std::ranges::upper_bound(kLowerRuns, c, {}, &LowerRun::first);
  if (after == std::begin(kLowerRuns)) return c;
  const LowerRun& run = *std::prev(after);
  const char32_t offset = c - run.first;
  // A code point between two steps or past the end of the run maps to itself. With first 0x100,
  // stride 2 and count 3, 0x102 is in the run, 0x103 fails the remainder test and 0x106 gives
  // index 3, which is too far.
  if (offset % run.stride != 0 || offset / run.stride >= run.count) return c;
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + run.delta);
}

// Returns null when `c` has no entry of its own; otherwise the pointer leads into the table, so
// the caller does not own it.
const LowerExpansion* lower_expansion(char32_t c) {
  auto found = std::ranges::lower_bound(kLowerExpansions, c, {}, &LowerExpansion::code_point);
  return found != std::end(kLowerExpansions) && found->code_point == c ? &*found : nullptr;
}

bool is_cased(char32_t c) { return in_ranges(kCased, c); }
bool is_case_ignorable(char32_t c) { return in_ranges(kCaseIgnorable, c); }

// Whether the nearest code point before `i` (or after it) that is not case-ignorable is cased.
// Case-ignorable comes first: a code point that is both is passed over.
bool cased_letter_beside(const std::u32string& text, std::size_t i, bool after) {
  // The bound is tested before `i` moves, so the unsigned index cannot wrap below zero. Running
  // out of text counts as finding no cased letter.
  while (after ? i + 1 < text.size() : i > 0) {
    i = after ? i + 1 : i - 1;
    if (!is_case_ignorable(text[i])) return is_cased(text[i]);
  }
  return false;
}

bool is_trail_byte(unsigned char b) { return (b & 0xC0) == 0x80; }

// Picks the shortest form by size and does not check for surrogates or values above U+10FFFF, so
// callers must pass valid code points. U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::u32string lossy_code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const DecodedCodePoint decoded = next_code_point(text, i);
    out.push_back(decoded.code_point);
    i += decoded.length;
  }
  return out;
}

bool is_ascii(std::string_view text) {
  // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and pass
  // as ASCII.
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

template <class Unit>
std::string units_to_utf8(std::basic_string_view<Unit> text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto unit = static_cast<std::uint32_t>(text[i]);
    char32_t c = kReplacementCharacter;
    // Everything outside the surrogate block up to 0xFFFF stands for itself. Lone surrogates, and
    // wide units above 0xFFFF, keep the replacement character set above.
    if (unit < 0xD800 || (unit > 0xDFFF && unit <= 0xFFFF)) {
      c = unit;
    } else if (unit <= 0xDBFF && i + 1 < text.size()) {
      const auto low = static_cast<std::uint32_t>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600. The extra step of `i` keeps the low half from being read again as a lone
        // surrogate.
        c = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    append_utf8(out, c);
  }
  return out;
}

template <class String>
String utf8_to_units(std::string_view text) {
  using Unit = typename String::value_type;
  String out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const DecodedCodePoint decoded = next_code_point(text, i);
    const char32_t c = decoded.code_point;
    if (c < 0x10000) {
      out += static_cast<Unit>(c);
    } else {
      // A pair is written whatever the width of Unit, which is the form units_to_utf8 joins again.
      out += static_cast<Unit>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<Unit>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
    i += decoded.length;
  }
  return out;
}

}  // namespace

DecodedCodePoint next_code_point(std::string_view text, std::size_t offset) {
  // `offset` must be below text.size(); there is no check for the end here.
  const auto lead = static_cast<unsigned char>(text[offset]);
  if (lead < 0x80) return {lead, 1, true};
  // The trail bytes allowed after the lead: the first one's range keeps out overlong forms,
  // surrogates and code points above U+10FFFF.
  std::size_t trails = 0;
  char32_t c = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trails = 1;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trails = 2;
    c = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    // ED A0 80 would spell the surrogate U+D800; with the limit at 9F, the A0 is refused.
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trails = 3;
    c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {};
  }
  std::size_t i = offset + 1;
  for (; trails > 0; --trails, ++i) {
    if (i >= text.size()) return {kReplacementCharacter, i - offset, false};
    const auto trail = static_cast<unsigned char>(text[i]);
    // The length leaves out the byte that did not fit, so the caller reads it next as a possible
    // start. In E2 82 41 the result covers two bytes and the 41 survives as a letter.
    if (trail < low || trail > high) return {kReplacementCharacter, i - offset, false};
    c = (c << 6) | (trail & 0x3F);
    // The narrowed range holds for the first trail byte only.
    low = 0x80;
    high = 0xBF;
  }
  return {c, i - offset, true};
}

DecodedCodePoint previous_code_point(std::string_view text, std::size_t end) {
  // `end` must be from 1 to text.size(). Cutting the view there stops the decoder from using bytes
  // at or after `end`.
  const std::string_view before = text.substr(0, end);
  if (!is_trail_byte(static_cast<unsigned char>(before[end - 1]))) return next_code_point(before, end - 1);
  // The nearest byte before the trail bytes that is not one: the code point ends at `end` when
  // it starts there and reads exactly up to `end`, whole or as a maximal subpart cut off by `end`.
  for (std::size_t back = 2; back <= 4 && back <= end; ++back) {
    if (is_trail_byte(static_cast<unsigned char>(before[end - back]))) continue;
    const DecodedCodePoint decoded = next_code_point(before, end - back);
    // In 41 80 with `end` 2, the byte two back decodes with length 1, not 2, so the 80 does not
    // belong to it and is reported as bad on its own.
    if (decoded.length == back) return decoded;
    break;
  }
  return {};
}

bool is_unicode_white_space(char32_t c) { return in_ranges(kWhiteSpace, c); }

// Returns a view into the caller's bytes, so it lives no longer than they do. Malformed bytes stop
// the trimming on either side and are kept.
std::string_view unicode_trim(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const DecodedCodePoint decoded = next_code_point(text, start);
    if (!decoded.valid || !is_unicode_white_space(decoded.code_point)) break;
    start += decoded.length;
  }
  std::string_view rest = text.substr(start);
  std::size_t end = rest.size();
  while (end > 0) {
    const DecodedCodePoint decoded = previous_code_point(rest, end);
    if (!decoded.valid || !is_unicode_white_space(decoded.code_point)) break;
    end -= decoded.length;
  }
  return rest.substr(0, end);
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const DecodedCodePoint decoded = next_code_point(text, i);
    if (decoded.valid) {
      out += text.substr(i, decoded.length);
    } else {
      // One replacement character stands for each bad stretch the decoder reports, not for each
      // byte. It takes three bytes, so the result can outgrow the reserved size.
      append_utf8(out, kReplacementCharacter);
    }
    i += decoded.length;
  }
  return out;
}

// Checks the shape only: lead byte pattern, enough bytes left, and trail bytes of the form
// 10xxxxxx. It takes C0 80, which is_well_formed_utf8 refuses because it goes through the stricter
// decoder.
bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

bool is_well_formed_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const DecodedCodePoint decoded = next_code_point(text, i);
    if (!decoded.valid) return false;
    i += decoded.length;
  }
  return true;
}

std::u32string unicode_lowercase_code_points(std::string_view text) {
  const std::u32string source = lossy_code_points(text);
  std::u32string out;
  out.reserve(source.size());
  for (std::size_t i = 0; i < source.size(); ++i) {
    const char32_t c = source[i];
    // The final form needs a cased letter before and none after, so a sigma standing alone does
    // not get it. The neighbours are looked up in `source`, because `out` is already lower-cased
    // and may have different positions.
    if (c == kCapitalSigma && cased_letter_beside(source, i, false) && !cased_letter_beside(source, i, true)) {
      out += kSmallFinalSigma;
    } else if (const LowerExpansion* expansion = lower_expansion(c)) {
      out.append(expansion->lower, expansion->length);
    } else {
      out += simple_lower(c);
    }
  }
  return out;
}

std::string unicode_lowercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  if (is_ascii(text)) {
    // For ASCII the full mapping is the ASCII one; most names take this road.
    for (char c : text) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
  }
  for (char32_t c : unicode_lowercase_code_points(text)) append_utf8(out, c);
  return out;
}

// These conversions do not fail on malformed text: an unpaired surrogate, for example, comes out
// as the replacement character, so a round trip need not restore such input.
std::string utf16_to_utf8(std::u16string_view text) { return units_to_utf8(text); }
std::u16string utf8_to_utf16(std::string_view text) { return utf8_to_units<std::u16string>(text); }
std::string wide_to_utf8(std::wstring_view text) { return units_to_utf8(text); }
std::wstring utf8_to_wide(std::string_view text) { return utf8_to_units<std::wstring>(text); }

}  // namespace quenmar::security
