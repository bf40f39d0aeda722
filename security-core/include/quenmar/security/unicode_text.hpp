// Unicode helpers on UTF-8 text that the launcher's readers of names and texts share: decoding,
// the White_Space property, lower-casing and the conversions to and from UTF-16. Their tables
// come from scripts/dev/unicode_tables.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quenmar::security {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// One code point read from UTF-8.
struct DecodedCodePoint {
  // U+FFFD when the bytes are not UTF-8.
  char32_t code_point = kReplacementCharacter;
  // The bytes read: the code point's whole encoding, or for bytes that are not UTF-8 their
  // maximal subpart (the longest start of a well-formed sequence, at least one byte), so that
  // each such subpart stands for one U+FFFD.
  std::size_t length = 1;
  bool valid = false;
};

// The code point that starts at `offset` (< text.size()), reading no further than the end of `text`.
DecodedCodePoint next_code_point(std::string_view text, std::size_t offset);

// The code point that ends at `end` (0 < end <= text.size()), reading back no further than the
// start of `text`. Its `length` is how far `end` moves back.
DecodedCodePoint previous_code_point(std::string_view text, std::size_t end);

// Whether `c` has the White_Space property (not only ASCII white space).
bool is_unicode_white_space(char32_t c);

// The text without the Unicode white space at both ends. Stops at the first byte sequence that
// is not UTF-8 from either side, so such bytes are kept.
std::string_view unicode_trim(std::string_view text);

// The text with every byte sequence that is not UTF-8 replaced by U+FFFD (one for each maximal
// subpart), so a JSON writer never meets bytes it cannot write.
std::string lossy_utf8(std::string_view text);

// Whether the bytes are made of well-formed UTF-8 lead and continuation bytes (one to four
// bytes a character). Looser than is_well_formed_utf8: overlong forms and surrogates pass.
bool is_valid_utf8(std::string_view text);

// Whether the text is well-formed UTF-8: no overlong form, no surrogate, nothing above U+10FFFF.
bool is_well_formed_utf8(std::string_view text);

// The whole text lower-cased by the full Unicode mapping (final sigma included, no language
// rules); bytes that are not UTF-8 become U+FFFD. Also the comparison form of folder keys and
// process image paths.
std::string unicode_lowercase(std::string_view text);

// The same lower-cased text as code points.
std::u32string unicode_lowercase_code_points(std::string_view text);

// UTF-16 to UTF-8 and back, each unpaired surrogate (and each ill-formed UTF-8 subpart) becoming
// U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);
std::u16string utf8_to_utf16(std::string_view text);

// The same for wide strings holding UTF-16 code units, as Windows keeps its paths. A unit above
// U+FFFF (where wchar_t is wider) is not UTF-16 and becomes U+FFFD.
std::string wide_to_utf8(std::wstring_view text);
std::wstring utf8_to_wide(std::string_view text);

}  // namespace quenmar::security
