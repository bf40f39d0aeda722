#include "quenmar/launcher/components/report.hpp"

#include <nlohmann/json.hpp>

#include "quenmar/launcher/platform/private_files.hpp"
#include "quenmar/security/strict_json.hpp"

namespace quenmar::launcher::components {

std::string_view outcome_text(HelperOutcome outcome) {
  switch (outcome) {
    case HelperOutcome::Installed: return "installed";
    case HelperOutcome::RebootRequired: return "rebootRequired";
    case HelperOutcome::Failed: return "failed";
    case HelperOutcome::Rejected: return "rejected";
  }
  return "failed";
}

std::string serialize_helper_report(const HelperReport& report) {
  nlohmann::ordered_json out;
  out["current"] = report.current ? nlohmann::ordered_json(*report.current) : nlohmann::ordered_json(nullptr);
  out["results"] = nlohmann::ordered_json::array();
  for (const HelperResult& result : report.results) {
    nlohmann::ordered_json entry;
    entry["id"] = result.id;
    entry["outcome"] = outcome_text(result.outcome);
    entry["exitCode"] = result.exit_code ? nlohmann::ordered_json(*result.exit_code) : nlohmann::ordered_json(nullptr);
    out["results"].push_back(std::move(entry));
  }
  return out.dump();
}

std::expected<HelperReport, std::string> parse_helper_report(std::string_view bytes) {
  auto parsed = security::parse_strict_json(bytes);
  if (!parsed) return std::unexpected(parsed.error().message);
  const auto& root = *parsed;
  if (!root.is_object()) return std::unexpected("not an object");
  HelperReport report;
  if (auto it = root.find("current"); it != root.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected("current is not a text");
    report.current = it->get<std::string>();
  }
  auto results = root.find("results");
  if (results == root.end() || !results->is_array()) return std::unexpected("results missing");
  for (const auto& entry : *results) {
    if (!entry.is_object()) return std::unexpected("a result is not an object");
    HelperResult result;
    auto id = entry.find("id");
    auto outcome = entry.find("outcome");
    if (id == entry.end() || !id->is_string() || outcome == entry.end() || !outcome->is_string()) {
      return std::unexpected("a result lacks id or outcome");
    }
    result.id = id->get<std::string>();
    const std::string text = outcome->get<std::string>();
    bool known = false;
    for (HelperOutcome candidate :
         {HelperOutcome::Installed, HelperOutcome::RebootRequired, HelperOutcome::Failed, HelperOutcome::Rejected}) {
      if (outcome_text(candidate) == text) {
        result.outcome = candidate;
        known = true;
      }
    }
    if (!known) return std::unexpected("unknown outcome");
    if (auto code = entry.find("exitCode"); code != entry.end() && !code->is_null()) {
      if (code->is_number_unsigned()) {
        if (code->get<std::uint64_t>() > INT32_MAX) return std::unexpected("exitCode out of range");
        result.exit_code = static_cast<std::int32_t>(code->get<std::uint64_t>());
      } else if (code->is_number_integer()) {
        const auto value = code->get<std::int64_t>();
        if (value < INT32_MIN || value > INT32_MAX) return std::unexpected("exitCode out of range");
        result.exit_code = static_cast<std::int32_t>(value);
      } else {
        return std::unexpected("exitCode is not an integer");
      }
    }
    report.results.push_back(std::move(result));
  }
  return report;
}

std::optional<HelperReport> read_helper_report(const std::filesystem::path& result_file) {
  auto bytes = platform::read_file_without_links(result_file, kMaxReportBytes);
  if (!bytes) return std::nullopt;
  auto report = parse_helper_report(*bytes);
  if (!report) return std::nullopt;
  return std::move(*report);
}

void write_helper_report(const HelperReport& report, const std::filesystem::path& result_file) {
  try {
    (void)platform::replace_file_without_links(result_file, serialize_helper_report(report));
  } catch (...) {
    // A report that cannot be written is left out; the helper goes on.
  }
}

}  // namespace quenmar::launcher::components
