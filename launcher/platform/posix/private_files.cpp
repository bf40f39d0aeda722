#include "quenmar/launcher/platform/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace quenmar::launcher::platform {
namespace fs = std::filesystem;

namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Opens every folder of an absolute path in turn, each relative to the one before and none
// through a link, so that no link anywhere on the way is followed.
int open_folder_without_links(const fs::path& folder) {
  if (!folder.is_absolute()) return -1;
  Fd current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (current.get() < 0) return -1;
  for (const fs::path& part : folder.relative_path()) {
    const std::string name = part.native();
    if (name.empty() || name == ".") continue;
    if (name == "..") return -1;
    const int next = ::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return -1;
    current.reset(next);
  }
  const int out = ::dup(current.get());
  return out;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool create_private_folder(const fs::path& folder) { return ::mkdir(folder.c_str(), 0700) == 0; }

bool replace_file_without_links(const fs::path& target, std::string_view bytes) {
  const std::string name = target.filename().native();
  if (name.empty() || name == "." || name == "..") return false;
  Fd folder(open_folder_without_links(target.parent_path()));
  if (folder.get() < 0) return false;
  struct stat existing {};
  if (::fstatat(folder.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(existing.st_mode)) return false;
  } else if (errno != ENOENT) {
    return false;
  }
  const std::string temporary = ".tmp" + random_uuid_hex();
  Fd file(::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (file.get() < 0) return false;
  const bool written = write_all(file.get(), bytes) && ::fsync(file.get()) == 0;
  file.reset(-1);
  if (!written || ::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) {
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    return false;
  }
  return true;
}

std::optional<std::string> read_file_without_links(const fs::path& path, std::size_t limit) {
  Fd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(info.st_size) > limit) return std::nullopt;
  std::string out;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    // Grown since the size was taken: the cap counts the bytes read.
    if (out.size() > limit) return std::nullopt;
  }
  return out;
}

}  // namespace quenmar::launcher::platform
