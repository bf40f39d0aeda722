// Process entry and start-up of the launcher, seen from outside.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>

#include "driver.hpp"

namespace quenmar::e2e {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<fs::path> log_files(const TempHome& home) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(home.local_dir() / "logs", ec)) files.push_back(entry.path());
  return files;
}

// A folder configured in another spelling (as typed into an older version, or by hand) is shown
// from the first snapshot on as the folder's own long spelling; settings.json is left as it is.
TEST(Startup, ConfiguredFolderInAnotherSpellingIsShownAsTheFolder) {
  if (!under_wine()) {
    GTEST_SKIP() << "Windows spellings: Linux names are case-sensitive, have no short forms and keep a final dot";
  }
  TempHome home;
  const fs::path game = home.root() / "juegos" / "GTA San Andreas";
  for (const char* name : {"gta_sa.exe", "samp.exe", "samp.dll"}) write_file(game / name, "MZ");
  const std::string real = launcher_path(game);
  std::string upper = real;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& stored : {upper, windows_short_path(real), real + "."}) {
    SCOPED_TRACE(stored);
    const std::string settings = Json{{"installation", stored}}.dump();
    write_file(home.data_dir() / "settings.json", settings);
    Driver driver(home);
    EXPECT_EQ(driver.call("get_launcher_snapshot")["ok"]["installation"]["path"], real);
    EXPECT_EQ(driver.finish(), 0);
    EXPECT_EQ(read_file(home.data_dir() / "settings.json"), settings);
  }
}

TEST(Startup, ComponentsSwitchIsMatchedByteForByte) {
  struct Case {
    std::vector<std::string> arguments;
    bool helper;
  };
  const std::vector<Case> cases = {
      {{"--quenmar-componentes"}, true},
      {{"--quenmar-componentes", "work", "result.json"}, true},
      {{"--Quenmar-componentes"}, false},
      {{"--quenmar-componentes=1"}, false},
      {{" --quenmar-componentes"}, false},
      {{"--quenmar-componentes "}, false},
      {{"--quenmar-component"}, false},
      {{"other", "--quenmar-componentes"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    TempHome home;
    int status = run_and_wait(headless_program(), c.arguments, home.environment(), std::chrono::seconds(60));
    std::string label = c.arguments.empty() ? "<none>" : c.arguments[0];
    if (c.helper) {
      // The helper mode sets nothing of the application up: no log folder, no state files.
      EXPECT_EQ(status, 64) << label;
      EXPECT_FALSE(fs::exists(home.local_dir() / "logs")) << label;
      EXPECT_FALSE(fs::exists(home.data_dir())) << label;
    } else {
      EXPECT_EQ(status, 0) << label;
      EXPECT_EQ(log_files(home).size(), 1u) << label;
    }
  }
}

// The UTC day now, as the log files are named by it.
std::string utc_day() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm day{};
  gmtime_r(&now, &day);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &day);
  return text;
}

TEST(Startup, FirstLogLineIsTheStartupEvent) {
  TempHome home;
  const std::string first_day = utc_day();
  for (int run = 0; run < 2; ++run) {
    Driver driver(home);
    driver.call("get_launcher_snapshot");
    ASSERT_EQ(driver.finish(), 0);
  }
  const std::string last_day = utc_day();
  auto files = log_files(home);
  std::sort(files.begin(), files.end());
  // Two starts on the same UTC day share the file; two on either side of midnight have one each.
  ASSERT_EQ(files.size(), first_day == last_day ? 1u : 2u) << first_day << " to " << last_day;
  EXPECT_EQ(files.front().filename().string(), "launcher." + first_day + ".log");
  EXPECT_EQ(files.back().filename().string(), "launcher." + last_day + ".log");
  const std::regex startup(
      R"(\{"timestamp":"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z","level":"INFO",)"
      R"("fields":\{"message":"launcher startup","launcher_version":"1\.0\.18"\},"target":"quenmar_launcher::logging"\})");
  // Each line goes to the file of its day: the first of them all is the first start's.
  int startups = 0;
  for (const fs::path& file : files) {
    auto lines = lines_of(read_file(file));
    ASSERT_FALSE(lines.empty()) << file;
    if (file == files.front()) {
      EXPECT_TRUE(std::regex_match(lines[0], startup)) << lines[0];
    }
    for (const auto& line : lines) startups += std::regex_match(line, startup) ? 1 : 0;
  }
  EXPECT_EQ(startups, 2);
}

TEST(Startup, UnreadableVersionStoreStopsStartUp) {
  TempHome home;
  write_file(home.data_dir() / "manifest-state.json", "{not json");
  int status = run_and_wait(headless_program(), {}, home.environment(), std::chrono::seconds(60));
  EXPECT_EQ(status, 101);
  auto files = log_files(home);
  ASSERT_EQ(files.size(), 1u);
  std::string log = read_file(files[0]);
  EXPECT_NE(log.find("launcher startup failed"), std::string::npos) << log;
  // The bad store is left for the player or support to look at.
  EXPECT_EQ(read_file(home.data_dir() / "manifest-state.json"), "{not json");
}

