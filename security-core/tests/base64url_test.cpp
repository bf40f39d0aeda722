#include "quenmar/security/base64url.hpp"

#include <string>

#include <gtest/gtest.h>

namespace quenmar::security {
namespace {

TEST(Base64Url, RoundTripsEveryLengthWithTheShortestText) {
  std::string bytes;
  for (int n = 0; n <= 66; ++n) {
    const std::string text = base64url_encode(bytes);
    EXPECT_EQ(text.size(), (n * 4 + 2) / 3) << n;  // 32 bytes: 43, 64 bytes: 86
    EXPECT_EQ(base64url_decode(text), bytes) << text;
    bytes.push_back(static_cast<char>(n * 37 + 0xF8));
  }
  EXPECT_EQ(base64url_encode("\xFB\xFF"), "-_8");
}

TEST(Base64Url, RefusesEverythingButTheOneAcceptedText) {
  const std::string refused[] = {
      "AA==",  // correct padding
      "AAA=",  // padding
      "A=AA",  // '=' inside
      "+/8",   // standard alphabet
      "AAAA\nAAAA",
      "AA AA",
      "AAAAA",  // 4m + 1 characters
      "A",
      "AB",   // unused bits of a two-character group set (B = 000001)
      "AAB",  // unused bits of a three-character group set
      std::string("AA\0A", 4),
  };
  for (const auto& text : refused) EXPECT_FALSE(base64url_decode(text).has_value()) << text;
  EXPECT_EQ(base64url_decode("AA"), std::string(1, '\0'));
  EXPECT_EQ(base64url_decode("AAE"), std::string("\0\1", 2));
  EXPECT_EQ(base64url_decode(""), "");
}

}  // namespace
}  // namespace quenmar::security
