#include "quenmar/security/strict_json.hpp"

#include <type_traits>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>

namespace quenmar::security {

namespace {

bool is_gap(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':'; }

// Builds the tree from the parser's events, so that repeated names and the depth are seen as
// they happen (also inside values a record reader would skip) instead of after the fact.
class NodeBuilder {
 public:
  using Json = nlohmann::json;

  NodeBuilder(std::string_view bytes, const StrictJsonOptions& options) : bytes_(bytes), options_(options) {}

  // Each event finds its token in the text again: it begins after the white space and
  // separators that follow the previous one, and the parser has checked its form already.
  bool null() {
    mark_ = place(JsonNode::Kind::Null)->offset + 4;
    completed();
    return true;
  }
  bool boolean(bool value) {
    JsonNode* node = place(JsonNode::Kind::Boolean);
    node->boolean = value;
    mark_ = node->offset + (value ? 4 : 5);
    completed();
    return true;
  }
  bool number_integer(Json::number_integer_t) { return number(); }
  bool number_unsigned(Json::number_unsigned_t) { return number(); }
  bool number_float(Json::number_float_t, const Json::string_t&) { return number(); }
  bool string(Json::string_t& value) {
    JsonNode* node = place(JsonNode::Kind::String);
    // A copy, not a move: the parser keeps its grown buffer for the next string.
    node->text = value;
    mark_ = string_end(node->offset);
    completed();
    return true;
  }
  bool binary(Json::binary_t&) { return fail(JsonErrorKind::Syntax, "binary values are not JSON", start()); }

  bool start_object(std::size_t) { return open(JsonNode::Kind::Object); }
  bool start_array(std::size_t) { return open(JsonNode::Kind::Array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& name) {
    const std::size_t at = start();
    auto& members = frames_.back().node->members;
    // A short object is searched at once; a long one is checked whole when it closes, so that
    // the search does not grow with the object.
    if (options_.repeated_names != RepeatedNames::KeepAll && members.size() < kSearchedAtOnce) {
      auto earlier = std::find_if(members.begin(), members.end(), [&](const JsonMember& m) { return m.name == name; });
      if (earlier != members.end()) {
        if (options_.repeated_names == RepeatedNames::Refuse) return repeated(name, at);
        members.erase(earlier);
      }
    }
    members.push_back(JsonMember{name, at, {}});
    mark_ = string_end(at);
    last_ = Last::Key;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) {
    auto [syntax, at] = classify(error.what(), std::min(position, bytes_.size()));
    fail(JsonErrorKind::Syntax, error.what(), at);
    error_.syntax = syntax;
    return false;
  }

  JsonNode take() { return std::move(root_); }
  JsonError& error() { return error_; }
  bool failed() const { return failed_; }

 private:
  static constexpr std::size_t kSearchedAtOnce = 16;

  struct Frame {
    JsonNode* node;
  };

  bool repeated(const std::string& name, std::size_t at) {
    fail(JsonErrorKind::RepeatedName, "repeated member name \"" + name + "\"", at);
    error_.field = name;
    return false;
  }

  // The repeats of a long object: refused (the first one written), or all but the last dropped.
  bool check_long_object(std::vector<JsonMember>& members) {
    std::vector<std::uint32_t> order(members.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return members[a].name < members[b].name; });
    std::optional<std::uint32_t> first_repeat;
    std::vector<bool> dropped;
    for (std::size_t i = 1; i < order.size(); ++i) {
      if (members[order[i]].name != members[order[i - 1]].name) continue;
      if (options_.repeated_names == RepeatedNames::Refuse) {
        if (!first_repeat || order[i] < *first_repeat) first_repeat = order[i];
        continue;
      }
      if (dropped.empty()) dropped.resize(members.size());
      dropped[order[i - 1]] = true;
    }
    if (first_repeat) return repeated(members[*first_repeat].name, members[*first_repeat].offset);
    if (!dropped.empty()) {
      std::size_t kept = 0;
      for (std::size_t i = 0; i < members.size(); ++i)
        if (!dropped[i]) {
          if (kept != i) members[kept] = std::move(members[i]);
          ++kept;
        }
      members.resize(kept);
    }
    return true;
  }

