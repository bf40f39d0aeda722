// The pieces of a launch in process: the security session replies and their checks (against
// the stand-in server), the samp.exe command, the registry steps, the session record's
// installation and the virtual clock of the launch's waits.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "community_server/harness.hpp"
#include "quenmar/launcher/clock/clock.hpp"
#include "quenmar/launcher/launch/game_session.hpp"
#include "quenmar/launcher/launch/game_start.hpp"
#include "quenmar/launcher/launch/secure_launch.hpp"
#include "quenmar/launcher/launch/timing.hpp"
#include "quenmar/launcher/platform/registry.hpp"
#include "quenmar/launcher/security/session.hpp"
#include "quenmar/launcher/security/guardian_pipe.hpp"
#include "quenmar/launcher/launch/close_game.hpp"
#include <cstdlib>
#include <thread>
#include "quenmar/launcher/logging/peer_text.hpp"
#include "support/fake_app.hpp"

namespace quenmar::launcher::launch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using platform::Registry;
using platform::RegistryHive;
using platform::RegistryValue;

// The PC's clock during these tests: a fixed instant, so "now" can equal an expiry exactly.
constexpr std::int64_t kNow = 1'800'000'000;  // 2027-01-15T08:00:00Z
clock::UtcTime fixed_now() noexcept { return clock::UtcTime(std::chrono::seconds(kNow)); }
std::string at(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

const std::string kCredential(43, 'A');  // 32 zero bytes
const std::string kSessionId = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0";

Json session_body(Json changes = Json::object()) {
  Json body = {{"sessionId", kSessionId}, {"nonce", kCredential}, {"bearer", kCredential}, {"expiresAt", at(kNow + 1)}};
  body.update(changes);
  return body;
}

class SecuritySession : public ::testing::Test {
 protected:
  void SetUp() override { clock::set_base_clock(&fixed_now); }
  void TearDown() override { clock::set_base_clock(nullptr); }

  // Serves the answers one per request; replies carry no Date, so the fixed clock stays as it is.
  api::SecurityApiClient serve(const std::string& path, const std::vector<Json>& answers) {
    Json responses = Json::array();
    for (Json answer : answers) {
      answer["date"] = nullptr;
      responses.push_back(answer);
    }
    auto started = peers::CommunityServer::start({{"routes", {{{"path", path}, {"responses", responses}}}}});
    EXPECT_TRUE(started) << started.error();
    server = std::move(*started);
    return api::new_security_api_client(server->url(), "1.0.18").value();
  }

  std::unique_ptr<peers::CommunityServer> server;
};

std::string outcome(const std::expected<CreatedSession, api::SecuritySessionError>& created) {
  return created ? "ok" : std::string(api::security_session_error_log(created.error()));
}

TEST_F(SecuritySession, CreatedSessionRepliesAndTheirChecks) {
  struct Case {
    std::string label;
    Json answer;
    std::string expected;
  };
  std::string padded = session_body().dump();
  padded.resize(262'144, ' ');
  std::string over = padded + " ";
  const std::vector<Case> cases = {
      {"valid, with extra keys", {{"bodyJson", session_body({{"note", 1}})}}, "ok"},
      {"expires exactly now", {{"bodyJson", session_body({{"expiresAt", at(kNow)}})}}, "InvalidSession"},
      {"nil session id",
       {{"bodyJson", session_body({{"sessionId", "00000000-0000-0000-0000-000000000000"}})}},
       "InvalidSession"},
      {"padded nonce", {{"bodyJson", session_body({{"nonce", std::string(43, 'A') + "="}})}}, "InvalidSession"},
      {"bearer of 31 bytes", {{"bodyJson", session_body({{"bearer", std::string(42, 'A')}})}}, "InvalidSession"},
      {"bearer of 33 bytes", {{"bodyJson", session_body({{"bearer", std::string(44, 'A')}})}}, "InvalidSession"},
      {"bearer not canonical",
       {{"bodyJson", session_body({{"bearer", std::string(42, 'A') + "B"}})}},
       "InvalidSession"},
      {"text after the object", {{"body", session_body().dump() + " x"}}, "Client(InvalidResponse)"},
      {"repeated key",
       {{"body", R"({"sessionId":")" + kSessionId + R"(","sessionId":")" + kSessionId + R"(","nonce":")" + kCredential +
                     R"(","bearer":")" + kCredential + R"(","expiresAt":")" + at(kNow + 1) + R"("})"}},
       "Client(InvalidResponse)"},
      {"missing bearer",
       {{"bodyJson",
         [] {
           Json b = session_body();
           b.erase("bearer");
           return b;
         }()}},
       "Client(InvalidResponse)"},
      {"body of exactly 262,144 bytes", {{"body", padded}}, "ok"},
      {"body of 262,145 bytes", {{"body", over}}, "Client(InvalidResponse)"},
      {"262,145 bytes, chunked", {{"body", over}, {"chunked", true}}, "Client(InvalidResponse)"},
      {"declared 262,145 bytes",
       {{"body", session_body().dump()}, {"contentLength", 262'145}},
       "Client(InvalidResponse)"},
      {"status 503", {{"status", 503}}, "Client(Unavailable)"},
      {"status 404", {{"status", 404}}, "Client(Rejected)"},
      {"cut off", {{"bodyJson", session_body()}, {"dropAfterBytes", 10}}, "Client(Unavailable)"},
  };
  std::vector<Json> answers;
  for (const auto& c : cases) answers.push_back(c.answer);
  auto client = serve("/api/security/session", answers);
  for (const auto& c : cases) {
    auto created = create_security_session(client, "identity", {"Juan", "1.0.18", 3});
    EXPECT_EQ(outcome(created), c.expected) << c.label;
  }
  auto first = server->requests().front();
  EXPECT_EQ(first["headers"]["Authorization"], "Bearer identity");
  EXPECT_EQ(first["body"], R"({"playerIdentity":"Juan","launcherVersion":"1.0.18","manifestVersion":3})");
}

TEST_F(SecuritySession, LaunchTokensMustBeNonEmptyAndUnexpired) {
  auto client = serve("/api/security/validate", {{{"bodyJson", {{"token", "pass"}, {"expiresAt", at(kNow + 60)}}}},
                                                 {{"bodyJson", {{"token", ""}, {"expiresAt", at(kNow + 60)}}}},
                                                 {{"bodyJson", {{"token", "pass"}, {"expiresAt", at(kNow)}}}},
                                                 {{"bodyJson", {{"token", 7}, {"expiresAt", at(kNow + 60)}}}}});
  auto id = parse_uuid(kSessionId).value();
  auto ok = validate_launch_authorization(client, kCredential, id);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->token, "pass");
  for (const char* expected : {"InvalidAuthorization", "InvalidAuthorization", "Client(InvalidResponse)"}) {
    auto token = validate_launch_authorization(client, kCredential, id);
    ASSERT_FALSE(token);
    EXPECT_EQ(api::security_session_error_log(token.error()), expected);
  }
  EXPECT_EQ(server->requests().front()["body"], R"({"sessionId":")" + kSessionId + R"("})");
}

TEST(GameCommand, ChecksItsInputsAndBuildsTwoArguments) {
  const LaunchToken pass{"pass", {kNow + 60, 0}};
  const security::UtcInstant now{kNow, 0};
  struct Case {
    std::string host;
    std::string nickname;
    std::string expected;  // the address argument, or the code
  };
  const std::string label63(63, 'a'), label64(64, 'a');
  std::string host253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  const std::vector<Case> cases = {
      {"203.0.113.7", "Juan", "203.0.113.7:7777"},
      {"2001:db8::1", "Juan", "[2001:db8::1]:7777"},
      {"play.quenmar.es", "Juan.P_2", "play.quenmar.es:7777"},
      {host253, "Juan", host253 + ":7777"},
      {host253 + "b", "Juan", "LAUNCH_CONFIGURATION_INVALID"},
      {"a..b", "Juan", "LAUNCH_CONFIGURATION_INVALID"},
      {"quenmar.es.", "Juan", "LAUNCH_CONFIGURATION_INVALID"},
      {"-a.es", "Juan", "LAUNCH_CONFIGURATION_INVALID"},
      {label64 + ".es", "Juan", "LAUNCH_CONFIGURATION_INVALID"},
      {"", "Juan", "LAUNCH_CONFIGURATION_INVALID"},
      {"quenmar.es", "Jo", "LAUNCH_CONFIGURATION_INVALID"},
      {"quenmar.es", std::string(25, 'a'), "LAUNCH_CONFIGURATION_INVALID"},
      {"quenmar.es", "Juan-P", "LAUNCH_CONFIGURATION_INVALID"},
      {"quenmar.es", "Juan P", "LAUNCH_CONFIGURATION_INVALID"},
  };
  for (const auto& c : cases) {
    auto command = build_game_command("/games/gta", c.host, 7777, c.nickname, pass, now);
    if (!command) {
      EXPECT_EQ(launch_error_code(command.error()), c.expected) << c.host << " " << c.nickname;
      continue;
    }
    EXPECT_EQ(command->arguments, (std::vector<std::string>{c.expected, "-n" + c.nickname})) << c.host;
    EXPECT_EQ(command->program, fs::path("/games/gta/samp.exe"));
    EXPECT_EQ(command->working_directory, fs::path("/games/gta"));
  }
  EXPECT_EQ(build_game_command("/g", "quenmar.es", 0, "Juan", pass, now).error(), LaunchError::ConfigurationInvalid);
  EXPECT_EQ(build_game_command("/g", "quenmar.es", 7777, "Juan", {"pass", now}, now).error(),
            LaunchError::AuthorizationExpired);
  EXPECT_EQ(build_game_command("/g", "quenmar.es", 7777, "Juan", {"", {kNow + 60, 0}}, now).error(),
            LaunchError::AuthorizationExpired);
}

TEST(GameCommand, StartsOnlyTheFoldersOwnSampExe) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "game");
  fs::create_directories(dir.path() / "elsewhere");
  std::ofstream(dir.path() / "elsewhere/samp.exe") << "MZ";
  const LaunchToken pass{"pass", {kNow + 60, 0}};
  auto command = build_game_command(dir.path() / "game", "quenmar.es", 7777, "Juan", pass, {kNow, 0}).value();
  EXPECT_EQ(start_game_process(command).error(), LaunchError::ExecutableInvalid) << "missing";
  fs::create_symlink(dir.path() / "elsewhere/samp.exe", dir.path() / "game/samp.exe");
  EXPECT_EQ(start_game_process(command).error(), LaunchError::ExecutableInvalid) << "a link out of the folder";
}

