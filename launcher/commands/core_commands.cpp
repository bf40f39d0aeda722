#include "quenmar/launcher/commands/core_commands.hpp"

#include <future>
#include <mutex>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "quenmar/launcher/api/security_records.hpp"
#include "quenmar/launcher/logging/logging.hpp"
#include "quenmar/launcher/state/app_state.hpp"
#include "quenmar/security/file_services.hpp"
#include "quenmar/security/installation.hpp"
#include "quenmar/security/signature.hpp"

namespace quenmar::launcher::commands {

namespace {

constexpr std::string_view kTarget = "quenmar_launcher::commands";

CommandResult snapshot_answer(std::expected<state::LauncherSnapshot, std::string> snapshot) {
  if (!snapshot) return std::unexpected(snapshot.error());
  return state::launcher_snapshot_to_json(*snapshot);
}

std::expected<void, std::string> save(state::AppState& app_state) {
  return state::save_settings(app_state.settings_save_lock, app_state.settings, app_state.settings_path);
}

CommandResult refreshed_snapshot(state::AppState& app_state) {
  return snapshot_answer(state::refresh_snapshot_from_settings(app_state.settings, app_state.snapshot));
}

// Saves the settings, then refreshes the snapshot from them: the last two steps of every
// settings change.
CommandResult save_and_refresh(state::AppState& app_state) {
  if (auto saved = save(app_state); !saved) return std::unexpected(saved.error());
  return refreshed_snapshot(app_state);
}

bool is_nickname_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
}

}  // namespace

std::optional<std::string> valid_nickname(const std::string& argument) {
  // Trim Unicode white space (not only ASCII) from both ends.
  const auto* bytes = reinterpret_cast<const uint8_t*>(argument.data());
  int32_t length = static_cast<int32_t>(argument.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  std::string trimmed = argument.substr(begin, end - begin);
  if (trimmed.size() < 3 || trimmed.size() > 24) return std::nullopt;
  for (unsigned char c : trimmed)
    if (!is_nickname_byte(c)) return std::nullopt;
  return trimmed;
}

CommandResult get_launcher_snapshot(state::AppState& app_state) {
  return snapshot_answer(state::get_launcher_snapshot(app_state.snapshot));
}

CommandResult set_nickname(state::AppState& app_state, const std::string& nickname) {
  auto trimmed = valid_nickname(nickname);
  if (!trimmed) return std::unexpected(std::string("NICKNAME_INVALID"));
  {
    auto settings = app_state.settings.write();
    if (!settings) return std::unexpected(settings.error().code);
    (*settings)->nickname = *trimmed;
  }
  return save_and_refresh(app_state);
}

CommandResult set_installation(state::AppState& app_state, const std::string& path) {
  // A NUL would cut the path short at the system call and check another folder.
  if (path.find('\0') != std::string::npos) return std::unexpected(std::string("GAME_INSTALLATION_INVALID"));
  auto checked = security::validate_game_installation(path);
  if (!checked) return std::unexpected(std::string("GAME_INSTALLATION_INVALID"));
  {
    auto settings = app_state.settings.write();
    if (!settings) return std::unexpected(settings.error().code);
    (*settings)->installation = checked->root;
  }
  return save_and_refresh(app_state);
}

CommandResult get_log_directory(state::AppState& app_state) { return Json(app_state.logging.directory.string()); }

CommandResult update_launcher_preferences(state::AppState& app_state, const state::LauncherPreferences& preferences) {
  bool presence_on = false;
  {
    auto settings = app_state.settings.write();
    if (!settings) return std::unexpected(settings.error().code);
    auto& stored = (*settings)->preferences;
    stored.start_minimized = preferences.start_minimized;
    stored.close_after_launch = preferences.close_after_launch;
    stored.discord_presence = preferences.discord_presence;
    stored.performance_mode = preferences.performance_mode;
    stored.auto_update = true;
    stored.performance_options = preferences.performance_options & 63;
    presence_on = stored.discord_presence;
  }
  if (auto saved = save(app_state); !saved) return std::unexpected(saved.error());
  // A poisoned game-session lock counts as no session here.
  bool playing = false;
  if (auto session = app_state.game_session.lock()) playing = (*session)->has_value();
  // Off hides the presence; on shows it again only when it was hidden, and leaves a shown
  // presence as it is.
  auto current = app_state.presence.current();
  bool shown = current && current->mode != discord::PresenceMode::Off;
  if (!presence_on) {
    app_state.presence.send(discord::Presence{});
  } else if (!shown) {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    app_state.presence.send(discord::Presence{
        playing ? discord::PresenceMode::Playing : discord::PresenceMode::InLauncher, now.count()});
  }
  logging::info(kTarget, "launcher preferences updated");
  return refreshed_snapshot(app_state);
}

namespace {

std::mutex integrity_mutex;
std::shared_future<Json> integrity_report;

Json compute_self_integrity() {
  api::ClientIntegrity record;
  std::error_code error;
  record.executable_path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    if (auto hashed = security::hash_file_with_retry(record.executable_path)) record.executable_sha256 = *hashed;
    record.signature = security::verify_file_signature(record.executable_path);
  }
  record.launcher_version = QUENMAR_LAUNCHER_VERSION;
  record.security_module_version = QUENMAR_LAUNCHER_VERSION;
  auto text = api::write_client_integrity(record);
  if (!text) return Json(nullptr);
  return Json::parse(*text);
}

}  // namespace

void start_self_integrity_report(shell::AppHandle& app) {
  auto promise = std::make_shared<std::promise<Json>>();
  {
    std::lock_guard lock(integrity_mutex);
    integrity_report = promise->get_future().share();
  }
  app.spawn_blocking([promise] { promise->set_value(compute_self_integrity()); });
}

CommandResult get_self_integrity() {
  std::shared_future<Json> report;
  {
    std::lock_guard lock(integrity_mutex);
    report = integrity_report;
  }
  if (!report.valid()) return std::unexpected(std::string("SECURITY_INTEGRITY_UNAVAILABLE"));
  Json value = report.get();
  if (value.is_null()) return std::unexpected(std::string("SECURITY_INTEGRITY_UNAVAILABLE"));
  return value;
}

}  // namespace quenmar::launcher::commands
