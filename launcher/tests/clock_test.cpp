/*
 * Checks three things: reading and writing HTTP dates, learning the server's time from Date
 * headers, and pacing progress reports. The offset tests replace the real clock with one they set
 * themselves, feed in Date headers written relative to it, and read back the offset, the server
 * time or the logged warnings. That clock and the learned offset outlive a single test, so the
 * fixture sets them up in a fixed order and undoes them afterwards. The pacer test keeps its state
 * in local variables.
 */
#include "quenmar/launcher/clock/clock.hpp"
#include "quenmar/launcher/clock/progress_pacer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "quenmar/launcher/logging/logging.hpp"
#include "quenmar/shell/shell.hpp"
#include "support/fake_app.hpp"

namespace clk = quenmar::launcher::clock;
namespace logging = quenmar::launcher::logging;
namespace fs = std::filesystem;
using namespace std::chrono;
using nlohmann::json;

namespace {

sys_seconds at(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
  return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
}

// The PC's clock as the tests set it.
std::atomic<std::int64_t> g_pc_ns{0};
clk::UtcTime pc_clock() noexcept { return clk::UtcTime{nanoseconds{g_pc_ns.load()}}; }
void set_pc_time(clk::UtcTime t) { g_pc_ns.store(t.time_since_epoch().count()); }

using quenmar::launcher::testing::FakeApp;

}  // namespace

// ---- the HTTP date parser ----------------------------------------------------------------

TEST(HttpDate, AcceptsTheThreeFormsWithSurroundingWhiteSpace) {
  const sys_seconds expected = at(1994, 11, 6, 8, 49, 37);
  for (const char* text :
       {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994",
        "Sun Nov 06 08:49:37 1994", " \tSun, 06 Nov 1994 08:49:37 GMT\t "}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(clk::parse_http_date(text, 2026), expected);
  }
  EXPECT_EQ(clk::parse_http_date("Thu, 29 Feb 2024 23:59:59 GMT", 2026), at(2024, 2, 29, 23, 59, 59));
  // Before 1970 is a negative count of seconds, not a failure.
  EXPECT_EQ(clk::parse_http_date("Wed, 31 Dec 1969 23:59:59 GMT", 2026)->time_since_epoch().count(), -1);
}

