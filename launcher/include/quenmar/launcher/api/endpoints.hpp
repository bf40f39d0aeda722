// The community's servers and the keys the launcher trusts. These are build settings: a
// release build compiles in the production values and offers no way to change them at run
// time. The test build (QUENMAR_TEST_ENDPOINTS) compiles in loopback servers, test keys and
// a test certificate authority instead.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quenmar::launcher::api {

// Base address of the accounts API (https, no path).
std::string accounts_api_base_url();
// Base address of the security API (https, no path).
std::string security_api_base_url();
// The downloads server's root folder, ending with "/".
std::string downloads_base_url();
// The three folders of the downloads server, each ending with "/".
std::string game_package_base_url();  // .../juego/
std::string mods_base_url();          // .../mods/
std::string components_base_url();    // .../componentes/

// Trusted Ed25519 public keys by kind: key id -> 43 characters of base64url (no padding)
// holding the key's 32-byte encoding. Each kind has its own map; a key of one kind is never
// consulted for another. The texts are handed over as they are: each verifier decodes and
// checks them itself.
using PublicKeyMap = std::map<std::string, std::string, std::less<>>;
const PublicKeyMap& manifest_public_keys();  // ids "quenmar-manifest-" + 12 hex digits
const PublicKeyMap& package_public_keys();   // ids "quenmar-package-" + 12 hex digits
const PublicKeyMap& update_public_keys();    // ids "quenmar-update-" + 12 hex digits

// The certificate authorities (PEM) that HTTPS connections are checked against instead of
// the system's trusted roots. Empty in a release build, which uses the system's roots.
std::optional<std::string_view> trusted_ca_pem();

// True in the test build.
constexpr bool test_endpoints() {
#ifdef QUENMAR_TEST_ENDPOINTS
  return true;
#else
  return false;
#endif
}

#ifdef QUENMAR_TEST_ENDPOINTS
// The test build's stand-in community server when QUENMAR_TEST_SERVER is not set.
inline constexpr std::string_view kDefaultTestServer = "https://127.0.0.1:47443";
// Environment variables read by the test build only: QUENMAR_TEST_SERVER replaces the base
// address of all three servers (so parallel tests use their own ports), and
// QUENMAR_TEST_TIMEOUT_SCALE multiplies the HTTP time-outs (see quenmar/launcher/api/http.hpp).
inline constexpr const char* kTestServerVariable = "QUENMAR_TEST_SERVER";
inline constexpr const char* kTestTimeoutScaleVariable = "QUENMAR_TEST_TIMEOUT_SCALE";
#endif

}  // namespace quenmar::launcher::api
