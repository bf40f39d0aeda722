/*
 * Covers the store that remembers the highest manifest version accepted so far, in memory and as a
 * JSON file. The fixture signs a manifest, verifies it with the matching key and passes both
 * results to record, which turns away older or conflicting versions without touching the store and
 * otherwise updates it and writes the file. load_version_store reads that file back, and
 * offline_envelope decides from the stored date whether the last envelope is still offered. Every
 * test has its own scratch folder, so no state passes between them.
 */
#include "quenmar/security/version_store.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "fixtures/envelope/test_manifest.hpp"
#include "fixtures/envelope/test_signer.hpp"
#include "quenmar/security/base64url.hpp"
#include "quenmar/security/file_services.hpp"
#include "quenmar/testing/fixtures.hpp"

namespace quenmar::security {
namespace {

namespace fs = std::filesystem;
using testing::kManifestNow;
using testing::TestSigner;
using testing::valid_manifest_json;

const std::string kKeyId = "quenmar-manifest-0123456789ab";

class VersionStoreTest : public ::testing::Test {
 protected:
  void write(const std::string& text) const { fixtures::write_file(path, text); }
  std::string read() const { return fixtures::read_file(path); }

  // A verified manifest of the given version whose bytes vary with `valid_until`.
  std::pair<VerifiedManifest, SignedEnvelope> verified(std::uint64_t version,
                                                       const char* valid_until = "2025-01-02T00:00:00Z") const {
    // Changing validUntil changes the signed bytes and so the payload digest, while the version
    // stays the same. That is how the tests get two different manifests that both claim version 8.
    JsonValue document = valid_manifest_json(version);
    document["validUntil"] = valid_until;
    SignedEnvelope envelope = signer.envelope_of(document, kKeyId);
    // The verifier knows the signer's public key under the same kKeyId that envelope_of put into
    // the envelope; with a different id the two would not match up.
    auto verifier = ManifestVerifier::create({{kKeyId, signer.public_key()}}, "1.0.18").value();
    return {verifier.verify_envelope_online(envelope, kManifestNow, 0).value(), envelope};
  }

  std::string record_code(VersionStore& store, std::uint64_t version,
                          const char* valid_until = "2025-01-02T00:00:00Z") {
    // `store` is changed by a successful record, so calls in one test build on each other. The
    // error detail is returned as text to keep each expectation on one line.
    auto [manifest, envelope] = verified(version, valid_until);
    auto result = store.record(path, manifest, envelope);
    return result ? "OK" : result.error().detail();
  }

