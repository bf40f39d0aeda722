#include "quenmar/launcher/platform/processes.hpp"

#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <deque>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "quenmar/launcher/platform/programs.hpp"
#include "quenmar/launcher/state/game_session.hpp"
#include "quenmar/testing/fixtures.hpp"

namespace platform = quenmar::launcher::platform;
namespace state = quenmar::launcher::state;
using platform::RuntimeError;
using Kind = RuntimeError::Kind;
using namespace std::chrono_literals;

namespace {

// ---------------------------------------------------------------------------------------------
// A scripted process table: processes with the answers the system would give for them.

struct Scripted {
  std::uint32_t id = 0;
  std::uint32_t parent = 0;
  std::string name;
  std::expected<std::filesystem::path, RuntimeError> image = std::filesystem::path();
  std::optional<RuntimeError> open_error = std::nullopt;
  std::optional<RuntimeError> terminate_error = std::nullopt;
  bool survives_termination = false;
};

class ScriptedTable : public platform::ProcessTable {
 public:
  std::vector<Scripted> processes;
  std::uint32_t own_id = 1;
  std::optional<RuntimeError> snapshot_error;
  // Snapshots after this many fail with snapshot_error_later.
  int snapshots_before_failure = -1;
  RuntimeError snapshot_error_later = RuntimeError::inspection_failed();

  int snapshots = 0;
  std::vector<std::uint32_t> terminated;
  std::vector<std::chrono::milliseconds> waits;

  std::expected<std::vector<platform::ProcessSnapshotEntry>, RuntimeError> snapshot() override {
    ++snapshots;
    if (snapshot_error) return std::unexpected(*snapshot_error);
    if (snapshots_before_failure >= 0 && snapshots > snapshots_before_failure) {
      return std::unexpected(snapshot_error_later);
    }
    std::vector<platform::ProcessSnapshotEntry> entries;
    for (const Scripted& p : processes) {
      if (!ended(p.id)) entries.push_back({p.id, p.parent, p.name});
    }
    return entries;
  }

  std::expected<std::unique_ptr<platform::ProcessHandle>, RuntimeError> open(std::uint32_t id,
                                                                             platform::ProcessAccess) override {
    for (Scripted& p : processes) {
      if (p.id != id || ended(id)) continue;
      if (p.open_error) return std::unexpected(*p.open_error);
      return std::make_unique<Handle>(*this, p);
    }
    return std::unexpected(RuntimeError::process_exited());
  }

  std::uint32_t current_process_id() const override { return own_id; }

 private:
  bool ended(std::uint32_t id) const { return std::ranges::find(terminated, id) != terminated.end(); }

  class Handle : public platform::ProcessHandle {
   public:
    Handle(ScriptedTable& table, Scripted& process) : table_(table), process_(process) {}
    std::expected<std::filesystem::path, RuntimeError> image_path() override { return process_.image; }
    std::expected<void, RuntimeError> terminate() override {
      if (process_.terminate_error) return std::unexpected(*process_.terminate_error);
      if (!process_.survives_termination) table_.terminated.push_back(process_.id);
      return {};
    }
    std::expected<bool, RuntimeError> wait_for_exit(std::chrono::milliseconds timeout) override {
      table_.waits.push_back(timeout);
      return !process_.survives_termination;
    }

