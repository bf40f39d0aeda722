/*
 * Pins down the exact bytes of canonical JSON for numbers, strings, member order and nesting, and
 * the messages given when a text cannot be written. Values reach the writer in three ways: as a
 * JsonValue built in place, as JSON text that parse_strict_json reads first, and as single steps
 * on a CanonicalFormatter. The two helpers canonical and canonical_of_text record a failure and
 * return an empty text, so a table goes on with its next case. Comparisons are on whole texts, so
 * a change of one digit or escape shows up.
 */
#include "quenmar/security/canonical_json.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "quenmar/security/strict_json.hpp"

namespace quenmar::security {
namespace {

// Uses EXPECT because the ASSERT macros return without a value and do not compile in a function
// that returns one. The empty text after a failure then fails the caller's comparison as well.
std::string canonical(const JsonValue& value) {
  auto text = canonical_json(value);
  EXPECT_TRUE(text.has_value()) << (text ? "" : text.error().message);
  return text.value_or("");
}

// Reading and writing are checked separately, so a failure tells whether the parser refused the
// input or the writer refused the value.
std::string canonical_of_text(std::string_view json) {
  auto value = parse_strict_json(json);
  EXPECT_TRUE(value.has_value()) << (value ? "" : value.error().message);
  return value ? canonical(*value) : "";
}

// Giving the bit pattern keeps decimal parsing out of the test and can name neighbouring doubles
// or negative zero (0x8000000000000000) exactly.
double from_bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

TEST(CanonicalJson, NumbersOfTheCanonicalizationTable) {
  // Rows with consecutive bit patterns show that the digits are the shortest that still read back
  // as the same double. They also mark where the notation changes: ...ef4f is written
  // 999999999999999900000 and its neighbour ...ef50 is 1e+21, while at the small end 0.000001 is
  // plain and the double just below it is 9.999999999999997e-7.
  const struct {
    std::uint64_t bits;
    const char* text;
  } cases[] = {
      {0x0000000000000000, "0"},
      {0x8000000000000000, "0"},
      {0x0000000000000001, "5e-324"},
      {0x8000000000000001, "-5e-324"},
      {0x7fefffffffffffff, "1.7976931348623157e+308"},
      {0xffefffffffffffff, "-1.7976931348623157e+308"},
      {0x4340000000000000, "9007199254740992"},
      {0xc340000000000000, "-9007199254740992"},
      {0x4430000000000000, "295147905179352830000"},
      {0x44b52d02c7e14af5, "9.999999999999997e+22"},
      {0x44b52d02c7e14af6, "1e+23"},
      {0x44b52d02c7e14af7, "1.0000000000000001e+23"},
      {0x444b1ae4d6e2ef4e, "999999999999999700000"},
      {0x444b1ae4d6e2ef4f, "999999999999999900000"},
      {0x444b1ae4d6e2ef50, "1e+21"},
      {0x3eb0c6f7a0b5ed8c, "9.999999999999997e-7"},
      {0x3eb0c6f7a0b5ed8d, "0.000001"},
      {0x41b3de4355555553, "333333333.3333332"},
      {0x41b3de4355555554, "333333333.33333325"},
      {0x41b3de4355555555, "333333333.3333333"},
      {0x41b3de4355555556, "333333333.3333334"},
      {0x41b3de4355555557, "333333333.33333343"},
      {0xbecbf647612f3696, "-0.0000033333333333333333"},
      {0x43143ff3c1cb0959, "1424953923781206.2"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical(JsonValue(from_bits(c.bits))), c.text) << std::hex << c.bits;
}

TEST(CanonicalJson, NumbersMatchEcmaScriptOnAGeneratedTable) {
  // numbers.tsv is written by node (generate_numbers.js beside it): bit pattern, String(x).
  std::ifstream in(QUENMAR_SOURCE_DIR "/security-core/tests/fixtures/envelope/numbers.tsv");
  ASSERT_TRUE(in) << "fixture missing";
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    // The pattern needs all 64 bits, hence stoull with base 16; text that is not hexadecimal
    // throws and fails the test.
    const double value = from_bits(std::stoull(line.substr(0, tab), nullptr, 16));
    EXPECT_EQ(canonical(JsonValue(value)), line.substr(tab + 1)) << line;
    ++checked;
  }
  // Without this count, an empty or cut-off table would pass with few comparisons or none.
  EXPECT_GT(checked, 1000);
}

// 2^53 + 1 lies halfway between two doubles and rounds to the even one, 2^53. UINT64_MAX rounds up
// to 2^64, whose shortest digits 18446744073709552 are filled up with three zeros; INT64_MIN is a
// double already, but its digits are shortened in the same way.
TEST(CanonicalJson, IntegersAreWrittenAsTheirNearestDouble) {
  EXPECT_EQ(canonical(JsonValue(std::uint64_t{1})), "1");
  EXPECT_EQ(canonical(JsonValue(std::int64_t{-42})), "-42");
  EXPECT_EQ(canonical(JsonValue(std::uint64_t{9007199254740993})), "9007199254740992");  // 2^53 + 1
  EXPECT_EQ(canonical(JsonValue(UINT64_MAX)), "18446744073709552000");
  EXPECT_EQ(canonical(JsonValue(INT64_MIN)), "-9223372036854776000");
  EXPECT_EQ(canonical(JsonValue(1e21)), "1e+21");
}

TEST(CanonicalJson, NonFiniteNumbersAreRefused) {
  for (double value : {NAN, INFINITY, -INFINITY}) {
    // The bad number stands second in an array, so the error has to come out of a nested value
    // after a good element.
    auto text = canonical_json(JsonValue::array({1, value}));
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().message, "NaN and +/-Infinity are not permitted in JSON");
  }
}

TEST(CanonicalJson, StringEscapes) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"\"\\", R"("\"\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"/\x7f", "\"/\x7f\""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},  // é € 😀 raw
      // Longer texts, with each escape (and none) at and beyond the first eight bytes.
      {"abcdefghij\"klmnop", R"("abcdefghij\"klmnop")"},
      {"abcdefghij\\klmnop", R"("abcdefghij\\klmnop")"},
      {"abcdefghij\x1fklmnop", R"("abcdefghij\u001fklmnop")"},
      {"abcdefg\n", R"("abcdefg\n")"},
      {"\x7f\x80\xff !#[]~abcdefghij", "\"\x7f\x80\xff !#[]~abcdefghij\""},
  };
  for (const auto& c : cases) {
    // The last row holds bytes that are not valid UTF-8 and expects them back unchanged:
    // canonical_json passes them through, while the formatter test below gets an error for \xFF.
    EXPECT_EQ(canonical(JsonValue(c.in)), c.out);
    // The same text put into memory with exactly the room it may need.
    std::string put(2 + 6 * c.in.size(), '?');
    // Two quotes plus six bytes for each input byte is the upper bound, reached by the three
    // control characters: 2 + 6 * 3 = 20. The returned pointer is the end of the text, and resize
    // drops the unused '?' bytes.
    put.resize(static_cast<std::size_t>(put_json_string(put.data(), c.in) - put.data()));
    EXPECT_EQ(put, c.out);
  }
}

