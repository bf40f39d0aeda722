// For tests: puts the stand-in samp.exe and gta_sa.exe into a game folder, reads what they
// logged, and makes sure none is left running.
//
//   standin::install(folder);                       // samp.exe and gta_sa.exe
//   env["QUENMAR_WINDOWS_RUNNER"] = standin::runner().string();
//   env["QUENMAR_STANDIN_LOG"] = log.string();
//   ... launch ...
//   auto starts = standin::starts(log);             // one JSON object per start
//   EXPECT_TRUE(standin::none_running(starts));
//   standin::end_all(starts);
//
// Needs QUENMAR_BINARY_DIR and the target quenmar-game-standins built first.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace quenmar::standin {

inline std::filesystem::path build_dir() {
  return std::filesystem::path(QUENMAR_BINARY_DIR) / "tests/peers/game_standin";
}
inline std::filesystem::path runner() { return build_dir() / "quenmar-standin-runner"; }

// Writes the stand-in program as a Windows program: a 64-byte header beginning with "MZ" and
// the program's image after it.
inline void write_program(const std::filesystem::path& target, const std::string& standin) {
  std::ifstream in(build_dir() / standin, std::ios::binary);
  std::stringstream image;
  image << in.rdbuf();
  std::string header(64, '\0');
  header[0] = 'M';
  header[1] = 'Z';
  std::filesystem::create_directories(target.parent_path());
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

// A process that has ended but was not reaped yet counts as gone.
inline bool is_running(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("State:", 0) == 0) return line.find('Z') == std::string::npos && line.find('X') == std::string::npos;
  }
  return false;
}

// True once every logged start has ended; waits up to `grace` for stragglers.
inline bool none_running(const std::vector<nlohmann::json>& started,
                         std::chrono::milliseconds grace = std::chrono::milliseconds(2000)) {
  auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    bool any = false;
    for (const auto& start : started) any = any || is_running(start["pid"].get<int>());
    if (!any) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

inline void end_all(const std::vector<nlohmann::json>& started) {
  for (const auto& start : started) {
    int pid = start["pid"].get<int>();
    if (is_running(pid)) ::kill(pid, SIGKILL);
  }
}

}  // namespace quenmar::standin
