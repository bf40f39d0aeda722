#include "quenmar/launcher/lib/presence_probe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "quenmar/launcher/state/app_state.hpp"

namespace quenmar::launcher {

#ifdef QUENMAR_TEST_ENDPOINTS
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
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const ssize_t written = ::write(fd, text.data(), text.size());
  (void)written;
  ::close(fd);
}

}  // namespace

void start_presence_probe(shell::AppHandle& app) {
  const char* path = std::getenv("QUENMAR_TEST_PRESENCE_LOG");
  if (!path || !*path) return;
  std::weak_ptr<state::AppState> weak = app.state<state::AppState>();
  app.spawn_blocking([weak, file = std::string(path)] {
    std::optional<discord::Presence> seen;
    for (;;) {
      std::optional<discord::Presence> now;
      {
        auto app_state = weak.lock();
        if (!app_state) return;
        now = app_state->presence.current();
      }
      if (now && now != seen) {
        append_line(file, *now);
        seen = now;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
}
#else
void start_presence_probe(shell::AppHandle&) {}
#endif

}  // namespace quenmar::launcher
