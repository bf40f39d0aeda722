// Our Unicode tables and UTF-8 handling against ICU's, which the launcher used to call: the
// answers must stay the same, byte for byte.
#include "quenmar/security/unicode_text.hpp"

#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <random>
#include <string>
#include <vector>

namespace quenmar::security {
namespace {

// Goes through ICU rather than our own encoder, so a mistake of ours cannot cancel itself out in a
// comparison. A surrogate has no UTF-8 form, so callers must not expect one back.
std::string encode(char32_t c) {
  std::string out;
  icu::UnicodeString(static_cast<UChar32>(c)).toUTF8String(out);
  return out;
}

std::string icu_lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// The round trip through UTF-16 replaces ill-formed sequences with U+FFFD and leaves well-formed
// text as it was, which gives the expected result for lossy_utf8.
std::string icu_lossy(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))).toUTF8String(out);
  return out;
}

std::string hex(std::string_view bytes) {
  std::string out;
  // The bytes are taken as unsigned, since a negative char shifted right would index before the
  // digits. 0xC2 comes out as "C2 ".
  for (unsigned char b : bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
    out += ' ';
  }
  return out;
}

// A code point or -1 for ill-formed bytes, and how many bytes it took.
struct Step {
  std::int32_t code_point;
  std::size_t length;
  bool operator==(const Step&) const = default;
};

// The length is kept for invalid input too, because both decoders must also agree on how many bad
// bytes one step swallows; otherwise they would drift apart on the text that follows.
Step ours(const DecodedCodePoint& decoded) {
  return {decoded.valid ? static_cast<std::int32_t>(decoded.code_point) : -1, decoded.length};
}

// Every forward step through `text`, and one backward step from each end position.
void expect_decoding_like_icu(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  // U8_NEXT moves i past what it consumed, so the loop has no increment of its own and the start
  // is kept to work out the length.
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    const Step icu{c, static_cast<std::size_t>(i - start)};
    ASSERT_EQ(ours(next_code_point(text, static_cast<std::size_t>(start))), icu)
        << "next at " << start << " of " << hex(text);
  }
  // Every end position is tried, including those inside a character. In the three bytes E2 82 AC,
  // stepping back from 2 meets an incomplete sequence, while stepping back from 3 gives one whole
  // character.
  for (std::int32_t end = 1; end <= length; ++end) {
    std::int32_t i = end;
    UChar32 c;
    U8_PREV(bytes, 0, i, c);
    const Step icu{c, static_cast<std::size_t>(end - i)};
    ASSERT_EQ(ours(previous_code_point(text, static_cast<std::size_t>(end))), icu)
        << "previous from " << end << " of " << hex(text);
  }
  const std::string lossy = icu_lossy(text);
  EXPECT_EQ(lossy_utf8(text), lossy) << hex(text);
  // Text is well formed exactly when the replacement changes nothing. A U+FFFD already present in
  // the input maps to itself and so does not count as an error.
  EXPECT_EQ(is_well_formed_utf8(text), lossy == text) << hex(text);
  const icu::UnicodeString utf16 =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The length is passed explicitly because the text may contain zero characters, which would
  // otherwise cut the string short.
  EXPECT_EQ(utf8_to_utf16(text), std::u16string(utf16.getBuffer(), static_cast<std::size_t>(utf16.length())))
      << hex(text);
}

TEST(UnicodeAgainstIcu, LowerCaseAndWhiteSpaceOfEveryCodePoint) {
  // Differences are collected and reported once with a count and the first code point, instead of
  // a failure for each of more than a million values.
  std::vector<char32_t> lower_differs;
  std::vector<char32_t> space_differs;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are not characters and cannot be encoded in UTF-8, so there is nothing to
    // compare.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string text = encode(c);
    if (unicode_lowercase(text) != icu_lower(text)) lower_differs.push_back(c);
    if (is_unicode_white_space(c) != static_cast<bool>(u_isUWhiteSpace(static_cast<UChar32>(c))))
      space_differs.push_back(c);
  }
  // The streamed part is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(lower_differs.empty()) << lower_differs.size() << " differ, the first U+" << std::hex
                                     << static_cast<std::uint32_t>(lower_differs.front());
  EXPECT_TRUE(space_differs.empty()) << space_differs.size() << " differ, the first U+" << std::hex
                                     << static_cast<std::uint32_t>(space_differs.front());
}

