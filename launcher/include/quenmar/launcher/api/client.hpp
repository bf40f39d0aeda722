// The clients of the community's servers. Each is built for one operation from a base URL
// and the launcher version, and dropped with it.
//
// - DownloadClient: the downloads server (game package, mods, components). Connect time-out
//   10 s, at most 30 s without data, no limit on the whole request, up to 3 redirects.
//   https, or plain http when the base itself is http on a loopback host.
// - SecurityApiClient: the security API. https only, connect time-out 5 s, 15 s for the whole
//   request, no redirects (a 3xx reaches the caller as it is).
// Both send the user agent "Quenmar-Launcher/" followed by the launcher version.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quenmar/launcher/api/http.hpp"
#include "quenmar/launcher/api/url.hpp"

namespace quenmar::launcher::api {

// Why a call to the security API failed. Only the kind the constructor needs is produced
// here; the judgement of replies lives with the security calls.
enum class SecurityApiError {
  Configuration,    // "SECURITY_API_CONFIGURATION_INVALID"
  Unavailable,      // "SECURITY_SERVER_UNAVAILABLE"
  Rejected,         // "SECURITY_SESSION_REJECTED"
  InvalidResponse,  // "SECURITY_RESPONSE_INVALID"
};

// A failure that carries no detail (constructors and bearer checks).
struct Failure {};

// A downloads base URL: white space (Unicode White_Space) trimmed at both ends, "/" appended
// when missing, parsed; https, or http only for "localhost", "127.0.0.1" or "[::1]"; no user
// name, password, query or fragment.
std::expected<Url, Failure> parse_https_base_url(std::string_view text);

struct DownloadClient {
  Url base_url;  // its path always ends with "/"
  HttpClient http;

  // Resolves a relative path ("juego.json", "objetos/<digest>") inside the base folder.
  std::expected<Url, UrlError> resolve(std::string_view path) const { return base_url.join(path); }
};

struct SecurityApiClient {
  Url base_url;  // as given: API paths begin with "/" and replace its path
  std::string launcher_version;
  HttpClient http;

  std::expected<Url, UrlError> resolve(std::string_view path) const { return base_url.join(path); }
};

// Plain http is refused for every request of the client (redirect targets included) exactly
// when the base is https. The version text is not checked beyond being a valid header value.
std::expected<DownloadClient, Failure> new_download_client(std::string_view base_url,
                                                           std::string_view launcher_version);

// The base is parsed as it is (no trimming beyond the URL rules, no "/" added) and must be
// https, also for loopback hosts; the version must be 1 to 64 bytes.
std::expected<SecurityApiClient, SecurityApiError> new_security_api_client(std::string_view base_url,
                                                                           std::string_view launcher_version);

inline constexpr std::size_t kBearerMaxBytes = 256;
inline constexpr std::size_t kLongBearerMaxBytes = 8192;

// Adds "Authorization: Bearer <token>", marked sensitive. The token must be 1 to 256 bytes
// (with_long_bearer: 8,192) and the header value may hold tabs and bytes from 0x20 up but
// 0x7F. On failure the request is dropped.
std::expected<HttpRequest, Failure> with_bearer(HttpRequest request, std::string_view token);
std::expected<HttpRequest, Failure> with_long_bearer(HttpRequest request, std::string_view token);

// The reply envelope of the accounts API: {"success": bool, "data": record}. `data` is
// absent when the key is missing or null; other keys are ignored.
struct ApiResponse {
  bool success = false;
  std::optional<nlohmann::json> data;
};

// The body of a refused accounts API request: {"error": text}; other keys are ignored.
struct ErrorResponse {
  std::string error;
};

// Strict readers: one JSON text (no byte-order mark, only white space around it), an object
// with no repeated key at any depth, the keys of the record with their types.
std::optional<ApiResponse> parse_api_response(std::string_view body);
std::optional<ErrorResponse> parse_error_response(std::string_view body);

}  // namespace quenmar::launcher::api
