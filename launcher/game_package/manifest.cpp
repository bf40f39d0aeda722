#include "quenmar/launcher/game_package/manifest.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

#include "quenmar/launcher/api/endpoints.hpp"
#include "quenmar/security/base64url.hpp"
#include "quenmar/security/unicode_text.hpp"

namespace quenmar::launcher::game_package {

namespace {

using security::JsonNode;
using security::JsonRecord;

// Object form: exactly the record's own keys, each present; array form: one value per field.
constexpr security::JsonField kFileFields[] = {{"path"}, {"size"}, {"sha256"}};
constexpr security::JsonRecordShape kFileShape{"struct PackageFile", kFileFields, security::UnknownFields::Refuse};
constexpr security::JsonField kManifestFields[] = {{"schemaVersion"}, {"packageVersion"}, {"issuedAt"},
                                                   {"name"},          {"runtimeFiles"},   {"files"}};
constexpr security::JsonRecordShape kManifestShape{"struct PackageManifest", kManifestFields,
                                                   security::UnknownFields::Refuse};

std::expected<PackageFile, security::JsonError> read_file(const JsonNode& value) {
  auto f = JsonRecord::open(value, kFileShape);
  if (!f) return std::unexpected(std::move(f.error()));
  auto path = f->text(0);
  if (!path) return std::unexpected(std::move(path.error()));
  auto size = f->integer<std::uint64_t>(1);
  if (!size) return std::unexpected(std::move(size.error()));
  auto sha256 = f->text(2);
  if (!sha256) return std::unexpected(std::move(sha256.error()));
  return PackageFile{std::move(*path), *size, std::move(*sha256)};
}

std::expected<PackageManifest, security::JsonError> read_manifest(const JsonNode& value) {
  auto f = JsonRecord::open(value, kManifestShape);
  if (!f) return std::unexpected(std::move(f.error()));
  PackageManifest manifest;
  auto schema = f->integer<std::uint32_t>(0);
  if (!schema) return std::unexpected(std::move(schema.error()));
  auto version = f->integer<std::uint64_t>(1);
  if (!version) return std::unexpected(std::move(version.error()));
  auto issued_at = f->text(2);
  if (!issued_at) return std::unexpected(std::move(issued_at.error()));
  auto name = f->text(3);
  if (!name) return std::unexpected(std::move(name.error()));
  auto runtime_files = f->read(4, security::json_text_list);
  if (!runtime_files) return std::unexpected(std::move(runtime_files.error()));
  auto files = f->read(5, [](const JsonNode& v) { return security::json_list<PackageFile>(v, read_file); });
  if (!files) return std::unexpected(std::move(files.error()));
  return PackageManifest{*schema,          *version, std::move(*issued_at), std::move(*name), std::move(*runtime_files),
                         std::move(*files)};
}

bool ascii_alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

bool is_white_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::size_t code_points(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool valid_pattern(std::string_view pattern) {
  if (pattern.empty() || pattern.size() > 128) return false;
  if (pattern.front() == '/') return false;
  if (pattern.find("..") != std::string_view::npos) return false;
  return std::all_of(pattern.begin(), pattern.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return ascii_alnum(c) || std::strchr(" ()*+-./?_", c) != nullptr;
  });
}

bool valid_sha256(std::string_view digest) {
  return digest.size() == 64 && std::all_of(digest.begin(), digest.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool reserved_component(std::string_view component) {
  const std::string stem = ascii_lowered(component.substr(0, component.find('.')));
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '0' && stem[3] <= '9';
}

bool valid_component(std::string_view component) {
  if (component.empty() || component.size() > 64) return false;
  if (is_white_space(static_cast<unsigned char>(component.front())) ||
      is_white_space(static_cast<unsigned char>(component.back())))
    return false;
  if (component.back() == '.') return false;
  if (component.find_first_not_of('.') == std::string_view::npos) return false;
  if (reserved_component(component)) return false;
  return std::all_of(component.begin(), component.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return ascii_alnum(c) || std::strchr(" ()+-._", c) != nullptr;
  });
}

// Glob matching by memoised recursion over (pattern position, path position): at most
// (P + 1) * (S + 1) distinct states, so no pattern makes it exponential.
class GlobMatcher {
 public:
  GlobMatcher(std::u32string pattern, std::u32string path)
      : p_(std::move(pattern)), s_(std::move(path)), memo_((p_.size() + 1) * (s_.size() + 1), -1) {}

  bool matches() { return match(0, 0); }

 private:
  bool match(std::size_t pi, std::size_t si) {
    std::int8_t& known = memo_[pi * (s_.size() + 1) + si];
    if (known >= 0) return known != 0;
    const bool result = compute(pi, si);
    known = result ? 1 : 0;
    return result;
  }

  bool compute(std::size_t pi, std::size_t si) {
    const std::size_t pn = p_.size(), sn = s_.size();
    if (pi == pn) return si == sn;
    const char32_t c = p_[pi];
    if (c == U'*' && pi + 1 < pn && p_[pi + 1] == U'*') {
      if (pi + 2 < pn && p_[pi + 2] == U'/') {
        // Zero or more whole leading folders: the rest matches here or after any later '/'.
        if (match(pi + 3, si)) return true;
        for (std::size_t j = si; j < sn; ++j)
          if (s_[j] == U'/' && match(pi + 3, j + 1)) return true;
        return false;
      }
      for (std::size_t j = si; j <= sn; ++j)
        if (match(pi + 2, j)) return true;
      return false;
    }
    if (c == U'*') {
      for (std::size_t j = si;; ++j) {
        if (match(pi + 1, j)) return true;
        if (j == sn || s_[j] == U'/') return false;
      }
    }
    if (si == sn) return false;
    if (c == U'?') return s_[si] != U'/' && match(pi + 1, si + 1);
    return s_[si] == c && match(pi + 1, si + 1);
  }

  std::u32string p_;
  std::u32string s_;
  std::vector<std::int8_t> memo_;
};

}  // namespace

std::expected<PackageManifest, std::string> package_manifest_from_json(const security::JsonValue& value) {
  auto manifest = read_manifest(security::json_node_from(value));
  if (!manifest) return std::unexpected(security::json_error_text(manifest.error()));
  return std::move(*manifest);
}

std::expected<void, GamePackageError> validate_package_manifest(const PackageManifest& manifest) {
  const auto invalid = std::unexpected(GamePackageError(GamePackageError::Kind::MANIFEST_INVALID));
  if (manifest.schema_version != 1) return invalid;
  if (manifest.package_version == 0) return invalid;
  const std::size_t name_length = code_points(manifest.name);
  if (name_length == 0 || name_length > 128) return invalid;
  if (manifest.files.empty() || manifest.files.size() > 20'000) return invalid;
  if (manifest.runtime_files.size() > 64) return invalid;
  for (const auto& pattern : manifest.runtime_files)
    if (!valid_pattern(pattern)) return invalid;
  std::set<std::string, std::less<>> seen;
  for (const auto& file : manifest.files) {
    if (!validate_package_path(file.path)) return invalid;
    if (!seen.insert(ascii_lowered(file.path)).second) return invalid;
    if (file.size > 4'294'967'296ULL) return invalid;
    if (!valid_sha256(file.sha256)) return invalid;
    for (const auto& pattern : manifest.runtime_files)
      if (matches_runtime_pattern(pattern, file.path)) return invalid;
  }
  for (const char* required : {"gta_sa.exe", "samp.exe", "samp.dll"})
    if (!seen.contains(std::string_view(required))) return invalid;
  return {};
}

bool validate_package_path(std::string_view text) {
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = text.find('/', start);
    const std::string_view component = text.substr(start, slash == std::string_view::npos ? text.npos : slash - start);
    if (++count > 8) return false;
    if (!valid_component(component)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool matches_runtime_pattern(std::string_view pattern, std::string_view path) {
  return GlobMatcher(security::unicode_lowercase_code_points(pattern), security::unicode_lowercase_code_points(path))
      .matches();
}

std::expected<PackageKeyRing, GamePackageError> package_trusted_keys() {
  const auto& built_in = api::package_public_keys();
  // One key id and one key text are built in; anything else is a broken build setting.
  if (built_in.size() != 1) return std::unexpected(GamePackageError(GamePackageError::Kind::CONFIGURATION_INVALID));
  return package_trusted_keys(built_in.begin()->first, built_in.begin()->second);
}

std::expected<PackageKeyRing, GamePackageError> package_trusted_keys(std::string_view key_id,
                                                                     std::string_view key_text) {
  while (!key_text.empty() && is_white_space(static_cast<unsigned char>(key_text.front()))) key_text.remove_prefix(1);
  while (!key_text.empty() && is_white_space(static_cast<unsigned char>(key_text.back()))) key_text.remove_suffix(1);
  auto decoded = security::base64url_decode(key_text);
  security::Ed25519KeyBytes bytes{};
  if (!decoded || decoded->size() != bytes.size())
    return std::unexpected(GamePackageError(GamePackageError::Kind::CONFIGURATION_INVALID));
  std::copy(decoded->begin(), decoded->end(), bytes.begin());
  return PackageKeyRing{{std::string(key_id), bytes}};
}

std::expected<VerifiedPackageManifest, GamePackageError> verify_signed_manifest(std::string_view bytes,
                                                                                const PackageKeyRing& keys,
                                                                                std::uint64_t minimum_version) {
  using Kind = GamePackageError::Kind;
  auto envelope = security::parse_signed_envelope(bytes);
  if (!envelope) return std::unexpected(GamePackageError(Kind::MANIFEST_INVALID));
  auto entry = keys.find(envelope->key_id);
  if (entry == keys.end()) return std::unexpected(GamePackageError(Kind::SIGNATURE_INVALID));
  auto key = security::Ed25519PublicKey::from_bytes(entry->second);
  if (!key) return std::unexpected(GamePackageError(Kind::CONFIGURATION_INVALID));

  // The shared check runs the remaining envelope steps in their order: payload text,
  // signature text and length, signature, JSON, canonical form.
  const security::TrustedKeys trusted{{entry->first, *key}};
  auto checked = security::check_envelope(trusted, *envelope);
  if (!checked) {
    switch (checked.error()) {
      case security::EnvelopeFailure::UnknownKey:
      case security::EnvelopeFailure::SignatureInvalid:
        return std::unexpected(GamePackageError(Kind::SIGNATURE_INVALID));
      case security::EnvelopeFailure::PayloadInvalid:
      case security::EnvelopeFailure::NotCanonical: return std::unexpected(GamePackageError(Kind::MANIFEST_INVALID));
    }
    return std::unexpected(GamePackageError(Kind::MANIFEST_INVALID));
  }
  auto manifest = package_manifest_from_json(checked->value);
  if (!manifest) return std::unexpected(GamePackageError(Kind::MANIFEST_INVALID));
  if (auto valid = validate_package_manifest(*manifest); !valid) return std::unexpected(valid.error());
  if (manifest->package_version < minimum_version) return std::unexpected(GamePackageError(Kind::ROLLBACK));
  return VerifiedPackageManifest{std::move(*manifest), std::move(*envelope)};
}

}  // namespace quenmar::launcher::game_package