TEST(CanonicalJson, ExampleOfTheCanonicalizationScheme) {
  const char* input = R"({
    "numbers": [333333333.33333329, 1E30, 4.50, 2e-3, 0.000000000000000000000000001],
    "string": "\u20ac$\u000F\u000aA'\u0042\u0022\u005c\\\"\/",
    "literals": [null, true, false]
  })";
  EXPECT_EQ(canonical_of_text(input),
            "{\"literals\":[null,true,false],\"numbers\":[333333333.3333333,1e+30,4.5,0.002,1e-27],"
            "\"string\":\"\xE2\x82\xAC$\\u000f\\nA'B\\\"\\\\\\\\\\\"/\"}");
}

TEST(CanonicalJson, MembersSortByUtf16CodeUnits) {
  // The sorting example of the canonicalization scheme: U+1F600 (D83D DE00) sorts before
  // U+FB33 although its code point, and its UTF-8 bytes, are higher.
  const char* input = R"({
    "\u20ac": "Euro Sign",
    "\r": "Carriage Return",
    "\ufb33": "Hebrew Letter Dalet With Dagesh",
    "1": "One",
    "\ud83d\ude00": "Emoji: Grinning Face",
    "\u0080": "Control",
    "\u00f6": "Latin Small Letter O With Diaeresis"
  })";
  EXPECT_EQ(canonical_of_text(input),
            "{\"\\r\":\"Carriage Return\",\"1\":\"One\",\"\xC2\x80\":\"Control\","
            "\"\xC3\xB6\":\"Latin Small Letter O With Diaeresis\",\"\xE2\x82\xAC\":\"Euro Sign\","
            "\"\xF0\x9F\x98\x80\":\"Emoji: Grinning Face\",\"\xEF\xAC\xB3\":\"Hebrew Letter Dalet With Dagesh\"}");
  // U+E000 is one unit, E000, above the emoji's first unit D83D, so the emoji comes first;
  // comparing UTF-8 bytes (EE against F0) would reverse them.
  EXPECT_EQ(canonical_of_text(R"({"\ue000":1,"\ud83d\ude00":2})"), "{\"\xF0\x9F\x98\x80\":2,\"\xEE\x80\x80\":1}");
  // Upper case sorts before lower case, and a name sorts before a longer one that begins with it.
  EXPECT_EQ(canonical_of_text(R"({"b":1,"aa":2,"a":3,"B":4})"), R"({"B":4,"a":3,"aa":2,"b":1})");
}

