// The client that fetches the signed security manifest: where it lives on the security API,
// the HTTP client that fetches it and the verifier that trusts exactly the manifest key.
// Built afresh for every refresh and dropped at its end.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "quenmar/launcher/api/http.hpp"
#include "quenmar/launcher/api/url.hpp"
#include "quenmar/security/error.hpp"
#include "quenmar/security/manifest_verifier.hpp"

// Not quenmar::launcher::security: inside quenmar::launcher that name would hide the security
// library's namespace from every file that includes this one.
namespace quenmar::launcher::manifest_client {

inline constexpr std::string_view kManifestPath = "/api/security/manifest";
// Largest accepted response body; a body of exactly this size is accepted.
inline constexpr std::size_t kMaxManifestBodyBytes = 2'097'152;

struct ManifestClient {
  api::Url manifest_url;
  api::HttpClient client;
  quenmar::security::ManifestVerifier verifier;

  // Checks and builds in this order, each failure an InvalidData error with its code: key id
  // (1 to 128 ASCII bytes, "MANIFEST_KEY_ID_INVALID"), base URL ("MANIFEST_API_URL_INVALID"),
  // https ("MANIFEST_API_HTTPS_REQUIRED"), the manifest path joined on
  // ("MANIFEST_API_URL_INVALID"), the public key (strict base64url of 32 bytes,
  // "MANIFEST_PUBLIC_KEY_INVALID"), the verifier (its own message), the HTTP client with the
  // security API profile ("MANIFEST_CLIENT_INIT_FAILED").
  static std::expected<ManifestClient, quenmar::security::SecurityError> create(std::string_view base_url,
                                                                                std::string_view public_key,
                                                                                std::string_view key_id,
                                                                                std::string_view launcher_version);

  // The same from the build settings: the security API's address, the manifest key and the
  // launcher's own version.
  static std::expected<ManifestClient, quenmar::security::SecurityError> from_build_settings();
};

// The version this launcher announces and checks manifests against.
std::string_view launcher_version();

}  // namespace quenmar::launcher::manifest_client
