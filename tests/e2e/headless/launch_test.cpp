// The Play button driven black-box: the headless launcher against the stand-in community
// server (manifest, sign-in and the security session routes) with the stand-in samp.exe and
// gta_sa.exe in the game folder, started through the stand-in runner (under Wine, the Windows
// stand-ins started as they are). The launch's waits run on its virtual clock, so the 20 s
// search for the game takes moments.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>
#include <thread>

#include <openssl/evp.h>
#include "discord/harness.hpp"
#include "driver.hpp"
#include "game_standin/standin.hpp"
#include "launch_fixture.hpp"

namespace quenmar::e2e {
namespace {

TEST_F(LaunchE2e, AVerifiedFolderAndASignedInPlayerGetARunningGame) {
  serve();
  Driver driver(home, env());
  sign_in(driver);
  Json answer = driver.call("launch_game");
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << "\n" << all_logs(home);

  // The launch answers once the game's process exists, which may be before it logged its start.
  ASSERT_TRUE(eventually([&] { return !starts_of("gta_sa.exe").empty(); })) << all_logs(home);
  const auto gta = starts_of("gta_sa.exe");
  auto samp = starts_of("samp.exe");
  ASSERT_EQ(samp.size(), 1u);
  ASSERT_EQ(gta.size(), 1u);
  EXPECT_EQ(answer["ok"], gta[0]["pid"]);
  EXPECT_EQ(gta[0]["ppid"], samp[0]["pid"]);
  // Exactly the server address and the nickname, from the game folder; the pass goes nowhere
  // near a command line or the log.
  EXPECT_EQ(samp[0]["args"], Json::array({"127.0.0.1:7777", "-nJuan"}));
  EXPECT_EQ(samp[0]["cwd"], launcher_path(fs::canonical(game)));
  for (const auto& start : standin::starts(standin_log)) EXPECT_EQ(start.dump().find(kLaunchPass), std::string::npos);
  EXPECT_EQ(driver.finish(), 0);
  const std::string logs = all_logs(home);
  for (const std::string& secret : {std::string(kLaunchPass), bearer, nonce, std::string(kIdentityToken)}) {
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
  }

  // The exchange in order, each with its credential; nothing revoked.
  EXPECT_EQ(security_paths(),
            (std::vector<std::string>{"/api/security/session", "/api/security/report", "/api/security/validate"}));
  auto requests = server->requests();
  for (const auto& request : requests) {
    const std::string path = request["path"];
    if (path == "/api/security/session") {
      EXPECT_EQ(request["headers"]["Authorization"], std::string("Bearer ") + kIdentityToken);
      EXPECT_EQ(request["body"], R"({"playerIdentity":"Juan","launcherVersion":"1.0.18","manifestVersion":4})");
    } else if (path == "/api/security/report") {
      EXPECT_EQ(request["headers"]["Authorization"], "Bearer " + bearer);
      Json report = Json::parse(request["body"].get<std::string>());
      EXPECT_EQ(report["sessionId"], kSessionId);
      EXPECT_EQ(report["sessionNonce"], nonce);
      EXPECT_EQ(report["sequence"], 1);
      EXPECT_EQ(report["evidence"], Json::array({"MANIFEST", "GAME_FILES", "CLIENT"}));
      EXPECT_EQ(report["passed"], true);
      EXPECT_EQ(report["detections"], Json::array());
    } else if (path == "/api/security/validate") {
      EXPECT_EQ(request["headers"]["Authorization"], "Bearer " + bearer);
      EXPECT_EQ(request["body"], std::string(R"({"sessionId":")") + kSessionId + R"("})");
    }
  }

  // The registry prepared for the client and the game.
  EXPECT_EQ(registry.value("Software\\SAMP", "gta_sa_exe"),
            Json({{"type", "REG_SZ"}, {"data", launcher_path(game / "gta_sa.exe")}}));
  EXPECT_EQ(registry.value("Software\\Quenmar", "ModoRendimiento"), Json({{"type", "REG_DWORD"}, {"data", 0}}));
  EXPECT_EQ(registry.value("Software\\Quenmar", "RendimientoOpciones"), Json({{"type", "REG_DWORD"}, {"data", 31}}));
  EXPECT_EQ(registry.value("Software\\Quenmar", "GpuPreferenciaRevisada"), Json({{"type", "REG_DWORD"}, {"data", 1}}));

  int launched = 0;
  for (const auto& line : log_lines(home)) {
    if (line["fields"]["message"] == "game launched with active security session") {
      ++launched;
      EXPECT_EQ(line["fields"]["pid"], gta[0]["pid"]);
    }
  }
  EXPECT_EQ(launched, 1);
}

TEST_F(LaunchE2e, ASecondLaunchWhileOneRunsIsRefused) {
  serve();
  // The game comes 300 ms after samp.exe, so that the first launch still runs when the second
  // asks. On the launcher's real clock: on the virtual one its 20 s wait for the game passes in
  // a few hundred real milliseconds, which a slow start of the game can outlast.
  Driver driver(home, env({{"QUENMAR_STANDIN_GAME_DELAY_MS", "300"}, {"QUENMAR_TEST_VIRTUAL_TIME", "0"}}));
  sign_in(driver);
  driver.send_raw(Json{{"id", 101}, {"cmd", "launch_game"}, {"args", Json::object()}}.dump());
  driver.send_raw(Json{{"id", 102}, {"cmd", "launch_game"}, {"args", Json::object()}}.dump());
  std::map<int, Json> answers;
  while (answers.size() < 2) {
    auto line = driver.next_line();
    ASSERT_TRUE(line) << "no answer";
    if (line->contains("id")) answers[(*line)["id"].get<int>()] = *line;
  }
  // Whichever of the two took the game folder first runs; the other is refused at once.
  std::multiset<std::string> outcomes;
  for (auto& [id, answer] : answers) outcomes.insert(answer.contains("ok") ? "ok" : error_of(answer));
  EXPECT_EQ(outcomes, (std::multiset<std::string>{"GAME_PACKAGE_BUSY", "ok"}));
  EXPECT_EQ(starts_of("samp.exe").size(), 1u);
  EXPECT_EQ(driver.finish(), 0);
}

struct FailureCase {
  std::string label;
  std::string code;
  std::map<std::string, std::string> env;
  std::optional<Json> session;   // the session creation's answer
  std::optional<Json> validate;  // the validation's answers
  bool tamper = false;           // a game file changes after the manifests were made
  std::vector<std::string> exchange;
  bool check_package = true;                              // the package status check runs before the launch
  std::vector<std::pair<std::string, Json>> before = {};  // commands run between the sign-in and the launch
  std::optional<Json> reports = std::nullopt;             // the reports' answers
  std::optional<Json> revoke = std::nullopt;              // the revocation's answer
  Json manifest_date = "now";                             // the Date header of the manifest's answer
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.label; }

class LaunchFailures : public LaunchE2e, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LaunchFailures, AnswerTheirCodeAndLeaveNothingRunning) {
  const FailureCase& c = GetParam();
  fs::path other = home.root() / "Other GTA";
  standin::install(other);
  report_answers = c.reports;
  revoke_answer = c.revoke;
  manifest_date = c.manifest_date;
  serve(c.session, c.validate);
  auto extra = c.env;
  for (auto& [key, value] : extra) {
    if (value == "<other>") value = "other:" + launcher_path(other);
  }
  Driver driver(home, env(extra));
  sign_in(driver, c.check_package);
  for (const auto& [command, args] : c.before) {
    Json done = driver.call(command, args);
    ASSERT_TRUE(done.contains("ok")) << command << ": " << done.dump();
  }
  // After the package check, so that only the security scan sees it.
  if (c.tamper) write_file(game / "data/maps.dat", "patched maps");
  Json answer = driver.call("launch_game");
  EXPECT_EQ(error_of(answer), c.code) << all_logs(home);
  EXPECT_EQ(security_paths(), c.exchange);
  std::vector<Json> reports;
  for (const auto& request : server->requests()) {
    if (request["path"] == "/api/security/report") reports.push_back(Json::parse(request["body"].get<std::string>()));
  }
  if (c.tamper) {
    // The first report carries this launch's own findings.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["passed"], false);
    ASSERT_EQ(reports[0]["detections"].size(), 1u);
    EXPECT_EQ(reports[0]["detections"][0]["path"], "data/maps.dat");
  }
  if (c.label == "InspectionFails") {
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1]["sequence"], 2);
    EXPECT_EQ(reports[1]["evidence"], Json::array({"MODULES"}));
    EXPECT_EQ(reports[1]["detections"][0]["category"], "REQUIRED_EVIDENCE_UNAVAILABLE");
    EXPECT_EQ(reports[1]["detections"][0]["safeSummary"], "Initial runtime integrity inspection failed.");
  }
  EXPECT_TRUE(standin::none_running(standin::starts(standin_log)));
  EXPECT_EQ(driver.finish(), 0);
  int refused = 0, retried = 0;
  for (const auto& line : log_lines(home)) {
    if (line["fields"]["message"] == "game launch refused") {
      ++refused;
      EXPECT_EQ(line["fields"]["error"], c.code);
    }
    if (line["fields"]["message"] == "launch authorization arrived expired; requesting a new security session") {
      ++retried;
    }
  }
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(retried, c.label == "EmptyAuthorizationTwice" ? 1 : 0);
  // A revocation the server refuses is only logged; the answer stays the launch's own code.
  int unrevoked = 0;
  for (const auto& line : log_lines(home)) {
    if (line["fields"]["message"] != "failed to revoke pending game admission after launch failure") continue;
    ++unrevoked;
    EXPECT_EQ(line["fields"]["session_id"], kSessionId);
    EXPECT_EQ(line["fields"]["error"], "SECURITY_SERVER_UNAVAILABLE");
  }
  EXPECT_EQ(unrevoked, c.revoke ? 1 : 0);
}

