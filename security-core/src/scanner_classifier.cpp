/*
 * Judges one game file against a security policy, from evidence such as its path, digest and
 * signature. The constructor builds an Index of pointers into the policy's rules, so the policy
 * must stay in place and unchanged while the index is used. Index::classify then runs its checks
 * in a fixed order and the first that decides returns: blocked digests, required paths, folder
 * rules, limits on files no rule knows, then flags. Along the way it notes the first rule that
 * vouches for the file, which spares it the limits but not the flags.
 */
#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quenmar/security/classifier.hpp"

namespace quenmar::security {

namespace {

// Changes only A to Z, so the result does not depend on the locale and bytes of UTF-8 characters
// stay as they are.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool has_ascii_upper(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Hashes keys and the texts looked up alike, so that a lookup needs no key of its own.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
template <class Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// A lookup that hashes the text only when the map holds anything: most policies leave several of
// the maps below empty, and every file is looked up in each.
template <class Map>
typename Map::const_iterator find_text(const Map& map, std::string_view text) {
  return map.empty() ? map.end() : map.find(text);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::string_view extension_of(const GameRelativePath& path) {
  auto extension = file_extension(path);
  return extension ? *extension : std::string_view();
}

// A file rule's path and extension conditions (its digest is matched through the index).
bool rule_applies(const FileRule& rule, const GameRelativePath& path) {
  // An absent path or an empty extension list sets no condition, so a rule with neither applies to
  // any file.
  if (rule.expected_path && *rule.expected_path != path) return false;
  if (rule.extensions.empty()) return true;
  std::string_view extension = extension_of(path);
  return std::any_of(rule.extensions.begin(), rule.extensions.end(),
                     [&](const std::string& wanted) { return equals_ignoring_ascii_case(extension, wanted); });
}

// A null rule_id marks a verdict that comes from the policy's general settings, or from no rule at
// all.
FileVerdict verdict(RuleVerdict kind, const std::string* rule_id, std::string detail) {
  FileVerdict result;
  result.kind = static_cast<std::uint8_t>(kind);
  if (rule_id) result.rule_id = *rule_id;
  result.detail = std::move(detail);
  return result;
}

}  // namespace

bool has_executable_extension(const GameRelativePath& path) {
  std::string_view extension = extension_of(path);
  return extension == "dll" || extension == "exe" || extension == "asi";
}

// The policy's rules arranged for lookups by digest, path and thumbprint. Digests and
// thumbprints are keyed in lower case.
class RuleClassifier::Index {
 public:
  explicit Index(const SecurityPolicy& policy) {
    for (const FileRule& rule : policy.rules) {
      switch (rule.action) {
        case RuleAction::Block:
          if (rule.sha256) blocked_[ascii_lower(*rule.sha256)].push_back(&rule);
          break;
        case RuleAction::Require:
          // A required rule may be entered twice: by path, so that any other file found there is
          // blocked, and by digest, so that it also makes a file known as an Allow rule does.
          if (rule.expected_path) required_[rule.expected_path->text()].push_back(&rule);
          [[fallthrough]];
        case RuleAction::Allow:
          if (rule.sha256) known_[ascii_lower(*rule.sha256)].push_back(&rule);
          break;
        case RuleAction::FlagFilename:
          if (rule.expected_path) flagged_[rule.expected_path->text()].push_back(&rule);
          break;
      }
    }
    for (const PublisherRule& rule : policy.publisher_rules) publishers_[ascii_lower(rule.thumbprint)].push_back(&rule);
    for (const DirectoryRule& rule : policy.directory_rules) {
      // Rules for the same folder share one entry. Its two lists grow together, so that allowed[r]
      // always belongs to rules[r].
      Folder& folder = folders_[rule.directory.text()];
      folder.rules.push_back(&rule);
      auto& allowed = folder.allowed.emplace_back();
      for (const auto& hash : rule.allowed_hashes) allowed.insert(ascii_lower(hash));
    }
    for (const StructuralRule& rule : policy.structural_rules) {
      // When two rules name the same digest, try_emplace keeps the first.
      structural_.try_emplace(ascii_lower(rule.structural_digest), &rule);
    }
  }