TEST(VerbatimPrefix, IsDroppedFromDriveAndUncPaths) {
  EXPECT_EQ(path_without_verbatim_prefix("\\\\?\\C:\\Games\\GTA\\gta_sa.exe"), "C:\\Games\\GTA\\gta_sa.exe");
  EXPECT_EQ(path_without_verbatim_prefix("\\\\?\\UNC\\nas\\juegos\\gta_sa.exe"), "\\\\nas\\juegos\\gta_sa.exe");
  EXPECT_EQ(path_without_verbatim_prefix("C:\\Games\\gta_sa.exe"), "C:\\Games\\gta_sa.exe");
}

class RegistrySteps : public ::testing::Test {
 protected:
  Json file() const { return Json::parse(std::ifstream(registry.file())); }
  testing::TempDir dir;
  Registry registry{dir.path() / "registry.json"};
};

TEST_F(RegistrySteps, ValuesKeepTheirTypesAndNamesIgnoreCase) {
  std::ofstream(registry.file()) << R"({"HKEY_CURRENT_USER": {"Software\\SAMP": {"InstallPath":
      {"type": "REG_EXPAND_SZ", "data": "C:\\GTA"}, "List": {"type": "REG_MULTI_SZ", "data": ["a", "b"]}}}})";
  auto install = registry.read(RegistryHive::CurrentUser, "software\\samp", "installpath").value();
  ASSERT_TRUE(install);
  EXPECT_EQ(install->type, platform::RegistryType::ExpandString);
  EXPECT_EQ(install->as_text(), "C:\\GTA");
  EXPECT_EQ(registry.read(RegistryHive::CurrentUser, "Software\\SAMP", "List").value()->as_text(),
            std::string("a\0b", 3));
  EXPECT_FALSE(registry.read(RegistryHive::LocalMachine, "Software\\SAMP", "InstallPath").value());
  ASSERT_TRUE(registry.write(RegistryHive::CurrentUser, "SOFTWARE\\SAMP", "gta_sa_exe", RegistryValue::string("x")));
  EXPECT_EQ(file()["HKEY_CURRENT_USER"].size(), 1u) << "the existing key is reused";
  EXPECT_EQ(
      registry.write(RegistryHive::CurrentUser, "Software\\Nope", "v", RegistryValue::dword(1), false).error().kind,
      platform::RegistryError::Kind::KeyNotFound);
}

