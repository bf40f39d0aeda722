#include "quenmar/launcher/platform/test_settings.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "quenmar/launcher/platform/environment.hpp"
#include "quenmar/launcher/platform/test_signatures.hpp"
#include "quenmar/shell/core.hpp"

namespace quenmar::launcher {

namespace {

std::mutex settings_mutex;
std::shared_ptr<const TestSettings> current;

#ifdef QUENMAR_TEST_ENDPOINTS

std::optional<std::string> set_text(std::string_view name) {
  auto text = platform::environment_text(name);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// from_chars: the player's locale may have a decimal comma.
std::optional<double> number(std::string_view name) {
  auto text = set_text(name);
  if (!text) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

TestSettings read_environment() {
  TestSettings settings;
  settings.server = set_text(kTestServerVariable);
  if (auto scale = number(kTestTimeoutScaleVariable); scale && *scale > 0.0 && *scale <= 1.0)
    settings.timeout_scale = scale;
  settings.game_server = set_text(kTestGameServerVariable);
  settings.component_catalog = set_text(kTestComponentCatalogVariable);
  if (auto rate = number(kTestClockRateVariable); rate && *rate > 0) settings.clock_rate = rate;
  settings.virtual_time = platform::environment_text(kTestVirtualTimeVariable) == "1";
  settings.crash_log = platform::environment_text(kTestCrashLogVariable);
  if (auto at = platform::environment_text(kTestCrashAtVariable))
    settings.crash_at = std::strtol(at->c_str(), nullptr, 10);
  settings.package_crash = platform::environment_text(kTestPackageCrashVariable).value_or("");
  settings.other_volume = set_text(kTestOtherVolumeVariable);
  settings.files_in_use = set_text(kTestFilesInUseVariable);
  settings.runtime_checks = set_text(kTestRuntimeChecksVariable);
  settings.presence_log = set_text(kTestPresenceLogVariable);
  settings.discord_folder = set_text(kTestDiscordFolderVariable);
  settings.signatures = set_text(kTestSignaturesVariable);
  settings.elevation = platform::environment_text(kTestElevationVariable);
  settings.windows_directory = platform::environment_path(kTestWindowsDirectoryVariable);
  settings.registry_root = platform::environment_path(kTestRegistryRootVariable);
  settings.user_profile = platform::environment_path(kTestUserProfileVariable);
  return settings;
}

// The hooks that hold for the whole process, whatever part of it runs.
void plug_in(const TestSettings& settings) {
  if (settings.signatures) platform::use_signature_list(*settings.signatures);
  if (settings.user_profile) shell::set_profile_folder(*settings.user_profile);
}

#endif

}  // namespace

std::shared_ptr<const TestSettings> test_settings() {
  {
    std::lock_guard lock(settings_mutex);
    if (current) return current;
  }
  load_test_settings();
  std::lock_guard lock(settings_mutex);
  return current;
}

void load_test_settings() {
#ifdef QUENMAR_TEST_ENDPOINTS
  auto settings = std::make_shared<const TestSettings>(read_environment());
  plug_in(*settings);
#else
  auto settings = std::make_shared<const TestSettings>();
#endif
  std::lock_guard lock(settings_mutex);
  current = std::move(settings);
}

}  // namespace quenmar::launcher
