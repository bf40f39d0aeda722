#include "quenmar/security/strict_json.hpp"

#include <string>

#include <gtest/gtest.h>

namespace quenmar::security {
namespace {

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(StrictJson, RefusesWhatThePlainParserLetsThrough) {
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
  auto value = parse_strict_json(" \t\r\n{\"a\": [1, -2, 2.5, \"\\u00e9\"]}\n ");
  ASSERT_TRUE(value.has_value());
  const auto& a = (*value)["a"];
  EXPECT_TRUE(a[0].is_number_unsigned());
  EXPECT_TRUE(a[1].is_number_integer());
  EXPECT_TRUE(a[2].is_number_float());
  EXPECT_EQ(a[3], "\xC3\xA9");
  EXPECT_TRUE(parse_strict_json(nested(127)).has_value());
  EXPECT_FALSE(parse_strict_json(std::string(127, '[') + "{}" + std::string(127, ']')).has_value());
  StrictJsonOptions shallow;
  shallow.max_depth = 2;
  EXPECT_TRUE(parse_strict_json("[{}]", shallow).has_value());
  EXPECT_FALSE(parse_strict_json("[{\"a\":[]}]", shallow).has_value());
}

TEST(StrictJson, RepeatedNamesCanKeepTheLastMember) {
  StrictJsonOptions options;
  options.repeated_names = RepeatedNames::KeepLast;
  auto value = parse_strict_json(R"({"a":1,"b":{"c":1,"c":[2]},"a":3})", options);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, JsonValue::parse(R"({"a":3,"b":{"c":[2]}})"));
  EXPECT_FALSE(parse_strict_json(R"({"b":{"c":1,"c":2}})").has_value());
}

TEST(StrictJson, TheOrderedFormCanKeepEveryMemberAndTheirExactTexts) {
  StrictJsonOptions options;
  options.repeated_names = RepeatedNames::KeepAll;
  std::vector<JsonMemberText> members;
  auto value = parse_strict_ordered_json(
      R"( {"id" : 123456789012345678901234567890 ,"n":-1.50e0,"s":"a\u0041","o":{"k":1,"k":[2]},"z":[true]} )",
      options, &members);
  ASSERT_TRUE(value.has_value()) << value.error().message;
  // The repeated name stays twice, in the order given.
  EXPECT_EQ((*value)["o"].dump(), R"({"k":1,"k":[2]})");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"id", "123456789012345678901234567890"}, {"n", "-1.50e0"},      {"s", R"("a\u0041")"},
      {"o", R"({"k":1,"k":[2]})"},             {"z", "[true]"},
  };
  ASSERT_EQ(members.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(members[i].name, expected[i].first);
    EXPECT_EQ(members[i].text, expected[i].second) << expected[i].first;
  }
  // The refusals are those of the plain form.
  EXPECT_FALSE(parse_strict_ordered_json(std::string("{\"a\":1}\0", 8)).has_value());
  EXPECT_FALSE(parse_strict_ordered_json(R"({"a":1,"a":2})").has_value());
}

}  // namespace
}  // namespace quenmar::security