  TestSigner signer{3};
  fixtures::TempDir scratch;
  // Members are initialised in the order they are declared, so `scratch` must stay above `dir`,
  // and `dir` above `path`.
  fs::path dir = scratch.path();
  fs::path path = dir / "manifest-state.json";
};

TEST_F(VersionStoreTest, MissingFileGivesTheEmptyStoreAndTheFirstRecordCreatesIt) {
  auto store = load_version_store(path);
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(*store, VersionStore{});
  EXPECT_FALSE(fs::exists(path));
  // Version 0 is accepted by an empty store even though its maximum is already 0, because there is
  // no digest yet that could conflict.
  EXPECT_EQ(record_code(*store, 0), "OK");
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(load_version_store(path), *store);
}

TEST_F(VersionStoreTest, WrittenFileLayout) {
  auto [manifest, envelope] = verified(5);
  VersionStore store;
  ASSERT_TRUE(store.record(path, manifest, envelope).has_value());
  // Pins the file byte for byte: key order, two-space indentation and no line break at the end.
  // Any change of layout fails here, even one that still loads.
  EXPECT_EQ(read(),
            "{\n"
            "  \"maximumVersion\": 5,\n"
            "  \"maximumPayloadSha256\": \"" +
                manifest.payload_sha256 +
                "\",\n"
                "  \"lastValidUntil\": \"2025-01-02T00:00:00Z\",\n"
                "  \"lastEnvelope\": {\n"
                "    \"payload\": \"" +
                envelope.payload +
                "\",\n"
                "    \"signature\": \"" +
                envelope.signature +
                "\",\n"
                "    \"keyId\": \"" +
                kKeyId +
                "\"\n"
                "  }\n"
                "}");
  // Absent values are written as null instead of being left out, so the file has the same four
  // keys in every state.
  ASSERT_TRUE(save_version_store(path, VersionStore{}).has_value());
  EXPECT_EQ(read(),
            "{\n  \"maximumVersion\": 0,\n  \"maximumPayloadSha256\": null,\n  \"lastValidUntil\": null,\n"
            "  \"lastEnvelope\": null\n}");
}

TEST_F(VersionStoreTest, LoadingAcceptsTheFileFormsAndRefusesTheRest) {
  const std::string envelope = R"({"keyId":"k","payload":"cA","signature":"c2ln"})";
  // Version 0 may stand alone, but a higher one needs a digest or an envelope to compute it from.
  // The row with 1.0 has a digest, which leaves the fraction as its only reason to fail. In the
  // array form the values follow the order of the written keys, and three of the four are too few.
  const struct {
    std::string text;
    bool loads;
    const char* why;
  } cases[] = {
      {R"({"maximumVersion":0})", true, "only the version"},
      {R"({"maximumVersion":3,"maximumPayloadSha256":"ab","lastValidUntil":null,"lastEnvelope":null,"x":[1]})", true,
       "unknown key skipped"},
      {R"([3,"ab","2025-01-01T00:00:00Z",["cA","c2ln","k"]])", true, "array form"},
      {"{}", false, "empty object"},
      {R"({"maximumVersion":-1})", false, "negative"},
      {R"({"maximumVersion":1.0,"maximumPayloadSha256":"ab"})", false, "fraction"},
      {R"({"maximumVersion":18446744073709551616})", false, "beyond 64 bits"},
      {R"({"maximumVersion":"3"})", false, "string"},
      {R"({"maximumVersion":0,"maximumVersion":0})", false, "repeated key"},
      {R"({"maximumVersion":0,"lastValidUntil":5})", false, "wrong type"},
      {R"({"maximumVersion":0,"lastEnvelope":{"payload":"a","signature":"b"}})", false, "bad envelope"},
      {R"({"maximumVersion":0} x)", false, "trailing characters"},
      {R"([0,null,null])", false, "short array"},
      {"not json", false, "not JSON"},
      {R"({"maximumVersion":4})", false, "version without digest or envelope"},
      {R"({"maximumVersion":4,"lastEnvelope":{"payload":"cA==","signature":"","keyId":""}})", false,
       "padded payload cannot repair the digest"},
  };
  for (const auto& c : cases) {
    write(c.text);
    auto store = load_version_store(path);
    EXPECT_EQ(store.has_value(), c.loads) << c.why;
    if (!store) {
      // Whatever is wrong with the content, the caller sees this one error, which stays distinct
      // from the Io kind for a file that cannot be read.
      EXPECT_EQ(store.error(), SecurityError::invalid_data("MANIFEST_VERSION_STORE_INVALID")) << c.why;
    }
  }
  write(R"({"maximumVersion":0})");
  EXPECT_EQ(load_version_store(path), VersionStore{});
  write(R"([3,"ab","2025-01-01T00:00:00Z",["cA","c2ln","k"]])");
  EXPECT_EQ(load_version_store(path),
            (VersionStore{3, "ab", "2025-01-01T00:00:00Z", SignedEnvelope{"cA", "c2ln", "k"}}));
}

TEST_F(VersionStoreTest, MissingDigestIsRecomputedFromTheEnvelopeButNotWrittenBack) {
  // The payload decodes to "doc", so the expected digest is the SHA-256 of those three bytes and
  // not of the base64url text. Loading does not verify the envelope: "x" as a signature does not
  // stop it.
  const std::string text = R"({"maximumVersion":7,"maximumPayloadSha256":null,"lastEnvelope":{"payload":")" +
                           base64url_encode("doc") + R"(","signature":"x","keyId":"k"}})";
  write(text);
  auto store = load_version_store(path);
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(store->maximum_payload_sha256, sha256_hex("doc"));
  EXPECT_EQ(read(), text);
}

TEST_F(VersionStoreTest, UnreadableFileIsAnIoError) {
  // A folder at the path exists but cannot be read as a file. It must not pass for a missing file,
  // because an empty store would start again at version 0 and accept older manifests.
  fs::create_directories(path);  // its metadata reads, its content does not
  auto store = load_version_store(path);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().kind(), SecurityError::Kind::Io);
}