   private:
    ScriptedTable& table_;
    Scripted& process_;
  };
};

// A chain launched(100) -> 201 -> 202 -> ... -> game, where the game's parent chain reaches the
// launched process after `ancestors` steps.
std::vector<Scripted> chain_to_game(std::uint32_t game_id, int ancestors) {
  std::vector<Scripted> chain{{100, 50, "samp.exe"}};
  std::uint32_t parent = 100;
  for (int i = 1; i < ancestors; ++i) {
    chain.push_back({static_cast<std::uint32_t>(200 + i), parent, "cmd.exe"});
    parent = 200 + i;
  }
  chain.push_back({game_id, parent, "gta_sa.exe"});
  return chain;
}

TEST(RuntimeErrorTest, CodesAndSystemErrorMapping) {
  EXPECT_EQ(RuntimeError::access_denied().code(), "RUNTIME_ACCESS_DENIED");
  EXPECT_EQ(RuntimeError::process_exited().code(), "RUNTIME_PROCESS_EXITED");
  EXPECT_EQ(RuntimeError::input_invalid().code(), "RUNTIME_INPUT_INVALID");
  EXPECT_EQ(RuntimeError::evidence_limit_exceeded().code(), "RUNTIME_EVIDENCE_LIMIT_EXCEEDED");
  EXPECT_EQ(RuntimeError::inspection_failed().to_string(), "RUNTIME_INSPECTION_FAILED");

  const std::vector<std::pair<std::uint32_t, Kind>> windows{
      {5, Kind::AccessDenied}, {87, Kind::ProcessExited}, {6, Kind::InspectionFailed}, {18, Kind::InspectionFailed}};
  for (auto [error, kind] : windows) EXPECT_EQ(RuntimeError::from_windows_error(error).kind(), kind) << error;
  const std::vector<std::pair<int, Kind>> posix{{EACCES, Kind::AccessDenied},
                                                {EPERM, Kind::AccessDenied},
                                                {ESRCH, Kind::ProcessExited},
                                                {ENOENT, Kind::ProcessExited},
                                                {EIO, Kind::InspectionFailed}};
  for (auto [error, kind] : posix) EXPECT_EQ(RuntimeError::from_errno(error).kind(), kind) << error;
}

TEST(PathCompareTest, ComparisonKey) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"C:/Games/GTA San Andreas/GTA_SA.EXE", R"(c:\games\gta san andreas\gta_sa.exe)"},
      {R"(\\?\C:\Games\gta_sa.exe)", R"(c:\games\gta_sa.exe)"},
      {"//?/C:/Games/gta_sa.exe", R"(c:\games\gta_sa.exe)"},
      {R"(\\?\UNC\Server\Share\gta_sa.exe)", R"(\\server\share\gta_sa.exe)"},
      {R"(\\?\unc\Server\Share\x)", R"(\\server\share\x)"},
      {R"(\\Server\Share\x)", R"(\\server\share\x)"},
      // Full Unicode mapping, not just ASCII: Ä, the Greek capital sigma at a word's end, and the
      // dotted capital I, which lower-cases to two code points.
      {"C:\\Juegos\\ÄRGER\\ΟΔΟΣ\\İ.exe", "c:\\juegos\\ärger\\οδος\\i\xCC\x87.exe"},
      // A byte that is not UTF-8 becomes U+FFFD.
      {"C:\\a\xFF.exe", "c:\\a\xEF\xBF\xBD.exe"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(platform::normalize_path_for_compare(path), key) << path;

  EXPECT_TRUE(platform::paths_equal_normalized(R"(\\?\C:\Games\gta_sa.exe)", "c:/games/GTA_SA.exe"));
  EXPECT_FALSE(platform::paths_equal_normalized(R"(C:\Games\gta_sa.exe)", R"(C:\Games\gta_sa.exe\)"));
  EXPECT_FALSE(platform::paths_equal_normalized(R"(C:\Games\gta_sa.exe)", R"(D:\Games\gta_sa.exe)"));
}

TEST(ExecutableNameTest, EqualIgnoringAsciiCaseOnly) {
  EXPECT_TRUE(platform::executable_name_matches("GTA_SA.EXE", "gta_sa.exe"));
  EXPECT_FALSE(platform::executable_name_matches("gta_sa.exe ", "gta_sa.exe"));
  EXPECT_FALSE(platform::executable_name_matches("gta_sa.ex", "gta_sa.exe"));
  // Only A-Z fold: É and é differ, and '@' (0x40) is not '`' (0x60).
  EXPECT_FALSE(platform::executable_name_matches("JUEGO\xC3\x89.exe", "juego\xC3\xA9.exe"));
  EXPECT_FALSE(platform::executable_name_matches("@.exe", "`.exe"));

  const std::vector<std::pair<std::string, std::optional<std::string>>> names{{R"(C:\Games\gta_sa.exe)", "gta_sa.exe"},
                                                                              {"/opt/game/gta_sa.exe", "gta_sa.exe"},
                                                                              {"C:\\Games/", "Games"},
                                                                              {"gta_sa.exe", "gta_sa.exe"},
                                                                              {"", std::nullopt},
                                                                              {"C:\\Games\\..", std::nullopt},
                                                                              {"/", std::nullopt}};
  for (const auto& [path, name] : names) EXPECT_EQ(platform::path_file_name(path), name) << path;
}

TEST(FindDescendantTest, ParentChainsOnScriptedTables) {
  struct Case {
    const char* what;
    std::vector<Scripted> processes;
    std::optional<std::uint32_t> found;
  };
  std::vector<Case> cases{
      {"started directly", chain_to_game(300, 1), 300},
      {"through cmd.exe", chain_to_game(300, 2), 300},
      {"the launched process as the 16th ancestor", chain_to_game(300, 16), 300},
      {"the launched process as the 17th ancestor", chain_to_game(300, 17), std::nullopt},
  };
  {
    // An earlier session's game, not a descendant, with a lower id than the new one.
    auto processes = chain_to_game(300, 2);
    processes.push_back({90, 40, "gta_sa.exe"});
    processes.push_back({40, 0, "explorer.exe"});
    cases.push_back({"an unrelated copy", processes, 300});
    processes.push_back({250, 100, "GTA_SA.EXE"});
    cases.push_back({"two descendants", processes, 250});
  }
  cases.push_back(
      {"a process listed as its own parent", {{100, 1, "samp.exe"}, {300, 300, "gta_sa.exe"}}, std::nullopt});
  cases.push_back({"a cycle", {{100, 1, "samp.exe"}, {300, 301, "gta_sa.exe"}, {301, 300, "cmd.exe"}}, std::nullopt});
  cases.push_back({"a parent not listed", {{100, 1, "samp.exe"}, {300, 299, "gta_sa.exe"}}, std::nullopt});
  cases.push_back({"the wrong name", {{100, 1, "samp.exe"}, {300, 100, "gta_sa.exe.bak"}}, std::nullopt});

  for (const Case& c : cases) {
    ScriptedTable table;
    table.processes = c.processes;
    auto found = platform::find_descendant_process(100, "gta_sa.exe", 16384, table);
    ASSERT_TRUE(found.has_value()) << c.what;
    EXPECT_EQ(*found, c.found) << c.what;
  }
}

