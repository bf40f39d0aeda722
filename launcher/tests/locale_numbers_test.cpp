// Numbers in our texts under the player's locale. The window's start-up (gtk_init_check) sets
// the process's locale from the environment, and for our players that is Spanish, whose decimal
// mark is a comma: whatever reads or writes a number through the C locale then goes wrong.
#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#ifdef QUENMAR_HAVE_GTK
#include <gtk/gtk.h>
#include <locale.h>
#endif

#include "fixtures/envelope/test_signer.hpp"
#include "quenmar/launcher/api/endpoints.hpp"
#include "quenmar/launcher/api/http.hpp"
#include "quenmar/launcher/logging/logging.hpp"
#include "quenmar/security/canonical_json.hpp"
#include "quenmar/security/envelope.hpp"
#include "quenmar/security/scan_cache.hpp"
#include "quenmar/security/strict_json.hpp"
#include "quenmar/shell/shell.hpp"
#include "quenmar/security/file_services.hpp"
#include "support/fake_app.hpp"

namespace quenmar::launcher {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr const char* kSpanish = "es_ES.UTF-8";

void set_variable(const char* name, const char* value) {
  testing::set_environment(name, *value == '\0' ? std::nullopt : std::optional<std::string>(value));
}

std::string shortest(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end);
}

// Every way a number goes into or out of our texts, each as the text it gives.
std::vector<std::string> numbers_in_our_texts(const fs::path& scratch) {
  std::vector<std::string> out;
  // The strict reader of state files, caches and signed documents.
  auto parsed = security::parse_strict_json(R"({"x": 1.5, "y": 2.25e1, "z": -0.125, "tiny": 1e-400, "n": 3})");
  out.push_back(parsed ? parsed->dump() : "refused: " + parsed.error().message);
  // The canonical form signed documents are compared in, and a signed document itself.
  for (const char* text : {R"({"ratio":1.5,"version":3})", R"([1e21,0.000001,123.456,-2.5e-7,1e-7])"}) {
    auto value = security::parse_strict_json(text);
    auto canonical = value ? security::canonical_json(*value) : std::unexpected(value.error());
    out.push_back(canonical ? *canonical : "refused: " + canonical.error().message);
  }
  const security::testing::TestSigner signer{3};
  const security::TrustedKeys keys{{"k", *security::Ed25519PublicKey::from_bytes(signer.public_key())}};
  auto checked = security::check_envelope(keys, signer.envelope(R"({"ratio":1.5,"version":3})", "k"));
  out.push_back(checked ? "signed: " + checked->value.dump() : "signed: refused");
  // The page's events and requests.
  out.push_back(shell::Json{{"progress", 0.75}, {"rate", 1e-3}}.dump());
  out.push_back(shortest(shell::Json::parse(R"({"p": 0.75})")["p"].get<double>()));
  // A log line with a fraction, and its time stamp's microseconds.
  const auto at = std::chrono::sys_days(std::chrono::year(2025) / 3 / 14) + std::chrono::hours(10) +
                  std::chrono::microseconds(11'345'678);
  out.push_back(logging::format_line(at, logging::Level::Info, "quenmar_launcher", "m", {{"ratio", 0.25}}));
  // The scan cache's file, written and read back.
  security::ScanCache cache;
  cache.record(*security::normalize_game_path("samp.dll"), {4, 1700000000123, security::FileId{9}}, 7,
               std::string(64, 'a'), 1700000001000);
  const fs::path cache_file = scratch / "scan-cache.json";
  out.push_back(cache.save(cache_file) ? security::read_regular_file(cache_file, 1 << 20).value_or("not read")
                                       : "not saved");
  auto loaded = security::ScanCache::load(cache_file);
  out.push_back(loaded && loaded->entries() == cache.entries() ? "read back" : "not read back");
#ifdef QUENMAR_TEST_ENDPOINTS
  // The test builds' time-out scale, read from the environment.
  set_variable("QUENMAR_TEST_TIMEOUT_SCALE", "0.5");
  out.push_back(shortest(api::timeout_scale()));
  set_variable("QUENMAR_TEST_TIMEOUT_SCALE", "");
#endif
  return out;
}

