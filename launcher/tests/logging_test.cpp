/*
 * Exercises the launcher's log from the single line up to process-wide start-up. The first tests
 * call the pure formatting and filter functions. The next group opens a daily writer in a
 * temporary folder, queues events, drops the guard and reads the files back. The last ones install
 * the logger through a fake shell and log through the global functions. Tests that need fixed
 * times hand the writer a clock they move themselves, and a file's final content is checked after
 * its guard is gone, because dropping the guard is what writes out the queue.
 */
#include "quenmar/launcher/logging/logging.hpp"
#include "quenmar/launcher/logging/repeats.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include <date/date.h>
#include <nlohmann/json.hpp>

#include "quenmar/launcher/version.hpp"
#include "quenmar/shell/shell.hpp"
#include "support/fake_app.hpp"

namespace logging = quenmar::launcher::logging;
namespace fs = std::filesystem;
using logging::Field;
using logging::Level;
using nlohmann::json;
using SysTime = std::chrono::system_clock::time_point;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// Adding nanoseconds to whole days yields a nanosecond time point, which converts implicitly only
// where system_clock itself counts nanoseconds.
SysTime utc(int y, unsigned mo, unsigned d, std::chrono::nanoseconds time_of_day) {
  return date::sys_days{date::year{y} / mo / d} + time_of_day;
}

// Binary mode keeps a stray carriage return visible to the comparison. A file that cannot be
// opened gives an empty list, not an error, so a missing log shows up as a wrong line count.
std::vector<std::string> read_lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Also a check on form: parse throws on a torn line, and a missing message throws when null is
// converted to a string, so either one fails the calling test.
std::vector<std::string> messages(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(json::parse(line)["fields"]["message"]);
  return out;
}

logging::WriterOptions with_clock(logging::Clock clock) {
  logging::WriterOptions options;
  options.clock = std::move(clock);
  return options;
}

// A clock the test moves by hand; the writer reads it when an event is queued.
class ManualClock {
 public:
  // The function from clock() keeps a pointer to this object, so declare the clock before the
  // writer's guard; it is then destroyed after it.
  explicit ManualClock(SysTime start) : now_(start) {}
  void set(SysTime t) {
    std::lock_guard lock(mutex_);
    now_ = t;
  }
  logging::Clock clock() {
    return [this] {
      std::lock_guard lock(mutex_);
      return now_;
    };
  }

 private:
  std::mutex mutex_;
  SysTime now_;
};

using quenmar::launcher::testing::FakeApp;
using quenmar::launcher::testing::TempDir;

// kStartupLine below spells out this same instant, so the two must change together.
const SysTime kMorning = utc(2025, 3, 14, 10h + 11min + 12s + 345678us);

// ---- the line format --------------------------------------------------------------------

TEST(LogLine, KeysInOrderWithTypedFields) {
  // The total is the largest 64-bit unsigned value; passing it through a signed integer or a
  // double would change its digits. The -3 covers the signed side.
  std::string line = logging::format_line(
      kMorning, Level::Warn, "quenmar_launcher::commands", "scan failed",
      {Field("error", "access denied"), Field("count", -3), Field("total", std::numeric_limits<std::uint64_t>::max()),
       Field("ratio", 0.5), Field("retry", true), Field("path", fs::path("/games/gta sa/gta_sa.exe"))});
  // Compared as raw text because a parsed nlohmann object sorts its keys and would hide a change
  // of order.
  EXPECT_EQ(line, R"({"timestamp":"2025-03-14T10:11:12.345678Z","level":"WARN","fields":{"message":"scan failed",)"
                  R"("error":"access denied","count":-3,"total":18446744073709551615,"ratio":0.5,"retry":true,)"
                  R"("path":"/games/gta sa/gta_sa.exe"},"target":"quenmar_launcher::commands"})");
}

