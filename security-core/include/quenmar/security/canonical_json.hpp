// The canonical JSON form of signed documents (RFC 8785): no white space, members sorted by
// the UTF-16 code units of their names, numbers written as doubles the way ECMAScript's
// Number-to-String writes them. Verifiers only write it to compare with the signed bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quenmar/security/strict_json.hpp"

namespace quenmar::security {

// Writes `value` in canonical form; fails with "NaN and +/-Infinity are not permitted in
// JSON" for a number that is not finite, and then produces no bytes.
std::expected<std::string, JsonError> canonical_json(const JsonValue& value);

// A string in canonical form: quotes, backslashes and control characters escaped (\b \t \n \f
// \r by name, the others as \u00xx), everything else as it is.
void append_json_string(std::string& out, std::string_view utf8);
// The same written at `out`, which has room for 2 + 6 * utf8.size() bytes; returns its end. For
// texts put together in one piece of memory before they are appended.
char* put_json_string(char* out, std::string_view utf8);
// An unsigned integer in decimal digits, as JSON writes it.
void append_json_unsigned(std::string& out, std::uint64_t value);

// The event-driven writer behind `canonical_json`. Objects are buffered until they end so
// that their members can be sorted; arrays, strings, numbers and literals go straight to the
// current writer. The first misuse (or a number that is not finite) is remembered, later
// events are ignored and `finish` reports it.
class CanonicalFormatter {
 public:
  void write_null();
  void write_bool(bool value);
  void write_i64(std::int64_t value);
  void write_u64(std::uint64_t value);
  void write_f64(double value);
  void write_string(std::string_view utf8);

  void begin_array();
  void begin_array_value(bool first);
  void end_array();

  void begin_object();
  void begin_object_key();
  void end_object_key();
  void begin_object_value();
  void end_object_value();
  void end_object();

  std::expected<std::string, JsonError> finish() &&;

 private:
  struct Member {
    std::string name;   // the name as written, quotes and escapes included
    std::string value;  // the value's canonical form
  };
  using MemberSet = std::map<std::u16string, Member>;

  std::string& current();
  void fail(const char* message);

  std::string output_;
  std::vector<MemberSet> objects_;
  std::vector<std::string> names_;
  std::vector<std::string> buffers_;
  std::string error_;
};

}  // namespace quenmar::security
