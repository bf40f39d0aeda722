#include "quenmar/launcher/game_package/verify_cache.hpp"
#include "quenmar/launcher/game_package/package_state.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace quenmar::launcher::game_package {

namespace {

using Json = nlohmann::json;
using u128 = unsigned __int128;


std::optional<u128> parse_u128(const std::string& digits) {
  if (digits.empty()) return std::nullopt;
  u128 value = 0;
  constexpr u128 kMax = ~u128{0};
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<unsigned>(c - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string u128_text(u128 value) {
  if (value == 0) return "0";
  std::string out;
  while (value != 0) {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return out;
}

// Builds the parsed value from the parser's events. A whole number too large for 64 bits
// comes from the lexer as a float with its text; it is kept exactly, as a binary value holding
// its digits (JSON text never produces a binary value otherwise). Repeated names are refused
// and the nesting is bounded.
class CacheBuilder {
 public:
  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(Json::number_integer_t value) { return put(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
  bool number_float(Json::number_float_t value, const Json::string_t& text) {
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos)
      return put(Json::binary(std::vector<std::uint8_t>(text.begin(), text.end())));
    return put(value);
  }
  bool string(Json::string_t& value) { return put(std::move(value)); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Json::string_t& name) {
    if (stack_.back()->contains(name)) return false;
    pending_key_ = std::move(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  Json take() { return std::move(root_); }

 private:
  static constexpr std::size_t kMaxDepth = 127;

  Json* place(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    Json& slot = parent[pending_key_];
    slot = std::move(value);
    return &slot;
  }
  bool put(Json value) {
    place(std::move(value));
    return true;
  }
  bool open(Json container) {
    if (stack_.size() >= kMaxDepth) return false;
    stack_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Json*> stack_;
  std::string pending_key_;
};

std::optional<Json> parse(std::string_view bytes) {
  // nlohmann's lexer skips a byte-order mark and stops at a NUL byte; neither is JSON.
  if (bytes.starts_with("\xEF\xBB\xBF") || bytes.find('\0') != std::string_view::npos) return std::nullopt;
  CacheBuilder builder;
  try {
    if (!Json::sax_parse(bytes.begin(), bytes.end(), &builder, Json::input_format_t::json, /*strict=*/true,
                         /*ignore_comments=*/false))
      return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return builder.take();
}

std::optional<std::uint64_t> read_u64(const Json& value) {
  if (!value.is_number_unsigned()) return std::nullopt;
  return value.get<std::uint64_t>();
}

std::optional<u128> read_u128(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (!value.is_binary()) return std::nullopt;
  const auto& digits = value.get_binary();
  return parse_u128(std::string(digits.begin(), digits.end()));
}

std::optional<VerifyCacheEntry> entry_from_json(const Json& value) {
  const Json *size = nullptr, *modified = nullptr, *digest = nullptr, *verified = nullptr;
  if (value.is_object()) {
    auto field = [&](const char* key) -> const Json* {
      auto it = value.find(key);
      return it == value.end() ? nullptr : &*it;
    };
    size = field("size");
    modified = field("modifiedNs");
    digest = field("sha256");
    verified = field("verifiedAt");
  } else if (value.is_array() && value.size() == 4) {
    size = &value[0];
    modified = &value[1];
    digest = &value[2];
    verified = &value[3];
  }
  if (size == nullptr || modified == nullptr || digest == nullptr || verified == nullptr) return std::nullopt;
  VerifyCacheEntry entry;
  auto s = read_u64(*size);
  auto m = read_u128(*modified);
  auto v = read_u64(*verified);
  if (!s || !m || !v || !digest->is_string()) return std::nullopt;
  entry.size = *s;
  entry.modified_ns = *m;
  entry.sha256 = digest->get<std::string>();
  entry.verified_at = *v;
  return entry;
}

std::optional<VerifyCache> cache_from_json(const Json& value) {
  const Json* entries = nullptr;
  if (value.is_object()) {
    auto it = value.find("entries");
    if (it != value.end()) entries = &*it;
  } else if (value.is_array() && value.size() == 1) {
    entries = &value[0];
  }
  if (entries == nullptr || !entries->is_object()) return std::nullopt;
  VerifyCache cache;
  for (const auto& [key, entry_value] : entries->items()) {
    auto entry = entry_from_json(entry_value);
    if (!entry) return std::nullopt;
    cache.entries.emplace(key, std::move(*entry));
  }
  return cache;
}

}  // namespace

VerifyCache load_verify_cache(const std::filesystem::path& path) {
  auto bytes = read_package_file(path);
  if (!bytes) return {};
  auto value = parse(*bytes);
  if (!value) return {};
  auto cache = cache_from_json(*value);
  return cache ? std::move(*cache) : VerifyCache{};
}

std::expected<void, security::IoError> save_verify_cache(const VerifyCache& cache, const std::filesystem::path& path) {
  std::string out = "{\"entries\":{";
  try {
    bool first = true;
    for (const auto& [key, entry] : cache.entries) {
      if (!first) out += ',';
      first = false;
      out += Json(key).dump();
      out += ":{\"size\":" + std::to_string(entry.size);
      out += ",\"modifiedNs\":" + u128_text(entry.modified_ns);
      out += ",\"sha256\":" + Json(entry.sha256).dump();
      out += ",\"verifiedAt\":" + std::to_string(entry.verified_at) + "}";
    }
  } catch (const std::exception& error) {  // a text that is not UTF-8
    return std::unexpected(security::IoError::other(std::string("verification cache cannot be written: ") + error.what()));
  }
  out += "}}";
  return security::write_atomic(path, out);
}

}  // namespace quenmar::launcher::game_package
