// Relative paths from the launcher's own catalogues, and the check of whether a file the
// catalogue describes is already in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quenmar::launcher {

// What a catalogue says about one file.
struct ExpectedFile {
  // '/'-separated, relative to a base folder, already checked by the catalogue's path rules.
  std::string path;
  // 64 lower-case hexadecimal characters.
  std::string sha256;
  std::uint64_t size = 0;
};

// The base folder with each '/'-separated segment of `relative` appended in turn. Checks
// nothing: callers pass only paths their catalogue has made safe.
std::filesystem::path join_under_base(std::string_view relative, const std::filesystem::path& base);

// The same join with the base first, as the game package and mods code call it.
std::filesystem::path join_relative_path(const std::filesystem::path& base, std::string_view relative);

// True when the file at the joined path is a regular file (not a link, whatever it points to)
// whose size and SHA-256 text equal the expected ones. Every failure gives false.
bool file_matches_expected(const ExpectedFile& expected, const std::filesystem::path& base);

}  // namespace quenmar::launcher