// Two launchers on one profile would each keep their own copy of its state and write it over
// the other's: the second one started says that one is open and ends before it touches anything,
// and every answer the first gave stays recorded.
TEST(Startup, ASecondLauncherOnTheSameProfileEndsAndNoAnswerIsLost) {
  TempHome home;
  Driver first(home);
  ASSERT_TRUE(first.call("set_nickname", {{"nickname", "Juan_Perez"}}).contains("ok"));
  {
    Driver second(home);
    EXPECT_EQ(second.finish(), 101);
    EXPECT_NE(second.stderr_text().find("otro Quenmar Launcher abierto"), std::string::npos) << second.stderr_text();
  }
  ASSERT_TRUE(first.call("set_nickname", {{"nickname", "Ana_Lopez"}}).contains("ok"));
  EXPECT_EQ(first.finish(), 0);

  // Started together, one of them runs and the other ends; what the one that runs answered ok
  // is what the next start finds. A command sent to the one that ended fails to be written.
  struct IgnoredBrokenPipe {
    IgnoredBrokenPipe() { previous = ::signal(SIGPIPE, SIG_IGN); }
    ~IgnoredBrokenPipe() { ::signal(SIGPIPE, previous); }
    void (*previous)(int);
  } ignored;
  std::string last;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    Driver a(home);
    Driver b(home);
    // Both are asked while both are alive: the one that ended at its start did so while the
    // other held the profile.
    std::vector<Driver*> running;
    for (Driver* driver : {&a, &b}) {
      try {
        if (driver->call("get_launcher_snapshot").contains("ok")) running.push_back(driver);
      } catch (const std::runtime_error&) {
      }
    }
    ASSERT_EQ(running.size(), 1u);
    for (int i = 0; i < 15; ++i) {
      const std::string name = "Jugador_" + std::to_string(round) + "_" + std::to_string(i);
      for (Driver* driver : {&a, &b}) {
        try {
          Json answer = driver->call("set_nickname", {{"nickname", name}});
          ASSERT_TRUE(answer.contains("ok")) << answer.dump();
          last = name;
        } catch (const std::runtime_error&) {
          EXPECT_NE(driver, running[0]) << "the launcher that runs stopped answering";
        }
      }
    }
    std::vector<int> statuses{a.finish(), b.finish()};
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<int>{0, 101}));
    Driver next(home);
    EXPECT_EQ(next.call("get_launcher_snapshot")["ok"]["nickname"], last);
    EXPECT_EQ(next.finish(), 0);
  }

  // A launcher killed does not keep the profile from the next one.
  Driver killed(home);
  ASSERT_TRUE(killed.call("get_launcher_snapshot").contains("ok"));
  ASSERT_EQ(::kill(killed.pid(), SIGKILL), 0);
  EXPECT_EQ(killed.finish(), 137);
  Driver after(home);
  EXPECT_EQ(after.call("get_launcher_snapshot")["ok"]["nickname"], last);
  EXPECT_EQ(after.finish(), 0);
}

TEST(Startup, UnusableSettingsGiveDefaultsAndAreKeptAside) {
  TempHome home;
  const std::string bad = "\xEF\xBB\xBF{\"nickname\": \"Juan\"}";
  write_file(home.data_dir() / "settings.json", bad);
  write_file(home.data_dir() / "scan-cache.json", "garbage");
  Driver driver(home);
  EXPECT_EQ(driver.call("get_launcher_snapshot")["ok"]["nickname"], "Player");
  EXPECT_EQ(read_file(home.data_dir() / "settings.json"), bad);  // not written at start-up
  ASSERT_TRUE(driver.call("set_nickname", {{"nickname", "Pedro"}}).contains("ok"));
  EXPECT_EQ(read_file(home.data_dir() / "settings.json.invalid"), bad);
  EXPECT_EQ(read_file(home.data_dir() / "scan-cache.json"), "garbage");
  EXPECT_EQ(driver.finish(), 0);
}

TEST(Startup, StartMinimizedMinimizesMainBeforeTheFirstCommand) {
  for (bool minimized : {true, false}) {
    TempHome home;
    write_file(home.data_dir() / "settings.json",
               std::string("{\"startMinimized\": ") + (minimized ? "true" : "false") + "}");
    Driver driver(home);
    driver.send_raw(R"({"id": 1, "cmd": "get_launcher_snapshot"})");
    auto first = driver.next_line();
    ASSERT_TRUE(first);
    if (minimized) {
      EXPECT_EQ((*first)["window"], "main") << first->dump();
      EXPECT_EQ((*first)["action"], "minimize") << first->dump();
    } else {
      EXPECT_EQ((*first)["id"], 1) << first->dump();
    }
    EXPECT_EQ(driver.finish(), 0);
  }
}

}  // namespace
}  // namespace quenmar::e2e
