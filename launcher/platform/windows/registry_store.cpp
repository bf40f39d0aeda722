// The registry on Windows: the system's hives, each call opening its key and closing it again.
#include <windows.h>

#include <cstring>
#include <utility>

#include "quenmar/launcher/platform/registry.hpp"
#include "quenmar/security/unicode_text.hpp"
#include "registry_roots.hpp"

namespace quenmar::launcher::platform {

namespace {

// Returns the unexpected wrapper itself, so one helper serves functions whose expected value types
// differ, such as decode, read and write.
std::unexpected<RegistryError> fail(RegistryError::Kind kind, std::string message) {
  return std::unexpected(RegistryError{kind, std::move(message)});
}

// LSTATUS is signed; the cast prints a code with the high bit set as a positive number. Status 5
// ends the message with "(Windows error 5)".
std::string with_code(std::string message, LSTATUS status) {
  return message + " (Windows error " + std::to_string(static_cast<unsigned long>(status)) + ")";
}

using windows_registry::root_of;

// With 0, Windows picks the view by the bitness of this process. A write and a later read need the
// same view, or on 64-bit Windows they may land in different copies of a redirected key.
REGSAM view_flag(RegistryView view) { return view == RegistryView::Registry32 ? KEY_WOW64_32KEY : 0; }

// UTF-16 of a name or a text; none when it is not UTF-8 (a lossy form would name or store
// something else than was asked).
std::optional<std::wstring> wide(std::string_view text) {
  if (!security::is_well_formed_utf8(text)) return std::nullopt;
  return security::utf8_to_wide(text);
}

// An open key, closed when it goes.
class OpenKey {
 public:
  OpenKey() = default;
  // A copy would close the same handle a second time.
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  ~OpenKey() {
    if (handle_ != nullptr) RegCloseKey(handle_);
  }
  // For the Win32 calls that store a handle through a pointer. Use it for one open per object: a
  // second would overwrite the first handle without closing it.
  HKEY* out() { return &handle_; }
  HKEY get() const { return handle_; }

