/*
 * Computes a report about the launcher's own executable in the background and gives it to later
 * callers. start_self_integrity_report publishes a future and queues the work; get_self_integrity
 * waits on that future. Asked before the start, it returns an error at once.
 */
#include "quenmar/launcher/security/integrity.hpp"

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>

#include "quenmar/launcher/api/security_records.hpp"
#include "quenmar/launcher/platform/elevation.hpp"
#include "quenmar/launcher/version.hpp"
#include "quenmar/security/file_services.hpp"
#include "quenmar/security/signature.hpp"

namespace quenmar::launcher::game_security {

using commands::Json;

namespace {

// Guards the integrity_report variable, not the computation.
std::mutex integrity_mutex;
std::shared_future<Json> integrity_report;

Json compute_self_integrity() {
  api::ClientIntegrity record;
  if (auto executable = platform::current_executable_path()) {
    record.executable_path = std::move(*executable);
    if (auto hashed = security::hash_file_with_retry(record.executable_path)) record.executable_sha256 = *hashed;
    record.signature = security::verify_file_signature(record.executable_path);
  }
  record.launcher_version = kLauncherVersion;
  record.security_module_version = kLauncherVersion;
  auto text = api::write_client_integrity(record);
  // A null Json marks a record that could not be written; get_self_integrity turns it into its
  // error.
  if (!text) return Json(nullptr);
  return Json::parse(*text);
}

}  // namespace

void start_self_integrity_report(shell::AppHandle& app) {
  auto promise = std::make_shared<std::promise<Json>>();
  {
    std::lock_guard lock(integrity_mutex);
    integrity_report = promise->get_future().share();
  }
  // The captured shared pointer keeps the promise alive after this function returns.
  app.spawn_blocking([promise] { promise->set_value(compute_self_integrity()); });
}

commands::CommandResult get_self_integrity() {
  std::shared_future<Json> report;
  {
    // Copies the future and releases the lock, so the wait in get() does not hold up others.
    std::lock_guard lock(integrity_mutex);
    report = integrity_report;
  }
  if (!report.valid()) return std::unexpected(std::string("SECURITY_INTEGRITY_UNAVAILABLE"));
  Json value = report.get();
  if (value.is_null()) return std::unexpected(std::string("SECURITY_INTEGRITY_UNAVAILABLE"));
  return value;
}

}  // namespace quenmar::launcher::game_security
