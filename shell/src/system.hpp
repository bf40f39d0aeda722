// What the shell asks of the operating system beyond the file services of security-core: one
// implementation per system (posix/, windows/), picked by the build.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "quenmar/security/file_services.hpp"

namespace quenmar::shell::sys {

// The per-user folders the application's own folders go below: roaming data (settings, state)
// and local data (logs, caches). Here $XDG_CONFIG_HOME (default ~/.config) and $XDG_DATA_HOME
// (default ~/.local/share), an unset, empty or relative variable taking the default; on Windows
// the known folders RoamingAppData and LocalAppData. The text says why there is none.
enum class UserFolder { Roaming, Local };
std::expected<std::filesystem::path, std::string> user_folder(UserFolder which);
// Windows: the profile folder user_folder answers below from now on (see
// shell::set_profile_folder); ignored elsewhere.
void set_profile_folder(std::filesystem::path folder);

// Creates a file under a name that must not exist yet (a link there is never followed), open for
// writing and readable and writable by the user alone. The descriptor is one that
// security::system_files() reads, writes, flushes and closes.
std::expected<int, security::IoError> create_private_file(const std::filesystem::path& path);

// The whole of a regular file mapped read-only, so a large file is never copied into memory. A
// link at the path itself is refused.
class MappedFile {
 public:
  static std::expected<MappedFile, security::IoError> open(const std::filesystem::path& path);
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&&) = delete;
  MappedFile(const MappedFile&) = delete;
  ~MappedFile();
  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  MappedFile(const void* data, std::size_t size) : data_(data), size_(size) {}
  const void* data_ = nullptr;
  std::size_t size_ = 0;
};

// Up to `count` first bytes of the file at the path, without waiting on a FIFO or a device: none
// for anything but a regular file. A link at the path itself fails the open.
std::expected<std::string, security::IoError> read_file_head(const std::filesystem::path& path, std::size_t count);

// Hands a URL or a folder (UTF-8) to the system's handler, which opens it in the user's browser
// or file manager; returns once it is handed over.
std::expected<void, std::string> open_with_handler(const std::string& target);

// Makes standard input, output and error usable for a line protocol: none of them left closed
// (the next file opened would take its place), bytes passed unchanged, and a vanished reader of
// the output reported as a failed write instead of ending the process.
void prepare_standard_streams();

}  // namespace quenmar::shell::sys
