// The manifest refresh in-process: error mapping, the 300 s rule in virtual time, the
// client's configuration checks, activation with poisoned locks, and the offline fallback
// with the security server out of reach.
#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "quenmar/launcher/security/manifest_refresh.hpp"
#include "quenmar/launcher/security/manifest_client.hpp"
#include "quenmar/launcher/state/app_state.hpp"
#include "quenmar/security/base64url.hpp"
#include "support/fake_app.hpp"

namespace quenmar::launcher {
namespace {

using namespace std::chrono_literals;
using game_security::map_manifest_error;
using manifest_client::ManifestClient;
using security::SecurityError;

// A code is 1 to 64 characters, capital letters and underscores only; whatever else arrives is
// replaced by the general code, so free text does not reach the caller as if it were a code.
TEST(MapManifestError, OnlyCodeShapedInvalidDataPassesOn) {
  // Exactly at the limit; the row that appends one more letter has 65 and must fall back.
  const std::string longest(64, 'A');
  const struct {
    SecurityError error;
    std::string code;
  } cases[] = {
      {SecurityError::invalid_data("MANIFEST_EXPIRED"), "MANIFEST_EXPIRED"},
      {SecurityError::invalid_data("X"), "X"},
      {SecurityError::invalid_data("_"), "_"},
      {SecurityError::invalid_data(longest), longest},
      {SecurityError::invalid_data(longest + "A"), "SECURITY_VALIDATION_FAILED"},
      {SecurityError::invalid_data(""), "SECURITY_VALIDATION_FAILED"},
      // The verifier's sentences, and codes with digits, lower case or spaces.
      {SecurityError::invalid_data("manifest public key is invalid"), "SECURITY_VALIDATION_FAILED"},
      {SecurityError::invalid_data("MANIFEST_V2"), "SECURITY_VALIDATION_FAILED"},
      {SecurityError::invalid_data("Manifest_EXPIRED"), "SECURITY_VALIDATION_FAILED"},
      {SecurityError::invalid_data("MANIFEST EXPIRED"), "SECURITY_VALIDATION_FAILED"},
      {SecurityError::invalid_data("MANIFEST_EXPIRED\n"), "SECURITY_VALIDATION_FAILED"},
      // Other kinds never pass their text on, even when it looks like a code.
      {SecurityError::io("MANIFEST_EXPIRED"), "SECURITY_VALIDATION_FAILED"},
      {SecurityError::invalid_game_path("MANIFEST_EXPIRED"), "SECURITY_VALIDATION_FAILED"},
  };
  for (const auto& c : cases) EXPECT_EQ(map_manifest_error(c.error), c.code) << c.error.to_string();
}

// A monotonic clock the test moves by hand.
class VirtualClock {
 public:
  // The clock hook and the last refresh are process-wide, so one such object at a time. The hook
  // keeps a pointer to this object, which must therefore stay where it was built.
  VirtualClock() {
    game_security::set_manifest_refresh_clock_for_testing([this] { return now_; });
    game_security::set_last_manifest_refresh_for_testing(std::nullopt);
  }
  // Takes the hook out before now_ disappears, and clears the recorded instant, which would mean
  // nothing measured against a different clock.
  ~VirtualClock() {
    game_security::set_manifest_refresh_clock_for_testing({});
    game_security::set_last_manifest_refresh_for_testing(std::nullopt);
  }
  void advance(std::chrono::nanoseconds by) { now_ += by; }
  std::chrono::steady_clock::time_point now() const { return now_; }

