// The install's refusals before any download: the game session and the pending update.
#include <gtest/gtest.h>

#include <functional>

#include "support/fake_app.hpp"
#include "quenmar/launcher/state/app_state.hpp"
#include "quenmar/launcher/updater/commands.hpp"

namespace quenmar::launcher::updater {
namespace {

PendingUpdate pending() {
  PendingUpdate update;
  update.update.version = "1.0.19";
  update.metadata.version = "1.0.19";
  return update;
}

TEST(UpdateInstall, RefusesBeforeTheDownloadAndKeepsWhatItDidNotTake) {
  struct Case {
    const char* name;
    std::function<void(state::AppState&)> prepare;
    std::string code;
    bool still_pending;
  } cases[] = {
      {"game session active", [](state::AppState& s) { **s.game_session.lock() = state::GameSession{}; },
       "GAME_SESSION_ACTIVE", true},
      {"game session lock poisoned", [](state::AppState& s) { s.game_session.poison(); },
       "SECURITY_SESSION_LOCK_FAILED", true},
      {"nothing pending", [](state::AppState& s) { s.pending_update.lock().value()->reset(); }, "UPDATE_NOT_AVAILABLE",
       false},
      // The configuration of this handle has no updater endpoint: the taken offer is gone.
      {"taken, then the updater cannot be built", [](state::AppState&) {}, "UPDATE_DOWNLOAD_FAILED", false},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    testing::FakeApp app(dir.path());
    state::AppState state;
    **state.pending_update.lock() = pending();
    c.prepare(state);
    auto result = install_launcher_update(app, state);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(update_error_code(result.error()), c.code) << c.name;
    EXPECT_EQ(state.pending_update.lock().value()->has_value(), c.still_pending) << c.name;
    EXPECT_TRUE(app.events().empty()) << c.name;
  }
  state::AppState poisoned;
  poisoned.pending_update.poison();
  testing::FakeApp app;
  EXPECT_EQ(update_error_code(install_launcher_update(app, poisoned).error()), "UPDATE_STATE_LOCK_FAILED");
}

TEST(UpdateCheckAnswer, WritesEveryKeyInOrder) {
  EXPECT_EQ(update_check_to_json({}).dump(), R"({"available":false,"version":null,"required":false,"notes":null})");
  EXPECT_EQ(update_check_to_json({true, "1.0.19", true, "Notas"}).dump(),
            R"({"available":true,"version":"1.0.19","required":true,"notes":"Notas"})");
}

}  // namespace
}  // namespace quenmar::launcher::updater
