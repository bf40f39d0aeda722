#include "quenmar/launcher/platform/programs.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "quenmar/launcher/logging/logging.hpp"

extern char** environ;

namespace quenmar::launcher::platform {

bool is_windows_program(const std::filesystem::path& program) {
  int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char magic[2] = {};
  ssize_t got = ::read(fd, magic, sizeof magic);
  ::close(fd);
  return got == 2 && magic[0] == 'M' && magic[1] == 'Z';
}

std::filesystem::path windows_runner() {
  const char* configured = std::getenv(std::string(kWindowsRunnerVariable).c_str());
  if (configured && *configured) return configured;
  return "wine";
}

namespace {

// glibc's own declaration lacks C linkage in some releases; the system call is stable.
int open_pidfd(pid_t process_id) { return static_cast<int>(::syscall(SYS_pidfd_open, process_id, 0)); }

StartError start_error(int error, std::string what) {
  return StartError{std::error_code(error, std::generic_category()), what + ": " + std::strerror(error)};
}

// An absolute path to run: a name is looked up on PATH now, because the child changes its
// working folder before it executes the program.
std::expected<std::filesystem::path, StartError> resolve_executable(const std::filesystem::path& program) {
  if (program.native().find('/') != std::string::npos) return std::filesystem::absolute(program);
  const char* search = std::getenv("PATH");
  std::string_view folders = search ? search : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    std::size_t end = folders.find(':');
    std::string_view folder = folders.substr(0, end);
    std::filesystem::path candidate = std::filesystem::path(folder.empty() ? "." : folder) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return std::filesystem::absolute(candidate);
    if (end == std::string_view::npos) break;
    folders.remove_prefix(end + 1);
  }
  return std::unexpected(start_error(ENOENT, "program not found on PATH: " + program.string()));
}

// Writes the decimal digits of `value` at `out`; async-signal-safe. Gives the end.
char* write_decimal(char* out, unsigned long value) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) *out++ = digits[--count];
  return out;
}

}  // namespace

void StartedProcess::release() {
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
  if (process_id_ != 0 && !exit_code_) {
    pid_t child = static_cast<pid_t>(process_id_);
    try {
      std::thread([child] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    } catch (...) {
      // Without a thread the ended child stays a zombie, which the process table counts as gone.
      logging::warn_current_exception("quenmar_launcher::platform", "cannot start the wait for an ended program");
    }
  }
  process_id_ = 0;
}

bool StartedProcess::terminate() {
  if (exit_code_ || process_id_ == 0) return true;
  // Through the descriptor, which keeps naming this process even if its id were reused.
  if (::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0) == 0) return true;
  return errno == ESRCH;
}

std::expected<std::optional<int>, std::error_code> StartedProcess::try_wait_for_exit(
    std::chrono::milliseconds timeout) {
  if (exit_code_ || process_id_ == 0) return exit_code_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{pidfd_, POLLIN, 0};
    int result = ::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (result == 0) return std::nullopt;
    if (result < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    break;
  }
  int status = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(static_cast<pid_t>(process_id_), &status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (reaped < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  if (WIFEXITED(status)) {
    exit_code_ = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    exit_code_ = 128 + WTERMSIG(status);
  } else {
    exit_code_ = 255;
  }
  return exit_code_;
}

std::expected<StartedProcess, StartError> start_program(const std::filesystem::path& program,
                                                        const std::vector<std::string>& arguments,
                                                        const std::filesystem::path& working_directory) {
  std::error_code absolute_error;
  const std::filesystem::path program_path = std::filesystem::absolute(program, absolute_error);
  if (absolute_error) return std::unexpected(StartError{absolute_error, "cannot resolve " + program.string()});
  const bool through_runner = is_windows_program(program_path);

  std::vector<std::string> argv_text;
  std::filesystem::path executable = program_path;
  if (through_runner) {
    auto runner = resolve_executable(windows_runner());
    if (!runner) return std::unexpected(runner.error());
    executable = *runner;
    argv_text.push_back(executable.string());
  }
  argv_text.push_back(program_path.string());
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());

  // Everything the child needs is built before the fork: after it only async-signal-safe calls.
  std::vector<char*> argv;
  for (std::string& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);

  const std::string marker_prefix = std::string(kWindowsImageVariable) + "=";
  std::vector<char*> envp;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (std::strncmp(*entry, marker_prefix.c_str(), marker_prefix.size()) != 0) envp.push_back(*entry);
  }
  std::string marker;
  if (through_runner) {
    // "<prefix><id>:<path>", the id written in by the child; room for any id.
    marker.assign(marker_prefix.size() + 24 + program_path.native().size() + 2, '\0');
    std::memcpy(marker.data(), marker_prefix.data(), marker_prefix.size());
    envp.push_back(marker.data());
  }
  envp.push_back(nullptr);
  const std::string& image_text = program_path.native();
  const char* folder = working_directory.empty() ? nullptr : working_directory.c_str();

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(start_error(errno, "cannot start " + program.string()));

  pid_t child = ::fork();
  if (child < 0) {
    int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(start_error(error, "cannot start " + program.string()));
  }
  if (child == 0) {
    ::close(report[0]);
    if (through_runner) {
      char* out = write_decimal(marker.data() + marker_prefix.size(), static_cast<unsigned long>(::getpid()));
      *out++ = ':';
      std::memcpy(out, image_text.data(), image_text.size());
      out[image_text.size()] = '\0';
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (folder == nullptr || ::chdir(folder) == 0) ::execve(executable.c_str(), argv.data(), envp.data());
    int error = errno;
    ssize_t ignored = ::write(report[1], &error, sizeof error);
    (void)ignored;
    ::_exit(127);
  }

  ::close(report[1]);
  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == sizeof child_error) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(start_error(child_error, "cannot start " + program.string()));
  }

  int pidfd = open_pidfd(child);
  if (pidfd < 0) {
    int error = errno;
    ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(start_error(error, "cannot watch started " + program.string()));
  }
  return StartedProcess(static_cast<std::uint32_t>(child), pidfd);
}

}  // namespace quenmar::launcher::platform
