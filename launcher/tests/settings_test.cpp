/*
 * Pins the exact text that launcher settings are written as, which inputs the reader takes or
 * refuses, and what a save does when a lock, a path or the old file gets in its way. The writer
 * and reader tests mostly work on strings; the SaveSettings fixture then joins both sides through
 * a real file in a temporary folder, with one lock for saving and another around the record. The
 * last group covers the separate reader for the preferences argument, which ignores unknown keys
 * where the settings reader refuses them.
 */
#include "quenmar/launcher/state/settings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quenmar/testing/fixtures.hpp"
#include "support/unconvertible_path.hpp"

namespace st = quenmar::launcher::state;
namespace fs = std::filesystem;
using st::LauncherPreferences;
using st::LauncherSettings;

namespace {

using TempFolder = quenmar::fixtures::TempDir;

using quenmar::fixtures::read_file;
using quenmar::fixtures::write_file;

// The bytes a default-constructed LauncherSettings must give: this key order, two-space indent,
// null for no installation. The save tests compare whole files with it, so it has to change
// together with a default value or a key.
const std::string kDefaultFile =
    "{\n"
    "  \"installation\": null,\n"
    "  \"nickname\": \"Player\",\n"
    "  \"startMinimized\": false,\n"
    "  \"autoUpdate\": true,\n"
    "  \"closeAfterLaunch\": false,\n"
    "  \"discordPresence\": true,\n"
    "  \"performanceMode\": false,\n"
    "  \"performanceOptions\": 31\n"
    "}";

// Fields other than the nickname keep their struct defaults. Passing "" matters too: it builds the
// record expected from `{}`, whose missing nickname reads as empty and not as "Player".
LauncherSettings defaults_with_nickname(std::string nickname) {
  LauncherSettings settings;
  settings.nickname = std::move(nickname);
  return settings;
}

}  // namespace

// ---- the writer ---------------------------------------------------------------------------

TEST(SettingsWriter, DefaultFileIsTenLinesWithoutFinalLineBreak) {
  auto text = st::serialize_settings(LauncherSettings{});
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, kDefaultFile);
  // Ten lines are joined by nine breaks; a tenth break would be one after the closing brace.
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 9);
}

TEST(SettingsWriter, EscapesOnlyWhatJsonRequiresAndKeepsUtf8Raw) {
  LauncherSettings settings;
  // The u8 literal makes the path from UTF-8 whatever the platform's narrow encoding is. Its
  // backslashes and quotes are characters JSON must escape.
  settings.installation = fs::path(u8"C:\\Juegos\\GTA \"SA\"");
  settings.nickname = "José\t\x01";
  // The values follow the key order of the file, from startMinimized to performanceOptions.
  // 4294967295 is the largest unsigned 32-bit number; passing through a signed 32-bit type would
  // not preserve it.
  settings.preferences = {true, true, true, false, true, 4294967295u};
  auto text = st::serialize_settings(settings);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "{\n"
            "  \"installation\": \"C:\\\\Juegos\\\\GTA \\\"SA\\\"\",\n"
            "  \"nickname\": \"Jos\xC3\xA9\\t\\u0001\",\n"
            "  \"startMinimized\": true,\n"
            "  \"autoUpdate\": true,\n"
            "  \"closeAfterLaunch\": true,\n"
            "  \"discordPresence\": false,\n"
            "  \"performanceMode\": true,\n"
            "  \"performanceOptions\": 4294967295\n"
            "}");
  // What is written reads back as the same record.
  EXPECT_EQ(st::parse_settings(*text), settings);
}

TEST(SettingsWriter, PathThatIsNotUtf8CannotBeWritten) {
  LauncherSettings settings;
  // A path with no UTF-8 form must give the error code, not text with substitute characters that
  // would later read back as a different folder.
  settings.installation = quenmar::launcher::testing::path_without_utf8_text();
  EXPECT_EQ(st::serialize_settings(settings), std::unexpected(std::string("SETTINGS_SERIALIZE_FAILED")));
}

// ---- the strict reader --------------------------------------------------------------------

