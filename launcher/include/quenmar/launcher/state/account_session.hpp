// The signed-in community account, kept in memory only: nothing of it is ever written to
// disk, and it lasts until logout, until it is found expired, or until the process ends.
// AppState holds it, so it lives with the state; the account code fills and reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quenmar/security/rfc3339.hpp"

namespace quenmar::launcher::account {

// A point in time as the accounts server wrote it: the instant, and the offset from UTC it
// was given in, so that the page sees it in the server's own offset.
struct OffsetTime {
  security::UtcInstant instant;
  std::int32_t offset_seconds = 0;  // within -23:59 .. +23:59

  friend bool operator==(const OffsetTime&, const OffsetTime&) = default;
};

// Reads an RFC 3339 date-time with its offset ("Z" counts as +00:00).
std::optional<OffsetTime> parse_offset_time(std::string_view text);

// RFC 3339 in the time's own offset: "2026-12-15T21:00:00+01:00", "Z" for offset zero, the
// fraction of a second in 3, 6 or 9 digits only when it is not zero. Nothing when the local
// date falls outside the years 0000 to 9999.
std::optional<std::string> format_offset_time(const OffsetTime& time);

// JSON keys of the page's view: username, adminLevel, isServerDeveloper, expiresAt.
struct AccountSession {
  std::string username;        // as the server spells it (equal to the name sent)
  std::string identity_token;  // 1 to 8,192 bytes; the security server's bearer
  OffsetTime expires_at;
  std::int32_t admin_level = 0;
  bool is_server_developer = false;

  friend bool operator==(const AccountSession&, const AccountSession&) = default;
};

// Whether the session's expiry is at or before `now` (the server-corrected clock).
bool is_expired(const AccountSession& session, security::UtcTime now);

// What the page receives about the account: never the identity token.
struct LauncherAccount {
  std::string username;
  std::int32_t admin_level = 0;
  bool is_server_developer = false;
  std::string expires_at;  // RFC 3339, or empty when it cannot be written

  friend bool operator==(const LauncherAccount&, const LauncherAccount&) = default;
};

LauncherAccount account_view(const AccountSession& session);

// {"username":...,"adminLevel":...,"isServerDeveloper":...,"expiresAt":...}
nlohmann::ordered_json launcher_account_to_json(const LauncherAccount& account);

}  // namespace quenmar::launcher::account
