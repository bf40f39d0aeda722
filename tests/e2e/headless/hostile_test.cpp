// The headless launcher driven as a hostile user and a faulty machine would: malformed and
// oversized command lines, state files that are FIFOs, devices or links, standard descriptors
// that are closed or full, and many slow commands at once. None of it may crash, hang, lose an
// answer or report a failure as success.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../../peers/game_server/harness.hpp"
#include "driver.hpp"
#include "quenmar/testing/folder_swap.hpp"

extern char** environ;

namespace quenmar::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The peak resident memory of a running process, in MiB.
long peak_memory_mib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  }
  return -1;
}

const std::string kPreferencesTwice =
    R"({"id":7,"cmd":"update_launcher_preferences","args":{"preferences":{"startMinimized":false,)"
    R"("autoUpdate":true,"closeAfterLaunch":false,"discordPresence":true,"autoUpdate":false}}})";

TEST(HostileCommandLines, EachBadLineIsRefusedAndTheNextOneRuns) {
  struct Case {
    const char* label;
    std::string line;
    std::string answer;  // the whole answer line, byte for byte
  };
  const std::string deep = R"({"id":1,"cmd":"get_launcher_snapshot","args":{"x":)" + std::string(100000, '[') +
                           std::string(100000, ']') + "}}";
  const std::vector<Case> cases = {
      {"100,000 nested arrays", deep, R"({"error":"invalid request: JSON nesting is deeper than allowed"})"},
      {"a line over the size limit",
       R"({"id":2,"cmd":"set_nickname","args":{"nickname":")" + std::string(2 * 1024 * 1024, 'a') + R"("}})",
       R"({"error":"invalid request: longer than 1048576 bytes"})"},
      {"32 MiB of brackets", std::string(32 * 1024 * 1024, '['),
       R"({"error":"invalid request: longer than 1048576 bytes"})"},
      {"a raw NUL between two calls",
       std::string(R"({"id":3,"cmd":"get_log_directory"})") + '\0' + R"({"id":4,"cmd":"reset_scan_cache"})",
       R"({"error":"invalid request: NUL byte in the JSON text"})"},
      {"a preference given twice", kPreferencesTwice,
       R"({"id":7,"error":"invalid args `preferences` for command `update_launcher_preferences`: )"
       R"(duplicate field `autoUpdate`"})"},
      {"an argument given twice", R"({"id":8,"cmd":"set_nickname","args":{"nickname":"Ana","nickname":"Eva"}})",
       R"({"id":8,"error":"invalid args `nickname` for command `set_nickname`: duplicate field `nickname`"})"},
      {"the command given twice", R"({"id":9,"cmd":"get_log_directory","cmd":"reset_scan_cache"})",
       R"({"error":"invalid request: repeated member name \"cmd\""})"},
      {"a byte-order mark",
       "\xEF\xBB\xBF"
       R"({"id":10,"cmd":"get_log_directory"})",
       R"({"error":"invalid request: byte-order mark before the JSON value"})"},
  };

  TempHome home;
  Driver driver(home);
  const std::string logs = Json(launcher_path(home.local_dir() / "logs")).dump();
  for (const auto& c : cases) {
    driver.send_raw(c.line);
    EXPECT_EQ(driver.next_raw_line(), c.answer) << c.label;
    // The channel goes on with the next line.
    driver.send_raw(R"({"id":99,"cmd":"get_log_directory"})");
    EXPECT_EQ(driver.next_raw_line(), R"({"id":99,"ok":)" + logs + "}") << c.label;
  }
  // Refused lines cost what one bounded line costs, not what their size or depth would.
  EXPECT_LT(peak_memory_mib(driver.pid()), 256);

  // A large integer id comes back as written, not as a floating-point approximation.
  driver.send_raw(R"({"id":123456789012345678901234567890,"cmd":"get_log_directory"})");
  EXPECT_EQ(driver.next_raw_line(), R"({"id":123456789012345678901234567890,"ok":)" + logs + "}");
  driver.send_raw(R"({"id":1.50,"cmd":"get_log_directory"})");
  EXPECT_EQ(driver.next_raw_line(), R"({"id":1.50,"ok":)" + logs + "}");

  // The refused preferences changed nothing.
  Json snapshot = driver.call("get_launcher_snapshot");
  EXPECT_EQ(snapshot["ok"]["preferences"]["autoUpdate"], true) << snapshot.dump();
  EXPECT_EQ(driver.finish(), 0);
}

