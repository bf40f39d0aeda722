/*
 * Tests signed envelopes from the outside in: reading and writing the three members, the strict
 * Ed25519 rules, and check_envelope, which puts them together. TestSigner supplies keys and good
 * signatures; the strict tests then alter these or build signatures by hand from libsodium's
 * scalar and point calls. Where a forged signature is meant to satisfy the equation,
 * equation_holds can confirm it first, so that a refusal can be put down to a strict rule. The
 * last tests fix the order of the steps in check_envelope by the failure each faulty envelope
 * gives.
 */
#include "quenmar/security/envelope.hpp"

#include <sodium.h>

#include <string>

#include <gtest/gtest.h>

#include "fixtures/envelope/test_signer.hpp"
#include "quenmar/security/base64url.hpp"

namespace quenmar::security {
namespace {

using testing::TestSigner;

// The id under which EnvelopeCheck trusts its signer. StepsRunInTheirOrder spells it out again in
// capitals, so a change here must be made there too or that case no longer tests letter case.
const char* kKeyId = "quenmar-manifest-0123456789ab";

TEST(SignedEnvelopeReading, AcceptsAnyLayoutOfTheThreeMembers) {
  const SignedEnvelope expected{"cA", "c2ln", "k\"1"};
  // The members may come as an object in either order shown, with white space and escapes in names
  // and values, or as an array by position: payload, signature, keyId. All three texts decode to
  // the same envelope.
  const char* accepted[] = {
      R"({"payload":"cA","signature":"c2ln","keyId":"k\"1"})",
      " {\n \"keyId\" : \"k\\u00221\", \"signature\":\"c2ln\",\t\"payload\":\"\\u0063A\"}\r\n",
      R"(["cA","c2ln","k\"1"])",
  };
  for (const char* text : accepted) {
    auto envelope = parse_signed_envelope(text);
    ASSERT_TRUE(envelope.has_value()) << text;
    EXPECT_EQ(*envelope, expected) << text;
  }
}

TEST(SignedEnvelopeReading, RefusesOtherShapes) {
  // The shape is exact: an unknown, missing or misspelt member is refused, and so is a repeated
  // one even when both values agree. Arrays must have three elements, and neither a byte-order
  // mark before the value nor text after it is accepted.
  const char* refused[] = {
      R"({"payload":"a","signature":"b","keyId":"c","extra":"d"})",
      R"({"payload":"a","signature":"b","KeyId":"c"})",
      R"({"payload":"a","payload":"a","signature":"b","keyId":"c"})",
      R"({"payload":"a","signature":"b"})",
      R"({"payload":"a","signature":"b","keyId":1})",
      R"({"payload":"a","signature":"b","keyId":null})",
      R"(["a","b"])",
      R"(["a","b","c","d"])",
      R"("abc")",
      R"({"payload":"a","signature":"b","keyId":"c"} x)",
      "\xEF\xBB\xBF{\"payload\":\"a\",\"signature\":\"b\",\"keyId\":\"c\"}",
  };
  for (const char* text : refused) EXPECT_FALSE(parse_signed_envelope(text).has_value()) << text;
  // A NUL after the value is not white space: the bytes behind it must not be ignored.
  using namespace std::literals;
  // The sv suffix keeps the length of the whole literal. Passed as a plain char pointer, the text
  // would end at the NUL and be a valid envelope.
  EXPECT_FALSE(parse_signed_envelope("[\"a\",\"b\",\"c\"]\0junk"sv).has_value());
}

TEST(SignedEnvelopeWriting, CompactFormListsTheMembersInOrder) {
  auto text = encode_signed_envelope({"cA", "c2ln", "id/\"x\""});
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, R"({"payload":"cA","signature":"c2ln","keyId":"id/\"x\""})");
  EXPECT_EQ(parse_signed_envelope(*text), (SignedEnvelope{"cA", "c2ln", "id/\"x\""}));
  // Encoding can fail: a member that is not valid UTF-8 gives no text.
  EXPECT_FALSE(encode_signed_envelope({"\xFF", "", ""}).has_value());
}