 private:
  HKEY handle_ = nullptr;
};

// The raw status goes back to the caller, so that ERROR_FILE_NOT_FOUND can be told apart from
// other failures.
LSTATUS open_key(RegistryHive hive, const std::wstring& key, REGSAM access, RegistryView view, OpenKey& opened) {
  return RegOpenKeyExW(root_of(hive), key.c_str(), 0, access | view_flag(view), opened.out());
}

// The data of a value as the registry keeps it.
std::vector<BYTE> wide_bytes(const std::wstring& text) {
  // A wchar_t takes two bytes on Windows: "ab" with its NUL gives 6 bytes.
  std::vector<BYTE> bytes(text.size() * sizeof(wchar_t));
  if (!bytes.empty()) std::memcpy(bytes.data(), text.data(), bytes.size());
  return bytes;
}

// Turns a value into registry bytes and sets the matching type. None means that a text was not
// UTF-8 or the type is not handled here; type may have been set by then, so it counts only
// together with a result.
std::optional<std::vector<BYTE>> encode(const RegistryValue& value, DWORD& type) {
  switch (value.type) {
    case RegistryType::String:
    case RegistryType::ExpandString: {
      type = value.type == RegistryType::String ? REG_SZ : REG_EXPAND_SZ;
      auto text = wide(value.text);
      if (!text) return std::nullopt;
      // RegSetValueExW stores just the bytes it is given, so the terminator has to be part of the
      // data.
      text->push_back(L'\0');
      return wide_bytes(*text);
    }
    case RegistryType::MultiString: {
      type = REG_MULTI_SZ;
      std::wstring all;
      for (const auto& item : value.texts) {
        auto text = wide(item);
        if (!text) return std::nullopt;
        all += *text;
        all.push_back(L'\0');
      }
      // "a" and "b" become a, NUL, b, NUL, NUL; an empty list is a single NUL.
      all.push_back(L'\0');
      return wide_bytes(all);
    }
    case RegistryType::Dword:
    case RegistryType::DwordBigEndian: {
      const bool big = value.type == RegistryType::DwordBigEndian;
      type = big ? REG_DWORD_BIG_ENDIAN : REG_DWORD;
      std::vector<BYTE> bytes(4);
      // The shift picks which byte of the number goes to position i. For 0x12345678 the
      // little-endian shifts 0, 8, 16, 24 store 78 56 34 12, and the big-endian shifts 24, 16, 8,
      // 0 store 12 34 56 78.
      for (int i = 0; i < 4; ++i) {
        const int shift = 8 * (big ? 3 - i : i);
        bytes[i] = static_cast<BYTE>((value.number >> shift) & 0xFF);
      }
      return bytes;
    }
    case RegistryType::Binary: type = REG_BINARY; return std::vector<BYTE>(value.bytes.begin(), value.bytes.end());
  }
  return std::nullopt;
}

// Keeps whole UTF-16 units and drops an odd last byte: 5 bytes give 2 units. Copying avoids
// reading the byte buffer through a wchar_t pointer.
std::wstring units_of(const std::vector<BYTE>& bytes) {
  std::wstring units(bytes.size() / sizeof(wchar_t), L'\0');
  if (!units.empty()) std::memcpy(units.data(), bytes.data(), units.size() * sizeof(wchar_t));
  return units;
}

// The reverse of encode. The data may come from any program, so a DWORD of the wrong size or an
// unhandled type gives an error instead of a guessed value.
std::expected<RegistryValue, RegistryError> decode(DWORD type, const std::vector<BYTE>& bytes) {
  RegistryValue value;
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      value.type = type == REG_SZ ? RegistryType::String : RegistryType::ExpandString;
      std::wstring units = units_of(bytes);
      // The terminating NUL; others a program stored are part of the text.
      if (!units.empty() && units.back() == L'\0') units.pop_back();
      value.text = security::wide_to_utf8(units);
      return value;
    }
    case REG_MULTI_SZ: {
      value.type = RegistryType::MultiString;
      std::wstring units = units_of(bytes);
      // Each text ends with a NUL and the list with one more; a program may have left either out.
      if (!units.empty() && units.back() == L'\0') units.pop_back();
      // For a, NUL, b, NUL, NUL the last NUL is already gone: the first text ends at 1, the second
      // starts at 2 and ends at 3, and start 4 stops the loop. The loop runs to the end of the
      // data, not to the first empty text, so empty texts in the middle are kept.
      std::size_t start = 0;
      while (start < units.size()) {
        std::size_t end = units.find(L'\0', start);
        if (end == std::wstring::npos) end = units.size();
        value.texts.push_back(security::wide_to_utf8(std::wstring_view(units).substr(start, end - start)));
        start = end + 1;
      }
      return value;
    }
    case REG_DWORD:
    case REG_DWORD_BIG_ENDIAN: {
      // The loop below indexes four bytes, so a shorter value must stop here.
      if (bytes.size() != 4) return fail(RegistryError::Kind::Unavailable, "registry DWORD value is not 4 bytes");
      const bool big = type == REG_DWORD_BIG_ENDIAN;
      value.type = big ? RegistryType::DwordBigEndian : RegistryType::Dword;
      for (int i = 0; i < 4; ++i) {
        const int shift = 8 * (big ? 3 - i : i);
        // The cast comes before the shift because a BYTE would be promoted to a signed int, where
        // 0x80 shifted by 24 reaches the sign bit.
        value.number |= static_cast<std::uint32_t>(bytes[i]) << shift;
      }
      return value;
    }
    case REG_BINARY:
      value.type = RegistryType::Binary;
      value.bytes.assign(bytes.begin(), bytes.end());
      return value;
    default:
      return fail(RegistryError::Kind::Unavailable,
                  "registry value of type " + std::to_string(static_cast<unsigned long>(type)) + " is not read");
  }
}

}  // namespace

// Any failure to open counts as absent, including a key that exists but refuses KEY_READ.
bool Registry::key_exists(RegistryHive hive, std::string_view key, RegistryView view) const {
  auto name = wide(key);
  if (!name) return false;
  OpenKey opened;
  return open_key(hive, *name, KEY_READ, view, opened) == ERROR_SUCCESS;
}

