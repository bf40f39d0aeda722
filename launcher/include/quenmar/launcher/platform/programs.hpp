// Starting programs, Windows programs included.
//
// Where Windows programs do not run natively, a program whose file begins with "MZ" is started
// through a runner (wine unless QUENMAR_WINDOWS_RUNNER names another): the runner is executed as
// `<runner> <absolute program path> <arguments...>`. The process then runs the runner's image,
// so the process table would see the runner instead of the program. To keep the program's
// identity, the runner's process is started with the environment variable
// QUENMAR_WINDOWS_IMAGE set to "<process id>:<absolute program path>". The process table takes
// a process's image path from that variable when the process id in it is the process's own, and
// from the process's executable otherwise. Binding the marker to the id keeps it from being
// inherited: a child of the program (its own id differs) is seen as what it runs, while the
// runner's own re-executions (same id) stay the program. A program that starts another Windows
// program through the runner without this launcher sets the marker the same way (a runner
// script can do it itself: `QUENMAR_WINDOWS_IMAGE="$$:$1" exec ...`). The runner must run the
// program in its own process, as wine does, not in a child of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quenmar::launcher::platform {

inline constexpr std::string_view kWindowsImageVariable = "QUENMAR_WINDOWS_IMAGE";
inline constexpr std::string_view kWindowsRunnerVariable = "QUENMAR_WINDOWS_RUNNER";

struct StartError {
  std::error_code code;
  std::string message;
  std::string to_string() const { return message; }
};

// True when the file begins with "MZ". A file that cannot be read is not one.
bool is_windows_program(const std::filesystem::path& program);

// The runner of Windows programs: QUENMAR_WINDOWS_RUNNER when it is set and not empty, else
// "wine"; a name without "/" is looked up on PATH when the program is started.
std::filesystem::path windows_runner();

// A started child process. Dropping it without waiting leaves the child running; it is then
// reaped in the background when it ends, so no ended child lingers in the process table.
class StartedProcess {
 public:
  StartedProcess(std::uint32_t process_id, int pidfd);
  StartedProcess(StartedProcess&& other) noexcept;
  StartedProcess& operator=(StartedProcess&& other) noexcept;
  StartedProcess(const StartedProcess&) = delete;
  StartedProcess& operator=(const StartedProcess&) = delete;
  ~StartedProcess();

  std::uint32_t process_id() const { return process_id_; }
  // The exit code once the process has ended within the timeout (128 plus the signal number for
  // a process ended by a signal); none while it runs. Once answered, the answer stays.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
  // The same, but a process that cannot be waited for (the system refuses the wait, or the
  // process was reaped elsewhere) is an error rather than one that still runs.
  std::expected<std::optional<int>, std::error_code> try_wait_for_exit(std::chrono::milliseconds timeout);
  // Ends the process at once (not the processes it started); false when that failed. A
  // process that already ended counts as ended.
  bool terminate();

 private:
  void release();
  std::uint32_t process_id_ = 0;
  int pidfd_ = -1;
  std::optional<int> exit_code_;
};

// Starts `program` with `arguments` (not including the program itself) in `working_directory`
// (the launcher's own when empty), with the launcher's environment. A Windows program starts
// through the runner as described above.
std::expected<StartedProcess, StartError> start_program(const std::filesystem::path& program,
                                                        const std::vector<std::string>& arguments,
                                                        const std::filesystem::path& working_directory = {});

}  // namespace quenmar::launcher::platform
