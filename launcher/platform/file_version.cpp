#include "quenmar/launcher/platform/file_version.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <vector>

#include "quenmar/security/pe_version.hpp"

namespace quenmar::launcher::platform {
namespace {

// The whole content of an open file, read up to the size it had when opened; none when it
// cannot be read or is too large to hold in memory.
std::optional<std::vector<std::uint8_t>> read_whole(int fd, std::size_t size) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(size);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, bytes.data() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;  // shrunk while we read: look at what is there
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace

std::string to_string(const FileVersion& version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.build) +
         "." + std::to_string(version.revision);
}

FileVersionResult read_file_version(const std::filesystem::path& folder, const std::filesystem::path& file_name) {
  const std::filesystem::path path = folder / file_name;
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return NotAFile{};

  // Non-blocking, so that a FIFO swapped in after the check cannot stall the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return NoVersion{};
  struct stat opened {};
  std::optional<std::vector<std::uint8_t>> bytes;
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
    bytes = read_whole(fd, static_cast<std::size_t>(opened.st_size));
  }
  ::close(fd);
  if (!bytes) return NoVersion{};

  const auto info = security::read_pe_fixed_file_info({bytes->data(), bytes->size()});
  if (!info || !*info) return NoVersion{};
  return FileVersion{static_cast<std::uint16_t>((*info)->file_version_ms >> 16),
                     static_cast<std::uint16_t>((*info)->file_version_ms & 0xFFFF),
                     static_cast<std::uint16_t>((*info)->file_version_ls >> 16),
                     static_cast<std::uint16_t>((*info)->file_version_ls & 0xFFFF)};
}

}  // namespace quenmar::launcher::platform
