#include "quenmar/security/manifest.hpp"

#include <array>
#include <initializer_list>
#include <limits>
#include <string_view>

namespace quenmar::security {

namespace {

template <class T>
using Read = std::expected<T, JsonError>;

// Unwraps a Read<T> into `target`, returning the error from the enclosing function.
#define QM_TAKE(target, expression)                                     \
  do {                                                                  \
    auto qm_read_ = (expression);                                       \
    if (!qm_read_) return std::unexpected(std::move(qm_read_.error())); \
    target = std::move(*qm_read_);                                      \
  } while (0)

Read<GameRelativePath> read_path(const JsonNode& value) {
  if (!value.is_string()) return std::unexpected(json_type_error(value, "a game-relative path"));
  auto path = normalize_game_path(value.text);
  if (!path) return std::unexpected(JsonError{path.error().to_string(), JsonErrorKind::Record, value.offset, {}});
  return std::move(*path);
}

// Absent and null are both no path.
Read<std::optional<GameRelativePath>> read_optional_path(const JsonRecord& record, std::size_t index) {
  if (!record.has(index) || record.field(index)->is_null()) return std::optional<GameRelativePath>();
  return record.read(index, [](const JsonNode& v) -> Read<std::optional<GameRelativePath>> {
    auto path = read_path(v);
    if (!path) return std::unexpected(std::move(path.error()));
    return std::optional<GameRelativePath>(std::move(*path));
  });
}

// A value name as a string, or an object whose one key is the name with a null value.
template <class E, size_t N>
auto enum_reader(const std::array<const char*, N>& names) {
  return [&names](const JsonNode& value) -> Read<E> {
    const std::string* name = nullptr;
    if (value.is_string()) {
      name = &value.text;
    } else if (value.is_object() && value.members.size() == 1 && value.members[0].value.is_null()) {
      name = &value.members[0].name;
    } else {
      return std::unexpected(json_type_error(value, "an enum value"));
    }
    for (size_t i = 0; i < N; ++i)
      if (*name == names[i]) return static_cast<E>(i);
    return std::unexpected(JsonError{"unknown variant `" + *name + "`", JsonErrorKind::Record, value.offset, {}});
  };
}

constexpr std::array<const char*, 4> kModPolicyNames{"STRICT", "WHITELIST_ONLY", "ALLOW_APPROVED_MODS", "DISABLED"};
constexpr std::array<const char*, 4> kRuleActionNames{"REQUIRE", "ALLOW", "BLOCK", "FLAG_FILENAME"};

// Object form: only the record's own keys; array form: at least the required values.
constexpr JsonRecordShape shape(std::string_view name, std::span<const JsonField> fields, std::size_t array_minimum) {
  return JsonRecordShape{name, fields, UnknownFields::Refuse, true, array_minimum};
}

constexpr JsonField kFileRuleFields[] = {
    {"id"}, {"action"}, {"sha256", false}, {"expectedPath", false}, {"extensions", false}};
constexpr JsonField kPublisherRuleFields[] = {{"id"}, {"thumbprint"}, {"expectedPath", false}};
constexpr JsonField kDirectoryRuleFields[] = {{"id"}, {"directory"}, {"allowedHashes"}};
constexpr JsonField kStructuralRuleFields[] = {{"id"}, {"structuralDigest"}, {"riskScore"}};
constexpr JsonField kPolicyFields[] = {{"modPolicy", false},        {"rules", false},
                                       {"publisherRules", false},   {"directoryRules", false},
                                       {"structuralRules", false},  {"blockUnknownAsi", false},
                                       {"blockUnknownCleo", false}, {"blockUnknownDll", false},
                                       {"processScanning", false},  {"runtimeModuleScanning", false},
                                       {"memoryIntegrity", false},  {"filesystemMonitoring", false}};
constexpr JsonField kScanFields[] = {{"roots"},           {"extensions"},   {"maxFileBytes"},
                                     {"hashConcurrency"}, {"alwaysRehash"}, {"offlineGraceSeconds"}};
constexpr JsonField kManifestFields[] = {{"schemaVersion"}, {"manifestVersion"},        {"issuedAt"},
                                         {"validUntil"},    {"minimumLauncherVersion"}, {"scan"},
                                         {"policy"}};

Read<FileRule> read_file_rule(const JsonNode& value) {
  static constexpr auto kShape = shape("struct FileRule", kFileRuleFields, 4);
  JsonRecord f;
  QM_TAKE(f, JsonRecord::open(value, kShape));
  FileRule rule;
  QM_TAKE(rule.id, f.text(0));
  QM_TAKE(rule.action, f.read(1, enum_reader<RuleAction>(kRuleActionNames)));
  QM_TAKE(rule.sha256, f.optional_text(2));
  QM_TAKE(rule.expected_path, read_optional_path(f, 3));
  if (f.has(4)) QM_TAKE(rule.extensions, f.read(4, json_text_list));
  return rule;
}

Read<PublisherRule> read_publisher_rule(const JsonNode& value) {
  static constexpr auto kShape = shape("struct PublisherRule", kPublisherRuleFields, 3);
  JsonRecord f;
  QM_TAKE(f, JsonRecord::open(value, kShape));
  PublisherRule rule;
  QM_TAKE(rule.id, f.text(0));
  QM_TAKE(rule.thumbprint, f.text(1));
  QM_TAKE(rule.expected_path, read_optional_path(f, 2));
  return rule;
}

Read<DirectoryRule> read_directory_rule(const JsonNode& value) {
  static constexpr auto kShape = shape("struct DirectoryRule", kDirectoryRuleFields, 3);
  JsonRecord f;
  QM_TAKE(f, JsonRecord::open(value, kShape));
  std::string id;
  QM_TAKE(id, f.text(0));
  auto directory = f.read(1, read_path);
  if (!directory) return std::unexpected(std::move(directory.error()));
  std::vector<std::string> hashes;
  QM_TAKE(hashes, f.read(2, json_text_list));
  return DirectoryRule{std::move(id), std::move(*directory), std::move(hashes)};
}

Read<StructuralRule> read_structural_rule(const JsonNode& value) {
  static constexpr auto kShape = shape("struct StructuralRule", kStructuralRuleFields, 3);
  JsonRecord f;
  QM_TAKE(f, JsonRecord::open(value, kShape));
  StructuralRule rule;
  QM_TAKE(rule.id, f.text(0));
  QM_TAKE(rule.structural_digest, f.text(1));
  QM_TAKE(rule.risk_score, f.integer<std::uint8_t>(2));
  return rule;
}

template <class T, class Reader>
auto list_of(Reader reader) {
  return [reader](const JsonNode& value) { return json_list<T>(value, reader); };
}

Read<SecurityPolicy> read_policy(const JsonNode& value) {
  static constexpr auto kShape = shape("struct SecurityPolicy", kPolicyFields, 0);
  JsonRecord f;
  QM_TAKE(f, JsonRecord::open(value, kShape));
  SecurityPolicy policy;  // every absent field keeps its default
  if (f.has(0)) QM_TAKE(policy.mod_policy, f.read(0, enum_reader<ModPolicy>(kModPolicyNames)));
  if (f.has(1)) QM_TAKE(policy.rules, f.read(1, list_of<FileRule>(read_file_rule)));
  if (f.has(2)) QM_TAKE(policy.publisher_rules, f.read(2, list_of<PublisherRule>(read_publisher_rule)));
  if (f.has(3)) QM_TAKE(policy.directory_rules, f.read(3, list_of<DirectoryRule>(read_directory_rule)));
  if (f.has(4)) QM_TAKE(policy.structural_rules, f.read(4, list_of<StructuralRule>(read_structural_rule)));
  bool* switches[] = {&policy.block_unknown_asi,    &policy.block_unknown_cleo,      &policy.block_unknown_dll,
                      &policy.process_scanning,     &policy.runtime_module_scanning, &policy.memory_integrity,
                      &policy.filesystem_monitoring};
  for (size_t i = 0; i < 7; ++i)
    if (f.has(5 + i)) QM_TAKE(*switches[i], f.boolean(5 + i));
  return policy;
}

Read<ManifestScanConfig> read_scan(const JsonNode& value) {
  static constexpr auto kShape = shape("struct ManifestScanConfig", kScanFields, 6);
  JsonRecord f;
  QM_TAKE(f, JsonRecord::open(value, kShape));
  ManifestScanConfig scan;
  QM_TAKE(scan.roots, f.read(0, json_text_list));
  QM_TAKE(scan.extensions, f.read(1, json_text_list));
  QM_TAKE(scan.max_file_bytes, f.integer<std::uint64_t>(2));
  QM_TAKE(scan.hash_concurrency, f.integer<std::uint64_t>(3));
  QM_TAKE(scan.always_rehash, f.read(4, json_text_list));
  QM_TAKE(scan.offline_grace_seconds, f.integer<std::uint64_t>(5));
  return scan;
}

Read<SecurityManifest> read_manifest(const JsonNode& value) {
  static constexpr auto kShape = shape("struct SecurityManifest", kManifestFields, 7);
  JsonRecord f;
  QM_TAKE(f, JsonRecord::open(value, kShape));
  SecurityManifest manifest;
  QM_TAKE(manifest.schema_version, f.integer<std::uint32_t>(0));
  QM_TAKE(manifest.manifest_version, f.integer<std::uint64_t>(1));
  QM_TAKE(manifest.issued_at, f.text(2));
  QM_TAKE(manifest.valid_until, f.text(3));
  QM_TAKE(manifest.minimum_launcher_version, f.text(4));
  QM_TAKE(manifest.scan, f.read(5, read_scan));
  QM_TAKE(manifest.policy, f.read(6, read_policy));
  return manifest;
}

#undef QM_TAKE

// ---- validation ----

bool is_identifier(const std::string& text) {
  if (text.empty() || text.size() > 128) return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
          c == '_'))
      return false;
  return true;
}

