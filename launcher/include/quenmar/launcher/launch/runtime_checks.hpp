// The checks of the started game that run beside the launch: the runtime monitor (started by
// the launch, its loop run by the running session) and the initial inspection of the new game
// process, whose outcome the launch reports to the security server.
//
// What this machine can check: the plain checks below examine no module or memory evidence
// (there is no Windows process to look into), so the inspection answers no evidence kinds and
// passes, the monitor sends no events and only waits for its session's stop flag, and the
// evaluation takes each event as the monitor judged it. Test builds script the inspection and
// the monitor's events.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "quenmar/launcher/api/security_records.hpp"
#include "quenmar/launcher/launch/runtime_events.hpp"
#include "quenmar/launcher/launch/timing.hpp"
#include "quenmar/launcher/state/game_session.hpp"
#include "quenmar/security/manifest.hpp"

namespace quenmar::launcher::launch {

struct RuntimeMonitorConfig {
  std::filesystem::path installation;
  std::uint32_t game_pid = 0;
  std::chrono::seconds interval{30};
  bool block_unknown_asi = false;
  bool block_unknown_cleo = false;
  bool block_unknown_dll = false;
  bool process_scanning = false;
  bool runtime_module_scanning = false;
  bool memory_integrity = false;
  bool filesystem_monitoring = false;
};

enum class MonitorStartFailure {
  ConfigurationInvalid,  // "RUNTIME_MONITOR_CONFIGURATION_INVALID"
  StartFailed,           // "RUNTIME_MONITOR_START_FAILED"
  WorkerFailed,          // "RUNTIME_MONITOR_WORKER_FAILED"
};
std::string_view monitor_start_failure_code(MonitorStartFailure failure);

// A started monitor. Its loop sends what it observes through `events` and runs until the stop
// flag is set (or until it fails: then it returns, and dropping the sender closes the channel).
class RuntimeMonitor {
 public:
  virtual ~RuntimeMonitor() = default;
  virtual void run(const state::SessionStopFlag& stop, RuntimeEventSender events, LaunchTiming& timing) = 0;
};

struct InitialInspection {
  api::EvidenceSet evidence;  // the kinds examined
  bool passed = false;
};

class RuntimeChecks {
 public:
  virtual ~RuntimeChecks() = default;
  virtual std::expected<std::unique_ptr<RuntimeMonitor>, MonitorStartFailure> start_monitor(
      const RuntimeMonitorConfig& config) = 0;
  // Blocks: the launch runs it on the blocking pool.
  virtual InitialInspection inspect(const security::SecurityPolicy& policy, const std::filesystem::path& installation,
                                    std::uint32_t game_pid, bool runtime_module_scanning, bool memory_integrity) = 0;
  // The runtime evaluation of one event of the running game: adds the evidence kinds it
  // examined to `evidence` and answers whether the event passed.
  virtual bool evaluate(const std::filesystem::path& installation, const security::SecurityPolicy& policy,
                        const RuntimeEvent& event, api::EvidenceSet& evidence);
};

// What this machine can check (see above).
RuntimeChecks& plain_runtime_checks();

// Checks that answer as told. `script` is JSON: {"monitor": "ok" | "CONFIGURATION_INVALID" |
// "START_FAILED" | "WORKER_FAILED", "evidence": ["MODULES", ...], "passed": bool, "events":
// [{"atMs": n, "evidence": [...], "passed": bool}, ...], "endAtMs": n}; missing keys keep "ok",
// no evidence, true and no events. The monitor sends each event once `atMs` has passed on the
// launch's clock since its loop started, and with "endAtMs" its loop ends (as a failed monitor
// would) at that time instead of waiting for the stop flag. None when the text is not such an
// object.
std::unique_ptr<RuntimeChecks> scripted_runtime_checks(std::string_view script);

}  // namespace quenmar::launcher::launch