  // Just past the closing quote of the string that opens at `at`.
  std::size_t string_end(std::size_t at) const {
    const std::size_t size = bytes_.size();
    for (++at; at < size;) {
      const void* found = std::memchr(bytes_.data() + at, '"', size - at);
      if (found == nullptr) break;
      const std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(found) - bytes_.data());
      std::size_t backslashes = 0;
      while (quote - backslashes > at && bytes_[quote - backslashes - 1] == '\\') ++backslashes;
      if (backslashes % 2 == 0) return quote + 1;
      at = quote + 1;
    }
    return size;
  }

  std::size_t skip_space(std::size_t at) const {
    while (at < bytes_.size() && (bytes_[at] == ' ' || bytes_[at] == '\t' || bytes_[at] == '\n' || bytes_[at] == '\r'))
      ++at;
    return at;
  }

  // What the parser refused and where, told the way a reader that looks at each token's first
  // byte before reading it would: the token the grammar does not allow there, or the fault
  // inside a string or number that may stand there. `read` counts the bytes the parser read.
  std::pair<JsonSyntax, std::size_t> classify(std::string_view what, std::size_t read) const {
    using S = JsonSyntax;
    const std::size_t size = bytes_.size();
    const bool in_object = !frames_.empty() && frames_.back().node->kind == JsonNode::Kind::Object;
    enum class Want { Value, Key, KeyOrClose } want = Want::Value;
    std::size_t at = skip_space(mark_);
    const char next = at < size ? bytes_[at] : '\0';
    switch (last_) {
      case Last::None: break;
      case Last::Open:
        if (in_object) want = Want::KeyOrClose;
        break;
      case Last::Key:
        if (next != ':') return {S::ExpectedColon, at};
        at = skip_space(at + 1);
        break;
      case Last::Value:
        if (frames_.empty()) return {S::TrailingCharacters, at};
        if (at == size) return {in_object ? S::EofInObject : S::EofInArray, at};
        if (next != ',') return {in_object ? S::ExpectedCommaOrBrace : S::ExpectedCommaOrBracket, at};
        at = skip_space(at + 1);
        if (in_object) want = Want::Key;
        break;
    }
    if (at == size) return {want == Want::Value ? S::EofInValue : S::EofInObject, at};
    const char c = bytes_[at];
    if (want != Want::Value) {
      if (c != '"') return {S::KeyMustBeString, at};
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      return {S::InvalidNumber, number_fault(at)};
    } else if (c != '"') {
      return {S::ExpectedValue, at};
    }
    return string_fault(what, read);
  }

  // Where a number stops following the grammar (its end, when it is well formed): a sign, then 0
  // or digits, then optionally a fraction and an exponent, each with at least one digit.
  std::size_t number_fault(std::size_t at) const {
    const std::size_t size = bytes_.size();
    auto digit = [&](std::size_t i) { return i < size && bytes_[i] >= '0' && bytes_[i] <= '9'; };
    auto digits = [&](std::size_t& i) {
      const std::size_t from = i;
      while (digit(i)) ++i;
      return i > from;
    };
    if (bytes_[at] == '-') ++at;
    if (at < size && bytes_[at] == '0') {
      ++at;
    } else if (!digits(at)) {
      return at;
    }
    if (at < size && bytes_[at] == '.' && (++at, !digits(at))) return at;
    if (at < size && (bytes_[at] == 'e' || bytes_[at] == 'E')) {
      ++at;
      if (at < size && (bytes_[at] == '+' || bytes_[at] == '-')) ++at;
      if (!digits(at)) return at;
    }
    return at;  // well formed, but beyond a double
  }

  std::pair<JsonSyntax, std::size_t> string_fault(std::string_view what, std::size_t read) const {
    using S = JsonSyntax;
    auto has = [&](std::string_view part) { return what.find(part) != std::string_view::npos; };
    const std::size_t size = bytes_.size();
    const std::size_t last = read == 0 ? 0 : read - 1;  // the byte read last
    if (has("missing closing quote") || (has("hex digits") && read >= size)) return {S::EofInString, size};
    if (has("hex digits")) return {S::InvalidEscape, last};
    if (has("forbidden character after backslash")) return {S::InvalidEscape, read};
    if (has("control character")) return {S::ControlCharacter, last};
    if (has("must follow U+D800")) return {S::LoneTrailingSurrogate, read};
    if (has("must be followed by U+DC00")) {
      // Either a second \u escape came and was no low surrogate, or none came.
      if (read >= 6 && bytes_.substr(read - 6, 2) == "\\u") return {S::InvalidSurrogatePair, read};
      if (read >= size) return {S::EofInString, size};
      return {S::UnexpectedEndOfHexEscape, read >= 2 && bytes_[read - 2] == '\\' ? read - 2 : last};
    }
    // Bytes that are not UTF-8: the first byte of the sequence that breaks.
    std::size_t at = last;
    if (static_cast<unsigned char>(bytes_[at]) < 0xC0) {
      for (std::size_t back = 1; back <= 3 && at >= back; ++back) {
        const auto c = static_cast<unsigned char>(bytes_[at - back]);
        if (c >= 0xC0) {
          at -= back;
          break;
        }
        if ((c & 0xC0) != 0x80) break;
      }
    }
    return {read >= size && at == last ? S::EofInString : S::InvalidUnicode, at};
  }

