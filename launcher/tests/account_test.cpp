// Sign-in: refusal classification, the judgement of a success reply, the input checks, the
// account view, and what the three commands do to the settings, the snapshot and the session.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "community_server/harness.hpp"
#include "quenmar/launcher/account/commands.hpp"
#include "quenmar/launcher/account/login.hpp"
#include "quenmar/launcher/clock/clock.hpp"
#include "quenmar/launcher/state/app_state.hpp"
#include "support/fake_app.hpp"

namespace quenmar::launcher {
namespace {

using account::AccountError;
using shell::Json;
using testing::call_command;
using testing::FakeApp;
using testing::TempDir;
using namespace std::chrono_literals;

// Nothing listens on port 1: a request there fails at once with a refused connection.
constexpr const char* kUnreachable = "https://127.0.0.1:1";

std::string code(AccountError error) { return std::string(account::account_error_code(error)); }

using quenmar::fixtures::rfc3339;

// Puts the server clock correction back to zero whatever a test did to it.
struct OffsetReset {
  ~OffsetReset() {
    clock::observe_date_header(clock::format_http_date(std::chrono::floor<std::chrono::seconds>(clock::utc_now())));
  }
};

Json login_data(const std::string& username = "Juan_Perez") {
  return {{"username", username},
          {"adminLevel", 2},
          {"isServerDeveloper", true},
          {"identityToken", "tok-123"},
          {"expiresAt", rfc3339(std::chrono::system_clock::now() + 1h)}};
}

TEST(AccountLogin, RefusalsAreClassifiedByReasonBeforeStatus) {
  struct Case {
    std::uint16_t status;
    std::optional<std::string_view> reason;
    AccountError expected;
  };
  const std::vector<Case> cases = {
      {401, "NAME_CASE", AccountError::NameCase},
      {503, "NAME_CASE", AccountError::NameCase},
      {403, "IP_BANNED", AccountError::IpBanned},
      {403, "ACCOUNT_BANNED", AccountError::Banned},
      {503, "ACCOUNT_LOCKED", AccountError::Locked},
      {400, "TOO_MANY_ATTEMPTS", AccountError::TooManyAttempts},
      {429, std::nullopt, AccountError::TooManyAttempts},
      {429, "SOMETHING_ELSE", AccountError::TooManyAttempts},
      {500, std::nullopt, AccountError::ServiceUnavailable},
      {599, "", AccountError::ServiceUnavailable},
      {600, std::nullopt, AccountError::LoginRejected},
      {401, "name_case", AccountError::LoginRejected},
      {302, std::nullopt, AccountError::LoginRejected},
      {499, std::nullopt, AccountError::LoginRejected},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code(account::classify_login_failure(c.status, c.reason)), code(c.expected))
        << c.status << " " << c.reason.value_or("<none>");
  }
}

TEST(AccountLogin, OnlyUpperCaseReasonsOfAtMost64BytesAreKept) {
  const std::string longest(64, 'A');
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"error":"NAME_CASE"})", "NAME_CASE"},
      {R"({"error":"NAME_CASE","message":"ignored"})", "NAME_CASE"},
      {R"({"error":""})", ""},
      {R"({"error":")" + longest + R"("})", longest},
      {R"({"error":")" + longest + R"(A"})", std::nullopt},
      {R"({"error":"Name_Case"})", std::nullopt},
      {R"({"error":"NAME-CASE"})", std::nullopt},
      {R"({"error":5})", std::nullopt},
      {R"({"error":"A","error":"B"})", std::nullopt},
      {R"({"error":"A"} x)", std::nullopt},
      {"<html>Bad gateway</html>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(account::refusal_reason(body), expected) << body;
}

