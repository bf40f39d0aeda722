// The strict JSON reader of every file format, signed document and the command channel. The
// plain nlohmann parser skips a byte-order mark, keeps the last of two repeated names, takes a
// NUL byte for the end of the input and nests without limit; this reader (a SAX reader on top
// of it) refuses a byte-order mark and any raw NUL, bounds the nesting and decides what a
// repeated name does, also inside values a record reader later skips.
//
// It gives either a nlohmann value (for documents compared in canonical form, or handed on as
// they are) or a `JsonNode` tree that keeps each value's place in the text and numbers as
// written, from which the record reader below reads typed fields.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quenmar::security {

// A parsed JSON value: null, a boolean, a number held as unsigned 64-bit, signed 64-bit or
// double, a UTF-8 string with its escapes resolved, an array, or an object with unique names.
using JsonValue = nlohmann::json;

enum class JsonErrorKind : std::uint8_t {
  Syntax,         // not JSON (the message is the parser's)
  ByteOrderMark,  // a byte-order mark before the value
  NulByte,        // a raw NUL byte anywhere
  TooDeep,        // nesting beyond the limit
  RepeatedName,   // a name given twice in one object; `field` holds it
  Record,         // the text is JSON but not the record that was asked for
};

// What a syntax error is, told the same way whichever rule the text broke first.
enum class JsonSyntax : std::uint8_t {
  None,
  ExpectedValue,
  ExpectedColon,
  ExpectedCommaOrBrace,
  ExpectedCommaOrBracket,
  KeyMustBeString,
  TrailingCharacters,
  EofInValue,
  EofInObject,
  EofInArray,
  EofInString,
  InvalidNumber,
  InvalidEscape,
  ControlCharacter,
  InvalidUnicode,
  LoneTrailingSurrogate,
  InvalidSurrogatePair,
  UnexpectedEndOfHexEscape,
};

struct JsonError {
  JsonError() = default;
  JsonError(std::string message, JsonErrorKind kind = JsonErrorKind::Syntax, std::size_t offset = 0,
            std::string field = {})
      : message(std::move(message)), kind(kind), offset(offset), field(std::move(field)) {}

  std::string message;
  JsonErrorKind kind = JsonErrorKind::Syntax;
  // Where in the text it was found (for a record error: the value, member name or closing
  // bracket concerned; 0 for a value that did not come from text).
  std::size_t offset = 0;
  // The record field (or repeated name) the error is about, when there is one.
  std::string field;
  JsonSyntax syntax = JsonSyntax::None;
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

enum class RepeatedNames {
  Refuse,    // a name given twice in one object is an error
  KeepLast,  // the later member replaces the earlier one
  KeepAll,   // both stay in order, in the tree and in the ordered form (for a reader that decides)
};

struct JsonNode;
struct JsonMember;

// Called while the tree is built, each time the value of an object's member is complete: with
// the tree's root (still being built), the number of arrays and objects open around the member
// (1 for a member of the root), and the member. It may take the value out of the member, so that
// a reader of a large document keeps what it needs instead of the tree; the name stays, so that
// a repeated name is still refused.
using JsonMemberHook = std::function<void(const JsonNode& root, std::size_t depth, JsonMember& member)>;

struct StrictJsonOptions {
  RepeatedNames repeated_names = RepeatedNames::Refuse;
  // Arrays and objects may be nested this deep; one level more is an error.
  std::size_t max_depth = 127;
  JsonMemberHook member_hook = nullptr;
};

// ---- The tree with places -------------------------------------------------------------------

struct JsonNode {
  enum class Kind : std::uint8_t { Null, Boolean, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  // A string's text with its escapes resolved, or a number exactly as written.
  std::string text;
  std::vector<JsonNode> items;      // an array's values
  std::vector<JsonMember> members;  // an object's members in the order written
  std::size_t offset = 0;           // the value's first byte in the text
  std::size_t end = 0;              // an array's or object's closing bracket

