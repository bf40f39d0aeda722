// Sign-in driven black-box against the stand-in accounts server: what is sent, how each kind
// of reply ends, the clock correction from the reply, the nickname and session afterwards,
// and what reaches the log.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>

#include "community_server/harness.hpp"
#include "driver.hpp"
#include "quenmar/launcher/version.hpp"

namespace quenmar::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peers::CommunityServer;

constexpr const char* kLoginPath = "/api/launcher/login";
constexpr const char* kPassword = "  pa ss \"w\xC3\xB6rd\" ";

Json success(const std::string& username, std::chrono::system_clock::duration valid_for = 1h) {
  return {{"success", true},
          {"data",
           {{"username", username},
            {"adminLevel", 1},
            {"isServerDeveloper", false},
            {"identityToken", "identity-token-e2e"},
            {"expiresAt", rfc3339(std::chrono::system_clock::now() + valid_for)}}}};
}

// A body of exactly `size` bytes: the JSON text followed by spaces.
Json padded(const Json& value, std::size_t size) {
  std::string body = value.dump();
  body.resize(size, ' ');
  return {{"body", body}, {"headers", {{"Content-Type", "application/json"}}}};
}

Json with(Json base, const Json& extra) {
  base.update(extra);
  return base;
}

Json login_route(const Json& responses) {
  return {{"routes", {{{"method", "POST"}, {"path", kLoginPath}, {"responses", responses}}}}};
}

std::unique_ptr<CommunityServer> start_server(const Json& script) {
  auto server = CommunityServer::start(script);
  if (!server) {
    ADD_FAILURE() << server.error();
    return nullptr;
  }
  return std::move(*server);
}

std::string error_of(const Json& answer) {
  return answer.contains("error") ? answer["error"].get<std::string>() : std::string("<ok>");
}

// Every log line written in the home, parsed.
std::vector<Json> log_lines(const TempHome& home) {
  std::vector<Json> lines;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(home.local_dir() / "logs", ec)) {
    const std::string text = read_file(entry.path());
    std::size_t start = 0;
    while (start < text.size()) {
      auto end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (end > start) lines.push_back(Json::parse(text.substr(start, end - start)));
      start = end + 1;
    }
  }
  return lines;
}

std::vector<Json> events_named(const std::vector<Json>& lines, const std::string& message) {
  std::vector<Json> out;
  for (const auto& line : lines)
    if (line["fields"]["message"] == message) out.push_back(line);
  return out;
}

std::string all_logs(const TempHome& home) {
  std::string out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(home.local_dir() / "logs", ec)) out += read_file(entry.path());
  return out;
}