 private:
  // Starts far from the clock's zero, so a default-constructed instant cannot pass for a recent
  // refresh.
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
};

TEST(RefreshDue, DueBeforeAnyRefreshThenAfterMoreThan300Seconds) {
  VirtualClock clock;
  EXPECT_TRUE(game_security::security_manifest_refresh_due());

  game_security::set_last_manifest_refresh_for_testing(clock.now());
  EXPECT_FALSE(game_security::security_manifest_refresh_due());
  // The limit itself is still not due; one nanosecond more is. The comparison has to keep full
  // resolution, since whole seconds would read 300 both times.
  clock.advance(300s);
  EXPECT_FALSE(game_security::security_manifest_refresh_due()) << "exactly 300 s is not due";
  clock.advance(1ns);
  EXPECT_TRUE(game_security::security_manifest_refresh_due());

  // Recorded at the current instant, so without the poisoning the answer would be false; the true
  // below can come only from the poisoned lock.
  game_security::set_last_manifest_refresh_for_testing(clock.now());
  game_security::poison_last_manifest_refresh_for_testing();
  EXPECT_TRUE(game_security::security_manifest_refresh_due()) << "a poisoned instant counts as due";
}

TEST(ManifestClient, ConfigurationChecksInTheirOrder) {
  const std::string key = "kvZwadaD8-gswI_1_l2nU6hvhxHlhFHT6PEYwMWdoho";
  const std::string id = "quenmar-manifest-84dcd08cd846";
  const std::string url = "https://seguridad.example.com";
  // 32 bytes of 0x02 do not decode to a curve point; the verifier refuses them with a sentence.
  const std::string not_a_point = security::base64url_encode(std::string(32, '\x02'));
  // Apart from the row with everything wrong, each row breaks a single setting. Key ids fail when
  // empty, at 129 characters or with non-ASCII bytes. Plain HTTP is refused even for loopback and
  // whatever the case of the scheme. A public key must be unpadded and decode to 32 bytes: an
  // added "=", 42 characters instead of 43, and 31 bytes all fail. The last two rows come back as
  // the general code.
  const struct {
    std::string base, public_key, key_id, version, code;
  } cases[] = {
      {url, key, "", "1.0.18", "MANIFEST_KEY_ID_INVALID"},
      {url, key, std::string(129, 'k'), "1.0.18", "MANIFEST_KEY_ID_INVALID"},
      {url, key, "clave-\xc3\xb1", "1.0.18", "MANIFEST_KEY_ID_INVALID"},
      // The key id is checked before anything else.
      {"not a url", "bad", "", "1.0.18", "MANIFEST_KEY_ID_INVALID"},
      {"not a url", key, id, "1.0.18", "MANIFEST_API_URL_INVALID"},
      {"http://127.0.0.1:8443", key, id, "1.0.18", "MANIFEST_API_HTTPS_REQUIRED"},
      {"HTTP://localhost", key, id, "1.0.18", "MANIFEST_API_HTTPS_REQUIRED"},
      {url, key + "=", id, "1.0.18", "MANIFEST_PUBLIC_KEY_INVALID"},
      {url, key.substr(0, 42), id, "1.0.18", "MANIFEST_PUBLIC_KEY_INVALID"},
      {url, security::base64url_encode(std::string(31, 'a')), id, "1.0.18", "MANIFEST_PUBLIC_KEY_INVALID"},
      {url, not_a_point, id, "1.0.18", "SECURITY_VALIDATION_FAILED"},
      {url, key, id, "1.0", "SECURITY_VALIDATION_FAILED"},
  };
  for (const auto& c : cases) {
    auto client = ManifestClient::create(c.base, c.public_key, c.key_id, c.version);
    // Must stop the test, because asking a successful result for its error is undefined.
    ASSERT_FALSE(client) << c.code;
    EXPECT_EQ(map_manifest_error(client.error()), c.code) << c.base << " " << c.key_id;
  }
}

TEST(ManifestClient, ManifestPathReplacesTheBasePath) {
  // Mixed case, a port and a path of its own in one address: the host is lowered, the port
  // survives and the whole path is replaced, not extended.
  auto client =
      ManifestClient::create("https://Seguridad.Example.com:8443/v1/otra/",
                             "kvZwadaD8-gswI_1_l2nU6hvhxHlhFHT6PEYwMWdoho", "quenmar-manifest-84dcd08cd846", "1.0.18");
  ASSERT_TRUE(client) << client.error().to_string();
  EXPECT_EQ(client->manifest_url.str(), "https://seguridad.example.com:8443/api/security/manifest");
  EXPECT_EQ(client->client.profile().user_agent, "Quenmar-Launcher/1.0.18");
  // With no redirects followed, the manifest can only come from the configured address.
  EXPECT_EQ(client->client.profile().max_redirects, 0u);
  EXPECT_FALSE(client->client.profile().allow_plain_http);
  EXPECT_EQ(client->verifier.trusted_keys().size(), 1u);

  // The build settings belong together.
  EXPECT_TRUE(ManifestClient::from_build_settings());
}

// Activation takes a bare manifest without envelope or signature, so whatever calls it must have
// verified the manifest first. The policy is set so that the tests can recognise it after it is
// copied into the state.
security::SecurityManifest manifest_with_version(std::uint64_t version) {
  security::SecurityManifest manifest;
  manifest.manifest_version = version;
  manifest.policy.mod_policy = security::ModPolicy::Strict;
  return manifest;
}

// Activation goes policy, manifest, snapshot, each under its own lock, and does not roll back: a
// failure at one step leaves the earlier ones replaced. With the manifest lock poisoned, for
// instance, the new policy is in place while the manifest is still empty.
TEST(ActivateManifest, ReplacesPolicyManifestAndSnapshotVersionUpToThePoisonedLock) {
  enum class Poison { None, Policy, Manifest, Snapshot };
  const struct {
    Poison poison;
    std::string code;
    bool policy_replaced, manifest_replaced;
  } cases[] = {
      {Poison::None, "", true, true},
      {Poison::Policy, "SECURITY_POLICY_LOCK_FAILED", false, false},
      {Poison::Manifest, "MANIFEST_LOCK_FAILED", true, false},
      {Poison::Snapshot, "SNAPSHOT_LOCK_FAILED", true, true},
  };
  for (const auto& c : cases) {
    // A fresh state per case, so that neither the poisoning nor the values of one row carry into
    // the next.
    state::AppState app_state;
    (*app_state.snapshot.write())->security.state = "VERIFIED";
    if (c.poison == Poison::Policy) app_state.security_policy.poison();
    if (c.poison == Poison::Manifest) app_state.manifest.poison();
    if (c.poison == Poison::Snapshot) app_state.snapshot.poison();

    auto activated = game_security::activate_manifest(app_state, manifest_with_version(42));
    // Success is written as the empty string, so one comparison covers both outcomes.
    EXPECT_EQ(activated ? std::string() : activated.error(), c.code);
    // The lock poisoned in this case is skipped, as there would be no guard to read through.
    if (c.poison != Poison::Policy) {
      // The first star opens the result of locking, the second the guard. auto makes a copy, so
      // the lock is released at the end of the statement.
      auto policy = **app_state.security_policy.read();
      EXPECT_EQ(policy.has_value(), c.policy_replaced) << c.code;
      if (policy) {
        EXPECT_EQ(policy->mod_policy, security::ModPolicy::Strict);
      }
    }
    if (c.poison != Poison::Manifest) {
      auto manifest = **app_state.manifest.read();
      EXPECT_EQ(manifest.has_value(), c.manifest_replaced) << c.code;
      if (manifest) {
        EXPECT_EQ(manifest->manifest_version, 42u);
      }
    }
    if (c.poison != Poison::Snapshot) {
      auto snapshot = **app_state.snapshot.read();
      // The version is written last, so a failure at any of the three locks leaves it unset.
      EXPECT_EQ(snapshot.security.manifest_version, c.code.empty() ? std::optional<std::uint64_t>(42) : std::nullopt);
      EXPECT_EQ(snapshot.security.state, "VERIFIED") << "the rest of the security status stays";
    }
  }
}

// --- The offline fallback, with nothing listening where the security API should be. ---

using quenmar::fixtures::rfc3339;

// Signs a manifest with the test manifest key (tests/peers/keys/manifest.json).
security::SignedEnvelope signed_manifest(std::uint64_t version, std::chrono::system_clock::time_point valid_until,
                                         std::uint64_t grace_seconds) {
  // nlohmann turns a braced list into an object only if every element is a pair starting with a
  // string, hence the double braces around modPolicy; lists such as the extensions become arrays.
  // The issue date lies 30 days before the end, which puts it in the past for every end date used
  // below.
  const nlohmann::json document = {
      {"schemaVersion", 1},
      {"manifestVersion", version},
      {"issuedAt", rfc3339(valid_until - std::chrono::hours(24 * 30))},
      {"validUntil", rfc3339(valid_until)},
      {"minimumLauncherVersion", "1.0.0"},
      {"scan",
       {{"roots", {"."}},
        {"extensions", {"exe", "dll", "asi"}},
        {"maxFileBytes", 1048576},
        {"hashConcurrency", 2},
        {"alwaysRehash", {"gta_sa.exe", "samp.exe", "samp.dll"}},
        {"offlineGraceSeconds", grace_seconds}}},
      {"policy", {{"modPolicy", "STRICT"}}},
  };
  // Keys are ASCII and sorted, values are strings and small integers: the compact dump is
  // already the canonical form.
  const std::string payload = document.dump();
  // A fixed seed gives the same key pair on each run, so the signature matches the key named in
  // the returned envelope.
  const auto seed = *security::base64url_decode("y_mjkSO2pd5VLUgRfJsonrtBl2SpeUWJbeMT0H2636U");
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], sig[crypto_sign_BYTES];
  crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(seed.data()));
  // Signs the raw JSON bytes, not their base64url form. The length output may be null because a
  // detached signature has a fixed size.
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), sk);
  // Built with an explicit size, since the signature is binary and may contain zero bytes.
  const std::string signature(reinterpret_cast<const char*>(sig), sizeof sig);
  return {security::base64url_encode(payload), security::base64url_encode(signature), "quenmar-manifest-84dcd08cd846"};
}