bool is_hex(const std::string& text) {
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

bool is_hex64(const std::string& text) { return text.size() == 64 && is_hex(text); }

bool is_extension(const std::string& text) {
  if (text.empty() || text.size() > 16) return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool scan_roots_valid(const std::vector<std::string>& roots) {
  if (roots.empty() || roots.size() > 64) return false;
  bool has_game_folder = false;
  for (const auto& root : roots) {
    if (root == ".")
      has_game_folder = true;
    else if (!normalize_game_path(root))
      return false;
  }
  return has_game_folder;
}

bool scan_extensions_valid(const std::vector<std::string>& extensions) {
  if (extensions.empty() || extensions.size() > 64) return false;
  for (const auto& extension : extensions)
    if (!is_extension(extension)) return false;
  for (std::string_view needed : {"exe", "dll", "asi"}) {
    bool found = false;
    for (const auto& extension : extensions) found = found || equals_ignoring_ascii_case(extension, needed);
    if (!found) return false;
  }
  return true;
}

bool always_rehash_valid(const std::vector<std::string>& entries) {
  if (entries.size() > 128) return false;
  std::vector<GameRelativePath> paths;
  for (const auto& entry : entries) {
    auto path = normalize_game_path(entry);
    if (!path) return false;
    paths.push_back(std::move(*path));
  }
  for (std::string_view needed : {"gta_sa.exe", "samp.exe", "samp.dll"}) {
    bool found = false;
    for (const auto& path : paths) found = found || path.text() == needed;
    if (!found) return false;
  }
  return true;
}

std::unexpected<SecurityError> invalid(const char* code) { return std::unexpected(SecurityError::invalid_data(code)); }

}  // namespace

std::expected<SecurityManifest, std::string> security_manifest_from_json(const JsonValue& value) {
  auto manifest = read_manifest(json_node_from(value));
  if (!manifest) return std::unexpected(json_error_text(manifest.error()));
  return std::move(*manifest);
}

bool validate_policy(const SecurityPolicy& policy) {
  if (policy.rules.size() > 16'384 || policy.publisher_rules.size() > 1'024 || policy.directory_rules.size() > 1'024 ||
      policy.structural_rules.size() > 4'096)
    return false;
  for (const auto& rule : policy.rules) {
    if (!is_identifier(rule.id)) return false;
    if (rule.action == RuleAction::FlagFilename) {
      if (!rule.expected_path) return false;
    } else if (!rule.sha256 || !is_hex64(*rule.sha256)) {
      return false;
    }
    if (rule.extensions.size() > 32) return false;
    for (const auto& extension : rule.extensions)
      if (!is_extension(extension)) return false;
  }
  for (const auto& rule : policy.publisher_rules)
    if (!is_identifier(rule.id) || (rule.thumbprint.size() != 64 && rule.thumbprint.size() != 40) ||
        !is_hex(rule.thumbprint))
      return false;
  for (const auto& rule : policy.directory_rules) {
    if (!is_identifier(rule.id) || rule.allowed_hashes.empty() || rule.allowed_hashes.size() > 1'024) return false;
    for (const auto& hash : rule.allowed_hashes)
      if (!is_hex64(hash)) return false;
  }
  for (const auto& rule : policy.structural_rules)
    if (!is_identifier(rule.id) || !is_hex64(rule.structural_digest) || rule.risk_score < 50 || rule.risk_score > 79)
      return false;
  return true;
}

std::expected<void, SecurityError> validate_manifest(const SecurityManifest& manifest, const SemVer& launcher_version,
                                                     UtcTime now, std::uint64_t floor, bool offline) {
  if (manifest.schema_version != 1) return invalid("MANIFEST_SCHEMA_UNSUPPORTED");
  if (manifest.manifest_version < floor) return invalid("MANIFEST_DOWNGRADE");
  const auto issued_at = parse_rfc3339(manifest.issued_at);
  const auto valid_until = parse_rfc3339(manifest.valid_until);
  if (!issued_at || !valid_until) return invalid("MANIFEST_TIME_INVALID");
  const UtcInstant current = to_instant(now);
  // Saturating sums: past the representable range they lie after every stated time.
  if (*issued_at > add_seconds(current, 300)) return invalid("MANIFEST_ISSUED_IN_FUTURE");
  if (*valid_until <= *issued_at) return invalid("MANIFEST_EXPIRED");
  const ManifestScanConfig& scan = manifest.scan;
  if (scan.offline_grace_seconds > 604'800) return invalid("MANIFEST_SCAN_INVALID");
  const UtcInstant deadline = offline ? add_seconds(*valid_until, scan.offline_grace_seconds) : *valid_until;
  if (deadline <= current) return invalid("MANIFEST_EXPIRED");
  if (scan.hash_concurrency < 1 || scan.hash_concurrency > 16) return invalid("MANIFEST_SCAN_INVALID");
  if (!validate_policy(manifest.policy)) return invalid("MANIFEST_POLICY_INVALID");
  if (!scan_roots_valid(scan.roots) || !scan_extensions_valid(scan.extensions) || scan.max_file_bytes < 1 ||
      scan.max_file_bytes > 2'147'483'648ull || !always_rehash_valid(scan.always_rehash))
    return invalid("MANIFEST_SCAN_INVALID");
  const auto minimum = parse_semver(manifest.minimum_launcher_version);
  if (!minimum) return invalid("MANIFEST_VERSION_INVALID");
  if (launcher_version < *minimum) return invalid("LAUNCHER_OUTDATED");
  return {};
}

}  // namespace quenmar::security
