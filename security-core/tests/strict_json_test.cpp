/*
 * Exercises the strict JSON layer from raw text up to typed records. parse_json_node builds a tree
 * that keeps byte offsets and the spelling of numbers; json_integer and JsonRecord read typed
 * values out of that tree, while parse_strict_json and parse_strict_ordered_json give ordinary
 * JSON values. StrictJsonOptions sets the depth limit and the treatment of repeated names, which
 * are refused by default. Several tables pin the exact message, field or offset of an error, so a
 * change of wording fails them as well.
 */
#include "quenmar/security/strict_json.hpp"

#include <string>

#include <gtest/gtest.h>

namespace quenmar::security {
namespace {

// The innermost array is empty, so the number of levels is exactly `depth`: nested(2) is "[[]]".
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(StrictJson, RefusesWhatThePlainParserLetsThrough) {
  // The texts are std::string because three rows contain a NUL byte and need an explicit length.
  // Built from a plain literal, "{}\0junk" would end at the NUL and leave "{}", which is valid;
  // with length 6 the NUL and three more bytes reach the parser.
  const struct {
    std::string text;
    const char* why;
  } refused[] = {
      {"\xEF\xBB\xBF{}", "byte-order mark"},
      {"{} x", "text after the value"},
      {"{}{}", "a second value"},
      {"\v{}", "vertical tab is not JSON white space"},
      {"{} // note", "comment"},
      {"", "nothing"},
      {"[1,]", "trailing comma"},
      {"\"\xC3\"", "truncated UTF-8"},
      {"\"\xED\xA0\x80\"", "encoded surrogate"},
      {R"("\ud800")", "lone surrogate escape"},
      {"\"a\tb\"", "raw control character"},
      {"1e400", "number beyond a double"},
      {nested(128), "128 levels"},
      {R"({"a":1,"a":2})", "repeated name"},
      {std::string("{}\0junk", 6), "NUL and text after the value"},
      {std::string("[1]\0", 4), "NUL after the value"},
      {std::string("[1,\0 2]", 7), "NUL between tokens"},
  };
  for (const auto& c : refused) EXPECT_FALSE(parse_strict_json(c.text).has_value()) << c.why;
}

TEST(StrictJson, AcceptsWhiteSpaceAroundOneValueAndNestingUpToTheLimit) {
  // The white space here is the full set JSON allows: space, tab, carriage return and line feed.
  auto value = parse_strict_json(" \t\r\n{\"a\": [1, -2, 2.5, \"\\u00e9\"]}\n ");
  ASSERT_TRUE(value.has_value());
  const auto& a = (*value)["a"];
  EXPECT_TRUE(a[0].is_number_unsigned());
  EXPECT_TRUE(a[1].is_number_integer());
  EXPECT_TRUE(a[2].is_number_float());
  EXPECT_EQ(a[3], "\xC3\xA9");
  EXPECT_TRUE(parse_strict_json(nested(127)).has_value());
  // Objects count towards the same limit as arrays: 127 brackets parse, but the braces inside them
  // make level 128.
  EXPECT_FALSE(parse_strict_json(std::string(127, '[') + "{}" + std::string(127, ']')).has_value());
  StrictJsonOptions shallow;
  // With a limit of 2, "[{}]" just fits, and the empty array under "a" is the third level.
  shallow.max_depth = 2;
  EXPECT_TRUE(parse_strict_json("[{}]", shallow).has_value());
  EXPECT_FALSE(parse_strict_json("[{\"a\":[]}]", shallow).has_value());
}

TEST(StrictJson, RepeatedNamesCanKeepTheLastMember) {
  StrictJsonOptions options;
  options.repeated_names = RepeatedNames::KeepLast;
  // The option has to reach every depth: the outer "a" and the "c" inside "b" are both repeated,
  // and each keeps its later value.
  auto value = parse_strict_json(R"({"a":1,"b":{"c":1,"c":[2]},"a":3})", options);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, JsonValue::parse(R"({"a":3,"b":{"c":[2]}})"));
  EXPECT_FALSE(parse_strict_json(R"({"b":{"c":1,"c":2}})").has_value());
}

TEST(StrictJson, RepeatedNamesInLongObjectsAndSkippedValues) {
  std::string long_object = "{";
  // Forty different names, k0 to k39, make an object long enough to show that repeats are also
  // found far from the first use. The text ends in a comma, so more members can be appended.
  for (int i = 0; i < 40; ++i) long_object += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  const std::string repeated_text = long_object + "\"k3\":1,\"k7\":2}";
  auto repeated = parse_json_node(repeated_text);
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error().kind, JsonErrorKind::RepeatedName);
  EXPECT_EQ(repeated.error().field, "k3");
  // The error belongs to the first repeat, k3, not the later k7. Its offset is the opening quote
  // of the second "k3", the first byte after the shared prefix.
  EXPECT_EQ(repeated.error().offset, long_object.size());

