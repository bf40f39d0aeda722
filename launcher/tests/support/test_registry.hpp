// The registry a test works on, also as the process's user_registry() while it lives.
//
// Here it is the JSON store in the given folder ("registry.json", where the launcher's start-up
// would put it). On Windows it is the real registry, with the current user's and the machine's
// hives of this process redirected to keys of its own under
// HKEY_CURRENT_USER\Software\QuenmarTests\<pid>-<n>, deleted at the end: the tests running side
// by side share one registry there, and the launcher's code still calls the real hives. One at a
// time in a process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quenmar/launcher/platform/registry.hpp"

namespace quenmar::launcher::testing {

class TestRegistry {
 public:
  explicit TestRegistry(const std::filesystem::path& folder);
  ~TestRegistry();
  TestRegistry(const TestRegistry&) = delete;
  TestRegistry& operator=(const TestRegistry&) = delete;

  platform::Registry& get() { return registry_; }
  const platform::Registry& get() const { return registry_; }

  // A value as another program leaves it (the SA-MP client, a 32-bit program, in the 32-bit view).
  void seed(platform::RegistryHive hive, std::string_view key, std::string_view name,
            const platform::RegistryValue& value, platform::RegistryView view = platform::RegistryView::Default);

#ifdef _WIN32
  // A value's type (REG_SZ, ...) and data exactly as the registry holds them.
  struct Raw {
    unsigned long type = 0;
    std::vector<std::uint8_t> data;
  };
  std::optional<Raw> raw(platform::RegistryHive hive, std::string_view key, std::string_view name,
                         platform::RegistryView view = platform::RegistryView::Default) const;
#endif

 private:
  platform::Registry registry_;
  std::filesystem::path previous_user_file_;
#ifdef _WIN32
  std::wstring private_key_;
#endif
};

}  // namespace quenmar::launcher::testing
