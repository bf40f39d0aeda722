// File services shared by the whole launcher: atomic replacement, SHA-256 of bytes and files,
// and the retried hashing of files another program may hold open.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quenmar::security {

// An I/O failure: the operating-system error (when there is one) and its text.
struct IoError {
  std::error_code code;
  std::string message;
  std::string to_string() const { return message; }
};

// Replaces `target` with exactly `bytes` through a temporary file in the same folder; on any
// failure the target keeps its old content and no temporary file is left behind.
std::expected<void, IoError> write_atomic(const std::filesystem::path& target, std::string_view bytes);

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

// Lower-case hexadecimal SHA-256 of a file's content, retried while another program holds it.
std::expected<std::string, IoError> hash_file_with_retry(const std::filesystem::path& path);

// True for access denied, sharing violation, lock violation and an open user-mapped section.
bool is_file_in_use_error(const IoError& error);

}  // namespace quenmar::security