const std::vector<std::string> kAdmitted = {"/api/security/session", "/api/security/report", "/api/security/validate"};
std::vector<std::string> revoked() {
  auto paths = kAdmitted;
  paths.push_back("/api/security/admission/revoke");
  return paths;
}

INSTANTIATE_TEST_SUITE_P(
    Road, LaunchFailures,
    ::testing::Values(
        FailureCase{"NoPackageCheck", "GAME_PACKAGE_NOT_VERIFIED", {}, std::nullopt, std::nullopt, false, {}, false},
        FailureCase{"FailedScan",
                    "GAME_NOT_VERIFIED",
                    {},
                    std::nullopt,
                    std::nullopt,
                    true,
                    {"/api/security/session", "/api/security/report"}},
        FailureCase{"RefusedSession",
                    "SECURITY_SESSION_FAILED",
                    {},
                    Json{{"status", 503}},
                    std::nullopt,
                    false,
                    {"/api/security/session"}},
        FailureCase{"EmptyAuthorizationTwice",
                    "LAUNCH_AUTHORIZATION_EXPIRED",
                    {},
                    std::nullopt,
                    Json::array({Json{{"bodyJson", Json{{"token", ""}, {"expiresAt", "2099-01-01T00:00:00Z"}}}}}),
                    false,
                    {"/api/security/session", "/api/security/report", "/api/security/validate", "/api/security/session",
                     "/api/security/report", "/api/security/validate"}},
        FailureCase{"GameNeverAppears",
                    "GAME_PROCESS_NOT_FOUND",
                    {{"QUENMAR_STANDIN_GAME", "never"}},
                    std::nullopt,
                    std::nullopt,
                    false,
                    revoked()},
        FailureCase{"GameFromAnotherFolder",
                    "GAME_PATH_MISMATCH",
                    {{"QUENMAR_STANDIN_GAME", "<other>"}},
                    std::nullopt,
                    std::nullopt,
                    false,
                    revoked()},
        FailureCase{"MonitorDoesNotStart",
                    "RUNTIME_MONITOR_START_FAILED",
                    {{"QUENMAR_TEST_RUNTIME_CHECKS", R"({"monitor": "START_FAILED"})"}},
                    std::nullopt,
                    std::nullopt,
                    false,
                    revoked()},
        FailureCase{"InspectionFails",
                    "RUNTIME_INITIAL_VALIDATION_FAILED",
                    {{"QUENMAR_TEST_RUNTIME_CHECKS", R"({"evidence": ["MODULES"], "passed": false})"}},
                    std::nullopt,
                    std::nullopt,
                    false,
                    {"/api/security/session", "/api/security/report", "/api/security/validate", "/api/security/report",
                     "/api/security/admission/revoke"}},
        FailureCase{"SecondReportRefused",
                    "RUNTIME_INITIAL_REPORT_FAILED",
                    {{"QUENMAR_TEST_RUNTIME_CHECKS", R"({"evidence": ["MODULES"], "passed": true})"}},
                    std::nullopt,
                    std::nullopt,
                    false,
                    {"/api/security/session", "/api/security/report", "/api/security/validate", "/api/security/report",
                     "/api/security/admission/revoke"},
                    true,
                    {},
                    Json::array({Json{{"status", 204}}, Json{{"status", 500}}})},
        FailureCase{"RevocationRefused",
                    "GAME_PROCESS_NOT_FOUND",
                    {{"QUENMAR_STANDIN_GAME", "never"}},
                    std::nullopt,
                    std::nullopt,
                    false,
                    revoked(),
                    true,
                    {},
                    std::nullopt,
                    Json{{"status", 500}}},
        FailureCase{"SignedOut",
                    "ACCOUNT_LOGIN_REQUIRED",
                    {},
                    std::nullopt,
                    std::nullopt,
                    false,
                    {},
                    true,
                    {{"logout_launcher_account", Json::object()}}},
        FailureCase{"NicknameDiffersInCase",
                    "ACCOUNT_IDENTITY_MISMATCH",
                    {},
                    std::nullopt,
                    std::nullopt,
                    false,
                    {},
                    true,
                    {{"set_nickname", Json{{"nickname", "juan"}}}}},
        // The manifest's answer puts the server's clock two hours ahead, past the sign-in's
        // one hour.
        FailureCase{"SignInExpiredByTheServersClock",
                    "ACCOUNT_LOGIN_EXPIRED",
                    {},
                    std::nullopt,
                    std::nullopt,
                    false,
                    {},
                    true,
                    {},
                    std::nullopt,
                    std::nullopt,
                    Json{{"offsetSeconds", 7200}}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.label; });

TEST_F(LaunchE2e, ThePerformanceModeIsWrittenToTheRegistry) {
  serve();
  Driver driver(home, env());
  Json answer = driver.call("update_launcher_preferences", {{"preferences",
                                                             {{"startMinimized", false},
                                                              {"autoUpdate", true},
                                                              {"closeAfterLaunch", false},
                                                              {"discordPresence", false},
                                                              {"performanceMode", true},
                                                              {"performanceOptions", 127}}}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(registry.value("Software\\Quenmar", "ModoRendimiento"), Json({{"type", "REG_DWORD"}, {"data", 1}}));
  EXPECT_EQ(registry.value("Software\\Quenmar", "RendimientoOpciones"), Json({{"type", "REG_DWORD"}, {"data", 63}}));
  EXPECT_EQ(driver.finish(), 0);

  // A registry that cannot be written only costs a warning.
  QUENMAR_E2E_SKIP_UNDER_WINE(
      "the rest needs a registry the launcher cannot write: the stand-in's file is made unreadable here, and the "
      "real registry's keys cannot be closed to the user from outside the prefix");
  write_file(home.local_dir() / "registry.json", "not json");
  Driver again(home, env());
  answer = again.call("update_launcher_preferences", {{"preferences",
                                                       {{"startMinimized", false},
                                                        {"autoUpdate", true},
                                                        {"closeAfterLaunch", false},
                                                        {"discordPresence", false},
                                                        {"performanceMode", false}}}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(again.finish(), 0);
  int warned = 0;
  for (const auto& line : log_lines(home)) {
    if (line["fields"]["message"] == "performance mode registry update failed") {
      ++warned;
      EXPECT_EQ(line["fields"]["error"], "GAME_REGISTRY_UPDATE_FAILED");
    }
  }
  EXPECT_EQ(warned, 1);
}

}  // namespace
}  // namespace quenmar::e2e

namespace quenmar::e2e {
namespace {

std::vector<Json> json_lines(const fs::path& file) {
  std::vector<Json> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(Json::parse(line));
  }
  return lines;
}

std::vector<Json> logged(const TempHome& home, const std::string& message) {
  std::vector<Json> out;
  for (const auto& line : log_lines(home)) {
    if (line["fields"]["message"] == message) out.push_back(line);
  }
  return out;
}

class RunningGameE2e : public LaunchE2e {
 protected:
  void SetUp() override {
    LaunchE2e::SetUp();
    run_dir = home.root() / "run";
    fs::create_directories(run_dir);
    fs::permissions(run_dir, fs::perms::owner_all, fs::perm_options::replace);
    guardian_log = home.root() / "guardian.jsonl";
  }
  std::map<std::string, std::string> guardian_env(const std::string& mode,
                                                  std::map<std::string, std::string> extra = {}) const {
    extra["QUENMAR_STANDIN_GUARDIAN"] = mode;
    extra["QUENMAR_STANDIN_GUARDIAN_LOG"] = launcher_path(guardian_log);
    return env(extra);
  }
  // Whether the launcher still serves the game's guardian socket (under Wine, its named pipe).
  bool guardian_served(std::uint32_t game_pid) const {
    const std::string name = "quenmar-guardian-" + std::to_string(game_pid);
    if (under_wine()) return standin::pipe_served("\\\\.\\pipe\\" + name);
    return fs::exists(run_dir / name);
  }
  fs::path run_dir;
  fs::path guardian_log;
};

TEST_F(RunningGameE2e, TheGuardianTakesThePassAndAnIntruderGetsNothing) {
  serve();
  Driver driver(home, guardian_env("intruder"));
  sign_in(driver);
  Json answer = driver.call("launch_game");
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << "\n" << all_logs(home);
  const auto game_pid = answer["ok"].get<std::uint32_t>();

  ASSERT_TRUE(eventually([&] { return json_lines(guardian_log).size() == 2; })) << all_logs(home);
  auto lines = json_lines(guardian_log);
  // The intruder connected first and got nothing; the game got exactly the framed pass.
  EXPECT_EQ(lines[0]["intruder"], true);
  EXPECT_EQ(lines[0]["received"], 0);
  EXPECT_EQ(lines[1]["pid"], game_pid);
  EXPECT_EQ(lines[1]["length"], std::string(kLaunchPass).size());
  EXPECT_EQ(lines[1]["pass"], kLaunchPass);
  EXPECT_EQ(lines[1]["received"], std::string(kLaunchPass).size() + 2);

  ASSERT_TRUE(eventually([&] { return !logged(home, "launch pass handed to the game's guardian").empty(); }));
  auto refused = logged(home, "guardian pipe: refused a process that is not the launched game");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0]["fields"]["expected"], game_pid);
  EXPECT_EQ(refused[0]["fields"]["client"], lines[0]["pid"]);
  EXPECT_EQ(refused[0]["target"], "quenmar_launcher::security::guardian_pipe");
  // The socket is gone once the hand-over is done.
  EXPECT_FALSE(guardian_served(game_pid));
  EXPECT_EQ(all_logs(home).find(kLaunchPass), std::string::npos);
  EXPECT_EQ(driver.finish(), 0);
}

// Some Windows shells and tool sets set XDG_RUNTIME_DIR, here to an existing folder: the pipe is
// still the pid's own, where the game's guardian looks for it.
TEST_F(RunningGameE2e, AWindowsRuntimeFolderVariableLeavesThePipeWhereTheGameLooks) {
  if (!under_wine()) GTEST_SKIP() << "here XDG_RUNTIME_DIR is where the launcher's sockets belong";
  serve();
  const fs::path runtime = home.root() / "xdg-runtime";
  fs::create_directories(runtime);
  Driver driver(home, guardian_env("answer", {{"XDG_RUNTIME_DIR", launcher_path(runtime)}}));
  sign_in(driver);
  Json answer = driver.call("launch_game");
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << "\n" << all_logs(home);
  const auto game_pid = answer["ok"].get<std::uint32_t>();
  ASSERT_TRUE(eventually([&] { return !json_lines(guardian_log).empty(); })) << all_logs(home);
  auto lines = json_lines(guardian_log);
  EXPECT_EQ(lines[0]["pid"], game_pid);
  EXPECT_EQ(lines[0]["pass"], kLaunchPass);
  ASSERT_TRUE(eventually([&] { return !logged(home, "launch pass handed to the game's guardian").empty(); }))
      << all_logs(home);
  EXPECT_TRUE(logged(home, "the game's guardian did not take the launch pass").empty());
  EXPECT_TRUE(fs::is_empty(runtime));
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(RunningGameE2e, ALauncherThatEndsWhileTheHandOverWaitsLeavesNoSocket) {
  serve();
  Driver driver(home, env());  // the stand-in game never asks for its pass
  sign_in(driver);
  Json answer = driver.call("launch_game");
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << "\n" << all_logs(home);
  const auto game_pid = answer["ok"].get<std::uint32_t>();
  ASSERT_TRUE(eventually([&] { return guardian_served(game_pid); }));
  EXPECT_EQ(driver.finish(), 0);
  EXPECT_FALSE(guardian_served(game_pid));
}

// What the running session does is seen from outside: its calls in the server's log, the
// window reports on the launcher's output and the presence values the test build records.
class RunningSessionE2e : public RunningGameE2e {
 protected:
  void SetUp() override {
    RunningGameE2e::SetUp();
    presence_log = home.root() / "presence.jsonl";
  }

  void settings(bool close_after_launch, bool presence) {
    write_file(home.data_dir() / "settings.json", Json{{"installation", launcher_path(game)},
                                                       {"nickname", "Juan"},
                                                       {"closeAfterLaunch", close_after_launch},
                                                       {"discordPresence", presence}}
                                                      .dump());
  }

  std::map<std::string, std::string> session_env(std::map<std::string, std::string> extra = {}) const {
    extra["QUENMAR_TEST_PRESENCE_LOG"] = launcher_path(presence_log);
    return env(extra);
  }

  // Reads the launcher's output until `ready` holds, keeping the window reports.
  template <typename Ready>
  bool watch(Driver& driver, Ready ready, std::chrono::milliseconds limit = kWaitLimit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      if (auto line = driver.next_line(20ms); line && line->contains("window")) {
        window_actions.push_back((*line)["window"].get<std::string>() + ":" + (*line)["action"].get<std::string>());
      }
    }
    return true;
  }

  std::vector<std::string> presence_modes() const {
    std::vector<std::string> modes;
    for (const auto& line : json_lines(presence_log)) modes.push_back(line["mode"]);
    return modes;
  }

  // The calls after the launch's own exchange, "report" and "heartbeat".
  std::vector<std::string> session_calls() const {
    std::vector<std::string> calls;
    bool validated = false;
    for (const auto& request : server->requests()) {
      const std::string path = request["path"];
      if (path == "/api/security/validate") validated = true;
      if (!validated) continue;
      if (path == "/api/security/report") calls.push_back("report");
      if (path == "/api/security/heartbeat") calls.push_back("heartbeat");
    }
    return calls;
  }

  std::size_t ended_sessions() const { return logged(home, "game security session ended").size(); }

  fs::path presence_log;
  std::vector<std::string> window_actions;
};

TEST_F(RunningSessionE2e, HeartbeatsGoOutEverySixtySecondsAndThreeFailuresInARowEndTheSession) {
  // Heartbeats at 60, 120, ... s of the session's clock: the first is accepted, two are
  // refused, the fourth is accepted again, and the next three are refused.
  Json heartbeats = Json::array();
  for (int status : {204, 503, 503, 204, 503, 503, 503}) heartbeats.push_back({{"status", status}});
  serve(std::nullopt, std::nullopt, heartbeats);
  // The monitor observes something at 7 s and at 62 s: reported at the 10 s and 65 s marks.
  const std::string checks =
      R"({"events": [{"atMs": 7000, "evidence": ["MODULES"]}, {"atMs": 62000, "evidence": ["MODULES", "MEMORY"]}]})";
  Driver driver(home, session_env({{"QUENMAR_TEST_RUNTIME_CHECKS", checks}}));
  sign_in(driver);
  Json answer = driver.call("launch_game");
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << "\n" << all_logs(home);

  ASSERT_TRUE(eventually([&] { return ended_sessions() == 1; })) << all_logs(home);
  std::this_thread::sleep_for(300ms);  // a few hundred seconds more on the session's clock
  EXPECT_EQ(session_calls(), (std::vector<std::string>{"report", "heartbeat", "report", "heartbeat", "heartbeat",
                                                       "heartbeat", "heartbeat", "heartbeat", "heartbeat"}));
  std::vector<Json> reports;
  for (const auto& request : server->requests_to("/api/security/report")) {
    EXPECT_EQ(request["headers"]["Authorization"], "Bearer " + bearer);
    reports.push_back(Json::parse(request["body"].get<std::string>()));
  }
  ASSERT_EQ(reports.size(), 3u);  // the launch's first one, then the session's two
  EXPECT_EQ(reports[1]["sequence"], 2);
  EXPECT_EQ(reports[1]["evidence"], Json::array({"MODULES"}));
  EXPECT_EQ(reports[2]["sequence"], 3);
  EXPECT_EQ(reports[2]["evidence"], Json::array({"MODULES", "MEMORY"}));
  for (std::size_t i = 1; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i]["sessionNonce"], nonce);
    EXPECT_EQ(reports[i]["passed"], true);
    EXPECT_EQ(reports[i]["detections"], Json::array());
  }
  for (const auto& request : server->requests_to("/api/security/heartbeat")) {
    EXPECT_EQ(request["headers"]["Authorization"], "Bearer " + bearer);
    EXPECT_EQ(request["body"], std::string(R"({"sessionId":")") + kSessionId + R"("})");
  }

  auto notices = logged(home, "runtime security notice");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["fields"]["notice"], "The security service could not verify this running session.");
  EXPECT_EQ(logged(home, "security API refused the request").size(), 5u);
  // Ending the session neither revokes it nor ends the game.
  EXPECT_TRUE(server->requests_to("/api/security/admission/revoke").empty());
  EXPECT_TRUE(standin::is_running(answer["ok"].get<int>()));
  // With the slot empty, close_game only has the game to close.
  EXPECT_TRUE(driver.call("close_game")["ok"].is_null());
  EXPECT_EQ(driver.finish(), 0);
  const std::string logs = all_logs(home);
  for (const std::string& secret : {std::string(kLaunchPass), bearer, nonce, std::string(kIdentityToken)}) {
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
  }
}

