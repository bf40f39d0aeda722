/*
 * Checks that a rule classifier turns a file's path, digest, extension, signature and structure
 * into the expected verdict and rule id under a given policy. Small helpers build evidence and
 * rules from one-character digests, so two files match exactly when their letters do, ignoring
 * case. One shared policy feeds a table of verdicts. The remaining tests build their own policies
 * to cover the defaults for unmatched files and a policy other than the one the classifier was
 * constructed with, and check the extension test by itself.
 */
#include "quenmar/security/classifier.hpp"

#include <gtest/gtest.h>

namespace quenmar::security {
namespace {

// Repeats one character to the 64 digits of a hex SHA-256, so a rule and a file are tied together
// simply by using the same letter.
std::string digest(char c) { return std::string(64, c); }

// Takes only text that normalizes: the result is dereferenced without a check.
GameRelativePath path(std::string_view text) { return *normalize_game_path(text); }

// Without a digest the rule has to match by something else, such as its path; without an expected
// path it applies wherever the file lies.
FileRule file_rule(std::string id, RuleAction action, std::optional<std::string> sha,
                   std::optional<std::string_view> expected = std::nullopt, std::vector<std::string> extensions = {}) {
  FileRule rule;
  rule.id = std::move(id);
  rule.action = action;
  rule.sha256 = std::move(sha);
  if (expected) rule.expected_path = path(*expected);
  rule.extensions = std::move(extensions);
  return rule;
}

// Starts with no signer and no structural digest, so a test that needs either sets it on the
// returned value.
FileEvidence evidence(std::string_view file, std::string sha) {
  FileEvidence e{path(file), std::move(sha), std::nullopt, std::nullopt, std::nullopt, SignatureState::Unavailable,
                 false};
  // Derived from the normalized path, so the flag always agrees with the name the case gives.
  e.executable_extension = has_executable_extension(e.path);
  return e;
}

// A policy shaped like the community's: the official files required by digest, some known
// mods, a blocked cheat, a folder of approved scripts, a trusted publisher.
SecurityPolicy community_policy() {
  SecurityPolicy policy;
  // Two Require rules share gta_sa.exe: either digest is accepted, and a file matching neither is
  // blocked under the first rule's id. The uppercase B digest and "ASI" are deliberate, since the
  // evidence carries them in lowercase.
  policy.rules = {
      file_rule("official.gta_sa", RuleAction::Require, digest('a'), "gta_sa.exe"),
      file_rule("official.gta_sa.v2", RuleAction::Require,
                "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB", "gta_sa.exe"),
      file_rule("cheat.aimbot", RuleAction::Block, digest('c')),
      file_rule("cheat.only-asi", RuleAction::Block, digest('d'), std::nullopt, {"ASI"}),
      file_rule("mod.hud", RuleAction::Allow, digest('e')),
      file_rule("flag.dinput8", RuleAction::FlagFilename, std::nullopt, "dinput8.dll"),
  };
  PublisherRule publisher;
  publisher.id = "publisher.vendor";
  publisher.thumbprint = "0123456789abcdef0123456789abcdef01234567";
  policy.publisher_rules = {publisher};
  // Approves only digest f under cleo. The folder outranks an Allow rule: cleo/sub/bad.txt has
  // digest e, which mod.hud allows elsewhere, yet it is blocked as dir.cleo.
  policy.directory_rules = {DirectoryRule{"dir.cleo", path("cleo"), {digest('f')}}};
  StructuralRule structure;
  structure.id = "struct.packer";
  structure.structural_digest = digest('9');
  structure.risk_score = 60;
  policy.structural_rules = {structure};
  return policy;
}

TEST(RuleClassifier, AppliesTheRulesOfThePolicy) {
  const SecurityPolicy policy = community_policy();
  RuleClassifier classifier(policy);

  // Digest 7 appears in no rule, so only the publisher can make this file known. The thumbprint is
  // the rule's in uppercase, which must still match.
  FileEvidence signed_dll = evidence("vendor/overlay.dll", digest('7'));
  signed_dll.signature_state = SignatureState::Valid;
  signed_dll.thumbprint = "0123456789ABCDEF0123456789ABCDEF01234567";
  // Copied after the thumbprint is set, so the signature state is the only difference between the
  // two cases.
  FileEvidence invalid_signature = signed_dll;
  invalid_signature.signature_state = SignatureState::Invalid;
  FileEvidence packed = evidence("packed.dll", digest('8'));
  packed.structural_digest = digest('9');

  struct Case {
    const char* name;
    FileEvidence evidence;
    RuleVerdict kind;
    // Empty when the verdict comes from the policy's defaults rather than a rule, which holds for
    // blocked files such as mods/new.asi as well as unknown ones.
    std::optional<std::string> rule;
  };
  const Case cases[] = {
      {"official file", evidence("gta_sa.exe", digest('a')), RuleVerdict::Known, "official.gta_sa"},
      {"second official digest, other case", evidence("gta_sa.exe", digest('b')), RuleVerdict::Known,
       "official.gta_sa.v2"},
      {"altered official file", evidence("gta_sa.exe", digest('0')), RuleVerdict::Blocked, "official.gta_sa"},
      {"official digest elsewhere is unknown", evidence("copy/gta_sa.exe", digest('a')), RuleVerdict::Unknown,
       std::nullopt},
      {"blocked digest anywhere", evidence("models/x.txd", digest('c')), RuleVerdict::Blocked, "cheat.aimbot"},
      {"blocked digest, uppercase input", evidence("x.txd", std::string(64, 'C')), RuleVerdict::Blocked,
       "cheat.aimbot"},
      {"extension-bound block hits", evidence("m.asi", digest('d')), RuleVerdict::Blocked, "cheat.only-asi"},
      {"extension-bound block misses", evidence("m.txt", digest('d')), RuleVerdict::Unknown, std::nullopt},
      {"allowed mod", evidence("mods/hud.asi", digest('e')), RuleVerdict::Known, "mod.hud"},
      {"unknown asi is blocked by default", evidence("mods/new.asi", digest('1')), RuleVerdict::Blocked, std::nullopt},
      {"unknown dll passes by default", evidence("mods/new.dll", digest('1')), RuleVerdict::Unknown, std::nullopt},
      {"unknown CLEO script is blocked", evidence("scripts/x.cs", digest('1')), RuleVerdict::Blocked, std::nullopt},
      {"approved folder content", evidence("cleo/ok.cs", digest('f')), RuleVerdict::Known, "dir.cleo"},
      {"folder rule holds at depth", evidence("cleo/sub/bad.txt", digest('e')), RuleVerdict::Blocked, "dir.cleo"},
      {"trusted publisher", signed_dll, RuleVerdict::Known, "publisher.vendor"},
      {"publisher needs a valid signature", invalid_signature, RuleVerdict::Unknown, std::nullopt},
      {"flagged name passes", evidence("dinput8.dll", digest('2')), RuleVerdict::Flagged, "flag.dinput8"},
      {"flagged structure passes", packed, RuleVerdict::Flagged, "struct.packer"},
  };
  for (const auto& c : cases) {
    FileVerdict verdict = classifier.classify(c.evidence, policy);
    EXPECT_EQ(verdict.kind, static_cast<std::uint8_t>(c.kind)) << c.name;
    EXPECT_EQ(verdict.rule_id, c.rule) << c.name;
    // Flagged and Unknown files must pass; Blocked is the one kind that stops a file.
    EXPECT_EQ(verdict.blocks(), c.kind == RuleVerdict::Blocked) << c.name;
  }
}

TEST(RuleClassifier, ModPolicyAndSwitchesDecideUnknownFiles) {
  struct Case {
    ModPolicy mod_policy;
    bool block_asi;
    bool block_dll;
    const char* file;
    bool blocked;
  };
  // Strict blocks even a data file, while WhitelistOnly blocks new.exe but lets new.txd through,
  // both with the switches off. In the other two modes the switch for the extension decides.
  const Case cases[] = {
      {ModPolicy::Strict, false, false, "data/new.txd", true},
      {ModPolicy::WhitelistOnly, false, false, "data/new.txd", false},
      {ModPolicy::WhitelistOnly, false, false, "new.exe", true},
      {ModPolicy::AllowApprovedMods, false, false, "new.asi", false},
      {ModPolicy::AllowApprovedMods, true, false, "new.asi", true},
      {ModPolicy::Disabled, false, true, "new.dll", true},
      {ModPolicy::Strict, false, false, "gta_sa.exe", false},  // known files stay known
  };
  for (const auto& c : cases) {
    SecurityPolicy policy;
    policy.mod_policy = c.mod_policy;
    // Both switches are set in each case because the defaults differ: the table above expects an
    // unknown .asi to be blocked and an unknown .dll to pass.
    policy.block_unknown_asi = c.block_asi;
    policy.block_unknown_dll = c.block_dll;
    policy.rules = {file_rule("official", RuleAction::Require, digest('a'), "gta_sa.exe")};
    RuleClassifier classifier(policy);
    // Only gta_sa.exe gets the required digest; digest 1 matches no rule, leaving the verdict to
    // the mode and switches.
    std::string sha = std::string_view(c.file) == "gta_sa.exe" ? digest('a') : digest('1');
    EXPECT_EQ(classifier.classify(evidence(c.file, sha), policy).blocks(), c.blocked) << c.file;
  }
}

TEST(RuleClassifier, AnswersForAPolicyItWasNotBuiltFor) {
  SecurityPolicy indexed;
  SecurityPolicy other;
  other.rules = {file_rule("late.block", RuleAction::Block, digest('c'))};
  // Built from the policy without rules, then asked about the same file under both: the block must
  // come from the policy passed to the call, not from what was prepared here.
  RuleClassifier classifier(indexed);
  EXPECT_FALSE(classifier.classify(evidence("x.txt", digest('c')), indexed).blocks());
  EXPECT_EQ(classifier.classify(evidence("x.txt", digest('c')), other).rule_id, "late.block");
}

TEST(RuleClassifier, ExecutableExtensionIsExactlyDllExeOrAsi) {
  // Only the last suffix counts, and it must match whole: g.dll.bak ends in bak, asix merely
  // begins with asi, and a file named dll has no extension.
  const std::pair<const char*, bool> cases[] = {{"a.dll", true},     {"b/c.exe", true}, {"d.asi", true},
                                                {"e.asix", false},   {"f.txt", false},  {"dll", false},
                                                {"g.dll.bak", false}};
  for (auto [file, expected] : cases) EXPECT_EQ(has_executable_extension(path(file)), expected) << file;
}

}  // namespace
}  // namespace quenmar::security