TEST_F(VersionStoreTest, AntiDowngradeRules) {
  VersionStore store;
  ASSERT_EQ(record_code(store, 8), "OK");
  const VersionStore at_eight = store;
  const std::string file_at_eight = read();

  // Version 7 is below the maximum, and the second manifest has version 8 with other bytes. Both
  // are refused, and neither the store in memory nor the file may change.
  EXPECT_EQ(record_code(store, 7), "MANIFEST_DOWNGRADE");
  EXPECT_EQ(record_code(store, 8, "2025-01-03T00:00:00Z"), "MANIFEST_VERSION_CONFLICT");
  EXPECT_EQ(store, at_eight);
  EXPECT_EQ(read(), file_at_eight);

  EXPECT_EQ(record_code(store, 8), "OK") << "the same manifest again";
  EXPECT_EQ(read(), file_at_eight);
  EXPECT_EQ(record_code(store, 9, "2025-01-03T00:00:00Z"), "OK");
  EXPECT_EQ(store.maximum_version, 9u);
  EXPECT_EQ(store.last_valid_until, "2025-01-03T00:00:00Z");
  EXPECT_EQ(load_version_store(path), store);

  // Without a stored digest there is nothing to compare at an equal version, so a manifest with a
  // new date is accepted at 9.
  VersionStore without_digest{9, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(record_code(without_digest, 9, "2025-01-04T00:00:00Z"), "OK") << "no digest to conflict with";
}

TEST_F(VersionStoreTest, FailedWriteKeepsTheChangeInMemory) {
  VersionStore store;
  ASSERT_EQ(record_code(store, 1), "OK");
  // A non-empty folder where the file should be: the replacement cannot rename over it.
  const fs::path blocked = dir / "blocked";
  fs::create_directories(blocked / "inside");
  auto [manifest, envelope] = verified(2);
  auto result = store.record(blocked, manifest, envelope);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), SecurityError::Kind::Io);
  // record updates the store before it writes, and the failed write does not undo that. The
  // running process therefore goes on refusing versions below 2 although the file was not
  // replaced.
  EXPECT_EQ(store.maximum_version, 2u);
  EXPECT_EQ(store.last_envelope, envelope);
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));
}

TEST_F(VersionStoreTest, OfflineWindow) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  const SignedEnvelope envelope{"p", "s", "k"};
  const UtcTime valid_until = UtcTime(seconds(1735689600));  // 2025-01-01T00:00:00Z
  // 604,800 seconds are seven days. The end is inclusive: the envelope is offered at exactly this
  // instant and no longer one nanosecond later.
  const UtcTime window_end = valid_until + seconds(604'800);
  // 02:00 at +02:00 is the same instant as midnight UTC, so those rows share the same limit.
  // Before the date has passed even a window of 0 is enough. A date that is absent or cannot be
  // parsed offers nothing. The last row combines the largest window with the latest time, where a
  // plain addition would overflow.
  const struct {
    std::optional<std::string> last_valid_until;
    UtcTime now;
    std::uint64_t window;
    bool offered;
  } cases[] = {
      {"2025-01-01T00:00:00Z", window_end, 604'800, true},
      {"2025-01-01T00:00:00Z", window_end + nanoseconds(1), 604'800, false},
      {"2025-01-01T02:00:00+02:00", window_end, 604'800, true},
      {"2025-01-01T02:00:00+02:00", window_end + nanoseconds(1), 604'800, false},
      {"2025-01-01T00:00:00Z", valid_until - seconds(1), 0, true},
      {"not a time", valid_until, 604'800, false},
      {std::nullopt, valid_until, 604'800, false},
      {"2025-01-01T00:00:00Z", UtcTime::max(), UINT64_MAX, true},
  };
  for (const auto& c : cases) {
    VersionStore store{3, "ab", c.last_valid_until, envelope};
    EXPECT_EQ(store.offline_envelope(c.now, c.window).has_value(), c.offered)
        << c.last_valid_until.value_or("absent") << " window " << c.window;
  }
  // A valid date within the window is not enough when there is no envelope to give back.
  VersionStore no_envelope{3, "ab", "2025-01-01T00:00:00Z", std::nullopt};
  EXPECT_FALSE(no_envelope.offline_envelope(valid_until, 604'800).has_value());
  VersionStore store{3, "ab", "2025-01-01T00:00:00Z", envelope};
  EXPECT_EQ(store.offline_envelope(valid_until, 604'800), envelope);
}

}  // namespace
}  // namespace quenmar::security