TEST(AccountLogin, SuccessRepliesAreCheckedStrictly) {
  const auto now = std::chrono::system_clock::now();
  auto envelope = [](Json data, bool success = true) { return Json{{"success", success}, {"data", data}}.dump(); };
  auto with = [](const std::string& key, Json value) {
    Json data = login_data();
    data[key] = value;
    return data;
  };
  Json sixth = login_data();
  sixth["extra"] = 1;
  Json missing = login_data();
  missing.erase("adminLevel");
  const std::string ok = "accepted";
  struct Case {
    std::string name;
    std::string body;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"valid", envelope(login_data()), ok},
      {"extra envelope key ignored", R"({"success":true,"note":1,"data":)" + login_data().dump() + "}", ok},
      {"white space after the value", envelope(login_data()) + " \n", ok},
      {"success false, data null", R"({"success":false,"data":null})", code(AccountError::LoginRejected)},
      {"success false with data", envelope(login_data(), false), code(AccountError::LoginRejected)},
      {"success true without data", R"({"success":true})", code(AccountError::ResponseInvalid)},
      {"success true, data null", R"({"success":true,"data":null})", code(AccountError::ResponseInvalid)},
      {"sixth key in data", envelope(sixth), code(AccountError::ResponseInvalid)},
      {"missing key in data", envelope(missing), code(AccountError::ResponseInvalid)},
      {"name differs in case", envelope(login_data("juan_perez")), code(AccountError::ResponseInvalid)},
      {"empty token", envelope(with("identityToken", "")), code(AccountError::ResponseInvalid)},
      {"8,193-byte token", envelope(with("identityToken", std::string(8193, 't'))),
       code(AccountError::ResponseInvalid)},
      {"8,192-byte token", envelope(with("identityToken", std::string(8192, 't'))), ok},
      {"expired a second ago", envelope(with("expiresAt", rfc3339(now - 1s))), code(AccountError::ResponseInvalid)},
      {"expiry not RFC 3339", envelope(with("expiresAt", "2099-01-01 00:00:00")), code(AccountError::ResponseInvalid)},
      {"admin level beyond 32 bits", envelope(with("adminLevel", 2147483648LL)), code(AccountError::ResponseInvalid)},
      {"lowest admin level", envelope(with("adminLevel", -2147483648LL)), ok},
      {"admin level as a fraction", envelope(with("adminLevel", 1.5)), code(AccountError::ResponseInvalid)},
      {"developer flag as text", envelope(with("isServerDeveloper", "yes")), code(AccountError::ResponseInvalid)},
      {"data as an array", envelope(Json::array({"Juan_Perez", 2, true, "t", rfc3339(now + 1h)})),
       code(AccountError::ResponseInvalid)},
      {"key repeated in data",
       R"({"success":true,"data":{"username":"Juan_Perez","username":"Juan_Perez","adminLevel":0,)"
       R"("isServerDeveloper":false,"identityToken":"t","expiresAt":")" +
           rfc3339(now + 1h) + R"("}})",
       code(AccountError::ResponseInvalid)},
      {"bytes after the value", envelope(login_data()) + "x", code(AccountError::ResponseInvalid)},
      {"success as text", R"({"success":"true"})", code(AccountError::ResponseInvalid)},
  };
  for (const auto& c : cases) {
    auto session = account::session_from_success_body(c.body, "Juan_Perez", now);
    EXPECT_EQ(session ? ok : code(session.error()), c.expected) << c.name;
  }
  auto session = account::session_from_success_body(envelope(login_data()), "Juan_Perez", now);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->identity_token, "tok-123");
  EXPECT_EQ(session->admin_level, 2);
  EXPECT_TRUE(session->is_server_developer);
}

TEST(AccountLogin, TheExpiryIsJudgedAgainstTheTimeHandedIn) {
  // A session valid by the PC's clock is refused when the corrected clock is past it.
  const auto pc = std::chrono::system_clock::now();
  Json data = login_data();
  data["expiresAt"] = rfc3339(pc + 30min);
  const std::string body = Json{{"success", true}, {"data", data}}.dump();
  EXPECT_TRUE(account::session_from_success_body(body, "Juan_Perez", pc));
  auto late = account::session_from_success_body(body, "Juan_Perez", pc + 1h);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), AccountError::ResponseInvalid);
}

TEST(AccountLogin, TheInputIsCheckedAfterTheConfigurationAndBeforeAnyRequest) {
  // Against an address where every connection is refused, input that passes the checks ends
  // as unreachable and input that fails them as rejected: the latter never left the process.
  struct Case {
    std::string username;
    std::string password;
    AccountError expected;
  };
  const std::vector<Case> cases = {
      {"abc", "p", AccountError::ServiceUnreachable},
      {std::string(24, 'a'), "p", AccountError::ServiceUnreachable},
      {"  Juan.P_1 \xE3\x80\x80", "p", AccountError::ServiceUnreachable},
      {"Juan", std::string(256, 'p'), AccountError::ServiceUnreachable},
      {"Juan", "  spaced  ", AccountError::ServiceUnreachable},
      {"ab", "p", AccountError::LoginRejected},
      {std::string(25, 'a'), "p", AccountError::LoginRejected},
      {"juan-perez", "p", AccountError::LoginRejected},
      {"Jos\xC3\xA9", "p", AccountError::LoginRejected},
      {"   ", "p", AccountError::LoginRejected},
      {"Juan", "", AccountError::LoginRejected},
      {"Juan", std::string(257, 'p'), AccountError::LoginRejected},
  };
  for (const auto& c : cases) {
    auto result = account::login(kUnreachable, "1.0.18", c.username, c.password);
    ASSERT_FALSE(result);
    EXPECT_EQ(code(result.error()), code(c.expected)) << "'" << c.username << "' / " << c.password.size();
  }
  // A broken configuration wins over any input.
  for (const char* base :
       {"http://127.0.0.1:1", "ftp://accounts.example", "not a url", "https://user:pw@127.0.0.1:1"}) {
    for (const char* name : {"Juan", "x"}) {
      auto result = account::login(base, "1.0.18", name, "p");
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), AccountError::ApiConfigurationInvalid) << base << " " << name;
    }
  }
  for (const std::string& version : {std::string(), std::string(65, '1')}) {
    EXPECT_EQ(account::new_account_api_client("https://127.0.0.1:1", version).error(),
              AccountError::ApiConfigurationInvalid);
  }
  EXPECT_TRUE(account::new_account_api_client("https://127.0.0.1:1", std::string(64, '1')));
}