  StrictJsonOptions keep_last;
  keep_last.repeated_names = RepeatedNames::KeepLast;
  auto kept = parse_strict_ordered_json(long_object + "\"k3\":\"last\"}", keep_last);
  ASSERT_TRUE(kept.has_value());
  // Still 40 members, since the appended k3 replaces the old one instead of adding to the count.
  EXPECT_EQ(kept->size(), 40u);
  EXPECT_EQ((*kept)["k3"], "last");
  EXPECT_EQ(kept->back(), "last") << "the later member takes the place";

  // A value no record reads is checked all the same.
  EXPECT_FALSE(parse_json_node(R"({"known":1,"skipped":[{"a":1,"a":2}]})").has_value());
  StrictJsonOptions keep_all;
  keep_all.repeated_names = RepeatedNames::KeepAll;
  auto all = parse_json_node(R"({"a":1,"a":2})", keep_all);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->members.size(), 2u);
}

TEST(JsonNode, KeepsPlacesAndNumbersAsWritten) {
  const std::string text =
      "{\n  \"big\": [340282366920938463463374607431768211455, -0, 1.50e3],\n  \"s\": \"\\u00e9\"}";
  auto node = parse_json_node(text);
  ASSERT_TRUE(node.has_value());
  const JsonMember& big = node->members[0];
  EXPECT_EQ(text.substr(big.offset, 5), "\"big\"");
  EXPECT_EQ(text[big.value.offset], '[');
  // `end` is the index of the closing bracket itself, not one past it, so a substring of the whole
  // value has length end - offset + 1.
  EXPECT_EQ(text[big.value.end], ']');
  // This is 2^128 - 1, too large for a 64-bit integer and not exact as a double, so the node has
  // to hold the digits as text.
  EXPECT_EQ(big.value.items[0].text, "340282366920938463463374607431768211455");
  EXPECT_EQ(big.value.items[1].text, "-0");
  EXPECT_EQ(big.value.items[2].text, "1.50e3");
  EXPECT_EQ(text.substr(big.value.items[2].offset, 6), "1.50e3");
  EXPECT_EQ(node->members[1].value.text, "\xC3\xA9");
  EXPECT_EQ(text[node->end], '}');
  // Offsets count bytes from 0, lines and columns count from 1. "s" stands on the third line after
  // two spaces, which gives column 3.
  const TextPosition at = text_position(text, node->members[1].offset);
  EXPECT_EQ(at.line, 3u);
  EXPECT_EQ(at.column, 3u);
  // Byte 5 is the x. Quote, é, quote and space come before it, four characters in five bytes, so
  // the column is 5 and not 6.
  EXPECT_EQ(text_position("\"\xC3\xA9\" x", 5).column, 5u) << "a character is one column";
}

TEST(JsonNode, IntegersWithinTheirType) {
  auto node = [](const char* text) { return *parse_json_node(text); };
  EXPECT_EQ(json_integer<unsigned __int128>(node("340282366920938463463374607431768211455")).value(),
            ~static_cast<unsigned __int128>(0));
  EXPECT_EQ(json_integer<std::uint32_t>(node("4294967295")).value(), 4294967295u);
  // Written as a subtraction because 2147483648 does not fit in an int, so its negation would not
  // be an int constant.
  EXPECT_EQ(json_integer<std::int32_t>(node("-2147483648")).value(), -2147483647 - 1);
  EXPECT_EQ(json_integer<std::int32_t>(node("-0")).value(), 0);
  // The kind of number is decided by its spelling: "1e2" is a floating point number although its
  // value is 100. "-0" reads as 0 for a signed type but is refused for an unsigned one. The
  // messages quote the number as written, even when no integer type could hold it.
  const struct {
    JsonError error;
    const char* message;
  } refused[] = {
      {json_integer<std::uint32_t>(node("4294967296")).error(), "invalid value: integer `4294967296`, expected u32"},
      {json_integer<std::int32_t>(node("2147483648")).error(), "invalid value: integer `2147483648`, expected i32"},
      {json_integer<std::uint64_t>(node("-0")).error(), "invalid value: integer `-0`, expected u64"},
      {json_integer<std::uint64_t>(node("18446744073709551616")).error(),
       "invalid value: integer `18446744073709551616`, expected u64"},
      {json_integer<std::uint8_t>(node("1e2")).error(), "invalid type: floating point `1e2`, expected u8"},
      {json_integer<unsigned __int128>(node("340282366920938463463374607431768211456")).error(),
       "invalid value: integer `340282366920938463463374607431768211456`, expected u128"},
      {json_integer<std::uint64_t>(node("\"5\"")).error(), "invalid type: string \"5\", expected u64"},
  };
  for (const auto& c : refused) EXPECT_EQ(c.error.message, c.message);
}