class GameEnding : public RunningSessionE2e, public ::testing::WithParamInterface<bool> {};

TEST_P(GameEnding, ClearsTheSessionShowsTheWindowAndPutsThePresenceBack) {
  const bool presence = GetParam();
  settings(true, presence);
  serve();
  Driver driver(home, session_env());
  sign_in(driver);
  Json answer = driver.call("launch_game");
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << "\n" << all_logs(home);
  const int game_pid = answer["ok"].get<int>();
  ASSERT_TRUE(watch(driver, [&] { return !window_actions.empty(); }));
  EXPECT_EQ(window_actions, std::vector<std::string>{"main:hide"});
  EXPECT_EQ(ended_sessions(), 0u);

  ASSERT_TRUE(standin::kill(game_pid));
  ASSERT_TRUE(watch(driver, [&] { return ended_sessions() == 1 && window_actions.size() == 2; })) << all_logs(home);
  EXPECT_EQ(window_actions, (std::vector<std::string>{"main:hide", "main:show"}));
  auto ended = logged(home, "game security session ended");
  EXPECT_EQ(ended[0]["fields"]["pid"], game_pid);
  EXPECT_EQ(ended[0]["target"], "quenmar_launcher::commands");
  // The slot is empty: close_game has nothing to wait for.
  EXPECT_TRUE(driver.call("close_game")["ok"].is_null());

  if (presence) {
    ASSERT_TRUE(eventually([&] { return presence_modes().size() == 3; })) << json_lines(presence_log).size();
    EXPECT_EQ(presence_modes(), (std::vector<std::string>{"InLauncher", "Playing", "InLauncher"}));
    auto values = json_lines(presence_log);
    EXPECT_GE(values[2]["start"].get<std::int64_t>(), values[1]["start"].get<std::int64_t>());
  } else {
    // Switched off by the player: neither the launch nor the ending shows anything.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(presence_modes(), std::vector<std::string>{"Off"});
  }
  EXPECT_EQ(driver.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Presence, GameEnding, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

TEST_F(RunningSessionE2e, CloseGameEndsTheRunningGameAndWaitsForItsSession) {
  serve();
  Driver driver(home, session_env());
  sign_in(driver);
  Json answer = driver.call("launch_game");
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << "\n" << all_logs(home);
  ASSERT_TRUE(eventually([&] { return starts_of("gta_sa.exe").size() == 1; }));

  Json closed = driver.call("close_game");
  ASSERT_TRUE(closed.contains("ok")) << closed.dump() << "\n" << all_logs(home);
  EXPECT_TRUE(closed["ok"].is_null());
  // It answers once the session has ended and cleared its slot.
  EXPECT_TRUE(eventually([&] { return ended_sessions() == 1; }));
  EXPECT_EQ(logged(home, "closing the game at the player's request").size(), 1u);
  auto closing = logged(home, "closed GTA processes");
  ASSERT_EQ(closing.size(), 1u);
  EXPECT_EQ(closing[0]["fields"]["closed"], 1);
  EXPECT_EQ(closing[0]["fields"]["reason"], "at the player's request");
  // samp.exe follows its game.
  EXPECT_TRUE(eventually([&] { return standin::none_running(standin::starts(standin_log)); }));
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(RunningSessionE2e, ALaunchOverARunningGameLeavesTheWindowAndThePresenceToTheNewSession) {
  settings(true, true);
  serve();
  Driver driver(home, session_env());
  sign_in(driver);
  Json first = driver.call("launch_game");
  ASSERT_TRUE(first.contains("ok")) << first.dump() << "\n" << all_logs(home);
  Json second = driver.call("launch_game");
  ASSERT_TRUE(second.contains("ok")) << second.dump() << "\n" << all_logs(home);
  EXPECT_NE(first["ok"], second["ok"]);

  // The first session ends (its game closed, its slot taken over); the second one goes on.
  ASSERT_TRUE(watch(driver, [&] { return ended_sessions() == 1; })) << all_logs(home);
  (void)watch(
      driver, [] { return false; }, 300ms);
  ASSERT_FALSE(window_actions.empty());
  EXPECT_EQ(window_actions.back(), "main:hide");
  ASSERT_FALSE(presence_modes().empty());
  EXPECT_EQ(presence_modes().back(), "Playing");
  // The old monitor was stopped on purpose: nothing tells the player it stopped unexpectedly.
  EXPECT_TRUE(logged(home, "runtime security notice").empty());
  EXPECT_EQ(ended_sessions(), 1u);

  EXPECT_TRUE(driver.call("close_game")["ok"].is_null());
  EXPECT_TRUE(eventually([&] { return ended_sessions() == 2; }));
  ASSERT_TRUE(watch(driver, [&] { return !window_actions.empty() && window_actions.back() == "main:show"; }));
  EXPECT_TRUE(eventually([&] { return !presence_modes().empty() && presence_modes().back() == "InLauncher"; }));
  EXPECT_EQ(driver.finish(), 0);
}

std::string base64_of(const std::string& bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

TEST_F(LaunchE2e, AFolderInstalledByTheLauncherLaunches) {
  if (auto why = no_room_for_an_install(home)) GTEST_SKIP() << *why;
  // The downloads server holds the package's objects: the folder's files by their digests.
  for (const char* name : {"data/maps.dat", "gta_sa.exe", "samp.dll", "samp.exe"}) {
    const std::string content = read_file(game / name);
    extra_routes.push_back({{"method", "GET"},
                            {"path", "/juego/objetos/" + sha256_of(content)},
                            {"response", {{"bodyBase64", base64_of(content)}}}});
  }
  serve();
  Driver driver(home, env());
  sign_in(driver, false);
  const fs::path target = home.root() / "Juegos" / "Nuevo";
  Json installed = driver.call("install_game_package", {{"target", launcher_path(target)}});
  ASSERT_TRUE(installed.contains("ok")) << installed.dump() << "\n" << all_logs(home);
  EXPECT_EQ(installed["ok"]["snapshot"]["state"], "verified");
  EXPECT_EQ(installed["ok"]["snapshot"]["installedByLauncher"], true);

  Json answer = driver.call("launch_game");
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << "\n" << all_logs(home);
  ASSERT_TRUE(eventually([&] { return starts_of("gta_sa.exe").size() == 1; }));
  auto samp = starts_of("samp.exe");
  ASSERT_EQ(samp.size(), 1u);
  EXPECT_EQ(samp[0]["cwd"], launcher_path(fs::canonical(target)));
  EXPECT_EQ(starts_of("gta_sa.exe")[0]["pid"], answer["ok"]);
  EXPECT_TRUE(driver.call("close_game")["ok"].is_null());
  EXPECT_EQ(driver.finish(), 0);
}

// The Discord client sees what the running game does to the presence: the launch shows the
// game and the game's end shows the launcher again, each with a new start, on one connection.
TEST_F(RunningSessionE2e, DiscordSeesTheGameAndThenTheLauncherAgain) {
  settings(false, true);
  serve();
  auto discord = peers::DiscordPeer::start(nlohmann::json::object(), run_dir);
  ASSERT_TRUE(discord) << discord.error();
  const peers::DiscordPeer& peer = **discord;
  auto activities = [&] {
    std::vector<nlohmann::json> out;
    for (const auto& entry : peer.log()) {
      if (entry["event"] == "frame" && entry["opcode"] == 1) out.push_back(entry["body"]["args"]["activity"]);
    }
    return out;
  };
  auto unix_now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  Driver driver(home, session_env());
  ASSERT_TRUE(eventually([&] { return activities().size() == 1; })) << peer.log().dump();
  sign_in(driver);

  const auto launched = unix_now();
  Json answer = driver.call("launch_game");
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << "\n" << all_logs(home);
  ASSERT_TRUE(eventually([&] { return activities().size() == 2; })) << peer.log().dump();

  const auto ended = unix_now();
  ASSERT_TRUE(standin::kill(answer["ok"].get<int>()));
  ASSERT_TRUE(eventually([&] { return activities().size() == 3; })) << peer.log().dump() << all_logs(home);
  EXPECT_EQ(driver.finish(), 0);

  const auto shown = activities();
  EXPECT_EQ(shown[0]["details"], "En el launcher");
  EXPECT_EQ(shown[1]["details"], "Jugando en Quenmar");
  EXPECT_EQ(shown[1]["state"], "Roleplay en español");
  EXPECT_GE(shown[1]["timestamps"]["start"].get<std::int64_t>(), launched);
  EXPECT_EQ(shown[2]["details"], "En el launcher");
  EXPECT_EQ(shown[2]["state"], "Esperando para jugar");
  EXPECT_GE(shown[2]["timestamps"]["start"].get<std::int64_t>(), ended);
  int connections = 0;
  for (const auto& entry : peer.log()) connections += entry["event"] == "connected" ? 1 : 0;
  EXPECT_EQ(connections, 1);
}

}  // namespace
}  // namespace quenmar::e2e
