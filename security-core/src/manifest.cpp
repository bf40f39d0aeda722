#include "quenmar/security/manifest.hpp"

#include <array>
#include <initializer_list>
#include <limits>
#include <string_view>

namespace quenmar::security {

namespace {

template <class T>
using Read = std::expected<T, std::string>;

std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

// The fields of one record in declared order, each the JSON value given or null when absent.
// Object form: only the record's own keys. Array form: at least `array_minimum` and at most
// all of the values, in order.
Read<std::vector<const JsonValue*>> record_fields(const JsonValue& value, std::string_view record,
                                                  std::initializer_list<const char*> keys, size_t array_minimum) {
  std::vector<const JsonValue*> fields(keys.size(), nullptr);
  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      size_t index = 0;
      for (const char* key : keys) {
        if (name == key) break;
        ++index;
      }
      if (index == keys.size()) return fail("unknown field `" + name + "` in struct " + std::string(record));
      fields[index] = &member;
    }
    return fields;
  }
  if (value.is_array()) {
    if (value.size() < array_minimum || value.size() > keys.size())
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct " + std::string(record) +
                  " with " + std::to_string(keys.size()) + " elements");
    for (size_t i = 0; i < value.size(); ++i) fields[i] = &value[i];
    return fields;
  }
  return fail("invalid type, expected struct " + std::string(record));
}

Read<const JsonValue*> required(const JsonValue* field, std::string_view name) {
  if (field == nullptr) return fail("missing field `" + std::string(name) + "`");
  return field;
}

Read<std::string> read_text(const JsonValue& value) {
  if (!value.is_string()) return fail("invalid type, expected a string");
  return value.get<std::string>();
}

template <class T>
Read<T> read_integer(const JsonValue& value) {
  // A parsed non-negative integer is held unsigned; a value built in code may be signed.
  std::uint64_t number;
  if (value.is_number_unsigned()) {
    number = value.get<std::uint64_t>();
  } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    number = static_cast<std::uint64_t>(value.get<std::int64_t>());
  } else {
    return fail("invalid type, expected a non-negative integer");
  }
  if (number > std::numeric_limits<T>::max()) return fail("integer out of range");
  return static_cast<T>(number);
}

Read<bool> read_bool(const JsonValue& value) {
  if (!value.is_boolean()) return fail("invalid type, expected a boolean");
  return value.get<bool>();
}

