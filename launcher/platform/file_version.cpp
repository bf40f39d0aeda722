#include "quenmar/launcher/platform/file_version.hpp"

#include <exception>
#include <optional>
#include <vector>

#include "quenmar/security/file_system.hpp"
#include "quenmar/security/pe_version.hpp"

namespace quenmar::launcher::platform {
namespace {

// The whole content of an open file, read up to the size it had when opened; none when it
// cannot be read or is too large to hold in memory.
std::optional<std::vector<std::uint8_t>> read_whole(security::OpenFile& file, std::size_t size) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(size);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::size_t done = 0;
  while (done < size) {
    auto n = file.read(std::span<char>(reinterpret_cast<char*>(bytes.data()) + done, size - done));
    if (!n) return std::nullopt;
    if (*n == 0) break;  // shrunk while we read: look at what is there
    done += *n;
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
  auto before = security::file_status(path, security::Links::Follow);
  if (!before || before->kind != security::FileKind::File) return NotAFile{};

  // Without waiting, so that a FIFO swapped in after the check cannot stall the open.
  auto file = security::open_regular_file(path, security::Links::Follow);
  if (!file) return NoVersion{};
  auto opened = security::file_status(file->fd());
  std::optional<std::vector<std::uint8_t>> bytes;
  if (opened) bytes = read_whole(*file, static_cast<std::size_t>(opened->size));
  file->close();
  if (!bytes) return NoVersion{};

  const auto info = security::read_pe_fixed_file_info({bytes->data(), bytes->size()});
  if (!info || !*info) return NoVersion{};
  return FileVersion{static_cast<std::uint16_t>((*info)->file_version_ms >> 16),
                     static_cast<std::uint16_t>((*info)->file_version_ms & 0xFFFF),
                     static_cast<std::uint16_t>((*info)->file_version_ls >> 16),
                     static_cast<std::uint16_t>((*info)->file_version_ls & 0xFFFF)};
}

}  // namespace quenmar::launcher::platform