TEST(FindDescendantTest, InputAndSnapshotLimits) {
  struct Refused {
    std::uint32_t launched;
    std::string name;
    std::size_t limit;
  };
  const std::vector<Refused> refused{{0, "gta_sa.exe", 16384},
                                     {100, "gta_sa.exe", 0},
                                     {100, "gta_sa.exe", 16385},
                                     {100, "", 16384},
                                     {100, std::string(261, 'a'), 16384}};
  for (const Refused& r : refused) {
    ScriptedTable table;
    auto result = platform::find_descendant_process(r.launched, r.name, r.limit, table);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), RuntimeError::input_invalid());
    EXPECT_EQ(table.snapshots, 0);
  }
  {
    ScriptedTable table;
    EXPECT_TRUE(platform::find_descendant_process(100, std::string(260, 'a'), 1, table).has_value());
  }

  // The launch's limit: a snapshot of exactly 16,384 processes is searched, one more is refused.
  ScriptedTable table;
  table.processes = chain_to_game(300, 1);
  for (std::uint32_t id = 1000; table.processes.size() < 16384; ++id) table.processes.push_back({id, 1, "svchost.exe"});
  auto full = platform::find_descendant_process(100, "gta_sa.exe", 16384, table);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(*full, 300u);
  table.processes.push_back({99999, 1, "svchost.exe"});
  auto over = platform::find_descendant_process(100, "gta_sa.exe", 16384, table);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), RuntimeError::evidence_limit_exceeded());

  table.snapshot_error = RuntimeError::access_denied();
  EXPECT_EQ(platform::find_descendant_process(100, "gta_sa.exe", 16384, table).error(), RuntimeError::access_denied());
}

TEST(TerminateProcessesNamedTest, CountsEachCopyByWhatHappenedToIt) {
  ScriptedTable table;
  table.own_id = 7;
  table.processes = {
      {7, 1, "gta_sa.exe", "C:/Quenmar/gta_sa.exe"},                                     // the launcher itself
      {10, 1, "gta_sa.exe", "C:/Games/gta_sa.exe"},                                      // ends
      {11, 1, "GTA_SA.EXE", "C:/Other/GTA_SA.EXE", {}, {}, true},                        // protected
      {12, 1, "gta_sa.exe", "C:/Games/gta_sa.exe", RuntimeError::process_exited()},      // exits first
      {13, 1, "gta_sa.exe", "C:/Windows/notepad.exe"},                                   // id reused
      {14, 1, "gta_sa.exe", "C:/Games/gta_sa.exe", RuntimeError::access_denied()},       // denied, runs
      {15, 1, "gta_sa.exe", std::unexpected(RuntimeError::access_denied())},             // image unreadable
      {16, 1, "gta_sa.exe", "C:/Games/gta_sa.exe", {}, RuntimeError::process_exited()},  // gone meanwhile
      {17, 1, "samp.exe", "C:/Games/samp.exe"},                                          // other name
  };
  auto summary = platform::terminate_processes_named("gta_sa.exe", table);
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(*summary, (platform::TerminationSummary{1, 3}));
  EXPECT_EQ(table.terminated, std::vector<std::uint32_t>{10});
  for (auto wait : table.waits) EXPECT_EQ(wait, 5000ms);

  // A copy whose liveness cannot be told counts as still running.
  ScriptedTable unsure;
  unsure.processes = {{10, 1, "gta_sa.exe", "C:/Games/gta_sa.exe", RuntimeError::access_denied()}};
  unsure.snapshots_before_failure = 1;
  EXPECT_EQ(platform::terminate_processes_named("gta_sa.exe", unsure).value(), (platform::TerminationSummary{0, 1}));
}

TEST(TerminateProcessesNamedTest, RefusesBadNamesAndFailedSnapshots) {
  for (std::string name : {"", "C:\\Games\\gta_sa.exe", "games/gta_sa.exe"}) {
    ScriptedTable table;
    table.processes = {{10, 1, name, name}};
    auto result = platform::terminate_processes_named(name, table);
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_EQ(result.error(), RuntimeError::input_invalid());
    EXPECT_EQ(table.snapshots, 0);
  }
  ScriptedTable table;
  table.processes = {{10, 1, "gta_sa.exe", "C:/Games/gta_sa.exe"}};
  table.snapshot_error = RuntimeError::inspection_failed();
  EXPECT_EQ(platform::terminate_processes_named("gta_sa.exe", table).error(), RuntimeError::inspection_failed());
  EXPECT_TRUE(table.terminated.empty());
}