TEST(AccountLogin, EachKindOfReplyEndsWithItsCode) {
  const std::string name = "Juan_Perez";
  const Json name_case = {{"error", "NAME_CASE"}};
  struct Case {
    std::string label;
    Json response;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"401 NAME_CASE", {{"status", 401}, {"bodyJson", name_case}}, "ACCOUNT_NAME_CASE"},
      {"401 lower-case reason", {{"status", 401}, {"bodyJson", {{"error", "name_case"}}}}, "ACCOUNT_LOGIN_REJECTED"},
      {"429 without body", {{"status", 429}}, "ACCOUNT_TOO_MANY_ATTEMPTS"},
      {"502 HTML", {{"status", 502}, {"body", "<html><body>Bad gateway</body></html>"}}, "ACCOUNT_SERVICE_UNAVAILABLE"},
      {"503 ACCOUNT_LOCKED", {{"status", 503}, {"bodyJson", {{"error", "ACCOUNT_LOCKED"}}}}, "ACCOUNT_LOCKED"},
      {"403 IP_BANNED", {{"status", 403}, {"bodyJson", {{"error", "IP_BANNED"}}}}, "ACCOUNT_IP_BANNED"},
      {"403 ACCOUNT_BANNED", {{"status", 403}, {"bodyJson", {{"error", "ACCOUNT_BANNED"}}}}, "ACCOUNT_BANNED"},
      {"302 not followed", {{"status", 302}, {"redirect", "/elsewhere"}}, "ACCOUNT_LOGIN_REJECTED"},
      {"65-letter reason",
       {{"status", 503}, {"bodyJson", {{"error", std::string(65, 'A')}}}},
       "ACCOUNT_SERVICE_UNAVAILABLE"},
      {"refusal of 4,096 bytes", with(padded(name_case, 4096), {{"status", 401}}), "ACCOUNT_NAME_CASE"},
      {"refusal of 4,097 bytes", with(padded(name_case, 4097), {{"status", 401}}), "ACCOUNT_LOGIN_REJECTED"},
      {"refusal of 4,097 bytes, chunked", with(padded(name_case, 4097), {{"status", 401}, {"chunked", true}}),
       "ACCOUNT_LOGIN_REJECTED"},
      {"success false", {{"bodyJson", {{"success", false}, {"data", nullptr}}}}, "ACCOUNT_LOGIN_REJECTED"},
      {"success without data", {{"bodyJson", {{"success", true}}}}, "ACCOUNT_RESPONSE_INVALID"},
      {"success of 65,537 bytes", padded(success(name), 65537), "ACCOUNT_RESPONSE_INVALID"},
      {"success of 65,537 bytes, chunked", with(padded(success(name), 65537), {{"chunked", true}}),
       "ACCOUNT_RESPONSE_INVALID"},
      {"success body cut off", {{"bodyJson", success(name)}, {"dropAfterBytes", 10}}, "ACCOUNT_SERVICE_UNAVAILABLE"},
      {"name differs in case", {{"bodyJson", success("juan_perez")}}, "ACCOUNT_RESPONSE_INVALID"},
      // Valid for half an hour by the PC, but the reply's Date says the server is an hour ahead.
      {"expired by the corrected clock",
       {{"bodyJson", success(name, 30min)}, {"date", {{"offsetSeconds", 3600}}}},
       "ACCOUNT_RESPONSE_INVALID"},
      {"success of 65,536 bytes", padded(success(name), 65536), "<ok>"},
  };
  Json responses = Json::array();
  for (const auto& c : cases) responses.push_back(c.response);
  auto server = start_server(login_route(responses));
  ASSERT_TRUE(server);
  TempHome home;
  Driver driver(home, {{"QUENMAR_TEST_SERVER", server->url()}});
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(driver.call("login_launcher_account", {{"username", name}, {"password", kPassword}})), c.code)
        << c.label;
  }
  EXPECT_EQ(driver.finish(), 0);
  EXPECT_EQ(server->requests_to(kLoginPath).size(), cases.size());
  EXPECT_TRUE(server->requests_to("/elsewhere").empty());

  // Each failure is logged with its code and the clock correction in force; the one after
  // the hour-ahead Date already carries that correction.
  const auto failures = events_named(log_lines(home), "launcher account login failed");
  ASSERT_EQ(failures.size(), cases.size() - 1);
  for (std::size_t i = 0; i + 1 < cases.size(); ++i) {
    EXPECT_EQ(failures[i]["level"], "WARN");
    EXPECT_EQ(failures[i]["target"], "quenmar_launcher::commands");
    EXPECT_EQ(failures[i]["fields"]["error"], cases[i].code) << cases[i].label;
  }
  const std::int64_t offset = failures.back()["fields"]["clock_offset_seconds"];
  EXPECT_NEAR(offset, 3600, 2);
  EXPECT_EQ(all_logs(home).find("pa ss"), std::string::npos);
}

