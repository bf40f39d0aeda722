// Process helpers: is the game running, close running copies, find the game the SA-MP client
// started, check which image a process runs, end a started game.
//
// The algorithms are written once over a small process-table interface (a snapshot of the
// running processes plus per-process handles); each operating system supplies its table. Every
// call takes its own snapshot, so answers describe the moment of the snapshot; only a caller
// that asks for it (Look::KeptWhileUnchanged) may be given an earlier answer that still holds.
// All calls block: callers on the async runtime run them on its blocking pool.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenmar::launcher::platform {

// The failure of a process helper, shown by its code text.
class RuntimeError {
 public:
  enum class Kind { AccessDenied, ProcessExited, InputInvalid, EvidenceLimitExceeded, InspectionFailed };

  constexpr explicit RuntimeError(Kind kind) : kind_(kind) {}
  static constexpr RuntimeError access_denied() { return RuntimeError(Kind::AccessDenied); }
  static constexpr RuntimeError process_exited() { return RuntimeError(Kind::ProcessExited); }
  static constexpr RuntimeError input_invalid() { return RuntimeError(Kind::InputInvalid); }
  static constexpr RuntimeError evidence_limit_exceeded() { return RuntimeError(Kind::EvidenceLimitExceeded); }
  static constexpr RuntimeError inspection_failed() { return RuntimeError(Kind::InspectionFailed); }

  // Windows error 5 is access denied; 87 (invalid parameter) is what opening a process id that
  // no longer exists gives; anything else is a general failure.
  static RuntimeError from_windows_error(std::uint32_t error);
  // The same mapping for errno values: EACCES/EPERM deny, ESRCH/ENOENT mean the process is gone.
  static RuntimeError from_errno(int error);

  constexpr Kind kind() const { return kind_; }
  // "RUNTIME_ACCESS_DENIED", "RUNTIME_PROCESS_EXITED", "RUNTIME_INPUT_INVALID",
  // "RUNTIME_EVIDENCE_LIMIT_EXCEEDED" or "RUNTIME_INSPECTION_FAILED".
  std::string_view code() const;
  std::string to_string() const { return std::string(code()); }

  friend constexpr bool operator==(const RuntimeError&, const RuntimeError&) = default;

 private:
  Kind kind_;
};

// One process as a snapshot lists it.
struct ProcessSnapshotEntry {
  std::uint32_t process_id = 0;
  std::uint32_t parent_process_id = 0;
  // The file name of the process's image (for a Windows program run through the runner, the
  // program's file name).
  std::string executable_name;

  friend bool operator==(const ProcessSnapshotEntry&, const ProcessSnapshotEntry&) = default;
};

// What terminate_processes_named did.
struct TerminationSummary {
  // Processes that were ended and confirmed gone.
  std::uint64_t terminated = 0;
  // Matching processes that could not be ended and may still run.
  std::uint64_t still_running = 0;

  friend bool operator==(const TerminationSummary&, const TerminationSummary&) = default;
};

// Rights asked for when a process is opened (a table that has no rights ignores them).
enum class ProcessAccess : unsigned {
  QueryImage = 1,
  Terminate = 2,
  Synchronize = 4,
};
constexpr ProcessAccess operator|(ProcessAccess a, ProcessAccess b) {
  return static_cast<ProcessAccess>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool has_access(ProcessAccess set, ProcessAccess wanted) {
  return (static_cast<unsigned>(set) & static_cast<unsigned>(wanted)) == static_cast<unsigned>(wanted);
}

// An opened process. It keeps naming the same process even when the id is reused after the
// process ended. Closing it (destruction) cannot fail.
class ProcessHandle {
 public:
  virtual ~ProcessHandle() = default;
  // The full path of the image the process runs.
  virtual std::expected<std::filesystem::path, RuntimeError> image_path() = 0;
  // Ends the process at once (exit code 1 where the system has exit codes for it).
  virtual std::expected<void, RuntimeError> terminate() = 0;
  // True when the process ended within the timeout, false when it still runs.
  virtual std::expected<bool, RuntimeError> wait_for_exit(std::chrono::milliseconds timeout) = 0;
};

// The running processes of the machine.
// How a table answers whether an executable runs: by looking at the processes now, or with
// the answer of an earlier look that found none, where the table can tell that nothing can have
// begun running the executable since.
enum class Look { Now, KeptWhileUnchanged };

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // Every running process, in the order the system lists them. A process that has ended but
  // not been reaped yet is not listed.
  virtual std::expected<std::vector<ProcessSnapshotEntry>, RuntimeError> snapshot() = 0;
  virtual std::expected<std::unique_ptr<ProcessHandle>, RuntimeError> open(std::uint32_t process_id,
                                                                           ProcessAccess access) = 0;
  // The id of the launcher's own process.
  virtual std::uint32_t current_process_id() const = 0;
  // Whether a snapshot lists the id. Tables may answer it without building a whole snapshot.
  virtual std::expected<bool, RuntimeError> lists_process(std::uint32_t process_id);
  // The entries of a snapshot whose executable name matches `name` (executable_name_matches),
  // perhaps with others besides. Tables may pass over the other processes without looking at
  // them as closely as a snapshot does.
  virtual std::expected<std::vector<ProcessSnapshotEntry>, RuntimeError> snapshot_named(std::string_view name);
  // Whether a process runs the executable at `path`, as is_executable_running tells. This one
  // always looks now; a table that can watch the executable may keep an answer of none.
  virtual std::expected<bool, RuntimeError> executable_running(const std::filesystem::path& path, Look look);
};

