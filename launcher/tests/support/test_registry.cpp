#include "test_registry.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <atomic>

#include "quenmar/security/unicode_text.hpp"
#endif

namespace quenmar::launcher::testing {

namespace fs = std::filesystem;
using platform::RegistryHive;
using platform::RegistryView;

#ifdef _WIN32
namespace {

HKEY create_private(const std::wstring& path) {
  HKEY key = nullptr;
  LSTATUS status = ERROR_KEY_DELETED;
  // The shared parent key goes with the last test that ends; one ending while this key is being
  // made can remove the parent between its opening and the making of this key below it (error
  // 1018): the next try makes the parent anew.
  for (int attempt = 0; attempt < 100 && status == ERROR_KEY_DELETED; ++attempt) {
    status = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                             nullptr, &key, nullptr);
  }
  if (status != ERROR_SUCCESS) ADD_FAILURE() << "private registry key not created: Windows error " << status;
  return key;
}

}  // namespace
#endif

TestRegistry::TestRegistry(const fs::path& folder) : registry_(folder / "registry.json") {
  previous_user_file_ = platform::user_registry().file();
  platform::user_registry().set_file(registry_.file());
#ifdef _WIN32
  static std::atomic<unsigned> made{0};
  private_key_ = L"Software\\QuenmarTests\\" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++made);
  // Both are opened before either hive is redirected: the second would land inside the first.
  HKEY user = create_private(private_key_ + L"\\HKEY_CURRENT_USER");
  HKEY machine = create_private(private_key_ + L"\\HKEY_LOCAL_MACHINE");
  if (user != nullptr && machine != nullptr) {
    EXPECT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, user), ERROR_SUCCESS);
    EXPECT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine), ERROR_SUCCESS);
  }
  // The redirection holds handles of its own.
  if (user != nullptr) RegCloseKey(user);
  if (machine != nullptr) RegCloseKey(machine);
#endif
}

TestRegistry::~TestRegistry() {
  platform::user_registry().set_file(previous_user_file_);
#ifdef _WIN32
  RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
  RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
  RegDeleteTreeW(HKEY_CURRENT_USER, private_key_.c_str());
  // Fails while another test's key is still there.
  RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\QuenmarTests");
#endif
}

void TestRegistry::seed(RegistryHive hive, std::string_view key, std::string_view name,
                        const platform::RegistryValue& value, RegistryView view) {
  auto written = registry_.write(hive, key, name, value, true, view);
  ASSERT_TRUE(written) << key << "\\" << name << ": " << written.error().message;
}

#ifdef _WIN32
std::optional<TestRegistry::Raw> TestRegistry::raw(RegistryHive hive, std::string_view key, std::string_view name,
                                                   RegistryView view) const {
  HKEY root = hive == RegistryHive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  const std::wstring key_name = security::utf8_to_wide(key), value_name = security::utf8_to_wide(name);
  HKEY opened = nullptr;
  const REGSAM access = KEY_QUERY_VALUE | (view == RegistryView::Registry32 ? KEY_WOW64_32KEY : 0);
  if (RegOpenKeyExW(root, key_name.c_str(), 0, access, &opened) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0, size = 0;
  std::optional<Raw> raw;
  if (RegQueryValueExW(opened, value_name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    raw = Raw{type, std::vector<std::uint8_t>(size)};
    if (RegQueryValueExW(opened, value_name.c_str(), nullptr, &type, raw->data.data(), &size) == ERROR_SUCCESS) {
      raw->data.resize(size);
    } else {
      raw.reset();
    }
  }
  RegCloseKey(opened);
  return raw;
}
#endif

}  // namespace quenmar::launcher::testing