TEST(AccountLogin, ASignedInAccountBecomesTheNicknameUntilLogout) {
  const Json reply = success("Juan_Perez");
  auto server = start_server(login_route({{{"bodyJson", reply}}}));
  ASSERT_TRUE(server);
  TempHome home;
  Driver driver(home, {{"QUENMAR_TEST_SERVER", server->url()}});

  Json answer = driver.call("login_launcher_account", {{"username", " \tJuan_Perez  "}, {"password", kPassword}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(answer["ok"], Json({{"username", "Juan_Perez"},
                                {"adminLevel", 1},
                                {"isServerDeveloper", false},
                                {"expiresAt", reply["data"]["expiresAt"]}}));

  // What went over the wire: the trimmed name and the password exactly as typed.
  const Json sent = server->requests_to(kLoginPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], "POST");
  EXPECT_EQ(sent[0]["body"], Json({{"username", "Juan_Perez"}, {"password", kPassword}}).dump());
  EXPECT_EQ(sent[0]["headers"]["Content-Type"], "application/json");
  EXPECT_EQ(sent[0]["headers"]["User-Agent"], "Quenmar-Launcher/" + std::string(launcher::kLauncherVersion));

  EXPECT_EQ(Json::parse(read_file(home.data_dir() / "settings.json"))["nickname"], "Juan_Perez");
  EXPECT_EQ(driver.call("get_launcher_snapshot")["ok"]["nickname"], "Juan_Perez");
  EXPECT_EQ(driver.call("get_launcher_account")["ok"], answer["ok"]);

  const Json logout = driver.call("logout_launcher_account");
  ASSERT_TRUE(logout.contains("ok")) << logout.dump();
  EXPECT_EQ(logout["ok"], nullptr);
  EXPECT_EQ(driver.call("get_launcher_account")["ok"], nullptr);
  EXPECT_EQ(driver.call("logout_launcher_account")["ok"], nullptr);
  EXPECT_EQ(driver.call("get_launcher_snapshot")["ok"]["nickname"], "Juan_Perez");
  EXPECT_EQ(driver.finish(), 0);

  const auto lines = log_lines(home);
  const auto authenticated = events_named(lines, "launcher account authenticated");
  ASSERT_EQ(authenticated.size(), 1u);
  EXPECT_EQ(authenticated[0]["level"], "INFO");
  EXPECT_EQ(authenticated[0]["fields"]["username"], "Juan_Perez");
  EXPECT_EQ(events_named(lines, "launcher account session cleared").size(), 2u);
  const std::string logs = all_logs(home);
  EXPECT_EQ(logs.find("pa ss"), std::string::npos);
  EXPECT_EQ(logs.find("identity-token-e2e"), std::string::npos);
}

TEST(AccountLogin, ASessionExpiredByALaterCorrectionIsDropped) {
  // The session is valid for half an hour; a later reply (a refusal) says the server is an
  // hour ahead, so the stored session is over by the corrected clock.
  auto server = start_server(
      login_route({{{"bodyJson", success("Juan_Perez", 30min)}},
                   {{"status", 401}, {"bodyJson", {{"error", "NAME_CASE"}}}, {"date", {{"offsetSeconds", 3600}}}}}));
  ASSERT_TRUE(server);
  TempHome home;
  Driver driver(home, {{"QUENMAR_TEST_SERVER", server->url()}});
  const Json args = {{"username", "Juan_Perez"}, {"password", "x"}};
  ASSERT_TRUE(driver.call("login_launcher_account", args).contains("ok"));
  EXPECT_EQ(error_of(driver.call("login_launcher_account", args)), "ACCOUNT_NAME_CASE");
  EXPECT_EQ(driver.call("get_launcher_account")["ok"], nullptr);
  EXPECT_EQ(driver.finish(), 0);
}

TEST(AccountLogin, NoReplyIsUnreachableAndLoggedWithItsCause) {
  struct Case {
    std::string label;
    bool use_server;  // else an address where nothing listens
    bool timeout;
    bool connect;
    const char* timeout_scale;
  };
  // The slow reply's time-outs are halved, not cut to a tenth: the 5 s to connect (TLS
  // included) become 2.5 s, which a loaded machine running the launcher under Wine needs, and
  // the 15 s for the whole request 7.5 s, well before the reply would come.
  const std::vector<Case> cases = {
      {"connection refused", false, false, true, "0.1"},
      {"reply too slow", true, true, false, "0.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto server = start_server(login_route({{{"bodyJson", success("Juan_Perez")}, {"delayMs", 9000}}}));
    ASSERT_TRUE(server);
    TempHome home;
    Driver driver(home, {{"QUENMAR_TEST_SERVER", c.use_server ? server->url() : "https://127.0.0.1:1"},
                         {"QUENMAR_TEST_TIMEOUT_SCALE", c.timeout_scale}});
    EXPECT_EQ(error_of(driver.call("login_launcher_account", {{"username", "Juan_Perez"}, {"password", "x"}})),
              "ACCOUNT_SERVICE_UNREACHABLE");
    EXPECT_EQ(driver.call("get_launcher_account")["ok"], nullptr);
    EXPECT_EQ(driver.finish(), 0);
    const auto lines = log_lines(home);
    const auto unreachable = events_named(lines, "account API unreachable");
    ASSERT_EQ(unreachable.size(), 1u);
    EXPECT_EQ(unreachable[0]["level"], "WARN");
    EXPECT_EQ(unreachable[0]["target"], "quenmar_launcher::account");
    EXPECT_EQ(unreachable[0]["fields"]["timeout"], c.timeout);
    EXPECT_EQ(unreachable[0]["fields"]["connect"], c.connect);
    EXPECT_EQ(events_named(lines, "launcher account login failed").size(), 1u);
    EXPECT_FALSE(fs::exists(home.data_dir() / "settings.json"));
  }
}

}  // namespace
}  // namespace quenmar::e2e
