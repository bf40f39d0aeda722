// The file version of a Windows file, read from its version resource by our own bounded reader.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

namespace quenmar::launcher::platform {

// Nothing at the path is a file: missing, a folder, or its metadata cannot be read.
struct NotAFile {
  friend bool operator==(const NotAFile&, const NotAFile&) = default;
};

// The file exists but has no usable version resource.
struct NoVersion {
  friend bool operator==(const NoVersion&, const NoVersion&) = default;
};

// The file version (not the product version) of the resource's fixed part. Versions compare
// number by number from major to revision.
struct FileVersion {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint16_t build = 0;
  std::uint16_t revision = 0;

  friend auto operator<=>(const FileVersion&, const FileVersion&) = default;
};

using FileVersionResult = std::variant<NotAFile, NoVersion, FileVersion>;

// "major.minor.build.revision" in decimal.
std::string to_string(const FileVersion& version);

// The version of folder / file_name. Blocking (it reads the file); never fails: every problem is
// NotAFile or NoVersion.
FileVersionResult read_file_version(const std::filesystem::path& folder, const std::filesystem::path& file_name);

}  // namespace quenmar::launcher::platform
