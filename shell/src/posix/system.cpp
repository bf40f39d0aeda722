#include "system.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

extern char** environ;

namespace quenmar::shell::sys {

using security::IoError;

namespace {

struct Opened {
  int fd = -1;
  struct stat info {};
};

// Opens the file at the path itself (a link there fails with ELOOP) and takes its status.
std::expected<Opened, IoError> open_without_following(const std::filesystem::path& path, int flags) {
  Opened opened;
  opened.fd = ::open(path.c_str(), flags | O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (opened.fd < 0) return std::unexpected(IoError::from_os(errno));
  if (::fstat(opened.fd, &opened.info) != 0) {
    const int error = errno;
    ::close(opened.fd);
    return std::unexpected(IoError::from_os(error));
  }
  return opened;
}

}  // namespace

std::expected<std::filesystem::path, std::string> user_folder(UserFolder which) {
  const char* variable = which == UserFolder::Roaming ? "XDG_CONFIG_HOME" : "XDG_DATA_HOME";
  const char* value = std::getenv(variable);
  if (value != nullptr && *value != '\0' && std::filesystem::path(value).is_absolute()) return value;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0' || !std::filesystem::path(home).is_absolute()) {
    return std::unexpected(std::string("no user folder: ") + variable + " and HOME are not set");
  }
  return std::filesystem::path(home) / (which == UserFolder::Roaming ? ".config" : ".local/share");
}

void set_profile_folder(std::filesystem::path) {}

std::expected<int, IoError> create_private_file(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::from_os(errno));
  return fd;
}

std::expected<MappedFile, IoError> MappedFile::open(const std::filesystem::path& path) {
  auto opened = open_without_following(path, 0);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const int fd = opened->fd;
  if (!S_ISREG(opened->info.st_mode)) {
    ::close(fd);
    return std::unexpected(IoError::other("not a regular file"));
  }
  const auto size = static_cast<std::size_t>(opened->info.st_size);
  void* mapped = nullptr;
  if (size > 0) {
    mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(IoError::from_os(error));
    }
  }
  ::close(fd);
  return MappedFile(mapped, size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<void*>(data_), size_);
}

std::expected<std::string, IoError> read_file_head(const std::filesystem::path& path, std::size_t count) {
  auto opened = open_without_following(path, O_NONBLOCK);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const int fd = opened->fd;
  if (!S_ISREG(opened->info.st_mode)) {
    ::close(fd);
    return std::string();
  }
  std::string head(count, '\0');
  std::size_t have = 0;
  while (have < count) {
    const ssize_t n = ::read(fd, head.data() + have, count - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(IoError::from_os(error));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  head.resize(have);
  return head;
}

std::expected<void, std::string> open_with_handler(const std::string& target) {
  // The target is one argument of xdg-open, never text for a shell.
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) return std::unexpected(std::string("cannot start xdg-open: ") + std::strerror(rc));
  // Reap it in the background so no zombie stays; the opener itself returns at once.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

void prepare_standard_streams() {
  // A descriptor 0, 1 or 2 that is closed would be handed to the next file opened (the day's
  // log, say), and answers or messages would land in it.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  // A closed reader of standard output is a failed write to report, not a silent death.
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace quenmar::shell::sys
