// The security server's side of a launch: create a security session for the signed-in player,
// validate it into a launch authorization, and revoke the admission when the launch fails
// after that. (The reports in between are send_session_report, launcher/api/security_records.)
//
// Replies are the bare records below, at most 262,144 bytes, read strictly: keys are
// case-sensitive, unknown keys are skipped, a missing or repeated key, a wrong type, a bad
// UUID or date-time, or anything after the closing brace fails the reading.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "quenmar/launcher/api/client.hpp"
#include "quenmar/launcher/api/security_api_error.hpp"
#include "quenmar/launcher/api/security_records.hpp"
#include "quenmar/security/rfc3339.hpp"

namespace quenmar::launcher::launch {

inline constexpr std::size_t kMaxSecurityReplyBytes = 262'144;

// The reply of "/api/security/session".
struct CreatedSession {
  api::Uuid session_id;
  std::string nonce;   // echoed as sessionNonce in every report
  std::string bearer;  // authorises validate, report, heartbeat and revoke
  security::UtcInstant expires_at;
};

// The reply of "/api/security/validate": the launch pass for the game's guardian. Never put on
// a command line or in a log.
struct LaunchToken {
  std::string token;
  security::UtcInstant expires_at;
};

// The readers; the error text names the record and what was wrong (never logged or shown).
std::expected<CreatedSession, std::string> parse_created_session(std::string_view body);
std::expected<LaunchToken, std::string> parse_launch_token(std::string_view body);

// A session id as hyphenated text (8-4-4-4-12 hexadecimal digits of either case).
std::optional<api::Uuid> parse_uuid(std::string_view text);

// The rule for a session's bearer and nonce: canonical base64url without padding of exactly
// 32 bytes (43 characters).
bool is_session_credential(std::string_view text);

// Posts the SessionStartRequest with the account's identity token. A failed request is Client;
// a session that is not usable (nil id, already expired by the server-corrected clock, bearer
// or nonce breaking the credential rule) is InvalidSession.
std::expected<CreatedSession, api::SecuritySessionError> create_security_session(
    const api::SecurityApiClient& client, std::string_view identity_token, const api::SessionStartRequest& request);

// Posts the session's id with its bearer. A failed request is Client; an empty token or one
// already expired by the server-corrected clock is InvalidAuthorization.
std::expected<LaunchToken, api::SecuritySessionError> validate_launch_authorization(
    const api::SecurityApiClient& client, std::string_view bearer, const api::Uuid& session_id);

// Takes the admission back after a failed launch. A failure only logs the WARN "failed to
// revoke pending game admission after launch failure"; nothing is retried.
void revoke_game_admission(const api::SecurityApiClient& client, std::string_view bearer, const api::Uuid& session_id);

}  // namespace quenmar::launcher::launch
