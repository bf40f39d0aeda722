#include "quenmar/launcher/logging/logging.hpp"

#include <stdio.h>

#include "quenmar/security/file_system.hpp"
#include "quenmar/security/file_services.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <locale>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <date/date.h>
#include <nlohmann/json.hpp>

#include "quenmar/launcher/version.hpp"
#include "quenmar/security/failure_report.hpp"
#include "quenmar/shell/shell.hpp"

namespace quenmar::launcher::logging {

namespace {

using SysTime = std::chrono::system_clock::time_point;

constexpr std::string_view kOwnTarget = "quenmar_launcher";
constexpr std::string_view kLoggingTarget = "quenmar_launcher::logging";

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

// Invalid UTF-8 (a path from a foreign code page, a server's bytes) becomes U+FFFD instead
// of breaking the line or throwing out of the caller's log call.
void append_string(std::string& out, std::string_view text) {
  out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_value(std::string& out, const FieldValue& value) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          append_string(out, v);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, double>) {
          out += nlohmann::json(v).dump();  // shortest round trip; not finite gives null
        } else {
          out += std::to_string(v);
        }
      },
      value);
}

// Everything of a line after the time stamp's text: the caller's thread renders it, so the
// writer thread only adds the time stamp and the line feed.
std::string render_tail(Level level, std::string_view target, std::string_view message,
                        const std::vector<Field>& fields) {
  std::string out;
  out.reserve(96 + message.size() + target.size());
  out += "\",\"level\":\"";
  out += level_name(level);
  out += "\",\"fields\":{\"message\":";
  append_string(out, message);
  for (const auto& field : fields) {
    out += ',';
    append_string(out, field.name);
    out += ':';
    append_value(out, field.value);
  }
  out += "},\"target\":";
  append_string(out, target);
  out += '}';
  return out;
}

date::sys_days utc_day(SysTime time) { return date::floor<date::days>(time); }

SysTime system_now() { return std::chrono::system_clock::now(); }

}  // namespace

bool filter_accepts(Level level, std::string_view target) {
  if (level < Level::Info) return false;
  if (!target.starts_with(kOwnTarget)) return false;
  std::string_view rest = target.substr(kOwnTarget.size());
  return rest.empty() || rest.starts_with("::");
}

// In the classic locale, so that a decimal mark of the player's never reaches the seconds.
std::string format_timestamp(SysTime time) {
  return date::format(std::locale::classic(), "%FT%TZ", date::floor<std::chrono::microseconds>(time));
}

std::string log_file_name(SysTime time) {
  return "launcher." + date::format(std::locale::classic(), "%F", utc_day(time)) + ".log";
}

std::string format_line(SysTime time, Level level, std::string_view target, std::string_view message,
                        const std::vector<Field>& fields) {
  return "{\"timestamp\":\"" + format_timestamp(time) + render_tail(level, target, message, fields);
}

namespace detail {

class Writer {
 public:
  Writer(std::filesystem::path directory, WriterOptions options)
      : directory_(std::move(directory)),
        // A notice of dropped lines needs a free place beside the line that follows it.
        capacity_(std::max<std::size_t>(options.queue_capacity, 2)),
        clock_(options.clock ? std::move(options.clock) : Clock(system_now)),
        before_batch_(std::move(options.before_batch)) {}

  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() {
    shutdown();
    close_file();
  }

  std::expected<void, LoggingError> start() {
    auto day = utc_day(clock_());
    if (auto opened = open_file(day); !opened) return std::unexpected(opened.error());
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      return std::unexpected(LoggingError{std::string("failed to start the log writer: ") + e.what()});
    }
    return {};
  }

  const std::filesystem::path& directory() const { return directory_; }

  std::uint64_t dropped_lines() const {
    std::lock_guard lock(mutex_);
    return dropped_total_;
  }

  // One event lost before it reached the queue; the next line that gets through says so.
  void count_lost_event() noexcept {
    std::lock_guard lock(mutex_);
    count_drop();
  }