TEST(SettingsReader, UsableFormsTakeMissingKeysOneByOne) {
  // `expected` is the complete record, so each row also checks the fields its input leaves out.
  struct Case {
    const char* name;
    std::string bytes;
    LauncherSettings expected;
  };
  LauncherSettings full;
  full.installation = fs::path("D:/Juegos/GTA");
  full.nickname = "Juan";
  // Each preference differs from its default (false, true, false, true, false, 31), so a key the
  // reader skipped would show up as a mismatch.
  full.preferences = {true, false, true, false, true, 255};
  // Array values are taken by position: `[null,"Juan",true]` fills installation, nickname and
  // startMinimized, and the other preferences keep their defaults.
  LauncherSettings array_prefix = defaults_with_nickname("Juan");
  array_prefix.preferences.start_minimized = true;

  // A missing nickname reads as empty, while missing preferences take their defaults, so `{}`
  // gives "" together with performance options 31. The object and array forms of the full record
  // must give equal results.
  const std::vector<Case> cases = {
      {"only nickname", R"({"nickname":"Juan"})", defaults_with_nickname("Juan")},
      {"empty object", "{}", defaults_with_nickname("")},
      {"whitespace around", " \t\r\n{\"nickname\" : \"Juan\"}\r\n ", defaults_with_nickname("Juan")},
      {"keys in any order, 255 kept",
       R"({"performanceOptions":255,"performanceMode":true,"discordPresence":false,"closeAfterLaunch":true,
           "autoUpdate":false,"startMinimized":true,"nickname":"Juan","installation":"D:/Juegos/GTA"})",
       full},
      {"array, all values", R"(["D:/Juegos/GTA","Juan",true,false,true,false,true,255])", full},
      {"array, trailing values missing", R"([null,"Juan",true])", array_prefix},
      {"empty array", "[]", defaults_with_nickname("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = st::parse_settings(c.bytes);
    // Stops here on a refusal, because reading the value of an empty optional below would be
    // undefined behaviour.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, c.expected);
  }
}

TEST(SettingsReader, EveryUnusableFormIsRefusedWhole) {
  // One bad part costs the whole record: the good nickname beside "theme" is not returned. Numbers
  // must be plain integers within 32 bits, so 31.0 is refused although its value is whole, and
  // 4294967296 is one too large. The NUL row passes its length of 3 explicitly, since the string
  // would otherwise end at the NUL. Eight array values are the limit, so nine fail.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"byte-order mark", "\xEF\xBB\xBF{\"nickname\":\"Juan\"}"},
      {"unknown key", R"({"nickname":"Juan","theme":"dark"})"},
      {"repeated key", R"({"nickname":"Juan","nickname":"Pedro"})"},
      {"nickname not a string", R"({"nickname":5})"},
      {"installation a boolean", R"({"installation":true})"},
      {"boolean as text", R"({"startMinimized":"true"})"},
      {"nested value", R"({"performanceMode":{}})"},
      {"fraction", R"({"performanceOptions":31.0})"},
      {"exponent", R"({"performanceOptions":3.1e1})"},
      {"negative", R"({"performanceOptions":-1})"},
      {"above u32", R"({"performanceOptions":4294967296})"},
      {"far above u64", R"({"performanceOptions":99999999999999999999999})"},
      {"trailing bytes", R"({"nickname":"Juan"} x)"},
      {"second value", "{}{}"},
      {"trailing NUL", std::string("{}\0", 3)},
      {"form feed is not whitespace", "\f{}"},
      {"not JSON", "nickname=Juan"},
      {"empty file", ""},
      {"top-level string", R"("Juan")"},
      {"invalid UTF-8 in a string", "{\"nickname\":\"Jos\xE9\"}"},
      {"array with nine values", R"([null,"Juan",true,true,true,true,true,31,1])"},
      {"array with a wrong type", R"([null,5])"},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(st::parse_settings(bytes), std::nullopt);
  }
}