// Lower-casing sigma depends on its neighbours: "ΑΣ" becomes "ας", but "ΑΣΑ" becomes "ασα", and a
// lone "Σ" has no letter before it and becomes "σ".
TEST(UnicodeAgainstIcu, FinalSigmaInContext) {
  // Σ after a cased letter and not before one, over case-ignorables (' soft hyphen, combining
  // acute, ypogegrammeni and modifier h, which are also cased) and across spaces, Latin letters
  // and bytes that are not UTF-8.
  for (const char* text : {"Σ",
                           "ΑΣ",
                           "ΑΣΑ",
                           "ΑΣ ΑΣ",
                           "Α'Σ",
                           "Α'Σ'",
                           "Α\u00ADΣ\u00AD",
                           "ΑΣ\u0301",
                           "Α\u0301Σ",
                           "ΑΣ'Α",
                           "aΣ",
                           "Σa",
                           " Σ ",
                           "ΑΣ\u0345",
                           "\u0345Σ",
                           "Α\u0345Σ",
                           "\u02B0Σ",
                           "Α\u02B0Σ\u02B0",
                           "ΑΣ.",
                           "ΑΣΣ",
                           "ΑΣΣΣ",
                           "ΑΣ\xFF",
                           "Α\xFFΣ",
                           "1Σ",
                           "Α1Σ",
                           "ΑΣ1",
                           "ΌΣΟΣ ΟΔΟΣ",
                           "\u0130Σ",
                           "Α\u0307Σ",
                           "ΑΣ\u0307Α",
                           "ΑΣ\U0001D165"})
    EXPECT_EQ(unicode_lowercase(text), icu_lower(text)) << text;

  // Mixes sigmas, cased letters, ignorable marks and breaks, so that random strings reach contexts
  // the table above does not list. The byte C0 can never be part of valid UTF-8 and stands for
  // broken input.
  const std::vector<std::string> alphabet = {"Σ", "σ",      "ς",      "Α",      "α",      "Ώ",      "'",
                                             ".", "\u00AD", "\u0301", "\u0345", "\u02B0", "\u0307", " ",
                                             "a", "Z",      "\u0130", "\xC0",   "\u1F88", "\u00DF", "\u2126"};
  // A fixed seed repeats the same strings on each run with the same library, so a failure can be
  // reproduced.
  std::mt19937 random(20261216);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(1, 10);
  for (int n = 0; n < 5000; ++n) {
    std::string text;
    // The length is drawn once, when the loop starts; each pass then draws one piece.
    for (int k = length(random); k > 0; --k) text += alphabet[pick(random)];
    ASSERT_EQ(unicode_lowercase(text), icu_lower(text)) << hex(text);
    // The code point form must agree with the string form, so its result is encoded again and held
    // against the same ICU answer.
    const std::u32string code_points = unicode_lowercase_code_points(text);
    std::string encoded;
    for (char32_t c : code_points) encoded += encode(c);
    ASSERT_EQ(encoded, icu_lower(text)) << hex(text);
  }
}

