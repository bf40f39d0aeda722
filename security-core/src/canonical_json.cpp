#include "quenmar/security/canonical_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace quenmar::security {

void append_json_unsigned(std::string& out, std::uint64_t value) {
  char digits[20];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void append_json_string(std::string& out, std::string_view utf8) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t plain = 0;  // start of the bytes not yet appended, which need no escape
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out.append(utf8.data() + plain, i - plain);
    plain = i + 1;
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(hex[byte >> 4]);
        out.push_back(hex[byte & 0xF]);
    }
  }
  out.append(utf8.data() + plain, utf8.size() - plain);
  out.push_back('"');
}

namespace {

// Whether any of the eight bytes of `word` is a control character, '"' or '\\': each test sets
// the high bit of a byte below its bound (after the borrow of a lower byte, perhaps of another
// byte too, but never when no byte is below it).
bool needs_escape(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  auto below = [&](std::uint64_t value, std::uint64_t bound) { return (value - kOnes * bound) & ~value & kHighs; };
  return (below(word, 0x20) | below(word ^ (kOnes * '"'), 1) | below(word ^ (kOnes * '\\'), 1)) != 0;
}

}  // namespace

char* put_json_string(char* out, std::string_view utf8) {
  static constexpr char hex[] = "0123456789abcdef";
  *out++ = '"';
  // Eight bytes at a time while none of them needs an escape: names and digests seldom have one.
  while (utf8.size() >= 8) {
    std::uint64_t word;
    std::memcpy(&word, utf8.data(), 8);
    if (needs_escape(word)) break;
    std::memcpy(out, utf8.data(), 8);
    out += 8;
    utf8.remove_prefix(8);
  }
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != '"' && byte != '\\') {
      *out++ = c;
      continue;
    }
    *out++ = '\\';
    switch (byte) {
      case '"': *out++ = '"'; break;
      case '\\': *out++ = '\\'; break;
      case '\b': *out++ = 'b'; break;
      case '\t': *out++ = 't'; break;
      case '\n': *out++ = 'n'; break;
      case '\f': *out++ = 'f'; break;
      case '\r': *out++ = 'r'; break;
      default:
        *out++ = 'u';
        *out++ = '0';
        *out++ = '0';
        *out++ = hex[byte >> 4];
        *out++ = hex[byte & 0xF];
    }
  }
  *out++ = '"';
  return out;
}

namespace {

// ECMAScript's Number::toString for a finite double.
void append_number(std::string& out, double value) {
  if (value == 0) {  // both zeros
    out.push_back('0');
    return;
  }
  if (value < 0) {
    out.push_back('-');
    value = -value;
  }
  // The shortest round-tripping digits (the nearest of several), as d.ddd e±x.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)ec;
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  const size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // the value is 0.d1...dk x 10^n
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, 0, static_cast<size_t>(n));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-n), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(n - 1 >= 0 ? '+' : '-');
    out += std::to_string(n - 1 >= 0 ? n - 1 : 1 - n);
  }
}

// The member name's sort key: its written form read back as a JSON string, in UTF-16 units.
bool sort_key(const std::string& written_name, std::u16string& key) {
  JsonValue name = JsonValue::parse(written_name, nullptr, /*allow_exceptions=*/false);
  if (!name.is_string()) return false;
  const std::string& s = name.get_ref<const std::string&>();
  key.clear();
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    char32_t cp;
    size_t len;
    if (b < 0x80) {
      cp = b;
      len = 1;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      len = 3;
    } else {
      cp = b & 0x07;
      len = 4;
    }
    if (i + len > s.size()) return false;
    for (size_t j = 1; j < len; ++j) cp = (cp << 6) | (static_cast<unsigned char>(s[i + j]) & 0x3F);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      key.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      key.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      key.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return true;
}

