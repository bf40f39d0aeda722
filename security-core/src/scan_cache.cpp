#include "quenmar/security/scan_cache.hpp"

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include <unicode/utf8.h>

#include "quenmar/security/file_services.hpp"

namespace quenmar::security {

namespace {

// ---- A strict JSON reader -------------------------------------------------------------------
//
// The cache file is small and its reading rules are precise (repeated members refused, records
// also as arrays, integers up to 128 bits, positions in every message), so it has a reader of
// its own: the text becomes a tree that keeps every member in order, then the records are read
// from the tree.

struct Position {
  int line = 1;
  int column = 1;
};

struct ReadError {
  std::string message;
  Position at;
  std::string to_string() const {
    return message + " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
  }
};

struct Node;

struct Member {
  std::string key;
  Position at;
  std::unique_ptr<Node> value;
};

struct Node {
  enum class Kind { Null, Boolean, Number, String, Array, Object };
  Kind kind = Kind::Null;
  std::string text;  // string value, number as written, or "true"/"false"
  std::vector<Node> items;
  std::vector<Member> members;
  Position at;   // the first character of the value
  Position end;  // the closing bracket of an array or object
};

// Nesting beyond this is refused rather than risking the stack on a hostile file.
constexpr int kMaxDepth = 128;

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::expected<Node, ReadError> document() {
    skip_space();
    auto value = parse_value(0);
    if (!value) return value;
    skip_space();
    if (offset_ != text_.size()) return fail("trailing characters");
    return value;
  }

 private:
  std::unexpected<ReadError> fail(std::string message) const { return std::unexpected(ReadError{std::move(message), here_}); }

  bool at_end() const { return offset_ >= text_.size(); }
  char peek() const { return text_[offset_]; }

