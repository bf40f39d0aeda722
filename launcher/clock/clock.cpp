#include "quenmar/launcher/clock/clock.hpp"

#include <array>
#include <atomic>
#include <cstdlib>

#include <fmt/format.h>

#include "quenmar/launcher/logging/logging.hpp"

namespace quenmar::launcher::clock {

namespace {

std::atomic<std::int64_t> g_offset{0};
std::atomic<BaseClock> g_base_clock{nullptr};

using namespace std::chrono;

constexpr std::array<std::string_view, 7> kDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                        "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A cursor over the value that only ever moves forward; every reader either consumes exactly
// what the grammar asks for or fails.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool literal(std::string_view expected) {
    if (text_.substr(pos_, expected.size()) != expected) {
      return false;
    }
    pos_ += expected.size();
    return true;
  }

  // Exactly `width` ASCII digits.
  std::optional<int> digits(std::size_t width) {
    if (pos_ + width > text_.size()) {
      return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') {
        return std::nullopt;
      }
      value = value * 10 + (c - '0');
    }
    pos_ += width;
    return value;
  }

  // One of `names`, matched case-sensitively; returns its index.
  template <std::size_t N>
  std::optional<unsigned> name(const std::array<std::string_view, N>& names) {
    for (unsigned i = 0; i < N; ++i) {
      if (literal(names[i])) {
        return i;
      }
    }
    return std::nullopt;
  }

  bool at_end() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

struct Fields {
  unsigned weekday;
  int year;
  unsigned month;  // 0-based
  int day;
  int hour;
  int minute;
  int second;
};

// time-of-day = hour ":" minute ":" second
bool read_time(Cursor& c, Fields& f) {
  auto h = c.digits(2);
  if (!h || !c.literal(":")) return false;
  auto m = c.digits(2);
  if (!m || !c.literal(":")) return false;
  auto s = c.digits(2);
  if (!s) return false;
  f.hour = *h;
  f.minute = *m;
  f.second = *s;
  return true;
}

// IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<Fields> read_imf_fixdate(std::string_view text) {
  Cursor c(text);
  Fields f{};
  auto wd = c.name(kDayNames);
  if (!wd || !c.literal(", ")) return std::nullopt;
  auto day = c.digits(2);
  if (!day || !c.literal(" ")) return std::nullopt;
  auto mon = c.name(kMonthNames);
  if (!mon || !c.literal(" ")) return std::nullopt;
  auto year = c.digits(4);
  if (!year || !c.literal(" ")) return std::nullopt;
  if (!read_time(c, f) || !c.literal(" GMT") || !c.at_end()) return std::nullopt;
  f.weekday = *wd;
  f.day = *day;
  f.month = *mon;
  f.year = *year;
  return f;
}

int widen_two_digit_year(int yy, int reference_year) {
  int year = reference_year - reference_year % 100 + yy;
  while (year > reference_year + 50) year -= 100;
  while (year + 100 <= reference_year + 50) year += 100;
  return year;
}

// RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<Fields> read_rfc850(std::string_view text, int reference_year) {
  Cursor c(text);
  Fields f{};
  auto wd = c.name(kLongDayNames);
  if (!wd || !c.literal(", ")) return std::nullopt;
  auto day = c.digits(2);
  if (!day || !c.literal("-")) return std::nullopt;
  auto mon = c.name(kMonthNames);
  if (!mon || !c.literal("-")) return std::nullopt;
  auto yy = c.digits(2);
  if (!yy || !c.literal(" ")) return std::nullopt;
  if (!read_time(c, f) || !c.literal(" GMT") || !c.at_end()) return std::nullopt;
  f.weekday = *wd;
  f.day = *day;
  f.month = *mon;
  f.year = widen_two_digit_year(*yy, reference_year);
  return f;
}

