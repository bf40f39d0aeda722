// The strict JSON reader of the signed documents and state files. The plain nlohmann parser
// skips a byte-order mark, keeps the last of two repeated names and nests without limit;
// this reader refuses a byte-order mark, bounds the nesting and decides what a repeated
// name does.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quenmar::security {

// A parsed JSON value: null, a boolean, a number held as unsigned 64-bit, signed 64-bit or
// double, a UTF-8 string with its escapes resolved, an array, or an object with unique names.
using JsonValue = nlohmann::json;

struct JsonError {
  std::string message;
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

enum class RepeatedNames {
  Refuse,    // a name given twice in one object is an error
  KeepLast,  // the later member replaces the earlier one
  KeepAll,   // ordered values only: every member stays, in the order given (the plain form keeps the last)
};

struct StrictJsonOptions {
  RepeatedNames repeated_names = RepeatedNames::Refuse;
  // Arrays and objects may be nested this deep; one level more is an error.
  std::size_t max_depth = 127;
};

// Reads exactly one JSON text: white space (space, tab, line feed, carriage return) may stand
// around the value, anything else before or after it is an error, and so is a byte-order mark
// or a raw NUL byte anywhere.
// Strings must be valid UTF-8; numbers beyond the range of a double are refused.
std::expected<JsonValue, JsonError> parse_strict_json(std::string_view bytes, const StrictJsonOptions& options = {});

// A member of the top-level object with its value's exact text as it stood in the input.
struct JsonMemberText {
  std::string name;
  std::string text;
};

// The same reader giving an ordered value, for texts whose readers care about member order (and,
// with RepeatedNames::KeepAll, see a repeated name as two members). When `member_texts` is given
// and the value is an object, it receives each top-level member's exact text, in order, for
// values that must be passed on byte for byte (a number beyond 64 bits, say).
std::expected<nlohmann::ordered_json, JsonError> parse_strict_ordered_json(
    std::string_view bytes, const StrictJsonOptions& options = {}, std::vector<JsonMemberText>* member_texts = nullptr);

}  // namespace quenmar::security
