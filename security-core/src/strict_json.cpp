#include "quenmar/security/strict_json.hpp"

#include <cstddef>
#include <iterator>
#include <optional>
#include <type_traits>
#include <vector>

namespace quenmar::security {

namespace {

// Builds the value from the parser's events, so that repeated names and the depth are seen
// as they happen instead of after the fact. `Value` is nlohmann::json or its ordered form.
template <typename Value>
class StrictBuilder {
 public:
  using JsonValue = Value;
  explicit StrictBuilder(const StrictJsonOptions& options) : options_(options) {}

  // Records the exact text of each member of the top-level object; `consumed` counts the bytes
  // the lexer has taken from `bytes` so far.
  void track_members(std::string_view bytes, const std::size_t* consumed, std::vector<JsonMemberText>* out) {
    bytes_ = bytes;
    consumed_ = consumed;
    member_texts_ = out;
  }

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(typename JsonValue::number_integer_t value) { return put(value, true); }
  bool number_unsigned(typename JsonValue::number_unsigned_t value) { return put(value, true); }
  bool number_float(typename JsonValue::number_float_t value, const typename JsonValue::string_t&) {
    return put(value, true);
  }
  bool string(typename JsonValue::string_t& value) { return put(std::move(value)); }
  bool binary(typename JsonValue::binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(JsonValue::object()); }
  bool start_array(std::size_t) { return open(JsonValue::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(typename JsonValue::string_t& name) {
    JsonValue& object = *stack_.back();
    if (options_.repeated_names != RepeatedNames::KeepAll && object.contains(name)) {
      if (options_.repeated_names == RepeatedNames::Refuse) return fail("repeated member name \"" + name + "\"");
      object.erase(name);
    }
    pending_key_ = std::move(name);
    if (member_texts_ != nullptr && stack_.size() == 1) {
      // The value starts after the colon and the white space around it.
      std::size_t at = *consumed_;
      while (at < bytes_.size() && (bytes_[at] == ':' || bytes_[at] == ' ' || bytes_[at] == '\t' ||
                                    bytes_[at] == '\n' || bytes_[at] == '\r'))
        ++at;
      member_start_ = at;
      member_name_ = pending_key_;  // a nested object's names replace pending_key_ meanwhile
    }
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
    if constexpr (std::is_same_v<JsonValue, nlohmann::ordered_json>) {
      if (options_.repeated_names == RepeatedNames::KeepAll) {
        // The ordered object is a list of members: a repeated name is appended, not merged.
        auto& members = parent.template get_ref<typename JsonValue::object_t&>();
        members.Container::emplace_back(pending_key_, std::move(value));
        return &members.back().second;
      }
    }
    JsonValue& slot = parent[pending_key_];
    slot = std::move(value);
    return &slot;
  }

  // `number`: the lexer has read one byte past a number to see where it ends.
  bool put(JsonValue value, bool number = false) {
    place(std::move(value));
    if (member_texts_ != nullptr && stack_.size() == 1 && stack_.back()->is_object())
      end_member(*consumed_ - (number ? 1 : 0));
    return true;
  }

  void end_member(std::size_t end) {
    member_texts_->push_back(JsonMemberText{member_name_, std::string(bytes_.substr(member_start_, end - member_start_))});
  }

  bool open(JsonValue container) {
    if (stack_.size() >= options_.max_depth) return fail("JSON nesting is deeper than allowed");
    stack_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    if (member_texts_ != nullptr && stack_.size() == 1 && stack_.back()->is_object()) end_member(*consumed_);
    return true;
  }

  const StrictJsonOptions& options_;
  JsonValue root_;
  std::vector<JsonValue*> stack_;
  std::string pending_key_;
  std::string error_;
  std::string_view bytes_;
  const std::size_t* consumed_ = nullptr;
  std::vector<JsonMemberText>* member_texts_ = nullptr;
  std::size_t member_start_ = 0;
  std::string member_name_;
};

// A byte iterator that counts how far the lexer has read, so that the builder can tell where a
// member's text ends.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* at, std::size_t* consumed) : at_(at), consumed_(consumed) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    if (consumed_ != nullptr) ++*consumed_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.at_ == b.at_; }

 private:
  const char* at_ = nullptr;
  std::size_t* consumed_ = nullptr;
};

std::optional<JsonError> refuse_before_parsing(std::string_view bytes) {
  // nlohmann's lexer would silently skip a byte-order mark; it is not JSON white space.
  if (bytes.starts_with("\xEF\xBB\xBF")) return JsonError{"byte-order mark before the JSON value"};
  // nlohmann's lexer also reads a NUL byte as the end of the input, so whatever follows one would
  // be ignored. A raw NUL is never valid JSON (inside a string it must be escaped).
  if (bytes.find('\0') != std::string_view::npos) return JsonError{"NUL byte in the JSON text"};
  return std::nullopt;
}

template <typename Value, typename Iterator>
std::expected<Value, JsonError> run_parser(StrictBuilder<Value>& builder, Iterator first, Iterator last) {
  bool ok = false;
  try {
    ok = Value::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                          /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception& error) {
    return std::unexpected(JsonError{error.what()});
  }
  if (!ok) return std::unexpected(JsonError{builder.error().empty() ? "invalid JSON" : builder.error()});
  return builder.take();
}

}  // namespace

std::expected<JsonValue, JsonError> parse_strict_json(std::string_view bytes, const StrictJsonOptions& options) {
  if (auto refused = refuse_before_parsing(bytes)) return std::unexpected(std::move(*refused));
  StrictBuilder<JsonValue> builder(options);
  return run_parser(builder, bytes.begin(), bytes.end());
}

std::expected<nlohmann::ordered_json, JsonError> parse_strict_ordered_json(std::string_view bytes,
                                                                         const StrictJsonOptions& options,
                                                                         std::vector<JsonMemberText>* member_texts) {
  if (auto refused = refuse_before_parsing(bytes)) return std::unexpected(std::move(*refused));
  StrictBuilder<nlohmann::ordered_json> builder(options);
  std::size_t consumed = 0;
  if (member_texts != nullptr) builder.track_members(bytes, &consumed, member_texts);
  return run_parser(builder, CountingIterator(bytes.data(), &consumed),
                    CountingIterator(bytes.data() + bytes.size(), nullptr));
}

}  // namespace quenmar::security