TEST(UnicodeAgainstIcu, IllFormedUtf8) {
  // The table walks along the edges of the format: E0 9F BF is an overlong form where E0 A0 80 is
  // the first valid one, ED A0 80 would be a surrogate, and F4 90 80 80 lies above U+10FFFF. One
  // literal is split before its "b", because b is a hex digit and would be read as part of the
  // escape.
  for (const char* text : {"",
                           "a",
                           "\x7F",
                           "\x80",
                           "\xBF",
                           "\x80\x80",
                           "\xC0\x80",
                           "\xC1\xBF",
                           "\xC2",
                           "\xC2\x41",
                           "\xC2\x80",
                           "\xC2\x80\x80",
                           "\xDF\xBF",
                           "\xE0",
                           "\xE0\x80",
                           "\xE0\x9F\xBF",
                           "\xE0\xA0",
                           "\xE0\xA0\x41",
                           "\xE0\xA0\x80",
                           "\xE1\x80",
                           "\xE1\x80\xC2\x80",
                           "\xED\x9F\xBF",
                           "\xED\xA0\x80",
                           "\xED\xBF\xBF",
                           "\xEE\x80\x80",
                           "\xEF\xBF\xBD",
                           "\xEF\xBF\xBF",
                           "\xF0",
                           "\xF0\x80\x80\x80",
                           "\xF0\x8F\xBF\xBF",
                           "\xF0\x90",
                           "\xF0\x90\x80",
                           "\xF0\x90\x80\x80",
                           "\xF0\x90\x80\x41",
                           "\xF1\x80\x80",
                           "\xF4\x8F\xBF\xBF",
                           "\xF4\x90\x80\x80",
                           "\xF5\x80",
                           "\xF8\x88\x80\x80\x80",
                           "\xFE",
                           "\xFF",
                           "a\x80\x80"
                           "b",
                           "\x80\xE2\x82\xAC",
                           "\xE2\x82\xAC\x80",
                           "\xF0\x9F\x98\x80\x80",
                           "\x80\x80\x80\x80\x80",
                           "\xC3\xA9\xE2\x82"})
    expect_decoding_like_icu(text);
  // The explicit length keeps the zero bytes; as a C string this would end after "a". The lead
  // byte C2 is followed by a zero, which must survive as a character of its own.
  expect_decoding_like_icu(std::string_view("a\0\xC2\0", 4));

  // Bytes drawn mostly from the boundaries of the lead and trail ranges.
  const std::vector<unsigned char> edges = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                            0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0,
                                            0xF1, 0xF3, 0xF4, 0xF5, 0xF7, 0xF8, 0xFE, 0xFF};
  std::mt19937 random(161226);
  std::uniform_int_distribution<std::size_t> pick(0, edges.size() - 1);
  std::uniform_int_distribution<int> any_byte(0, 255);
  std::uniform_int_distribution<int> length(0, 16);
  for (int n = 0; n < 5000; ++n) {
    std::string text;
    // Every fourth string draws from all 256 byte values, the others from the edges.
    for (int k = length(random); k > 0; --k)
      text += static_cast<char>(n % 4 == 0 ? any_byte(random) : edges[pick(random)]);
    expect_decoding_like_icu(text);
    // A failed ASSERT inside the helper returns from the helper only, so without this check the
    // loop would carry on and repeat the failure for thousands of strings.
    if (HasFatalFailure()) return;
  }
}

TEST(UnicodeAgainstIcu, Utf16WithLoneSurrogates) {
  // D83D followed by DE00 forms one valid pair, U+1F600, while either of them alone is a lone
  // surrogate. Random order produces both situations, along with zero units and the values just
  // outside the surrogate range.
  const std::vector<char16_t> units = {u'a',   0x00E9, 0x0000, 0xD800, 0xDBFF, 0xDC00,
                                       0xDFFF, 0xD83D, 0xDE00, 0xE000, 0xFFFD, 0xFFFF};
  std::mt19937 random(1216);
  std::uniform_int_distribution<std::size_t> pick(0, units.size() - 1);
  std::uniform_int_distribution<int> length(0, 8);
  for (int n = 0; n < 5000; ++n) {
    std::u16string text;
    for (int k = length(random); k > 0; --k) text += units[pick(random)];
    std::string icu;
    // ICU writes U+FFFD for a lone surrogate, so the expected text is always valid UTF-8.
    icu::UnicodeString(text.data(), static_cast<int32_t>(text.size())).toUTF8String(icu);
    ASSERT_EQ(utf16_to_utf8(text), icu);
    // Each wide character holds one UTF-16 unit here, even where wchar_t has 32 bits, so the
    // conversion must still join surrogate pairs.
    ASSERT_EQ(wide_to_utf8(std::wstring(text.begin(), text.end())), icu);
    // The way back starts from the UTF-8 text, not from the original units, since lone surrogates
    // were already replaced and cannot return. The wide result must again have one element for
    // each UTF-16 unit.
    const std::u16string back = utf8_to_utf16(icu);
    ASSERT_EQ(utf8_to_wide(icu), std::wstring(back.begin(), back.end()));
  }
}

}  // namespace
}  // namespace quenmar::security
