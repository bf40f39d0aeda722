#include "quenmar/launcher/platform/test_registry_root.hpp"

#ifdef QUENMAR_TEST_ENDPOINTS
#include <windows.h>

#include <cstdlib>
#include <string>
#endif

namespace quenmar::launcher::platform {

void use_test_registry_root() {
#ifdef QUENMAR_TEST_ENDPOINTS
  const std::wstring variable(kTestRegistryRootVariable.begin(), kTestRegistryRootVariable.end());
  const wchar_t* root = ::_wgetenv(variable.c_str());
  if (root == nullptr || *root == L'\0') return;
  auto create = [root](const wchar_t* name) {
    HKEY key = nullptr;
    const std::wstring path = std::wstring(root) + L"\\" + name;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
      return HKEY(nullptr);
    }
    return key;
  };
  // Both are made in the real current user's hive before either hive is redirected.
  HKEY user = create(L"HKEY_CURRENT_USER");
  HKEY machine = create(L"HKEY_LOCAL_MACHINE");
  // Without both, the process keeps the real hives rather than half of them.
  if (user != nullptr && machine != nullptr) {
    RegOverridePredefKey(HKEY_CURRENT_USER, user);
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine);
  }
  // The redirection holds keys of its own.
  if (user != nullptr) RegCloseKey(user);
  if (machine != nullptr) RegCloseKey(machine);
#endif
}

}  // namespace quenmar::launcher::platform
