// For tests: puts the stand-in samp.exe and gta_sa.exe into a game folder, reads what they
// logged, starts the stand-in game on its own, and makes sure none is left running.
//
//   standin::install(folder);                       // samp.exe and gta_sa.exe
//   env["QUENMAR_WINDOWS_RUNNER"] = standin::runner().string();
//   env["QUENMAR_STANDIN_LOG"] = standin::program_path(log);
//   ... launch ...
//   auto starts = standin::starts(log);             // one JSON object per start
//   EXPECT_TRUE(standin::none_running(starts));
//   standin::end_all(starts);
//
//   int game = standin::start_game(folder);         // the folder's gta_sa.exe, as a player starts it
//   ... the game runs ...
//   EXPECT_TRUE(standin::kill(game));
//
// Two modes. Here the stand-ins are programs of this machine wrapped as Windows programs, which
// the launcher starts through the runner. When the tests drive the Windows build under Wine
// (QUENMAR_E2E_WINE_DRIVER names its headless driver), they are that build's real Windows
// programs, which the launcher starts itself; their process ids are Windows ones, which the
// Windows tool quenmar-standin-process checks and ends, run through the Wine loader.
//
// Needs QUENMAR_BINARY_DIR and the target quenmar-game-standins built first (in both builds
// under Wine).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace quenmar::standin {

// True when the launcher under test is the Windows build under Wine.
inline bool windows_programs() {
  const char* driver = std::getenv("QUENMAR_E2E_WINE_DRIVER");
  return driver != nullptr && *driver != '\0';
}

// Where the stand-ins are: this build's, or under Wine the Windows build's (the driver is its
// launcher/quenmar-launcher-headless.exe).
inline std::filesystem::path build_dir() {
  if (windows_programs()) {
    return std::filesystem::path(std::getenv("QUENMAR_E2E_WINE_DRIVER")).parent_path().parent_path() /
           "tests/peers/game_standin";
  }
  return std::filesystem::path(QUENMAR_BINARY_DIR) / "tests/peers/game_standin";
}

// The runner the launcher starts Windows programs through; none under Wine, where they run as
// they are (an empty QUENMAR_WINDOWS_RUNNER names none).
inline std::filesystem::path runner() {
  if (windows_programs()) return {};
  return build_dir() / "quenmar-standin-runner";
}

// A path as the stand-ins and the launcher name it: unchanged here, under Wine the same file
// through drive Z:, which is the root folder of this machine.
inline std::string program_path(const std::filesystem::path& path) {
  if (!windows_programs()) return path.string();
  std::string text = "Z:" + std::filesystem::absolute(path).lexically_normal().string();
  std::ranges::replace(text, '/', '\\');
  return text;
}

// Writes the stand-in program `standin` ("quenmar-standin-samp" or "quenmar-standin-gta") as a
// Windows program: here a 64-byte header beginning with "MZ" and the program's image after it,
// under Wine a copy of the Windows program itself.
inline void write_program(const std::filesystem::path& target, const std::string& standin) {
  std::filesystem::create_directories(target.parent_path());
  if (windows_programs()) {
    std::filesystem::copy_file(build_dir() / (standin + ".exe"), target,
                               std::filesystem::copy_options::overwrite_existing);
    return;
  }
  std::ifstream in(build_dir() / standin, std::ios::binary);
  std::stringstream image;
  image << in.rdbuf();
  std::string header(64, '\0');
  header[0] = 'M';
  header[1] = 'Z';
  std::ofstream(target, std::ios::binary | std::ios::trunc) << header << image.str();
}

inline void install(const std::filesystem::path& folder) {
  write_program(folder / "samp.exe", "quenmar-standin-samp");
  write_program(folder / "gta_sa.exe", "quenmar-standin-gta");
}

inline std::vector<nlohmann::json> starts(const std::filesystem::path& log) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
  }
  return lines;
}

