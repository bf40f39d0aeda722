// The file classification of the game-folder scan: given what the scan established about one
// file and the active security policy, whether the file may stay.
//
// The scan talks to a FileClassifier only; RuleClassifier is the one this launcher ships. It
// reads the policy's rules as follows (digests compare without regard to letter case, paths
// byte for byte on their normalised form):
//
//   1. A BLOCK file rule whose digest is the file's blocks it.
//   2. A REQUIRE file rule whose expected path is the file's: the file must have the digest of
//      one of the REQUIRE rules for its path, else it is blocked (an official file was altered).
//   3. A directory rule whose folder holds the file (at any depth): the file's digest must be
//      among the rule's allowed digests, else it is blocked.
//   4. A file is known when an ALLOW or REQUIRE rule names its digest, a directory rule allows
//      it, or a publisher rule names the thumbprint of its valid signature.
//   5. A file that is not known is blocked under the STRICT mod policy, and so is an unknown
//      executable (exe, dll, asi) under WHITELIST_ONLY; under every mod policy an unknown file
//      is blocked by blockUnknownAsi (extension "asi"), blockUnknownDll ("dll") and
//      blockUnknownCleo (CLEO scripts and plug-ins: "cs", "cleo").
//   6. A FLAG_FILENAME rule for the file's path, or a structural rule naming the PE image's
//      structural digest, flags the file: it passes, and the verdict carries the rule's id.
//
// File rules and publisher rules that give an expected path apply only to that path; file rules
// that list extensions apply only to files with one of them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quenmar/security/game_path.hpp"
#include "quenmar/security/manifest.hpp"
#include "quenmar/security/signature_info.hpp"

namespace quenmar::security {

// What the classifier is told about one file the scan could read.
struct FileEvidence {
  GameRelativePath path;
  std::string sha256;  // lower-case hexadecimal
  std::optional<std::string> structural_digest;  // only for a PE image
  std::optional<std::string> publisher;
  std::optional<std::string> thumbprint;
  SignatureState signature_state = SignatureState::Unavailable;
  // The path ends in ".dll", ".exe" or ".asi".
  bool executable_extension = false;
};

// Verdict kind 3 blocks the file; every other kind lets it pass.
inline constexpr std::uint8_t kVerdictBlock = 3;

struct FileVerdict {
  std::uint8_t kind = 0;
  // The id of the manifest rule that decided, when one did.
  std::optional<std::string> rule_id;
  // Free text for diagnosis; the scan keeps it without reading it.
  std::string detail;

  bool blocks() const { return kind == kVerdictBlock; }
  friend bool operator==(const FileVerdict&, const FileVerdict&) = default;
};

// True when the path's extension is exactly "dll", "exe" or "asi".
bool has_executable_extension(const GameRelativePath& path);

// Decides one file. Called from every scan worker at once.
class FileClassifier {
 public:
  virtual ~FileClassifier() = default;
  virtual FileVerdict classify(const FileEvidence& evidence, const SecurityPolicy& policy) const = 0;
};

// The verdict kinds RuleClassifier gives.
enum class RuleVerdict : std::uint8_t { Known = 0, Unknown = 1, Flagged = 2, Blocked = kVerdictBlock };

// Applies the policy's rules as described at the top of this file. The rules of the policy it
// is built with are indexed once, so that a scan of thousands of files against thousands of
// rules stays cheap; asked about another policy it indexes that one for the call.
class RuleClassifier final : public FileClassifier {
 public:
  explicit RuleClassifier(const SecurityPolicy& policy);
  ~RuleClassifier() override;
  RuleClassifier(const RuleClassifier&) = delete;
  RuleClassifier& operator=(const RuleClassifier&) = delete;

  FileVerdict classify(const FileEvidence& evidence, const SecurityPolicy& policy) const override;

  class Index;

 private:
  const SecurityPolicy* policy_;
  std::unique_ptr<Index> index_;
};

}  // namespace quenmar::security
