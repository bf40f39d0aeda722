#include "quenmar/launcher/platform/registry.hpp"

namespace quenmar::launcher::platform {

std::optional<std::string> RegistryValue::as_text() const {
  switch (type) {
    case RegistryType::String:
    case RegistryType::ExpandString: return text;
    case RegistryType::MultiString: {
      std::string joined;
      for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) joined += '\0';
        joined += texts[i];
      }
      return joined;
    }
    default: return std::nullopt;
  }
}

std::optional<std::uint32_t> RegistryValue::as_dword() const {
  if (type == RegistryType::Dword || type == RegistryType::DwordBigEndian) return number;
  return std::nullopt;
}

std::string_view registry_type_name(RegistryType type) {
  switch (type) {
    case RegistryType::String: return "REG_SZ";
    case RegistryType::ExpandString: return "REG_EXPAND_SZ";
    case RegistryType::MultiString: return "REG_MULTI_SZ";
    case RegistryType::Dword: return "REG_DWORD";
    case RegistryType::DwordBigEndian: return "REG_DWORD_BIG_ENDIAN";
    case RegistryType::Binary: return "REG_BINARY";
  }
  return "";
}

void Registry::set_file(std::filesystem::path file) {
  std::lock_guard lock(mutex_);
  file_ = std::move(file);
}

std::filesystem::path Registry::file() const {
  std::lock_guard lock(mutex_);
  return file_;
}

std::optional<std::string> Registry::read_text(RegistryHive hive, std::string_view key, std::string_view name,
                                               RegistryView view) const {
  auto value = read(hive, key, name, view);
  if (!value || !*value) return std::nullopt;
  auto text = (*value)->as_text();
  // Stored strings often carry their terminating NULs.
  while (text && !text->empty() && text->back() == '\0') text->pop_back();
  return text;
}

Registry& user_registry() {
  static Registry registry;
  return registry;
}

}  // namespace quenmar::launcher::platform