// The hand-built signatures below satisfy the verification equation exactly, so only the
// strict checks can refuse them.
class StrictEd25519 : public ::testing::Test {
 protected:
  static std::string scalar_times_base(const unsigned char* scalar) {
    // The noclamp call multiplies by the scalar as given. Clamping would change it, for example by
    // clearing the low three bits of 42 to make 40, and the hand-built equations would no longer
    // hold.
    std::string point(32, '\0');
    EXPECT_EQ(crypto_scalarmult_ed25519_base_noclamp(reinterpret_cast<unsigned char*>(point.data()), scalar), 0);
    return point;
  }
  // k = SHA-512(R || A || M) mod l
  static std::array<unsigned char, 32> challenge(std::string_view r, const Ed25519KeyBytes& a, std::string_view m) {
    std::string input = std::string(r) + std::string(a.begin(), a.end()) + std::string(m);
    // The scalar reduction reads the full 64-byte hash and writes 32 bytes.
    unsigned char h[64];
    crypto_hash_sha512(h, reinterpret_cast<const unsigned char*>(input.data()), input.size());
    std::array<unsigned char, 32> k;
    crypto_core_ed25519_scalar_reduce(k.data(), h);
    return k;
  }

  // The cofactorless equation, computed apart from the verifier: [S]B - [k]A == R.
  bool equation_holds(const std::string& signature) const {
    // Expects a 64-byte signature: R in the first 32 bytes, S in the last 32. R is hashed as it
    // stands in the signature, so changing it changes k.
    const auto k = challenge(signature.substr(0, 32), signer.public_key(), message);
    unsigned char sb[32], ka[32], difference[32];
    if (crypto_scalarmult_ed25519_base_noclamp(sb, reinterpret_cast<const unsigned char*>(signature.data()) + 32) !=
            0 ||
        crypto_scalarmult_ed25519_noclamp(ka, k.data(), signer.public_key().data()) != 0 ||
        crypto_core_ed25519_sub(difference, sb, ka) != 0)
      return false;
    return std::string(reinterpret_cast<char*>(difference), 32) == signature.substr(0, 32);
  }

  TestSigner signer{7};
  std::string message = "{\"a\":1}";
};

TEST_F(StrictEd25519, AcceptsAGoodSignatureAndRefusesAnyChange) {
  auto key = Ed25519PublicKey::from_bytes(signer.public_key());
  ASSERT_TRUE(key.has_value());
  const std::string signature = signer.sign(message);
  // Shows that the helper agrees with an ordinary signature, which gives its answers in the forged
  // cases their weight.
  EXPECT_TRUE(equation_holds(signature));
  EXPECT_TRUE(ed25519_verify(*key, message, signature));
  EXPECT_FALSE(ed25519_verify(*key, message + " ", signature));
  EXPECT_FALSE(ed25519_verify(*key, message, signature.substr(0, 63)));
  std::string flipped = signature;
  // Byte 5 lies in R, so this changes R and leaves S alone.
  flipped[5] ^= 1;
  EXPECT_FALSE(ed25519_verify(*key, message, flipped));
}

TEST_F(StrictEd25519, RefusesSNotBelowTheGroupOrder) {
  auto key = Ed25519PublicKey::from_bytes(signer.public_key());
  std::string signature = signer.sign(message);
  // S + l still satisfies [S]B = R + [k]A, since l B is the neutral element.
  static const unsigned char order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                          0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
  // Adds the order to S byte by byte, lowest byte first. With 0x20 in the first byte, 0x20 + 0xed
  // = 0x10d stores 0x0d and carries 1. S is below l, so the sum stays below 2^254 and nothing is
  // carried out of the last byte. The cast to unsigned char matters where char is signed.
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    carry += static_cast<unsigned char>(signature[32 + i]) + order[i];
    signature[32 + i] = static_cast<char>(carry & 0xFF);
    carry >>= 8;
  }
  ASSERT_TRUE(equation_holds(signature));
  EXPECT_FALSE(ed25519_verify(*key, message, signature));
}

TEST_F(StrictEd25519, RefusesASmallOrderR) {
  auto key = Ed25519PublicKey::from_bytes(signer.public_key());
  // R = the neutral element, S = k a: then [S]B - [k]A encodes to R.
  const std::string r("\x01" + std::string(31, '\0'));
  // R has to be fixed before k, because k hashes it; S then follows from k.
  const auto k = challenge(r, signer.public_key(), message);
  const auto a = signer.secret_scalar();
  unsigned char s[32];
  // The product is reduced modulo l, so S passes the range check and the small-order R is left as
  // the reason for refusal.
  crypto_core_ed25519_scalar_mul(s, k.data(), a.data());
  const std::string signature = r + std::string(reinterpret_cast<char*>(s), 32);
  ASSERT_TRUE(equation_holds(signature));
  EXPECT_FALSE(ed25519_verify(*key, message, signature));
}