TEST(TerminateProcessTest, RefusalsAndFailuresOnScriptedTable) {
  ScriptedTable table;
  table.own_id = 7;
  table.processes = {{7, 1, "launcher"},
                     {10, 1, "gta_sa.exe"},
                     {11, 1, "gta_sa.exe", {}, {}, {}, true},
                     {12, 1, "gta_sa.exe", {}, RuntimeError::access_denied()},
                     {13, 1, "gta_sa.exe", {}, {}, RuntimeError::access_denied()}};
  const std::vector<std::pair<std::uint32_t, std::optional<RuntimeError>>> cases{
      {0, RuntimeError::input_invalid()},      {7, RuntimeError::input_invalid()},  {10, std::nullopt},
      {10, RuntimeError::process_exited()},  // now gone
      {11, RuntimeError::inspection_failed()}, {12, RuntimeError::access_denied()}, {13, RuntimeError::access_denied()},
      {99, RuntimeError::process_exited()}};
  for (const auto& [id, error] : cases) {
    auto result = platform::terminate_process(id, table);
    if (error) {
      ASSERT_FALSE(result.has_value()) << id;
      EXPECT_EQ(result.error(), *error) << id;
    } else {
      EXPECT_TRUE(result.has_value()) << id;
    }
  }
  EXPECT_EQ(table.terminated, std::vector<std::uint32_t>{10});
  for (auto wait : table.waits) EXPECT_EQ(wait, 5000ms);

  EXPECT_EQ(platform::is_process_alive(0, table), false);
  EXPECT_EQ(table.snapshots, 0);
  EXPECT_EQ(platform::is_process_alive(11, table), true);
  EXPECT_EQ(platform::is_process_alive(10, table), false);
}

TEST(IsExecutableRunningTest, ComparesImagePathsByKey) {
  const std::filesystem::path game = "C:/Games/GTA San Andreas/GTA_SA.EXE";
  struct Case {
    const char* what;
    std::vector<Scripted> processes;
    bool running;
  };
  const std::vector<Case> cases{
      {"the same file", {{10, 1, "gta_sa.exe", R"(c:\games\gta san andreas\gta_sa.exe)"}}, true},
      {"reported in verbatim form", {{10, 1, "gta_sa.exe", R"(\\?\C:\Games\GTA San Andreas\gta_sa.exe)"}}, true},
      {"a copy in another folder", {{10, 1, "gta_sa.exe", R"(C:\Backup\gta_sa.exe)"}}, false},
      {"an unreadable copy", {{10, 1, "gta_sa.exe", std::unexpected(RuntimeError::access_denied())}}, true},
      {"a copy gone before it was opened", {{10, 1, "gta_sa.exe", {}, RuntimeError::process_exited()}}, true},
      {"another name with the same image", {{10, 1, "samp.exe", R"(c:\games\gta san andreas\gta_sa.exe)"}}, false},
      {"nothing", {}, false},
  };
  for (const Case& c : cases) {
    ScriptedTable table;
    table.processes = c.processes;
    EXPECT_EQ(platform::is_executable_running(game, table), c.running) << c.what;
  }
  ScriptedTable table;
  for (const char* no_file_name : {"", "C:\\Games\\.."}) {
    EXPECT_EQ(platform::is_executable_running(no_file_name, table).error(), RuntimeError::input_invalid());
  }
  table.snapshot_error = RuntimeError::access_denied();
  EXPECT_EQ(platform::is_executable_running(game, table).error(), RuntimeError::access_denied());
}

TEST(IsGameRunningTest, AnswersYesInDoubt) {
  const std::filesystem::path folder = R"(C:\Games\GTA)";
  {
    ScriptedTable table;
    EXPECT_FALSE(platform::is_game_running(false, folder, table));
    table.processes = {{10, 1, "gta_sa.exe", R"(C:\Games\GTA\gta_sa.exe)"}};
    EXPECT_TRUE(platform::is_game_running(false, folder, table));
    table.processes = {{10, 1, "gta_sa.exe", R"(C:\Other\gta_sa.exe)"}};
    EXPECT_FALSE(platform::is_game_running(false, folder, table));
    table.processes = {{10, 1, "gta_sa.exe", std::unexpected(RuntimeError::inspection_failed())}};
    EXPECT_TRUE(platform::is_game_running(false, folder, table));
    table.processes.clear();
    table.snapshot_error = RuntimeError::inspection_failed();
    EXPECT_TRUE(platform::is_game_running(false, folder, table));
  }
  {
    // A known session counts even when its game has already exited.
    ScriptedTable table;
    EXPECT_TRUE(platform::is_game_running(true, folder, table));
    EXPECT_EQ(table.snapshots, 0);
  }
}

TEST(IsGameRunningTest, SessionSlotCountsWhenStoredOrPoisoned) {
  using Slot = state::Guarded<std::optional<state::GameSession>>;
  Slot empty("SECURITY_SESSION_LOCK_FAILED");
  EXPECT_FALSE(state::game_session_active(empty));
  Slot stored("SECURITY_SESSION_LOCK_FAILED", state::GameSession{});
  EXPECT_TRUE(state::game_session_active(stored));
  EXPECT_TRUE(stored.lock().has_value());  // released again
  Slot poisoned("SECURITY_SESSION_LOCK_FAILED");
  poisoned.poison();
  EXPECT_TRUE(state::game_session_active(poisoned));
}