TEST(HttpDate, RefusesWhatIsNotExactlyADate) {
  // 29 Feb 1900 would roll over to 1 March 1900, which really was a Thursday, so a weekday check
  // alone would let it through; the day has to be checked against the length of its month.
  for (const char* text : {
           "",
           "tomorrow",
           "Sat, 31 Feb 2026 10:00:00 GMT",  // no such day
           "Thu, 29 Feb 1900 10:00:00 GMT",  // 1900 is no leap year
           "Mon, 06 Nov 1994 08:49:37 GMT",  // 6 Nov 1994 was a Sunday
           "Sun, 06 nov 1994 08:49:37 GMT",  // names are case-sensitive
           "sun, 06 Nov 1994 08:49:37 GMT",
           "Sun, 06 Nov 1994 08:49:37 gmt",
           "Sun, 06 Nov 1994 08:49:37 UTC",
           "Sun, 06 Nov 1994 08:49:37",
           "Sun, 6 Nov 1994 08:49:37 GMT",    // day needs two digits
           "Sun,  06 Nov 1994 08:49:37 GMT",  // one space only
           "Sun, 06 Nov 94 08:49:37 GMT",     // four-digit year in this form
           "Sun, 06 Nov 1994 24:00:00 GMT",
           "Sun, 06 Nov 1994 08:60:00 GMT",
           "Sun, 06 Nov 1994 08:49:60 GMT",
           "Sun, 06 Nov 1994 8:49:37 GMT",
           "Sun, 06 Nov 1994 08:49:37 GMT x",
           "Sun, 00 Nov 1994 08:49:37 GMT",
           "Sun, 06-Nov-94 08:49:37 GMT",  // RFC 850 needs the full day name
           "Sunday, 06-Nov-1994 08:49:37 GMT",
           "Sun Nov 6 08:49:37 1994",  // asctime pads the day with a space
           "Sun Nov  6 08:49:37 94",
           "Sun Nov  6 08:49:37 1994 GMT",
           "2026-12-15T10:00:00Z",
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(clk::parse_http_date(text, 2026));
  }
}

TEST(HttpDate, TwoDigitYearsAreTheLatestNoMoreThanFiftyYearsAhead) {
  struct Case {
    const char* text;
    int reference;
    int year;
  };
  // Against 2026, 76 gives 2076, exactly 50 years ahead and still accepted, while 77 would be 51
  // ahead and falls back to 1977. Against 2090, 10 lands in the next century, 2110. The weekdays
  // are those of the resolved years, because a wrong weekday makes a date unreadable.
  for (const Case& c :
       {Case{"Sunday, 06-Nov-94 08:49:37 GMT", 2026, 1994}, Case{"Tuesday, 15-Dec-26 08:00:00 GMT", 2026, 2026},
        Case{"Tuesday, 15-Dec-76 08:00:00 GMT", 2026, 2076}, Case{"Thursday, 15-Dec-77 08:00:00 GMT", 2026, 1977},
        Case{"Monday, 15-Dec-10 08:00:00 GMT", 2090, 2110}}) {
    SCOPED_TRACE(c.text);
    auto parsed = clk::parse_http_date(c.text, c.reference);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(static_cast<int>(year_month_day{floor<days>(*parsed)}.year()), c.year);
  }
}

TEST(HttpDate, FormatWritesTheFixedForm) {
  EXPECT_EQ(clk::format_http_date(at(1994, 11, 6, 8, 49, 37)), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(clk::parse_http_date(clk::format_http_date(at(2026, 2, 28, 23, 0, 5)), 2026), at(2026, 2, 28, 23, 0, 5));
}

// ---- the offset ---------------------------------------------------------------------------

class ServerClock : public ::testing::Test {
 protected:
  // The test clock goes in before the first observe_ahead(), so the offset is measured against the
  // same clock that dated the header.
  void SetUp() override {
    // A fraction of a second on the PC's clock must not change whole-second offsets.
    set_pc_time(clk::UtcTime{at(2026, 12, 15, 12, 0, 0)} + milliseconds(750));
    clk::set_base_clock(&pc_clock);
    observe_ahead(0);
    ASSERT_EQ(clk::server_clock_offset(), 0);
  }
  // The offset is cleared while the test clock is still in place. After the swap, a header dated
  // from pc_clock() would be compared with another clock and could leave a large offset for the
  // next test.
  void TearDown() override {
    observe_ahead(0);
    clk::set_base_clock(nullptr);
    logging::reset_for_tests();
  }

  // A reply whose Date lies `seconds_ahead` before or after the PC's clock.
  static void observe_ahead(std::int64_t seconds_ahead) {
    const auto server = floor<seconds>(pc_clock()) + seconds{seconds_ahead};
    clk::observe_date_header(clk::format_http_date(server));
  }
};

TEST_F(ServerClock, ServerNowIsThePcClockUntilAReplyTeachesOtherwise) {
  EXPECT_EQ(clk::server_now(), pc_clock());
  observe_ahead(3600);
  EXPECT_EQ(clk::server_now(), pc_clock() + hours{1});
  observe_ahead(-7200);
  // A new reading replaces the old one instead of adding to it: after +3600, a header 7200 behind
  // gives minus two hours, not minus one.
  EXPECT_EQ(clk::server_now(), pc_clock() - hours{2});
}

// Thirty days, 2'592'000 seconds, is the last offset accepted in either direction. One second more
// is ignored rather than clamped: -2'592'001 leaves the earlier +2'592'000 in place. A difference
// of a single second counts as zero, while two seconds are kept.
TEST_F(ServerClock, LimitsAndSmallOffsets) {
  struct Step {
    std::int64_t ahead;
    std::int64_t offset_after;
  };
  // Each step follows the previous one.
  for (const Step& s :
       {Step{2'592'000, 2'592'000}, Step{2'592'001, 2'592'000}, Step{-2'592'001, 2'592'000},
        Step{-2'592'000, -2'592'000}, Step{1, 0}, Step{500, 500}, Step{-1, 0}, Step{2, 2}, Step{-2, -2}}) {
    SCOPED_TRACE(s.ahead);
    observe_ahead(s.ahead);
    EXPECT_EQ(clk::server_clock_offset(), s.offset_after);
  }
}

TEST_F(ServerClock, UnusableDateHeadersChangeNothing) {
  observe_ahead(90);
  // A valid date 500 seconds ahead, so a header accepted despite its stray bytes would show up as
  // 500 instead of 90.
  const std::string good = clk::format_http_date(floor<seconds>(pc_clock()) + seconds{500});
  for (const std::optional<std::string>& value :
       {std::optional<std::string>{}, std::optional<std::string>{"sometime"}, std::optional<std::string>{""},
        std::optional<std::string>{good + "\xC3\xA9"}, std::optional<std::string>{"\x01" + good},
        std::optional<std::string>{"Sat, 31 Feb 2026 10:00:00 GMT"}}) {
    clk::observe_date_header(value);
    EXPECT_EQ(clk::server_clock_offset(), 90);
  }
}

TEST_F(ServerClock, WarnsOnlyWhenTheOffsetIsLargeAndMovedByAMinute) {
  quenmar::launcher::testing::TempDir scratch;
  FakeApp app;
  app.log_dir = scratch.path();
  auto record = logging::init_logging(app);
  ASSERT_TRUE(record) << record.error().message;

  struct Step {
    std::int64_t ahead;
    bool warns;
  };
  // The moves fit a count from the offset just before: 91 to 150 and back is 59 seconds and stays
  // quiet, 91 to 160 is 69 and warns. 120 warns after 59, a move of 61, though it lies only 40
  // from the last warned value, 160. An offset of 0 stays quiet however far it moved.
  for (const Step& s : {Step{90, true}, Step{91, false}, Step{150, false}, Step{91, false}, Step{160, true},
                        Step{0, false}, Step{59, false}, Step{120, true}, Step{0, false}, Step{-61, true}}) {
    observe_ahead(s.ahead);
  }
  record->guard.reset();  // writes out the queue

  std::vector<std::int64_t> warned;
  for (const auto& entry : fs::directory_iterator(scratch.path())) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      json j = json::parse(line);
      if (j["target"] == "quenmar_launcher::clock") {
        EXPECT_EQ(j["level"], "WARN");
        EXPECT_EQ(j["fields"]["message"], "PC clock differs from the server clock; using server time");
        warned.push_back(j["fields"]["offset_seconds"].get<std::int64_t>());
      }
    }
  }
  EXPECT_EQ(warned, (std::vector<std::int64_t>{90, 160, 120, -61}));
}