  void advance() {
    if (text_[offset_] == '\n') {
      ++here_.line;
      here_.column = 1;
    } else {
      ++here_.column;
    }
    ++offset_;
  }

  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) advance();
  }

  std::expected<Node, ReadError> parse_value(int depth) {
    if (at_end()) return fail("EOF while parsing a value");
    if (depth > kMaxDepth) return fail("recursion limit exceeded");
    Node node;
    node.at = here_;
    char c = peek();
    if (c == '{') return parse_object(std::move(node), depth);
    if (c == '[') return parse_array(std::move(node), depth);
    if (c == '"') {
      auto text = parse_string();
      if (!text) return std::unexpected(text.error());
      node.kind = Node::Kind::String;
      node.text = std::move(*text);
      return node;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return parse_number(std::move(node));
    for (std::string_view word : {"true", "false", "null"}) {
      if (text_.substr(offset_, word.size()) == word) {
        for (std::size_t i = 0; i < word.size(); ++i) advance();
        node.kind = word == "null" ? Node::Kind::Null : Node::Kind::Boolean;
        node.text = std::string(word);
        return node;
      }
    }
    return fail("expected value");
  }

  std::expected<Node, ReadError> parse_object(Node node, int depth) {
    node.kind = Node::Kind::Object;
    advance();  // '{'
    skip_space();
    if (!at_end() && peek() == '}') {
      node.end = here_;
      advance();
      return node;
    }
    for (;;) {
      skip_space();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != '"') return fail("key must be a string");
      Member member;
      member.at = here_;
      auto key = parse_string();
      if (!key) return std::unexpected(key.error());
      member.key = std::move(*key);
      skip_space();
      if (at_end() || peek() != ':') return fail("expected `:`");
      advance();
      skip_space();
      auto value = parse_value(depth + 1);
      if (!value) return value;
      member.value = std::make_unique<Node>(std::move(*value));
      node.members.push_back(std::move(member));
      skip_space();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() == ',') {
        advance();
        continue;
      }
      if (peek() == '}') {
        node.end = here_;
        advance();
        return node;
      }
      return fail("expected `,` or `}`");
    }
  }

  std::expected<Node, ReadError> parse_array(Node node, int depth) {
    node.kind = Node::Kind::Array;
    advance();  // '['
    skip_space();
    if (!at_end() && peek() == ']') {
      node.end = here_;
      advance();
      return node;
    }
    for (;;) {
      skip_space();
      auto value = parse_value(depth + 1);
      if (!value) return value;
      node.items.push_back(std::move(*value));
      skip_space();
      if (at_end()) return fail("EOF while parsing a list");
      if (peek() == ',') {
        advance();
        continue;
      }
      if (peek() == ']') {
        node.end = here_;
        advance();
        return node;
      }
      return fail("expected `,` or `]`");
    }
  }

  std::expected<Node, ReadError> parse_number(Node node) {
    std::size_t start = offset_;
    auto digits = [&] {
      std::size_t count = 0;
      while (!at_end() && peek() >= '0' && peek() <= '9') {
        advance();
        ++count;
      }
      return count;
    };
    if (peek() == '-') advance();
    if (at_end()) return fail("invalid number");
    if (peek() == '0') {
      advance();
    } else if (digits() == 0) {
      return fail("invalid number");
    }
    if (!at_end() && peek() == '.') {
      advance();
      if (digits() == 0) return fail("invalid number");
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      advance();
      if (!at_end() && (peek() == '+' || peek() == '-')) advance();
      if (digits() == 0) return fail("invalid number");
    }
    node.kind = Node::Kind::Number;
    node.text = std::string(text_.substr(start, offset_ - start));
    return node;
  }

  static void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xe0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }

  std::expected<std::uint32_t, ReadError> parse_hex4() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail("EOF while parsing a string");
      char c = peek();
      int digit = (c >= '0' && c <= '9')   ? c - '0'
                  : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                           : -1;
      if (digit < 0) return fail("invalid escape");
      value = value * 16 + static_cast<std::uint32_t>(digit);
      advance();
    }
    return value;
  }

  std::expected<std::string, ReadError> parse_string() {
    advance();  // '"'
    std::string out;
    for (;;) {
      if (at_end()) return fail("EOF while parsing a string");
      auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        advance();
        return out;
      }
      if (c < 0x20) return fail("control character while parsing a string");
      if (c == '\\') {
        advance();
        if (at_end()) return fail("EOF while parsing a string");
        char e = peek();
        advance();
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            auto unit = parse_hex4();
            if (!unit) return std::unexpected(unit.error());
            std::uint32_t code = *unit;
            if (code >= 0xdc00 && code <= 0xdfff) return fail("lone trailing surrogate in hex escape");
            if (code >= 0xd800 && code <= 0xdbff) {
              if (text_.substr(offset_, 2) != "\\u") return fail("unexpected end of hex escape");
              advance();
              advance();
              auto low = parse_hex4();
              if (!low) return std::unexpected(low.error());
              if (*low < 0xdc00 || *low > 0xdfff) return fail("invalid surrogate pair in hex escape");
              code = 0x10000 + ((code - 0xd800) << 10) + (*low - 0xdc00);
            }
            append_utf8(out, code);
            break;
          }
          default: return fail("invalid escape");
        }
        continue;
      }
      if (c < 0x80) {
        out += static_cast<char>(c);
        advance();
        continue;
      }
      // One UTF-8 sequence, checked whole.
      const auto* bytes = reinterpret_cast<const uint8_t*>(text_.data());
      auto i = static_cast<int32_t>(offset_);
      UChar32 code;
      U8_NEXT(bytes, i, static_cast<int32_t>(text_.size()), code);
      if (code < 0) return fail("invalid unicode code point");
      out.append(text_.substr(offset_, static_cast<std::size_t>(i) - offset_));
      offset_ = static_cast<std::size_t>(i);
      ++here_.column;
    }
  }

  std::string_view text_;
  std::size_t offset_ = 0;
  Position here_;
};

// ---- Reading the records from the tree ------------------------------------------------------

std::string describe(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Boolean: return "boolean `" + node.text + "`";
    case Node::Kind::Number:
      return (node.text.find_first_of(".eE") == std::string::npos ? "integer `" : "floating point `") + node.text + "`";
    case Node::Kind::String: return "string \"" + node.text + "\"";
    case Node::Kind::Array: return "sequence";
    case Node::Kind::Object: return "map";
  }
  return "value";
}

std::unexpected<ReadError> invalid_type(const Node& node, std::string_view expected) {
  return std::unexpected(ReadError{"invalid type: " + describe(node) + ", expected " + std::string(expected), node.at});
}

// A non-negative integer written without fraction or exponent that fits `bits`.
std::expected<unsigned __int128, ReadError> read_unsigned(const Node& node, int bits, std::string_view name) {
  if (node.kind != Node::Kind::Number || node.text.find_first_of(".eE") != std::string::npos) {
    return invalid_type(node, name);
  }
  auto out_of_range = [&] {
    return std::unexpected(ReadError{"invalid value: integer `" + node.text + "`, expected " + std::string(name), node.at});
  };
  if (node.text.front() == '-') return out_of_range();
  const unsigned __int128 limit = bits == 128 ? ~static_cast<unsigned __int128>(0)
                                              : (static_cast<unsigned __int128>(1) << bits) - 1;
  unsigned __int128 value = 0;
  for (char c : node.text) {
    unsigned digit = static_cast<unsigned>(c - '0');
    if (value > (limit - digit) / 10) return out_of_range();
    value = value * 10 + digit;
  }
  return value;
}