TEST_F(StrictEd25519, ASmallOrderKeyIsTrustedButNeverVerifies) {
  Ed25519KeyBytes neutral{};
  // The neutral point has y = 1 and x = 0, encoded as a 1 followed by zero bytes.
  neutral[0] = 1;
  auto key = Ed25519PublicKey::from_bytes(neutral);
  ASSERT_TRUE(key.has_value());
  // With A neutral, any R = [S]B satisfies the equation.
  unsigned char s[32] = {42};
  const std::string signature = scalar_times_base(s) + std::string(reinterpret_cast<char*>(s), 32);
  // The equation is not confirmed with equation_holds here, because libsodium's point
  // multiplication reports an error for a small-order point.
  EXPECT_FALSE(ed25519_verify(*key, message, signature));
}

TEST_F(StrictEd25519, KeysThatAreNotCurvePointsAreRefused) {
  Ed25519KeyBytes not_a_point{};
  not_a_point[0] = 2;  // y = 2 has no x on the curve
  EXPECT_FALSE(Ed25519PublicKey::from_bytes(not_a_point).has_value());
  // Reading a key tests that it is a point in its canonical spelling, not which subgroup it lies
  // in.
  Ed25519KeyBytes mixed_order{};
  mixed_order[0] = 3;  // on the curve, outside the prime-order subgroup: still a point
  EXPECT_TRUE(Ed25519PublicKey::from_bytes(mixed_order).has_value());
}

TEST_F(StrictEd25519, OnlyCanonicalEncodingsOfPointsAreKeys) {
  // Encodings are little-endian, so p = 2^255 - 19 is ed, thirty times ff, then 7f, and ec in
  // front gives p - 1, that is y = -1. The top bit of the last byte is the sign of x: 7f becomes
  // ff when it is set, which is refused where x is 0.
  auto bytes = [](unsigned char first, unsigned char middle, unsigned char last) {
    Ed25519KeyBytes key;
    key.fill(middle);
    key[0] = first;
    key[31] = last;
    return key;
  };
  const struct {
    const char* label;
    Ed25519KeyBytes key;
    bool accepted;
  } cases[] = {
      {"the signer's key", signer.public_key(), true},
      {"y = -1, x = 0 (order 2, canonical)", bytes(0xec, 0xff, 0x7f), true},
      {"y = -1 with the sign of x set: a negative zero", bytes(0xec, 0xff, 0xff), false},
      {"y = 1 with the sign of x set: a negative zero", bytes(0x01, 0x00, 0x80), false},
      {"y = p, the neutral point's other spelling", bytes(0xed, 0xff, 0x7f), false},
      {"y = p + 1", bytes(0xee, 0xff, 0x7f), false},
      {"y = 2, not on the curve", bytes(0x02, 0x00, 0x00), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ed25519PublicKey::from_bytes(c.key).has_value(), c.accepted) << c.label;
  }
}

class EnvelopeCheck : public ::testing::Test {
 protected:
  TrustedKeys keys() const {
    TrustedKeys trusted;
    // Dereferences the key without a check, relying on the signer's public key being accepted; the
    // key table above tests this for another signer.
    trusted.emplace(kKeyId, *Ed25519PublicKey::from_bytes(signer.public_key()));
    return trusted;
  }
  TestSigner signer{1};
};

TEST_F(EnvelopeCheck, CanonicalSignedPayloadPasses) {
  const std::string payload = R"({"a":[true,null,"x"],"b":1})";
  auto checked = check_envelope(keys(), signer.envelope(payload, kKeyId));
  ASSERT_TRUE(checked.has_value());
  // A passed check hands back both the decoded payload bytes and the value parsed from them.
  EXPECT_EQ(checked->bytes, payload);
  EXPECT_EQ(checked->value, JsonValue::parse(payload));
}