// Has three outcomes: a value, an empty optional when the key or the value is absent, and an error
// when either is there but cannot be read or decoded. A key or value name that is not UTF-8 counts
// as absent.
std::expected<std::optional<RegistryValue>, RegistryError> Registry::read(RegistryHive hive, std::string_view key,
                                                                          std::string_view name,
                                                                          RegistryView view) const {
  auto key_name = wide(key);
  auto value_name = wide(name);
  if (!key_name || !value_name) return std::optional<RegistryValue>();
  OpenKey opened;
  LSTATUS status = open_key(hive, *key_name, KEY_READ, view, opened);
  if (status == ERROR_FILE_NOT_FOUND) return std::optional<RegistryValue>();
  if (status != ERROR_SUCCESS)
    return fail(RegistryError::Kind::Unavailable, with_code("registry key unreadable", status));

  // The value may grow between asking its size and reading it: ask again then.
  DWORD type = 0;
  DWORD size = 0;
  std::vector<BYTE> bytes;
  for (;;) {
    status = RegQueryValueExW(opened.get(), value_name->c_str(), nullptr, &type, nullptr, &size);
    if (status == ERROR_SUCCESS) {
      bytes.resize(size);
      status = RegQueryValueExW(opened.get(), value_name->c_str(), nullptr, &type, bytes.data(), &size);
    }
    if (status != ERROR_MORE_DATA) break;
  }
  if (status == ERROR_FILE_NOT_FOUND) return std::optional<RegistryValue>();
  if (status != ERROR_SUCCESS) {
    return fail(RegistryError::Kind::Unavailable, with_code("registry value unreadable", status));
  }
  // The second query put the number of bytes it really wrote into size. A value that shrank from
  // 10 to 4 bytes in between would otherwise keep 6 stray bytes at its end.
  bytes.resize(size);
  auto value = decode(type, bytes);
  if (!value) return std::unexpected(value.error());
  return std::optional<RegistryValue>(std::move(*value));
}

// Both names and the data are converted before the key is opened, so bad input fails without
// leaving a newly created key behind.
std::expected<void, RegistryError> Registry::write(RegistryHive hive, std::string_view key, std::string_view name,
                                                   const RegistryValue& value, bool create_key, RegistryView view) {
  auto key_name = wide(key);
  auto value_name = wide(name);
  DWORD type = 0;
  auto data = encode(value, type);
  if (!key_name || !value_name || !data) {
    return fail(RegistryError::Kind::WriteFailed, "registry value cannot be written: a name or text is not UTF-8");
  }
  // The API takes the length as a DWORD, and without this check the cast further down would cut
  // off a larger one.
  if (data->size() > MAXDWORD) return fail(RegistryError::Kind::WriteFailed, "registry value too large");
  OpenKey opened;
  LSTATUS status;
  if (create_key) {
    // Opens the key when it already exists, and otherwise creates it together with missing parent
    // keys.
    status = RegCreateKeyExW(root_of(hive), key_name->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_ALL_ACCESS | view_flag(view), nullptr, opened.out(), nullptr);
  } else {
    status = open_key(hive, *key_name, KEY_QUERY_VALUE | KEY_SET_VALUE, view, opened);
    // Kept apart from WriteFailed so that a caller who did not ask for creation can tell a missing
    // key from a refused one.
    if (status == ERROR_FILE_NOT_FOUND) return fail(RegistryError::Kind::KeyNotFound, "registry key not found");
  }
  if (status != ERROR_SUCCESS)
    return fail(RegistryError::Kind::WriteFailed, with_code("registry key not opened", status));
  status = RegSetValueExW(opened.get(), value_name->c_str(), 0, type, data->data(), static_cast<DWORD>(data->size()));
  if (status != ERROR_SUCCESS)
    return fail(RegistryError::Kind::WriteFailed, with_code("registry value not set", status));
  return {};
}

// A missing key is an error but a missing value is not: removing the same value twice succeeds
// both times as long as the key remains.
std::expected<void, RegistryError> Registry::remove(RegistryHive hive, std::string_view key, std::string_view name,
                                                    RegistryView view) {
  auto key_name = wide(key);
  if (!key_name) return fail(RegistryError::Kind::KeyNotFound, "registry key not found");
  OpenKey opened;
  LSTATUS status = open_key(hive, *key_name, KEY_SET_VALUE, view, opened);
  if (status == ERROR_FILE_NOT_FOUND) return fail(RegistryError::Kind::KeyNotFound, "registry key not found");
  if (status != ERROR_SUCCESS)
    return fail(RegistryError::Kind::WriteFailed, with_code("registry key not opened", status));
  // A name that is not UTF-8 names no value there.
  auto value_name = wide(name);
  if (!value_name) return {};
  status = RegDeleteValueW(opened.get(), value_name->c_str());
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    return fail(RegistryError::Kind::WriteFailed, with_code("registry value not deleted", status));
  }
  return {};
}

}  // namespace quenmar::launcher::platform