std::expected<std::uint64_t, ReadError> read_u64(const Node& node) {
  auto value = read_unsigned(node, 64, "u64");
  if (!value) return std::unexpected(value.error());
  return static_cast<std::uint64_t>(*value);
}

std::expected<std::string, ReadError> read_string(const Node& node) {
  if (node.kind != Node::Kind::String) return invalid_type(node, "a string");
  return node.text;
}

std::expected<std::optional<FileId>, ReadError> read_file_id(const Node& node) {
  if (node.kind == Node::Kind::Null) return std::nullopt;
  auto value = read_unsigned(node, 128, "u128");
  if (!value) return std::unexpected(value.error());
  return std::optional<FileId>(*value);
}

// The fields of a record in either form: an object (any order, unknown members ignored, repeats
// refused, each required field present) or an array of exactly the fields in declared order.
// Fields marked optional may be missing from the object form.
template <std::size_t N>
std::expected<std::array<const Node*, N>, ReadError> record_fields(const Node& node, std::string_view record,
                                                                   const std::array<std::string_view, N>& names,
                                                                   const std::array<bool, N>& optional = {}) {
  std::array<const Node*, N> fields{};
  if (node.kind == Node::Kind::Array) {
    if (node.items.size() != N) {
      return std::unexpected(ReadError{"invalid length " + std::to_string(node.items.size()) + ", expected " +
                                           std::string(record) + " with " + std::to_string(N) +
                                           (N == 1 ? " element" : " elements"),
                                       node.end});
    }
    for (std::size_t i = 0; i < N; ++i) fields[i] = &node.items[i];
    return fields;
  }
  if (node.kind != Node::Kind::Object) return invalid_type(node, record);
  for (const auto& member : node.members) {
    for (std::size_t i = 0; i < N; ++i) {
      if (member.key != names[i]) continue;
      if (fields[i] != nullptr) {
        return std::unexpected(ReadError{"duplicate field `" + member.key + "`", member.at});
      }
      fields[i] = member.value.get();
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i] == nullptr && !optional[i]) {
      return std::unexpected(ReadError{"missing field `" + std::string(names[i]) + "`", node.end});
    }
  }
  return fields;
}

std::expected<CacheMetadata, ReadError> read_metadata(const Node& node) {
  auto fields = record_fields<3>(node, "struct CacheMetadata", {"size", "modifiedUnixMs", "fileId"},
                                 {false, false, true});
  if (!fields) return std::unexpected(fields.error());
  CacheMetadata metadata;
  auto size = read_u64(*(*fields)[0]);
  if (!size) return std::unexpected(size.error());
  auto modified = read_u64(*(*fields)[1]);
  if (!modified) return std::unexpected(modified.error());
  metadata.size = *size;
  metadata.modified_unix_ms = *modified;
  if ((*fields)[2] != nullptr) {
    auto id = read_file_id(*(*fields)[2]);
    if (!id) return std::unexpected(id.error());
    metadata.file_id = *id;
  }
  return metadata;
}

std::expected<CacheEntry, ReadError> read_entry(const Node& node) {
  auto fields =
      record_fields<4>(node, "struct CacheEntry", {"metadata", "manifestVersion", "sha256", "lastVerifiedUnixMs"});
  if (!fields) return std::unexpected(fields.error());
  CacheEntry entry;
  auto metadata = read_metadata(*(*fields)[0]);
  if (!metadata) return std::unexpected(metadata.error());
  auto version = read_u64(*(*fields)[1]);
  if (!version) return std::unexpected(version.error());
  auto sha256 = read_string(*(*fields)[2]);
  if (!sha256) return std::unexpected(sha256.error());
  auto verified = read_u64(*(*fields)[3]);
  if (!verified) return std::unexpected(verified.error());
  entry.metadata = std::move(*metadata);
  entry.manifest_version = *version;
  entry.sha256 = std::move(*sha256);
  entry.last_verified_unix_ms = *verified;
  return entry;
}