TEST_F(RegistrySteps, AnUnreadableFileFailsAndIsKept) {
  std::ofstream(registry.file()) << "{broken";
  EXPECT_FALSE(apply_performance_mode(registry, true, 5));
  EXPECT_FALSE(register_samp_game_path(registry, "/games/gta"));
  std::string kept;
  std::getline(std::ifstream(registry.file()), kept);
  EXPECT_EQ(kept, "{broken");
}

TEST_F(RegistrySteps, PerformanceModeAndGamePath) {
  ASSERT_TRUE(apply_performance_mode(registry, true, 255));
  EXPECT_EQ(file()["HKEY_CURRENT_USER"]["Software\\Quenmar"]["ModoRendimiento"]["data"], 1);
  EXPECT_EQ(file()["HKEY_CURRENT_USER"]["Software\\Quenmar"]["RendimientoOpciones"]["data"], 63);
  ASSERT_TRUE(apply_performance_mode(registry, false, 31));
  EXPECT_EQ(file()["HKEY_CURRENT_USER"]["Software\\Quenmar"]["RendimientoOpciones"]["data"], 31);
  ASSERT_TRUE(register_samp_game_path(registry, "\\\\?\\C:\\Games\\GTA"));
  EXPECT_EQ(file()["HKEY_CURRENT_USER"]["Software\\SAMP"]["gta_sa_exe"]["data"], "C:\\Games\\GTA/gta_sa.exe");
}