  bool is_null() const { return kind == Kind::Null; }
  bool is_string() const { return kind == Kind::String; }
  bool is_array() const { return kind == Kind::Array; }
  bool is_object() const { return kind == Kind::Object; }
  // A number written without fraction or exponent.
  bool is_integer() const { return kind == Kind::Number && text.find_first_of(".eE") == std::string::npos; }
};

struct JsonMember {
  std::string name;
  std::size_t offset = 0;  // the opening quote of the name
  JsonNode value;
};

// Reads exactly one JSON text: white space (space, tab, line feed, carriage return) may stand
// around the value, anything else before or after it is an error, and so is a byte-order mark
// or a raw NUL byte anywhere. Strings must be valid UTF-8; numbers beyond the range of a double
// are refused (whole numbers are kept as written, so nothing above 64 bits is rounded).
std::expected<JsonNode, JsonError> parse_json_node(std::string_view bytes, const StrictJsonOptions& options = {});
std::expected<JsonValue, JsonError> parse_strict_json(std::string_view bytes, const StrictJsonOptions& options = {});
std::expected<nlohmann::ordered_json, JsonError> parse_strict_ordered_json(std::string_view bytes,
                                                                           const StrictJsonOptions& options = {});

// The ordered value of a tree (a name kept twice stays twice).
nlohmann::ordered_json to_ordered_json(JsonNode node);

// The tree of a value parsed before (places 0; numbers as nlohmann writes them).
JsonNode json_node_from(const JsonValue& value);
JsonNode json_node_from(const nlohmann::ordered_json& value);

struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 1;  // counted in characters, not bytes
};
TextPosition text_position(std::string_view bytes, std::size_t offset);

// The message with the field it concerns: "invalid type: null, expected a string (field `id`)".
std::string json_error_text(const JsonError& error);

// ---- Typed values ----------------------------------------------------------------------------
//
// Messages name the value as found and what was expected: "invalid type: integer `5`, expected
// a string", "invalid value: integer `-1`, expected u32".

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"", "sequence",
// "map".
std::string describe_json(const JsonNode& value);
JsonError json_type_error(const JsonNode& value, std::string_view expected);

std::expected<std::string, JsonError> json_text(const JsonNode& value);
std::expected<bool, JsonError> json_boolean(const JsonNode& value);
// Null or a text.
std::expected<std::optional<std::string>, JsonError> json_optional_text(const JsonNode& value);

namespace detail {
// The integer as written, within [-min_magnitude, max_magnitude]; `expected` names the type.
std::expected<std::pair<bool, unsigned __int128>, JsonError> json_integer_parts(const JsonNode& value,
                                                                                unsigned __int128 max_magnitude,
                                                                                unsigned __int128 min_magnitude,
                                                                                std::string_view expected);
template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::same_as<T, unsigned __int128>)
    return "u128";
  else if constexpr (std::same_as<T, std::uint8_t>)
    return "u8";
  else if constexpr (std::same_as<T, std::uint16_t>)
    return "u16";
  else if constexpr (std::same_as<T, std::uint32_t>)
    return "u32";
  else if constexpr (std::same_as<T, std::uint64_t>)
    return "u64";
  else if constexpr (std::same_as<T, std::int32_t>)
    return "i32";
  else
    return "i64";
}
}  // namespace detail

// A whole number that fits T (unsigned up to 128 bits, or signed), written without fraction or
// exponent.
template <class T>
std::expected<T, JsonError> json_integer(const JsonNode& value) {
  constexpr bool is_u128 = std::same_as<T, unsigned __int128>;
  using Limits = std::numeric_limits<std::conditional_t<is_u128, std::uint64_t, T>>;
  const unsigned __int128 max =
      is_u128 ? ~static_cast<unsigned __int128>(0) : static_cast<unsigned __int128>(Limits::max());
  unsigned __int128 min = 0;
  if constexpr (!is_u128 && Limits::is_signed) min = static_cast<unsigned __int128>(-(Limits::min() + 1)) + 1;
  auto parts = detail::json_integer_parts(value, max, min, detail::integer_name<T>());
  if (!parts) return std::unexpected(std::move(parts.error()));
  if (parts->first) return static_cast<T>(-static_cast<__int128>(parts->second - 1) - 1);
  return static_cast<T>(parts->second);
}