// ---------------------------------------------------------------------------------------------
// The system table on real child processes. Every name used is unique to this test process, so
// nothing else running on the machine is touched.

// The system table showing only this test's own descendants: for checks bound to a fixed name,
// which other programs on the machine may also run.
class DescendantsTable : public platform::ProcessTable {
 public:
  std::expected<std::vector<platform::ProcessSnapshotEntry>, RuntimeError> snapshot() override {
    auto entries = system().snapshot();
    if (!entries) return entries;
    std::map<std::uint32_t, std::uint32_t> parent_of;
    for (const auto& e : *entries) parent_of[e.process_id] = e.parent_process_id;
    const auto self = static_cast<std::uint32_t>(::getpid());
    std::erase_if(*entries, [&](const platform::ProcessSnapshotEntry& e) {
      std::uint32_t p = e.parent_process_id;
      for (int step = 0; step < 64 && p != 0 && p != self; ++step) p = parent_of.contains(p) ? parent_of[p] : 0;
      return p != self;
    });
    return entries;
  }
  std::expected<std::unique_ptr<platform::ProcessHandle>, RuntimeError> open(std::uint32_t id,
                                                                             platform::ProcessAccess access) override {
    return system().open(id, access);
  }
  std::uint32_t current_process_id() const override { return system().current_process_id(); }

 private:
  static platform::ProcessTable& system() { return platform::system_process_table(); }
};

class SystemProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Orphaned grandchildren come back to this process, so that TearDown finds and reaps them.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // The stand-in runner runs a "Windows program" (a shell script whose first line, "MZ=1", is
    // an assignment) in its own process, marking it the way a runner must.
    write(dir_ / "runner",
          "#!/bin/sh\nQUENMAR_WINDOWS_IMAGE=\"$$:$1\"\nexport QUENMAR_WINDOWS_IMAGE\nexec /bin/sh \"$@\"\n");
    std::filesystem::permissions(dir_ / "runner", std::filesystem::perms::owner_all);
    ::setenv("QUENMAR_WINDOWS_RUNNER", (dir_ / "runner").c_str(), 1);
  }

  void TearDown() override {
    // End everything this test started, grandchildren included.
    DescendantsTable own;
    if (auto entries = own.snapshot()) {
      for (const auto& e : *entries) ::kill(static_cast<pid_t>(e.process_id), SIGKILL);
    }
    for (auto& child : children_) child.wait_for_exit(5s);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      pid_t reaped = ::waitpid(-1, nullptr, WNOHANG);
      if (reaped < 0) break;  // no children left
      if (reaped == 0) std::this_thread::sleep_for(10ms);
    }
  }

  static void write(const std::filesystem::path& path, const std::string& text) {
    quenmar::fixtures::write_file(path, text);
  }

  // A "Windows program" with the given shell body.
  std::filesystem::path windows_program(const std::string& name, const std::string& body) {
    write(dir_ / name, "MZ=1\n" + body);
    return dir_ / name;
  }

  // A "Windows program" that, once it has run `prelude`, creates its ready file and waits. It
  // executes nothing more after that, so from then on its process is what the table reports.
  std::filesystem::path waiting_program(const std::string& name, const std::string& prelude = "") {
    return windows_program(name, prelude + "touch '" + ready_file(name).string() + "'\nsleep 60\n");
  }
  std::filesystem::path ready_file(const std::string& name) const { return dir_ / (name + ".ready"); }
  bool wait_ready(const std::string& name) {
    bool ready = eventually([&] { return std::filesystem::exists(ready_file(name)); });
    std::filesystem::remove(ready_file(name));
    return ready;
  }

  // A native program: a copy of sleep under another name.
  std::filesystem::path native_program(const std::string& name) {
    std::filesystem::copy_file("/bin/sleep", dir_ / name, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(dir_ / name, std::filesystem::perms::owner_all);
    return dir_ / name;
  }

  platform::StartedProcess& start(const std::filesystem::path& program, std::vector<std::string> args = {}) {
    auto started = platform::start_program(program, args);
    if (!started) throw std::runtime_error(started.error().message);
    children_.push_back(std::move(*started));
    return children_.back();
  }

  static bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 400; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }

  static std::optional<platform::ProcessSnapshotEntry> listed(std::uint32_t id) {
    auto entries = platform::system_process_table().snapshot();
    if (!entries) return std::nullopt;
    for (const auto& e : *entries) {
      if (e.process_id == id) return e;
    }
    return std::nullopt;
  }

  std::string unique(const std::string& suffix) { return "q" + std::to_string(::getpid()) + suffix; }

  // Removed after TearDown has ended every program started from it.
  quenmar::fixtures::TempDir scratch_;
  std::filesystem::path dir_ = scratch_.path();
  // A deque keeps references to earlier children valid.
  std::deque<platform::StartedProcess> children_;
};