#ifdef QUENMAR_HAVE_GTK
// The Spanish locale, generated into `folder` (found there through LOCPATH) when the system
// lacks it; false when it can be neither found nor made.
bool spanish_locale_available(const fs::path& folder, std::string& why) {
  if (locale_t found = ::newlocale(LC_ALL_MASK, kSpanish, nullptr)) {
    ::freelocale(found);
    return true;
  }
  const std::string command = "localedef -i es_ES -f UTF-8 '" + (folder / kSpanish).string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) {
    why = "es_ES.UTF-8 is not installed and localedef could not make it (package locales)";
    return false;
  }
  set_variable("LOCPATH", folder.c_str());
  if (locale_t made = ::newlocale(LC_ALL_MASK, kSpanish, nullptr)) {
    ::freelocale(made);
    return true;
  }
  why = "the es_ES.UTF-8 that localedef made cannot be loaded";
  return false;
}
#endif

// Sets the player's Spanish locale the way the launcher's start-up does; false (with the reason)
// when this machine cannot give it.
bool enter_spanish_locale(const fs::path& scratch, std::string& why) {
#ifdef QUENMAR_HAVE_GTK
  if (!spanish_locale_available(scratch, why)) return false;
  // The window's start-up: gtk_init_check takes the locale from the environment before it looks
  // for a display, so it sets it here too, with or without one.
  set_variable("LC_ALL", kSpanish);
  (void)gtk_init_check(nullptr, nullptr);
#else
  (void)scratch;
  bool set = false;
  for (const char* name : {kSpanish, "es-ES", "Spanish_Spain.1252", "Spanish"}) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      set = true;
      break;
    }
  }
  if (!set) {
    why = "no Spanish locale on this system";
    return false;
  }
#endif
  const char* mark = std::localeconv()->decimal_point;
  if (mark == nullptr || std::string(mark) != ",") {
    why = "the Spanish locale in force has no decimal comma";
    return false;
  }
  return true;
}

TEST(NumbersUnderThePlayersLocale, ReadAndWrittenAsUnderC) {
  TempDir scratch;
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  const std::vector<std::string> under_c = numbers_in_our_texts(scratch.path());
  // What they must be, so that both runs cannot agree on a wrong answer.
  ASSERT_GE(under_c.size(), 5u);
  EXPECT_EQ(under_c[0], R"({"n":3,"tiny":0.0,"x":1.5,"y":22.5,"z":-0.125})");
  EXPECT_EQ(under_c[1], R"({"ratio":1.5,"version":3})");
  EXPECT_EQ(under_c[2], R"([1e+21,0.000001,123.456,-2.5e-7,1e-7])");
  EXPECT_EQ(under_c[3], R"(signed: {"ratio":1.5,"version":3})");
  EXPECT_EQ(under_c[4], R"({"progress":0.75,"rate":0.001})");

  std::string why;
  const bool spanish = enter_spanish_locale(scratch.path(), why);
  if (!spanish) {
    std::setlocale(LC_ALL, "C");
    GTEST_SKIP() << why;
  }
  // The locale is in force: the C library's own reading stops at the point.
  EXPECT_EQ(std::strtod("1.5", nullptr), 1.0);
  const std::vector<std::string> under_spanish = numbers_in_our_texts(scratch.path());
  std::setlocale(LC_ALL, "C");
  ASSERT_EQ(under_spanish.size(), under_c.size());
  for (std::size_t i = 0; i < under_c.size(); ++i) EXPECT_EQ(under_spanish[i], under_c[i]) << "text " << i;
}

}  // namespace
}  // namespace quenmar::launcher