TEST(LogLine, HostileTextIsEscapedAndStaysOneLine) {
  struct Case {
    std::string text;
    std::string read_back;  // what a JSON reader gets from the line
  };
  // The row with the NUL needs the s suffix, since a plain literal would end at the zero byte. In
  // the last row each invalid byte turns into its own U+FFFD (EF BF BD), so two bad bytes read
  // back as two replacement characters.
  const Case cases[] = {
      {R"(he said "hola")", R"(he said "hola")"},
      {R"(C:\Juegos\GTA San Andreas\)", R"(C:\Juegos\GTA San Andreas\)"},
      {"first\nsecond\r\nthird", "first\nsecond\r\nthird"},
      {"nul\0tab\tbell\x07"s, "nul\0tab\tbell\x07"s},
      {"Contraseña inválida", "Contraseña inválida"},
      {"bad \xff\xfe bytes", "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The same text goes in as target, message, field name and field value, so an escape missing
    // in any one of the four places is caught.
    std::string line =
        logging::format_line(kMorning, Level::Info, "quenmar_launcher::" + c.text, c.text, {Field(c.text, c.text)});
    // Readers split the log at newlines, so a raw one would cut an event in two. This also means
    // format_line adds no line end of its own.
    EXPECT_EQ(line.find_first_of("\n\r"), std::string::npos);
    json parsed = json::parse(line);
    EXPECT_EQ(parsed["fields"]["message"], c.read_back);
    EXPECT_EQ(parsed["fields"][c.read_back], c.read_back);
    EXPECT_EQ(parsed["target"], "quenmar_launcher::" + c.read_back);
  }
}

TEST(LogLine, TimestampAndFileNameAreUtc) {
  // Local time must play no part: with the machine five hours behind UTC, 02:00 UTC on the
  // 15th is still the evening of the 14th locally, yet the file is the 15th's.
  const char* old_tz = std::getenv("TZ");
  // Copied because the pointer from getenv may stop being valid once the variable is changed.
  std::string saved = old_tz ? old_tz : "";
  // POSIX counts the offset westwards, so EST+5 means five hours behind UTC, not ahead.
  quenmar::launcher::testing::set_environment("TZ", "EST+5");
  ::tzset();

  struct Case {
    SysTime time;
    std::string timestamp;
    std::string file;
  };
  // Fractions are cut, not rounded: 23:59:59.999999999 stays .999999 on the 14th, where rounding
  // would carry it into the 15th. Exactly 00:00 already belongs to the new day, and 7 microseconds
  // keep their leading zeros.
  const Case cases[] = {
      {utc(2025, 3, 15, 2h), "2025-03-15T02:00:00.000000Z", "launcher.2025-03-15.log"},
      {utc(2025, 3, 14, 23h + 59min + 59s + 999999999ns), "2025-03-14T23:59:59.999999Z", "launcher.2025-03-14.log"},
      {utc(2025, 3, 15, 0ns), "2025-03-15T00:00:00.000000Z", "launcher.2025-03-15.log"},
      {utc(2024, 2, 29, 12h + 7us), "2024-02-29T12:00:00.000007Z", "launcher.2024-02-29.log"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(logging::format_timestamp(c.time), c.timestamp);
    EXPECT_EQ(logging::log_file_name(c.time), c.file);
  }

  // The environment belongs to the whole process, so later tests would inherit the zone. An unset
  // TZ is passed back as nullopt, since an empty TZ is a different setting.
  quenmar::launcher::testing::set_environment("TZ", old_tz ? std::optional<std::string>(saved) : std::nullopt);
  ::tzset();
}

TEST(LogFilter, OnlyOwnTargetsAtInfoOrAbove) {
  struct Case {
    Level level;
    std::string target;
    bool written;
  };
  // Level and target must both pass. The target is either the exact name or the name followed by a
  // double colon, with case mattering; a bare prefix test would let quenmar_launcher_helper in,
  // and a single colon is not enough.
  const Case cases[] = {
      {Level::Info, "quenmar_launcher", true},
      {Level::Info, "quenmar_launcher::commands", true},
      {Level::Warn, "quenmar_launcher::commands::game_package", true},
      {Level::Error, "quenmar_launcher::api::client", true},
      {Level::Debug, "quenmar_launcher::commands", false},
      {Level::Trace, "quenmar_launcher", false},
      {Level::Warn, "quenmar_shell", false},
      {Level::Error, "webkit", false},
      {Level::Warn, "quenmar_launcher_helper", false},
      {Level::Warn, "quenmar_launcher:", false},
      {Level::Warn, "Quenmar_launcher::commands", false},
      {Level::Warn, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(logging::filter_accepts(c.level, c.target), c.written) << c.target;
  }
}

// ---- the daily writer -------------------------------------------------------------------

TEST(LogWriter, RollsOverAtUtcMidnight) {
  TempDir dir;
  ManualClock clock(utc(2025, 3, 14, 23h + 59min + 59s));
  auto guard = logging::open_writer(dir.path(), with_clock(clock.clock()));
  ASSERT_TRUE(guard) << guard.error().message;
  // The day's file exists as soon as the writer is built.
  EXPECT_TRUE(fs::exists(dir.path() / "launcher.2025-03-14.log"));

  // The last microsecond of the 14th, followed below by the first one of the 15th, puts the switch
  // exactly at midnight.
  clock.set(utc(2025, 3, 14, 23h + 59min + 59s + 999999us));
  (*guard)->log(Level::Info, "quenmar_launcher::clock", "before midnight");
  clock.set(utc(2025, 3, 15, 1us));
  (*guard)->log(Level::Info, "quenmar_launcher::clock", "after midnight");
  clock.set(utc(2025, 3, 15, 2s));
  (*guard)->log(Level::Info, "quenmar_launcher::clock", "next day");
  // Events may still be queued while the clock moves on, yet each must land in the file of the day
  // it was logged.
  guard->reset();

  auto first = read_lines(dir.path() / "launcher.2025-03-14.log");
  auto second = read_lines(dir.path() / "launcher.2025-03-15.log");
  EXPECT_EQ(messages(first), std::vector<std::string>{"before midnight"});
  EXPECT_EQ(messages(second), (std::vector<std::string>{"after midnight", "next day"}));
  // Stops the test here if the count is wrong, because the next line indexes the list.
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(json::parse(second[0])["timestamp"], "2025-03-15T00:00:00.000001Z");
}

TEST(LogWriter, SameDayReopenAppends) {
  TempDir dir;
  ManualClock clock(kMorning);
  // The guard lives inside the loop body, so the first writer is closed before the second opens
  // the same file. The clock then reads 11:11:12, still the 14th.
  for (const char* message : {"first start", "second start"}) {
    auto guard = logging::open_writer(dir.path(), with_clock(clock.clock()));
    ASSERT_TRUE(guard) << guard.error().message;
    (*guard)->log(Level::Info, "quenmar_launcher", message);
    clock.set(kMorning + 1h);
  }
  EXPECT_EQ(messages(read_lines(dir.path() / "launcher.2025-03-14.log")),
            (std::vector<std::string>{"first start", "second start"}));
}

TEST(LogWriter, DropWritesOutEveryQueuedLineInQueueOrder) {
  TempDir dir;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  auto guard = logging::open_writer(dir.path());
  ASSERT_TRUE(guard) << guard.error().message;
  fs::path file = dir.path() / logging::log_file_name(std::chrono::system_clock::now());

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while threads start; the rest can be
    // references, since every thread is joined before those variables go away.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i)
        (*guard)->log(Level::Info, "quenmar_launcher::commands", "tick", {Field("thread", t), Field("seq", i)});
    });
  }
  // Must come before the reset, as a thread still logging would reach through an emptied guard.
  for (auto& thread : threads) thread.join();
  guard->reset();  // no waiting: dropping the guard alone must write everything out

  auto lines = read_lines(file);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kPerThread));
  // Threads may interleave freely, but each one's own numbers must run 0, 1, 2 and so on; next[t]
  // holds the number expected from thread t.
  std::vector<int> next(kThreads, 0);
  // For this to hold across threads, taking the time and the place in the queue must be one step;
  // otherwise a later stamp could be queued ahead of an earlier one.
  std::string last_timestamp;
  for (const auto& line : lines) {
    json parsed = json::parse(line);
    int t = parsed["fields"]["thread"];
    EXPECT_EQ(parsed["fields"]["seq"], next[t]++);
    std::string timestamp = parsed["timestamp"];
    EXPECT_LE(last_timestamp, timestamp);  // the same length throughout, so text order is time order
    last_timestamp = timestamp;
  }
}