  FileVerdict classify(const FileEvidence& evidence, const SecurityPolicy& policy) const {
    // Digests come in lower case from the scan; another text is lowered for the lookups.
    std::string lowered;
    std::string_view digest = evidence.sha256;
    // The view now points into lowered, which therefore has to live as long as digest is used.
    if (has_ascii_upper(digest)) digest = lowered = ascii_lower(digest);
    const GameRelativePath& path = evidence.path;

    if (auto found = find_text(blocked_, digest); found != blocked_.end()) {
      for (const FileRule* rule : found->second) {
        // Rules that share a digest may differ in path or extension, so a matching digest blocks
        // only where one of them applies.
        if (rule_applies(*rule, path)) return verdict(RuleVerdict::Blocked, &rule->id, "digest is blocked");
      }
    }

    const std::string* known_by = nullptr;
    if (auto found = find_text(required_, path.text()); found != required_.end()) {
      // Several required rules for one path are alternatives: matching one of them is enough.
      auto match = std::find_if(found->second.begin(), found->second.end(), [&](const FileRule* rule) {
        return rule->sha256 && ascii_lower(*rule->sha256) == digest && rule_applies(*rule, path);
      });
      if (match == found->second.end()) {
        // An entry is created only when a rule is added to it, so front() exists.
        return verdict(RuleVerdict::Blocked, &found->second.front()->id, "required file does not match");
      }
      // Only noted, not returned: a folder rule below may still block the file.
      known_by = &(*match)->id;
    }

    // Every folder rule above the file must allow it, the nearest first.
    std::vector<std::string> folders;
    if (!folders_.empty()) {
      auto segments = path.segments();
      std::string folder;
      // Stops before the last segment, the file name: a/b/c.dll gives "a" and "a/b". Writing i + 1
      // on the left also avoids the wrap that size() - 1 would have on an empty list.
      for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
        if (!folder.empty()) folder += '/';
        folder += segments[i];
        folders.push_back(folder);
      }
    }
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
      auto found = find_text(folders_, *it);
      if (found == folders_.end()) continue;
      for (std::size_t r = 0; r < found->second.rules.size(); ++r) {
        // Each rule must list the digest, so two rules on one folder allow only what both list,
        // and a rule with an empty list blocks everything below its folder.
        if (!found->second.allowed[r].contains(digest)) {
          return verdict(RuleVerdict::Blocked, &found->second.rules[r]->id, "file is not allowed in this folder");
        }
        if (!known_by) known_by = &found->second.rules[r]->id;
      }
    }

    if (!known_by) {
      if (auto found = find_text(known_, digest); found != known_.end()) {
        for (const FileRule* rule : found->second) {
          if (rule_applies(*rule, path)) {
            known_by = &rule->id;
            break;
          }
        }
      }
    }
    // A thumbprint counts only together with a valid signature; in any other state the publisher
    // rules are passed over.
    if (!known_by && evidence.signature_state == SignatureState::Valid && evidence.thumbprint) {
      if (auto found = publishers_.find(ascii_lower(*evidence.thumbprint)); found != publishers_.end()) {
        for (const PublisherRule* rule : found->second) {
          if (!rule->expected_path || *rule->expected_path == path) {
            known_by = &rule->id;
            break;
          }
        }
      }
    }

    // These limits touch only files that no rule vouched for. Strict blocks them all,
    // WhitelistOnly the executable ones, and the three switches after that work under whatever mod
    // policy is left.
    if (!known_by) {
      std::string_view extension = extension_of(path);
      if (policy.mod_policy == ModPolicy::Strict) return verdict(RuleVerdict::Blocked, nullptr, "unknown file");
      if (policy.mod_policy == ModPolicy::WhitelistOnly && evidence.executable_extension) {
        return verdict(RuleVerdict::Blocked, nullptr, "unknown executable");
      }
      if (policy.block_unknown_asi && extension == "asi") {
        return verdict(RuleVerdict::Blocked, nullptr, "unknown ASI plug-in");
      }
      if (policy.block_unknown_dll && extension == "dll") {
        return verdict(RuleVerdict::Blocked, nullptr, "unknown library");
      }
      if (policy.block_unknown_cleo && (extension == "cs" || extension == "cleo")) {
        return verdict(RuleVerdict::Blocked, nullptr, "unknown CLEO script");
      }
    }

    // Flags are read after all blocking checks and before the known verdict, so a known file with
    // a flagged name is reported as flagged.
    if (auto found = find_text(flagged_, path.text()); found != flagged_.end()) {
      return verdict(RuleVerdict::Flagged, &found->second.front()->id, "file name is flagged");
    }
    if (evidence.structural_digest) {
      if (auto found = structural_.find(ascii_lower(*evidence.structural_digest)); found != structural_.end()) {
        return verdict(RuleVerdict::Flagged, &found->second->id, "image structure is flagged");
      }
    }
    if (known_by) return verdict(RuleVerdict::Known, known_by, "known file");
    return verdict(RuleVerdict::Unknown, nullptr, "unknown file");
  }

 private:
  struct Folder {
    std::vector<const DirectoryRule*> rules;
    std::vector<TextSet> allowed;  // one set per rule
  };
  TextMap<std::vector<const FileRule*>> blocked_;
  TextMap<std::vector<const FileRule*>> known_;
  TextMap<std::vector<const FileRule*>> required_;
  TextMap<std::vector<const FileRule*>> flagged_;
  TextMap<std::vector<const PublisherRule*>> publishers_;
  TextMap<Folder> folders_;
  TextMap<const StructuralRule*> structural_;
};

RuleClassifier::RuleClassifier(const SecurityPolicy& policy)
    : policy_(&policy), index_(std::make_unique<Index>(policy)) {}

// Defined here because destroying the index needs the complete Index type, which only this file
// has.
RuleClassifier::~RuleClassifier() = default;

FileVerdict RuleClassifier::classify(const FileEvidence& evidence, const SecurityPolicy& policy) const {
  // Compared by address, not by content: the stored index serves only the policy object it was
  // built from. Any other object, even an equal copy, gets a temporary index, built anew on each
  // call.
  if (&policy == policy_) return index_->classify(evidence, policy);
  return Index(policy).classify(evidence, policy);
}

}  // namespace quenmar::security