TEST(JsonRecord, ShapesAndTheFieldInEachError) {
  static constexpr JsonField kFields[] = {
      {"id"}, {"count", true, JsonKind::U32}, {"note", false, JsonKind::TextOrNull}};
  // The last two values allow the array form with at least two elements, so the optional "note"
  // may be left out there. kRefuse has false in that place and reports a sequence as the wrong
  // type.
  static constexpr JsonRecordShape kIgnore{"struct Item", kFields, UnknownFields::Ignore, true, 2};
  static constexpr JsonRecordShape kRefuse{"struct Item", kFields, UnknownFields::Refuse, false};
  StrictJsonOptions keep_all;
  // Repeated names must get past the parser here, because the default would refuse the text before
  // JsonRecord::open sees it. open then reports a repeated known field, but lets a repeated
  // unknown one pass when unknown fields are ignored.
  keep_all.repeated_names = RepeatedNames::KeepAll;
  const struct {
    const char* text;
    const JsonRecordShape& shape;
    const char* message;  // empty: opens
    const char* field;
  } cases[] = {
      {R"({"note":null,"id":"a","count":3,"x":[1]})", kIgnore, "", ""},
      {R"(["a",3])", kIgnore, "", ""},
      {R"(["a",3,"n"])", kIgnore, "", ""},
      {R"(["a"])", kIgnore, "invalid length 1, expected struct Item with 2 to 3 elements", "struct Item"},
      {R"(["a",3,"n",4])", kIgnore, "invalid length 4, expected struct Item with 2 to 3 elements", "struct Item"},
      {R"(["a",-3])", kIgnore, "invalid value: integer `-3`, expected u32", "count"},
      {R"(["a",3])", kRefuse, "invalid type: sequence, expected struct Item", ""},
      {R"({"id":"a","count":3,"x":1})", kRefuse, "unknown field `x`", "x"},
      {R"({"id":"a"})", kIgnore, "missing field `count`", "count"},
      {R"({"count":1.5,"id":"a"})", kIgnore, "invalid type: floating point `1.5`, expected u32", "count"},
      {R"({"id":"a","count":3,"note":5})", kIgnore, "invalid type: integer `5`, expected a string or null", "note"},
      {R"({"id":"a","count":3,"id":"b"})", kIgnore, "duplicate field `id`", "id"},
      {R"({"x":1,"x":2,"id":"a","count":3})", kIgnore, "", ""},
      {"7", kIgnore, "invalid type: integer `7`, expected struct Item", ""},
  };
  for (const auto& c : cases) {
    auto node = parse_json_node(c.text, keep_all);
    ASSERT_TRUE(node.has_value()) << c.text;
    auto record = JsonRecord::open(*node, c.shape);
    if (*c.message == '\0') {
      ASSERT_TRUE(record.has_value()) << c.text << ": " << record.error().message;
      // Getters take the position in kFields, not the order in the text: the first row gives note,
      // id, count, and index 0 is still id. Any row that opens must therefore hold "a" and 3.
      EXPECT_EQ(record->text(0).value(), "a");
      EXPECT_EQ(record->integer<std::uint32_t>(1).value(), 3u);
      continue;
    }
    ASSERT_FALSE(record.has_value()) << c.text;
    EXPECT_EQ(record.error().message, c.message) << c.text;
    EXPECT_EQ(record.error().field, c.field) << c.text;
    EXPECT_EQ(record.error().kind, JsonErrorKind::Record);
  }

  // The getters name the field they read; a missing one points at the closing bracket.
  const std::string text = R"({"id":5,"count":1})";
  // open accepts this record although id is a number, because kFields gives id no kind to check,
  // unlike count. The mismatch appears only when text(0) reads it.
  const JsonNode node = *parse_json_node(text);
  auto record = JsonRecord::open(node, kIgnore);
  ASSERT_TRUE(record.has_value());
  auto id = record->text(0);
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(json_error_text(id.error()), "invalid type: integer `5`, expected a string (field `id`)");
  EXPECT_EQ(text[id.error().offset], '5');
  // The same absent field is an empty result for optional_text and an error for text, so the
  // choice of getter decides whether absence is allowed.
  EXPECT_EQ(record->optional_text(2).value(), std::nullopt);
  auto missing = record->text(2);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "missing field `note`");
  EXPECT_EQ(text[missing.error().offset], '}');
}

