#include "quenmar/launcher/lib/app_context.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "quenmar/launcher/api/endpoints.hpp"
#include "quenmar/launcher/version.hpp"
#include "quenmar/shell/page_files.hpp"

namespace quenmar::launcher {

namespace {

constexpr int kIconSize = 16;

// The window icon, 16 x 16 RGBA: the emblem's aqua ring on the theme's dark disc, computed
// when the program is compiled.
constexpr std::array<std::uint8_t, kIconSize * kIconSize * 4> make_icon() {
  std::array<std::uint8_t, kIconSize * kIconSize * 4> px{};
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      // Squared distance from the centre, in quarter pixels.
      const int dx = 4 * x + 2 - 32;
      const int dy = 4 * y + 2 - 32;
      const int d2 = dx * dx + dy * dy;
      std::uint8_t* p = &px[static_cast<std::size_t>((y * kIconSize + x) * 4)];
      if (d2 > 31 * 31) continue;  // transparent outside the disc
      const bool ring = d2 >= 19 * 19 && d2 <= 27 * 27;
      const bool tail = dx > 6 && dy > 6 && dx - dy < 8 && dy - dx < 8 && d2 <= 31 * 31;
      if (ring || tail) {
        p[0] = 0x35, p[1] = 0xe0, p[2] = 0xd1;
      } else {
        p[0] = 0x04, p[1] = 0x06, p[2] = 0x0a;
      }
      p[3] = 0xff;
    }
  }
  return px;
}

constexpr auto kIcon = make_icon();
static_assert(kIcon.size() == 1024);

}  // namespace

std::string content_security_policy() {
  return fmt::format(
      "default-src 'self'; img-src 'self' asset: {}; style-src 'self' 'unsafe-inline'; font-src 'self'; "
      "connect-src 'self' ipc: {}",
      shell::kAssetHttpOrigin, shell::kIpcHttpOrigin);
}

shell::AppContext build_app_context() {
  shell::AppContext context;
  context.product_name = kProductName;
  context.version = kLauncherVersion;
  context.identifier = kIdentifier;

  shell::WindowConfig window;
  window.label = "main";
  window.url = "index.html";
  window.title = kProductName;
  window.width = 1280;
  window.height = 760;
  window.min_width = 960;
  window.min_height = 620;
  window.center = true;
  window.decorations = false;  // the page draws its own title bar
  window.resizable = true;
  window.visible = true;
  window.focus = true;
  window.icon_rgba.assign(kIcon.begin(), kIcon.end());
  window.icon_size = kIconSize;
  context.windows.push_back(std::move(window));

  context.content_security_policy = content_security_policy();
  context.page_files = shell::embedded_page_files();

  context.updater.endpoints = {api::downloads_base_url() + "launcher/latest.json"};
  context.updater.pubkey = api::updater_public_key();
  context.updater.install_mode = "passive";

  // What the page may call of the shell itself; the launcher's own commands are not listed.
  context.page_permissions = {
      "app|name",
      "app|version",
      "app|identifier",
      "event|listen",
      "event|unlisten",
      "event|emit",
      "event|emit_to",
      "window|is_visible",
      "window|is_minimized",
      "window|is_maximized",
      "window|title",
      "window|toggle_maximize",
      "window|start_dragging",
      "window|minimize",
      "window|close",
      "dialog|open",
      "opener|open_url",
      "opener|reveal_item_in_dir",
      "store|load",
      "store|get_store",
      "store|get",
      "store|set",
      "store|has",
      "store|delete",
      "store|clear",
      "store|reset",
      "store|keys",
      "store|values",
      "store|entries",
      "store|length",
      "store|reload",
      "store|save",
  };
  return context;
}

}  // namespace quenmar::launcher