// ---- state files -----------------------------------------------------------------------

enum class Plant { Fifo, LinkToDevZero, Oversized };

void plant(const fs::path& path, Plant what) {
  fs::create_directories(path.parent_path());
  switch (what) {
    case Plant::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; break;
    case Plant::LinkToDevZero: fs::create_symlink("/dev/zero", path); break;
    case Plant::Oversized: {
      // Sparse: the size is there without the disk space.
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, off_t{512} * 1024 * 1024), 0);
      ::close(fd);
      break;
    }
  }
}

std::string today_log_name() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char name[64];
  std::strftime(name, sizeof name, "launcher.%Y-%m-%d.log", &utc);
  return name;
}

struct PlantCase {
  std::string file;  // below the data folder, or "logs/<today>" below the local folder
  Plant what;
  int status;  // 0: starts and answers; 101: start-up stops, as for any unreadable file
};

void expect_starts_over_planted_files(const std::vector<PlantCase>& cases) {
  for (const auto& c : cases) {
    TempHome home;
    const bool is_log = c.file.rfind("logs/", 0) == 0;
    plant((is_log ? home.local_dir() : home.data_dir()) / c.file, c.what);
    std::string label = c.file + " as " + std::to_string(static_cast<int>(c.what));
    if (c.status == 0) {
      Driver driver(home);
      Json answer = driver.call("get_launcher_snapshot", Json::object());
      EXPECT_TRUE(answer.contains("ok")) << label << ": " << answer.dump();
      EXPECT_EQ(answer["ok"]["nickname"], "Player") << label;
      EXPECT_EQ(driver.finish(), 0) << label;
    } else {
      EXPECT_EQ(run_and_wait(headless_program(), {}, home.environment(), 20s), c.status) << label;
    }
  }
}

TEST(HostileStateFiles, FifosAndDevicesCountAsUnreadable) {
  QUENMAR_E2E_SKIP_UNDER_WINE(
      "FIFOs and links to devices are Linux fixtures: Wine has no FIFOs and shows a link as "
      "its target");
  const std::string log = "logs/" + today_log_name();
  expect_starts_over_planted_files({
      {"settings.json", Plant::Fifo, 0},
      {"settings.json", Plant::LinkToDevZero, 0},
      {"scan-cache.json", Plant::Fifo, 0},
      {"scan-cache.json", Plant::LinkToDevZero, 0},
      {"paquete-juego.json", Plant::Fifo, 0},
      {"paquete-juego.json", Plant::LinkToDevZero, 0},
      {"manifest-state.json", Plant::Fifo, 101},
      {"manifest-state.json", Plant::LinkToDevZero, 101},
      {log, Plant::Fifo, 101},
      {log, Plant::LinkToDevZero, 101},
  });
}

TEST(HostileStateFiles, HugeFilesCountAsUnreadable) {
  expect_starts_over_planted_files({{"settings.json", Plant::Oversized, 0}});
}

TEST(HostileStateFiles, TheInvalidCopyIsPrivateAndNeverFollowsALink) {
  QUENMAR_E2E_SKIP_UNDER_WINE(
      "symbolic links and POSIX modes: Wine shows a link as its target, and a Windows "
      "program's files get the mode of the umask, not the private one the ACLs give");
  struct Case {
    const char* label;
    bool link;  // settings.json is a link to a private file; else it holds unusable text
  };
  for (const Case c : {Case{"link to a private key", true}, Case{"unusable text", false}}) {
    TempHome home;
    fs::create_directories(home.data_dir());
    const fs::path settings = home.data_dir() / "settings.json";
    const fs::path secret = home.root() / "id_private";
    const std::string unusable = R"({"nickname": "Ana", "nickname": "Eva"})";
    if (c.link) {
      write_file(secret, "PRIVATE KEY");
      fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
      fs::create_symlink(secret, settings);
    } else {
      write_file(settings, unusable);
    }
    ::umask(022);
    Driver driver(home);
    ASSERT_TRUE(driver.call("set_nickname", {{"nickname", "Juan"}}).contains("ok")) << c.label;
    EXPECT_EQ(driver.finish(), 0) << c.label;

    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(settings))) << c.label;
    const fs::path copy = home.data_dir() / "settings.json.invalid";
    if (c.link) {
      EXPECT_FALSE(fs::exists(copy)) << c.label;
      EXPECT_EQ(read_file(secret), "PRIVATE KEY") << c.label;
    } else {
      ASSERT_TRUE(fs::exists(copy)) << c.label;
      EXPECT_EQ(read_file(copy), unusable) << c.label;
      EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
          << c.label;
    }
  }
}

