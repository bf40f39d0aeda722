#include "quenmar/launcher/platform/processes.hpp"
#include "quenmar/launcher/platform/ascii_case.hpp"
#include "quenmar/security/game_path.hpp"
#include "quenmar/security/unicode_text.hpp"

#include <algorithm>
#include <cerrno>
#include <map>

namespace quenmar::launcher::platform {

RuntimeError RuntimeError::from_windows_error(std::uint32_t error) {
  switch (error) {
    case 5: return access_denied();
    case 87: return process_exited();
    default: return inspection_failed();
  }
}

RuntimeError RuntimeError::from_errno(int error) {
  switch (error) {
    case EACCES:
    case EPERM: return access_denied();
    case ESRCH:
    case ENOENT: return process_exited();
    default: return inspection_failed();
  }
}

std::string_view RuntimeError::code() const {
  switch (kind_) {
    case Kind::AccessDenied: return "RUNTIME_ACCESS_DENIED";
    case Kind::ProcessExited: return "RUNTIME_PROCESS_EXITED";
    case Kind::InputInvalid: return "RUNTIME_INPUT_INVALID";
    case Kind::EvidenceLimitExceeded: return "RUNTIME_EVIDENCE_LIMIT_EXCEEDED";
    case Kind::InspectionFailed: return "RUNTIME_INSPECTION_FAILED";
  }
  return "RUNTIME_INSPECTION_FAILED";
}

std::expected<bool, RuntimeError> ProcessTable::lists_process(std::uint32_t process_id) {
  auto entries = snapshot();
  if (!entries) return std::unexpected(entries.error());
  return std::ranges::any_of(*entries, [&](const ProcessSnapshotEntry& e) { return e.process_id == process_id; });
}

std::expected<std::vector<ProcessSnapshotEntry>, RuntimeError> ProcessTable::snapshot_named(std::string_view name) {
  auto entries = snapshot();
  if (!entries) return entries;
  std::erase_if(*entries,
                [&](const ProcessSnapshotEntry& e) { return !executable_name_matches(e.executable_name, name); });
  return entries;
}

namespace {

// A path as UTF-8 text, what is not valid in the native form (bytes here, UTF-16 on Windows)
// replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path) {
#ifdef _WIN32
  return security::wide_to_utf8(path.native());
#else
  return security::lossy_utf8(path.native());
#endif
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return executable_name_matches(text.substr(0, prefix.size()), prefix);
}

}  // namespace

std::string normalize_path_for_compare(const std::filesystem::path& path) {
  std::string text = path_text(path);
  std::ranges::replace(text, '/', '\\');
  // The verbatim prefix names the same file as the plain form; the launch compares an image
  // path the system may report either way.
  if (starts_with_ascii_ci(text, R"(\\?\UNC\)")) {
    text.replace(0, 8, R"(\\)");
  } else if (text.starts_with(R"(\\?\)")) {
    text.erase(0, 4);
  }
  return security::unicode_lowercase(text);
}

bool paths_equal_normalized(const std::filesystem::path& a, const std::filesystem::path& b) {
  return normalize_path_for_compare(a) == normalize_path_for_compare(b);
}

bool executable_name_matches(std::string_view executable_name, std::string_view wanted) {
  return equal_ignoring_ascii_case(executable_name, wanted);
}

std::optional<std::string> path_file_name(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  std::size_t cut = path.find_last_of("/\\");
  std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return std::string(name);
}

std::expected<std::filesystem::path, RuntimeError> process_image_path(ProcessHandle& process) {
  return process.image_path();
}

std::expected<std::filesystem::path, RuntimeError> open_process_image_path(std::uint32_t process_id,
                                                                           ProcessTable& table) {
  auto process = table.open(process_id, ProcessAccess::QueryImage);
  if (!process) return std::unexpected(process.error());
  return process_image_path(**process);
}

std::expected<bool, RuntimeError> is_process_alive(std::uint32_t process_id, ProcessTable& table) {
  if (process_id == 0) return false;
  return table.lists_process(process_id);
}

std::expected<bool, RuntimeError> is_executable_running(const std::filesystem::path& path, ProcessTable& table) {
  return is_executable_running(path, table, [&table](std::string_view name) { return table.snapshot_named(name); });
}

std::expected<bool, RuntimeError> is_executable_running(const std::filesystem::path& path, ProcessTable& table,
                                                        const NamedProcesses& named) {
  auto wanted = path_file_name(path_text(path));
  if (!wanted) return std::unexpected(RuntimeError::input_invalid());
  const std::string key = normalize_path_for_compare(path);

  auto entries = named(*wanted);
  if (!entries) return std::unexpected(entries.error());
  for (const ProcessSnapshotEntry& entry : *entries) {
    if (!executable_name_matches(entry.executable_name, *wanted)) continue;
    auto image = open_process_image_path(entry.process_id, table);
    // A copy of the executable we cannot look into might be this one.
    if (!image) return true;
    if (normalize_path_for_compare(*image) == key) return true;
  }
  return false;
}

