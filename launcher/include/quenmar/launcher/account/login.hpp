// Signing in against the community's accounts server: POST /api/launcher/login with the
// user name and password, answered by {"success": true, "data": {...}} or, when refused, by
// a status and {"error": "<REASON>"}.
//
// The password is only ever put into the request body: it is never trimmed, logged, kept or
// returned.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quenmar/launcher/state/account_session.hpp"
#include "quenmar/launcher/api/http.hpp"
#include "quenmar/launcher/api/url.hpp"

namespace quenmar::launcher::account {

inline constexpr std::string_view kAccountLogTarget = "quenmar_launcher::account";
inline constexpr std::string_view kLoginPath = "/api/launcher/login";

// Largest bodies read: a refusal's reason, and the whole success reply.
inline constexpr std::size_t kRefusalBodyLimit = 4096;
inline constexpr std::size_t kSuccessBodyLimit = 65536;
inline constexpr std::size_t kReasonCodeMaxBytes = 64;
inline constexpr std::size_t kPasswordMaxBytes = 256;
inline constexpr std::size_t kIdentityTokenMaxBytes = 8192;

enum class AccountError {
  ApiConfigurationInvalid,
  ServiceUnreachable,
  ServiceUnavailable,
  LoginRejected,
  NameCase,
  Banned,
  IpBanned,
  Locked,
  TooManyAttempts,
  ResponseInvalid,
};

// "ACCOUNT_API_CONFIGURATION_INVALID", "ACCOUNT_SERVICE_UNREACHABLE", ...
std::string_view account_error_code(AccountError error);

struct AccountApiClient {
  api::Url base_url;
  api::HttpClient http;
};

// The base must parse as a URL, be https and carry no user name or password; the version
// must be 1 to 64 bytes. The client has the API profile: https only, 5 s to connect, 15 s for
// the whole request, no redirects.
std::expected<AccountApiClient, AccountError> new_account_api_client(std::string_view base_url,
                                                                     std::string_view launcher_version);

// The error of a refused login; a known reason code wins over the status.
AccountError classify_login_failure(std::uint16_t status, std::optional<std::string_view> reason);

// The reason code of a refusal body: the `error` of an ErrorResponse, kept only when it is
// at most 64 bytes of 'A' to 'Z' and '_' (the empty text included).
std::optional<std::string> refusal_reason(std::string_view body);

// The record in `data` of a successful login.
struct LoginResponse {
  std::string username;
  std::int32_t admin_level = 0;
  bool is_server_developer = false;
  std::string identity_token;
  std::string expires_at;
};

// Exactly the five keys with their types; anything else is nothing.
std::optional<LoginResponse> parse_login_response(const nlohmann::json& data);

// Judges the body of a 2xx reply for the name that was sent, against the corrected now.
std::expected<AccountSession, AccountError> session_from_success_body(std::string_view body,
                                                                      std::string_view sent_username,
                                                                      security::UtcTime now);

// The whole login: client, local input checks, request, reply. Every reply's Date header is
// given to the server clock before its status is judged.
std::expected<AccountSession, AccountError> login(std::string_view base_url, std::string_view launcher_version,
                                                  const std::string& username, const std::string& password);

}  // namespace quenmar::launcher::account
