// The registry of the Windows platform, stood in on this machine by a typed key-value store in
// one JSON file of the local data folder (tests seed it):
//
//   {"HKEY_CURRENT_USER": {"Software\\SAMP": {"gta_sa_exe": {"type": "REG_SZ", "data": "C:\\..."}}},
//    "HKEY_LOCAL_MACHINE": {...}}
//
// Types and their data: REG_SZ and REG_EXPAND_SZ a text, REG_MULTI_SZ an array of texts,
// REG_DWORD and REG_QWORD a whole number, REG_BINARY lower-case hexadecimal text. Key paths and
// value names are compared without ASCII letter case, as the registry does. There are no
// 32- and 64-bit views here: a program asks for the key path it means.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quenmar::launcher::platform {

enum class RegistryHive { CurrentUser, LocalMachine };

struct RegistryValue {
  enum class Type { String, ExpandString, MultiString, Dword, Qword, Binary };
  Type type = Type::String;
  // String, ExpandString and Binary: text; MultiString: texts; Dword and Qword: a number.
  std::variant<std::string, std::vector<std::string>, std::uint64_t> data;
  friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

inline constexpr std::string_view kRegistryFileName = "registry.json";

class Registry {
 public:
  explicit Registry(std::filesystem::path file) : file_(std::move(file)) {}

  // The registry of this user's launcher: the file in the local data folder.
  static Registry in_folder(const std::filesystem::path& local_data_dir) {
    return Registry(local_data_dir / kRegistryFileName);
  }

  const std::filesystem::path& file() const { return file_; }

  // The value, or none when the key or value is absent or the file cannot be read.
  std::optional<RegistryValue> read(RegistryHive hive, std::string_view key, std::string_view name) const;

  // The text of a value of one of the text types, with trailing NUL characters removed and
  // nothing expanded (a multi-string's texts joined by NUL); none for other types.
  std::optional<std::string> read_text(RegistryHive hive, std::string_view key, std::string_view name) const;

  // Sets a value, creating its key; removes a value (absent is success). The file is replaced
  // atomically. A file that exists but cannot be read is left alone and the change refused.
  std::expected<void, std::string> write(RegistryHive hive, std::string_view key, std::string_view name,
                                         const RegistryValue& value);
  std::expected<void, std::string> remove(RegistryHive hive, std::string_view key, std::string_view name);

 private:
  std::filesystem::path file_;
};

}  // namespace quenmar::launcher::platform
