#include "quenmar/launcher/platform/registry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "quenmar/security/file_services.hpp"
#include "quenmar/security/strict_json.hpp"

namespace quenmar::launcher::platform {

namespace {

using Json = nlohmann::json;
using Type = RegistryValue::Type;

// Far more than any registry the launcher keeps; a larger file is not ours.
constexpr std::size_t kMaxFileBytes = 1 << 20;

// Changes of the file within this process, one at a time (read, change, replace).
std::mutex write_mutex;

struct TypeName {
  Type type;
  std::string_view name;
};
constexpr TypeName kTypeNames[] = {{Type::String, "REG_SZ"},       {Type::ExpandString, "REG_EXPAND_SZ"},
                                   {Type::MultiString, "REG_MULTI_SZ"}, {Type::Dword, "REG_DWORD"},
                                   {Type::Qword, "REG_QWORD"},     {Type::Binary, "REG_BINARY"}};

std::string_view hive_name(RegistryHive hive) {
  return hive == RegistryHive::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

enum class Loaded { Missing, Invalid };

// The file's content: a regular file, opened without waiting on a FIFO, read up to the cap.
std::expected<Json, Loaded> load(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(errno == ENOENT ? Loaded::Missing : Loaded::Invalid);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > kMaxFileBytes) {
    ::close(fd);
    return std::unexpected(Loaded::Invalid);
  }
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || bytes.size() + static_cast<std::size_t>(n) > kMaxFileBytes) {
      ::close(fd);
      return std::unexpected(Loaded::Invalid);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto value = security::parse_strict_json(bytes);
  if (!value || !value->is_object()) return std::unexpected(Loaded::Invalid);
  return std::move(*value);
}

// The member of an object whose name equals `name` without letter case.
Json* member(Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  for (auto& [member_name, value] : object.items()) {
    if (same_name(member_name, name)) return &value;
  }
  return nullptr;
}
const Json* member(const Json& object, std::string_view name) { return member(const_cast<Json&>(object), name); }

std::optional<RegistryValue> value_from_json(const Json& entry) {
  if (!entry.is_object() || !entry.contains("type") || !entry.contains("data") || !entry["type"].is_string()) {
    return std::nullopt;
  }
  const std::string& type_name = entry["type"].get_ref<const std::string&>();
  const Json& data = entry["data"];
  for (const auto& [type, name] : kTypeNames) {
    if (type_name != name) continue;
    RegistryValue value{type, {}};
    switch (type) {
      case Type::String:
      case Type::ExpandString:
      case Type::Binary:
        if (!data.is_string()) return std::nullopt;
        value.data = data.get<std::string>();
        return value;
      case Type::MultiString: {
        if (!data.is_array()) return std::nullopt;
        std::vector<std::string> texts;
        for (const auto& text : data) {
          if (!text.is_string()) return std::nullopt;
          texts.push_back(text.get<std::string>());
        }
        value.data = std::move(texts);
        return value;
      }
      case Type::Dword:
      case Type::Qword: {
        if (!data.is_number_unsigned()) return std::nullopt;
        const std::uint64_t number = data.get<std::uint64_t>();
        if (type == Type::Dword && number > 0xFFFF'FFFFu) return std::nullopt;
        value.data = number;
        return value;
      }
    }
  }
  return std::nullopt;
}

Json value_to_json(const RegistryValue& value) {
  Json entry = Json::object();
  for (const auto& [type, name] : kTypeNames)
    if (type == value.type) entry["type"] = name;
  std::visit([&](const auto& data) { entry["data"] = data; }, value.data);
  return entry;
}

std::expected<void, std::string> save(const std::filesystem::path& file, const Json& content) {
  std::string bytes;
  try {
    bytes = content.dump(2);
  } catch (const std::exception& error) {
    return std::unexpected(std::string("registry value is not text: ") + error.what());
  }
  if (auto written = security::write_atomic(file, bytes); !written) return std::unexpected(written.error().to_string());
  return {};
}

}  // namespace

std::optional<RegistryValue> Registry::read(RegistryHive hive, std::string_view key, std::string_view name) const {
  auto content = load(file_);
  if (!content) return std::nullopt;
  const Json* hive_object = member(*content, hive_name(hive));
  const Json* key_object = hive_object ? member(*hive_object, key) : nullptr;
  const Json* entry = key_object ? member(*key_object, name) : nullptr;
  if (!entry) return std::nullopt;
  return value_from_json(*entry);
}

std::optional<std::string> Registry::read_text(RegistryHive hive, std::string_view key, std::string_view name) const {
  auto value = read(hive, key, name);
  if (!value) return std::nullopt;
  std::string text;
  switch (value->type) {
    case Type::String:
    case Type::ExpandString: text = std::get<std::string>(value->data); break;
    case Type::MultiString:
      for (const auto& part : std::get<std::vector<std::string>>(value->data)) {
        text += part;
        text += '\0';
      }
      break;
    default: return std::nullopt;
  }
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::expected<void, std::string> Registry::write(RegistryHive hive, std::string_view key, std::string_view name,
                                                 const RegistryValue& value) {
  std::lock_guard lock(write_mutex);
  auto content = load(file_);
  if (!content && content.error() == Loaded::Invalid) return std::unexpected("registry file cannot be read");
  Json root = content ? std::move(*content) : Json::object();
  Json* hive_object = member(root, hive_name(hive));
  if (!hive_object) hive_object = &(root[std::string(hive_name(hive))] = Json::object());
  Json* key_object = member(*hive_object, key);
  if (!key_object) key_object = &((*hive_object)[std::string(key)] = Json::object());
  if (!key_object->is_object()) return std::unexpected("registry key is not a key");
  if (Json* existing = member(*key_object, name)) {
    *existing = value_to_json(value);
  } else {
    (*key_object)[std::string(name)] = value_to_json(value);
  }
  return save(file_, root);
}

std::expected<void, std::string> Registry::remove(RegistryHive hive, std::string_view key, std::string_view name) {
  std::lock_guard lock(write_mutex);
  auto content = load(file_);
  if (!content) {
    if (content.error() == Loaded::Missing) return {};
    return std::unexpected("registry file cannot be read");
  }
  Json* hive_object = member(*content, hive_name(hive));
  Json* key_object = hive_object ? member(*hive_object, key) : nullptr;
  if (!key_object || !key_object->is_object()) return {};
  for (auto it = key_object->begin(); it != key_object->end(); ++it) {
    if (!same_name(it.key(), name)) continue;
    key_object->erase(it);
    return save(file_, *content);
  }
  return {};
}

}  // namespace quenmar::launcher::platform