TEST(LogWriter, FullQueueDropsInsteadOfWaitingAndSaysHowMany) {
  TempDir dir;
  std::mutex mutex;
  std::condition_variable changed;
  bool writer_held = false;
  bool release = false;
  logging::WriterOptions options;
  options.queue_capacity = 4;
  // Parks the writer until the test sets release. The flag stays true afterwards, so later batches
  // pass straight through. The captured locals are declared before the guard and therefore outlive
  // the writer.
  options.before_batch = [&] {
    std::unique_lock lock(mutex);
    writer_held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  };
  auto guard = logging::open_writer(dir.path(), std::move(options));
  ASSERT_TRUE(guard) << guard.error().message;
  fs::path file = dir.path() / logging::log_file_name(std::chrono::system_clock::now());
  auto& writer = **guard;

  writer.log(Level::Info, "quenmar_launcher", "e0");
  {
    // Without this wait the writer might take e0 late or early, and the number of free places
    // would depend on timing.
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return writer_held; });
  }
  // The writer is stuck before taking e0; three more fit, the rest must be dropped at once
  // (a caller that waited for room would hang this test).
  for (int i = 1; i < 10; ++i) writer.log(Level::Info, "quenmar_launcher", "e" + std::to_string(i));
  // With a capacity of 4, e0 to e3 fill the queue and e4 to e9 are refused, which makes 6.
  EXPECT_EQ(writer.dropped_lines(), 6u);

  {
    // Set under the mutex so that the change cannot slip between the writer's check of the flag
    // and its going to sleep, which would lose the wake-up.
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  // Once the first four are in the file the queue is empty again.
  for (int i = 0; i < 1000 && read_lines(file).size() < 4; ++i) std::this_thread::sleep_for(10ms);
  // The poll above gives up after about 10 s. Logging this event while the queue was still full
  // would make it a seventh drop instead of a line.
  writer.log(Level::Info, "quenmar_launcher", "after");
  guard->reset();

  auto lines = read_lines(file);
  // The notice stands where the gap is, after the last line that fit and before the next one
  // accepted.
  EXPECT_EQ(messages(lines), (std::vector<std::string>{"e0", "e1", "e2", "e3", "log lines dropped", "after"}));
  ASSERT_EQ(lines.size(), 6u);
  json notice = json::parse(lines[4]);
  EXPECT_EQ(notice["level"], "WARN");
  EXPECT_EQ(notice["target"], "quenmar_launcher::logging");
  EXPECT_EQ(notice["fields"]["dropped_lines"], 6);
}