namespace detail {

struct ToolRun {
  int status = -1;
  std::string output;
};

// Runs quenmar-standin-process through the Wine loader with `extra` added to the environment,
// and waits for it to end. What it prints goes through a file: a program it starts holds its
// standard output as long as it runs.
inline ToolRun run_process_tool(const std::vector<std::string>& arguments,
                                const std::map<std::string, std::string>& extra = {}) {
  const char* wine = std::getenv("QUENMAR_WINE");
  std::vector<std::string> argv{wine && *wine ? wine : "/usr/lib/wine/wine64",
                                (build_dir() / "quenmar-standin-process.exe").string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    if (!extra.contains(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  for (const auto& [key, value] : extra) env.push_back(key + "=" + value);
  std::vector<char*> c_argv, c_env;
  for (auto& word : argv) c_argv.push_back(word.data());
  for (auto& entry : env) c_env.push_back(entry.data());
  c_argv.push_back(nullptr);
  c_env.push_back(nullptr);

  char output_name[] = "/tmp/quenmar-standin-tool-XXXXXX";
  const int output = ::mkstemp(output_name);
  if (output < 0) throw std::runtime_error("cannot create a temporary file");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output, 1);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, c_argv[0], &actions, nullptr, c_argv.data(), c_env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(output);
  ToolRun run;
  if (spawned == 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(output_name);
    std::stringstream text;
    text << in.rdbuf();
    run.output = text.str();
  }
  std::filesystem::remove(output_name);
  if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
  return run;
}

inline std::vector<std::string> pid_words(const std::vector<int>& pids) {
  std::vector<std::string> words;
  for (int pid : pids) words.push_back(std::to_string(pid));
  return words;
}

inline bool any_running(const std::vector<int>& pids) {
  if (pids.empty()) return false;
  if (windows_programs()) {
    auto words = pid_words(pids);
    words.insert(words.begin(), "alive");
    return run_process_tool(words).status == 0;
  }
  for (int pid : pids) {
    // A process that has ended but was not reaped yet counts as gone.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("State:", 0) == 0 && line.find('Z') == std::string::npos && line.find('X') == std::string::npos) {
        return true;
      }
    }
  }
  return false;
}

inline std::vector<int> pids_of(const std::vector<nlohmann::json>& started) {
  std::vector<int> pids;
  for (const auto& start : started) pids.push_back(start["pid"].get<int>());
  return pids;
}

}  // namespace detail

// A process that has ended but was not reaped yet counts as gone.
inline bool is_running(int pid) { return detail::any_running({pid}); }

// True once every logged start has ended; waits up to `grace` for stragglers.
inline bool none_running(const std::vector<nlohmann::json>& started,
                         std::chrono::milliseconds grace = std::chrono::milliseconds(2000)) {
  const std::vector<int> pids = detail::pids_of(started);
  auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    if (!detail::any_running(pids)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Ends a stand-in at once, as a crash would: true when it was ended (under Wine: when it is
// gone). A child of the test is reaped too.
inline bool kill(int pid) {
  if (windows_programs()) return detail::run_process_tool({"kill", std::to_string(pid)}).status == 0;
  if (::kill(pid, SIGKILL) != 0) return false;
  ::waitpid(pid, nullptr, 0);  // fails at once for a process that is not the test's child
  return true;
}

inline void end_all(const std::vector<nlohmann::json>& started) {
  if (windows_programs()) {
    if (started.empty()) return;
    auto words = detail::pid_words(detail::pids_of(started));
    words.insert(words.begin(), "kill");
    detail::run_process_tool(words);
    return;
  }
  for (const auto& start : started) {
    int pid = start["pid"].get<int>();
    if (is_running(pid)) ::kill(pid, SIGKILL);
  }
}

// Starts <folder>/gta_sa.exe as a program of its own (not the launcher's), living at most
// `lifetime`, as a player starts the game, and gives its process id; end it with kill(). It
// must have been written first (install or write_program). Here the runner takes a moment to
// take on the game's image, so a test waits until the launcher sees the game run.
inline int start_game(const std::filesystem::path& folder,
                      std::chrono::milliseconds lifetime = std::chrono::milliseconds(30000)) {
  const std::filesystem::path program = folder / "gta_sa.exe";
  const std::string lifetime_text = std::to_string(lifetime.count());
  if (windows_programs()) {
    auto run =
        detail::run_process_tool({"start", program_path(program)}, {{"QUENMAR_STANDIN_LIFETIME_MS", lifetime_text}});
    if (run.status != 0) throw std::runtime_error("cannot start " + program.string());
    return std::stoi(run.output);
  }
  const std::string runner_path = runner().string(), program_text = program.string();
  const pid_t game = ::fork();
  if (game < 0) throw std::runtime_error("cannot start " + program_text);
  if (game == 0) {
    // The mark the launcher puts on what it starts: the process is that gta_sa.exe.
    const std::string mark = std::to_string(::getpid()) + ":" + program_text;
    ::setenv("QUENMAR_WINDOWS_IMAGE", mark.c_str(), 1);
    ::setenv("QUENMAR_STANDIN_LIFETIME_MS", lifetime_text.c_str(), 1);
    ::execl(runner_path.c_str(), runner_path.c_str(), program_text.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return game;
}

// Whether the launcher serves a guardian pipe of that name under Wine ("\\.\pipe\...").
inline bool pipe_served(const std::string& name) { return detail::run_process_tool({"pipe", name}).status == 0; }

}  // namespace quenmar::standin
