/*
 * Talks to the security service around a game launch: it opens a session, obtains a launch token
 * for a session, and revokes an admission. Each request goes through post; the two that need an
 * answer then pass the body through read_reply, a parser and checks on the parsed values. The
 * order matters, because post feeds the reply's Date to the clock and the expiry checks afterwards
 * read that clock. A malformed body ends as InvalidResponse, while a well-formed one with
 * unacceptable values ends as InvalidSession or InvalidAuthorization. No state is kept here
 * between calls, so the caller holds the bearer and session id and passes them in.
 */
#include "quenmar/launcher/security/session.hpp"

#include "quenmar/launcher/clock/clock.hpp"
#include "quenmar/launcher/logging/logging.hpp"
#include "quenmar/security/base64url.hpp"
#include "quenmar/security/strict_json.hpp"

namespace quenmar::launcher::launch {

namespace {

constexpr std::string_view kTarget = "quenmar_launcher::commands";

using Json = security::JsonValue;

// Returns the bare unexpected, which converts to an expected of whatever value type the calling
// parser has. The text reads like "struct LaunchToken: missing field `token`".
std::unexpected<std::string> reading_error(std::string_view record, std::string_view what) {
  return std::unexpected(std::string(record) + ": " + std::string(what));
}

// The text member `key` of the object, or the reading error.
std::expected<std::string, std::string> text_member(const Json& object, const char* key, std::string_view record) {
  auto it = object.find(key);
  if (it == object.end()) return reading_error(record, std::string("missing field `") + key + "`");
  if (!it->is_string()) return reading_error(record, std::string("invalid type for `") + key + "`");
  return it->get<std::string>();
}

// A missing or non-string member keeps text_member's error; only a string that does not parse as
// RFC 3339 gets the date-time one.
std::expected<security::UtcInstant, std::string> time_member(const Json& object, const char* key,
                                                             std::string_view record) {
  auto text = text_member(object, key, record);
  if (!text) return std::unexpected(text.error());
  auto instant = security::parse_rfc3339(*text);
  if (!instant) return reading_error(record, std::string("invalid date-time in `") + key + "`");
  return *instant;
}

// Insisting on an object here lets text_member look members up by key. Members that no parser asks
// for are not reported.
std::expected<Json, std::string> object_of(std::string_view body, std::string_view record) {
  auto parsed = security::parse_strict_json(body);
  if (!parsed) return reading_error(record, parsed.error().message);
  if (!parsed->is_object()) return reading_error(record, "expected an object");
  return std::move(*parsed);
}

// Steps shared by every session request: the bearer, the body, the send, the clock
// correction and the status.
std::expected<api::HttpResponse, api::SecurityApiError> post(const api::SecurityApiClient& client,
                                                             std::string_view path, std::string_view token,
                                                             bool long_token, std::string body) {
  auto url = client.resolve(path);
  if (!url) return std::unexpected(api::SecurityApiError::Configuration);
  // The identity token that opens a session takes the long variant; session bearers take the
  // other. Either can fail, and then nothing has been sent, hence Configuration rather than a
  // transport error.
  auto request = long_token ? api::with_long_bearer(client.http.post(std::move(*url)), token)
                            : api::with_bearer(client.http.post(std::move(*url)), token);
  if (!request) return std::unexpected(api::SecurityApiError::Configuration);
  request->body(std::move(body), "application/json");
  auto response = client.http.send(std::move(*request));
  if (!response) return std::unexpected(api::map_security_transport_error(std::move(response.error())));
  // Must stay ahead of the status check, so that an error reply corrects the clock as well.
  api::observe_server_date(*response);
  if (auto status = api::check_security_status(response->status()); !status) return std::unexpected(status.error());
  return std::move(*response);
}

std::expected<std::string, api::SecurityApiError> read_reply(api::HttpResponse& response) {
  auto body = response.read_body(kMaxSecurityReplyBytes);
  if (body) return std::move(*body);
  // An oversized body counts as a bad answer, not a connection failure. The second condition also
  // guards the dereference below, which needs a transport error to be present.
  if (body.error().kind == api::BodyError::Kind::TooLarge || !body.error().transport) {
    return std::unexpected(api::SecurityApiError::InvalidResponse);
  }
  return std::unexpected(api::map_security_transport_error(std::move(*body.error().transport)));
}

// The comparison is strict: an expiry equal to the present instant already counts as expired. It
// uses the server-corrected time, so a wrong local clock matters less.
bool before_expiry(const security::UtcInstant& expires_at) {
  return security::to_instant(clock::server_now()) < expires_at;
}

}  // namespace

// Accepts only the 36-character hyphenated form, with hex digits in either case. The nil UUID
// parses successfully; create_security_session refuses it later.
std::optional<api::Uuid> parse_uuid(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  api::Uuid uuid;
  std::size_t byte = 0;
  // The step is one over a hyphen and two over a digit pair. The groups between hyphens have even
  // lengths, so a pair never straddles one, the last pair sits at 34 and 35, and the 32 digits
  // fill exactly 16 bytes.
  for (std::size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For example "a7" gives 10 * 16 + 7 = 167.
    uuid.bytes[byte++] = static_cast<std::uint8_t>(high * 16 + low);
    i += 2;
  }
  return uuid;
}

bool is_session_credential(std::string_view text) {
  // The decoder refuses padding, foreign characters and non-zero unused bits.
  auto bytes = security::base64url_decode(text);
  // 32 bytes correspond to 43 characters of unpadded base64url; any other decoded length is
  // refused.
  return bytes && bytes->size() == 32;
}

// Checks only presence, type and syntax, stopping at the first member that fails. Whether the
// values are acceptable is left to create_security_session.
std::expected<CreatedSession, std::string> parse_created_session(std::string_view body) {
  constexpr std::string_view kRecord = "struct CreatedSession";
  auto object = object_of(body, kRecord);
  if (!object) return std::unexpected(object.error());
  auto id_text = text_member(*object, "sessionId", kRecord);
  if (!id_text) return std::unexpected(id_text.error());
  auto id = parse_uuid(*id_text);
  if (!id) return reading_error(kRecord, "invalid UUID in `sessionId`");
  auto nonce = text_member(*object, "nonce", kRecord);
  if (!nonce) return std::unexpected(nonce.error());
  auto bearer = text_member(*object, "bearer", kRecord);
  if (!bearer) return std::unexpected(bearer.error());
  auto expires_at = time_member(*object, "expiresAt", kRecord);
  if (!expires_at) return std::unexpected(expires_at.error());
  return CreatedSession{*id, std::move(*nonce), std::move(*bearer), *expires_at};
}

// An empty token string still parses; validate_launch_authorization refuses it.
std::expected<LaunchToken, std::string> parse_launch_token(std::string_view body) {
  constexpr std::string_view kRecord = "struct LaunchToken";
  auto object = object_of(body, kRecord);
  if (!object) return std::unexpected(object.error());
  auto token = text_member(*object, "token", kRecord);
  if (!token) return std::unexpected(token.error());
  auto expires_at = time_member(*object, "expiresAt", kRecord);
  if (!expires_at) return std::unexpected(expires_at.error());
  return LaunchToken{std::move(*token), *expires_at};
}

std::expected<CreatedSession, api::SecuritySessionError> create_security_session(
    const api::SecurityApiClient& client, std::string_view identity_token, const api::SessionStartRequest& request) {
  using api::SecuritySessionError;
  auto response =
      post(client, "/api/security/session", identity_token, true, api::write_session_start_request(request));
  if (!response) return std::unexpected(SecuritySessionError::from(response.error()));
  auto body = read_reply(*response);
  if (!body) return std::unexpected(SecuritySessionError::from(body.error()));
  auto session = parse_created_session(*body);
  // The parser's detailed text is dropped here, so the caller learns only that the response was
  // invalid.
  if (!session) return std::unexpected(SecuritySessionError::from(api::SecurityApiError::InvalidResponse));

  // The reply's Date has already corrected the clock these checks use.
  const SecuritySessionError invalid{SecuritySessionError::Kind::InvalidSession};
  if (session->session_id.is_nil()) return std::unexpected(invalid);
  if (!before_expiry(session->expires_at)) return std::unexpected(invalid);
  if (!is_session_credential(session->bearer)) return std::unexpected(invalid);
  if (!is_session_credential(session->nonce)) return std::unexpected(invalid);
  return std::move(*session);
}

std::expected<LaunchToken, api::SecuritySessionError> validate_launch_authorization(
    const api::SecurityApiClient& client, std::string_view bearer, const api::Uuid& session_id) {
  using api::SecuritySessionError;
  auto response = post(client, "/api/security/validate", bearer, false, api::write_session_ref({session_id}));
  if (!response) return std::unexpected(SecuritySessionError::from(response.error()));
  auto body = read_reply(*response);
  if (!body) return std::unexpected(SecuritySessionError::from(body.error()));
  auto token = parse_launch_token(*body);
  if (!token) return std::unexpected(SecuritySessionError::from(api::SecurityApiError::InvalidResponse));
  // Unlike the session's bearer and nonce, the launch token has no required form here beyond being
  // non-empty.
  if (token->token.empty() || !before_expiry(token->expires_at)) {
    return std::unexpected(SecuritySessionError{SecuritySessionError::Kind::InvalidAuthorization});
  }
  return std::move(*token);
}

// Best effort: the caller gets no result, and a failure is only logged. A success status is
// enough, so the reply's body is not read. The log entry carries the session id but not the
// bearer.
void revoke_game_admission(const api::SecurityApiClient& client, std::string_view bearer, const api::Uuid& session_id) {
  auto response = post(client, "/api/security/admission/revoke", bearer, false, api::write_session_ref({session_id}));
  if (response) return;
  logging::warn(
      kTarget, "failed to revoke pending game admission after launch failure",
      {{"session_id", session_id.to_string()}, {"error", std::string(api::security_api_error_text(response.error()))}});
}

}  // namespace quenmar::launcher::launch
