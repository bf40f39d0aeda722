#include "quenmar/security/file_system.hpp"
#include "quenmar/shell/plugins.hpp"
#include "system.hpp"

namespace quenmar::shell {

namespace {

// Follows the address only with the user's real click: a new-window link (main button,
// without Meta or Alt) or any link clicked with Ctrl or Shift goes to the system handler.
constexpr const char* kLinkScript = R"JS((function () {
  'use strict';
  document.addEventListener('click', function (e) {
    if (e.defaultPrevented || !e.target || !e.target.closest) return;
    var link = e.target.closest('a[href]');
    if (!link) return;
    var newWindow = link.target === '_blank' && e.button === 0 && !e.metaKey && !e.altKey;
    if (!newWindow && !e.ctrlKey && !e.shiftKey) return;
    var url;
    try { url = new URL(link.href, window.location.href); } catch (err) { return; }
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    var shell = window.__QUENMAR_INTERNALS__;
    if (shell) shell.invoke('plugin:opener|open_url', { url: url.href }).catch(function () {});
  });
})();)JS";

class OpenerPlugin final : public Plugin {
 public:
  explicit OpenerPlugin(SystemOpener opener) : opener_(std::move(opener)) {}
  std::string name() const override { return "opener"; }
  std::vector<std::string> page_scripts() const override { return {kLinkScript}; }

  bool call(AppHandle&, const std::string& function, const Json& args, std::shared_ptr<Responder> responder) override {
    if (function == "open_url") {
      auto it = args.find("url");
      if (it == args.end() || !it->is_string()) {
        responder->reject("url missing");
        return true;
      }
      const std::string url = *it;
      if (!opener_allows_url(url)) {
        responder->reject("url not allowed by the opener's patterns");
        return true;
      }
      answer(*responder, opener_(url));
      return true;
    }
    if (function == "reveal_item_in_dir") {
      auto it = args.find("paths");
      if (it == args.end() || !it->is_array() || it->empty()) {
        responder->reject("paths missing");
        return true;
      }
      for (const auto& p : *it) {
        if (!p.is_string()) {
          responder->reject("paths must be texts");
          return true;
        }
        const std::string text = p;
        const auto path = security::path_from_utf8(text);
        std::error_code ec;
        if (text.find('\0') != std::string::npos || !path.is_absolute() || !std::filesystem::exists(path, ec)) {
          responder->reject("path not found");
          return true;
        }
        // A file manager shows the item inside its parent folder.
        auto item = path.lexically_normal();
        if (!item.has_filename()) item = item.parent_path();  // "/games/gta/" names "gta"
        const auto shown = item.has_relative_path() ? item.parent_path() : item;
        auto done = opener_(security::path_to_utf8(shown));
        if (!done) {
          answer(*responder, done);
          return true;
        }
      }
      responder->resolve(nullptr);
      return true;
    }
    return false;
  }

 private:
  static void answer(Responder& r, const std::expected<void, ShellError>& done) {
    if (done)
      r.resolve(nullptr);
    else
      r.reject(done.error().message);
  }
  SystemOpener opener_;
};

}  // namespace

bool opener_allows_url(std::string_view url) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (url.starts_with(prefix)) return url.find('\0') == std::string_view::npos;
  }
  return false;
}

std::expected<void, ShellError> open_with_system(const std::string& target) {
  auto handed = sys::open_with_handler(target);
  if (!handed) return std::unexpected(ShellError{std::move(handed.error())});
  return {};
}

std::unique_ptr<Plugin> make_opener_plugin(SystemOpener opener) {
  if (!opener) opener = open_with_system;
  return std::make_unique<OpenerPlugin>(std::move(opener));
}

}  // namespace quenmar::shell