// The table of this machine.
ProcessTable& system_process_table();

inline constexpr std::chrono::milliseconds kTerminationWait{5000};
inline constexpr std::size_t kMaxDescendantSearchEntries = 16384;
inline constexpr std::size_t kMaxExecutableNameBytes = 260;
inline constexpr int kMaxAncestorSteps = 16;

// Comparison key of a process image path: the path as text (bytes that are not UTF-8 become
// U+FFFD), every "/" turned into "\", a leading "\\?\" removed ("\\?\UNC\" becomes "\\"), then
// lower-cased by the full Unicode mapping.
std::string normalize_path_for_compare(const std::filesystem::path& path);
// True when both paths have the same comparison key.
bool paths_equal_normalized(const std::filesystem::path& a, const std::filesystem::path& b);

// A process's executable name matches a wanted name when both have the same length in bytes
// and are equal ignoring ASCII letter case.
bool executable_name_matches(std::string_view executable_name, std::string_view wanted);

// The last component of a path written with "/" or "\" separators (trailing separators
// ignored); none for an empty path or one ending in "." or "..".
std::optional<std::string> path_file_name(std::string_view path);

std::expected<std::filesystem::path, RuntimeError> process_image_path(ProcessHandle& process);
std::expected<std::filesystem::path, RuntimeError> open_process_image_path(
    std::uint32_t process_id, ProcessTable& table = system_process_table());

// False for id 0 without asking the table.
std::expected<bool, RuntimeError> is_process_alive(std::uint32_t process_id,
                                                   ProcessTable& table = system_process_table());

// Whether a process runs the executable at `path`. A process with the executable's file name
// whose image path cannot be read counts as running.
std::expected<bool, RuntimeError> is_executable_running(const std::filesystem::path& path,
                                                        ProcessTable& table = system_process_table());
// The same over the processes `named` gives for the executable's file name (a named snapshot of
// the table's).
using NamedProcesses = std::function<std::expected<std::vector<ProcessSnapshotEntry>, RuntimeError>(std::string_view)>;
std::expected<bool, RuntimeError> is_executable_running(const std::filesystem::path& path, ProcessTable& table,
                                                        const NamedProcesses& named);

// Ends one process and waits up to 5 s for it to be gone. Refuses id 0 and the launcher itself.
std::expected<void, RuntimeError> terminate_process(std::uint32_t process_id,
                                                    ProcessTable& table = system_process_table());
// The same through a handle opened earlier, which keeps naming its process after it has ended
// and its id has gone to another.
std::expected<void, RuntimeError> terminate_process(ProcessHandle& process);

// Ends every process whose executable name matches `name` (other than the launcher itself).
// Failures of single processes never fail the call; they count in the summary.
std::expected<TerminationSummary, RuntimeError> terminate_processes_named(std::string_view name,
                                                                          ProcessTable& table = system_process_table());

// The lowest process id among the processes named `name` whose parent chain reaches
// `launched_process_id` within 16 steps; none when no process does. The snapshot may hold at
// most `limit` processes (1 to 16,384).
std::expected<std::optional<std::uint32_t>, RuntimeError> find_descendant_process(
    std::uint32_t launched_process_id, std::string_view name, std::size_t limit,
    ProcessTable& table = system_process_table());

// Never answers "no" in doubt: a game session the caller knows of (`session_active`), a failed
// process walk or a gta_sa.exe whose image cannot be read all count as the game running. With
// a session active no process walk is made. `look` is passed on to the table.
bool is_game_running(bool session_active, const std::filesystem::path& game_folder,
                     ProcessTable& table = system_process_table(), Look look = Look::Now);

}  // namespace quenmar::launcher::platform
