#include "quenmar/security/scan_cache.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "quenmar/security/canonical_json.hpp"
#include "quenmar/security/file_services.hpp"
#include "quenmar/security/strict_json.hpp"
#include "quenmar/security/system_limits.hpp"

namespace quenmar::security {

namespace {

// Messages end with where in the text the fault is ("... at line 1 column 13").
std::unexpected<SecurityError> invalid(std::string_view bytes, const JsonError& error) {
  const TextPosition at = text_position(bytes, error.offset);
  return std::unexpected(SecurityError::invalid_data("scan cache: " + error.message + " at line " +
                                                     std::to_string(at.line) + " column " + std::to_string(at.column)));
}

// The reader's own refusals, told in the words this file has always used for them.
JsonError syntax_error(JsonError error) {
  switch (error.kind) {
    case JsonErrorKind::RepeatedName: error.message = "duplicate field `" + error.field + "`"; return error;
    case JsonErrorKind::TooDeep: error.message = "recursion limit exceeded"; return error;
    case JsonErrorKind::ByteOrderMark:
    case JsonErrorKind::NulByte: error.message = "expected value"; return error;
    case JsonErrorKind::Record:
    case JsonErrorKind::Syntax: break;
  }
  switch (error.syntax) {
    case JsonSyntax::None: break;
    case JsonSyntax::ExpectedValue: error.message = "expected value"; break;
    case JsonSyntax::ExpectedColon: error.message = "expected `:`"; break;
    case JsonSyntax::ExpectedCommaOrBrace: error.message = "expected `,` or `}`"; break;
    case JsonSyntax::ExpectedCommaOrBracket: error.message = "expected `,` or `]`"; break;
    case JsonSyntax::KeyMustBeString: error.message = "key must be a string"; break;
    case JsonSyntax::TrailingCharacters: error.message = "trailing characters"; break;
    case JsonSyntax::EofInValue: error.message = "EOF while parsing a value"; break;
    case JsonSyntax::EofInObject: error.message = "EOF while parsing an object"; break;
    case JsonSyntax::EofInArray: error.message = "EOF while parsing a list"; break;
    case JsonSyntax::EofInString: error.message = "EOF while parsing a string"; break;
    case JsonSyntax::InvalidNumber: error.message = "invalid number"; break;
    case JsonSyntax::InvalidEscape: error.message = "invalid escape"; break;
    case JsonSyntax::ControlCharacter: error.message = "control character while parsing a string"; break;
    case JsonSyntax::InvalidUnicode: error.message = "invalid unicode code point"; break;
    case JsonSyntax::LoneTrailingSurrogate: error.message = "lone trailing surrogate in hex escape"; break;
    case JsonSyntax::InvalidSurrogatePair: error.message = "invalid surrogate pair in hex escape"; break;
    case JsonSyntax::UnexpectedEndOfHexEscape: error.message = "unexpected end of hex escape"; break;
  }
  return error;
}

template <class T>
using Read = std::expected<T, JsonError>;

constexpr JsonField kCacheFields[] = {{"entries"}};
constexpr JsonRecordShape kCacheShape{"struct ScanCache", kCacheFields};
constexpr JsonField kEntryFields[] = {{"metadata"}, {"manifestVersion"}, {"sha256"}, {"lastVerifiedUnixMs"}};
constexpr JsonRecordShape kEntryShape{"struct CacheEntry", kEntryFields};
constexpr JsonField kMetadataFields[] = {{"size"}, {"modifiedUnixMs"}, {"fileId", false}};
constexpr JsonRecordShape kMetadataShape{"struct CacheMetadata", kMetadataFields};

Read<CacheMetadata> read_metadata(const JsonNode& node) {
  auto fields = JsonRecord::open(node, kMetadataShape);
  if (!fields) return std::unexpected(std::move(fields.error()));
  CacheMetadata metadata;
  auto size = fields->integer<std::uint64_t>(0);
  if (!size) return std::unexpected(std::move(size.error()));
  auto modified = fields->integer<std::uint64_t>(1);
  if (!modified) return std::unexpected(std::move(modified.error()));
  metadata.size = *size;
  metadata.modified_unix_ms = *modified;
  if (const JsonNode* id = fields->field(2); id != nullptr && !id->is_null()) {
    auto value = fields->integer<FileId>(2);
    if (!value) return std::unexpected(std::move(value.error()));
    metadata.file_id = *value;
  }
  return metadata;
}

Read<CacheEntry> read_entry(const JsonNode& node) {
  auto fields = JsonRecord::open(node, kEntryShape);
  if (!fields) return std::unexpected(std::move(fields.error()));
  CacheEntry entry;
  auto metadata = fields->read(0, read_metadata);
  if (!metadata) return std::unexpected(std::move(metadata.error()));
  auto version = fields->integer<std::uint64_t>(1);
  if (!version) return std::unexpected(std::move(version.error()));
  auto sha256 = fields->text(2);
  if (!sha256) return std::unexpected(std::move(sha256.error()));
  auto verified = fields->integer<std::uint64_t>(3);
  if (!verified) return std::unexpected(std::move(verified.error()));
  entry.metadata = std::move(*metadata);
  entry.manifest_version = *version;
  entry.sha256 = std::move(*sha256);
  entry.last_verified_unix_ms = *verified;
  return entry;
}

// Whether a member `depth` levels down belongs to the value of the cache's `entries` field: the
// root's member of that name, or the one value of the record's array form.
bool inside_entries(const JsonNode& root, std::size_t depth) {
  if (depth != 2) return false;
  if (root.is_object()) return !root.members.empty() && root.members.back().name == "entries";
  return root.is_array() && root.items.size() == 1;
}

// One member of `entries`, added to `entries` (two keys that normalise alike: the later one stays).
Read<void> read_entry_member(const JsonMember& member, ScanCache::Entries& entries) {
  auto path = normalize_game_path(member.name);
  if (!path) return std::unexpected(JsonError{path.error().to_string(), JsonErrorKind::Record, member.offset, {}});
  auto entry = read_entry(member.value);
  if (!entry) return std::unexpected(std::move(entry.error()));
  entries.insert_or_assign(std::move(*path), std::move(*entry));
  return {};
}

// ---- Writing --------------------------------------------------------------------------------

// `value`'s digits at `at` (at most 39); returns their end.
char* put_unsigned(char* at, unsigned __int128 value) {
  if (value <= std::numeric_limits<std::uint64_t>::max()) {
    return std::to_chars(at, at + 20, static_cast<std::uint64_t>(value)).ptr;
  }
  char digits[40];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  while (count > 0) *at++ = digits[--count];
  return at;
}

void write_unsigned(std::string& out, unsigned __int128 value) {
  char digits[40];
  out.append(digits, static_cast<std::size_t>(put_unsigned(digits, value) - digits));
}

}  // namespace

std::expected<ScanCache, SecurityError> ScanCache::parse(std::string_view json) {
  StrictJsonOptions options;
  // A value may stand 128 levels below the top.
  options.max_depth = 129;
  // Each entry is read as soon as the reader has it, and its tree dropped, so that a large cache
  // never stands in memory as a tree. What an entry does not satisfy is kept for the end: the
  // text as a whole must first be JSON and then a cache, as if it were read whole and in order.
  ScanCache cache;
  std::optional<JsonError> entry_error;
  options.member_hook = [&](const JsonNode& root, std::size_t depth, JsonMember& member) {
    if (!inside_entries(root, depth)) return;
    if (!entry_error) {
      if (auto read = read_entry_member(member, cache.entries_); !read) entry_error = std::move(read.error());
    }
    member.value = JsonNode{};
  };
  auto tree = parse_json_node(json, options);
  if (!tree) return invalid(json, syntax_error(std::move(tree.error())));
  auto fields = JsonRecord::open(*tree, kCacheShape);
  if (!fields) return invalid(json, fields.error());
  const JsonNode& entries = *fields->field(0);
  if (!entries.is_object()) return invalid(json, json_type_error(entries, "a map"));
  if (entry_error) return invalid(json, *entry_error);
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
  return vouched(&found->second, current, manifest_version, rehash);
}

std::optional<std::string> ScanCache::vouched(const CacheEntry* stored, const CacheMetadata& current,
                                              std::uint64_t manifest_version, bool rehash) {
  if (!stored || rehash || !current.file_id) return std::nullopt;
  const CacheEntry& entry = *stored;
  if (entry.metadata.size != current.size || entry.metadata.modified_unix_ms != current.modified_unix_ms) {
    return std::nullopt;
  }
  if (!entry.metadata.file_id || *entry.metadata.file_id != *current.file_id) return std::nullopt;
  if (entry.manifest_version != manifest_version) return std::nullopt;
  return entry.sha256;
}

void ScanCache::record(const GameRelativePath& path, const CacheMetadata& metadata, std::uint64_t manifest_version,
                       std::string_view sha256, std::uint64_t now_unix_ms) {
  record(entries_.end(), path, metadata, manifest_version, sha256, now_unix_ms);
}

ScanCache::Entries::iterator ScanCache::record(Entries::const_iterator hint, const GameRelativePath& path,
                                               const CacheMetadata& metadata, std::uint64_t manifest_version,
                                               std::string_view sha256, std::uint64_t now_unix_ms) {
  auto at = entries_.try_emplace(hint, path);
  CacheEntry& entry = at->second;
  entry.metadata = metadata;
  entry.manifest_version = manifest_version;
  entry.sha256.assign(sha256);  // an entry recorded again keeps its text's room
  entry.last_verified_unix_ms = now_unix_ms;
  return std::next(at);
}

namespace {

std::size_t decimal_digits(std::uint64_t value) {
  // The count of binary digits times log10 2 (about 1233 / 4096) is the count of decimal digits
  // or one less; a power of ten tells which. Setting the lowest bit changes no count of decimal
  // digits (10^k - 1 is odd) and makes 0 count as 1.
  static constexpr auto kPowers = [] {
    std::array<std::uint64_t, 20> powers{};
    std::uint64_t power = 1;
    for (std::uint64_t& each : powers) {
      each = power;
      power *= 10;  // past the last one it wraps around, unused
    }
    return powers;
  }();
  const std::uint64_t odd = value | 1;
  const auto guess = static_cast<std::size_t>((std::bit_width(odd) * 1233) >> 12);
  return guess + (odd >= kPowers[guess] ? 1 : 0);
}

std::size_t decimal_digits(unsigned __int128 value) {
  std::size_t digits = 0;
  for (; value > std::numeric_limits<std::uint64_t>::max(); value /= 10) ++digits;
  return digits + decimal_digits(static_cast<std::uint64_t>(value));
}

char* put(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

// An entry's text without its numbers and the contents of its two texts.
constexpr std::size_t kEntryBytes = std::string_view(
                                        ",\"\":{\"metadata\":{\"size\":,\"modifiedUnixMs\":,\"fileId\":},"
                                        "\"manifestVersion\":,\"sha256\":\"\",\"lastVerifiedUnixMs\":}")
                                        .size();

// One entry's text, after a comma unless `first`.
void append_entry(std::string& out, const GameRelativePath& path, const CacheEntry& entry, bool first) {
  // An entry of a short path and digest is put together in one piece of memory and appended at
  // once: a cache is mostly such entries, and a dozen appends each cost more than its bytes.
  // Room for the rest of it, its five numbers of at most 39 digits and its two texts escaped.
  constexpr std::size_t kShortText = 256;
  constexpr std::size_t kRoom = kEntryBytes + 5 * 39 + 6 * kShortText;
  if (path.text().size() + entry.sha256.size() <= kShortText) {
    char piece[kRoom];
    char* at = piece;
    if (!first) *at++ = ',';
    at = put_json_string(at, path.text());
    at = put(at, ":{\"metadata\":{\"size\":");
    at = put_unsigned(at, entry.metadata.size);
    at = put(at, ",\"modifiedUnixMs\":");
    at = put_unsigned(at, entry.metadata.modified_unix_ms);
    at = put(at, ",\"fileId\":");
    at = entry.metadata.file_id ? put_unsigned(at, *entry.metadata.file_id) : put(at, "null");
    at = put(at, "},\"manifestVersion\":");
    at = put_unsigned(at, entry.manifest_version);
    at = put(at, ",\"sha256\":");
    at = put_json_string(at, entry.sha256);
    at = put(at, ",\"lastVerifiedUnixMs\":");
    at = put_unsigned(at, entry.last_verified_unix_ms);
    *at++ = '}';
    out.append(piece, static_cast<std::size_t>(at - piece));
    return;
  }
  if (!first) out += ',';
  append_json_string(out, path.text());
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
  append_json_string(out, entry.sha256);
  out += ",\"lastVerifiedUnixMs\":";
  write_unsigned(out, entry.last_verified_unix_ms);
  out += '}';
}

// What an entry's text takes (exactly, unless a text needs escapes), so that a large cache is
// written without its text being moved as it grows.
std::size_t entry_bytes(const GameRelativePath& path, const CacheEntry& entry) {
  return kEntryBytes + path.text().size() + entry.sha256.size() + decimal_digits(entry.metadata.size) +
         decimal_digits(entry.metadata.modified_unix_ms) + decimal_digits(entry.manifest_version) +
         decimal_digits(entry.last_verified_unix_ms) +
         (entry.metadata.file_id ? decimal_digits(*entry.metadata.file_id) : 4);
}

// A cache's text in consecutive parts: a large cache's parts are made on helper threads, started
// at once and each taking the next part not yet taken; `take` waits for a part. A small cache's
// one part is made by `take` itself. The helpers keep at most a few parts ahead of the part last
// taken, and a part handed back is the room of one made later: a writer taking the parts in turn
// has a few of them in memory at a time, written into memory already in use.
class TextParts {
 public:
  TextParts(const ScanCache::Entries& entries, std::size_t most_parts) {
    constexpr std::size_t kEntriesPerPart = 2048;
    const std::size_t parts = std::clamp<std::size_t>(entries.size() / kEntriesPerPart, 1, most_parts);
    const std::size_t per_part = entries.size() / parts;
    // The parts' bounds and the room each part's text takes, in one pass through the entries.
    std::size_t index = 0;
    for (auto at = entries.begin(); at != entries.end(); ++at, ++index) {
      if (index % per_part == 0 && bounds_.size() < parts) {
        bounds_.push_back(at);
        room_.push_back(0);
      }
      room_.back() += entry_bytes(at->first, at->second);
    }
    if (bounds_.empty()) {
      bounds_.push_back(entries.end());
      room_.push_back(0);
    }
    bounds_.push_back(entries.end());
    parts_.resize(bounds_.size() - 1);
    if (parts_.size() == 1) return;
    // A launcher pinned to a few cores gains nothing from more helpers than it may use.
    const std::size_t helpers = std::min(parts_.size(), usable_cores());
    ahead_ = helpers + 2;
    helpers_.reserve(helpers);  // so that only starting a thread can fail below
    for (std::size_t i = 0; i < helpers; ++i) {
      try {
        helpers_.emplace_back([this] { help(); });
      } catch (const std::system_error&) {
        break;  // fewer helpers, or none: `take` makes what is left
      }
    }
  }
  TextParts(const TextParts&) = delete;
  TextParts& operator=(const TextParts&) = delete;
  ~TextParts() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;  // parts not taken by now will not be
    }
    moved_on_.notify_all();
    for (auto& helper : helpers_) helper.join();
  }