// ---- start-up through the shell ---------------------------------------------------------

class InitLogging : public ::testing::Test {
 protected:
  // The installed logger is shared by the whole process and a second install is refused, so each
  // test must clear it for the next. This runs before the members are destroyed, while the clock
  // still exists.
  void TearDown() override { logging::reset_for_tests(); }

  TempDir root;
  ManualClock clock{kMorning};
  logging::WriterOptions options() { return with_clock(clock.clock()); }
};

// Matches only a start made while the clock stands at kMorning; a start at another time differs in
// its timestamp.
const std::string kStartupLine =
    R"({"timestamp":"2025-03-14T10:11:12.345678Z","level":"INFO","fields":{"message":"launcher startup",)"
    R"("launcher_version":")" +
    std::string(quenmar::launcher::kLauncherVersion) + R"("},"target":"quenmar_launcher::logging"})";

TEST_F(InitLogging, FirstLineIsStartupAndOnlyOwnEventsFollow) {
  FakeApp app;
  // None of these nested folders exists yet, so start-up has to create the whole chain.
  app.log_dir = root.path() / "local" / "net.quenmar.launcher" / "logs";
  auto record = logging::init_logging(app, options());
  ASSERT_TRUE(record) << record.error().message;
  EXPECT_EQ(record->directory, **app.log_dir);

  logging::warn("quenmar_shell", "window failed");
  logging::warn("hyper::client", "connection reset");
  logging::info("quenmar_launcher::commands", "nickname saved", {Field("nickname", "Juan")});
  record->guard.reset();
  logging::info("quenmar_launcher::commands", "after the end");  // lost, and harmless

  auto lines = read_lines(**app.log_dir / "launcher.2025-03-14.log");
  // Two lines, startup and nickname, prove that both warnings from foreign targets were filtered
  // out.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], kStartupLine);
  EXPECT_EQ(messages(lines)[1], "nickname saved");
}

TEST_F(InitLogging, SecondInstallIsRefusedAndTheFirstKeepsWorking) {
  FakeApp app;
  app.log_dir = root.path() / "logs";
  auto first = logging::init_logging(app, options());
  ASSERT_TRUE(first) << first.error().message;

  // The refusal must leave the first install alone, so its guard stays in use below.
  auto second = logging::init_logging(app, options());
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().message.find("already installed"), std::string::npos);

  logging::info("quenmar_launcher", "still logging");
  first->guard.reset();

  // A later start on the same day appends to the same file.
  clock.set(kMorning + 2h);
  // Succeeds without reset_for_tests because dropping the first guard gave up the installed place.
  auto again = logging::init_logging(app, options());
  ASSERT_TRUE(again) << again.error().message;
  again->guard.reset();

  // Two startup lines for three attempts: the refused one wrote nothing.
  EXPECT_EQ(messages(read_lines(root.path() / "logs" / "launcher.2025-03-14.log")),
            (std::vector<std::string>{"launcher startup", "still logging", "launcher startup"}));
}