TEST_F(EnvelopeCheck, WellSignedPayloadsThatAreNotCanonical) {
  // Each text is signed correctly and differs from what the canonical writer would give: 1.0 would
  // be 1, 1e2 would be 100, and 9007199254740993 would end in 2. The repeated member counts as
  // NotCanonical too, not as PayloadInvalid.
  const std::string payloads[] = {
      "{\"a\": 1}",    "{\"a\":1}\n",       R"({"b":1,"a":2})",          R"({"a":1.0})",
      R"({"a":1e2})",  R"({"a":-0})",       R"({"a":9007199254740993})", R"({"a":"\u00e9"})",
      R"({"a":"\/"})", R"({"a":"\u001F"})", R"({"a":1,"a":1})",
  };
  for (const auto& payload : payloads)
    EXPECT_EQ(check_envelope(keys(), signer.envelope(payload, kKeyId)).error(), EnvelopeFailure::NotCanonical)
        << payload;
  // The accepted counterparts of two refused texts: lower-case hex digits in the escape, and é as
  // raw bytes.
  for (const std::string payload : {R"({"a":"\u001f"})", "{\"a\":\"\xC3\xA9\"}"})
    EXPECT_TRUE(check_envelope(keys(), signer.envelope(payload, kKeyId)).has_value()) << payload;
}

TEST_F(EnvelopeCheck, StepsRunInTheirOrder) {
  const std::string good_payload = R"({"a":1})";
  const SignedEnvelope good = signer.envelope(good_payload, kKeyId);
  // The last character of an 86-character signature carries four unused bits; set one.
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string unused_bit_set = good.signature;
  // 86 characters carry 516 bits for 512 bits of signature, so the last index is a multiple of 16
  // and | 1 always changes it: Q (16) becomes R (17). The 64 signature bytes stay the same, so the
  // refusal can come only from the text.
  unused_bit_set.back() = alphabet[alphabet.find(unused_bit_set.back()) | 1];
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  // Envelopes with several faults show which step comes first: key id, payload text, signature,
  // then JSON. PayloadInvalid can therefore arise on either side of the signature step: for text
  // that does not decode, before it, and for signed bytes that are not JSON, after it. Garbage
  // under a signature made for another payload stops at the signature and is not reported as bad
  // JSON.
  const struct {
    SignedEnvelope envelope;
    EnvelopeFailure failure;
    const char* why;
  } cases[] = {
      {{good.payload, good.signature, std::string(kKeyId) + " "}, EnvelopeFailure::UnknownKey, "trailing space"},
      {{good.payload, good.signature, "QUENMAR-manifest-0123456789ab"}, EnvelopeFailure::UnknownKey, "letter case"},
      {{"!!", "bad", "nope"}, EnvelopeFailure::UnknownKey, "unknown key hides the rest"},
      {{good.payload + "=", "bad", kKeyId}, EnvelopeFailure::PayloadInvalid, "padding, bad signature text too"},
      {{good.payload, good.signature.substr(0, 84), kKeyId}, EnvelopeFailure::SignatureInvalid, "63 bytes"},
      {{good.payload, good.signature + "AA", kKeyId}, EnvelopeFailure::SignatureInvalid, "65 bytes"},
      {{base64url_encode("garbage"), good.signature, kKeyId},
       EnvelopeFailure::SignatureInvalid,
       "garbage fails at the signature"},
      {signer.envelope("garbage", kKeyId), EnvelopeFailure::PayloadInvalid, "signed garbage is not JSON"},
      {signer.envelope("\xEF\xBB\xBF" + good_payload, kKeyId), EnvelopeFailure::PayloadInvalid, "byte-order mark"},
      {signer.envelope(deep, kKeyId), EnvelopeFailure::PayloadInvalid, "nested 128 deep"},
      {signer.envelope(good_payload + std::string(1, '\0'), kKeyId), EnvelopeFailure::PayloadInvalid,
       "NUL after the value is not JSON"},
      {TestSigner(2).envelope(good_payload, kKeyId), EnvelopeFailure::SignatureInvalid, "another key"},
      {{good.payload, unused_bit_set, kKeyId}, EnvelopeFailure::SignatureInvalid, "unused bits set"},
  };
  for (const auto& c : cases) {
    auto result = check_envelope(keys(), c.envelope);
    ASSERT_FALSE(result.has_value()) << c.why;
    EXPECT_EQ(result.error(), c.failure) << c.why;
  }
  // The other side of the nesting limit: 127 levels pass the whole check, while the 128 in the
  // table are refused.
  EXPECT_TRUE(check_envelope(keys(), signer.envelope(std::string(127, '[') + std::string(127, ']'), kKeyId)));
}

}  // namespace
}  // namespace quenmar::security
