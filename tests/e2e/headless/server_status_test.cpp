// refresh_server_status driven black-box against the stand-in game server: the stored status,
// the quiet gate of a minimised window, and a server that never answers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "game_server/harness.hpp"
#include "driver.hpp"

namespace quenmar::e2e {
namespace {

using peers::GameServer;

Json server_of(const Json& answer) {
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  return answer.contains("ok") ? answer["ok"]["server"] : Json();
}

std::unique_ptr<GameServer> start_peer(const char* script) {
  auto server = GameServer::start(nlohmann::json::parse(script));
  EXPECT_TRUE(server) << server.error();
  return server ? std::move(*server) : nullptr;
}

TEST(ServerStatus, AnsweringServerIsStoredInTheSnapshot) {
  auto peer = start_peer(R"({"i": [{"players": 37, "maxPlayers": 300}],
                             "r": [{"rules": [["version", "0.3.7-R2"], ["lagcomp", "On"]]}]})");
  ASSERT_TRUE(peer);
  TempHome home;
  Driver driver(home, {{"QUENMAR_TEST_GAME_SERVER", peer->address()}});
  EXPECT_EQ(server_of(driver.call("get_launcher_snapshot"))["state"], "checking");

  const Json server = server_of(driver.call("refresh_server_status"));
  EXPECT_EQ(server["state"], "online");
  EXPECT_EQ(server["players"], 37);
  EXPECT_EQ(server["maxPlayers"], 300);
  EXPECT_TRUE(server["pingMs"].is_number_unsigned()) << server.dump();
  EXPECT_EQ(server["version"], "0.3.7-R2");
  // The page's next read shows the same status, key order included.
  EXPECT_EQ(server_of(driver.call("get_launcher_snapshot")).dump(), server.dump());
  EXPECT_EQ(driver.finish(), 0);
}

TEST(ServerStatus, MinimisedWindowSendsNothing) {
  auto peer = start_peer(R"({"i": [{}], "r": [{}]})");
  ASSERT_TRUE(peer);
  TempHome home;
  Driver driver(home, {{"QUENMAR_TEST_GAME_SERVER", peer->address()}});
  ASSERT_TRUE(driver.call("plugin:window|minimize").contains("ok"));
  EXPECT_EQ(server_of(driver.call("refresh_server_status"))["state"], "checking");
  EXPECT_EQ(driver.finish(), 0);
  EXPECT_TRUE(peer->datagrams().empty()) << peer->datagrams().dump();
}

TEST(ServerStatus, SilentServerEndsOfflineAfterThreeAttempts) {
  auto peer = start_peer(R"({"i": [{"reply": "silent"}]})");
  ASSERT_TRUE(peer);
  TempHome home;
  Driver driver(home, {{"QUENMAR_TEST_GAME_SERVER", peer->address()}});
  const Json server = server_of(driver.call("refresh_server_status"));
  EXPECT_EQ(server.dump(), R"({"state":"offline","players":null,"maxPlayers":null,"pingMs":null,"version":null})");
  EXPECT_EQ(driver.finish(), 0);

  // Three information requests, each after a 2 s wait for its reply and a 300 ms pause. The
  // peer stamps arrivals in whole milliseconds on a busy machine, so the gap is checked to be
  // well past the wait alone, not to the millisecond.
  const auto datagrams = peer->datagrams();
  ASSERT_EQ(datagrams.size(), 3u) << datagrams.dump();
  for (std::size_t i = 1; i < datagrams.size(); ++i) {
    EXPECT_EQ(datagrams[i]["opcode"], "i");
    EXPECT_GE(datagrams[i]["atMs"].get<int>() - datagrams[i - 1]["atMs"].get<int>(), 2200);
  }
}

}  // namespace
}  // namespace quenmar::e2e
