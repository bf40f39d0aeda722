/*
 * Checks how text from outside becomes a game-relative path: the same folder written in different
 * ways must end in one lower-case form with forward slashes, and anything absolute, drive-like or
 * climbing upwards must be refused. The later tests build their paths through normalize_game_path
 * and look at what can be done with the result, namely extensions, ordering, joining to a root
 * folder and JSON in both directions. Refusals carry the input text, so the messages can be
 * compared exactly.
 */
#include "quenmar/security/game_path.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace quenmar::security {
namespace {

using namespace std::string_literals;

TEST(NormalizeGamePath, AcceptedInputs) {
  struct Case {
    std::string input;
    std::string normalised;
  };
  // Both slashes separate, and empty or single-dot segments vanish: "./data//default.dat" splits
  // into ".", "data", "" and "default.dat", which leaves "data/default.dat". Only a segment that
  // is exactly ".." climbs, so "..." and "a..b" stay, and spaces and trailing dots are kept.
  const Case cases[] = {
      {"GTA_SA.EXE", "gta_sa.exe"},
      {"Models\\GTA3.IMG", "models/gta3.img"},
      {"./data//default.dat", "data/default.dat"},
      {"modloader/./x/", "modloader/x"},
      {"a\\\\b\\/c", "a/b/c"},
      {"...", "..."},
      {"a..b", "a..b"},
      {"a./ x .", "a./ x ."},
      {"CON.txt", "con.txt"},
      {"Data/.Hidden/..X/Y../~1 (2).DAT", "data/.hidden/..x/y../~1 (2).dat"},
      {"a/b/", "a/b"},
      {"A/\x7f.dat", "a/\x7f.dat"},
      // Final sigma: the sigma ending 'ΟΔΟΣ' ends its word, the one in 'ΤΕΣΤ' does not.
      {"ÉCLAIR/ΟΔΟΣ/ΤΕΣΤ.DAT", "éclair/οδος/τεστ.dat"},
      // A capital sigma just before a separator ends its word even when a letter follows the
      // separator; one before '.' and a letter does not (the '.' is skipped).
      {"ΟΔΟΣ\\ΑΣ.TXT", "οδος/ασ.txt"},
      // One character may lower-case into two: capital I with dot above.
      {"\u0130MG", "i\u0307mg"},
      {"ẞ", "ß"},
      {"ＡＢＣ", "ａｂｃ"},
  };
  for (const auto& c : cases) {
    auto path = normalize_game_path(c.input);
    ASSERT_TRUE(path.has_value()) << c.input;
    EXPECT_EQ(path->text(), c.normalised) << c.input;
    // Normalising is idempotent: a stored path reads back as itself.
    EXPECT_EQ(normalize_game_path(path->text())->text(), c.normalised) << c.input;
  }
}

TEST(NormalizeGamePath, RefusedInputsKeepTheTextUnchanged) {
  // Inputs such as "./" leave no segment at all and are refused like the empty string. A colon is
  // refused anywhere, which covers drives and stream names alike. The s suffix keeps the text
  // after the zero byte; a plain literal would end at "gta".
  const std::string refused[] = {
      "",
      "/samp.dll",
      "\\samp.dll",
      "\\\\server\\share\\gta_sa.exe",
      "\\\\?\\C:\\Games\\gta_sa.exe",
      "C:/Games/gta_sa.exe",
      "C:gta_sa.exe",
      "Models/A:B/x.img",
      "a/../b",
      "..",
      "a/..",
      "../x",
      "a\\..\\b",
      "gta_sa.exe:zone",
      "gta\0sa.exe"s,
      ".",
      "./",
      ".\\.",
      "//",
  };
  for (const auto& input : refused) {
    auto path = normalize_game_path(input);
    ASSERT_FALSE(path.has_value()) << input;
    // The error holds the input as it was given, before any slash or letter case is changed.
    EXPECT_EQ(path.error(), SecurityError::invalid_game_path(input)) << input;
  }
  EXPECT_EQ(normalize_game_path("../x").error().to_string(), "path is not a safe game-relative path: ../x");
}

TEST(SecurityErrorText, EachKindHasItsPrefix) {
  EXPECT_EQ(SecurityError::io(IoError::from_os(ENOENT)).to_string(),
            "file input/output failed: No such file or directory (os error 2)");
  EXPECT_EQ(SecurityError::invalid_data("MANIFEST_EXPIRED").to_string(), "security data is invalid: MANIFEST_EXPIRED");
  EXPECT_EQ(SecurityError::invalid_game_path("C:x").kind(), SecurityError::Kind::InvalidGamePath);
}

TEST(GameRelativePath, ExtensionsAndOrder) {
  struct Case {
    const char* path;
    std::optional<std::string_view> extension;
  };
  // The extension is whatever follows the last dot of the whole path, even across a slash, so
  // "mods.old/readme" gives "old/readme". A trailing dot gives an empty extension, which is
  // distinct from having none.
  const Case cases[] = {
      {"gta_sa.exe", "exe"}, {"MOD.ASI", "asi"}, {"readme", std::nullopt}, {"mods.old/readme", "old/readme"},
      {"notes.", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(file_extension(*normalize_game_path(c.path)), c.extension) << c.path;

  // Byte order of the UTF-8 text: '.' before '/', shorter first, non-ASCII after ASCII.
  auto p = [](const char* text) { return *normalize_game_path(text); };
  EXPECT_LT(p("a.b"), p("a/b"));
  EXPECT_LT(p("data"), p("data/x"));
  // The first byte of é is 0xC3 and z is 0x7A, so the bytes must be compared as unsigned; as
  // signed values the order would turn round.
  EXPECT_LT(p("zz"), p("éa"));
}

TEST(GameRelativePath, JoinsOneSegmentAtATime) {
  auto joined = join_game_path("/games/sa", *normalize_game_path("Models\\Coll/peds.col"));
  EXPECT_EQ(joined, std::filesystem::path("/games/sa/models/coll/peds.col"));
  std::vector<std::string> parts;
  // Walking the components shows that each segment became a path element of its own; relative_path
  // leaves out the root.
  for (const auto& part : joined.relative_path()) parts.push_back(part.string());
  EXPECT_EQ(parts, (std::vector<std::string>{"games", "sa", "models", "coll", "peds.col"}));
}

TEST(GameRelativePath, JsonForms) {
  nlohmann::json written = *normalize_game_path("DATA\\Default.dat");
  EXPECT_EQ(written, "data/default.dat");
  // Reading from JSON normalises again, so a hand-edited mixed-case path still matches its stored
  // form.
  EXPECT_EQ(game_path_from_json(nlohmann::json("CLEO/x.cs"))->text(), "cleo/x.cs");
  EXPECT_EQ(game_path_from_json(nlohmann::json("../x")).error(), "path is not a safe game-relative path: ../x");
  // The reader accepts either JSON type of the library, and a value of the wrong type is reported
  // by its type name, not as a bad path.
  EXPECT_EQ(game_path_from_json(nlohmann::ordered_json(5)).error(),
            "invalid type: number, expected a game-relative path");
}

}  // namespace
}  // namespace quenmar::security