TEST(AccountView, WritesTheExpiryInTheServersOffsetAndNeverTheToken) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2030-05-01T12:30:00+02:00", "2030-05-01T12:30:00+02:00"},
      {"2030-05-01T12:30:00-03:30", "2030-05-01T12:30:00-03:30"},
      {"2030-05-01t12:30:00z", "2030-05-01T12:30:00Z"},
      {"2030-05-01T12:30:00+00:00", "2030-05-01T12:30:00Z"},
      {"2030-05-01T12:30:00.250Z", "2030-05-01T12:30:00.250Z"},
      {"2030-05-01T12:30:00.000001+01:00", "2030-05-01T12:30:00.000001+01:00"},
      {"2030-05-01T12:30:00.123456789Z", "2030-05-01T12:30:00.123456789Z"},
      {"2030-12-31T23:30:00-01:00", "2030-12-31T23:30:00-01:00"},
      // A leap second is the start of the next second; past the year 9999 it cannot be written.
      {"2030-06-30T23:59:60Z", "2030-07-01T00:00:00Z"},
      {"9999-12-31T23:59:60Z", ""},
  };
  for (const auto& [given, shown] : cases) {
    auto expires = account::parse_offset_time(given);
    ASSERT_TRUE(expires) << given;
    account::AccountSession session{"Juan", "secret-token", *expires, -3, false};
    Json view = account::launcher_account_to_json(account::account_view(session));
    EXPECT_EQ(view,
              Json({{"username", "Juan"}, {"adminLevel", -3}, {"isServerDeveloper", false}, {"expiresAt", shown}}))
        << given;
    EXPECT_EQ(view.dump().find("secret-token"), std::string::npos);
  }
  // The offset changes the text, not the instant.
  EXPECT_EQ(account::parse_offset_time("2030-05-01T12:30:00+02:00")->instant,
            account::parse_offset_time("2030-05-01T10:30:00Z")->instant);
}

// ---- the commands -----------------------------------------------------------------------------

struct Fixture {
  TempDir dir;
  FakeApp app{dir.path()};
  std::shared_ptr<state::AppState> app_state = std::make_shared<state::AppState>();
  Fixture() {
    std::filesystem::create_directories(*app.app_data_dir());
    app_state->settings_path = *app.app_data_dir() / "settings.json";
    **app_state->snapshot.write() = state::initial_snapshot(**app_state->settings.read());
    app.manage(app_state);
  }
  void store(account::AccountSession session) { **app_state->account_session.lock() = std::move(session); }
  bool has_session() { return (*app_state->account_session.lock())->has_value(); }
  std::string nickname() { return (*app_state->settings.read())->nickname; }
};

account::AccountSession session_expiring_at(std::chrono::system_clock::time_point at) {
  return {"Juan", "token", *account::parse_offset_time(rfc3339(at)), 0, false};
}

TEST(AccountCommands, GetDropsASessionExpiredByTheCorrectedClock) {
  OffsetReset reset;
  Fixture f;
  EXPECT_EQ(call_command(f.app, "get_launcher_account"), Json({{"ok", nullptr}}));

  const auto pc = std::chrono::system_clock::now();
  f.store(session_expiring_at(pc + 30min));
  Json shown = call_command(f.app, "get_launcher_account");
  ASSERT_TRUE(shown.contains("ok")) << shown.dump();
  EXPECT_EQ(shown["ok"]["username"], "Juan");
  EXPECT_FALSE(shown["ok"].contains("identityToken"));
  EXPECT_TRUE(f.has_session());

  // The server is an hour ahead: by its clock the session is over.
  clock::observe_date_header(clock::format_http_date(std::chrono::floor<std::chrono::seconds>(pc + 1h)));
  EXPECT_EQ(call_command(f.app, "get_launcher_account"), Json({{"ok", nullptr}}));
  EXPECT_FALSE(f.has_session());
}