std::expected<ScanCache::Entries, ReadError> read_entries(const Node& node) {
  if (node.kind != Node::Kind::Object) return invalid_type(node, "a map");
  ScanCache::Entries entries;
  for (const auto& member : node.members) {
    auto path = normalize_game_path(member.key);
    if (!path) return std::unexpected(ReadError{path.error().to_string(), member.at});
    auto entry = read_entry(*member.value);
    if (!entry) return std::unexpected(entry.error());
    // Two keys that normalise alike: the later one stays.
    entries.insert_or_assign(std::move(*path), std::move(*entry));
  }
  return entries;
}

// ---- Writing --------------------------------------------------------------------------------

void write_string(std::string& out, std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += digits[c >> 4];
          out += digits[c & 0x0f];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void write_unsigned(std::string& out, unsigned __int128 value) {
  char digits[40];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  while (count > 0) out += digits[--count];
}

}  // namespace

std::expected<ScanCache, SecurityError> ScanCache::parse(std::string_view json) {
  auto fail = [](const ReadError& error) {
    return std::unexpected(SecurityError::invalid_data("scan cache: " + error.to_string()));
  };
  auto tree = Parser(json).document();
  if (!tree) return fail(tree.error());
  auto fields = record_fields<1>(*tree, "struct ScanCache", {"entries"});
  if (!fields) return fail(fields.error());
  auto entries = read_entries(*(*fields)[0]);
  if (!entries) return fail(entries.error());
  ScanCache cache;
  cache.entries_ = std::move(*entries);
  return cache;
}

std::expected<ScanCache, SecurityError> ScanCache::load(const std::filesystem::path& path) {
  std::error_code code;
  auto status = std::filesystem::status(path, code);
  if (code || !std::filesystem::exists(status)) return ScanCache{};

  // A FIFO, a device or a file beyond any real cache is unreadable: the caller starts empty.
  auto bytes = read_regular_file(path, kMaxScanCacheBytes);
  if (!bytes) return std::unexpected(SecurityError::io(bytes.error()));
  return parse(*bytes);
}

std::optional<std::string> ScanCache::lookup(const GameRelativePath& path, const CacheMetadata& current,
                                             std::uint64_t manifest_version, bool rehash) const {
  if (rehash || !current.file_id) return std::nullopt;
  auto found = entries_.find(path);
  if (found == entries_.end()) return std::nullopt;
  const CacheEntry& entry = found->second;
  if (entry.metadata.size != current.size || entry.metadata.modified_unix_ms != current.modified_unix_ms) {
    return std::nullopt;
  }
  if (!entry.metadata.file_id || *entry.metadata.file_id != *current.file_id) return std::nullopt;
  if (entry.manifest_version != manifest_version) return std::nullopt;
  return entry.sha256;
}

void ScanCache::record(const GameRelativePath& path, const CacheMetadata& metadata, std::uint64_t manifest_version,
                       std::string sha256, std::uint64_t now_unix_ms) {
  entries_.insert_or_assign(path, CacheEntry{metadata, manifest_version, std::move(sha256), now_unix_ms});
}

std::string ScanCache::to_json() const {
  std::string out;
  out.reserve(128);
  out += "{\"entries\":{";
  bool first = true;
  for (const auto& [path, entry] : entries_) {
    if (!first) out += ',';
    first = false;
    write_string(out, path.text());
    out += ":{\"metadata\":{\"size\":";
    write_unsigned(out, entry.metadata.size);
    out += ",\"modifiedUnixMs\":";
    write_unsigned(out, entry.metadata.modified_unix_ms);
    out += ",\"fileId\":";
    if (entry.metadata.file_id) {
      write_unsigned(out, *entry.metadata.file_id);
    } else {
      out += "null";
    }
    out += "},\"manifestVersion\":";
    write_unsigned(out, entry.manifest_version);
    out += ",\"sha256\":";
    write_string(out, entry.sha256);
    out += ",\"lastVerifiedUnixMs\":";
    write_unsigned(out, entry.last_verified_unix_ms);
    out += '}';
  }
  out += "}}";
  return out;
}

std::expected<void, SecurityError> ScanCache::save(const std::filesystem::path& path) const {
  if (auto written = write_atomic(path, to_json()); !written) {
    return std::unexpected(SecurityError::io(written.error()));
  }
  return {};
}

std::expected<ScanCache, SecurityError> load_scan_cache(const std::filesystem::path& path) {
  return ScanCache::load(path);
}

std::expected<void, SecurityError> save_scan_cache(const ScanCache& cache, const std::filesystem::path& path) {
  return cache.save(path);
}

}  // namespace quenmar::security
