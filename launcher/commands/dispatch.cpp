#include "quenmar/launcher/commands/dispatch.hpp"

#include <array>
#include <exception>

#include <fmt/format.h>

#include "quenmar/launcher/account/commands.hpp"
#include "quenmar/launcher/commands/args.hpp"
#include "quenmar/launcher/game/server_query.hpp"
#include "quenmar/launcher/game_package/commands.hpp"
#include "quenmar/launcher/logging/logging.hpp"
#include "quenmar/launcher/security/integrity.hpp"
#include "quenmar/launcher/security/manifest_refresh.hpp"
#include "quenmar/launcher/security/scan.hpp"
#include "quenmar/launcher/state/app_state.hpp"
#include "quenmar/launcher/components/commands.hpp"
#include "quenmar/launcher/mods/commands.hpp"
#include "quenmar/launcher/state/commands.hpp"
#include "quenmar/launcher/launch/close_game.hpp"
#include "quenmar/launcher/launch/game_start.hpp"
#include "quenmar/launcher/launch/secure_launch.hpp"
#include "quenmar/launcher/platform/registry.hpp"
#include "quenmar/launcher/updater/commands.hpp"

namespace quenmar::launcher::commands {

namespace {

constexpr std::string_view kTarget = "quenmar_launcher::commands";

// Decodes one argument and hands it to the body; the body does not run on a decoding error.
template <typename Decode, typename Body>
CommandBody with_arg(Decode decode, std::string_view key, Body body) {
  return [decode, key, body](CommandContext& ctx) -> CommandResult {
    auto value = decode(ctx.args, key, ctx.command);
    if (!value) return std::unexpected(value.error());
    return body(ctx, *value);
  };
}

// The preferences record, read by its own lenient rules.
std::expected<state::LauncherPreferences, std::string> preferences_arg(const Json& args, std::string_view key,
                                                                       std::string_view command) {
  auto value = object_arg(args, key, command);
  if (!value) return std::unexpected(value.error());
  auto preferences = state::read_preferences_argument(**value);
  if (!preferences) return std::unexpected(argument_error(key, command, preferences.error()));
  return *preferences;
}

const std::array<CommandEntry, 26>& table() {
  static const std::array<CommandEntry, 26> entries{{
      {"get_launcher_snapshot", Runs::Sync, true,
       [](CommandContext& ctx) { return state::get_launcher_snapshot(*ctx.state); }},
      {"set_nickname", Runs::Sync, true,
       with_arg(
           string_arg, "nickname",
           [](CommandContext& ctx, const std::string& nickname) { return state::set_nickname(*ctx.state, nickname); })},
      {"set_installation", Runs::Sync, true,
       with_arg(
           string_arg, "path",
           [](CommandContext& ctx, const std::string& path) { return state::set_installation(*ctx.state, path); })},
      {"get_log_directory", Runs::Sync, true, [](CommandContext& ctx) { return state::get_log_directory(*ctx.state); }},
      {"reset_scan_cache", Runs::Sync, true,
       [](CommandContext& ctx) { return game_security::reset_scan_cache(*ctx.state); }},
      {"get_launcher_account", Runs::Sync, true,
       [](CommandContext& ctx) { return account::get_launcher_account(*ctx.state); }},
      {"logout_launcher_account", Runs::Sync, true,
       [](CommandContext& ctx) { return account::logout_launcher_account(*ctx.state); }},
      {"update_launcher_preferences", Runs::Sync, true,
       with_arg(preferences_arg, "preferences",
                [](CommandContext& ctx, const state::LauncherPreferences& preferences) -> CommandResult {
                  return state::update_launcher_preferences(
                      *ctx.state, preferences,
                      [](bool enabled, std::uint32_t options) -> std::expected<void, std::string> {
                        auto applied = launch::apply_performance_mode(platform::user_registry(), enabled, options);
                        if (!applied) return std::unexpected(std::string(launch::launch_error_code(applied.error())));
                        return {};
                      });
                })},
      {"get_self_integrity", Runs::Sync, false, [](CommandContext&) { return game_security::get_self_integrity(); }},
      {"start_scan", Runs::Task, true,
       [](CommandContext& ctx) { return game_security::start_scan(ctx.app, *ctx.state); }},
      {"refresh_security_manifest", Runs::Task, true,
       [](CommandContext& ctx) { return game_security::refresh_security_manifest(*ctx.state); }},
      {"get_game_package", Runs::Task, true,
       with_arg(bool_arg, "full",
                [](CommandContext& ctx, bool full) -> CommandResult {
                  auto snapshot = game_package::get_game_package(ctx.app, *ctx.state, full);
                  if (!snapshot) return std::unexpected(snapshot.error().to_string());
                  return Json(*snapshot);
                })},
      {"repair_game_package", Runs::Task, true,
       with_arg(bool_arg, "adopt",
                [](CommandContext& ctx, bool adopt) {
                  return game_package::repair_game_package(ctx.app, *ctx.state, adopt);
                })},
      {"install_game_package", Runs::Task, true,
       with_arg(string_arg, "target",
                [](CommandContext& ctx, const std::string& target) {
                  return game_package::install_game_package(ctx.app, *ctx.state, target);
                })},
      {"game_free_space", Runs::Task, false,
       with_arg(
           string_arg, "path",
           [](CommandContext& ctx, const std::string& path) { return game_package::game_free_space(ctx.app, path); })},
      {"login_launcher_account", Runs::Task, true,
       [](CommandContext& ctx) -> CommandResult {
         auto username = string_arg(ctx.args, "username", ctx.command);
         if (!username) return std::unexpected(username.error());
         auto password = string_arg(ctx.args, "password", ctx.command);
         if (!password) return std::unexpected(password.error());
         return account::login_launcher_account(*ctx.state, *username, *password);
       }},
      {"launch_game", Runs::Task, true, [](CommandContext& ctx) { return launch::launch_game(ctx.app, *ctx.state); }},
      {"close_game", Runs::Task, true, [](CommandContext& ctx) { return launch::close_game(*ctx.state); }},
      {"refresh_server_status", Runs::Task, true, nullptr,
       [](CommandContext& ctx, AnswerLater answer) {
         game::refresh_server_status_shared(ctx.app, ctx.state, std::move(answer));
       }},
      {"get_components", Runs::Task, false, [](CommandContext& ctx) { return components::get_components(ctx.app); }},
      {"install_components", Runs::Task, true,
       [](CommandContext& ctx) { return components::install_components(ctx.app, *ctx.state); }},
      {"get_mods", Runs::Task, true, [](CommandContext& ctx) { return mods::get_mods(ctx.app, *ctx.state); }},
      {"install_mod", Runs::Task, true,
       [](CommandContext& ctx) -> CommandResult {
         auto mod_id = string_arg(ctx.args, "modId", ctx.command);
         if (!mod_id) return std::unexpected(mod_id.error());
         auto variant_id = string_arg(ctx.args, "variantId", ctx.command);
         if (!variant_id) return std::unexpected(variant_id.error());
         return mods::install_mod(ctx.app, *ctx.state, *mod_id, *variant_id);
       }},
      {"uninstall_mod", Runs::Task, true,
       with_arg(string_arg, "modId",
                [](CommandContext& ctx, const std::string& mod_id) {
                  return mods::uninstall_mod(ctx.app, *ctx.state, mod_id);
                })},
      {"check_launcher_update", Runs::Task, true,
       [](CommandContext& ctx) -> CommandResult {
         auto check = updater::check_launcher_update(ctx.app, *ctx.state);
         if (!check) return std::unexpected(std::string(updater::update_error_code(check.error())));
         return updater::update_check_to_json(*check);
       }},
      {"install_launcher_update", Runs::Task, true,
       [](CommandContext& ctx) -> CommandResult {
         auto installed = updater::install_launcher_update(ctx.app, *ctx.state);
         if (!installed) return std::unexpected(std::string(updater::update_error_code(installed.error())));
         return Json(nullptr);
       }},
  }};
  return entries;
}

}  // namespace

std::span<const CommandEntry> command_table() { return table(); }

std::string command_not_found(std::string_view name) { return fmt::format("command {} not found", name); }

namespace {

void answer_call(shell::Responder& responder, const CommandResult& result) {
  if (responder.answered()) return;
  if (!result) {
    responder.reject(result.error());
    return;
  }
  // A result that is not valid Unicode (a path, say) cannot be written as JSON.
  try {
    (void)result->dump();
  } catch (const std::exception& error) {
    responder.reject(error.what());
    return;
  }
  responder.resolve(*result);
}

}  // namespace

void run_command(const CommandEntry& entry, shell::AppHandle& app, const shell::Invocation& call) {
  CommandResult result;
  try {
    std::shared_ptr<state::AppState> app_state;
    if (entry.needs_state) app_state = app.state<state::AppState>();
    if (entry.needs_state && !app_state) {
      result = std::unexpected(std::string("INTERNAL_ERROR"));
    } else {
      CommandContext ctx{app, call.args, entry.name, std::move(app_state)};
      if (entry.deferred) {
        auto responder = call.responder;
        entry.deferred(ctx, [responder](CommandResult later) { answer_call(*responder, later); });
        return;
      }
      result = entry.body(ctx);
    }
  } catch (const std::exception& error) {
    logging::warn(kTarget, "command failed unexpectedly",
                  {{"command", std::string(entry.name)}, {"error", error.what()}});
    result = std::unexpected(std::string("INTERNAL_ERROR"));
  } catch (...) {
    logging::warn(kTarget, "command failed unexpectedly", {{"command", std::string(entry.name)}});
    result = std::unexpected(std::string("INTERNAL_ERROR"));
  }
  // A deferred body that threw may have answered already; the responder answers only once.
  answer_call(*call.responder, result);
}

bool invoke_dispatch(shell::AppHandle& app, shell::Invocation& call) {
  for (const CommandEntry& entry : table()) {
    if (entry.name != call.command) continue;
    if (entry.runs == Runs::Sync) {
      run_command(entry, app, call);
    } else {
      app.spawn([&entry, &app, call]() { run_command(entry, app, call); });
    }
    return true;
  }
  return false;
}

}  // namespace quenmar::launcher::commands
