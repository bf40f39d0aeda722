#include "quenmar/launcher/account/commands.hpp"

#include <mutex>

#include "quenmar/launcher/account/login.hpp"
#include "quenmar/launcher/clock/clock.hpp"
#include "quenmar/launcher/api/endpoints.hpp"
#include "quenmar/launcher/logging/logging.hpp"
#include "quenmar/launcher/state/app_state.hpp"

#ifndef QUENMAR_LAUNCHER_VERSION
#define QUENMAR_LAUNCHER_VERSION "1.0.18"
#endif

namespace quenmar::launcher::account {

namespace {

constexpr std::string_view kCommandsTarget = "quenmar_launcher::commands";

// Two sign-ins may finish at the same time. Their completions run one after the other, so
// that the nickname and the stored session come from the same (the later) one: a nickname
// from one account and the session of another would make every launch refuse. Taken before
// any lock of the state and never held across the network.
std::mutex completion_mutex;

}  // namespace

commands::CommandResult login_launcher_account(state::AppState& app_state, const std::string& username,
                                               const std::string& password) {
  return login_launcher_account(app_state, username, password, api::accounts_api_base_url(),
                                QUENMAR_LAUNCHER_VERSION);
}

commands::CommandResult login_launcher_account(state::AppState& app_state, const std::string& username,
                                               const std::string& password, std::string_view base_url,
                                               std::string_view launcher_version) {
  auto session = login(base_url, launcher_version, username, password);
  if (!session) {
    const std::string code(account_error_code(session.error()));
    logging::warn(kCommandsTarget, "launcher account login failed",
                  {{"error", code}, {"clock_offset_seconds", static_cast<std::int64_t>(clock::server_clock_offset())}});
    return std::unexpected(code);
  }
  const LauncherAccount view = account_view(*session);
  const std::string username_signed_in = session->username;

  // The same three steps as every settings change; the settings lock and the session lock
  // are never held together.
  std::lock_guard completing(completion_mutex);
  {
    auto settings = app_state.settings.write();
    if (!settings) return std::unexpected(settings.error().code);
    (*settings)->nickname = session->username;
  }
  if (auto saved = state::save_settings(app_state.settings_save_lock, app_state.settings, app_state.settings_path);
      !saved) {
    return std::unexpected(saved.error());
  }
  {
    auto stored = app_state.account_session.lock();
    if (!stored) return std::unexpected(stored.error().code);
    **stored = std::move(*session);
  }
  if (auto refreshed = state::refresh_snapshot_from_settings(app_state.settings, app_state.snapshot); !refreshed) {
    return std::unexpected(refreshed.error());
  }
  logging::info(kCommandsTarget, "launcher account authenticated", {{"username", username_signed_in}});
  return launcher_account_to_json(view);
}

commands::CommandResult get_launcher_account(state::AppState& app_state) {
  auto stored = app_state.account_session.lock();
  if (!stored) return std::unexpected(stored.error().code);
  auto& session = **stored;
  if (!session) return commands::Json(nullptr);
  if (is_expired(*session, clock::server_now())) {
    session.reset();
    return commands::Json(nullptr);
  }
  return launcher_account_to_json(account_view(*session));
}

commands::CommandResult logout_launcher_account(state::AppState& app_state) {
  {
    auto stored = app_state.account_session.lock();
    if (!stored) return std::unexpected(stored.error().code);
    (*stored)->reset();
  }
  logging::info(kCommandsTarget, "launcher account session cleared");
  return commands::Json(nullptr);
}

}  // namespace quenmar::launcher::account