  // The first byte of the token the parser just read.
  std::size_t start() const {
    std::size_t at = mark_;
    while (at < bytes_.size() && is_gap(bytes_[at])) ++at;
    return at;
  }

  bool fail(JsonErrorKind kind, std::string message, std::size_t offset) {
    if (!failed_) {
      failed_ = true;
      error_.kind = kind;
      error_.message = std::move(message);
      error_.offset = offset;
    }
    return false;
  }

  // The value just read or closed ends a member of the innermost container when that is an
  // object: the hook may take it.
  void completed() {
    if (!options_.member_hook || frames_.empty()) return;
    JsonNode& parent = *frames_.back().node;
    if (parent.kind != JsonNode::Kind::Object) return;
    options_.member_hook(root_, frames_.size(), parent.members.back());
  }

  // A new value at `start()` in the innermost container (or as the root).
  JsonNode* place(JsonNode::Kind kind) {
    const std::size_t at = start();
    JsonNode* node;
    if (frames_.empty()) {
      node = &root_;
    } else if (JsonNode& parent = *frames_.back().node; parent.kind == JsonNode::Kind::Array) {
      node = &parent.items.emplace_back();
    } else {
      node = &parent.members.back().value;
    }
    node->kind = kind;
    node->offset = at;
    last_ = Last::Value;
    return node;
  }

  bool number() {
    JsonNode* node = place(JsonNode::Kind::Number);
    const std::size_t end = number_fault(node->offset);
    node->text.assign(bytes_.substr(node->offset, end - node->offset));
    mark_ = end;
    completed();
    return true;
  }

  bool open(JsonNode::Kind kind) {
    if (frames_.size() >= options_.max_depth)
      return fail(JsonErrorKind::TooDeep, "JSON nesting is deeper than allowed", start());
    frames_.push_back(Frame{place(kind)});
    mark_ = frames_.back().node->offset + 1;
    last_ = Last::Open;
    return true;
  }

  bool close() {
    const std::size_t at = start();
    if (auto& members = frames_.back().node->members; members.size() > kSearchedAtOnce &&
                                                      options_.repeated_names != RepeatedNames::KeepAll &&
                                                      !check_long_object(members))
      return false;
    frames_.back().node->end = at;
    frames_.pop_back();
    mark_ = at + 1;
    last_ = Last::Value;
    completed();
    return true;
  }

