#include "quenmar/launcher/platform/test_registry_root.hpp"

#include <windows.h>

#include <atomic>
#include <string>

#include "registry_roots.hpp"

namespace quenmar::launcher::platform {

namespace {

// Set once at start-up and kept open for the life of the process.
std::atomic<HKEY> user_root{nullptr};
std::atomic<HKEY> machine_root{nullptr};

}  // namespace

namespace windows_registry {

HKEY root_of(RegistryHive hive) {
  if (hive == RegistryHive::CurrentUser) {
    HKEY user = user_root.load();
    return user != nullptr ? user : HKEY_CURRENT_USER;
  }
  HKEY machine = machine_root.load();
  return machine != nullptr ? machine : HKEY_LOCAL_MACHINE;
}

}  // namespace windows_registry

void use_registry_root(const std::filesystem::path& root_key) {
  const std::wstring root = root_key.native();
  if (root.empty()) return;
  auto create = [&root](const wchar_t* name) {
    HKEY key = nullptr;
    const std::wstring path = std::wstring(root) + L"\\" + name;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
      return HKEY(nullptr);
    }
    return key;
  };
  HKEY user = create(L"HKEY_CURRENT_USER");
  HKEY machine = create(L"HKEY_LOCAL_MACHINE");
  // Only the launcher's own registry calls go there: the system's libraries in this process
  // keep the real hives, which they read for their own settings. Without both roots, the
  // process keeps the real hives rather than half of them.
  if (user != nullptr && machine != nullptr) {
    user_root.store(user);
    machine_root.store(machine);
    return;
  }
  if (user != nullptr) RegCloseKey(user);
  if (machine != nullptr) RegCloseKey(machine);
}

}  // namespace quenmar::launcher::platform
