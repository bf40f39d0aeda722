// Discord rich presence driven black-box: the stand-in Discord client listens where the
// launcher looks for it and records every frame with its time. The launcher's pauses run on
// its wait clock, sped up by QUENMAR_TEST_CLOCK_RATE, so a gap of g real milliseconds in the
// peer's log is g * rate milliseconds of the launcher's time.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "discord/harness.hpp"
#include "driver.hpp"

namespace quenmar::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peers::DiscordPeer;
using PeerLog = nlohmann::json;

// 30 s pass in 3 s; the 5 s a handshake may take are still half a second for a busy peer.
constexpr int kRate = 10;

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

fs::path runtime_dir(const TempHome& home) { return home.root() / "run"; }

std::unique_ptr<DiscordPeer> start_peer(const TempHome& home, const char* script = "{}", int index = 0) {
  auto peer = DiscordPeer::start(nlohmann::json::parse(script), runtime_dir(home), index);
  EXPECT_TRUE(peer) << peer.error();
  return peer ? std::move(*peer) : nullptr;
}

Json preferences(bool discord) {
  return {
      {"preferences",
       {{"startMinimized", false}, {"autoUpdate", true}, {"closeAfterLaunch", false}, {"discordPresence", discord}}}};
}

std::vector<PeerLog> events(const PeerLog& log, const std::string& kind) {
  std::vector<PeerLog> out;
  for (const auto& entry : log)
    if (entry["event"] == kind) out.push_back(entry);
  return out;
}

// The activity commands (opcode 1 after the handshake) in order.
std::vector<PeerLog> activities(const PeerLog& log) {
  std::vector<PeerLog> out;
  for (const auto& entry : events(log, "frame"))
    if (entry["opcode"] == 1) out.push_back(entry);
  return out;
}

// Waits until the peer has received `count` activity commands.
bool wait_activities(const DiscordPeer& peer, std::size_t count, std::chrono::milliseconds timeout = kWaitLimit) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (activities(peer.log()).size() >= count) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The launcher's pause between two attempts to reach Discord, in its own time.
constexpr auto kPause = 30s;

// Waits until the peer has received `count` activity commands after something the test did at
// `since`, and says whether they came before a pause could have passed: a launcher that waited
// for its pause first is seen later than that however fast the machine is, while on a busy one
// an activity sent at once is still seen well within it.
bool activities_came_at_once(const DiscordPeer& peer, std::size_t count, std::chrono::steady_clock::time_point since) {
  if (!wait_activities(peer, count)) {
    ADD_FAILURE() << "no activity came: " << peer.log().dump();
    return false;
  }
  const auto seen_after = std::chrono::steady_clock::now() - since;
  EXPECT_LT(seen_after, kPause) << "the activity came after a pause: " << peer.log().dump();
  return seen_after < kPause;
}

