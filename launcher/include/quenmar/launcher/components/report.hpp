// The report file resultado.json that the elevated helper writes into the work folder and the
// launcher reads while the helper runs and once it has ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenmar::launcher::components {

inline constexpr std::string_view kResultFileName = "resultado.json";
inline constexpr std::size_t kMaxReportBytes = 65'536;

enum class HelperOutcome : std::uint8_t { Installed = 0, RebootRequired = 1, Failed = 2, Rejected = 3 };

// "installed", "rebootRequired", "failed", "rejected".
std::string_view outcome_text(HelperOutcome outcome);

struct HelperResult {
  std::string id;
  HelperOutcome outcome = HelperOutcome::Failed;
  std::optional<std::int32_t> exit_code;

  friend bool operator==(const HelperResult&, const HelperResult&) = default;
};

struct HelperReport {
  std::optional<std::string> current;
  std::vector<HelperResult> results;

  friend bool operator==(const HelperReport&, const HelperReport&) = default;
};

// Compact JSON: {"current":...,"results":[{"id":...,"outcome":...,"exitCode":...}]}.
std::string serialize_helper_report(const HelperReport& report);

// One JSON object (white space after it only); unknown keys ignored at both levels; "results"
// required, "current" and "exitCode" may be missing; anything malformed refuses the whole text.
std::expected<HelperReport, std::string> parse_helper_report(std::string_view bytes);

// The report in the file, or none when it cannot be read (a link, no regular file, more than
// 65,536 bytes) or is not a valid report.
std::optional<HelperReport> read_helper_report(const std::filesystem::path& result_file);

// Replaces the file with the report; failures are dropped. The folder of the file is never
// created, and a link anywhere on its path refuses the write.
void write_helper_report(const HelperReport& report, const std::filesystem::path& result_file);

}  // namespace quenmar::launcher::components
