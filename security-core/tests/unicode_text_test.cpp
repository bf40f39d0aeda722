// The Unicode helpers on the cases the launcher depends on. tests/icu/ compares them with ICU on
// every code point where ICU is installed.
#include "quenmar/security/unicode_text.hpp"

#include <gtest/gtest.h>

namespace quenmar::security {
namespace {

TEST(UnicodeText, LowerCasesByTheFullMappingWithFinalSigma) {
  struct Case {
    const char* text;
    const char* lower;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"GTA San Andreas", "gta san andreas"},
           {"ÁRBOL Ñandú", "árbol ñandú"},
           {"\u01C4\u01C5", "\u01C6\u01C6"},     // DŽ and Dž
           {"\u0130stanbul", "i\u0307stanbul"},  // one code point to two, no Turkish rule
           {"\U00010400", "\U00010428"},         // outside the BMP
           {"\u2126", "\u03C9"},                 // OHM SIGN
           {"ΟΔΟΣ ΟΔΟΣ", "οδος οδος"},
           {"Σ", "σ"},
           {"ΑΣΑ", "ασα"},
           {"Α'Σ'", "α'ς'"},  // over case-ignorables on both sides
           {"ΑΣ'Α", "ασ'α"},
           {"1Σ", "1σ"},
           {"A\xFF\xC2", "a\uFFFD\uFFFD"},
       })
    EXPECT_EQ(unicode_lowercase(c.text), c.lower) << c.text;
  EXPECT_EQ(unicode_lowercase_code_points("İΣ"), U"i\u0307ς");  // İ is cased
}

TEST(UnicodeText, DecodesByMaximalSubparts) {
  struct Case {
    const char* bytes;
    std::size_t next_length;
    std::size_t previous_length;
    bool valid;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"\xC3\xA9", 2, 2, true},
           {"\xF0\x9F\x98\x80", 4, 4, true},
           {"\xE0\xA0", 2, 2, false},  // cut short: one subpart
           {"\xF0\x90\x80", 3, 3, false},
           {"\xED\xA0\x80", 1, 1, false},  // a surrogate: each byte on its own
           {"\xC0\x80", 1, 1, false},      // overlong
           {"\xF4\x90\x80\x80", 1, 1, false},
           {"\x80", 1, 1, false},
       }) {
    const std::string_view text = c.bytes;
    const DecodedCodePoint next = next_code_point(text, 0);
    const DecodedCodePoint previous = previous_code_point(text, text.size());
    EXPECT_EQ(next.length, c.next_length) << c.bytes;
    EXPECT_EQ(previous.length, c.previous_length) << c.bytes;
    EXPECT_EQ(next.valid, c.valid) << c.bytes;
    EXPECT_EQ(next.code_point == kReplacementCharacter, !c.valid) << c.bytes;
  }
  EXPECT_EQ(lossy_utf8("a\xE0\xA0\x41\xED\xA0\x80"), "a\uFFFDA\uFFFD\uFFFD\uFFFD");
  EXPECT_FALSE(is_well_formed_utf8("\xED\xA0\x80"));
  EXPECT_TRUE(is_valid_utf8("\xED\xA0\x80"));  // the looser check looks at the byte pattern only
}

TEST(UnicodeText, TrimsUnicodeWhiteSpaceUpToBrokenBytes) {
  EXPECT_EQ(unicode_trim("\u3000 \t nombre\u00A0apellido\u2029\u00A0"), "nombre\u00A0apellido");
  EXPECT_EQ(unicode_trim(" \xFF a \xE2\x80 "), "\xFF a \xE2\x80");
  EXPECT_EQ(unicode_trim("\u200B x"), "\u200B x");  // ZERO WIDTH SPACE is not White_Space
  EXPECT_EQ(unicode_trim(" \u0085 "), "");
}

TEST(UnicodeText, Utf16ReplacesUnpairedSurrogates) {
  EXPECT_EQ(utf16_to_utf8(u"C:\\Juegos\\\U0001F3AE"), "C:\\Juegos\\\U0001F3AE");
  EXPECT_EQ(utf16_to_utf8(std::u16string{u'a', 0xD800, u'b', 0xDC00}), "a\uFFFDb\uFFFD");
  EXPECT_EQ(wide_to_utf8(std::wstring{L'x', static_cast<wchar_t>(0xDBFF)}), "x\uFFFD");
  EXPECT_EQ(utf8_to_utf16("\U0001F3AE\xFF"), (std::u16string{0xD83C, 0xDFAE, 0xFFFD}));
  EXPECT_EQ(utf8_to_wide("ñ"), L"ñ");
}

}  // namespace
}  // namespace quenmar::security
