#include "quenmar/launcher/security/manifest_refresh.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "quenmar/launcher/api/http.hpp"
#include "quenmar/launcher/clock/clock.hpp"
#include "quenmar/launcher/logging/logging.hpp"
#include "quenmar/launcher/security/manifest_client.hpp"
#include "quenmar/launcher/state/app_state.hpp"
#include "quenmar/launcher/state/snapshot.hpp"
#include "quenmar/security/envelope.hpp"
#include "quenmar/security/version_store.hpp"

namespace quenmar::launcher::game_security {

namespace {

namespace sec = quenmar::security;
using manifest_client::ManifestClient;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "quenmar_launcher::commands";
// The stored envelope stays usable this long past its validUntil (the manifest's own
// offline grace is checked on top of it).
constexpr std::uint64_t kOfflineWindowSeconds = 604'800;
constexpr auto kRefreshInterval = std::chrono::seconds(300);

// The instant of the last refresh that ended in an activation, in memory only. It has a
// mutex of its own, never held together with another lock.
struct LastRefresh {
  std::mutex mutex;
  std::optional<Clock::time_point> at;
  bool poisoned = false;
  MonotonicClock clock;  // empty: steady_clock

  Clock::time_point now() const { return clock ? clock() : Clock::now(); }
};

LastRefresh& last_refresh() {
  static LastRefresh value;
  return value;
}

// Refreshes never overlap: each would otherwise download and verify the same document and
// race to record it, and a caller that asks again after a failed scan must get a download
// that began after its own call, not a share of one already under way. So a second caller
// waits for the running refresh to end and then runs its own.
std::mutex& refresh_serial() {
  static std::mutex mutex;
  return mutex;
}

using Outcome = std::expected<void, std::string>;

// Fetches and checks the manifest; the error is the failure that the offline fallback may
// still cover.
std::expected<sec::VerifiedManifest, sec::SecurityError> download_and_verify(const ManifestClient& client,
                                                                               std::uint64_t floor,
                                                                               sec::SignedEnvelope& envelope) {
  auto response = client.client.send(client.client.get(client.manifest_url));
  if (!response) return std::unexpected(sec::SecurityError::invalid_data("SECURITY_SERVER_UNAVAILABLE"));

  // Even a refusal teaches the clock.
  api::observe_server_date(*response);

  if (response->status() < 200 || response->status() > 299) {
    return std::unexpected(sec::SecurityError::invalid_data("SECURITY_SERVER_UNAVAILABLE"));
  }

  // Refused on the announced length before any byte is read, then on the bytes received.
  auto body = response->read_body(manifest_client::kMaxManifestBodyBytes);
  if (!body) {
    const bool too_large = body.error().kind == api::BodyError::Kind::TooLarge;
    return std::unexpected(
        sec::SecurityError::invalid_data(too_large ? "MANIFEST_RESPONSE_TOO_LARGE" : "MANIFEST_DOWNLOAD_FAILED"));
  }

  auto parsed = sec::parse_signed_envelope(*body);
  if (!parsed) return std::unexpected(sec::SecurityError::invalid_data("MANIFEST_ENVELOPE_INVALID"));
  envelope = std::move(*parsed);

  // The corrected now already holds this reply's Date.
  return client.verifier.verify_envelope_online(envelope, clock::server_now(), floor);
}

Outcome refresh_serialised(state::AppState& state) {
  logging::info(kTarget, "refreshing signed security manifest");

  auto client = ManifestClient::from_build_settings();
  if (!client) return std::unexpected(map_manifest_error(client.error()));

  std::uint64_t floor = 0;
  std::optional<sec::SignedEnvelope> stored;
  {
    auto store = state.version_store.lock();
    if (!store) return std::unexpected(store.error().code);
    floor = (*store)->maximum_version;
    stored = (*store)->offline_envelope(clock::server_now(), kOfflineWindowSeconds);
  }

  sec::SignedEnvelope envelope;
  auto downloaded = download_and_verify(*client, floor, envelope);

  sec::SecurityManifest manifest;
  if (downloaded) {
    auto store = state.version_store.lock();
    if (!store) return std::unexpected(store.error().code);
    if (auto recorded = (*store)->record(state.manifest_state_path, *downloaded, std::move(envelope)); !recorded) {
      return std::unexpected(map_manifest_error(recorded.error()));
    }
    manifest = std::move(downloaded->manifest);
  } else {
    // The download's failure is dropped either way: the stored envelope decides.
    if (!stored) return std::unexpected(map_manifest_error(downloaded.error()));
    auto offline = client->verifier.verify_envelope_offline(*stored, clock::server_now(), floor);
    if (!offline) return std::unexpected(map_manifest_error(offline.error()));
    manifest = std::move(offline->manifest);
  }

  if (auto activated = activate_manifest(state, std::move(manifest)); !activated) return activated;

  {
    auto& last = last_refresh();
    std::lock_guard lock(last.mutex);
    if (!last.poisoned) last.at = last.now();
  }

  logging::info(kTarget, "signed security manifest activated");
  return {};
}

bool is_code_character(char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }

}  // namespace

std::string map_manifest_error(const security::SecurityError& error) {
  const std::string& text = error.detail();
  if (error.kind() == security::SecurityError::Kind::InvalidData && !text.empty() && text.size() <= 64 &&
      std::all_of(text.begin(), text.end(), is_code_character)) {
    return text;
  }
  return "SECURITY_VALIDATION_FAILED";
}

std::expected<void, std::string> refresh_manifest(state::AppState& state) {
  std::lock_guard serial(refresh_serial());
  return refresh_serialised(state);
}

std::expected<void, std::string> activate_manifest(state::AppState& state, security::SecurityManifest manifest) {
  const std::uint64_t version = manifest.manifest_version;
  security::SecurityPolicy policy = manifest.policy;
  // One lock at a time and nothing rolled back: a later poisoned lock leaves the earlier
  // replacements in place.
  {
    auto active_policy = state.security_policy.write();
    if (!active_policy) return std::unexpected(active_policy.error().code);
    **active_policy = std::move(policy);
  }
  {
    auto active_manifest = state.manifest.write();
    if (!active_manifest) return std::unexpected(active_manifest.error().code);
    **active_manifest = std::move(manifest);
  }
  {
    auto snapshot = state.snapshot.write();
    if (!snapshot) return std::unexpected(snapshot.error().code);
    (*snapshot)->security.manifest_version = version;
  }
  return {};
}

bool security_manifest_refresh_due() {
  auto& last = last_refresh();
  std::lock_guard lock(last.mutex);
  if (last.poisoned || !last.at) return true;
  return last.now() - *last.at > kRefreshInterval;
}

commands::CommandResult refresh_security_manifest(state::AppState& state) {
  if (auto refreshed = refresh_manifest(state); !refreshed) return std::unexpected(refreshed.error());
  auto snapshot = state::get_launcher_snapshot(state.snapshot);
  if (!snapshot) return std::unexpected(snapshot.error());
  return state::launcher_snapshot_to_json(*snapshot);
}

void set_manifest_refresh_clock_for_testing(MonotonicClock clock) {
  auto& last = last_refresh();
  std::lock_guard lock(last.mutex);
  last.clock = std::move(clock);
}

void set_last_manifest_refresh_for_testing(std::optional<std::chrono::steady_clock::time_point> at) {
  auto& last = last_refresh();
  std::lock_guard lock(last.mutex);
  last.at = at;
  last.poisoned = false;
}

void poison_last_manifest_refresh_for_testing() {
  auto& last = last_refresh();
  std::lock_guard lock(last.mutex);
  last.poisoned = true;
}

}  // namespace quenmar::launcher::game_security