TEST(HostileStateFiles, StaleTemporariesOfOurWritesAreRemovedAtStart) {
  // Where the state files are: the roaming folder (settings.json, the caches, the package and
  // mods records), the local one (registry.json, the page's stores) and its verification caches.
  enum class Folder { Roaming, Local, Verification };
  struct Case {
    std::string name;
    Folder folder;
    bool old;
    bool link;
    bool removed;
  };
  const std::vector<Case> cases = {
      {".tmpAbC123", Folder::Roaming, true, false, true},
      {".tmpLoC456", Folder::Local, true, false, true},
      {".tmpZZZ999", Folder::Verification, true, false, true},
      {".tmpXyZ789", Folder::Roaming, false, false, false},  // may be a write in progress
      {".tmpXyZ788", Folder::Local, false, false, false},
      {".tmpAbC12", Folder::Roaming, true, false, false},
      {".tmpAbC1234", Folder::Local, true, false, false},
      {".tmpAb-123", Folder::Roaming, true, false, false},
      {"notes.tmp", Folder::Local, true, false, false},
      {"registry.json.bak", Folder::Local, true, false, false},
      {".tmpLnK000", Folder::Roaming, true, true, false},  // not a file of ours
  };
  TempHome home;
  const fs::path target = home.root() / "keep-me";
  write_file(target, "kept");
  // The state files the temporaries would have replaced.
  write_file(home.local_dir() / "registry.json", "{}");
  write_file(home.local_dir() / "verificacion/0123456789abcdef.json", "{}");
  auto path_of = [&](const Case& c) {
    switch (c.folder) {
      case Folder::Roaming: return home.data_dir() / c.name;
      case Folder::Local: return home.local_dir() / c.name;
      case Folder::Verification: return home.local_dir() / "verificacion" / c.name;
    }
    return fs::path();
  };
  for (const auto& c : cases) {
    fs::create_directories(path_of(c).parent_path());
    if (c.link) {
      fs::create_symlink(target, path_of(c));
    } else {
      write_file(path_of(c), "partial");
    }
    if (c.old) {
      const std::time_t two_minutes_ago = std::time(nullptr) - 120;
      timespec times[2] = {{two_minutes_ago, 0}, {two_minutes_ago, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, path_of(c).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
  }
  Driver driver(home);
  ASSERT_TRUE(driver.call("get_launcher_snapshot").contains("ok"));
  EXPECT_EQ(driver.finish(), 0);
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(fs::symlink_status(path_of(c))), !c.removed) << c.name;
  }
  EXPECT_EQ(read_file(target), "kept");
  EXPECT_EQ(read_file(home.local_dir() / "registry.json"), "{}");
}

TEST(HostileStateFiles, AVerificationFolderThatIsALinkIsNotCleared) {
  QUENMAR_E2E_SKIP_UNDER_WINE("symbolic links: Wine shows a link as its target");
  TempHome home;
  const fs::path elsewhere = home.root() / "otra-carpeta";
  write_file(elsewhere / ".tmpAbC123", "not ours");
  const std::time_t two_minutes_ago = std::time(nullptr) - 120;
  timespec times[2] = {{two_minutes_ago, 0}, {two_minutes_ago, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (elsewhere / ".tmpAbC123").c_str(), times, 0), 0);
  fs::create_directories(home.local_dir());
  fs::create_directory_symlink(elsewhere, home.local_dir() / "verificacion");
  Driver driver(home);
  ASSERT_TRUE(driver.call("get_launcher_snapshot").contains("ok"));
  EXPECT_EQ(driver.finish(), 0);
  EXPECT_EQ(read_file(elsewhere / ".tmpAbC123"), "not ours");
}

// Stale leftovers of ours put in one of our folders through a descriptor opened on it, never
// through its name, which the swapper may have made a link at any moment.
void put_old_leftover(const fs::path& folder, const char* name) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return;
  const int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0) {
    (void)::write(fd, "nuestro", 7);
    const timespec old[2] = {{std::time(nullptr) - 7200, 0}, {std::time(nullptr) - 7200, 0}};
    (void)::futimens(fd, old);
    ::close(fd);
  }
  ::close(dir);
}