TEST(SettingsReader, FileReadGivesPlayerForMissingEmptyOrUnusableFiles) {
  TempFolder folder;
  const fs::path file = folder.path() / "settings.json";

  // Where parse_settings answers nothing, read_settings has no failure result: a missing file and
  // an unusable one both come back as the default record.
  EXPECT_EQ(st::read_settings(file), LauncherSettings{}) << "missing file";

  write_file(file, R"({"installation":"C:\\Juegos","nickname":"","startMinimized":true})");
  // The expected nickname is the default "Player": an empty nickname in the file is replaced,
  // while the folder and startMinimized beside it are kept.
  LauncherSettings empty_nickname;
  empty_nickname.installation = fs::path("C:\\Juegos");
  empty_nickname.preferences.start_minimized = true;
  EXPECT_EQ(st::read_settings(file), empty_nickname);

  // Only the empty string is replaced. Three spaces count as a nickname and stay as they are.
  write_file(file, R"({"nickname":"   "})");
  EXPECT_EQ(st::read_settings(file).nickname, "   ");

  // One unknown key loses the configured folder too.
  write_file(file, R"({"installation":"C:\\Juegos","nickname":"Juan","extra":1})");
  EXPECT_EQ(st::read_settings(file), LauncherSettings{});
  EXPECT_EQ(read_file(file), R"({"installation":"C:\\Juegos","nickname":"Juan","extra":1})") << "left as it is";
}

// ---- save_settings ------------------------------------------------------------------------

class SaveSettings : public ::testing::Test {
 protected:
  // Must stay declared before `file`: members are initialised in declaration order, and `file` is
  // built from folder.path().
  TempFolder folder;
  fs::path file = folder.path() / "settings.json";
  // Holds no data (std::monostate); it exists only to let one save run at a time. Its error code
  // is the same as that of the settings lock, so a caller cannot tell from the code which of the
  // two failed.
  quenmar::launcher::state::Guarded<std::monostate> save_lock{"SETTINGS_LOCK_FAILED"};
  quenmar::launcher::state::GuardedRw<LauncherSettings> settings{"SETTINGS_LOCK_FAILED"};

  std::expected<void, std::string> save() { return st::save_settings(save_lock, settings, file); }
  // The guard from write() is a temporary that ends with the statement, so the lock is free again
  // before a following save() needs the record. Keeping it in a variable would hold the lock
  // across that call.
  void set_nickname(const std::string& nickname) { (*settings.write())->nickname = nickname; }
};

TEST_F(SaveSettings, WritesTheExactFileAndReplacesAnOldOne) {
  ASSERT_TRUE(save().has_value());
  EXPECT_EQ(read_file(file), kDefaultFile);

  set_nickname("José");
  ASSERT_TRUE(save().has_value());
  EXPECT_EQ(st::read_settings(file).nickname, "José");
  EXPECT_FALSE(fs::exists(st::invalid_settings_copy_path(file))) << "a usable file needs no copy";
}

TEST_F(SaveSettings, FailuresLeaveTheFileAsItWas) {
  write_file(file, kDefaultFile);
  // The record now differs from the file, so a save that got through by mistake would show up in
  // the comparison with kDefaultFile below.
  set_nickname("Juan");

  {
    // A lock of its own is poisoned in an inner scope, so the fixture's locks stay usable for the
    // steps that follow.
    quenmar::launcher::state::Guarded<std::monostate> poisoned_save{"SETTINGS_LOCK_FAILED"};
    poisoned_save.poison();
    EXPECT_EQ(st::save_settings(poisoned_save, settings, file), std::unexpected(std::string("SETTINGS_LOCK_FAILED")));
  }
  {
    quenmar::launcher::state::GuardedRw<LauncherSettings> poisoned{"SETTINGS_LOCK_FAILED"};
    poisoned.poison();
    EXPECT_EQ(st::save_settings(save_lock, poisoned, file), std::unexpected(std::string("SETTINGS_LOCK_FAILED")));
    // The save lock was given back: the next save can take it.
    EXPECT_TRUE(save_lock.lock().has_value());
  }
  (*settings.write())->installation = quenmar::launcher::testing::path_without_utf8_text();
  // Both fixture locks work here, so the failure comes from the path. The next check then proves
  // that none of the three failed saves touched the file.
  EXPECT_EQ(save(), std::unexpected(std::string("SETTINGS_SERIALIZE_FAILED")));
  EXPECT_EQ(read_file(file), kDefaultFile);

  (*settings.write())->installation.reset();
  // An ordinary file stands where the parent folder should be, so nothing can be created below it.
  // The installation was cleared first; otherwise the save would stop at SETTINGS_SERIALIZE_FAILED
  // and never reach the writing.
  fs::path blocked = folder.path() / "not-a-folder";
  write_file(blocked, "x");
  EXPECT_EQ(st::save_settings(save_lock, settings, blocked / "settings.json"),
            std::unexpected(std::string("SETTINGS_REPLACE_FAILED")));
}