  std::string_view bytes_;
  const StrictJsonOptions& options_;
  std::size_t mark_ = 0;  // where the text after the last event begins
  enum class Last : std::uint8_t { None, Open, Key, Value } last_ = Last::None;
  JsonNode root_;
  std::vector<Frame> frames_;
  JsonError error_;
  bool failed_ = false;
};

template <class Json>
Json to_json(JsonNode&& node) {
  switch (node.kind) {
    case JsonNode::Kind::Null: return Json(nullptr);
    case JsonNode::Kind::Boolean: return Json(node.boolean);
    case JsonNode::Kind::String: return Json(std::move(node.text));
    case JsonNode::Kind::Number: {
      // The same choice the parser makes: unsigned, then signed 64 bits, else a double.
      const char* first = node.text.data();
      const char* last = first + node.text.size();
      if (node.is_integer()) {
        if (node.text.front() != '-') {
          std::uint64_t u = 0;
          if (auto [end, ec] = std::from_chars(first, last, u); ec == std::errc() && end == last) return Json(u);
        } else {
          std::int64_t i = 0;
          if (auto [end, ec] = std::from_chars(first, last, i); ec == std::errc() && end == last) return Json(i);
        }
      }
      // Read by from_chars, which no locale touches (strtod takes the player's decimal comma
      // once the window's start-up set the locale). Out of range can only be too small here,
      // as the parser refuses a number beyond a double: zero of its sign, as strtod gives.
      double d = 0;
      if (auto [end, ec] = std::from_chars(first, last, d); ec == std::errc::result_out_of_range) {
        d = node.text.front() == '-' ? -0.0 : 0.0;
      }
      return Json(d);
    }
    case JsonNode::Kind::Array: {
      Json out = Json::array();
      out.template get_ref<typename Json::array_t&>().reserve(node.items.size());
      for (auto& item : node.items) out.push_back(to_json<Json>(std::move(item)));
      return out;
    }
    case JsonNode::Kind::Object: {
      Json out = Json::object();
      if constexpr (std::is_same_v<Json, nlohmann::ordered_json>) {
        // The ordered object is a list of members: a name kept twice (RepeatedNames::KeepAll)
        // stays twice, in the order given, for the reader that decides what it means.
        auto& members = out.template get_ref<typename Json::object_t&>();
        for (auto& member : node.members)
          members.Container::emplace_back(std::move(member.name), to_json<Json>(std::move(member.value)));
      } else {
        for (auto& member : node.members) out[member.name] = to_json<Json>(std::move(member.value));
      }
      return out;
    }
  }
  return Json();
}

template <class Json>
JsonNode from_json(const Json& value) {
  JsonNode node;
  switch (value.type()) {
    case Json::value_t::null: break;
    case Json::value_t::boolean:
      node.kind = JsonNode::Kind::Boolean;
      node.boolean = value.template get<bool>();
      break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      node.kind = JsonNode::Kind::Number;
      node.text = value.dump();
      break;
    case Json::value_t::string:
      node.kind = JsonNode::Kind::String;
      node.text = value.template get_ref<const std::string&>();
      break;
    case Json::value_t::array:
      node.kind = JsonNode::Kind::Array;
      node.items.reserve(value.size());
      for (const auto& item : value) node.items.push_back(from_json(item));
      break;
    case Json::value_t::object:
      node.kind = JsonNode::Kind::Object;
      node.members.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it)
        node.members.push_back({it.key(), 0, from_json(it.value())});
      break;
    default:  // a binary value, which no JSON text holds: stands as a string of its bytes
      node.kind = JsonNode::Kind::String;
      node.text.assign(value.get_binary().begin(), value.get_binary().end());
  }
  return node;
}

JsonError record_error(std::string message, std::size_t offset, std::string_view field = {}) {
  return JsonError{std::move(message), JsonErrorKind::Record, offset, std::string(field)};
}

}  // namespace

std::expected<JsonNode, JsonError> parse_json_node(std::string_view bytes, const StrictJsonOptions& options) {
  // nlohmann's lexer would silently skip a byte-order mark; it is not JSON white space.
  if (bytes.starts_with("\xEF\xBB\xBF"))
    return std::unexpected(JsonError{"byte-order mark before the JSON value", JsonErrorKind::ByteOrderMark, 0, {}});
  // nlohmann's lexer also reads a NUL byte as the end of the input, so whatever follows one would
  // be ignored. A raw NUL is never valid JSON (inside a string it must be escaped).
  if (auto nul = bytes.find('\0'); nul != std::string_view::npos)
    return std::unexpected(JsonError{"NUL byte in the JSON text", JsonErrorKind::NulByte, nul, {}});
  NodeBuilder builder(bytes, options);
  bool ok = false;
  try {
    ok = JsonValue::sax_parse(bytes.data(), bytes.data() + bytes.size(), &builder, nlohmann::json::input_format_t::json,
                              /*strict=*/true,
                              /*ignore_comments=*/false);
  } catch (const std::exception& error) {
    return std::unexpected(JsonError{error.what(), JsonErrorKind::Syntax, 0, {}});
  }
  if (!ok || builder.failed()) {
    if (!builder.failed()) return std::unexpected(JsonError{"invalid JSON", JsonErrorKind::Syntax, 0, {}});
    return std::unexpected(std::move(builder.error()));
  }
  return builder.take();
}

std::expected<JsonValue, JsonError> parse_strict_json(std::string_view bytes, const StrictJsonOptions& options) {
  auto node = parse_json_node(bytes, options);
  if (!node) return std::unexpected(std::move(node.error()));
  return to_json<JsonValue>(std::move(*node));
}