TEST(AccountCommands, LogoutClearsTheSessionOnlyAndWorksWithoutOne) {
  Fixture f;
  EXPECT_EQ(call_command(f.app, "logout_launcher_account"), Json({{"ok", nullptr}}));
  (*f.app_state->settings.write())->nickname = "Juan";
  f.store(session_expiring_at(std::chrono::system_clock::now() + 1h));
  EXPECT_EQ(call_command(f.app, "logout_launcher_account"), Json({{"ok", nullptr}}));
  EXPECT_FALSE(f.has_session());
  EXPECT_EQ(f.nickname(), "Juan");
  EXPECT_FALSE(std::filesystem::exists(f.app_state->settings_path));
}

// The stand-in accounts server answering every login with success for `username`.
std::unique_ptr<peers::CommunityServer> accounts_server(const std::string& username) {
  Json script = {{"routes",
                  {{{"method", "POST"},
                    {"path", "/api/launcher/login"},
                    {"response", {{"bodyJson", {{"success", true}, {"data", login_data(username)}}}}}}}}};
  auto server = peers::CommunityServer::start(script);
  if (!server) ADD_FAILURE() << server.error();
  return server ? std::move(*server) : nullptr;
}

commands::CommandResult login_at(Fixture& f, const peers::CommunityServer& server, const std::string& name) {
  return account::login_launcher_account(*f.app_state, name, "hunter2", server.url(), "1.0.18");
}

TEST(AccountCommands, ASuccessfulLoginSetsTheNicknameSavesAndStoresTheSession) {
  auto server = accounts_server("Juan_Perez");
  ASSERT_TRUE(server);
  Fixture f;
  auto answer = login_at(f, *server, "  Juan_Perez ");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["username"], "Juan_Perez");
  EXPECT_EQ((*answer)["adminLevel"], 2);
  EXPECT_EQ((*answer)["isServerDeveloper"], true);
  EXPECT_EQ(answer->dump().find("tok-123"), std::string::npos);
  EXPECT_EQ(state::read_settings(f.app_state->settings_path).nickname, "Juan_Perez");
  EXPECT_EQ((*f.app_state->snapshot.read())->nickname, "Juan_Perez");
  EXPECT_EQ((**f.app_state->account_session.lock())->identity_token, "tok-123");

  // A failed login afterwards leaves the session, the settings and the snapshot alone.
  auto refused = account::login_launcher_account(*f.app_state, "x", "p", server->url(), "1.0.18");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "ACCOUNT_LOGIN_REJECTED");
  EXPECT_TRUE(f.has_session());
  EXPECT_EQ(f.nickname(), "Juan_Perez");
  EXPECT_EQ(server->requests_to("/api/launcher/login").size(), 1u);
}

TEST(AccountCommands, AFailureAfterTheLoginKeepsWhatTheEarlierStepsDid) {
  auto server = accounts_server("Juan_Perez");
  ASSERT_TRUE(server);
  struct Case {
    std::string name;
    std::function<void(Fixture&)> prepare;
    std::string code;
    bool nickname_changed;
    bool saved;
    bool session_stored;
  };
  const std::vector<Case> cases = {
      {"settings lock", [](Fixture& f) { f.app_state->settings.poison(); }, "SETTINGS_LOCK_FAILED", false, false,
       false},
      {"save lock", [](Fixture& f) { f.app_state->settings_save_lock.poison(); }, "SETTINGS_LOCK_FAILED", true, false,
       false},
      {"save fails",
       [](Fixture& f) {
         std::ofstream(f.dir.path() / "blocker") << "x";
         f.app_state->settings_path = f.dir.path() / "blocker" / "settings.json";
       },
       "SETTINGS_REPLACE_FAILED", true, false, false},
      {"session lock", [](Fixture& f) { f.app_state->account_session.poison(); }, "ACCOUNT_SESSION_LOCK_FAILED", true,
       true, false},
      {"snapshot lock", [](Fixture& f) { f.app_state->snapshot.poison(); }, "SNAPSHOT_LOCK_FAILED", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.prepare(f);
    auto answer = login_at(f, *server, "Juan_Perez");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.code);
    if (!f.app_state->settings.is_poisoned()) {
      EXPECT_EQ(f.nickname() == "Juan_Perez", c.nickname_changed);
    }
    EXPECT_EQ(std::filesystem::exists(f.app_state->settings_path), c.saved);
    if (!f.app_state->account_session.is_poisoned()) {
      EXPECT_EQ(f.has_session(), c.session_stored);
    }
  }
}

}  // namespace
}  // namespace quenmar::launcher
