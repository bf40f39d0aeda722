/*
 * Builds a manifest client from a base URL, a public key, a key id and a version. create checks
 * each input and gives a refusal its own error code, then assembles the URL, the HTTP client and
 * the signature verifier into one object. from_build_settings feeds it the values set for this
 * build.
 */
#include "quenmar/launcher/security/manifest_client.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "quenmar/launcher/api/endpoints.hpp"
#include "quenmar/security/base64url.hpp"

#ifndef QUENMAR_LAUNCHER_VERSION
// Used only when the build does not define a version.
#define QUENMAR_LAUNCHER_VERSION "1.0.18"
#endif

namespace quenmar::launcher::manifest_client {

namespace {

using quenmar::security::SecurityError;

std::unexpected<SecurityError> fail(const char* code) { return std::unexpected(SecurityError::invalid_data(code)); }

}  // namespace

std::string_view launcher_version() { return QUENMAR_LAUNCHER_VERSION; }

std::expected<ManifestClient, SecurityError> ManifestClient::create(std::string_view base_url,
                                                                    std::string_view public_key,
                                                                    std::string_view key_id,
                                                                    std::string_view version) {
  // The id must have 1 to 128 bytes, all ASCII. The cast matters where char is signed: byte 0x80
  // would be negative and pass the comparison.
  if (key_id.empty() || key_id.size() > 128 ||
      std::any_of(key_id.begin(), key_id.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return fail("MANIFEST_KEY_ID_INVALID");
  }

  auto base = api::Url::parse(base_url);
  if (!base) return fail("MANIFEST_API_URL_INVALID");
  if (base->scheme() != "https") return fail("MANIFEST_API_HTTPS_REQUIRED");
  auto manifest_url = base->join(kManifestPath);
  if (!manifest_url) return fail("MANIFEST_API_URL_INVALID");

  auto key_bytes = quenmar::security::base64url_decode(public_key);
  // An Ed25519 public key is 32 bytes long; the memcpy below relies on this check.
  if (!key_bytes || key_bytes->size() != 32) return fail("MANIFEST_PUBLIC_KEY_INVALID");
  quenmar::security::Ed25519KeyBytes key{};
  std::memcpy(key.data(), key_bytes->data(), key.size());

  // The verifier knows this one key under its id, and its own error is passed on unchanged.
  auto verifier = quenmar::security::ManifestVerifier::create({{std::string(key_id), key}}, version);
  if (!verifier) return std::unexpected(verifier.error());

  auto client = api::HttpClient::create(api::api_profile(version));
  if (!client) return fail("MANIFEST_CLIENT_INIT_FAILED");

  return ManifestClient{std::move(*manifest_url), std::move(*client), std::move(*verifier)};
}

std::expected<ManifestClient, SecurityError> ManifestClient::from_build_settings() {
  // The build trusts one manifest key; without one the empty id fails the first check.
  const auto& keys = api::manifest_public_keys();
  std::string key_id;
  std::string public_key;
  if (!keys.empty()) {
    // Should the settings hold several keys, the first in the container's order is used.
    key_id = keys.begin()->first;
    public_key = keys.begin()->second;
  }
  return create(api::security_api_base_url(), public_key, key_id, launcher_version());
}

}  // namespace quenmar::launcher::manifest_client