// Waits until the peer has received `count` activity commands, for as long as its log keeps
// growing: a flood of replies takes what it takes on a loaded machine, and a launcher that
// stopped reading them shows as a log that has not moved for `stall`.
bool wait_activities_while_moving(const DiscordPeer& peer, std::size_t count, std::chrono::seconds stall) {
  std::size_t seen = 0;
  auto moved = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - moved < stall) {
    const PeerLog log = peer.log();
    if (activities(log).size() >= count) return true;
    if (log.size() != seen) {
      seen = log.size();
      moved = std::chrono::steady_clock::now();
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// The launcher's process id as its activity gives it: the driver's; under Wine, where the
// driver knows only the Wine loader's Linux id, the Windows id the peer read from the pipe's
// client when the connection of `frame` began.
std::int64_t launcher_pid(const Driver& driver, const PeerLog& log, const PeerLog& frame) {
  if (!under_wine()) return driver.pid();
  for (const auto& entry : events(log, "connected"))
    if (entry["connection"] == frame["connection"]) return entry.value("pid", std::int64_t{-1});
  return -1;
}

std::int64_t at(const PeerLog& entry) { return entry["atMs"].get<std::int64_t>(); }

// The handshake every connection begins with.
void expect_handshake(const PeerLog& frame) {
  EXPECT_EQ(frame["opcode"], 0) << frame.dump();
  EXPECT_EQ(frame["body"]["v"], 1);
  EXPECT_TRUE(std::regex_match(frame["body"]["client_id"].get<std::string>(), std::regex("[0-9]{17,20}")));
  EXPECT_EQ(frame["text"].get<std::string>(), frame["body"].dump());  // compact, keys in order
}

void expect_activity(const PeerLog& frame, std::int64_t pid, const std::string& details, const std::string& state,
                     std::int64_t start_at_least, std::int64_t start_at_most) {
  const PeerLog& body = frame["body"];
  EXPECT_EQ(frame["text"].get<std::string>(), body.dump()) << "compact, with the keys of every object in order";
  EXPECT_EQ(body["cmd"], "SET_ACTIVITY");
  EXPECT_TRUE(std::regex_match(body["nonce"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(body["args"]["pid"], pid);
  const PeerLog& activity = body["args"]["activity"];
  EXPECT_EQ(activity["details"], details);
  EXPECT_EQ(activity["state"], state);
  const auto start = activity["timestamps"]["start"].get<std::int64_t>();
  EXPECT_GE(start, start_at_least);
  EXPECT_LE(start, start_at_most);
  EXPECT_EQ(activity["assets"], (PeerLog{{"large_image", "logo"}, {"large_text", "Quenmar"}}));
  EXPECT_EQ(activity["buttons"], PeerLog::parse(R"([{"label":"Descargar","url":"https://quenmar.com"},
                                                    {"label":"Discord","url":"https://discord.gg/quenmar"}])"));
  EXPECT_EQ(activity["instance"], true);
}

// The launcher's log lines of the presence worker, in order.
std::vector<Json> discord_log(const TempHome& home) {
  std::vector<Json> lines;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(home.local_dir() / "logs", ec)) {
    const std::string text = read_file(entry.path());
    std::size_t begin = 0;
    while (begin < text.size()) {
      auto end = text.find('\n', begin);
      if (end == std::string::npos) end = text.size();
      if (end > begin) {
        Json line = Json::parse(text.substr(begin, end - begin));
        if (line["target"] == "quenmar_launcher::discord") lines.push_back(line);
      }
      begin = end + 1;
    }
  }
  return lines;
}

std::vector<std::string> messages(const std::vector<Json>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(line["fields"]["message"].get<std::string>());
  return out;
}

TEST(DiscordPresence, PublishesTheLauncherAndFollowsThePreference) {
  TempHome home;
  auto peer = start_peer(home);
  ASSERT_TRUE(peer);
  const auto started = unix_now();
  Driver driver(home, home.environment());
  ASSERT_TRUE(wait_activities(*peer, 1)) << peer->log().dump();

  // Switched off: the connection is closed and nothing more is sent, which is how Discord
  // drops a client's activity.
  ASSERT_TRUE(driver.call("update_launcher_preferences", preferences(false)).contains("ok"));
  ASSERT_TRUE(peer->wait_for([](const PeerLog& e) { return e["event"] == "closed"; }).is_object()) << peer->log();

  // Switched on again: at once, not after the pause, with the time of the switch as start.
  const auto switched = unix_now();
  const auto switched_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(driver.call("update_launcher_preferences", preferences(true)).contains("ok"));
  ASSERT_TRUE(activities_came_at_once(*peer, 2, switched_at));
  EXPECT_EQ(driver.finish(), 0);

  const PeerLog log = peer->log();
  std::vector<std::string> order;
  for (const auto& e : log) {
    if (e["event"] == "frame") {
      order.push_back("frame " + std::to_string(e["connection"].get<int>()) + ":" +
                      std::to_string(e["opcode"].get<int>()));
    } else if (e["event"] != "listening") {
      order.push_back(e["event"].get<std::string>() + " " + std::to_string(e["connection"].get<int>()));
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"connected 1", "frame 1:0", "frame 1:1", "closed 1", "connected 2",
                                             "frame 2:0", "frame 2:1", "closed 2"}))
      << log.dump();
  const auto frames = events(log, "frame");
  ASSERT_EQ(frames.size(), 4u);
  expect_handshake(frames[0]);
  expect_activity(frames[1], launcher_pid(driver, log, frames[1]), "En el launcher", "Esperando para jugar",
                  started - 1, unix_now());
  expect_handshake(frames[2]);
  expect_activity(frames[3], launcher_pid(driver, log, frames[3]), "En el launcher", "Esperando para jugar", switched,
                  unix_now());
  EXPECT_NE(frames[1]["body"]["nonce"], frames[3]["body"]["nonce"]);
  EXPECT_EQ(events(log, "closed")[0]["by"], "launcher");

  EXPECT_EQ(messages(discord_log(home)),
            (std::vector<std::string>{"discord rich presence connected", "discord rich presence disconnected",
                                      "discord rich presence connected", "discord rich presence disconnected"}));
}

TEST(DiscordPresence, OffAtStartOpensNothingUntilSwitchedOn) {
  TempHome home;
  {
    Driver first(home, home.environment());
    ASSERT_TRUE(first.call("update_launcher_preferences", preferences(false)).contains("ok"));
    EXPECT_EQ(first.finish(), 0);
  }
  auto peer = start_peer(home);
  ASSERT_TRUE(peer);
  Driver driver(home, home.environment());
  ASSERT_TRUE(driver.call("get_launcher_snapshot").contains("ok"));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(events(peer->log(), "connected").empty()) << peer->log().dump();

  const auto switched = unix_now();
  const auto switched_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(driver.call("update_launcher_preferences", preferences(true)).contains("ok"));
  ASSERT_TRUE(activities_came_at_once(*peer, 1, switched_at));
  const PeerLog log = peer->log();
  expect_activity(activities(log)[0], launcher_pid(driver, log, activities(log)[0]), "En el launcher",
                  "Esperando para jugar", switched, unix_now());
  EXPECT_EQ(driver.finish(), 0);
}

TEST(DiscordPresence, SurvivesDiscordQuittingAndReconnectsWhenItReturns) {
  TempHome home;
  auto peer = start_peer(home);
  ASSERT_TRUE(peer);
  auto env = home.environment();
  env["QUENMAR_TEST_CLOCK_RATE"] = std::to_string(kRate);
  Driver driver(home, env);
  ASSERT_TRUE(wait_activities(*peer, 1)) << peer->log().dump();

  // Away for 40 s of the launcher's time: the attempt after the first pause finds nobody, the
  // one after the second pause finds Discord back.
  ASSERT_TRUE(peer->quit());
  ASSERT_TRUE(driver.call("get_launcher_snapshot").contains("ok"));
  std::this_thread::sleep_for(std::chrono::milliseconds(40'000 / kRate));
  ASSERT_TRUE(peer->come_back());
  ASSERT_TRUE(wait_activities(*peer, 2)) << peer->log().dump();
  ASSERT_TRUE(driver.call("get_launcher_snapshot").contains("ok"));
  EXPECT_EQ(driver.finish(), 0);

  const PeerLog log = peer->log();
  const auto quit = events(log, "quit").at(0);
  const auto reconnected = events(log, "connected").at(1);
  const auto away = (at(reconnected) - at(quit)) * kRate;
  EXPECT_GE(away, 60'000) << log.dump();
  EXPECT_LT(away, 90'000) << log.dump();
  EXPECT_EQ(activities(log)[1]["body"]["args"]["activity"]["details"], "En el launcher");

  EXPECT_EQ(messages(discord_log(home)),
            (std::vector<std::string>{"discord rich presence connected", "discord rich presence disconnected",
                                      "discord rich presence connected", "discord rich presence disconnected"}));
}

TEST(DiscordPresence, RefusedHandshakeStopsTheScanUntilThePauseHasPassed) {
  TempHome home;
  auto refusing = start_peer(home, R"({"handshake": [{"answer": "refuse"}, {"answer": "accept"}]})", 0);
  auto next = start_peer(home, "{}", 1);
  ASSERT_TRUE(refusing && next);
  auto env = home.environment();
  env["QUENMAR_TEST_CLOCK_RATE"] = std::to_string(kRate);
  Driver driver(home, env);
  ASSERT_TRUE(wait_activities(*refusing, 1)) << refusing->log().dump();
  EXPECT_EQ(driver.finish(), 0);

  const PeerLog log = refusing->log();
  const auto handshakes = events(log, "frame");
  ASSERT_GE(handshakes.size(), 3u) << log.dump();
  expect_handshake(handshakes[0]);
  expect_handshake(handshakes[1]);
  const auto pause = (at(handshakes[1]) - at(handshakes[0])) * kRate;
  EXPECT_GE(pause, 30'000) << log.dump();
  EXPECT_LT(pause, 60'000) << log.dump();
  // The refusal ended that attempt: the socket after it was never tried.
  EXPECT_TRUE(events(next->log(), "connected").empty()) << next->log().dump();

  const auto lines = discord_log(home);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0]["level"], "WARN");
  EXPECT_EQ(lines[0]["fields"]["message"], "discord refused the rich presence handshake");
  EXPECT_EQ(lines[0]["fields"]["response"], R"({"code":4000,"message":"Invalid Client ID"})");
  EXPECT_EQ(lines[1]["fields"]["message"], "discord rich presence connected");
}

TEST(DiscordPresence, SocketsThatCloseOrStaySilentAreSkipped) {
  TempHome home;
  auto closing = start_peer(home, R"({"handshake": [{"answer": "close"}]})", 0);
  auto silent = start_peer(home, R"({"handshake": [{"answer": "silent"}]})", 1);
  auto answering = start_peer(home, "{}", 3);  // nobody listens on 2
  ASSERT_TRUE(closing && silent && answering);
  // Slower than the other tests, so that a busy peer's late sight of the handshake and of the
  // close still leaves the upper bound below its slack.
  constexpr int kSlowRate = 5;
  auto env = home.environment();
  env["QUENMAR_TEST_CLOCK_RATE"] = std::to_string(kSlowRate);
  Driver driver(home, env);
  ASSERT_TRUE(wait_activities(*answering, 1)) << answering->log().dump();
  EXPECT_EQ(driver.finish(), 0);

  const auto closed_first = events(closing->log(), "closed").at(0);
  EXPECT_EQ(closed_first["by"], "peer");
  // The silent one is given 5 s of the launcher's time for its answer, then left. The wait
  // began after the first peer closed (logged before it closes) and ended before the silent peer
  // saw it end, so that span holds the whole wait however late either peer looked; its handshake,
  // seen after the wait began, bounds it from above.
  const PeerLog quiet = silent->log();
  const auto handshake = events(quiet, "frame").at(0);
  const auto left = events(quiet, "closed").at(0);
  EXPECT_EQ(left["by"], "launcher");
  const auto unix_at = [](const PeerLog& entry) { return entry["unixMs"].get<std::int64_t>(); };
  EXPECT_GE((unix_at(left) - unix_at(closed_first)) * kSlowRate, 4'500) << closing->log().dump() << quiet.dump();
  EXPECT_LT((at(left) - at(handshake)) * kSlowRate, 15'000) << quiet.dump();
  expect_handshake(events(answering->log(), "frame").at(0));
  EXPECT_EQ(messages(discord_log(home)).at(0), "discord rich presence connected");
}

TEST(DiscordPresence, RejectionIsLoggedAndAnOversizedReplyDisconnects) {
  TempHome home;
  auto peer = start_peer(home, R"({"activity": [{"reply": ["error", "oversized"]}, {"reply": "ok"}]})");
  ASSERT_TRUE(peer);
  auto env = home.environment();
  env["QUENMAR_TEST_CLOCK_RATE"] = std::to_string(kRate);
  Driver driver(home, env);
  // The oversized frame ends the first connection; after the pause the second publishes again.
  ASSERT_TRUE(wait_activities(*peer, 2)) << peer->log().dump();
  EXPECT_EQ(driver.finish(), 0);

  const PeerLog log = peer->log();
  const auto closed = events(log, "closed");
  ASSERT_FALSE(closed.empty());
  EXPECT_EQ(closed[0]["by"], "launcher");
  EXPECT_EQ(closed[0]["connection"], 1);
  const auto lines = discord_log(home);
  ASSERT_GE(lines.size(), 4u) << messages(lines).size();
  EXPECT_EQ(lines[0]["fields"]["message"], "discord rich presence connected");
  EXPECT_EQ(lines[1]["level"], "WARN");
  EXPECT_EQ(lines[1]["fields"]["message"], "discord rejected the rich presence");
  EXPECT_EQ(lines[1]["fields"]["code"], 4000);
  EXPECT_EQ(lines[1]["fields"]["discord_message"], "child \"activity\" fails");
  EXPECT_EQ(lines[2]["fields"]["message"], "discord rich presence disconnected");
  EXPECT_EQ(lines[3]["fields"]["message"], "discord rich presence connected");
}

TEST(DiscordPresence, AFloodOfErrorEventsWritesAFewLinesAndTheirCount) {
  TempHome home;
  // Each error written as a line (about 250 bytes) would pass the log's bound many times over;
  // more only cost time, a round trip each, which under Wine on a busy machine is slow.
  constexpr std::size_t kErrors = 2'000;
  nlohmann::json replies = nlohmann::json::array();
  for (std::size_t i = 0; i < kErrors; ++i) replies.push_back("error");
  replies.push_back("goodbye");  // the connection ends once they have all been read
  nlohmann::json script{{"activity", {{{"reply", replies}}, {{"reply", "ok"}}}}};
  auto peer = DiscordPeer::start(script, runtime_dir(home), 0);
  ASSERT_TRUE(peer) << peer.error();
  auto env = home.environment();
  env["QUENMAR_TEST_CLOCK_RATE"] = std::to_string(kRate);
  Driver driver(home, env);
  ASSERT_TRUE(wait_activities_while_moving(**peer, 2, kWaitLimit)) << (*peer)->log().dump();
  EXPECT_EQ(driver.finish(), 0);

  // At most three of them a minute, then the count of the rest once the minute is over; on a
  // slow machine the flood may outlast a minute (233 s seen under Wine), so each minute is checked
  // on its own: every error written or counted, once.
  std::size_t rejected = 0;
  std::size_t in_this_minute = 0;
  std::size_t left_out = 0;
  std::size_t counts = 0;
  for (const auto& line : discord_log(home)) {
    if (line["fields"]["message"] == "discord rejected the rich presence") {
      ++rejected;
      EXPECT_LE(++in_this_minute, 3u) << line.dump();
    }
    if (line["fields"]["message"] == "repeated warnings left out") {
      ++counts;
      EXPECT_EQ(in_this_minute, 3u) << line.dump();
      in_this_minute = 0;
      EXPECT_EQ(line["level"], "WARN");
      EXPECT_EQ(line["fields"]["warning"], "discord rejected the rich presence");
      left_out += line["fields"]["left_out"].get<std::size_t>();
    }
  }
  EXPECT_GE(counts, 1u);
  EXPECT_GE(rejected, 3u);
  EXPECT_EQ(rejected + left_out, kErrors);
  std::uintmax_t logged = 0;
  for (const auto& entry : fs::directory_iterator(home.local_dir() / "logs")) logged += entry.file_size();
  EXPECT_LT(logged, 64u * 1024);
}

TEST(DiscordPresence, CloseFrameFromDiscordDisconnectsAndRetriesAfterThePause) {
  TempHome home;
  auto peer = start_peer(home, R"({"activity": [{"reply": "goodbye"}, {"reply": "ok"}]})");
  ASSERT_TRUE(peer);
  auto env = home.environment();
  env["QUENMAR_TEST_CLOCK_RATE"] = std::to_string(kRate);
  Driver driver(home, env);
  ASSERT_TRUE(wait_activities(*peer, 2)) << peer->log().dump();
  EXPECT_EQ(driver.finish(), 0);

  // Opcode 2 on an open connection: the launcher hangs up, waits its 30 s and publishes again.
  const PeerLog log = peer->log();
  const auto closed = events(log, "closed").at(0);
  EXPECT_EQ(closed["by"], "launcher");
  EXPECT_EQ(closed["connection"], 1);
  const auto pause = (at(events(log, "connected").at(1)) - at(closed)) * kRate;
  EXPECT_GE(pause, 29'000) << log.dump();
  EXPECT_LT(pause, 60'000) << log.dump();
  EXPECT_EQ(activities(log)[1]["body"]["args"]["activity"]["details"], "En el launcher");
  const auto lines = messages(discord_log(home));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
            (std::vector<std::string>{"discord rich presence connected", "discord rich presence disconnected",
                                      "discord rich presence connected"}));
}

}  // namespace
}  // namespace quenmar::e2e
