// The records the launcher sends the security API during a security session, their JSON form
// (compact, keys in the order below), the checks a finding must pass before it is reported,
// and the report request.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quenmar/launcher/api/client.hpp"
#include "quenmar/launcher/state/detections.hpp"
#include "quenmar/security/signature.hpp"

namespace quenmar::launcher::api {

using state::DetectionCategory;
using state::DetectionRecord;
using state::DetectionSeverity;
using state::DetectionSource;
using state::Uuid;

// A fresh random UUID of version 4 from the system's random source.
Uuid new_random_uuid();

// Declaration order is the order the kinds are written in.
enum class EvidenceKind : std::uint8_t { Manifest, GameFiles, Client, Modules, Processes, Memory };
// "MANIFEST", "GAME_FILES", "CLIENT", "MODULES", "PROCESSES", "MEMORY".
std::string_view evidence_kind_text(EvidenceKind kind);
// Each kind at most once, iterated in declaration order.
using EvidenceSet = std::set<EvidenceKind>;

// Body of "/api/security/session": playerIdentity, launcherVersion, manifestVersion.
struct SessionStartRequest {
  std::string player_identity;
  std::string launcher_version;
  std::uint64_t manifest_version = 0;
};

// Body of "/api/security/report": sessionId, sessionNonce, sequence, evidence, passed,
// detections. Made by build_session_report, which checks it.
struct SessionReport {
  Uuid session_id;
  std::string session_nonce;
  std::uint64_t sequence = 0;
  EvidenceSet evidence;
  bool passed = false;
  std::vector<DetectionRecord> detections;
};

// Body of validate, heartbeat and revoke: sessionId.
struct SessionRef {
  Uuid session_id;
};

// What get_self_integrity tells the page: executablePath, executableSha256, launcherVersion,
// securityModuleVersion, signature.
struct ClientIntegrity {
  std::filesystem::path executable_path;
  std::string executable_sha256;
  std::string launcher_version;
  std::string security_module_version;
  security::SignatureInfo signature;
};

// Compact JSON. Texts that are not valid UTF-8 are written with U+FFFD in place of the broken
// bytes, so these never fail.
std::string write_session_start_request(const SessionStartRequest& request);
std::string write_session_report(const SessionReport& report);
std::string write_session_ref(const SessionRef& ref);
std::string write_detection_record(const DetectionRecord& record);
// Fails with "path contains invalid UTF-8 characters" when the path is not valid Unicode.
std::expected<std::string, std::string> write_client_integrity(const ClientIntegrity& record);

inline constexpr std::size_t kMaxReportDetections = 32;
inline constexpr std::size_t kMaxSafeSummaryBytes = 240;
inline constexpr std::size_t kMaxRuleIdBytes = 128;
inline constexpr std::size_t kMaxNonceBytes = 256;

// True when the finding may be reported: a non-nil id; a summary of 1 to 240 bytes of UTF-8
// without C0 or C1 control characters or DEL; a digest, when given, of exactly 64 hexadecimal
// digits of either case; a rule id, when given, of 1 to 128 of A-Z a-z 0-9 - . : _.
bool validate_report_fields(const DetectionRecord& record);

// Assembles a report, or "SESSION_REPORT_INVALID" unless: the session id is not nil, the nonce
// has 1 to 256 bytes, the sequence is at least 1, the evidence is not empty, there are at most
// 32 detections, a passed report has none, and every detection passes validate_report_fields.
std::expected<SessionReport, std::string> build_session_report(Uuid session_id, std::string nonce,
                                                               std::uint64_t sequence, EvidenceSet evidence,
                                                               bool passed, std::vector<DetectionRecord> detections);

// POSTs one report with the session's bearer. A report that cannot be built, a URL that cannot
// be formed and an unusable bearer are Configuration, with no request sent; then the answer is
// judged as every security call's is (check_security_status), after its Date has corrected the
// clock. The reply's body is never read.
std::expected<void, SecurityApiError> send_session_report(const SecurityApiClient& client, std::string_view bearer,
                                                          const Uuid& session_id, std::string nonce,
                                                          std::uint64_t sequence, const EvidenceSet& evidence,
                                                          bool passed, std::vector<DetectionRecord> detections);

}  // namespace quenmar::launcher::api