std::expected<nlohmann::ordered_json, JsonError> parse_strict_ordered_json(std::string_view bytes,
                                                                           const StrictJsonOptions& options) {
  auto node = parse_json_node(bytes, options);
  if (!node) return std::unexpected(std::move(node.error()));
  return to_json<nlohmann::ordered_json>(std::move(*node));
}

nlohmann::ordered_json to_ordered_json(JsonNode node) { return to_json<nlohmann::ordered_json>(std::move(node)); }

JsonNode json_node_from(const JsonValue& value) { return from_json(value); }
JsonNode json_node_from(const nlohmann::ordered_json& value) { return from_json(value); }

TextPosition text_position(std::string_view bytes, std::size_t offset) {
  TextPosition at;
  offset = std::min(offset, bytes.size());
  for (std::size_t i = 0; i < offset; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\n') {
      ++at.line;
      at.column = 1;
    } else if ((c & 0xC0) != 0x80 || i == 0 || static_cast<unsigned char>(bytes[i - 1]) < 0x80) {
      ++at.column;  // a character's first byte, or a stray continuation byte
    }
  }
  return at;
}

std::string json_error_text(const JsonError& error) {
  if (error.field.empty() || error.message.find("`" + error.field + "`") != std::string::npos) return error.message;
  return error.message + " (field `" + error.field + "`)";
}

// ---- Typed values ----------------------------------------------------------------------------