TEST_F(SaveSettings, UnusableFileIsKeptOnceBeforeTheFirstSaveReplacesIt) {
  // The comma after the last member makes this invalid JSON, the kind of slip a hand edit leaves,
  // so the strict reader refuses the file.
  const std::string hand_edited = "{\n  \"nickname\": \"Juan\",\n  \"installation\": \"C:\\\\Juegos\",\n}";
  write_file(file, hand_edited);
  **settings.write() = st::read_settings(file);  // unusable: defaults

  // This save finds an unusable file and keeps a copy before replacing it. The nickname and folder
  // typed by hand then survive only in that copy, because the record in memory holds defaults.
  ASSERT_TRUE(save().has_value());
  EXPECT_EQ(read_file(file), kDefaultFile);
  EXPECT_EQ(read_file(st::invalid_settings_copy_path(file)), hand_edited);

  // The file is our own from now on; later saves leave the copy alone.
  set_nickname("Pedro");
  ASSERT_TRUE(save().has_value());
  EXPECT_EQ(read_file(st::invalid_settings_copy_path(file)), hand_edited);
}

TEST_F(SaveSettings, WhenTheCopyCannotBeKeptTheUnusableFileStays) {
  write_file(file, "not json");
  // A folder with something in it occupies the copy's path, so no file can be put there. The save
  // must then give up before replacing the original, whose content would otherwise be lost.
  fs::create_directories(st::invalid_settings_copy_path(file) / "occupied");
  EXPECT_EQ(save(), std::unexpected(std::string("SETTINGS_REPLACE_FAILED")));
  EXPECT_EQ(read_file(file), "not json");
}

TEST_F(SaveSettings, ConcurrentSavesLeaveOneCompleteFile) {
  LauncherSettings first = defaults_with_nickname("Primero");
  LauncherSettings second = defaults_with_nickname("Segundo");
  // The longer path gives the two texts different lengths, so leftovers of one write under the
  // other would match neither text.
  second.installation = fs::path("C:\\Juegos\\GTA San Andreas");
  second.preferences.performance_options = 63;
  const std::string first_text = *st::serialize_settings(first);
  const std::string second_text = *st::serialize_settings(second);

  // Atomic because both threads may set it; the result is checked once they have been joined.
  std::atomic<bool> failed{false};
  auto saver = [&](const LauncherSettings& mine) {
    // Storing the record and saving it are two separate steps, so a thread may save what the other
    // has just stored. Either text is therefore a correct final file, but a mixture is not.
    for (int i = 0; i < 100; ++i) {
      **settings.write() = mine;
      if (!save()) failed = true;
    }
  };
  // std::cref keeps the thread from copying its argument. The records outlive both threads, which
  // are joined before the test ends.
  std::thread a(saver, std::cref(first));
  std::thread b(saver, std::cref(second));
  a.join();
  b.join();

  EXPECT_FALSE(failed.load());
  const std::string content = read_file(file);
  EXPECT_TRUE(content == first_text || content == second_text) << content;
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(folder.path())) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<fs::path>{"settings.json"}) << "no temporary files left behind";
}

// ---- the preferences argument -------------------------------------------------------------