TEST_F(SystemProcessesTest, NamesAndImagePathsOfRealProcesses) {
  const auto self = static_cast<std::uint32_t>(::getpid());
  // A Windows program that also starts a native child: the child inherits the program's marker
  // but must be seen as what it runs.
  const std::string game_name = unique("-game.exe");
  const auto game = waiting_program(game_name, "sleep 60 &\n");
  const auto native = native_program("a-native-program-with-a-long-name");
  const std::uint32_t game_id = start(game).process_id();
  const std::uint32_t native_id = start(native, {"60"}).process_id();
  ASSERT_TRUE(wait_ready(game_name));

  auto game_entry = listed(game_id);
  ASSERT_TRUE(game_entry);
  EXPECT_EQ(*game_entry, (platform::ProcessSnapshotEntry{game_id, self, game_name}));
  auto native_entry = listed(native_id);
  ASSERT_TRUE(native_entry);
  EXPECT_EQ(*native_entry, (platform::ProcessSnapshotEntry{native_id, self, "a-native-program-with-a-long-name"}));

  // Until the child has executed sleep it is a copy of the shell; never the program itself.
  bool child_named_as_program = false;
  ASSERT_TRUE(eventually([&] {
    auto entries = platform::system_process_table().snapshot();
    bool sleeping = false;
    for (const auto& e : entries.value()) {
      if (e.parent_process_id != game_id) continue;
      child_named_as_program |= e.executable_name == game_name;
      sleeping |= e.executable_name == "sleep";
    }
    return sleeping;
  }));
  EXPECT_FALSE(child_named_as_program);

  EXPECT_EQ(platform::open_process_image_path(game_id).value(), game);
  EXPECT_EQ(platform::open_process_image_path(native_id).value(), native);
  // The question for one name looks closely only at processes that may run it: the game is
  // known by its mark, also the second time (what the first look learnt is kept), and the
  // native program by the first 15 bytes of its name, which is all its kernel name holds.
  for (int ask = 0; ask < 2; ++ask) {
    EXPECT_EQ(platform::is_executable_running(game), true);
    EXPECT_EQ(platform::is_executable_running(native), true);
  }
  EXPECT_EQ(platform::is_executable_running(dir_ / "elsewhere" / game_name), false);
  EXPECT_EQ(platform::is_executable_running(dir_ / "a-native-program-with-a-different-name"), false);
  EXPECT_EQ(platform::is_process_alive(game_id), true);

  // A running program whose file was removed still runs that path.
  std::filesystem::remove(native);
  EXPECT_EQ(listed(native_id)->executable_name, "a-native-program-with-a-long-name");
  EXPECT_EQ(platform::open_process_image_path(native_id).value(), native);
}

TEST_F(SystemProcessesTest, FindsTheGameStartedBelowTheClientUpToSixteenAncestors) {
  // samp.exe -> sh hop (depth times) -> game.exe through the runner. The game's ancestors are
  // the hops and samp.exe: samp.exe is ancestor number hops + 1.
  write(dir_ / "hop",
        "n=$1\nif [ \"$n\" -gt 1 ]; then /bin/sh \"$0\" $((n - 1)) & wait\n"
        "else \"$QUENMAR_WINDOWS_RUNNER\" \"$GAME\" & wait; fi\n");
  for (int ancestors : {16, 17}) {
    const std::string tag = std::to_string(ancestors);
    const std::string game_name = unique("-game-" + tag + ".exe");
    const auto game = waiting_program(game_name);
    const auto samp =
        windows_program("samp-" + tag + ".exe", "GAME='" + game.string() + "' /bin/sh '" + (dir_ / "hop").string() +
                                                    "' " + std::to_string(ancestors - 1) + " & wait\n");
    // A copy of the game from an earlier session, not below the client, with a lower id.
    const std::uint32_t stray = start(game).process_id();
    ASSERT_TRUE(wait_ready(game_name));

    const std::uint32_t samp_id = start(samp).process_id();
    ASSERT_TRUE(wait_ready(game_name)) << ancestors;
    auto found = platform::find_descendant_process(samp_id, game.filename().string(), 16384);
    ASSERT_TRUE(found.has_value()) << found.error().to_string();
    if (ancestors == 16) {
      ASSERT_TRUE(found->has_value());
      EXPECT_NE(**found, stray);
      EXPECT_EQ(platform::open_process_image_path(**found).value(), game);
      EXPECT_TRUE(platform::paths_equal_normalized(platform::open_process_image_path(**found).value(), game));
    } else {
      EXPECT_EQ(*found, std::nullopt);
    }
  }
}