// The start-up clean-up lists the update and verification folders and removes the leftovers it
// found; another program swaps both for links to its own folder, which holds files of the same
// names, thousands of times while the launcher starts again and again: none of them goes.
TEST(HostileStateFiles, FoldersSwappedForLinksWhileTheLauncherStartsLoseNothingOutside) {
  QUENMAR_E2E_SKIP_UNDER_WINE("symbolic links: Wine shows a link as its target");
  TempHome home;
  const fs::path elsewhere = home.root() / "otra-carpeta";
  write_file(elsewhere / "instalador-0123456789abcdef.exe", "not ours");
  write_file(elsewhere / ".tmpAB12CD", "not ours");
  const std::time_t two_hours_ago = std::time(nullptr) - 7200;
  const timespec times[2] = {{two_hours_ago, 0}, {two_hours_ago, 0}};
  for (const char* name : {"instalador-0123456789abcdef.exe", ".tmpAB12CD"})
    ASSERT_EQ(::utimensat(AT_FDCWD, (elsewhere / name).c_str(), times, 0), 0);
  const std::string before = tree_digest(elsewhere);
  const fs::path update = home.local_dir() / "actualizacion", verification = home.local_dir() / "verificacion";
  fs::create_directories(update);
  fs::create_directories(verification);

  constexpr int kStarts = 25;
  int starts = 0;
  std::uint64_t swaps = 0;
  {
    fixtures::FolderSwapper update_swapper(update, elsewhere, 1'000'000);
    fixtures::FolderSwapper verification_swapper(verification, elsewhere, 1'000'000);
    ASSERT_TRUE(update_swapper.wait_for_swaps(1, std::chrono::seconds(30)));
    ASSERT_TRUE(verification_swapper.wait_for_swaps(1, std::chrono::seconds(30)));
    fixtures::run_while_swapping({&update_swapper, &verification_swapper}, kStarts, 20 * kStarts, 1000, [&](int) {
      ++starts;
      put_old_leftover(update, "instalador-0123456789abcdef.exe");
      put_old_leftover(verification, ".tmpAB12CD");
      Driver driver(home);
      EXPECT_TRUE(driver.call("get_launcher_snapshot").contains("ok"));
      EXPECT_EQ(driver.finish(), 0);
    });
    update_swapper.stop();
    verification_swapper.stop();
    swaps = update_swapper.swaps() + verification_swapper.swaps();
  }
  std::printf("starts %d, swaps %llu\n", starts, static_cast<unsigned long long>(swaps));
  // A thousand swaps are asked for; a loaded machine may give the swapping threads fewer turns
  // within the rounds allowed, but the race must have been run.
  EXPECT_GE(swaps, 100u);
  EXPECT_EQ(tree_digest(elsewhere), before);
}

// ---- standard descriptors -----------------------------------------------------------------

struct RunResult {
  int status = -1;
  std::string stderr_text;
};

enum class Output { DevFull, Closed, PipeWithoutReader };

// Runs the driver with `input` on standard input and standard output as given.
RunResult run_with_output(const TempHome& home, const std::string& input, Output output) {
  const fs::path input_file = home.root() / "input.jsonl";
  const fs::path error_file = home.root() / "stderr.txt";
  write_file(input_file, input);
  int pipe_fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input_file.c_str(), O_RDONLY, 0);
  switch (output) {
    case Output::DevFull: posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0); break;
    case Output::Closed: posix_spawn_file_actions_addclose(&actions, 1); break;
    case Output::PipeWithoutReader:
      if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
      posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
      break;
  }
  posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
  for (const auto& [k, v] : home.environment()) env_strings.push_back(k + "=" + v);
  std::vector<char*> env;
  for (auto& s : env_strings) env.push_back(s.data());
  env.push_back(nullptr);
  std::vector<std::string> command = command_line(headless_program(), {});
  std::vector<char*> argv;
  for (auto& part : command) argv.push_back(part.data());
  argv.push_back(nullptr);
  const std::string& program = command[0];
  int pid = -1;
  int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (pipe_fds[0] >= 0) {
    ::close(pipe_fds[0]);  // nobody reads the answers
    ::close(pipe_fds[1]);
  }
  if (spawned != 0) throw std::runtime_error("cannot start " + program);
  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (true) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  result.stderr_text = read_file(error_file);
  return result;
}