TEST_F(RegistrySteps, GpuPreferenceReview) {
  const std::string exe = "/games/gta/gta_sa.exe";
  struct Case {
    std::optional<std::string> preference;  // none: no UserGpuPreferences key at all
    std::optional<std::string> after;       // none: the value is gone
    bool removed;
  };
  const std::vector<Case> cases = {
      {"SwapEffectUpgradeEnable=1;GpuPreference=2;", "SwapEffectUpgradeEnable=1;", true},
      {"GpuPreference=2;  ", std::nullopt, true},
      {"GpuPreference=1;", "GpuPreference=1;", false},
      {"GpuPreference=2;SwapEffectUpgradeEnable=1;", "GpuPreference=2;SwapEffectUpgradeEnable=1;", false},
      {std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    fs::remove(registry.file());
    if (c.preference) {
      ASSERT_TRUE(
          registry.write(RegistryHive::CurrentUser, kGpuPreferencesKey, exe, RegistryValue::string(*c.preference)));
    }
    auto removed = apply_gpu_preference(registry, "/games/gta");
    ASSERT_TRUE(removed) << c.preference.value_or("<no key>");
    EXPECT_EQ(*removed, c.removed) << *c.preference;
    auto after = registry.read(RegistryHive::CurrentUser, kGpuPreferencesKey, exe).value();
    EXPECT_EQ(after ? after->as_text() : std::nullopt, c.after) << c.preference.value_or("<no key>");
    EXPECT_EQ(registry.read(RegistryHive::CurrentUser, kLauncherKey, "GpuPreferenciaRevisada").value()->as_dword(), 1u);
  }
  // Once reviewed, a forced preference is left alone.
  ASSERT_TRUE(
      registry.write(RegistryHive::CurrentUser, kGpuPreferencesKey, exe, RegistryValue::string("GpuPreference=2;")));
  EXPECT_EQ(apply_gpu_preference(registry, "/games/gta"), false);
  EXPECT_EQ(registry.read(RegistryHive::CurrentUser, kGpuPreferencesKey, exe).value()->as_text(), "GpuPreference=2;");
}

TEST(GameSessionSlot, InstallingReplacesAndHandsBackThePreviousStopFlag) {
  state::AppState app_state;
  auto first = std::make_shared<std::atomic<bool>>(false);
  state::GameSession one;
  one.pid = 11;
  auto installed = install_game_session(app_state, first, std::move(one));
  ASSERT_TRUE(installed);
  EXPECT_FALSE(*installed);
  state::GameSession two;
  two.pid = 22;
  auto second = std::make_shared<std::atomic<bool>>(false);
  installed = install_game_session(app_state, second, std::move(two));
  ASSERT_TRUE(installed && *installed);
  EXPECT_EQ(**installed, first);
  EXPECT_EQ((**app_state.game_session.lock())->pid, 22u);

  app_state.game_session.poison();
  state::GameSession three;
  three.pid = 33;
  auto refused = install_game_session(app_state, std::make_shared<std::atomic<bool>>(false), std::move(three));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "SECURITY_SESSION_LOCK_FAILED");
  EXPECT_EQ(refused.error().session.pid, 33u);
  EXPECT_EQ(**app_state.runtime_monitor.lock(), second) << "both slots stay as they were";
}