std::expected<void, RuntimeError> terminate_process(std::uint32_t process_id, ProcessTable& table) {
  if (process_id == 0 || process_id == table.current_process_id()) {
    return std::unexpected(RuntimeError::input_invalid());
  }
  auto process = table.open(process_id, ProcessAccess::Synchronize | ProcessAccess::Terminate);
  if (!process) return std::unexpected(process.error());
  return terminate_process(**process);
}

std::expected<void, RuntimeError> terminate_process(ProcessHandle& process) {
  if (auto ended = process.terminate(); !ended) return std::unexpected(ended.error());
  auto gone = process.wait_for_exit(kTerminationWait);
  if (!gone || !*gone) return std::unexpected(RuntimeError::inspection_failed());
  return {};
}

namespace {

enum class Outcome { Terminated, Skipped, Failed };

struct Attempt {
  Outcome outcome;
  RuntimeError error = RuntimeError::inspection_failed();
};

Attempt terminate_if_still_named(ProcessTable& table, std::uint32_t process_id, std::string_view name) {
  auto process =
      table.open(process_id, ProcessAccess::Synchronize | ProcessAccess::QueryImage | ProcessAccess::Terminate);
  if (!process) return {Outcome::Failed, process.error()};
  auto image = process_image_path(**process);
  if (!image) return {Outcome::Failed, image.error()};
  // The id may meanwhile belong to another program.
  auto file_name = path_file_name(path_text(*image));
  if (!file_name || !executable_name_matches(*file_name, name)) return {Outcome::Skipped};
  if (auto ended = (*process)->terminate(); !ended) return {Outcome::Failed, ended.error()};
  auto gone = (*process)->wait_for_exit(kTerminationWait);
  if (!gone) return {Outcome::Failed, gone.error()};
  if (!*gone) return {Outcome::Failed, RuntimeError::inspection_failed()};
  return {Outcome::Terminated};
}

}  // namespace

std::expected<TerminationSummary, RuntimeError> terminate_processes_named(std::string_view name, ProcessTable& table) {
  if (name.empty() || name.find_first_of("/\\") != std::string_view::npos) {
    return std::unexpected(RuntimeError::input_invalid());
  }
  auto entries = table.snapshot();
  if (!entries) return std::unexpected(entries.error());
  std::vector<std::uint32_t> matching;
  for (const ProcessSnapshotEntry& entry : *entries) {
    if (executable_name_matches(entry.executable_name, name)) matching.push_back(entry.process_id);
  }

  const std::uint32_t own_id = table.current_process_id();
  TerminationSummary summary;
  for (std::uint32_t process_id : matching) {
    if (process_id == 0 || process_id == own_id) continue;
    Attempt attempt = terminate_if_still_named(table, process_id, name);
    switch (attempt.outcome) {
      case Outcome::Terminated: ++summary.terminated; break;
      case Outcome::Skipped: break;
      case Outcome::Failed:
        // A process that is gone counts nowhere; one we cannot tell about may still run.
        if (attempt.error.kind() != RuntimeError::Kind::ProcessExited) {
          auto alive = is_process_alive(process_id, table);
          if (!alive || *alive) ++summary.still_running;
        }
        break;
    }
  }
  return summary;
}

std::expected<std::optional<std::uint32_t>, RuntimeError> find_descendant_process(std::uint32_t launched_process_id,
                                                                                  std::string_view name,
                                                                                  std::size_t limit,
                                                                                  ProcessTable& table) {
  if (launched_process_id == 0 || limit == 0 || limit > kMaxDescendantSearchEntries || name.empty() ||
      name.size() > kMaxExecutableNameBytes) {
    return std::unexpected(RuntimeError::input_invalid());
  }
  auto entries = table.snapshot();
  if (!entries) return std::unexpected(entries.error());

  std::map<std::uint32_t, const ProcessSnapshotEntry*> by_id;
  for (const ProcessSnapshotEntry& entry : *entries) {
    if (by_id.size() >= limit) return std::unexpected(RuntimeError::evidence_limit_exceeded());
    by_id.insert_or_assign(entry.process_id, &entry);
  }

  for (const auto& [process_id, entry] : by_id) {
    if (!executable_name_matches(entry->executable_name, name)) continue;
    std::uint32_t child = process_id;
    std::uint32_t parent = entry->parent_process_id;
    for (int step = 0; step < kMaxAncestorSteps; ++step) {
      if (parent == launched_process_id) return process_id;
      if (parent == 0 || parent == child) break;
      auto found = by_id.find(parent);
      if (found == by_id.end()) break;
      child = parent;
      parent = found->second->parent_process_id;
    }
  }
  return std::nullopt;
}

std::expected<bool, RuntimeError> ProcessTable::executable_running(const std::filesystem::path& path, Look) {
  return is_executable_running(path, *this);
}

bool is_game_running(bool session_active, const std::filesystem::path& game_folder, ProcessTable& table, Look look) {
  if (session_active) return true;
  auto running = table.executable_running(game_folder / "gta_sa.exe", look);
  return !running || *running;
}

}  // namespace quenmar::launcher::platform