Read<std::optional<std::string>> read_optional_text(const JsonValue* field) {
  if (field == nullptr || field->is_null()) return std::optional<std::string>();
  auto text = read_text(*field);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

Read<std::optional<GameRelativePath>> read_optional_path(const JsonValue* field) {
  if (field == nullptr || field->is_null()) return std::optional<GameRelativePath>();
  auto path = game_path_from_json(*field);
  if (!path) return std::unexpected(path.error());
  return std::optional<GameRelativePath>(std::move(*path));
}

template <class T, class Reader>
Read<std::vector<T>> read_list(const JsonValue& value, Reader&& element) {
  if (!value.is_array()) return fail("invalid type, expected a sequence");
  std::vector<T> list;
  list.reserve(value.size());
  for (const auto& item : value) {
    auto read = element(item);
    if (!read) return std::unexpected(read.error());
    list.push_back(std::move(*read));
  }
  return list;
}

Read<std::vector<std::string>> read_text_list(const JsonValue& value) {
  return read_list<std::string>(value, read_text);
}

// A value name as a string, or an object whose one key is the name with a null value.
template <class E, size_t N>
Read<E> read_enum(const JsonValue& value, const std::array<const char*, N>& names) {
  const std::string* name = nullptr;
  if (value.is_string()) {
    name = &value.get_ref<const std::string&>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    name = &value.begin().key();
  } else {
    return fail("invalid type, expected an enum value");
  }
  for (size_t i = 0; i < N; ++i)
    if (*name == names[i]) return static_cast<E>(i);
  return fail("unknown variant `" + *name + "`");
}

constexpr std::array<const char*, 4> kModPolicyNames{"STRICT", "WHITELIST_ONLY", "ALLOW_APPROVED_MODS", "DISABLED"};
constexpr std::array<const char*, 4> kRuleActionNames{"REQUIRE", "ALLOW", "BLOCK", "FLAG_FILENAME"};

// Unwraps a Read<T> into `target`, returning the error from the enclosing function.
#define QM_READ(target, expression)                          \
  do {                                                       \
    auto qm_read_ = (expression);                            \
    if (!qm_read_) return std::unexpected(qm_read_.error()); \
    target = std::move(*qm_read_);                           \
  } while (0)

#define QM_FIELD(var, fields, index, name) \
  const JsonValue* var;                    \
  QM_READ(var, required((fields)[index], name))

Read<FileRule> read_file_rule(const JsonValue& value) {
  std::vector<const JsonValue*> f;
  QM_READ(f, record_fields(value, "FileRule", {"id", "action", "sha256", "expectedPath", "extensions"}, 4));
  FileRule rule;
  QM_FIELD(id, f, 0, "id");
  QM_READ(rule.id, read_text(*id));
  QM_FIELD(action, f, 1, "action");
  QM_READ(rule.action, read_enum<RuleAction>(*action, kRuleActionNames));
  QM_READ(rule.sha256, read_optional_text(f[2]));
  QM_READ(rule.expected_path, read_optional_path(f[3]));
  if (f[4] != nullptr) QM_READ(rule.extensions, read_text_list(*f[4]));
  return rule;
}

Read<PublisherRule> read_publisher_rule(const JsonValue& value) {
  std::vector<const JsonValue*> f;
  QM_READ(f, record_fields(value, "PublisherRule", {"id", "thumbprint", "expectedPath"}, 3));
  PublisherRule rule;
  QM_FIELD(id, f, 0, "id");
  QM_READ(rule.id, read_text(*id));
  QM_FIELD(thumbprint, f, 1, "thumbprint");
  QM_READ(rule.thumbprint, read_text(*thumbprint));
  QM_READ(rule.expected_path, read_optional_path(f[2]));
  return rule;
}

Read<DirectoryRule> read_directory_rule(const JsonValue& value) {
  std::vector<const JsonValue*> f;
  QM_READ(f, record_fields(value, "DirectoryRule", {"id", "directory", "allowedHashes"}, 3));
  std::string id;
  QM_FIELD(id_value, f, 0, "id");
  QM_READ(id, read_text(*id_value));
  QM_FIELD(directory_value, f, 1, "directory");
  auto directory = game_path_from_json(*directory_value);
  if (!directory) return std::unexpected(directory.error());
  std::vector<std::string> hashes;
  QM_FIELD(hashes_value, f, 2, "allowedHashes");
  QM_READ(hashes, read_text_list(*hashes_value));
  return DirectoryRule{std::move(id), std::move(*directory), std::move(hashes)};
}

Read<StructuralRule> read_structural_rule(const JsonValue& value) {
  std::vector<const JsonValue*> f;
  QM_READ(f, record_fields(value, "StructuralRule", {"id", "structuralDigest", "riskScore"}, 3));
  StructuralRule rule;
  QM_FIELD(id, f, 0, "id");
  QM_READ(rule.id, read_text(*id));
  QM_FIELD(digest, f, 1, "structuralDigest");
  QM_READ(rule.structural_digest, read_text(*digest));
  QM_FIELD(score, f, 2, "riskScore");
  QM_READ(rule.risk_score, read_integer<std::uint8_t>(*score));
  return rule;
}

Read<SecurityPolicy> read_policy(const JsonValue& value) {
  std::vector<const JsonValue*> f;
  QM_READ(f, record_fields(value, "SecurityPolicy",
                           {"modPolicy", "rules", "publisherRules", "directoryRules", "structuralRules",
                            "blockUnknownAsi", "blockUnknownCleo", "blockUnknownDll", "processScanning",
                            "runtimeModuleScanning", "memoryIntegrity", "filesystemMonitoring"},
                           0));
  SecurityPolicy policy;  // every absent field keeps its default
  if (f[0]) QM_READ(policy.mod_policy, read_enum<ModPolicy>(*f[0], kModPolicyNames));
  if (f[1]) QM_READ(policy.rules, read_list<FileRule>(*f[1], read_file_rule));
  if (f[2]) QM_READ(policy.publisher_rules, read_list<PublisherRule>(*f[2], read_publisher_rule));
  if (f[3]) QM_READ(policy.directory_rules, read_list<DirectoryRule>(*f[3], read_directory_rule));
  if (f[4]) QM_READ(policy.structural_rules, read_list<StructuralRule>(*f[4], read_structural_rule));
  bool* switches[] = {&policy.block_unknown_asi,       &policy.block_unknown_cleo, &policy.block_unknown_dll,
                      &policy.process_scanning,        &policy.runtime_module_scanning,
                      &policy.memory_integrity,        &policy.filesystem_monitoring};
  for (size_t i = 0; i < 7; ++i)
    if (f[5 + i]) QM_READ(*switches[i], read_bool(*f[5 + i]));
  return policy;
}

Read<ManifestScanConfig> read_scan(const JsonValue& value) {
  std::vector<const JsonValue*> f;
  QM_READ(f, record_fields(value, "ManifestScanConfig",
                           {"roots", "extensions", "maxFileBytes", "hashConcurrency", "alwaysRehash",
                            "offlineGraceSeconds"},
                           6));
  ManifestScanConfig scan;
  QM_FIELD(roots, f, 0, "roots");
  QM_READ(scan.roots, read_text_list(*roots));
  QM_FIELD(extensions, f, 1, "extensions");
  QM_READ(scan.extensions, read_text_list(*extensions));
  QM_FIELD(max_bytes, f, 2, "maxFileBytes");
  QM_READ(scan.max_file_bytes, read_integer<std::uint64_t>(*max_bytes));
  QM_FIELD(concurrency, f, 3, "hashConcurrency");
  QM_READ(scan.hash_concurrency, read_integer<std::uint64_t>(*concurrency));
  QM_FIELD(rehash, f, 4, "alwaysRehash");
  QM_READ(scan.always_rehash, read_text_list(*rehash));
  QM_FIELD(grace, f, 5, "offlineGraceSeconds");
  QM_READ(scan.offline_grace_seconds, read_integer<std::uint64_t>(*grace));
  return scan;
}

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
  std::vector<const JsonValue*> f;
  QM_READ(f, record_fields(value, "SecurityManifest",
                           {"schemaVersion", "manifestVersion", "issuedAt", "validUntil", "minimumLauncherVersion",
                            "scan", "policy"},
                           7));
  SecurityManifest manifest;
  QM_FIELD(schema, f, 0, "schemaVersion");
  QM_READ(manifest.schema_version, read_integer<std::uint32_t>(*schema));
  QM_FIELD(version, f, 1, "manifestVersion");
  QM_READ(manifest.manifest_version, read_integer<std::uint64_t>(*version));
  QM_FIELD(issued, f, 2, "issuedAt");
  QM_READ(manifest.issued_at, read_text(*issued));
  QM_FIELD(until, f, 3, "validUntil");
  QM_READ(manifest.valid_until, read_text(*until));
  QM_FIELD(minimum, f, 4, "minimumLauncherVersion");
  QM_READ(manifest.minimum_launcher_version, read_text(*minimum));
  QM_FIELD(scan, f, 5, "scan");
  QM_READ(manifest.scan, read_scan(*scan));
  QM_FIELD(policy, f, 6, "policy");
  QM_READ(manifest.policy, read_policy(*policy));
  return manifest;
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