struct OutputCase {
  const char* label;
  Output output;
  int status;
  bool reported;  // a line on standard error says the answers were lost
};

void expect_runs_with_output(const std::vector<OutputCase>& cases) {
  const std::string input = R"({"id":1,"cmd":"set_nickname","args":{"nickname":"Juan"}})"
                            "\n"
                            R"({"id":2,"cmd":"get_log_directory"})"
                            "\n";
  for (const auto& c : cases) {
    TempHome home;
    RunResult run = run_with_output(home, input, c.output);
    EXPECT_EQ(run.status, c.status) << c.label << "; stderr: " << run.stderr_text;
    EXPECT_EQ(run.stderr_text.find("writing to standard output failed") != std::string::npos, c.reported)
        << c.label << "; stderr: " << run.stderr_text;
    // The day's log holds log lines only, never an answer written to a reused descriptor.
    for (const auto& entry : fs::directory_iterator(home.local_dir() / "logs")) {
      EXPECT_EQ(read_file(entry.path()).find("\"ok\""), std::string::npos) << c.label;
    }
  }
}

TEST(HostileDescriptors, LostAnswersEndWithAnErrorAndNothingLandsInTheLog) {
  expect_runs_with_output({
      {"standard output on /dev/full", Output::DevFull, 74, true},
      {"standard output a pipe nobody reads", Output::PipeWithoutReader, 74, true},
  });
}

TEST(HostileDescriptors, AStandardOutputClosedAtTheStartIsTheNullDevice) {
  QUENMAR_E2E_SKIP_UNDER_WINE(
      "a descriptor closed before Wine starts is taken by Wine's own files, under the "
      "Windows program's standard output: no Windows process starts that way");
  // Reopened on /dev/null, where writes succeed.
  expect_runs_with_output({{"standard output closed", Output::Closed, 0, false}});
}

// ---- concurrency ----------------------------------------------------------------------------

TEST(HostileConcurrency, ManyServerQueriesShareOneAndStarveNoOtherCommand) {
  auto peer = peers::GameServer::start(nlohmann::json::parse(R"({"i": [{"reply": "silent"}]})"));
  ASSERT_TRUE(peer) << peer.error();
  TempHome home;
  Driver driver(home, {{"QUENMAR_TEST_GAME_SERVER", (*peer)->address()}});
  ASSERT_TRUE(driver.call("get_launcher_snapshot").contains("ok"));

  constexpr int kQueries = 64;
  for (int i = 0; i < kQueries; ++i) driver.send_raw(Json{{"id", 1000 + i}, {"cmd", "refresh_server_status"}}.dump());

  // While the queries wait on a server that never answers, every other kind of command answers
  // at once: tasks on the blocking pool, plain tasks and commands on the main thread.
  struct Case {
    const char* command;
    Json args;
  };
  const std::vector<Case> cases = {
      {"game_free_space", {{"path", launcher_path(home.root())}}},
      {"get_mods", Json::object()},
      {"set_nickname", {{"nickname", "Juan"}}},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    Json answer = driver.call(c.command, c.args);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(answer.contains("ok") || answer.contains("error")) << c.command;
    EXPECT_LT(waited, 2s) << c.command;
  }

  // Every query is answered, offline, and the server saw one query's attempts, not 64 queries.
  int answered = 0;
  while (answered < kQueries) {
    auto line = driver.next_line();
    ASSERT_TRUE(line) << "only " << answered << " status answers";
    if (!line->contains("id") || !(*line)["id"].is_number() || (*line)["id"].get<int>() < 1000) continue;
    EXPECT_EQ((*line)["ok"]["server"]["state"], "offline") << line->dump();
    ++answered;
  }
  EXPECT_EQ(driver.finish(), 0);
  EXPECT_LE((*peer)->datagrams().size(), 6u) << (*peer)->datagrams().dump();
}

}  // namespace
}  // namespace quenmar::e2e
