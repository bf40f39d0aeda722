#include "quenmar/launcher/launch/runtime_checks.hpp"

#include <optional>
#include <thread>
#include <vector>

#include "quenmar/security/strict_json.hpp"

namespace quenmar::launcher::launch {

namespace {

constexpr std::chrono::milliseconds kStopPoll{20};

bool stopped(const state::SessionStopFlag& stop) { return !stop || stop->load(); }

// Waits in real time, without moving the launch's clock on, until `due` has passed on it or
// the session stops. True when it is due.
bool wait_on_clock(LaunchTiming& timing, LaunchTiming::TimePoint due, const state::SessionStopFlag& stop) {
  while (!stopped(stop)) {
    if (timing.now() >= due) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

class WaitingMonitor final : public RuntimeMonitor {
 public:
  void run(const state::SessionStopFlag& stop, RuntimeEventSender, LaunchTiming&) override {
    while (!stopped(stop)) std::this_thread::sleep_for(kStopPoll);
  }
};

struct ScriptedEvent {
  std::chrono::milliseconds at{0};
  RuntimeEvent event;
};

class ScriptedMonitor final : public RuntimeMonitor {
 public:
  ScriptedMonitor(std::vector<ScriptedEvent> events, std::optional<std::chrono::milliseconds> end_at)
      : events_(std::move(events)), end_at_(end_at) {}
  void run(const state::SessionStopFlag& stop, RuntimeEventSender sender, LaunchTiming& timing) override {
    const auto start = timing.now();
    for (const auto& scripted : events_) {
      if (!wait_on_clock(timing, start + scripted.at, stop)) return;
      (void)sender.try_send(scripted.event);
    }
    if (end_at_) {
      (void)wait_on_clock(timing, start + *end_at_, stop);
      return;
    }
    while (!stopped(stop)) std::this_thread::sleep_for(kStopPoll);
  }

 private:
  std::vector<ScriptedEvent> events_;
  std::optional<std::chrono::milliseconds> end_at_;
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
  std::vector<ScriptedEvent> events;
  std::optional<std::chrono::milliseconds> end_at;

  std::expected<std::unique_ptr<RuntimeMonitor>, MonitorStartFailure> start_monitor(
      const RuntimeMonitorConfig&) override {
    if (monitor_failure) return std::unexpected(*monitor_failure);
    return std::make_unique<ScriptedMonitor>(events, end_at);
  }
  InitialInspection inspect(const security::SecurityPolicy&, const std::filesystem::path&, std::uint32_t, bool,
                            bool) override {
    return inspection;
  }
};

std::optional<api::EvidenceKind> evidence_kind(const security::JsonValue& item) {
  if (!item.is_string()) return std::nullopt;
  for (auto kind : {api::EvidenceKind::Manifest, api::EvidenceKind::GameFiles, api::EvidenceKind::Client,
                    api::EvidenceKind::Modules, api::EvidenceKind::Processes, api::EvidenceKind::Memory}) {
    if (item.get<std::string>() == api::evidence_kind_text(kind)) return kind;
  }
  return std::nullopt;
}

std::optional<api::EvidenceSet> evidence_list(const security::JsonValue& list) {
  if (!list.is_array()) return std::nullopt;
  api::EvidenceSet set;
  for (const auto& item : list) {
    auto kind = evidence_kind(item);
    if (!kind) return std::nullopt;
    set.insert(*kind);
  }
  return set;
}

std::optional<std::chrono::milliseconds> milliseconds_of(const security::JsonValue& value) {
  if (!value.is_number_unsigned()) return std::nullopt;
  return std::chrono::milliseconds(value.get<std::uint64_t>());
}

}  // namespace

bool RuntimeChecks::evaluate(const std::filesystem::path&, const security::SecurityPolicy&, const RuntimeEvent& event,
                             api::EvidenceSet& evidence) {
  evidence.insert(event.evidence.begin(), event.evidence.end());
  return event.passed;
}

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
    auto set = evidence_list(*it);
    if (!set) return nullptr;
    checks->inspection.evidence = std::move(*set);
  }
  if (auto it = parsed->find("passed"); it != parsed->end()) {
    if (!it->is_boolean()) return nullptr;
    checks->inspection.passed = it->get<bool>();
  }
  if (auto it = parsed->find("events"); it != parsed->end()) {
    if (!it->is_array()) return nullptr;
    for (const auto& item : *it) {
      if (!item.is_object()) return nullptr;
      ScriptedEvent scripted;
      if (auto at = item.find("atMs"); at != item.end()) {
        auto ms = milliseconds_of(*at);
        if (!ms) return nullptr;
        scripted.at = *ms;
      }
      if (auto evidence = item.find("evidence"); evidence != item.end()) {
        auto set = evidence_list(*evidence);
        if (!set) return nullptr;
        scripted.event.evidence = std::move(*set);
      }
      if (auto passed = item.find("passed"); passed != item.end()) {
        if (!passed->is_boolean()) return nullptr;
        scripted.event.passed = passed->get<bool>();
      }
      checks->events.push_back(std::move(scripted));
    }
  }
  if (auto it = parsed->find("endAtMs"); it != parsed->end()) {
    checks->end_at = milliseconds_of(*it);
    if (!checks->end_at) return nullptr;
  }
  return checks;
}

}  // namespace quenmar::launcher::launch