TEST(PreferencesArgument, ObjectAndArrayFormsWithTheirErrors) {
  // `error_part` is looked for inside the message, so the words around it are not fixed. Accepted
  // rows leave it empty, and it is not looked at for them.
  struct Case {
    const char* text;
    std::optional<LauncherPreferences> expected;  // nothing: refused
    const char* error_part = "";
  };
  // The first four booleans are required; performanceMode and performanceOptions may be left out
  // and become false and 31, hence the "4 to 6" values. Null does not count as left out. Several
  // missing fields give the first one in declared order: without startMinimized and
  // discordPresence, the error names startMinimized. In the last row 7 stands fifth, where
  // performanceMode needs a boolean.
  const std::vector<Case> cases = {
      {R"({"startMinimized":true,"autoUpdate":false,"closeAfterLaunch":true,"discordPresence":false,
           "performanceMode":true,"performanceOptions":127})",
       LauncherPreferences{true, false, true, false, true, 127}},
      {R"({"startMinimized":false,"autoUpdate":true,"closeAfterLaunch":false,"discordPresence":true,
           "theme":{"dark":[1,2,{"x":null}]},"performanceMode":true})",
       LauncherPreferences{false, true, false, true, true, 31}},
      {R"({"startMinimized":true,"autoUpdate":true,"closeAfterLaunch":true})", std::nullopt,
       "missing field `discordPresence`"},
      {R"({"autoUpdate":true,"closeAfterLaunch":true})", std::nullopt, "missing field `startMinimized`"},
      {R"({"startMinimized":true,"autoUpdate":true,"closeAfterLaunch":true,"discordPresence":1})", std::nullopt,
       "invalid type: integer `1`, expected a boolean"},
      {R"({"startMinimized":true,"autoUpdate":true,"closeAfterLaunch":true,"discordPresence":true,
           "performanceOptions":-1})",
       std::nullopt, "invalid value: integer `-1`, expected u32"},
      {R"({"startMinimized":true,"autoUpdate":true,"closeAfterLaunch":true,"discordPresence":true,
           "performanceOptions":4294967296})",
       std::nullopt, "invalid value: integer `4294967296`, expected u32"},
      {R"({"startMinimized":true,"autoUpdate":true,"closeAfterLaunch":true,"discordPresence":true,
           "performanceOptions":31.5})",
       std::nullopt, "invalid type: floating point `31.5`, expected u32"},
      {R"({"startMinimized":true,"autoUpdate":true,"closeAfterLaunch":true,"discordPresence":true,
           "performanceMode":null})",
       std::nullopt, "invalid type: null, expected a boolean"},
      {R"("all")", std::nullopt, "invalid type: string \"all\", expected struct LauncherPreferences"},
      {"null", std::nullopt, "expected struct LauncherPreferences"},
      {"[true,true,false,true]", LauncherPreferences{true, true, false, true, false, 31}},
      {"[true,true,false,true,true,7]", LauncherPreferences{true, true, false, true, true, 7}},
      {"[true,true,false]", std::nullopt, "invalid length 3, expected struct LauncherPreferences with 4 to 6"},
      {"[true,true,false,true,true,7,8]", std::nullopt,
       "invalid length 7, expected struct LauncherPreferences with 4 to 6"},
      {"[true,true,false,true,7]", std::nullopt, "expected a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The explicit string_view picks the form that parses the text itself; the call below passes a
    // JSON value instead.
    auto from_text = st::read_preferences_argument(std::string_view(c.text));
    // The dispatch hands over an already parsed value: it must read the same way.
    auto from_value = st::read_preferences_argument(nlohmann::ordered_json::parse(c.text));
    if (c.expected) {
      ASSERT_TRUE(from_text.has_value()) << from_text.error();
      EXPECT_EQ(*from_text, *c.expected);
      ASSERT_TRUE(from_value.has_value()) << from_value.error();
      EXPECT_EQ(*from_value, *c.expected);
    } else {
      ASSERT_FALSE(from_text.has_value());
      EXPECT_NE(from_text.error().find(c.error_part), std::string::npos) << from_text.error();
      ASSERT_FALSE(from_value.has_value());
      EXPECT_NE(from_value.error().find(c.error_part), std::string::npos) << from_value.error();
    }
  }
}

TEST(PreferencesArgument, RepeatedKnownKeyIsRefusedUnknownOneIgnored) {
  // Only the text form is tried here: a parsed JSON object holds one entry per key, so the
  // repetition would already be gone.
  auto repeated = st::read_preferences_argument(std::string_view(
      R"({"startMinimized":true,"autoUpdate":true,"autoUpdate":false,"closeAfterLaunch":true,"discordPresence":true})"));
  EXPECT_EQ(repeated, std::unexpected(std::string("duplicate field `autoUpdate`")));

  // Repetition matters only for known keys. The two `x` entries are skipped like a single unknown
  // key, and the required fields still count.
  auto unknown_twice = st::read_preferences_argument(std::string_view(
      R"({"x":1,"x":2,"startMinimized":true,"autoUpdate":true,"closeAfterLaunch":true,"discordPresence":true})"));
  EXPECT_TRUE(unknown_twice.has_value());
}