class OfflineFallback : public ::testing::Test {
 protected:
  void SetUp() override {
    // sodium_init returns 0 the first time, 1 if already done and -1 on failure, so testing for 0
    // alone would fail from the second test on.
    ASSERT_GE(sodium_init(), 0);
    // Port 1 on the loopback interface: the connection is refused at once.
    quenmar::launcher::testing::set_environment("QUENMAR_TEST_SERVER", "https://127.0.0.1:1");
    // Inside the temporary folder, so a test can check that nothing was written there.
    app_state_.manifest_state_path = dir_.path() / "manifest-state.json";
  }
  void TearDown() override { quenmar::launcher::testing::set_environment("QUENMAR_TEST_SERVER", std::nullopt); }

  // Plants an envelope in memory as if an earlier refresh had accepted it. The lock is released on
  // return, before the refresh needs the same store.
  void store(const security::SignedEnvelope& envelope, std::uint64_t version, std::string last_valid_until) {
    auto store = app_state_.version_store.lock();
    (*store)->maximum_version = version;
    (*store)->maximum_payload_sha256 = std::string(64, '0');
    (*store)->last_valid_until = std::move(last_valid_until);
    (*store)->last_envelope = envelope;
  }
  // Empty when no manifest is active, which also compares unequal to any version number.
  std::optional<std::uint64_t> active_version() {
    auto manifest = **app_state_.manifest.read();
    return manifest ? std::optional(manifest->manifest_version) : std::nullopt;
  }