TEST_F(SystemProcessesTest, TerminatesRealProcessesAndCountsEndedOnesAsGone) {
  const auto program = native_program(unique(".exe"));
  platform::StartedProcess& first = start(program, {"60"});
  platform::StartedProcess& second = start(program, {"60"});
  const std::uint32_t first_id = first.process_id();

  auto summary = platform::terminate_processes_named(program.filename().string());
  ASSERT_TRUE(summary.has_value()) << summary.error().to_string();
  EXPECT_EQ(*summary, (platform::TerminationSummary{2, 0}));
  // Not reaped yet: zombies, which count as gone.
  EXPECT_EQ(platform::is_process_alive(first_id), false);
  EXPECT_EQ(platform::terminate_process(first_id).error(), RuntimeError::process_exited());
  EXPECT_EQ(platform::open_process_image_path(first_id).error(), RuntimeError::process_exited());
  EXPECT_EQ(first.wait_for_exit(5s), 128 + SIGKILL);
  EXPECT_EQ(second.wait_for_exit(5s), 128 + SIGKILL);
  // Reaped: the id names nothing.
  EXPECT_EQ(platform::terminate_process(first_id).error(), RuntimeError::process_exited());
  EXPECT_EQ(platform::is_process_alive(first_id), false);

  platform::StartedProcess& third = start(program, {"60"});
  EXPECT_TRUE(platform::terminate_process(third.process_id()).has_value());
  EXPECT_EQ(platform::is_process_alive(third.process_id()), false);
  EXPECT_EQ(third.wait_for_exit(5s), 128 + SIGKILL);
  EXPECT_EQ(platform::terminate_processes_named(program.filename().string()).value(), (platform::TerminationSummary{}));
}

TEST_F(SystemProcessesTest, AProcessWhoseImageCannotBeReadCountsAsRunning) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to look at a process as another user";
  // Short enough that the kernel's own (cut) name still holds all of it.
  const auto program = native_program(unique(".exe"));
  platform::StartedProcess& target = start(program, {"60"});
  const std::string name = program.filename().string();

  // Look at it as an unprivileged user, who may see that it runs but not what it runs.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t checker = ::fork();
  ASSERT_GE(checker, 0);
  if (checker == 0) {
    ::close(report[0]);
    int answers[4] = {-1, -1, -1, -1};
    if (::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
        ::setresuid(65534, 65534, 65534) == 0) {
      auto image = platform::open_process_image_path(target.process_id());
      answers[0] = image ? 0 : static_cast<int>(image.error().kind());
      auto running = platform::is_executable_running(program);
      answers[1] = running ? int(*running) : -2;
      auto summary = platform::terminate_processes_named(name);
      answers[2] = summary ? int(summary->terminated) : -2;
      answers[3] = summary ? int(summary->still_running) : -2;
    }
    ssize_t ignored = ::write(report[1], answers, sizeof answers);
    (void)ignored;
    ::_exit(0);
  }
  ::close(report[1]);
  int answers[4] = {};
  ASSERT_EQ(::read(report[0], answers, sizeof answers), static_cast<ssize_t>(sizeof answers));
  ::close(report[0]);
  ::waitpid(checker, nullptr, 0);

  EXPECT_EQ(answers[0], static_cast<int>(Kind::AccessDenied));
  EXPECT_EQ(answers[1], 1) << "is_executable_running";
  EXPECT_EQ(answers[2], 0) << "terminated";
  EXPECT_EQ(answers[3], 1) << "still running";
  EXPECT_EQ(platform::is_process_alive(target.process_id()), true);
  EXPECT_EQ(platform::terminate_processes_named(name).value(), (platform::TerminationSummary{1, 0}));
}

// What the table learnt of a process is kept from one question to the next: a process that
// executes another program in between is seen as that program the next time, and one that has
// ended is not seen at all.
TEST_F(SystemProcessesTest, AProcessThatExecutesAProgramBetweenTwoQuestionsIsSeenAsIt) {
  const auto later = native_program(unique("-later"));
  const std::filesystem::path go = dir_ / "go";
  write(dir_ / "starter", "#!/bin/sh\ntouch '" + ready_file("starter").string() + "'\nwhile [ ! -e '" + go.string() +
                              "' ]; do sleep 0.02; done\nexec '" + later.string() + "' 60\n");
  std::filesystem::permissions(dir_ / "starter", std::filesystem::perms::owner_all);
  platform::StartedProcess& started = start(dir_ / "starter");
  ASSERT_TRUE(wait_ready("starter"));
  EXPECT_EQ(platform::is_executable_running(later), false);
  write(go, "");
  EXPECT_TRUE(eventually([&] { return platform::is_executable_running(later) == true; }));
  ASSERT_TRUE(platform::terminate_process(started.process_id()).has_value());
  EXPECT_EQ(started.wait_for_exit(5s), 128 + SIGKILL);
  EXPECT_EQ(platform::is_executable_running(later), false);
}

// Questions asked one after another, with nothing started in between, are answered without
// listing /proc again: a process already running is seen by every one of them, whether or not
// its name is the one asked for, and one that has ended by none.
TEST_F(SystemProcessesTest, QuestionsInARowSeeWhatRunsUntilItEnds) {
  const auto game = native_program(unique("-game"));
  const auto other = native_program(unique("-other"));
  platform::StartedProcess& running = start(game, {"60"});
  start(other, {"60"});
  ASSERT_TRUE(eventually([&] { return platform::is_executable_running(game) == true; }));
  for (const auto& program : {game, other}) {
    for (int i = 0; i < 20; ++i) ASSERT_EQ(platform::is_executable_running(program), true) << program << " " << i;
  }
  ASSERT_TRUE(platform::terminate_process(running.process_id()).has_value());
  EXPECT_EQ(running.wait_for_exit(5s), 128 + SIGKILL);
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(platform::is_executable_running(game), false) << i;
    ASSERT_EQ(platform::is_executable_running(other), true) << i;
  }
}

