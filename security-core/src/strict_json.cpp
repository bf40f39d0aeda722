#include "quenmar/security/strict_json.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <unordered_set>

namespace quenmar::security {

namespace {

// The parser reads its input through this iterator, which leaves the offset of the byte it
// would read next in `*read_to`. That is how each event learns where its value stands: the
// value begins after the white space and separators that follow the previous event.
struct TrackingIterator {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at = nullptr;
  const char** read_to = nullptr;

  reference operator*() const { return *at; }
  TrackingIterator& operator++() {
    ++at;
    *read_to = at;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) { return a.at == b.at; }
};

bool is_gap(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':'; }

bool is_number_char(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// Builds the tree from the parser's events, so that repeated names and the depth are seen as
// they happen (also inside values a record reader would skip) instead of after the fact.
class NodeBuilder {
 public:
  using Json = nlohmann::json;

  NodeBuilder(std::string_view bytes, const StrictJsonOptions& options)
      : bytes_(bytes), options_(options), read_to_(bytes.data()) {}

  const char** read_to() { return &read_to_; }

  bool null() { return put(JsonNode::Kind::Null); }
  bool boolean(bool value) {
    JsonNode* node = place(JsonNode::Kind::Boolean);
    node->boolean = value;
    return true;
  }
  bool number_integer(Json::number_integer_t) { return number(); }
  bool number_unsigned(Json::number_unsigned_t) { return number(); }
  bool number_float(Json::number_float_t, const Json::string_t&) { return number(); }
  bool string(Json::string_t& value) {
    JsonNode* node = place(JsonNode::Kind::String);
    node->text = std::move(value);
    return true;
  }
  bool binary(Json::binary_t&) { return fail(JsonErrorKind::Syntax, "binary values are not JSON", start()); }

  bool start_object(std::size_t) { return open(JsonNode::Kind::Object); }
  bool start_array(std::size_t) { return open(JsonNode::Kind::Array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& name) {
    const std::size_t at = start();
    Frame& frame = frames_.back();
    auto& members = frame.node->members;
    if (options_.repeated_names != RepeatedNames::KeepAll) {
      auto earlier = members.end();
      if (frame.names) {
        if (frame.names->contains(name)) earlier = find(members, name);
      } else {
        earlier = find(members, name);
      }
      if (earlier != members.end()) {
        if (options_.repeated_names == RepeatedNames::Refuse) {
          fail(JsonErrorKind::RepeatedName, "repeated member name \"" + name + "\"", at);
          error_.field = name;
          return false;
        }
        members.erase(earlier);
      }
      // Past a few members a set keeps the search for repeats from growing with the object.
      if (!frame.names && members.size() >= 16) {
        frame.names.emplace();
        for (const auto& member : members) frame.names->insert(member.name);
      }
      if (frame.names) frame.names->insert(name);
    }
    members.push_back(JsonMember{std::move(name), at, {}});
    mark_ = pos();
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) {
    return fail(JsonErrorKind::Syntax, error.what(), position == 0 ? 0 : position - 1);
  }

  JsonNode take() { return std::move(root_); }
  JsonError& error() { return error_; }
  bool failed() const { return failed_; }

 private:
  struct Frame {
    JsonNode* node;
    std::optional<std::unordered_set<std::string>> names;
  };

  static std::vector<JsonMember>::iterator find(std::vector<JsonMember>& members, const std::string& name) {
    return std::find_if(members.begin(), members.end(), [&](const JsonMember& m) { return m.name == name; });
  }

  std::size_t pos() const { return static_cast<std::size_t>(read_to_ - bytes_.data()); }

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
    mark_ = pos();
    return node;
  }

  bool put(JsonNode::Kind kind) {
    place(kind);
    return true;
  }

  bool number() {
    JsonNode* node = place(JsonNode::Kind::Number);
    std::size_t end = node->offset;
    while (end < bytes_.size() && is_number_char(bytes_[end])) ++end;
    node->text.assign(bytes_.substr(node->offset, end - node->offset));
    // The parser read one byte past the number to see where it ends.
    mark_ = end;
    return true;
  }

  bool open(JsonNode::Kind kind) {
    if (frames_.size() >= options_.max_depth) return fail(JsonErrorKind::TooDeep, "JSON nesting is deeper than allowed", start());
    frames_.push_back(Frame{place(kind), std::nullopt});
    return true;
  }

  bool close() {
    const std::size_t at = pos() - 1;
    frames_.back().node->end = at;
    frames_.pop_back();
    mark_ = at + 1;
    return true;
  }

  std::string_view bytes_;
  const StrictJsonOptions& options_;
  const char* read_to_;
  std::size_t mark_ = 0;  // where the text after the last event begins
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
      return Json(std::strtod(node.text.c_str(), nullptr));
    }
    case JsonNode::Kind::Array: {
      Json out = Json::array();
      out.template get_ref<typename Json::array_t&>().reserve(node.items.size());
      for (auto& item : node.items) out.push_back(to_json<Json>(std::move(item)));
      return out;
    }
    case JsonNode::Kind::Object: {
      Json out = Json::object();
      for (auto& member : node.members) out[member.name] = to_json<Json>(std::move(member.value));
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
      for (auto it = value.begin(); it != value.end(); ++it) node.members.push_back({it.key(), 0, from_json(it.value())});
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
  const char* begin = bytes.data();
  TrackingIterator first{begin, builder.read_to()};
  TrackingIterator last{begin + bytes.size(), builder.read_to()};
  bool ok = false;
  try {
    ok = JsonValue::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, /*strict=*/true,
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
    } else if ((c & 0xC0) != 0x80) {
      ++at.column;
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
  unsigned __int128 magnitude = 0;
  for (char c : std::string_view(value.text).substr(negative ? 1 : 0)) {
    const unsigned digit = static_cast<unsigned>(c - '0');
    if (magnitude > (limit - digit) / 10) return out_of_range();
    magnitude = magnitude * 10 + digit;
  }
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
      if (!kind_fits(fields[i].kind, value.items[i])) return std::unexpected(kind_error(fields[i].kind, value.items[i], fields[i].name));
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
