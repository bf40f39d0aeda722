#include "quenmar/launcher/lib/presence_probe.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "quenmar/launcher/state/app_state.hpp"
#include "quenmar/security/file_services.hpp"
#include "quenmar/security/file_system.hpp"
#include "quenmar/launcher/platform/test_settings.hpp"

namespace quenmar::launcher {

namespace {

const char* mode_text(discord::PresenceMode mode) {
  switch (mode) {
    case discord::PresenceMode::Off: return "Off";
    case discord::PresenceMode::InLauncher: return "InLauncher";
    case discord::PresenceMode::Playing: return "Playing";
  }
  return "Off";
}

void append_line(const std::string& path, const discord::Presence& presence) {
  nlohmann::json line{{"mode", mode_text(presence.mode)}, {"start", presence.start}};
  const std::string text = line.dump() + "\n";
  auto fd = security::open_regular_file_for_append(security::path_from_utf8(path), 0600);
  if (!fd) return;
  auto& files = security::system_files();
  (void)files.write(*fd, text);
  files.close(*fd);
}

}  // namespace

void start_presence_probe(shell::AppHandle& app) {
  auto path = test_settings()->presence_log;
  if (!path) return;
  auto app_state = app.state<state::AppState>();
  if (!app_state || !app_state->presence.cell()) return;
  // Every value is written as it is stored, so none is missed however short it lasts.
  app_state->presence.cell()->observe(
      [file = *path](const discord::Presence& presence) { append_line(file, presence); });
}

}  // namespace quenmar::launcher