TEST(LaunchTimingTest, VirtualSleepsFireDueTimersInOrderAndDeadlinesSaturate) {
  VirtualTiming timing;
  const auto start = timing.now();
  std::vector<int> fired;
  timing.at(250ms, [&] { fired.push_back(2); });
  timing.at(100ms, [&] { fired.push_back(1); });
  timing.sleep(200ms);
  EXPECT_EQ(fired, std::vector<int>{1});
  timing.sleep(20s);
  EXPECT_EQ(fired, (std::vector<int>{1, 2}));
  EXPECT_EQ(timing.now() - start, 20200ms);

  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(saturating_deadline(now, std::chrono::nanoseconds::max()), LaunchTiming::TimePoint::max());
  EXPECT_EQ(saturating_deadline(now, -5s), now);
  EXPECT_EQ(saturating_deadline(now, 5s), now + 5s);
}

TEST(GameDiscovery, LooksUntilTwentySecondsAfterTheStart) {
  using Found = std::expected<std::optional<std::uint32_t>, platform::RuntimeError>;
  using Lookup = std::optional<Found>;
  const Lookup nothing_yet{std::in_place, std::in_place, std::nullopt};
  {
    // A game that appears 19.9 s after the start is still found.
    VirtualTiming timing;
    const auto start = timing.now();
    auto found = wait_for_started_game(timing, [&]() -> Lookup {
      if (timing.now() - start >= 19900ms) return Lookup{std::in_place, std::in_place, 4321u};
      return nothing_yet;
    });
    EXPECT_EQ(found, 4321u);
  }
  {
    // The deadline ends the search only after a lookup that found nothing.
    VirtualTiming timing;
    int lookups = 0;
    auto found = wait_for_started_game(timing, [&]() -> Lookup {
      ++lookups;
      return nothing_yet;
    });
    EXPECT_EQ(found.error(), "GAME_PROCESS_NOT_FOUND");
    EXPECT_EQ(lookups, 201);
    EXPECT_EQ(timing.elapsed(), 20s);
  }
  {
    VirtualTiming timing;
    EXPECT_EQ(wait_for_started_game(timing,
                                    []() -> Lookup { return std::unexpected(platform::RuntimeError::access_denied()); })
                  .error(),
              "GAME_PROCESS_DISCOVERY_FAILED");
    EXPECT_EQ(wait_for_started_game(timing, []() -> Lookup { return std::nullopt; }).error(),
              "GAME_PROCESS_DISCOVERY_FAILED");
  }
}