  testing::TempDir dir_;
  state::AppState app_state_;
  // Its constructor clears the last refresh, so each test starts out due.
  VirtualClock clock_;
};

TEST_F(OfflineFallback, StoredEnvelopeInsideItsWindowIsActivatedAndCountsAsARefresh) {
  // Expired 2 hours ago with a grace of 86,400 s, or 24 hours, so about 22 hours of offline use
  // remain.
  const auto valid_until = std::chrono::system_clock::now() - std::chrono::hours(2);
  store(signed_manifest(7, valid_until, 86'400), 7, rfc3339(valid_until));

  auto refreshed = game_security::refresh_manifest(app_state_);
  ASSERT_TRUE(refreshed) << refreshed.error();
  EXPECT_EQ(active_version(), 7u);
  EXPECT_EQ((**app_state_.security_policy.read())->mod_policy, security::ModPolicy::Strict);
  EXPECT_EQ((**app_state_.snapshot.read()).security.manifest_version, 7u);
  EXPECT_FALSE(std::filesystem::exists(app_state_.manifest_state_path)) << "the fallback never records";
  EXPECT_FALSE(game_security::security_manifest_refresh_due());
  // Activating the stored envelope counts like a download: the next attempt is held back until
  // more than 300 s have passed.
  clock_.advance(301s);
  EXPECT_TRUE(game_security::security_manifest_refresh_due());
}

TEST_F(OfflineFallback, FailuresKeepWhatWasActive) {
  const auto now = std::chrono::system_clock::now();
  // First row: 604,800 s is 7 days, and 8 have gone by. Second: 2 hours is 7,200 s against a grace
  // of 3,600. Third: the manifest is still valid, so only the poisoned lock can cause the failure.
  const struct {
    const char* name;
    std::chrono::system_clock::time_point valid_until;
    std::uint64_t grace;
    bool poison_store;
    std::string code;
  } cases[] = {
      // Past the store's 7 days: not offered, the download's own code is the answer.
      {"window over", now - std::chrono::hours(24 * 8), 604'800, false, "SECURITY_SERVER_UNAVAILABLE"},
      // Offered, but past the manifest's own grace: the offline code, not the download's.
      {"grace over", now - std::chrono::hours(2), 3'600, false, "MANIFEST_EXPIRED"},
      // A poisoned store ends the refresh before any request, with no fallback.
      {"store poisoned", now + std::chrono::hours(2), 0, true, "MANIFEST_STORE_LOCK_FAILED"},
  };
  for (const auto& c : cases) {
    state::AppState app_state;
    app_state.manifest_state_path = dir_.path() / "manifest-state.json";
    {
      // The enclosing braces release this lock before the store is poisoned or refreshed.
      auto store = app_state.version_store.lock();
      (*store)->maximum_version = 3;
      (*store)->last_valid_until = rfc3339(c.valid_until);
      (*store)->last_envelope = signed_manifest(3, c.valid_until, c.grace);
    }
    // Version 2 is active while 3 is stored, so a fallback that activated anything would show up
    // as 3.
    ASSERT_TRUE(game_security::activate_manifest(app_state, manifest_with_version(2)));
    // Has to follow the filling of the store, which needs the lock intact.
    if (c.poison_store) app_state.version_store.poison();

    auto refreshed = game_security::refresh_manifest(app_state);
    // The marker matches no expected code, so an unexpected success fails with a readable value.
    EXPECT_EQ(refreshed ? std::string("<ok>") : refreshed.error(), c.code) << c.name;
    EXPECT_EQ((**app_state.manifest.read())->manifest_version, 2u) << c.name;
    EXPECT_EQ((**app_state.snapshot.read()).security.manifest_version, 2u) << c.name;
    // A failed refresh records no time, and neither does activate_manifest on its own, so the next
    // attempt need not wait 300 s.
    EXPECT_TRUE(game_security::security_manifest_refresh_due()) << c.name;
  }
}

}  // namespace
}  // namespace quenmar::launcher
