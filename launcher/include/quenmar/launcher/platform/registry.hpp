// The registry of the current user and of the machine.
//
// On Windows these are the system's own hives: key paths and value names are UTF-8 text here
// and UTF-16 there, and the registry compares them without letter case. A name or a text that is
// not UTF-8 is never found and cannot be written; data that is not UTF-16 reads with U+FFFD in
// place of each unpaired surrogate. The file of a Registry is not used there.
//
// Elsewhere it is a typed key-value store in one JSON file (the local data folder's
// "registry.json", which tests seed):
//
//   {"HKEY_CURRENT_USER": {"Software\\SAMP": {"gta_sa_exe": {"type": "REG_SZ", "data": "C:\\..."}}},
//    "HKEY_LOCAL_MACHINE": {}}
//
// Key paths and value names compare without ASCII letter case, as the registry's do; the
// spelling first written is kept. Data by type: a text for REG_SZ and REG_EXPAND_SZ, a list
// of texts for REG_MULTI_SZ, a number 0 to 4,294,967,295 for REG_DWORD and
// REG_DWORD_BIG_ENDIAN, lower-case hexadecimal text for REG_BINARY. Every change rewrites the
// file atomically; a file that cannot be read or parsed fails every call (it is never
// replaced by an empty one). The store has one view of each hive.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenmar::launcher::platform {

enum class RegistryHive { CurrentUser, LocalMachine };

// Which view of the hive a 64-bit program asks for: its own, or the one 32-bit programs see
// (there the machine's "Software\\X" is "Software\\WOW6432Node\\X").
enum class RegistryView { Default, Registry32 };

enum class RegistryType { String, ExpandString, MultiString, Dword, DwordBigEndian, Binary };

struct RegistryValue {
  RegistryType type = RegistryType::String;
  std::string text;                 // String, ExpandString
  std::vector<std::string> texts;   // MultiString
  std::uint32_t number = 0;         // Dword, DwordBigEndian (the value, in either byte order)
  std::vector<std::uint8_t> bytes;  // Binary

  static RegistryValue string(std::string text) { return {RegistryType::String, std::move(text), {}, 0, {}}; }
  static RegistryValue dword(std::uint32_t number) { return {RegistryType::Dword, {}, {}, number, {}}; }

  // The text of a string type (a multi-string's texts joined by NUL); none for other types.
  std::optional<std::string> as_text() const;
  // The number of a DWORD type; none for other types.
  std::optional<std::uint32_t> as_dword() const;

  friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

struct RegistryError {
  enum class Kind { KeyNotFound, Unavailable, WriteFailed };
  Kind kind = Kind::Unavailable;
  std::string message;
  std::string to_string() const { return message; }
};

class Registry {
 public:
  explicit Registry(std::filesystem::path file = {}) : file_(std::move(file)) {}

  // Points the store at another file (start-up does this once).
  void set_file(std::filesystem::path file);
  std::filesystem::path file() const;

  // The store kept in a local data folder.
  static Registry in_folder(const std::filesystem::path& local_data_dir) {
    return Registry(local_data_dir / "registry.json");
  }

  bool key_exists(RegistryHive hive, std::string_view key, RegistryView view = RegistryView::Default) const;
  // The value, or none when the key or the value does not exist.
  std::expected<std::optional<RegistryValue>, RegistryError> read(RegistryHive hive, std::string_view key,
                                                                  std::string_view name,
                                                                  RegistryView view = RegistryView::Default) const;
  // The text of a value of a string type, trailing NULs removed; none when it is absent, of another type or the
  // registry cannot be read. Nothing in it is expanded.
  std::optional<std::string> read_text(RegistryHive hive, std::string_view key, std::string_view name,
                                       RegistryView view = RegistryView::Default) const;
  // Sets a value (a string type with its terminating NUL). `create_key` false fails with KeyNotFound when the
  // key does not exist: the key is then only opened, for reading and setting values.
  std::expected<void, RegistryError> write(RegistryHive hive, std::string_view key, std::string_view name,
                                           const RegistryValue& value, bool create_key = true,
                                           RegistryView view = RegistryView::Default);
  // Deletes a value; a missing value is success, a missing key KeyNotFound.
  std::expected<void, RegistryError> remove(RegistryHive hive, std::string_view key, std::string_view name,
                                            RegistryView view = RegistryView::Default);

 private:
  mutable std::mutex mutex_;
  std::filesystem::path file_;  // the JSON store's file; unused on Windows
};

// The registry of this launcher process (its file, where it has one, is set by the start-up).
Registry& user_registry();

// "REG_SZ", "REG_EXPAND_SZ", "REG_MULTI_SZ", "REG_DWORD", "REG_DWORD_BIG_ENDIAN", "REG_BINARY".
std::string_view registry_type_name(RegistryType type);

}  // namespace quenmar::launcher::platform