// asctime: "Sun Nov  6 08:49:37 1994" (the day as two digits or as a space and one digit)
std::optional<Fields> read_asctime(std::string_view text) {
  Cursor c(text);
  Fields f{};
  auto wd = c.name(kDayNames);
  if (!wd || !c.literal(" ")) return std::nullopt;
  auto mon = c.name(kMonthNames);
  if (!mon || !c.literal(" ")) return std::nullopt;
  std::optional<int> day;
  if (c.literal(" ")) {
    day = c.digits(1);
  } else {
    day = c.digits(2);
  }
  if (!day || !c.literal(" ")) return std::nullopt;
  if (!read_time(c, f) || !c.literal(" ")) return std::nullopt;
  auto year = c.digits(4);
  if (!year || !c.at_end()) return std::nullopt;
  f.weekday = *wd;
  f.day = *day;
  f.month = *mon;
  f.year = *year;
  return f;
}

std::optional<sys_seconds> to_time(const Fields& f) {
  const year_month_day ymd{year{f.year}, month{f.month + 1}, day{static_cast<unsigned>(f.day)}};
  if (!ymd.ok()) {
    return std::nullopt;
  }
  const sys_days days{ymd};
  if (weekday{days}.c_encoding() != f.weekday) {
    return std::nullopt;
  }
  // Second 60 would name a leap second, which the PC's clock cannot hold either.
  if (f.hour > 23 || f.minute > 59 || f.second > 59) {
    return std::nullopt;
  }
  return days + hours{f.hour} + minutes{f.minute} + seconds{f.second};
}

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

void warn_offset(std::int64_t offset) noexcept {
  try {
    logging::warn(kLogTarget, "PC clock differs from the server clock; using server time",
                  {{"offset_seconds", offset}});
  } catch (...) {
    // A log line that cannot be formed is not worth failing the reply over.
  }
}

}  // namespace

void set_base_clock(BaseClock clock) noexcept { g_base_clock.store(clock); }

UtcTime utc_now() noexcept {
  if (BaseClock clock = g_base_clock.load(); clock != nullptr) {
    return clock();
  }
  return time_point_cast<nanoseconds>(system_clock::now());
}

std::int64_t server_clock_offset() noexcept { return g_offset.load(); }

UtcTime server_now() noexcept { return utc_now() + seconds{g_offset.load()}; }

std::optional<sys_seconds> parse_http_date(std::string_view value, int reference_year) {
  while (!value.empty() && is_space_or_tab(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_space_or_tab(value.back())) value.remove_suffix(1);
  std::optional<Fields> fields = read_imf_fixdate(value);
  if (!fields) fields = read_rfc850(value, reference_year);
  if (!fields) fields = read_asctime(value);
  if (!fields) {
    return std::nullopt;
  }
  return to_time(*fields);
}

std::optional<sys_seconds> parse_http_date(std::string_view value) {
  const year_month_day today{floor<days>(utc_now())};
  return parse_http_date(value, static_cast<int>(today.year()));
}

std::string format_http_date(sys_seconds time) {
  const sys_days date = floor<days>(time);
  const year_month_day ymd{date};
  const hh_mm_ss<seconds> tod{time - date};
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDayNames[weekday{date}.c_encoding()],
                     static_cast<unsigned>(ymd.day()), kMonthNames[static_cast<unsigned>(ymd.month()) - 1],
                     static_cast<int>(ymd.year()), tod.hours().count(), tod.minutes().count(),
                     tod.seconds().count());
}

void observe_date_header(std::optional<std::string_view> value) noexcept {
  if (!value) {
    return;
  }
  for (const char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) {
      return;
    }
  }
  std::optional<sys_seconds> server_time;
  try {
    server_time = parse_http_date(*value);
  } catch (...) {
    return;
  }
  if (!server_time) {
    return;
  }
  const std::int64_t server_seconds = server_time->time_since_epoch().count();
  const std::int64_t local_seconds = floor<seconds>(utc_now()).time_since_epoch().count();
  std::int64_t offset = server_seconds - local_seconds;
  if (offset < -kMaxOffsetSeconds || offset > kMaxOffsetSeconds) {
    return;
  }
  if (offset >= -1 && offset <= 1) {
    offset = 0;
  }
  const std::int64_t previous = g_offset.exchange(offset);
  if (std::llabs(offset) >= kWarnOffsetSeconds && std::llabs(offset - previous) >= kWarnOffsetSeconds) {
    warn_offset(offset);
  }
}


}  // namespace quenmar::launcher::clock