// A sequence whose every element `element` reads.
template <class T, class Reader>
std::expected<std::vector<T>, JsonError> json_list(const JsonNode& value, Reader&& element) {
  if (!value.is_array()) return std::unexpected(json_type_error(value, "a sequence"));
  std::vector<T> list;
  list.reserve(value.items.size());
  for (const auto& item : value.items) {
    auto read = element(item);
    if (!read) return std::unexpected(std::move(read.error()));
    list.push_back(std::move(*read));
  }
  return list;
}

std::expected<std::vector<std::string>, JsonError> json_text_list(const JsonNode& value);

// ---- Records ---------------------------------------------------------------------------------
//
// A record is an object (members in any order) or, where the format allows it, an array of its
// fields in declared order. Opening one checks its shape: the record's type, the array's
// length, repeated and unknown names, typed fields whose kind is declared, and required fields;
// the typed getters then read fields in the order the format asks for them. Every error names
// the field in `JsonError::field`.

enum class JsonKind : std::uint8_t { Any, Text, TextOrNull, Boolean, U32 };

struct JsonField {
  std::string_view name;
  bool required = true;
  // Checked while opening, in the order the fields are written; Any leaves it to the getter.
  JsonKind kind = JsonKind::Any;
};

enum class UnknownFields { Ignore, Refuse };

struct JsonRecordShape {
  std::string_view name;  // how errors name the record: "struct ScanCache"
  std::span<const JsonField> fields;
  UnknownFields unknown = UnknownFields::Ignore;
  bool array_form = true;
  // The fewest values the array form may hold (at most one per field); npos: one per field.
  std::size_t array_minimum = std::string_view::npos;
};

class JsonRecord {
 public:
  static constexpr std::size_t kMaxFields = 16;

  static std::expected<JsonRecord, JsonError> open(const JsonNode& value, const JsonRecordShape& shape);

  // The field's value; nullptr when it is absent.
  const JsonNode* field(std::size_t index) const { return fields_[index]; }
  bool has(std::size_t index) const { return fields_[index] != nullptr; }
  std::string_view name(std::size_t index) const { return shape_->fields[index].name; }

  // Each fails with "missing field `x`" when the field is absent.
  std::expected<const JsonNode*, JsonError> node(std::size_t index) const;
  std::expected<std::string, JsonError> text(std::size_t index) const;
  std::expected<bool, JsonError> boolean(std::size_t index) const;
  template <class T>
  std::expected<T, JsonError> integer(std::size_t index) const {
    auto value = node(index);
    if (!value) return std::unexpected(std::move(value.error()));
    return named(index, json_integer<T>(**value));
  }
  // Absent or null gives none.
  std::expected<std::optional<std::string>, JsonError> optional_text(std::size_t index) const;
  // Reads a present field with `reader` (a function of the node), naming the field in its error.
  template <class Reader>
  auto read(std::size_t index, Reader&& reader) const -> decltype(reader(std::declval<const JsonNode&>())) {
    auto value = node(index);
    if (!value) return std::unexpected(std::move(value.error()));
    return named(index, reader(**value));
  }

 private:
  template <class T>
  std::expected<T, JsonError> named(std::size_t index, std::expected<T, JsonError> read) const {
    if (!read && read.error().field.empty()) read.error().field = std::string(name(index));
    return read;
  }

  const JsonNode* record_ = nullptr;
  const JsonRecordShape* shape_ = nullptr;
  std::array<const JsonNode*, kMaxFields> fields_{};
};

}  // namespace quenmar::security
