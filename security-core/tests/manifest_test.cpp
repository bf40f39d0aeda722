/*
 * Covers the two stages a manifest passes through: reading JSON into a SecurityManifest, then
 * validating the values read. The reader refuses wrong keys, types and shapes and normalizes rule
 * paths, while limits, times and versions wait for validate_manifest and validate_policy. Most
 * cases are table rows that alter a fresh valid object and check the outcome, so a row should
 * differ from the valid one only in what it tests. The validation tests build their manifest
 * through the reader, so a broken reader fails them too.
 */
#include "quenmar/security/manifest.hpp"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "fixtures/envelope/test_manifest.hpp"

namespace quenmar::security {
namespace {

using testing::kManifestNow;
using testing::valid_manifest_json;

// Parentheses matter here: braces would make a two-character string out of 64 and 'a'. The length
// is the one the digest checks accept, as 63 digits are refused below.
const std::string kHash(64, 'a');

// Leaves out expectedPath and extensions, so that a case can add one of them, or a stray key, as
// its single defect.
JsonValue file_rule() { return {{"id", "r1"}, {"action", "BLOCK"}, {"sha256", kHash}}; }

TEST(ManifestReading, ReadsTheObjectForm) {
  JsonValue json = valid_manifest_json();
  // In the rule lists the outer braces are the list, the next pair is one rule, and the innermost
  // pairs are its keys.
  json["policy"] = {
      {"modPolicy", "STRICT"},
      {"rules", {{{"id", "f"}, {"action", "FLAG_FILENAME"}, {"expectedPath", "MODLOADER\\X.ASI"}}}},
      {"publisherRules", {{{"id", "p"}, {"thumbprint", std::string(40, 'b')}, {"expectedPath", nullptr}}}},
      {"directoryRules", {{{"id", "d"}, {"directory", "./CLEO/"}, {"allowedHashes", {kHash}}}}},
      {"structuralRules", {{{"id", "s"}, {"structuralDigest", kHash}, {"riskScore", 80}}}},
      {"memoryIntegrity", true},
  };
  auto manifest = security_manifest_from_json(json);
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  EXPECT_EQ(manifest->schema_version, 1u);
  EXPECT_EQ(manifest->manifest_version, 7u);
  EXPECT_EQ(manifest->valid_until, "2025-01-02T00:00:00Z");
  EXPECT_EQ(manifest->scan.roots, (std::vector<std::string>{".", "modloader"}));
  EXPECT_EQ(manifest->scan.offline_grace_seconds, 86400u);
  const SecurityPolicy& policy = manifest->policy;
  EXPECT_EQ(policy.mod_policy, ModPolicy::Strict);
  ASSERT_EQ(policy.rules.size(), 1u);
  EXPECT_EQ(policy.rules[0].action, RuleAction::FlagFilename);
  // An absent sha256 reads as no value, the same result as an explicit null in the array form
  // below.
  EXPECT_FALSE(policy.rules[0].sha256.has_value());
  // Rule paths are normalized while being read: MODLOADER\X.ASI is lower-cased and gets forward
  // slashes, and ./CLEO/ loses its leading dot and closing slash.
  EXPECT_EQ(policy.rules[0].expected_path->text(), "modloader/x.asi");
  EXPECT_TRUE(policy.rules[0].extensions.empty());
  EXPECT_FALSE(policy.publisher_rules[0].expected_path.has_value());
  EXPECT_EQ(policy.directory_rules[0].directory.text(), "cleo");
  EXPECT_EQ(policy.structural_rules[0].risk_score, 80);  // refused later, by the validation
  // This switch is off by default, so true shows that the key was read. The next one is absent
  // from the JSON and shows its default.
  EXPECT_TRUE(policy.memory_integrity);
  EXPECT_TRUE(policy.block_unknown_asi);
}

TEST(ManifestReading, EmptyPolicyTakesEveryDefault) {
  auto manifest = security_manifest_from_json(valid_manifest_json());
  ASSERT_TRUE(manifest.has_value());
  const SecurityPolicy& p = manifest->policy;
  EXPECT_EQ(p.mod_policy, ModPolicy::AllowApprovedMods);
  EXPECT_TRUE(p.rules.empty() && p.publisher_rules.empty() && p.directory_rules.empty() && p.structural_rules.empty());
  // The two arrays are matched by position. Blocking unknown DLLs and memory integrity, third and
  // sixth, are the two switches that start off.
  const bool switches[] = {p.block_unknown_asi,       p.block_unknown_cleo, p.block_unknown_dll,    p.process_scanning,
                           p.runtime_module_scanning, p.memory_integrity,   p.filesystem_monitoring};
  const bool defaults[] = {true, true, false, true, true, false, true};
  // std::equal takes its length from switches alone, so both arrays must grow together or it reads
  // past the end of defaults.
  EXPECT_TRUE(std::equal(std::begin(switches), std::end(switches), std::begin(defaults)));
}

TEST(ManifestReading, ReadsTheArrayForm) {
  const JsonValue object_form = valid_manifest_json();
  JsonValue array_form = JsonValue::array();
  // In the array form position replaces the key, so this order is part of the format. scan follows
  // as the sixth element and policy as the seventh.
  for (const char* key : {"schemaVersion", "manifestVersion", "issuedAt", "validUntil", "minimumLauncherVersion"})
    array_form.push_back(object_form[key]);
  const JsonValue& scan = object_form["scan"];
  array_form.push_back({scan["roots"], scan["extensions"], scan["maxFileBytes"], scan["hashConcurrency"],
                        scan["alwaysRehash"], scan["offlineGraceSeconds"]});
  // A policy array may stop early: one element sets modPolicy and the remaining fields take their
  // defaults, which the comparison below confirms.
  array_form.push_back(JsonValue::array({"DISABLED"}));
  auto manifest = security_manifest_from_json(array_form);
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  auto expected = security_manifest_from_json(object_form);
  // The object form keeps the default mode, so this is the one field to adjust before the two
  // readings must be equal.
  expected->policy.mod_policy = ModPolicy::Disabled;
  EXPECT_EQ(*manifest, *expected);

  JsonValue rules = valid_manifest_json();
  // A file rule's positions are id, action, sha256, expectedPath and extensions. The first rule
  // stops after four, so the list may be left out, while three elements are refused in the next
  // test. The second gives its action as an object with one key and a null value, which reads the
  // same as the bare name.
  rules["policy"]["rules"] = {{"a", "ALLOW", nullptr, nullptr}, {"b", {{"BLOCK", nullptr}}, kHash, "X", {"exe"}}};
  auto read = security_manifest_from_json(rules);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_FALSE(read->policy.rules[0].sha256.has_value());
  EXPECT_EQ(read->policy.rules[1].action, RuleAction::Block);
  EXPECT_EQ(read->policy.rules[1].expected_path->text(), "x");
  EXPECT_EQ(read->policy.rules[1].extensions, std::vector<std::string>{"exe"});
}

TEST(ManifestReading, RefusesWrongKeysTypesAndShapes) {
  using Change = std::function<void(JsonValue&)>;
  // The why text is only printed on failure and not compared with the reader's error, so a row
  // passes on any refusal. Integers must be written as integers, which makes 1.0 wrong even though
  // it equals 1, and 4294967296 is 2^32, one more than 32 bits can hold.
  const struct {
    Change change;
    const char* why;
  } cases[] = {
      {[](JsonValue& m) { m["extra"] = 1; }, "unknown key in the manifest"},
      {[](JsonValue& m) { m["scan"]["Roots"] = m["scan"]["roots"]; }, "unknown key in scan"},
      {[](JsonValue& m) { m["policy"]["modpolicy"] = "STRICT"; }, "unknown key in policy"},
      {[](JsonValue& m) {
         // The explicit array() keeps this a list of one rule, as braces around a single JSON
         // value can be taken as a copy of that value.
         m["policy"]["rules"] = JsonValue::array({file_rule()});
         m["policy"]["rules"][0]["note"] = "";
       },
       "unknown key in a rule"},
      {[](JsonValue& m) { m.erase("policy"); }, "missing policy"},
      {[](JsonValue& m) { m["scan"].erase("offlineGraceSeconds"); }, "missing scan key"},
      {[](JsonValue& m) { m["schemaVersion"] = 1.0; }, "schemaVersion 1.0"},
      {[](JsonValue& m) { m["schemaVersion"] = 4294967296ull; }, "schemaVersion beyond 32 bits"},
      {[](JsonValue& m) { m["manifestVersion"] = -1; }, "negative manifestVersion"},
      {[](JsonValue& m) { m["scan"]["hashConcurrency"] = "4"; }, "digits in a string"},
      {[](JsonValue& m) {
         // 256 is one above what eight bits hold and already fails here, whereas 80 is read
         // without complaint and left to the validation.
         m["policy"]["structuralRules"] = {{"s", kHash, 256}};
       },
       "riskScore 256"},
      {[](JsonValue& m) { m["policy"]["modPolicy"] = "strict"; }, "lower-case enum"},
      {[](JsonValue& m) {
         // One pair in double braces becomes an object. Its shape is the accepted one for an enum,
         // but the value has to be null.
         m["policy"]["modPolicy"] = {{"STRICT", 1}};
       },
       "enum object with a value"},
      {[](JsonValue& m) {
         m["policy"]["modPolicy"] = {{"STRICT", nullptr}, {"DISABLED", nullptr}};
       },
       "enum object with two keys"},
      {[](JsonValue& m) {
         m["policy"]["rules"] = {{"a", "ALLOW", nullptr}};
       },
       "three-element file rule"},
      {[](JsonValue& m) {
         m["policy"]["rules"] = JsonValue::array({file_rule()});
         // Null does not stand for absent in a list: leaving extensions out gives an empty list,
         // but null is refused, unlike for sha256 or expectedPath.
         m["policy"]["rules"][0]["extensions"] = nullptr;
       },
       "null extensions"},
      {[](JsonValue& m) {
         m["policy"] = JsonValue::array({"STRICT", {}, {}, {}, {}, true, true, true, true, true, true, true, true});
       },
       "13-element policy"},
      {[](JsonValue& m) {
         m["policy"]["rules"] = JsonValue::array({file_rule()});
         m["policy"]["rules"][0]["expectedPath"] = "/x";
       },
       "absolute expectedPath"},
      {[](JsonValue& m) {
         // The path would resolve to b, inside the game folder, yet the '..' segment alone is
         // enough to refuse it.
         m["policy"]["publisherRules"] = {{"p", std::string(40, 'b'), "a/../b"}};
       },
       "expectedPath with '..'"},
      {[](JsonValue& m) {
         m["policy"]["directoryRules"] = {{"d", "C:/x", {kHash}}};
       },
       "drive in directory"},
      {[](JsonValue& m) { m["scan"]["roots"] = nullptr; }, "null list"},
      {[](JsonValue& m) { m["policy"]["blockUnknownDll"] = 1; }, "number for a switch"},
      {[](JsonValue& m) {
         m = JsonValue::array({1, 7});
       },
       "short manifest array"},
      {[](JsonValue& m) { m = "manifest"; }, "not a record"},
  };
  for (const auto& c : cases) {
    // Built anew for each row, so that one change cannot leak into the next.
    JsonValue json = valid_manifest_json();
    c.change(json);
    EXPECT_FALSE(security_manifest_from_json(json).has_value()) << c.why;
  }
  JsonValue unsafe_roots = valid_manifest_json();
  // Roots are kept as plain strings by the reader, so even these pass at this stage, whereas rule
  // paths are checked as they are read.
  unsafe_roots["scan"]["roots"] = {"..", "/abs"};
  EXPECT_TRUE(security_manifest_from_json(unsafe_roots).has_value()) << "roots are checked by the validation";
}

// ---- validation ----

SecurityManifest valid_manifest() { return security_manifest_from_json(valid_manifest_json()).value(); }

// The launcher that minimumLauncherVersion is compared with. A minimum of 1.0.18-beta ranks below
// it and passes, while 1.0.19 and 1.0.18+build7 both rank above it, so a build suffix counts in
// the ordering. The dereference relies on the literal being a valid version.
const SemVer kLauncher = *parse_semver("1.0.18");

// Turns the result into one comparable string, either "OK" or the error's detail. The defaults
// describe an online check at a moment inside the manifest's validity, with no version floor. A
// wrong error kind is recorded without stopping, so the code is still returned and compared.
std::string validation_code(const SecurityManifest& manifest, UtcTime now = kManifestNow, std::uint64_t floor = 0,
                            bool offline = false, const SemVer& launcher = kLauncher) {
  auto result = validate_manifest(manifest, launcher, now, floor, offline);
  if (result) return "OK";
  EXPECT_EQ(result.error().kind(), SecurityError::Kind::InvalidData);
  return result.error().detail();
}

TEST(ManifestValidation, ScanAndVersionRules) {
  using Change = std::function<void(SecurityManifest&)>;
  // Limits are tested on both sides where a row for each exists: the offline grace may reach
  // 604,800 seconds, which is seven days, hash concurrency runs from 1 to 16, and the file size
  // may reach 2,147,483,648 bytes, which is 2 GiB. The roots must contain "." spelled exactly so,
  // since "./" is refused.
  const struct {
    Change change;
    const char* code;
  } cases[] = {
      {[](SecurityManifest&) {}, "OK"},
      {[](SecurityManifest& m) {
         // Three defects at once show the order of checks: the schema is judged before times and
         // scan settings, so its code is the one returned.
         m.schema_version = 2;
         m.scan.hash_concurrency = 0;
         m.issued_at = "x";
       },
       "MANIFEST_SCHEMA_UNSUPPORTED"},
      {[](SecurityManifest& m) { m.issued_at = "2025-01-01"; }, "MANIFEST_TIME_INVALID"},
      {[](SecurityManifest& m) { m.valid_until = "2025-01-02T00:00:00"; }, "MANIFEST_TIME_INVALID"},
      {[](SecurityManifest& m) { m.valid_until = m.issued_at; }, "MANIFEST_EXPIRED"},
      {[](SecurityManifest& m) { m.valid_until = "2035-01-01T00:00:00Z"; }, "OK"},
      {[](SecurityManifest& m) { m.scan.offline_grace_seconds = 604'801; }, "MANIFEST_SCAN_INVALID"},
      {[](SecurityManifest& m) { m.scan.offline_grace_seconds = 604'800; }, "OK"},
      {[](SecurityManifest& m) { m.scan.hash_concurrency = 0; }, "MANIFEST_SCAN_INVALID"},
      {[](SecurityManifest& m) { m.scan.hash_concurrency = 17; }, "MANIFEST_SCAN_INVALID"},
      {[](SecurityManifest& m) { m.scan.hash_concurrency = 1; }, "OK"},
      {[](SecurityManifest& m) { m.scan.hash_concurrency = 16; }, "OK"},
      {[](SecurityManifest& m) { m.scan.roots = {"modloader"}; }, "MANIFEST_SCAN_INVALID"},
      {[](SecurityManifest& m) {
         // Keeps the required "." so that the '..' segment is the only reason left to refuse.
         m.scan.roots = {".", "a/../b"};
       },
       "MANIFEST_SCAN_INVALID"},
      {[](SecurityManifest& m) { m.scan.roots = {"./"}; }, "MANIFEST_SCAN_INVALID"},
      {[](SecurityManifest& m) { m.scan.roots = std::vector<std::string>(65, "."); }, "MANIFEST_SCAN_INVALID"},
      {[](SecurityManifest& m) {
         // The required exe, dll and asi are matched without regard to case. Dropping asi, as the
         // next row does, is refused.
         m.scan.extensions = {"EXE", "Dll", "ASI"};
       },
       "OK"},
      {[](SecurityManifest& m) {
         m.scan.extensions = {"exe", "dll"};
       },
       "MANIFEST_SCAN_INVALID"},
      {[](SecurityManifest& m) {
         // Extensions are given without a dot, so .cs fails although the three required ones are
         // present.
         m.scan.extensions = {"exe", "dll", "asi", ".cs"};
       },
       "MANIFEST_SCAN_INVALID"},
      {[](SecurityManifest& m) {
         m.scan.extensions = {"exe", "dll", "asi", std::string(17, 'x')};
       },
       "MANIFEST_SCAN_INVALID"},
      {[](SecurityManifest& m) { m.scan.extensions.resize(65, "cs"); }, "MANIFEST_SCAN_INVALID"},
      {[](SecurityManifest& m) { m.scan.max_file_bytes = 0; }, "MANIFEST_SCAN_INVALID"},
      {[](SecurityManifest& m) { m.scan.max_file_bytes = 2'147'483'648; }, "OK"},
      {[](SecurityManifest& m) { m.scan.max_file_bytes = 2'147'483'649; }, "MANIFEST_SCAN_INVALID"},
      {[](SecurityManifest& m) { m.scan.always_rehash = {}; }, "MANIFEST_SCAN_INVALID"},
      {[](SecurityManifest& m) {
         // Names are compared after normalization, so upper case and a leading ./ still count as
         // the required game files.
         m.scan.always_rehash = {"GTA_SA.EXE", "./samp.exe", "samp.dll"};
       },
       "OK"},
      {[](SecurityManifest& m) {
         // A samp.dll in a subfolder does not stand in for the one at the root, so the required
         // entry is missing.
         m.scan.always_rehash = {"gta_sa.exe", "samp.exe", "data/samp.dll"};
       },
       "MANIFEST_SCAN_INVALID"},
      {[](SecurityManifest& m) { m.scan.always_rehash.resize(129, "x"); }, "MANIFEST_SCAN_INVALID"},
      {[](SecurityManifest& m) { m.scan.always_rehash.push_back("../x"); }, "MANIFEST_SCAN_INVALID"},
      {[](SecurityManifest& m) { m.minimum_launcher_version = "1.0"; }, "MANIFEST_VERSION_INVALID"},
      {[](SecurityManifest& m) { m.minimum_launcher_version = "v1.0.18"; }, "MANIFEST_VERSION_INVALID"},
      {[](SecurityManifest& m) { m.minimum_launcher_version = "1.0.18"; }, "OK"},
      {[](SecurityManifest& m) { m.minimum_launcher_version = "1.0.19"; }, "LAUNCHER_OUTDATED"},
      {[](SecurityManifest& m) { m.minimum_launcher_version = "1.0.18-beta"; }, "OK"},
      {[](SecurityManifest& m) { m.minimum_launcher_version = "1.0.18+build7"; }, "LAUNCHER_OUTDATED"},
      {[](SecurityManifest& m) {
         // The reader lets this score through, and the validation refuses it because a structural
         // rule's risk may not exceed 79.
         m.policy.structural_rules.push_back({"s", kHash, 80});
       },
       "MANIFEST_POLICY_INVALID"},
  };
  // Rows have no description, so a failure reports the zero-based index, which shifts when rows
  // are inserted or moved.
  for (size_t i = 0; i < std::size(cases); ++i) {
    SecurityManifest manifest = valid_manifest();
    cases[i].change(manifest);
    EXPECT_EQ(validation_code(manifest), cases[i].code) << "case " << i;
  }
}

TEST(ManifestValidation, VersionFloor) {
  SecurityManifest manifest = valid_manifest();  // version 7
  // The floor itself is accepted, so the same manifest can be validated again. Only a version
  // below it, such as 7 against 8, is a downgrade.
  EXPECT_EQ(validation_code(manifest, kManifestNow, 7), "OK");
  EXPECT_EQ(validation_code(manifest, kManifestNow, 8), "MANIFEST_DOWNGRADE");
  // Zero is no special case: with a floor of 0 it passes like other versions that reach the floor.
  manifest.manifest_version = 0;
  EXPECT_EQ(validation_code(manifest, kManifestNow, 0), "OK");
}

TEST(ManifestValidation, TimesCompareAsInstants) {
  using std::chrono::seconds;
  SecurityManifest manifest = valid_manifest();
  const UtcTime issued = UtcTime(seconds(1735689600));  // 2025-01-01T00:00:00Z
  // Subtracting the two-hour offset from 02:00 gives 00:00 UTC, so a comparison of the texts or
  // the local hours would go wrong here.
  manifest.issued_at = "2025-01-01T02:00:00+02:00";     // the same instant
  // A clock may run up to 300 seconds behind issuedAt, inclusive, and one second more is refused.
  EXPECT_EQ(validation_code(manifest, issued - seconds(300)), "OK");
  EXPECT_EQ(validation_code(manifest, issued - seconds(301)), "MANIFEST_ISSUED_IN_FUTURE");
  manifest.issued_at = "2025-01-01T00:00:00Z";

  // validUntil 2025-01-02T00:00:00Z, offline grace 86,400 s.
  const UtcTime until = issued + seconds(86400);
  // validUntil is exclusive: one nanosecond before it still passes, and the exact instant is
  // expired.
  EXPECT_EQ(validation_code(manifest, until - std::chrono::nanoseconds(1)), "OK");
  EXPECT_EQ(validation_code(manifest, until), "MANIFEST_EXPIRED");
  EXPECT_EQ(validation_code(manifest, until + seconds(3600), 0, false), "MANIFEST_EXPIRED");
  // Offline use moves the end from 2 January to 3 January 00:00 UTC, so an hour past validUntil
  // passes. The moved end is exclusive too, as the next check shows at exactly 86,400 seconds.
  EXPECT_EQ(validation_code(manifest, until + seconds(3600), 0, true), "OK");
  EXPECT_EQ(validation_code(manifest, until + seconds(86400), 0, true), "MANIFEST_EXPIRED");
  // Without grace, being offline gains nothing and the manifest expires at validUntil itself.
  manifest.scan.offline_grace_seconds = 0;
  EXPECT_EQ(validation_code(manifest, until, 0, true), "MANIFEST_EXPIRED");
}

TEST(ManifestValidation, TimesAtTheEndOfTheRange) {
  SecurityManifest manifest = valid_manifest();
  manifest.issued_at = "9999-12-31T23:59:59Z";
  // The fraction puts validUntil half a second after issuedAt, since equal times would be refused
  // as expired.
  manifest.valid_until = "9999-12-31T23:59:59.5Z";
  // The largest grace allowed pushes the offline end beyond year 9999. A signed 64-bit count of
  // nanoseconds since 1970 already ends in 2262, so neither these dates nor the sum may be forced
  // into one.
  manifest.scan.offline_grace_seconds = 604'800;
  // now near the end of system_clock's range: issuedAt lies far ahead of it.
  EXPECT_EQ(validation_code(manifest, UtcTime::max()), "MANIFEST_ISSUED_IN_FUTURE");
  // Moves issuedAt to the other end of the range, so the last check needs both a very early date
  // and the extended end to compare correctly.
  manifest.issued_at = "0000-01-01T00:00:00Z";
  EXPECT_EQ(validation_code(manifest, UtcTime::max(), 0, true), "OK");
}

TEST(PolicyValidation, RuleForms) {
  using Change = std::function<void(SecurityPolicy&)>;
  // Shared by the rows that need a valid path. Their lambdas capture it by reference, which holds
  // because they run within this test.
  const GameRelativePath path = normalize_game_path("x.asi").value();
  const struct {
    Change change;
    bool valid;
    const char* why;
  } cases[] = {
      {[](SecurityPolicy&) {}, true, "default policy"},
      {[&](SecurityPolicy& p) {
         // Values follow the field order id, action, sha256, expected path, extensions. A filename
         // flag needs the path and can do without a digest, while the block rule below is refused
         // for lacking one.
         p.rules = {{"f", RuleAction::FlagFilename, std::nullopt, path, {}}};
       },
       true, "flag rule with a path and no digest"},
      {[](SecurityPolicy& p) {
         p.rules = {{"f", RuleAction::FlagFilename, kHash, std::nullopt, {}}};
       },
       false, "flag rule without a path"},
      {[](SecurityPolicy& p) {
         p.rules = {{"b", RuleAction::Block, std::nullopt, std::nullopt, {}}};
       },
       false, "block rule without a digest"},
      {[](SecurityPolicy& p) {
         // Hex digits of either case are accepted, so code comparing digests cannot assume that a
         // valid policy holds lower case.
         p.rules = {{"b", RuleAction::Require, std::string(64, 'A'), std::nullopt, {}}};
       },
       true, "upper-case digest"},
      {[](SecurityPolicy& p) {
         p.rules = {{"b", RuleAction::Allow, std::string(63, 'a'), std::nullopt, {}}};
       },
       false, "short digest"},
      {[](SecurityPolicy& p) {
         // The length is right at 64, so only the final g, which is no hex digit, can cause the
         // refusal.
         p.rules = {{"b", RuleAction::Allow, std::string(63, 'a') + "g", std::nullopt, {}}};
       },
       false, "non-hex digest"},
      {[](SecurityPolicy& p) {
         p.rules = {{std::string(128, 'i'), RuleAction::Allow, kHash, std::nullopt, {}}};
       },
       true, "128-character id"},
      {[](SecurityPolicy& p) {
         p.rules = {{std::string(129, 'i'), RuleAction::Allow, kHash, std::nullopt, {}}};
       },
       false, "129-character id"},
      {[](SecurityPolicy& p) {
         p.rules = {{"a b", RuleAction::Allow, kHash, std::nullopt, {}}};
       },
       false, "space"},
      {[](SecurityPolicy& p) {
         p.rules = {{"a/b", RuleAction::Allow, kHash, std::nullopt, {}}};
       },
       false, "slash"},
      {[](SecurityPolicy& p) {
         p.rules = {{"", RuleAction::Allow, kHash, std::nullopt, {}}};
       },
       false, "empty id"},
      {[](SecurityPolicy& p) {
         // One row covers two rules: an id may mix letters and digits with hyphen, dot and
         // underscore, and 32 extensions are the most allowed, even when repeated.
         p.rules = {{"A-z.0_9", RuleAction::Allow, kHash, std::nullopt, std::vector<std::string>(32, "dll")}};
       },
       true, "32 extensions"},
      {[](SecurityPolicy& p) {
         p.rules = {{"e", RuleAction::Allow, kHash, std::nullopt, std::vector<std::string>(33, "dll")}};
       },
       false, "33 extensions"},
      {[](SecurityPolicy& p) {
         p.rules = {{"e", RuleAction::Allow, kHash, std::nullopt, {"d.ll"}}};
       },
       false, "extension with a dot"},
      {[](SecurityPolicy& p) {
         // A thumbprint has either 40 or 64 hex digits. These are two exact lengths and not a
         // range, as 41 digits are refused.
         p.publisher_rules = {{"p", std::string(40, 'F'), std::nullopt}};
       },
       true, "40-digit thumbprint"},
      {[](SecurityPolicy& p) {
         p.publisher_rules = {{"p", std::string(64, 'f'), std::nullopt}};
       },
       true, "64-digit thumbprint"},
      {[](SecurityPolicy& p) {
         p.publisher_rules = {{"p", std::string(41, 'f'), std::nullopt}};
       },
       false, "41-digit thumbprint"},
      {[&](SecurityPolicy& p) {
         // An empty list is refused, so a directory rule has to name at least one allowed hash.
         p.directory_rules = {{"d", path, {}}};
       },
       false, "no allowed hashes"},
      {[&](SecurityPolicy& p) {
         // The same hash 1,024 times passes, so the limit counts entries and duplicates are no
         // reason to refuse.
         p.directory_rules = {{"d", path, std::vector<std::string>(1024, kHash)}};
       },
       true, "1,024 allowed hashes"},
      {[&](SecurityPolicy& p) {
         p.directory_rules = {{"d", path, std::vector<std::string>(1025, kHash)}};
       },
       false, "1,025 allowed hashes"},
      {[](SecurityPolicy& p) {
         p.structural_rules = {{"s", kHash, 49}};
       },
       false, "risk 49"},
      {[](SecurityPolicy& p) {
         // The lowest and highest accepted risk, 50 and 79. Both rules use the id "s", so a
         // repeated id within the list is accepted.
         p.structural_rules = {{"s", kHash, 50}, {"s", kHash, 79}};
       },
       true, "risk 50, 79"},
      {[](SecurityPolicy& p) {
         p.structural_rules = {{"s", kHash, 80}};
       },
       false, "risk 80"},
      {[](SecurityPolicy& p) {
         // Copies of one valid rule reach the exact limit, leaving the list's length as the only
         // thing the next row changes.
         p.rules.assign(16'384, {"f", RuleAction::Allow, kHash, std::nullopt, {}});
       },
       true, "16,384 file rules"},
      {[](SecurityPolicy& p) {
         p.rules.assign(16'385, {"f", RuleAction::Allow, kHash, std::nullopt, {}});
       },
       false, "16,385 file rules"},
      {[](SecurityPolicy& p) {
         // Structural rules have a lower limit than file rules: 4,097 is too many here, though
         // 16,384 file rules pass.
         p.structural_rules.assign(4'097, {"s", kHash, 60});
       },
       false, "4,097 structural"},
  };
  for (const auto& c : cases) {
    // Starts from the default policy, which the first row shows to be valid, so a refusal comes
    // from the change.
    SecurityPolicy policy;
    c.change(policy);
    EXPECT_EQ(validate_policy(policy), c.valid) << c.why;
  }
}

}  // namespace
}  // namespace quenmar::security