std::string describe_json(const JsonNode& value) {
  switch (value.kind) {
    case JsonNode::Kind::Null: return "null";
    case JsonNode::Kind::Boolean: return value.boolean ? "boolean `true`" : "boolean `false`";
    case JsonNode::Kind::Number: return (value.is_integer() ? "integer `" : "floating point `") + value.text + "`";
    case JsonNode::Kind::String:
      return "string " + nlohmann::json(value.text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case JsonNode::Kind::Array: return "sequence";
    case JsonNode::Kind::Object: return "map";
  }
  return "value";
}

JsonError json_type_error(const JsonNode& value, std::string_view expected) {
  return record_error("invalid type: " + describe_json(value) + ", expected " + std::string(expected), value.offset);
}

std::expected<std::string, JsonError> json_text(const JsonNode& value) {
  if (!value.is_string()) return std::unexpected(json_type_error(value, "a string"));
  return value.text;
}

std::expected<bool, JsonError> json_boolean(const JsonNode& value) {
  if (value.kind != JsonNode::Kind::Boolean) return std::unexpected(json_type_error(value, "a boolean"));
  return value.boolean;
}

std::expected<std::optional<std::string>, JsonError> json_optional_text(const JsonNode& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return std::unexpected(json_type_error(value, "a string or null"));
  return std::optional<std::string>(value.text);
}

std::expected<std::vector<std::string>, JsonError> json_text_list(const JsonNode& value) {
  return json_list<std::string>(value, json_text);
}

namespace detail {

std::expected<std::pair<bool, unsigned __int128>, JsonError> json_integer_parts(const JsonNode& value,
                                                                                unsigned __int128 max_magnitude,
                                                                                unsigned __int128 min_magnitude,
                                                                                std::string_view expected) {
  if (!value.is_integer()) return std::unexpected(json_type_error(value, expected));
  auto out_of_range = [&] {
    return std::unexpected(
        record_error("invalid value: integer `" + value.text + "`, expected " + std::string(expected), value.offset));
  };
  const bool negative = value.text.front() == '-';
  if (negative && min_magnitude == 0) return out_of_range();
  const unsigned __int128 limit = negative ? min_magnitude : max_magnitude;
  const std::string_view digits = std::string_view(value.text).substr(negative ? 1 : 0);
  unsigned __int128 magnitude = 0;
  if (digits.size() <= 19) {  // fits 64 bits as it stands
    std::uint64_t small = 0;
    for (char c : digits) small = small * 10 + static_cast<unsigned>(c - '0');
    magnitude = small;
  } else {
    const unsigned __int128 tenth = limit / 10;
    const unsigned last = static_cast<unsigned>(limit % 10);
    for (char c : digits) {
      const unsigned digit = static_cast<unsigned>(c - '0');
      if (magnitude > tenth || (magnitude == tenth && digit > last)) return out_of_range();
      magnitude = magnitude * 10 + digit;
    }
  }
  if (magnitude > limit) return out_of_range();
  return std::pair<bool, unsigned __int128>{negative && magnitude != 0, magnitude};
}

}  // namespace detail

// ---- Records ---------------------------------------------------------------------------------

namespace {

bool kind_fits(JsonKind kind, const JsonNode& value) {
  switch (kind) {
    case JsonKind::Any: return true;
    case JsonKind::Text: return value.is_string();
    case JsonKind::TextOrNull: return value.is_string() || value.is_null();
    case JsonKind::Boolean: return value.kind == JsonNode::Kind::Boolean;
    case JsonKind::U32: return static_cast<bool>(json_integer<std::uint32_t>(value));
  }
  return false;
}

JsonError kind_error(JsonKind kind, const JsonNode& value, std::string_view field) {
  JsonError error;
  switch (kind) {
    case JsonKind::Text: error = json_type_error(value, "a string"); break;
    case JsonKind::TextOrNull: error = json_type_error(value, "a string or null"); break;
    case JsonKind::Boolean: error = json_type_error(value, "a boolean"); break;
    case JsonKind::U32: error = json_integer<std::uint32_t>(value).error(); break;
    case JsonKind::Any: break;
  }
  error.field = std::string(field);
  return error;
}

}  // namespace

std::expected<JsonRecord, JsonError> JsonRecord::open(const JsonNode& value, const JsonRecordShape& shape) {
  JsonRecord record;
  record.record_ = &value;
  record.shape_ = &shape;
  const auto& fields = shape.fields;
  const std::size_t count = fields.size();
  if (count > kMaxFields) return std::unexpected(record_error("record with too many fields", value.offset, shape.name));
  if (value.is_array() && shape.array_form) {
    // The values first, each to its field in order (values past the last field are only counted).
    for (std::size_t i = 0; i < value.items.size() && i < count; ++i) {
      if (!kind_fits(fields[i].kind, value.items[i]))
        return std::unexpected(kind_error(fields[i].kind, value.items[i], fields[i].name));
      record.fields_[i] = &value.items[i];
    }
    const std::size_t minimum = std::min(shape.array_minimum, count);
    if (value.items.size() < minimum || value.items.size() > count) {
      std::string wanted = minimum == count ? std::to_string(count) + (count == 1 ? " element" : " elements")
                                            : std::to_string(minimum) + " to " + std::to_string(count) + " elements";
      return std::unexpected(record_error("invalid length " + std::to_string(value.items.size()) + ", expected " +
                                              std::string(shape.name) + " with " + wanted,
                                          value.end, shape.name));
    }
  } else if (value.is_object()) {
    for (const auto& member : value.members) {
      std::size_t index = 0;
      while (index < count && fields[index].name != member.name) ++index;
      if (index == count) {
        if (shape.unknown == UnknownFields::Refuse)
          return std::unexpected(record_error("unknown field `" + member.name + "`", member.offset, member.name));
        continue;
      }
      if (record.fields_[index] != nullptr)
        return std::unexpected(record_error("duplicate field `" + member.name + "`", member.offset, member.name));
      if (!kind_fits(fields[index].kind, member.value))
        return std::unexpected(kind_error(fields[index].kind, member.value, member.name));
      record.fields_[index] = &member.value;
    }
  } else {
    return std::unexpected(json_type_error(value, shape.name));
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (fields[i].required && record.fields_[i] == nullptr)
      return std::unexpected(
          record_error("missing field `" + std::string(fields[i].name) + "`", value.end, fields[i].name));
  }
  return record;
}

std::expected<const JsonNode*, JsonError> JsonRecord::node(std::size_t index) const {
  if (fields_[index] == nullptr)
    return std::unexpected(record_error("missing field `" + std::string(name(index)) + "`", record_->end, name(index)));
  return fields_[index];
}

std::expected<std::string, JsonError> JsonRecord::text(std::size_t index) const { return read(index, json_text); }

std::expected<bool, JsonError> JsonRecord::boolean(std::size_t index) const { return read(index, json_boolean); }

std::expected<std::optional<std::string>, JsonError> JsonRecord::optional_text(std::size_t index) const {
  if (fields_[index] == nullptr) return std::optional<std::string>();
  return read(index, json_optional_text);
}

}  // namespace quenmar::security
