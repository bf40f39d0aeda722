// The launcher's own log: one JSON object per line in a daily file named by the UTC date,
// written by a background thread so that no caller waits for the disk.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quenmar::shell {
class AppHandle;
}

namespace quenmar::launcher::logging {

enum class Level { Trace, Debug, Info, Warn, Error };

// Text values are written as JSON strings, numbers as numbers, booleans as booleans;
// errors and paths are passed as their text.
using FieldValue = std::variant<std::string, std::int64_t, std::uint64_t, double, bool>;
struct Field {
  std::string name;
  FieldValue value;
  Field(std::string n, std::string v) : name(std::move(n)), value(std::move(v)) {}
  Field(std::string n, const char* v) : name(std::move(n)), value(std::string(v)) {}
  Field(std::string n, std::string_view v) : name(std::move(n)), value(std::string(v)) {}
  Field(std::string n, const std::filesystem::path& v) : name(std::move(n)), value(v.string()) {}
  Field(std::string n, bool v) : name(std::move(n)), value(v) {}
  Field(std::string n, int v) : name(std::move(n)), value(static_cast<std::int64_t>(v)) {}
  Field(std::string n, long v) : name(std::move(n)), value(static_cast<std::int64_t>(v)) {}
  Field(std::string n, long long v) : name(std::move(n)), value(static_cast<std::int64_t>(v)) {}
  Field(std::string n, unsigned v) : name(std::move(n)), value(static_cast<std::uint64_t>(v)) {}
  Field(std::string n, unsigned long v) : name(std::move(n)), value(static_cast<std::uint64_t>(v)) {}
  Field(std::string n, unsigned long long v) : name(std::move(n)), value(static_cast<std::uint64_t>(v)) {}
  Field(std::string n, double v) : name(std::move(n)), value(v) {}
};

// Sends one event to the process-wide sink (dropped when none is installed or the fixed
// filter "quenmar_launcher=info" refuses it). Never blocks on disk.
void log(Level level, std::string_view target, std::string_view message, std::vector<Field> fields = {});
inline void info(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
  log(Level::Info, target, message, std::move(fields));
}
inline void warn(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
  log(Level::Warn, target, message, std::move(fields));
}

// Keeps the writer alive; dropping it writes out what is still queued and closes the file.
class WriterGuard;

struct LoggingRecord {
  std::filesystem::path directory;
  std::shared_ptr<WriterGuard> guard;
};

struct LoggingError {
  std::string message;
};

// Starts logging into the shell's log folder: creates it, opens the day's file, installs the
// process-wide sink and logs "launcher startup". Fails when a sink is already installed.
std::expected<LoggingRecord, LoggingError> init_logging(const shell::AppHandle& app);

}  // namespace quenmar::launcher::logging
