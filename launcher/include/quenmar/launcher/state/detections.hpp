// The findings the launcher reports to the security server: the detection records of the last
// game-folder scan (kept in AppState) and of the running game's checks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quenmar/security/game_path.hpp"

namespace quenmar::launcher::state {

// A UUID as its 16 bytes in the order they are written.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  bool is_nil() const {
    for (auto b : bytes) {
      if (b != 0) return false;
    }
    return true;
  }
  // 36 characters: lower-case hexadecimal in groups of 8-4-4-4-12 joined by hyphens.
  std::string to_string() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
      text += kDigits[bytes[i] >> 4];
      text += kDigits[bytes[i] & 0x0f];
    }
    return text;
  }
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

// Declaration order is the order of the texts below.
enum class DetectionCategory : std::uint8_t {
  FileIntegrity,
  BlockedHash,
  UnauthorizedModule,
  InjectionIndicator,
  BlockedProcess,
  GameFileModification,
  ManifestFailure,
  RequiredEvidenceUnavailable,
};
enum class DetectionSeverity : std::uint8_t { Info, Low, Medium, High, Critical };
enum class DetectionSource : std::uint8_t { PreLaunchScan, ProcessScan, RuntimeMonitor, ManifestVerifier };

inline std::string_view detection_category_text(DetectionCategory category) {
  switch (category) {
    case DetectionCategory::FileIntegrity: return "FILE_INTEGRITY";
    case DetectionCategory::BlockedHash: return "BLOCKED_HASH";
    case DetectionCategory::UnauthorizedModule: return "UNAUTHORIZED_MODULE";
    case DetectionCategory::InjectionIndicator: return "INJECTION_INDICATOR";
    case DetectionCategory::BlockedProcess: return "BLOCKED_PROCESS";
    case DetectionCategory::GameFileModification: return "GAME_FILE_MODIFICATION";
    case DetectionCategory::ManifestFailure: return "MANIFEST_FAILURE";
    case DetectionCategory::RequiredEvidenceUnavailable: return "REQUIRED_EVIDENCE_UNAVAILABLE";
  }
  return "";
}

inline std::string_view detection_severity_text(DetectionSeverity severity) {
  switch (severity) {
    case DetectionSeverity::Info: return "INFO";
    case DetectionSeverity::Low: return "LOW";
    case DetectionSeverity::Medium: return "MEDIUM";
    case DetectionSeverity::High: return "HIGH";
    case DetectionSeverity::Critical: return "CRITICAL";
  }
  return "";
}

inline std::string_view detection_source_text(DetectionSource source) {
  switch (source) {
    case DetectionSource::PreLaunchScan: return "PRE_LAUNCH_SCAN";
    case DetectionSource::ProcessScan: return "PROCESS_SCAN";
    case DetectionSource::RuntimeMonitor: return "RUNTIME_MONITOR";
    case DetectionSource::ManifestVerifier: return "MANIFEST_VERIFIER";
  }
  return "";
}

// One finding. Before it is reported it must pass validate_report_fields
// (quenmar/launcher/api/security_records.hpp).
struct DetectionRecord {
  Uuid detection_id;
  DetectionCategory category = DetectionCategory::FileIntegrity;
  DetectionSeverity severity = DetectionSeverity::Info;
  DetectionSource source = DetectionSource::PreLaunchScan;
  std::optional<security::GameRelativePath> path;
  std::optional<std::string> sha256;   // 64 hexadecimal digits
  std::optional<std::string> rule_id;  // the manifest rule that matched
  std::string safe_summary;            // 1 to 240 bytes, no control characters

  friend bool operator==(const DetectionRecord&, const DetectionRecord&) = default;
};

}  // namespace quenmar::launcher::state