TEST_F(InitLogging, FailuresInstallNothing) {
  fs::path blocked = root.path() / "blocked";
  std::ofstream(blocked) << "a file where the folder should be";
  fs::path unopenable = root.path() / "unopenable";
  fs::create_directories(unopenable / "launcher.2025-03-14.log");  // a folder where the file should be

  struct Case {
    std::string name;
    std::expected<fs::path, quenmar::shell::ShellError> log_dir;
    std::string error_has;
  };
  // One row for each stage that can fail: asking the shell for the folder, creating it, and
  // opening the day's file. The last two errors must name the path concerned.
  const Case cases[] = {
      {"shell cannot resolve", std::unexpected(quenmar::shell::ShellError{"no local data folder"}),
       "no local data folder"},
      {"folder cannot be created", blocked / "logs", (blocked / "logs").string()},
      {"file cannot be opened", unopenable, "launcher.2025-03-14.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp app;
    app.log_dir = c.log_dir;
    auto record = logging::init_logging(app, options());
    ASSERT_FALSE(record);
    EXPECT_NE(record.error().message.find(c.error_has), std::string::npos) << record.error().message;
  }

  // Had a failed attempt left something installed, this start would be refused as a second one.
  FakeApp good;
  good.log_dir = root.path() / "good";
  auto record = logging::init_logging(good, options());
  ASSERT_TRUE(record) << record.error().message;
  record->guard.reset();
  EXPECT_EQ(read_lines(root.path() / "good" / "launcher.2025-03-14.log"), std::vector<std::string>{kStartupLine});
}

}  // namespace

namespace {

TEST_F(InitLogging, RepeatedPeerWarningsAreCappedAndTheRestCounted) {
  FakeApp app;
  app.log_dir = root.path() / "logs";
  auto record = logging::init_logging(app, options());
  ASSERT_TRUE(record) << record.error().message;
  // The limiter gets its own steady clock, separate from the one that stamps the lines, and the
  // test moves it through the captured variable.
  std::chrono::steady_clock::time_point now{};
  constexpr std::string_view kTarget = "quenmar_launcher::discord";
  {
    logging::RepeatLimiter warnings([&] { return now; });
    // A flood, the peer's text changing with each one, and another warning in between.
    for (int i = 0; i < 50'000; ++i) warnings.warn(kTarget, "peer error", {Field("text", std::to_string(i))});
    // Repeats are counted per message, so the flood does not use up this warning's allowance.
    warnings.warn(kTarget, "other error");
    // A minute on, the count of the first minute comes before the next one written.
    now += logging::kRepeatWindow;
    warnings.warn(kTarget, "peer error", {Field("text", "again")});
    warnings.warn(kTarget, "peer error", {Field("text", "again")});
    warnings.warn(kTarget, "peer error", {Field("text", "again")});
    warnings.warn(kTarget, "peer error", {Field("text", "again")});
  }  // its end writes what is still counted
  record->guard.reset();

  std::vector<std::string> seen;
  for (const auto& line : read_lines(**app.log_dir / "launcher.2025-03-14.log")) {
    const json parsed = json::parse(line);
    // Skips the startup line, which has another target.
    if (parsed["target"] != kTarget) continue;
    const json& fields = parsed["fields"];
    EXPECT_EQ(parsed["level"], "WARN");
    // A count line is told apart by its left_out field and shown with the warning it counts. Other
    // lines show their text, or nothing if they have none, hence the trailing space in "other
    // error ".
    seen.push_back(fields["message"].get<std::string>() + " " +
                   (fields.contains("left_out") ? fields["warning"].get<std::string>() + " " + fields["left_out"].dump()
                                                : fields.value("text", "")));
  }
  // Three of each warning pass per window: 50,000 less 3 leaves 49,997 counted. After the minute
  // three more pass and the fourth is counted, giving the final 1. "other error" was never held
  // back, so it gets no count line.
  EXPECT_EQ(seen, (std::vector<std::string>{"peer error 0", "peer error 1", "peer error 2", "other error ",
                                            "repeated warnings left out peer error 49997", "peer error again",
                                            "peer error again", "peer error again",
                                            "repeated warnings left out peer error 1"}));
}

}  // namespace