  std::size_t size() const { return parts_.size(); }

  // Part `part`, with the text's opening before the first and its end after the last; a part
  // that failed to be made throws here.
  std::string take(std::size_t part) {
    if (helpers_.empty()) make(part);
    std::unique_lock lock(mutex_);
    made_.wait(lock, [&] { return parts_[part].ready; });
    taken_ = std::max(taken_, part + 1);
    moved_on_.notify_all();
    if (parts_[part].failure) std::rethrow_exception(parts_[part].failure);
    std::string text = std::move(parts_[part].text);
    if (part + 1 == parts_.size()) text += "}}";
    return text;
  }
  // The same into `text`, whose room, once the part is in, goes to a part made later.
  void take(std::size_t part, std::string& text) {
    std::string done = std::exchange(text, take(part));
    if (done.capacity() == 0) return;
    std::lock_guard lock(mutex_);
    spare_.push_back(std::move(done));
  }

 private:
  struct Part {
    std::string text;
    bool ready = false;
    std::exception_ptr failure;
  };

  void help() {
    for (std::size_t part; (part = next_.fetch_add(1)) < parts_.size();) {
      std::unique_lock lock(mutex_);
      moved_on_.wait(lock, [&] { return stopping_ || part < taken_ + ahead_; });
      if (stopping_) return;
      lock.unlock();
      make(part);
    }
  }