// Whether a socket listens on `path`, as the kernel's table of local sockets shows: a connection
// made to find out would be taken by the server.
bool listening_on(const fs::path& path) {
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    // Num RefCount Protocol Flags Type St Inode Path; a listening socket's flags are 00010000.
    std::istringstream fields(line);
    std::string num, refs, protocol, flags, type, state, inode, name;
    if (fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> name && name == path.native() &&
        flags == "00010000") {
      return true;
    }
  }
  return false;
}

// A process standing in for the game: once `go` gives it a byte, it connects to its guardian
// socket in `folder` and exits 0 when it read exactly the framed pass "pass". A child of a
// program with threads may only make system calls, so that is all it does.
pid_t start_pass_taker(const char* folder, int go) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  char byte = 0;
  if (::read(go, &byte, 1) != 1) ::_exit(2);
  // Its name has its own process id, in decimal.
  char digits[16];
  int count = 0;
  for (pid_t rest = ::getpid(); rest > 0; rest /= 10) digits[count++] = static_cast<char>('0' + rest % 10);
  char* at = address.sun_path;
  for (const char* c = folder; *c != '\0';) *at++ = *c++;
  for (const char* c = "/quenmar-guardian-"; *c != '\0';) *at++ = *c++;
  while (count > 0) *at++ = digits[--count];
  *at = '\0';
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
  const char expected[] = {4, 0, 'p', 'a', 's', 's'};
  char frame[sizeof expected];
  std::size_t got = 0;
  for (ssize_t n; got < sizeof frame && (n = ::read(fd, frame + got, sizeof frame - got)) > 0;) {
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  ::_exit(got == sizeof frame && std::memcmp(frame, expected, sizeof frame) == 0 ? 0 : 1);
}