TEST(CanonicalJson, NestedValuesAndEmptyContainers) {
  EXPECT_EQ(canonical_of_text(R"({ "b" : 1, "a" : [ true, null, "x" ] })"), R"({"a":[true,null,"x"],"b":1})");
  // Sorting applies at each depth, also to objects inside arrays, while array elements keep their
  // order; -0 comes out as 0.
  EXPECT_EQ(canonical_of_text(R"({"z":{"y":{},"x":[]},"a":[{"d":1,"c":[2,{"f":0,"e":-0}]}]})"),
            R"({"a":[{"c":[2,{"e":0,"f":0}],"d":1}],"z":{"x":[],"y":{}}})");
  EXPECT_EQ(canonical(JsonValue::object()), "{}");
  EXPECT_EQ(canonical(JsonValue::array()), "[]");
}

// The steps return no result to the caller; the formatter keeps the error and hands it over in
// finish. In the \xFF case the steps after the bad string are in order, and its error must still
// be the one reported.
TEST(CanonicalFormatter, OutOfOrderStepsAreReported) {
  using Steps = void (*)(CanonicalFormatter&);
  // The messages say start_object where the method is called begin_object, and they are compared
  // as whole texts.
  const struct {
    Steps steps;
    const char* error;
  } cases[] = {
      {[](CanonicalFormatter& f) { f.end_object(); }, "end_object called before start_object"},
      {[](CanonicalFormatter& f) {
         f.begin_object();
         f.end_object_key();
       },
       "end_object_key called before begin_object_key"},
      {[](CanonicalFormatter& f) {
         f.begin_object();
         f.end_object_value();
       },
       "end_object_value called before begin_object_value"},
      {[](CanonicalFormatter& f) {
         f.begin_object();
         f.begin_object_value();
         f.end_object_value();
       },
       "end_object_value called before end_object_key"},
      {[](CanonicalFormatter& f) {
         f.begin_object_key();
         f.write_string("a");
         f.end_object_key();
         f.begin_object_value();
         f.write_null();
         f.end_object_value();
       },
       "end_object_value called before start_object"},
      {[](CanonicalFormatter& f) {
         f.begin_object();
         f.begin_object_key();
         f.write_string("\xFF");
         f.end_object_key();
         f.begin_object_value();
         f.write_null();
         f.end_object_value();
       },
       "Invalid UTF8 sequence"},
  };
  for (const auto& c : cases) {
    CanonicalFormatter formatter;
    c.steps(formatter);
    auto result = std::move(formatter).finish();
    ASSERT_FALSE(result.has_value()) << c.error;
    EXPECT_EQ(result.error().message, c.error);
  }
}

}  // namespace
}  // namespace quenmar::security
