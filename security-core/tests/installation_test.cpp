/*
 * Runs validate_game_installation on real folders in a temporary directory and pins both its
 * result and the wording of its refusals. Success gives the folder's final path as root, with the
 * three required paths built on it, whichever spelling or link led there. Failure names either the
 * folder itself or the first required file that does not hold.
 */
#include "quenmar/security/installation.hpp"

#include <gtest/gtest.h>

#include "quenmar/security/file_system.hpp"
#include "support/temp_dir.hpp"

namespace quenmar::security {
namespace {

namespace fs = std::filesystem;

TEST(GameInstallation, AFolderWithTheThreeExecutablesPasses) {
  testing::TempDir dir;
  for (const char* name : kRequiredGameFiles) dir.write(fs::path("Games/SA") / name, "MZ\x90");

  // The final path too, as the game folder detection answers it ("\\?\" form on Windows).
  for (const auto& given : {dir / "Games/SA", dir / "Games/./SA/", final_path(dir / "Games/SA").value()}) {
    auto installation = validate_game_installation(given);
    ASSERT_TRUE(installation.has_value()) << given << ": " << installation.error().to_string();
    // The prefix is stripped because the result must carry the plain form even when the given path
    // had the verbatim one, so all three spellings share one expected root.
    const auto root = without_verbatim_prefix(final_path(dir / "Games/SA").value());
    EXPECT_EQ(installation->root, root) << given;
    EXPECT_EQ(installation->required_files,
              (std::array<fs::path, 3>{root / "gta_sa.exe", root / "samp.exe", root / "samp.dll"}));
  }
}

TEST(GameInstallation, AFolderReachedThroughALinkIsItsTarget) {
  QUENMAR_SKIP_ON_WINDOWS(testing::kNoLinksUnderWine);
  testing::TempDir dir;
  for (const char* name : kRequiredGameFiles) dir.write(fs::path("Games/SA") / name, "MZ\x90");
  // A relative target is resolved from the folder holding the link, so this points to dir/Games/SA
  // whatever the working directory is.
  fs::create_directory_symlink("Games/SA", dir / "junction");
  auto installation = validate_game_installation(dir / "junction");
  ASSERT_TRUE(installation.has_value()) << installation.error().to_string();
  EXPECT_EQ(installation->root, fs::canonical(dir / "Games/SA"));
}

TEST(GameInstallation, FailuresNameTheFirstFileThatFails) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string message;
  };
  // Two bytes are enough to pass. A single byte counts as unreadable, while two or more wrong ones
  // count as not an executable.
  const std::pair<std::string, std::string> gta{"gta_sa.exe", "MZ"}, exe{"samp.exe", "MZ"}, dll{"samp.dll", "MZ"};
  const Case cases[] = {
      {"samp.exe and samp.dll missing", {gta}, "required game file is missing: samp.exe"},
      {"empty gta_sa.exe", {{"gta_sa.exe", ""}, exe, dll}, "required game file is unreadable: gta_sa.exe"},
      {"one-byte gta_sa.exe", {{"gta_sa.exe", "M"}, exe, dll}, "required game file is unreadable: gta_sa.exe"},
      {"ZM samp.dll", {gta, exe, {"samp.dll", "ZM\x90"}}, "required game file is not a Windows executable: samp.dll"},
      {"text samp.dll", {gta, exe, {"samp.dll", "hello"}}, "required game file is not a Windows executable: samp.dll"},
      {"folder named samp.dll", {gta, exe, {"samp.dll/inside", "MZ"}}, "required game file is missing: samp.dll"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    // Writing samp.dll/inside makes samp.dll a folder, which is reported as missing, just like an
    // absent file.
    for (const auto& [name, bytes] : c.files) dir.write(name, bytes);
    auto installation = validate_game_installation(dir.path());
    ASSERT_FALSE(installation.has_value()) << c.name;
    EXPECT_EQ(installation.error(), SecurityError::invalid_data(c.message)) << c.name;
  }
}

TEST(GameInstallation, TheFolderItselfMustExistAndBeAFolder) {
  testing::TempDir dir;
  auto missing = validate_game_installation(dir / "nowhere");
  ASSERT_FALSE(missing.has_value());
  // The system's own text of its own error number.
  EXPECT_EQ(missing.error().to_string(),
            std::string("security data is invalid: game installation: ") +
                (testing::kWindows ? "The system cannot find the file specified. (os error 2)"
                                   : "No such file or directory (os error 2)"));

  // The path is itself a file with a required name, and is refused with a fixed text that carries
  // no system error number.
  auto file = validate_game_installation(dir.write("gta_sa.exe", "MZ"));
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error(), SecurityError::invalid_data("game installation is not a directory"));
}

}  // namespace
}  // namespace quenmar::security