  void push(Level level, std::string_view target, std::string_view message, const std::vector<Field>& fields) {
    std::string tail = render_tail(level, target, message, fields);
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      // The time is read under the lock so that time stamps follow the order of the lines.
      SysTime now = clock_();
      if (pending_drops_ > 0) {
        if (queue_.size() + 2 > capacity_) {
          count_drop();
          return;
        }
        queue_.push_back(drop_notice(now));
      } else if (queue_.size() >= capacity_) {
        count_drop();
        return;
      }
      queue_.push_back(Entry{now, std::move(tail)});
    }
    wake_.notify_one();
  }

  // Writes out everything queued and stops the thread. Safe to call more than once.
  void shutdown() {
    std::lock_guard once(shutdown_mutex_);
    {
      std::lock_guard lock(mutex_);
      if (!stopping_) {
        stopping_ = true;
        // Nothing else will come to carry the notice, so it goes last, over the limit.
        if (pending_drops_ > 0) queue_.push_back(drop_notice(clock_()));
      }
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Entry {
    SysTime time;
    std::string tail;
  };

  void count_drop() {
    ++pending_drops_;
    ++dropped_total_;
  }

  Entry drop_notice(SysTime now) {
    Entry entry{now, render_tail(Level::Warn, kLoggingTarget, "log lines dropped",
                                 {Field("dropped_lines", static_cast<std::uint64_t>(pending_drops_))})};
    pending_drops_ = 0;
    return entry;
  }

  void run() {
    std::vector<Entry> batch;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !queue_.empty() || stopping_; });
        if (queue_.empty()) break;
      }
      if (before_batch_) before_batch_();
      {
        std::lock_guard lock(mutex_);
        batch.swap(queue_);
      }
      write_batch(batch);
      batch.clear();
    }
    close_file();
  }

  void write_batch(const std::vector<Entry>& batch) {
    std::string buffer;
    std::optional<date::sys_days> buffer_day;
    auto flush = [&] {
      if (buffer.empty()) return;
      // A failed write loses these lines; the callers never hear of it and later lines try again.
      if (file_ && open_day_ == *buffer_day) {
        if (std::fwrite(buffer.data(), 1, buffer.size(), file_) != buffer.size() || std::fflush(file_) != 0) {
          std::clearerr(file_);
        }
      }
      buffer.clear();
    };
    for (const auto& entry : batch) {
      auto day = utc_day(entry.time);
      if (day != buffer_day) {
        flush();
        buffer_day = day;
        if (!file_ || open_day_ != day) (void)open_file(day);
      }
      buffer += "{\"timestamp\":\"";
      buffer += format_timestamp(entry.time);
      buffer += entry.tail;
      buffer += '\n';
    }
    flush();
  }

  std::expected<void, LoggingError> open_file(date::sys_days day) {
    close_file();
    auto path = directory_ / log_file_name(day);
    // Only a regular file of our own: a FIFO in its place would hold the open for ever, and a
    // link could send the log into another file. The descriptor is kept out of the programs the
    // launcher starts.
    auto fd = security::open_regular_file_for_append(path, 0666);
    if (!fd) return std::unexpected(LoggingError{"failed to open log file " + fd.error().to_string()});
    file_ = ::fdopen(*fd, "ab");
    if (!file_) {
      int error = errno;
      security::system_files().close(*fd);
      return std::unexpected(
          LoggingError{"failed to open log file " + security::path_to_utf8(path) + ": " + std::strerror(error)});
    }
    open_day_ = day;
    return {};
  }

  void close_file() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
  }

  const std::filesystem::path directory_;
  const std::size_t capacity_;
  const Clock clock_;
  const std::function<void()> before_batch_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Entry> queue_;
  bool stopping_ = false;
  std::uint64_t pending_drops_ = 0;
  std::uint64_t dropped_total_ = 0;

  std::mutex shutdown_mutex_;
  std::thread thread_;

  // Touched only by the writer thread once it runs.
  std::FILE* file_ = nullptr;
  date::sys_days open_day_{};
};

}  // namespace detail