TEST(GuardianPipe, FramesThePassAndRefusesWhatItCannotServe) {
  EXPECT_EQ(guardian::guardian_pass_frame("abc"), std::string("\x03\x00"
                                                              "abc",
                                                              5));
  const std::string longest(65535, 'p');
  auto frame = guardian::guardian_pass_frame(longest);
  ASSERT_EQ(frame.size(), 65537u);
  EXPECT_EQ(static_cast<unsigned char>(frame[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(frame[1]), 0xFF);

  char folder_template[] = "/tmp/quenmar-guardian-test-XXXXXX";
  ASSERT_NE(::mkdtemp(folder_template), nullptr);
  ::setenv("XDG_RUNTIME_DIR", folder_template, 1);
  using guardian::GuardianPipeError;
  EXPECT_EQ(guardian::serve_guardian_pipe(4242, "", std::chrono::seconds(1)).error(),
            GuardianPipeError::PipeUnavailable);
  EXPECT_EQ(guardian::serve_guardian_pipe(4242, std::string(65536, 'p'), std::chrono::seconds(1)).error(),
            GuardianPipeError::PipeUnavailable);
  // An expired pass still creates the socket, then gives up at once; nothing is left behind.
  EXPECT_EQ(guardian::serve_guardian_pipe(4242, "pass", std::chrono::nanoseconds(0)).error(),
            GuardianPipeError::NotConnected);
  EXPECT_FALSE(fs::exists(fs::path(folder_template) / "quenmar-guardian-4242"));
  // A second server for the same game while the first one serves, which it does until its game
  // (a process of the test's own) has taken the pass.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t game = start_pass_taker(folder_template, go[0]);
  ASSERT_GT(game, 0);
  const fs::path served_name = fs::path(folder_template) / ("quenmar-guardian-" + std::to_string(game));
  std::expected<void, GuardianPipeError> first_served;
  std::thread first([&] {
    first_served = guardian::serve_guardian_pipe(static_cast<std::uint32_t>(game), "pass", std::chrono::minutes(2));
  });
  for (const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
       !listening_on(served_name) && std::chrono::steady_clock::now() < give_up;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(guardian::serve_guardian_pipe(static_cast<std::uint32_t>(game), "pass", std::chrono::seconds(1)).error(),
            GuardianPipeError::PipeUnavailable);
  // The game takes its pass, so the first server ends.
  EXPECT_EQ(::write(go[1], "x", 1), 1);
  first.join();
  int status = -1;
  ASSERT_EQ(::waitpid(game, &status, 0), game);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(first_served.has_value());
  EXPECT_FALSE(fs::exists(served_name));
  ::close(go[0]);
  ::close(go[1]);
  fs::remove_all(folder_template);
}

// A socket file left by a launcher that was killed while it served: nobody listens on it.
void leave_stale_socket(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// The frame the launcher serves on `path`, read as the process it is meant for; empty when
// the connection fails.
std::string take_pass(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      // The length, then that many bytes; the launcher waits for an answer after them.
      std::string frame;
      char buffer[64];
      auto wanted = [&] {
        return frame.size() < 2
                   ? std::size_t{2}
                   : 2 + (static_cast<unsigned char>(frame[0]) | static_cast<unsigned char>(frame[1]) << 8);
      };
      for (ssize_t n; frame.size() < wanted() && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        frame.append(buffer, static_cast<std::size_t>(n));
      }
      ::close(fd);
      return frame;
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

TEST(GuardianPipe, AStaleSocketOfOursMakesWayAndAnythingElseKeepsTheName) {
  char folder_template[] = "/tmp/quenmar-guardian-test-XXXXXX";
  ASSERT_NE(::mkdtemp(folder_template), nullptr);
  const fs::path folder = folder_template;
  ::setenv("XDG_RUNTIME_DIR", folder_template, 1);
  using guardian::GuardianPipeError;
  const auto self = static_cast<std::uint32_t>(::getpid());
  const fs::path name = folder / ("quenmar-guardian-" + std::to_string(self));

  // What a killed launcher left: the next game with that process id still gets its pass.
  leave_stale_socket(name);
  std::expected<void, GuardianPipeError> served;
  std::thread server([&] { served = guardian::serve_guardian_pipe(self, "pass", std::chrono::seconds(5)); });
  EXPECT_EQ(take_pass(name), guardian::guardian_pass_frame("pass"));
  server.join();
  EXPECT_TRUE(served.has_value());
  EXPECT_FALSE(fs::exists(name));

  // A file of that name that is no socket is not ours to remove.
  std::ofstream(name) << "not a socket";
  EXPECT_EQ(guardian::serve_guardian_pipe(self, "pass", std::chrono::seconds(1)).error(),
            GuardianPipeError::PipeUnavailable);
  EXPECT_EQ(fs::file_size(name), 12u);
  fs::remove_all(folder);
}

// A machine without processes, so that closing "every game" here touches no stand-in game of
// a test running beside this one.
class NoProcesses final : public platform::ProcessTable {
 public:
  std::expected<std::vector<platform::ProcessSnapshotEntry>, platform::RuntimeError> snapshot() override {
    return std::vector<platform::ProcessSnapshotEntry>{};
  }
  std::expected<std::unique_ptr<platform::ProcessHandle>, platform::RuntimeError> open(
      std::uint32_t, platform::ProcessAccess) override {
    return std::unexpected(platform::RuntimeError::access_denied());
  }
  std::uint32_t current_process_id() const override { return 1; }
};

TEST(CloseGame, WaitsTwentySecondsForTheSessionToEnd) {
  state::AppState app_state;
  VirtualTiming timing;
  NoProcesses table;
  // Nothing running and no session: null at once.
  auto answered = close_game(app_state, timing, table);
  ASSERT_TRUE(answered);
  EXPECT_TRUE(answered->is_null());
  EXPECT_EQ(timing.elapsed(), std::chrono::nanoseconds(0));
  // A session that stays: "GAME_STILL_RUNNING" once 20 s have passed.
  { **app_state.game_session.lock() = state::GameSession{}; }
  auto stuck = close_game(app_state, timing, table);
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error(), "GAME_STILL_RUNNING");
  EXPECT_EQ(timing.elapsed(), std::chrono::seconds(20));
  // A session that the running session clears meanwhile.
  timing.at(std::chrono::seconds(1), [&] { (*app_state.game_session.lock())->reset(); });
  EXPECT_TRUE(close_game(app_state, timing, table));
  EXPECT_EQ(timing.elapsed(), std::chrono::seconds(21));
}

// One gta_sa.exe that does not end when told to, or a machine whose processes cannot be listed.
class StubbornGame final : public platform::ProcessTable {
 public:
  bool listing_fails = false;
  std::expected<std::vector<platform::ProcessSnapshotEntry>, platform::RuntimeError> snapshot() override {
    if (listing_fails) return std::unexpected(platform::RuntimeError::inspection_failed());
    return std::vector<platform::ProcessSnapshotEntry>{{4321, 1, "gta_sa.exe"}};
  }
  std::expected<std::unique_ptr<platform::ProcessHandle>, platform::RuntimeError> open(
      std::uint32_t, platform::ProcessAccess) override {
    return std::make_unique<Survivor>();
  }
  std::uint32_t current_process_id() const override { return 1; }

 private:
  class Survivor final : public platform::ProcessHandle {
   public:
    std::expected<fs::path, platform::RuntimeError> image_path() override { return fs::path("C:/Games/gta_sa.exe"); }
    std::expected<void, platform::RuntimeError> terminate() override { return {}; }
    std::expected<bool, platform::RuntimeError> wait_for_exit(std::chrono::milliseconds) override { return false; }
  };
};

TEST(CloseGame, ASurvivingGameFailsBeforeAnyWaitAndAFailedListingIsNoError) {
  state::AppState app_state;
  VirtualTiming timing;
  StubbornGame table;
  { **app_state.game_session.lock() = state::GameSession{}; }
  auto refused = close_game(app_state, timing, table);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "GAME_STILL_RUNNING");
  EXPECT_EQ(timing.elapsed(), 0ns) << "the session in the slot is not waited for";
  // A listing that cannot be made does not stop the command, and a poisoned slot counts as empty.
  table.listing_fails = true;
  app_state.game_session.poison();
  auto answered = close_game(app_state, timing, table);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_TRUE(answered->is_null());
  EXPECT_EQ(timing.elapsed(), 0ns);
}

TEST(HandOverTimeout, IsNeverNegativeAndClampedForFarExpiries) {
  const security::UtcInstant now{kNow, 500'000'000};
  EXPECT_EQ(hand_over_timeout({kNow - 10, 0}, now), 0ns);
  EXPECT_EQ(hand_over_timeout(now, now), 0ns);
  EXPECT_EQ(hand_over_timeout({kNow + 90, 0}, now), 89500ms);
  // Year 9999: far more nanoseconds than 64 bits hold.
  EXPECT_EQ(hand_over_timeout({253'402'300'799, 999'999'999}, now), std::chrono::nanoseconds(kMaxHandOverTimeout));
}

}  // namespace
}  // namespace quenmar::launcher::launch

namespace quenmar::launcher::logging {
namespace {

TEST(PeerText, IsEscapedAndCut) {
  EXPECT_EQ(peer_text("plain refusal"), "plain refusal");
  EXPECT_EQ(peer_text(std::string("a\nb\x01") + "\xC2\x85" + "c"), "a\\x0Ab\\x01\\x85c");
  EXPECT_EQ(peer_text("caf\xC3\xA9 \xFF!"), "caf\xC3\xA9 \xEF\xBF\xBD!");
  const std::string big(65536, 'x');
  EXPECT_EQ(peer_text(big), std::string(256, 'x') + "... (65536 bytes)");
  // A character is never split by the cut.
  EXPECT_EQ(peer_text("\xC3\xA9\xC3\xA9", 3), "\xC3\xA9... (4 bytes)");
}

}  // namespace
}  // namespace quenmar::launcher::logging