namespace {

TEST(ProgressPacer, UrgentChangesGoAtOnceAndAStalledValueStillArrives) {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<int> sent;
  int value = 0;  // under the pacer's lock
  // Declared after the mutex, the condition variable and the vector, so it is destroyed before
  // them; its own thread also runs this callback and must not outlive what it touches.
  clk::ProgressPacer pacer([&] {
    std::lock_guard lock(mutex);
    sent.push_back(value);
    arrived.notify_all();
  });
  auto set = [&](int to, bool urgent) {
    pacer.report([&] {
      value = to;
      return urgent;
    });
  };
  auto seen = [&] {
    std::lock_guard lock(mutex);
    return sent;
  };
  set(1, false);  // the first change always goes
  set(2, true);
  EXPECT_EQ(seen(), (std::vector<int>{1, 2}));
  // Nothing more comes after these two: the pacer's own thread sends the latest one.
  set(3, false);
  set(4, false);
  {
    std::unique_lock lock(mutex);
    // Looks only at the latest value, because 3 may or may not be sent on its own before 4. Ten
    // seconds is just an upper limit; the wait ends once 4 has arrived.
    EXPECT_TRUE(arrived.wait_for(lock, seconds(10), [&] { return sent.back() == 4; }));
  }
  // What flush() finds pending goes at once; with nothing pending it sends nothing.
  const auto frozen = steady_clock::now();
  std::vector<int> flushed;
  int other = 0;
  {
    // Time stands still for this pacer, so its 100 ms do not pass and a held value has to wait for
    // flush().
    clk::ProgressPacer still([&] { flushed.push_back(other); }, milliseconds(100), [frozen] { return frozen; });
    still.report([&] { return other = 5, false; });
    still.report([&] { return other = 6, false; });
    still.flush();
    still.flush();
    still.report([&] { return other = 7, false; });
  }
  // 5 goes as the first change, 6 waits for flush(), and 7 is still held when the block ends, so
  // destroying the pacer drops it.
  EXPECT_EQ(flushed, (std::vector<int>{5, 6}));
}

}  // namespace
