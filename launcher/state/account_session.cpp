#include "quenmar/launcher/state/account_session.hpp"

#include <chrono>

#include <fmt/format.h>

namespace quenmar::launcher::account {

std::optional<OffsetTime> parse_offset_time(std::string_view text) {
  auto instant = security::parse_rfc3339(text);
  if (!instant) return std::nullopt;
  // The reader has already checked the form, so the offset is either the final "Z" or the
  // last six characters "+HH:MM" / "-HH:MM".
  OffsetTime out{*instant, 0};
  const char last = text.back();
  if (last != 'Z' && last != 'z') {
    const std::string_view offset = text.substr(text.size() - 6);
    const int hours = (offset[1] - '0') * 10 + (offset[2] - '0');
    const int minutes = (offset[4] - '0') * 10 + (offset[5] - '0');
    out.offset_seconds = (hours * 60 + minutes) * 60;
    if (offset[0] == '-') out.offset_seconds = -out.offset_seconds;
  }
  return out;
}

std::optional<std::string> format_offset_time(const OffsetTime& time) {
  using namespace std::chrono;
  const std::int64_t local = time.instant.seconds + time.offset_seconds;
  // Stay far inside the range of the calendar types before converting.
  constexpr std::int64_t kYear10000 = 253'402'300'800;  // 10000-01-01T00:00:00Z
  constexpr std::int64_t kYear0 = -62'167'219'200;      // 0000-01-01T00:00:00Z
  if (local < kYear0 || local >= kYear10000) return std::nullopt;
  const std::int64_t day_count = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  const std::int64_t of_day = local - day_count * 86400;
  const year_month_day date{sys_days{days{day_count}}};
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                 of_day / 3600, of_day / 60 % 60, of_day % 60);
  if (time.instant.nanos != 0) {
    if (time.instant.nanos % 1'000'000 == 0) {
      text += fmt::format(".{:03}", time.instant.nanos / 1'000'000);
    } else if (time.instant.nanos % 1'000 == 0) {
      text += fmt::format(".{:06}", time.instant.nanos / 1'000);
    } else {
      text += fmt::format(".{:09}", time.instant.nanos);
    }
  }
  if (time.offset_seconds == 0) {
    text += 'Z';
  } else {
    const std::int32_t magnitude = time.offset_seconds < 0 ? -time.offset_seconds : time.offset_seconds;
    text += fmt::format("{}{:02}:{:02}", time.offset_seconds < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60);
  }
  return text;
}

bool is_expired(const AccountSession& session, security::UtcTime now) {
  return security::to_instant(now) >= session.expires_at.instant;
}

LauncherAccount account_view(const AccountSession& session) {
  return LauncherAccount{session.username, session.admin_level, session.is_server_developer,
                         format_offset_time(session.expires_at).value_or(std::string())};
}

nlohmann::ordered_json launcher_account_to_json(const LauncherAccount& account) {
  return nlohmann::ordered_json{{"username", account.username},
                                {"adminLevel", account.admin_level},
                                {"isServerDeveloper", account.is_server_developer},
                                {"expiresAt", account.expires_at}};
}

}  // namespace quenmar::launcher::account