namespace {

std::mutex g_sink_mutex;
std::shared_ptr<detail::Writer> g_sink;

std::shared_ptr<detail::Writer> current_sink() {
  std::lock_guard lock(g_sink_mutex);
  return g_sink;
}

}  // namespace

void log(Level level, std::string_view target, std::string_view message, std::vector<Field> fields) {
  if (!filter_accepts(level, target)) return;
  std::shared_ptr<detail::Writer> sink;
  try {
    sink = current_sink();
    if (sink) sink->push(level, target, message, fields);
  } catch (...) {
    // Logging must never fail its caller: an event that cannot be queued is lost, and counted
    // as a dropped line.
    if (sink) sink->count_lost_event();
  }
}

void note_dropped_line() noexcept {
  if (auto sink = current_sink()) sink->count_lost_event();
}

void warn_current_exception(std::string_view target, std::string_view message) noexcept {
  // Held to the end: the text may point into the exception.
  const std::exception_ptr current = std::current_exception();
  try {
    log(Level::Warn, target, message, {Field("error", security::exception_text(current))});
  } catch (...) {
    note_dropped_line();
  }
}

WriterGuard::WriterGuard(std::shared_ptr<detail::Writer> writer) : writer_(std::move(writer)) {}

WriterGuard::~WriterGuard() {
  {
    std::lock_guard lock(g_sink_mutex);
    if (g_sink == writer_) g_sink.reset();
  }
  writer_->shutdown();
}

const std::filesystem::path& WriterGuard::directory() const { return writer_->directory(); }

std::uint64_t WriterGuard::dropped_lines() const { return writer_->dropped_lines(); }

void WriterGuard::log(Level level, std::string_view target, std::string_view message, std::vector<Field> fields) {
  if (!filter_accepts(level, target)) return;
  try {
    writer_->push(level, target, message, fields);
  } catch (...) {
    writer_->count_lost_event();
  }
}

std::expected<std::shared_ptr<WriterGuard>, LoggingError> open_writer(const std::filesystem::path& directory,
                                                                      WriterOptions options) {
  try {
    auto writer = std::make_shared<detail::Writer>(directory, std::move(options));
    if (auto started = writer->start(); !started) return std::unexpected(started.error());
    return std::make_shared<WriterGuard>(std::move(writer));
  } catch (const std::exception& e) {
    return std::unexpected(LoggingError{std::string("failed to build the log writer: ") + e.what()});
  }
}

std::expected<LoggingRecord, LoggingError> init_logging(const shell::AppHandle& app) {
  return init_logging(app, WriterOptions{});
}

std::expected<LoggingRecord, LoggingError> init_logging(const shell::AppHandle& app, WriterOptions options) {
  auto directory = app.app_log_dir();
  if (!directory) return std::unexpected(LoggingError{directory.error().message});

  std::error_code ec;
  std::filesystem::create_directories(*directory, ec);
  if (ec) {
    return std::unexpected(LoggingError{"failed to create log folder " + directory->string() + ": " + ec.message()});
  }

  auto guard = open_writer(*directory, std::move(options));
  if (!guard) return std::unexpected(guard.error());

  {
    std::lock_guard lock(g_sink_mutex);
    if (g_sink) return std::unexpected(LoggingError{"a process-wide log sink is already installed"});
    g_sink = (*guard)->writer();
  }

  info(kLoggingTarget, "launcher startup", {Field("launcher_version", kLauncherVersion)});
  return LoggingRecord{*directory, std::move(*guard)};
}

void reset_for_tests() {
  std::shared_ptr<detail::Writer> sink;
  {
    std::lock_guard lock(g_sink_mutex);
    sink.swap(g_sink);
  }
  if (sink) sink->shutdown();
}

}  // namespace quenmar::launcher::logging
