// update_launcher_preferences through the dispatch: what is stored, saved, shown and
// what happens to the presence.
#include <gtest/gtest.h>

#include "quenmar/launcher/state/app_state.hpp"
#include "quenmar/launcher/launch/game_start.hpp"
#include "support/fake_app.hpp"
#include "support/test_registry.hpp"

namespace quenmar::launcher {
namespace {

using shell::Json;
using testing::call_command;
using testing::FakeApp;
using testing::TempDir;
using testing::TestRegistry;

Json preferences(bool discord, Json extra = Json::object()) {
  Json value = {
      {"startMinimized", true}, {"autoUpdate", false}, {"closeAfterLaunch", true}, {"discordPresence", discord}};
  for (auto& [k, v] : extra.items()) value[k] = v;
  return value;
}

struct Fixture {
  TempDir dir;
  FakeApp app{dir.path()};
  TestRegistry registry{*app.app_local_data_dir()};
  std::shared_ptr<state::AppState> app_state = std::make_shared<state::AppState>();
  Fixture() {
    std::filesystem::create_directories(*app.app_data_dir());
    app_state->settings_path = *app.app_data_dir() / "settings.json";
    app_state->presence = discord::start_discord_presence(discord::PresenceMode::InLauncher, 1000);
    app.manage(app_state);
  }
};

TEST(PreferencesCommand, StoresWhatTheRulesSay) {
  struct Case {
    Json extra;
    bool mode;
    std::uint32_t options;
  };
  const std::vector<Case> cases = {
      {Json::object(), false, 31},
      {{{"performanceMode", true}, {"performanceOptions", 127}}, true, 63},
      {{{"performanceOptions", 64}}, false, 0},
      {{{"unknownKey", "ignored"}, {"performanceOptions", 5}}, false, 5},
  };
  for (const auto& c : cases) {
    Fixture f;
    Json answer = call_command(f.app, "update_launcher_preferences", {{"preferences", preferences(true, c.extra)}});
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    const Json& shown = answer["ok"]["preferences"];
    EXPECT_EQ(shown["autoUpdate"], true);  // whatever the page sent
    EXPECT_EQ(shown["startMinimized"], true);
    EXPECT_EQ(shown["closeAfterLaunch"], true);
    EXPECT_EQ(shown["performanceMode"], c.mode);
    EXPECT_EQ(shown["performanceOptions"], c.options);
    auto saved = state::read_settings(f.app_state->settings_path);
    EXPECT_TRUE(saved.preferences.auto_update);
    EXPECT_EQ(saved.preferences.performance_options, c.options);
    // Where the game reads them, at once.
    const auto& registry = f.registry.get();
    using platform::RegistryHive;
    EXPECT_EQ(registry.read(RegistryHive::CurrentUser, launch::kLauncherKey, "ModoRendimiento").value(),
              platform::RegistryValue::dword(c.mode ? 1 : 0));
    EXPECT_EQ(registry.read(RegistryHive::CurrentUser, launch::kLauncherKey, "RendimientoOpciones").value(),
              platform::RegistryValue::dword(c.options));
  }
}

TEST(PreferencesCommand, RefusedArgumentsChangeNothing) {
  Fixture f;
  Json without_discord = preferences(true);
  without_discord.erase("discordPresence");
  for (const Json& bad : {without_discord, Json("yes"), preferences(true, {{"performanceOptions", -1}})}) {
    Json answer = call_command(f.app, "update_launcher_preferences", {{"preferences", bad}});
    ASSERT_TRUE(answer.contains("error")) << bad.dump();
    std::string error = answer["error"];
    EXPECT_NE(error.find("`preferences`"), std::string::npos) << error;
    EXPECT_NE(error.find("`update_launcher_preferences`"), std::string::npos) << error;
  }
  EXPECT_NE(call_command(f.app, "update_launcher_preferences", {{"preferences", without_discord}})["error"]
                .get<std::string>()
                .find("discordPresence"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(f.app_state->settings_path));
}

TEST(PreferencesCommand, PresenceHidesAndShowsAgainOnlyWhenHidden) {
  Fixture f;
  auto mode = [&] { return f.app_state->presence.current()->mode; };
  EXPECT_EQ(mode(), discord::PresenceMode::InLauncher);
  auto started = f.app_state->presence.current()->start;

  ASSERT_TRUE(call_command(f.app, "update_launcher_preferences", {{"preferences", preferences(true)}}).contains("ok"));
  EXPECT_EQ(f.app_state->presence.current()->start, started);  // already shown: left as it is

  ASSERT_TRUE(call_command(f.app, "update_launcher_preferences", {{"preferences", preferences(false)}}).contains("ok"));
  EXPECT_EQ(mode(), discord::PresenceMode::Off);

  {
    auto session = f.app_state->game_session.lock();
    **session = state::GameSession{};
  }
  ASSERT_TRUE(call_command(f.app, "update_launcher_preferences", {{"preferences", preferences(true)}}).contains("ok"));
  EXPECT_EQ(mode(), discord::PresenceMode::Playing);

  // A poisoned game-session lock counts as no game session, and the command still succeeds.
  f.app_state->game_session.poison();
  ASSERT_TRUE(call_command(f.app, "update_launcher_preferences", {{"preferences", preferences(false)}}).contains("ok"));
  ASSERT_TRUE(call_command(f.app, "update_launcher_preferences", {{"preferences", preferences(true)}}).contains("ok"));
  EXPECT_EQ(mode(), discord::PresenceMode::InLauncher);
}

}  // namespace
}  // namespace quenmar::launcher
