#include "quenmar/launcher/launch/runtime_checks.hpp"

#include <thread>

#include "quenmar/security/strict_json.hpp"

namespace quenmar::launcher::launch {

namespace {

class WaitingMonitor final : public RuntimeMonitor {
 public:
  void run(const state::SessionStopFlag& stop) override {
    while (stop && !stop->load()) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
};

class PlainChecks final : public RuntimeChecks {
 public:
  std::expected<std::unique_ptr<RuntimeMonitor>, MonitorStartFailure> start_monitor(
      const RuntimeMonitorConfig& config) override {
    if (config.game_pid == 0 || config.interval.count() <= 0) {
      return std::unexpected(MonitorStartFailure::ConfigurationInvalid);
    }
    return std::make_unique<WaitingMonitor>();
  }
  InitialInspection inspect(const security::SecurityPolicy&, const std::filesystem::path&, std::uint32_t, bool,
                            bool) override {
    return InitialInspection{{}, true};
  }
};

class ScriptedChecks final : public RuntimeChecks {
 public:
  std::optional<MonitorStartFailure> monitor_failure;
  InitialInspection inspection{{}, true};

  std::expected<std::unique_ptr<RuntimeMonitor>, MonitorStartFailure> start_monitor(
      const RuntimeMonitorConfig&) override {
    if (monitor_failure) return std::unexpected(*monitor_failure);
    return std::make_unique<WaitingMonitor>();
  }
  InitialInspection inspect(const security::SecurityPolicy&, const std::filesystem::path&, std::uint32_t, bool,
                            bool) override {
    return inspection;
  }
};

}  // namespace

std::string_view monitor_start_failure_code(MonitorStartFailure failure) {
  switch (failure) {
    case MonitorStartFailure::ConfigurationInvalid: return "RUNTIME_MONITOR_CONFIGURATION_INVALID";
    case MonitorStartFailure::StartFailed: return "RUNTIME_MONITOR_START_FAILED";
    case MonitorStartFailure::WorkerFailed: return "RUNTIME_MONITOR_WORKER_FAILED";
  }
  return "RUNTIME_MONITOR_START_FAILED";
}

RuntimeChecks& plain_runtime_checks() {
  static PlainChecks checks;
  return checks;
}

std::unique_ptr<RuntimeChecks> scripted_runtime_checks(std::string_view script) {
  auto parsed = security::parse_strict_json(script);
  if (!parsed || !parsed->is_object()) return nullptr;
  auto checks = std::make_unique<ScriptedChecks>();
  if (auto it = parsed->find("monitor"); it != parsed->end()) {
    if (!it->is_string()) return nullptr;
    const std::string monitor = it->get<std::string>();
    if (monitor == "CONFIGURATION_INVALID") {
      checks->monitor_failure = MonitorStartFailure::ConfigurationInvalid;
    } else if (monitor == "START_FAILED") {
      checks->monitor_failure = MonitorStartFailure::StartFailed;
    } else if (monitor == "WORKER_FAILED") {
      checks->monitor_failure = MonitorStartFailure::WorkerFailed;
    } else if (monitor != "ok") {
      return nullptr;
    }
  }
  if (auto it = parsed->find("evidence"); it != parsed->end()) {
    if (!it->is_array()) return nullptr;
    for (const auto& item : *it) {
      bool known = false;
      for (auto kind : {api::EvidenceKind::Manifest, api::EvidenceKind::GameFiles, api::EvidenceKind::Client,
                        api::EvidenceKind::Modules, api::EvidenceKind::Processes, api::EvidenceKind::Memory}) {
        if (item.is_string() && item.get<std::string>() == api::evidence_kind_text(kind)) {
          checks->inspection.evidence.insert(kind);
          known = true;
        }
      }
      if (!known) return nullptr;
    }
  }
  if (auto it = parsed->find("passed"); it != parsed->end()) {
    if (!it->is_boolean()) return nullptr;
    checks->inspection.passed = it->get<bool>();
  }
  return checks;
}

}  // namespace quenmar::launcher::launch