  void make(std::size_t part) {
    std::string text;
    {
      std::lock_guard lock(mutex_);
      if (!spare_.empty()) {
        text = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    text.clear();
    std::exception_ptr failure;
    try {
      // With the text's opening and end, and without the first entry's comma.
      text.reserve(room_[part] + 14);
      if (part == 0) text += "{\"entries\":{";
      bool first = part == 0;
      for (auto at = bounds_[part]; at != bounds_[part + 1]; ++at) {
        append_entry(text, at->first, at->second, first);
        first = false;
      }
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    parts_[part].text = std::move(text);
    parts_[part].failure = failure;
    parts_[part].ready = true;
    made_.notify_all();
  }

  std::vector<ScanCache::Entries::const_iterator> bounds_;
  std::vector<std::size_t> room_;  // what each part's text takes (see entry_bytes)
  std::vector<Part> parts_;
  std::atomic<std::size_t> next_{0};
  std::mutex mutex_;
  std::condition_variable made_;
  // How far the parts made may run ahead of those taken; the parts taken so far (the first
  // `taken_`), and the room of those given back. Under the lock.
  std::size_t ahead_ = 0;
  std::size_t taken_ = 0;
  std::vector<std::string> spare_;
  bool stopping_ = false;
  std::condition_variable moved_on_;
  std::vector<std::thread> helpers_;  // last: started once the rest is in place
};

}  // namespace

std::vector<std::string> ScanCache::text_pieces() const {
  TextParts parts(entries_, 8);
  std::vector<std::string> pieces;
  pieces.reserve(parts.size());
  for (std::size_t part = 0; part < parts.size(); ++part) pieces.push_back(parts.take(part));
  return pieces;
}

std::string ScanCache::to_json() const {
  std::vector<std::string> pieces = text_pieces();
  if (pieces.size() == 1) return std::move(pieces.front());
  std::string out;
  std::size_t size = 0;
  for (const auto& piece : pieces) size += piece.size();
  out.reserve(size);
  for (const auto& piece : pieces) out += piece;
  return out;
}

std::expected<void, SecurityError> ScanCache::save(const std::filesystem::path& path) const {
  // Smaller parts than for the whole text: the first ones are written while the later ones
  // are still being made.
  TextParts parts(entries_, 32);
  std::size_t next = 0;
  std::string piece;
  auto next_piece = [&]() -> std::optional<std::string_view> {
    if (next == parts.size()) return std::nullopt;
    parts.take(next++, piece);
    return std::string_view(piece);
  };
  if (auto written = write_atomic(path, next_piece, system_files()); !written) {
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