TEST_F(SystemProcessesTest, GameRunningFromTheFolder) {
  DescendantsTable table;
  const auto game = waiting_program("gta_sa.exe");
  EXPECT_FALSE(platform::is_game_running(false, dir_, table));
  platform::StartedProcess& running = start(game);
  ASSERT_TRUE(wait_ready("gta_sa.exe"));
  EXPECT_TRUE(platform::is_game_running(false, dir_, table));
  EXPECT_FALSE(platform::is_game_running(false, dir_ / "other", table));
  ASSERT_TRUE(platform::terminate_process(running.process_id(), table).has_value());
  EXPECT_FALSE(platform::is_game_running(false, dir_, table));
}

// A kept answer of no game stays right: a shell that executes the game in place (no process is
// started for it), the game ending, a game started anew and one started through the runner are
// each seen.
TEST_F(SystemProcessesTest, AKeptAnswerSeesTheGameExecutedStartedAndEnded) {
  const auto game = native_program("gta_sa.exe");
  const std::filesystem::path go = dir_ / "go";
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  write(dir_ / "starter", "#!/bin/sh\nread line < '" + go.string() + "'\nexec '" + game.string() + "' 60\n");
  std::filesystem::permissions(dir_ / "starter", std::filesystem::perms::owner_all);
  auto kept = [&] {
    return platform::is_game_running(false, dir_, platform::system_process_table(), platform::Look::KeptWhileUnchanged);
  };
  platform::StartedProcess& starter = start(dir_ / "starter");
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(kept()) << i;
  std::ofstream(go) << "go\n";
  EXPECT_TRUE(eventually(kept));
  ASSERT_TRUE(platform::terminate_process(starter.process_id()).has_value());
  EXPECT_EQ(starter.wait_for_exit(5s), 128 + SIGKILL);
  EXPECT_TRUE(eventually([&] { return !kept(); }));
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(kept()) << i;
  platform::StartedProcess& again = start(game, {"60"});
  EXPECT_TRUE(eventually(kept));
  ASSERT_TRUE(platform::terminate_process(again.process_id()).has_value());
  EXPECT_TRUE(eventually([&] { return !kept(); }));

  // Started through the runner, the game is known by its mark alone, look after look.
  std::filesystem::remove(game);
  platform::StartedProcess& marked = start(waiting_program("gta_sa.exe"));
  ASSERT_TRUE(wait_ready("gta_sa.exe"));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(kept()) << i;
  ASSERT_TRUE(platform::terminate_process(marked.process_id()).has_value());
  EXPECT_TRUE(eventually([&] { return !kept(); }));

  // While nothing touches the program, a process started since the last look is looked at,
  // however many others started and ended before it: one that runs the game by its mark alone,
  // without ever opening it, is seen at once.
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(kept()) << i;
  for (int i = 0; i < 30; ++i) {
    auto ended = platform::start_program("/bin/true", {});
    ASSERT_TRUE(ended.has_value());
    ASSERT_EQ(ended->wait_for_exit(5s), 0);
    ASSERT_FALSE(kept()) << i;
  }
  const std::string mark = std::string(platform::kWindowsImageVariable) + "=$$:" + (dir_ / "gta_sa.exe").string();
  platform::StartedProcess& unopened = start("/bin/sh", {"-c", mark + " exec sleep 60"});
  const std::string comm = "/proc/" + std::to_string(unopened.process_id()) + "/comm";
  ASSERT_TRUE(eventually([&] {
    std::string name;
    std::getline(std::ifstream(comm) >> std::ws, name);
    return name == "sleep";
  }));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(kept()) << i;
}

TEST_F(SystemProcessesTest, StartingPrograms) {
  EXPECT_FALSE(platform::start_program(dir_ / "missing", {}).has_value());
  auto exits = platform::start_program("/bin/sh", {"-c", "exit 3"});
  ASSERT_TRUE(exits.has_value());
  EXPECT_EQ(exits->wait_for_exit(5s), 3);

  // The Windows program gets its arguments after its own path, in the working folder given.
  const auto program = windows_program("args.exe", "pwd > out.txt\nprintf '%s|' \"$0\" \"$@\" >> out.txt\n");
  std::filesystem::create_directories(dir_ / "work");
  auto started = platform::start_program(program, {"-c", "127.0.0.1:7777", "-n", "Juan Pérez"}, dir_ / "work");
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(started->wait_for_exit(5s), 0);
  std::ifstream out(dir_ / "work" / "out.txt");
  std::string cwd, args;
  std::getline(out, cwd);
  std::getline(out, args);
  EXPECT_EQ(cwd, (dir_ / "work").string());
  EXPECT_EQ(args, program.string() + "|-c|127.0.0.1:7777|-n|Juan Pérez|");

  ::setenv("QUENMAR_WINDOWS_RUNNER", (dir_ / "no-runner").c_str(), 1);
  EXPECT_FALSE(platform::start_program(program, {}).has_value());
}

}  // namespace