void drive(CanonicalFormatter& formatter, const JsonValue& value) {
  switch (value.type()) {
    case JsonValue::value_t::null: formatter.write_null(); break;
    case JsonValue::value_t::boolean: formatter.write_bool(value.get<bool>()); break;
    case JsonValue::value_t::number_integer: formatter.write_i64(value.get<std::int64_t>()); break;
    case JsonValue::value_t::number_unsigned: formatter.write_u64(value.get<std::uint64_t>()); break;
    case JsonValue::value_t::number_float: formatter.write_f64(value.get<double>()); break;
    case JsonValue::value_t::string: formatter.write_string(value.get_ref<const std::string&>()); break;
    case JsonValue::value_t::array: {
      formatter.begin_array();
      bool first = true;
      for (const auto& element : value) {
        formatter.begin_array_value(first);
        drive(formatter, element);
        first = false;
      }
      formatter.end_array();
      break;
    }
    case JsonValue::value_t::object:
      formatter.begin_object();
      for (const auto& [name, member] : value.items()) {
        formatter.begin_object_key();
        formatter.write_string(name);
        formatter.end_object_key();
        formatter.begin_object_value();
        drive(formatter, member);
        formatter.end_object_value();
      }
      formatter.end_object();
      break;
    case JsonValue::value_t::binary:
    case JsonValue::value_t::discarded:
      // Never produced by the JSON reader; such a value has no JSON text.
      formatter.write_f64(NAN);
      break;
  }
}

}  // namespace

std::string& CanonicalFormatter::current() { return buffers_.empty() ? output_ : buffers_.back(); }

void CanonicalFormatter::fail(const char* message) {
  if (error_.empty()) error_ = message;
}

void CanonicalFormatter::write_null() {
  if (error_.empty()) current() += "null";
}
void CanonicalFormatter::write_bool(bool value) {
  if (error_.empty()) current() += value ? "true" : "false";
}
void CanonicalFormatter::write_i64(std::int64_t value) { write_f64(static_cast<double>(value)); }
void CanonicalFormatter::write_u64(std::uint64_t value) { write_f64(static_cast<double>(value)); }
void CanonicalFormatter::write_f64(double value) {
  if (!std::isfinite(value)) return fail("NaN and +/-Infinity are not permitted in JSON");
  if (error_.empty()) append_number(current(), value);
}
void CanonicalFormatter::write_string(std::string_view utf8) {
  if (error_.empty()) append_json_string(current(), utf8);
}

void CanonicalFormatter::begin_array() {
  if (error_.empty()) current().push_back('[');
}
void CanonicalFormatter::begin_array_value(bool first) {
  if (error_.empty() && !first) current().push_back(',');
}
void CanonicalFormatter::end_array() {
  if (error_.empty()) current().push_back(']');
}

void CanonicalFormatter::begin_object() {
  if (error_.empty()) objects_.emplace_back();
}
void CanonicalFormatter::begin_object_key() {
  if (error_.empty()) buffers_.emplace_back();
}
void CanonicalFormatter::end_object_key() {
  if (!error_.empty()) return;
  if (buffers_.empty()) return fail("end_object_key called before begin_object_key");
  names_.push_back(std::move(buffers_.back()));
  buffers_.pop_back();
}
void CanonicalFormatter::begin_object_value() {
  if (error_.empty()) buffers_.emplace_back();
}
void CanonicalFormatter::end_object_value() {
  if (!error_.empty()) return;
  if (buffers_.empty()) return fail("end_object_value called before begin_object_value");
  if (names_.empty()) return fail("end_object_value called before end_object_key");
  if (objects_.empty()) return fail("end_object_value called before start_object");
  Member member{std::move(names_.back()), std::move(buffers_.back())};
  names_.pop_back();
  buffers_.pop_back();
  std::u16string key;
  if (!sort_key(member.name, key)) return fail("Invalid UTF8 sequence");
  objects_.back().insert_or_assign(std::move(key), std::move(member));
}
void CanonicalFormatter::end_object() {
  if (!error_.empty()) return;
  if (objects_.empty()) return fail("end_object called before start_object");
  MemberSet members = std::move(objects_.back());
  objects_.pop_back();
  std::string& out = current();
  out.push_back('{');
  bool first = true;
  for (auto& [key, member] : members) {  // std::u16string compares unit by unit, unsigned
    if (!first) out.push_back(',');
    out += member.name;
    out.push_back(':');
    out += member.value;
    first = false;
  }
  out.push_back('}');
}

std::expected<std::string, JsonError> CanonicalFormatter::finish() && {
  if (!error_.empty()) return std::unexpected(JsonError{std::move(error_)});
  return std::move(output_);
}

std::expected<std::string, JsonError> canonical_json(const JsonValue& value) {
  CanonicalFormatter formatter;
  drive(formatter, value);
  return std::move(formatter).finish();
}

}  // namespace quenmar::security
