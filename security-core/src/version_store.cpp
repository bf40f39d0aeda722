#include "quenmar/security/version_store.hpp"

#include <cerrno>
#include <limits>
#include <system_error>

#include "quenmar/security/base64url.hpp"
#include "quenmar/security/file_services.hpp"
#include "quenmar/security/strict_json.hpp"

namespace quenmar::security {

namespace {

constexpr const char* kInvalid = "MANIFEST_VERSION_STORE_INVALID";

// The store holds one envelope of the manifest; a file beyond this is not ours.
constexpr std::size_t kMaxStoreBytes = 16 * 1024 * 1024;

// The reading rules of the file: an object (unlisted keys skipped) or an array of the four
// values; maximumVersion required; the others missing or null for absent.
std::optional<VersionStore> store_from_json(const JsonNode& value) {
  static constexpr JsonField kFields[] = {
      {"maximumVersion"}, {"maximumPayloadSha256", false}, {"lastValidUntil", false}, {"lastEnvelope", false}};
  static constexpr JsonRecordShape kShape{"struct VersionStore", kFields};
  auto record = JsonRecord::open(value, kShape);
  if (!record) return std::nullopt;
  VersionStore store;
  auto maximum = record->integer<std::uint64_t>(0);
  auto digest = record->optional_text(1);
  auto valid_until = record->optional_text(2);
  if (!maximum || !digest || !valid_until) return std::nullopt;
  store.maximum_version = *maximum;
  store.maximum_payload_sha256 = std::move(*digest);
  store.last_valid_until = std::move(*valid_until);
  if (record->has(3) && !record->field(3)->is_null()) {
    auto envelope = signed_envelope_from_node(*record->field(3));
    if (!envelope) return std::nullopt;
    store.last_envelope = std::move(*envelope);
  }
  return store;
}

std::expected<std::string, SecurityError> serialize(const VersionStore& store) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["maximumVersion"] = store.maximum_version;
  out["maximumPayloadSha256"] =
      store.maximum_payload_sha256 ? nlohmann::ordered_json(*store.maximum_payload_sha256) : nullptr;
  out["lastValidUntil"] = store.last_valid_until ? nlohmann::ordered_json(*store.last_valid_until) : nullptr;
  out["lastEnvelope"] = store.last_envelope ? signed_envelope_to_json(*store.last_envelope) : nullptr;
  try {
    return out.dump(2);
  } catch (const std::exception&) {  // a text that is not UTF-8
    return std::unexpected(SecurityError::invalid_data(kInvalid));
  }
}

}  // namespace

std::expected<VersionStore, SecurityError> VersionStore::load(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return VersionStore{};
  // Never waits on a FIFO and never reads a device without end: anything but a regular file of
  // a sane size is unreadable, which stops start-up like any other read failure.
  auto bytes = read_regular_file(path, kMaxStoreBytes);
  if (!bytes) return std::unexpected(SecurityError::io(bytes.error()));
  auto value = parse_json_node(*bytes);
  if (!value) return std::unexpected(SecurityError::invalid_data(kInvalid));
  auto store = store_from_json(*value);
  if (!store) return std::unexpected(SecurityError::invalid_data(kInvalid));
  if (!store->maximum_payload_sha256 && store->maximum_version != 0) {
    // An older file without the digest: recompute it from the kept envelope's payload. It is
    // written back by the next record.
    if (!store->last_envelope) return std::unexpected(SecurityError::invalid_data(kInvalid));
    auto payload = base64url_decode(store->last_envelope->payload);
    if (!payload) return std::unexpected(SecurityError::invalid_data(kInvalid));
    store->maximum_payload_sha256 = sha256_hex(*payload);
  }
  return std::move(*store);
}

std::expected<VersionStore, SecurityError> load_version_store(const std::filesystem::path& path) {
  return VersionStore::load(path);
}

std::expected<void, SecurityError> save_version_store(const std::filesystem::path& path, const VersionStore& store) {
  auto bytes = serialize(store);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (auto written = write_atomic(path, *bytes); !written)
    return std::unexpected(SecurityError::io(written.error().to_string()));
  return {};
}

std::expected<void, SecurityError> VersionStore::record(const std::filesystem::path& path,
                                                        const VerifiedManifest& verified, SignedEnvelope envelope) {
  const std::uint64_t version = verified.manifest.manifest_version;
  if (version < maximum_version) return std::unexpected(SecurityError::invalid_data("MANIFEST_DOWNGRADE"));
  if (version == maximum_version && maximum_payload_sha256 && *maximum_payload_sha256 != verified.payload_sha256)
    return std::unexpected(SecurityError::invalid_data("MANIFEST_VERSION_CONFLICT"));
  maximum_version = version;
  maximum_payload_sha256 = verified.payload_sha256;
  last_valid_until = verified.manifest.valid_until;
  last_envelope = std::move(envelope);
  return save_version_store(path, *this);
}

std::optional<SignedEnvelope> VersionStore::offline_envelope(UtcTime now, std::uint64_t window_seconds) const {
  if (!last_valid_until) return std::nullopt;
  auto valid_until = parse_rfc3339(*last_valid_until);
  if (!valid_until) return std::nullopt;
  constexpr auto max_window = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const UtcInstant deadline = add_seconds(*valid_until, std::min(window_seconds, max_window));
  if (deadline < to_instant(now)) return std::nullopt;
  return last_envelope;
}

}  // namespace quenmar::security
