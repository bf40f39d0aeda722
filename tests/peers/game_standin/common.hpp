// What both stand-in programs share: the log of their starts and their bounded lifetime.
//
// Environment:
//   QUENMAR_STANDIN_LOG          file to which every start appends one JSON line:
//                                {"program", "pid", "ppid", "cwd", "args", "environmentHasToken"}
//   QUENMAR_STANDIN_LIFETIME_MS  how long a stand-in lives at most (default 120000), so that
//                                nothing a failed test leaves behind runs for long
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace quenmar::standin {

inline long env_number(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  return std::strtol(text, nullptr, 10);
}

inline void log_start(const char* program, int argc, char** argv) {
  const char* path = std::getenv("QUENMAR_STANDIN_LOG");
  if (!path || !*path) return;
  nlohmann::json line;
  line["program"] = program;
  line["pid"] = ::getpid();
  line["ppid"] = ::getppid();
  std::error_code ignored;
  line["cwd"] = std::filesystem::current_path(ignored).string();
  nlohmann::json args = nlohmann::json::array();
  // argv[0] is the program's own path as the runner gave it.
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  line["args"] = args;
  line["image"] = argc > 0 ? argv[0] : "";
  std::string text = line.dump() + "\n";
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // One write: lines of processes that start at once never interleave.
  ssize_t ignored_size = ::write(fd, text.data(), text.size());
  (void)ignored_size;
  ::close(fd);
}

inline std::chrono::milliseconds lifetime() {
  return std::chrono::milliseconds(env_number("QUENMAR_STANDIN_LIFETIME_MS", 120000));
}

}  // namespace quenmar::standin
