#include "quenmar/launcher/account/login.hpp"

#include <limits>

#include "quenmar/launcher/api/client.hpp"
#include "quenmar/launcher/clock/clock.hpp"
#include "quenmar/launcher/state/nickname.hpp"
#include "quenmar/launcher/logging/logging.hpp"

namespace quenmar::launcher::account {

namespace {

bool is_reason_byte(char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }

// The reason code of a refusal, read within the refusal limit. A body announced or found
// larger, a broken body and one that is not an ErrorResponse all give none.
std::optional<std::string> read_refusal_reason(api::HttpResponse& response) {
  auto body = response.read_body(kRefusalBodyLimit);
  if (!body) return std::nullopt;
  return refusal_reason(*body);
}

}  // namespace

std::string_view account_error_code(AccountError error) {
  switch (error) {
    case AccountError::ApiConfigurationInvalid: return "ACCOUNT_API_CONFIGURATION_INVALID";
    case AccountError::ServiceUnreachable: return "ACCOUNT_SERVICE_UNREACHABLE";
    case AccountError::ServiceUnavailable: return "ACCOUNT_SERVICE_UNAVAILABLE";
    case AccountError::LoginRejected: return "ACCOUNT_LOGIN_REJECTED";
    case AccountError::NameCase: return "ACCOUNT_NAME_CASE";
    case AccountError::Banned: return "ACCOUNT_BANNED";
    case AccountError::IpBanned: return "ACCOUNT_IP_BANNED";
    case AccountError::Locked: return "ACCOUNT_LOCKED";
    case AccountError::TooManyAttempts: return "ACCOUNT_TOO_MANY_ATTEMPTS";
    case AccountError::ResponseInvalid: return "ACCOUNT_RESPONSE_INVALID";
  }
  return "ACCOUNT_LOGIN_REJECTED";
}

std::expected<AccountApiClient, AccountError> new_account_api_client(std::string_view base_url,
                                                                     std::string_view launcher_version) {
  auto url = api::Url::parse(base_url);
  if (!url || url->scheme() != "https" || url->has_user() || url->has_password() || launcher_version.empty() ||
      launcher_version.size() > 64) {
    return std::unexpected(AccountError::ApiConfigurationInvalid);
  }
  auto http = api::HttpClient::create(api::api_profile(launcher_version));
  if (!http) return std::unexpected(AccountError::ApiConfigurationInvalid);
  return AccountApiClient{std::move(*url), std::move(*http)};
}

AccountError classify_login_failure(std::uint16_t status, std::optional<std::string_view> reason) {
  if (reason) {
    if (*reason == "NAME_CASE") return AccountError::NameCase;
    if (*reason == "IP_BANNED") return AccountError::IpBanned;
    if (*reason == "ACCOUNT_BANNED") return AccountError::Banned;
    if (*reason == "ACCOUNT_LOCKED") return AccountError::Locked;
    if (*reason == "TOO_MANY_ATTEMPTS") return AccountError::TooManyAttempts;
  }
  if (status == 429) return AccountError::TooManyAttempts;
  if (status >= 500 && status <= 599) return AccountError::ServiceUnavailable;
  return AccountError::LoginRejected;
}

std::optional<std::string> refusal_reason(std::string_view body) {
  auto refusal = api::parse_error_response(body);
  if (!refusal || refusal->error.size() > kReasonCodeMaxBytes) return std::nullopt;
  for (char c : refusal->error)
    if (!is_reason_byte(c)) return std::nullopt;
  return std::move(refusal->error);
}

std::optional<LoginResponse> parse_login_response(const nlohmann::json& data) {
  if (!data.is_object() || data.size() != 5) return std::nullopt;
  LoginResponse out;
  for (const auto& [key, value] : data.items()) {
    if (key == "username" && value.is_string()) {
      out.username = value.get<std::string>();
    } else if (key == "adminLevel" && value.is_number_integer()) {
      if (value.is_number_unsigned()) {
        const auto level = value.get<std::uint64_t>();
        if (level > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
        out.admin_level = static_cast<std::int32_t>(level);
      } else {
        const auto level = value.get<std::int64_t>();
        if (level < std::numeric_limits<std::int32_t>::min() || level > std::numeric_limits<std::int32_t>::max())
          return std::nullopt;
        out.admin_level = static_cast<std::int32_t>(level);
      }
    } else if (key == "isServerDeveloper" && value.is_boolean()) {
      out.is_server_developer = value.get<bool>();
    } else if (key == "identityToken" && value.is_string()) {
      out.identity_token = value.get<std::string>();
    } else if (key == "expiresAt" && value.is_string()) {
      out.expires_at = value.get<std::string>();
    } else {
      // An unknown key or a known one of the wrong type. With five members and no repeats
      // (the strict reader refuses those), five known keys means all of them are there.
      return std::nullopt;
    }
  }
  return out;
}

std::expected<AccountSession, AccountError> session_from_success_body(std::string_view body,
                                                                      std::string_view sent_username,
                                                                      security::UtcTime now) {
  auto envelope = api::parse_api_response(body);
  if (!envelope) return std::unexpected(AccountError::ResponseInvalid);
  // The envelope is read together with its record: a malformed `data` fails the reading
  // before `success` is looked at.
  std::optional<LoginResponse> record;
  if (envelope->data) {
    record = parse_login_response(*envelope->data);
    if (!record) return std::unexpected(AccountError::ResponseInvalid);
  }
  if (!envelope->success) return std::unexpected(AccountError::LoginRejected);
  if (!record) return std::unexpected(AccountError::ResponseInvalid);

  auto expires_at = parse_offset_time(record->expires_at);
  if (!expires_at || security::to_instant(now) >= expires_at->instant) {
    return std::unexpected(AccountError::ResponseInvalid);
  }
  if (record->username != sent_username) return std::unexpected(AccountError::ResponseInvalid);
  if (record->identity_token.empty() || record->identity_token.size() > kIdentityTokenMaxBytes) {
    return std::unexpected(AccountError::ResponseInvalid);
  }
  return AccountSession{std::move(record->username), std::move(record->identity_token), *expires_at,
                        record->admin_level, record->is_server_developer};
}

std::expected<AccountSession, AccountError> login(std::string_view base_url, std::string_view launcher_version,
                                                  const std::string& username, const std::string& password) {
  // The configuration is judged before the input, so a broken build says so for any input.
  auto client = new_account_api_client(base_url, launcher_version);
  if (!client) return std::unexpected(client.error());

  auto trimmed = state::valid_nickname(username);
  if (!trimmed) return std::unexpected(AccountError::LoginRejected);
  if (password.empty() || password.size() > kPasswordMaxBytes) return std::unexpected(AccountError::LoginRejected);

  auto address = client->base_url.join(kLoginPath);
  if (!address) return std::unexpected(AccountError::ApiConfigurationInvalid);

  std::string body;
  try {
    body = nlohmann::ordered_json{{"username", *trimmed}, {"password", password}}.dump();
  } catch (const nlohmann::json::exception&) {
    // Only a password that is not UTF-8 can get here (the page cannot send one). The
    // writer's message quotes the offending bytes, so it goes nowhere.
    return std::unexpected(AccountError::LoginRejected);
  }
  api::HttpRequest request = client->http.post(std::move(*address));
  request.body(std::move(body), "application/json");

  auto response = client->http.send(std::move(request));
  if (!response) {
    logging::warn(kAccountLogTarget, "account API unreachable",
                  {{"timeout", response.error().timeout}, {"connect", response.error().connect}});
    return std::unexpected(AccountError::ServiceUnreachable);
  }
  api::observe_server_date(*response);

  const std::uint16_t status = response->status();
  if (status < 200 || status > 299) {
    auto reason = read_refusal_reason(*response);
    return std::unexpected(classify_login_failure(status, reason));
  }

  auto reply = response->read_body(kSuccessBodyLimit);
  if (!reply) {
    return std::unexpected(reply.error().kind == api::BodyError::Kind::TooLarge ? AccountError::ResponseInvalid
                                                                                : AccountError::ServiceUnavailable);
  }
  return session_from_success_body(*reply, *trimmed, clock::server_now());
}

}  // namespace quenmar::launcher::account
