#include "quenmar/security/strict_json.hpp"

#include <vector>

namespace quenmar::security {

namespace {

// Builds the value from the parser's events, so that repeated names and the depth are seen
// as they happen instead of after the fact.
class StrictBuilder {
 public:
  explicit StrictBuilder(const StrictJsonOptions& options) : options_(options) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(JsonValue::number_integer_t value) { return put(value); }
  bool number_unsigned(JsonValue::number_unsigned_t value) { return put(value); }
  bool number_float(JsonValue::number_float_t value, const JsonValue::string_t&) { return put(value); }
  bool string(JsonValue::string_t& value) { return put(std::move(value)); }
  bool binary(JsonValue::binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(JsonValue::object()); }
  bool start_array(std::size_t) { return open(JsonValue::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(JsonValue::string_t& name) {
    JsonValue& object = *stack_.back();
    if (object.contains(name)) {
      if (options_.repeated_names == RepeatedNames::Refuse) return fail("repeated member name \"" + name + "\"");
      object.erase(name);
    }
    pending_key_ = std::move(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    return fail(error.what());
  }

  JsonValue take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  // Places a finished value into the innermost container (or as the root) and returns it.
  JsonValue* place(JsonValue value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    JsonValue& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    JsonValue& slot = parent[pending_key_];
    slot = std::move(value);
    return &slot;
  }

  bool put(JsonValue value) {
    place(std::move(value));
    return true;
  }

  bool open(JsonValue container) {
    if (stack_.size() >= options_.max_depth) return fail("JSON nesting is deeper than allowed");
    stack_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  const StrictJsonOptions& options_;
  JsonValue root_;
  std::vector<JsonValue*> stack_;
  std::string pending_key_;
  std::string error_;
};

}  // namespace

std::expected<JsonValue, JsonError> parse_strict_json(std::string_view bytes, const StrictJsonOptions& options) {
  // nlohmann's lexer would silently skip a byte-order mark; it is not JSON white space.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::unexpected(JsonError{"byte-order mark before the JSON value"});
  // nlohmann's lexer also reads a NUL byte as the end of the input, so whatever follows one would
  // be ignored. A raw NUL is never valid JSON (inside a string it must be escaped).
  if (bytes.find('\0') != std::string_view::npos) return std::unexpected(JsonError{"NUL byte in the JSON text"});
  StrictBuilder builder(options);
  bool ok = false;
  try {
    ok = JsonValue::sax_parse(bytes.begin(), bytes.end(), &builder, nlohmann::json::input_format_t::json,
                              /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception& error) {
    return std::unexpected(JsonError{error.what()});
  }
  if (!ok) return std::unexpected(JsonError{builder.error().empty() ? "invalid JSON" : builder.error()});
  return builder.take();
}

}  // namespace quenmar::security