TEST(StrictJson, SyntaxErrorsSayWhatTheFirstWrongTokenIsAndWhere) {
  // Offsets are bytes from 0. Input that ends too early reports its length, as "[1" does with 2. A
  // misspelt literal reports its start, so "[tru]" gives 1. A bad escape letter or surrogate is
  // noticed only after it has been consumed: in ["a\q"] the q is byte 4 and the offset is 5.
  const struct {
    std::string text;
    JsonSyntax syntax;
    std::size_t offset;
  } cases[] = {
      {"", JsonSyntax::EofInValue, 0},
      {"[1 2]", JsonSyntax::ExpectedCommaOrBracket, 3},
      {"[1,2-3]", JsonSyntax::ExpectedCommaOrBracket, 4},
      {"[1,]", JsonSyntax::ExpectedValue, 3},
      {"[1,", JsonSyntax::EofInValue, 3},
      {"[1", JsonSyntax::EofInArray, 2},
      {R"({"a" 1})", JsonSyntax::ExpectedColon, 5},
      {R"({"a":1 "b":2})", JsonSyntax::ExpectedCommaOrBrace, 7},
      {R"({"a":1,2})", JsonSyntax::KeyMustBeString, 7},
      {R"({"a":1)", JsonSyntax::EofInObject, 6},
      {"{} {}", JsonSyntax::TrailingCharacters, 3},
      {"[tru]", JsonSyntax::ExpectedValue, 1},
      {"[-x]", JsonSyntax::InvalidNumber, 2},
      {"[1.]", JsonSyntax::InvalidNumber, 3},
      {R"(["a\q"])", JsonSyntax::InvalidEscape, 5},
      {"[\"a\\u12x4\"]", JsonSyntax::InvalidEscape, 7},
      {"[\"a\tb\"]", JsonSyntax::ControlCharacter, 3},
      {"[\"a\xC3(\"]", JsonSyntax::InvalidUnicode, 3},
      {R"(["\udc00"])", JsonSyntax::LoneTrailingSurrogate, 8},
      {R"(["\ud800x"])", JsonSyntax::UnexpectedEndOfHexEscape, 8},
      {R"(["\ud800\u0041"])", JsonSyntax::InvalidSurrogatePair, 14},
      {R"(["abc)", JsonSyntax::EofInString, 5},
  };
  for (const auto& c : cases) {
    auto node = parse_json_node(c.text);
    ASSERT_FALSE(node.has_value()) << c.text;
    EXPECT_EQ(node.error().kind, JsonErrorKind::Syntax) << c.text;
    // Compared as integers so that a mismatch prints two plain numbers, with the parser's message
    // beside them.
    EXPECT_EQ(static_cast<int>(node.error().syntax), static_cast<int>(c.syntax))
        << c.text << ": " << node.error().message;
    EXPECT_EQ(node.error().offset, c.offset) << c.text;
  }
}

TEST(StrictJson, TheOrderedFormCanKeepEveryMemberAndNumbersAsWritten) {
  StrictJsonOptions options;
  options.repeated_names = RepeatedNames::KeepAll;
  auto node = parse_json_node(
      R"( {"id" : 123456789012345678901234567890 ,"n":-1.50e0,"s":"a\u0041","o":{"k":1,"k":[2]},"z":[true]} )",
      options);
  ASSERT_TRUE(node.has_value()) << node.error().message;
  EXPECT_EQ(node->members[0].value.text, "123456789012345678901234567890");
  EXPECT_EQ(node->members[1].value.text, "-1.50e0");
  EXPECT_EQ(node->members[2].value.text, "aA");
  // The repeated name stays twice, in the order given, also in the ordered value.
  auto value = to_ordered_json(std::move(*node));
  EXPECT_EQ(value["o"].dump(), R"({"k":1,"k":[2]})");
  EXPECT_EQ(value["z"].dump(), "[true]");
  // The refusals are those of the plain form.
  EXPECT_FALSE(parse_strict_ordered_json(std::string("{\"a\":1}\0", 8)).has_value());
  // KeepAll applied only to the call that was given it; without options a repeated name is refused
  // in the ordered form too.
  EXPECT_FALSE(parse_strict_ordered_json(R"({"a":1,"a":2})").has_value());
}

}  // namespace
}  // namespace quenmar::security
