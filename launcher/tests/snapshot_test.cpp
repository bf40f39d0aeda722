/*
 * Pins the JSON text of a launcher snapshot, the rule for comparing Windows paths, and how a
 * stored snapshot is brought up to date from changed settings. checked_snapshot supplies a filled
 * state that the tests write out directly or place behind a GuardedRw lock, then compare with what
 * comes back. The path rule and the refresh belong together: security results and version details
 * survive only while the chosen folder counts as the same one. For that reason the refresh table
 * repeats some spellings from the path table.
 */
#include "quenmar/launcher/state/snapshot.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/unconvertible_path.hpp"

namespace st = quenmar::launcher::state;
namespace fs = std::filesystem;
using st::LauncherSettings;
using st::LauncherSnapshot;

namespace {

// A snapshot as it stands after a scan, a package check and a server query.
LauncherSnapshot checked_snapshot(const char* installation) {
  LauncherSettings settings;
  settings.installation = fs::path(installation);
  settings.nickname = "Juan";
  // initial_snapshot takes the folder and nickname from the settings and leaves the rest
  // unchecked; the lines below fill in what the checks would have found.
  LauncherSnapshot snapshot = st::initial_snapshot(settings);
  snapshot.server = {"online", 12, 100, 45, "0.3.7"};
  // Reaching into the optional is valid only because an installation was set above.
  snapshot.installation->game_version = "1.0";
  snapshot.installation->client_version = "0.3.7-R5";
  // The security fields all get values unlike those of a fresh snapshot, so both keeping and
  // resetting them can be seen by comparison.
  snapshot.security.state = "failed";
  snapshot.security.manifest_version = 42;
  snapshot.security.last_scan = "2026-01-02T03:04:05Z";
  snapshot.security.detection = st::DetectionInfo{"QM-1A2B", "FILE_INTEGRITY", "Se encontró un archivo modificado."};
  return snapshot;
}

}  // namespace

TEST(SnapshotJson, InitialSnapshotWritesEveryOptionalFieldAsNull) {
  // Absent values are written as null and their keys stay. A missing installation or detection is
  // one null, not an object full of nulls. The text is compact, with no spaces or line breaks.
  EXPECT_EQ(st::serialize_launcher_snapshot(st::initial_snapshot(LauncherSettings{})),
            R"({"server":{"state":"checking","players":null,"maxPlayers":null,"pingMs":null,"version":null},)"
            R"("installation":null,)"
            R"("security":{"state":"unknown","manifestVersion":null,"lastScan":null,"detection":null},)"
            R"("nickname":"Player",)"
            R"("preferences":{"startMinimized":false,"autoUpdate":true,"closeAfterLaunch":false,)"
            R"("discordPresence":true,"performanceMode":false,"performanceOptions":31}})");
}

TEST(SnapshotJson, FilledSnapshotKeepsDeclaredOrderAndRawUtf8) {
  LauncherSnapshot snapshot = checked_snapshot("C:\\Juegos\\GTA");
  // The largest unsigned 64-bit number: a signed type or a double on the way to the text could not
  // hold it exactly.
  snapshot.security.manifest_version = 18446744073709551615ull;
  // The message piece is an ordinary literal among raw ones because \xC3\xB3 has to work as an
  // escape. These are the two UTF-8 bytes of ó, which must appear unescaped.
  EXPECT_EQ(st::serialize_launcher_snapshot(snapshot),
            R"({"server":{"state":"online","players":12,"maxPlayers":100,"pingMs":45,"version":"0.3.7"},)"
            R"("installation":{"path":"C:\\Juegos\\GTA","gameVersion":"1.0","clientVersion":"0.3.7-R5"},)"
            R"("security":{"state":"failed","manifestVersion":18446744073709551615,)"
            R"("lastScan":"2026-01-02T03:04:05Z","detection":{"detectionId":"QM-1A2B","category":"FILE_INTEGRITY",)"
            "\"message\":\"Se encontr\xC3\xB3 un archivo modificado.\"}},"
            R"("nickname":"Juan",)"
            R"("preferences":{"startMinimized":false,"autoUpdate":true,"closeAfterLaunch":false,)"
            R"("discordPresence":true,"performanceMode":false,"performanceOptions":31}})");
}

TEST(SnapshotJson, PathThatIsNotUtf8FailsTheWriting) {
  LauncherSnapshot snapshot = checked_snapshot("C:\\Juegos");
  // Replaced after the snapshot is built, so the path is the one thing that cannot be written. The
  // error here is a sentence, unlike the code the settings writer gives.
  snapshot.installation->path = quenmar::launcher::testing::path_without_utf8_text();
  EXPECT_EQ(st::serialize_launcher_snapshot(snapshot),
            std::unexpected(std::string("path contains invalid UTF-8 characters")));
}

TEST(WindowsPathsEqual, ComponentsCompareWithTheWindowsRules) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Slash and backslash count alike, and repeated or trailing separators are ignored. A `.` is
  // dropped except at the start, so `C:\.\Juegos\.\GTA\.` equals `C:\Juegos\GTA`, but `.\GTA` is
  // not `GTA`. Case is ignored for the drive letter only. `..` is not resolved, `C:Juegos` lacks
  // the root, and a `\\?\` prefix makes a different path.
  const std::vector<Case> cases = {
      {R"(C:\Juegos\GTA)", R"(C:\Juegos\GTA)", true},
      {R"(C:\Juegos\GTA)", R"(C:/Juegos/GTA)", true},
      {R"(C:\Juegos\GTA)", R"(C:\Juegos\GTA\)", true},
      {R"(C:\Juegos\GTA)", R"(C:\\Juegos\\\GTA\\)", true},
      {R"(C:\Juegos\GTA)", R"(c:\Juegos\GTA)", true},
      {R"(C:\Juegos\GTA)", R"(C:\.\Juegos\.\GTA\.)", true},
      {R"(C:\Juegos\GTA)", R"(C:\juegos\GTA)", false},
      {R"(C:\Juegos\GTA)", R"(\\?\C:\Juegos\GTA)", false},
      {R"(\\?\C:\Juegos\GTA)", R"(\\?\c:\Juegos\GTA\)", true},
      {R"(C:\Juegos\GTA)", R"(D:\Juegos\GTA)", false},
      {R"(C:\Juegos\GTA)", R"(C:Juegos\GTA)", false},
      {R"(C:\Juegos\GTA)", R"(C:\Juegos\..\Juegos\GTA)", false},
      {R"(C:\Juegos\GTA)", R"(C:\Juegos\GTA SA)", false},
      {R"(\\servidor\juegos\GTA)", R"(\\servidor\juegos/GTA/)", true},
      {R"(\\servidor\juegos\GTA)", R"(\\SERVIDOR\juegos\GTA)", false},
      {R"(\\servidor\juegos\GTA)", R"(\\?\UNC\servidor\juegos\GTA)", false},
      {R"(.\GTA)", R"(GTA)", false},
      {R"(Juegos\.\GTA)", R"(Juegos\GTA)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(st::windows_paths_equal(c.a, c.b), c.equal);
    // The order of the arguments must not change the answer, so each row is also tried swapped.
    EXPECT_EQ(st::windows_paths_equal(c.b, c.a), c.equal);
  }
}

TEST(RefreshSnapshot, KeepsServerAlwaysAndSecurityOnlyForTheSameFolder) {
  struct Case {
    const char* name;
    std::optional<const char*> stored;  // installation of the stored snapshot
    std::optional<const char*> chosen;  // installation in the settings afterwards
    bool keeps_security;
  };
  // No folder before and none after counts as the same folder, so security is kept. Gaining or
  // losing a folder counts as a change.
  const std::vector<Case> cases = {
      {"same spelling", "C:\\Juegos\\GTA", "C:\\Juegos\\GTA", true},
      {"other spelling, same path", "C:\\Juegos\\GTA", "c:/Juegos/GTA/", true},
      {"folder name in other case", "C:\\Juegos\\GTA", "C:\\juegos\\GTA", false},
      {"long-path prefix", "C:\\Juegos\\GTA", "\\\\?\\C:\\Juegos\\GTA", false},
      {"another folder", "C:\\Juegos\\GTA", "D:\\GTA", false},
      {"folder removed", "C:\\Juegos\\GTA", std::nullopt, false},
      {"folder chosen", std::nullopt, "C:\\Juegos\\GTA", false},
      {"still none", std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // checked_snapshot needs some path, so rows without a stored folder pass a filler and then
    // drop the installation. The filled security fields remain, which lets those rows show whether
    // they are kept.
    LauncherSnapshot stored = checked_snapshot(c.stored.value_or("C:\\x"));
    if (!c.stored) stored.installation.reset();
    st::GuardedRw<LauncherSnapshot> snapshot{"SNAPSHOT_LOCK_FAILED", stored};

    LauncherSettings changed;
    if (c.chosen) changed.installation = fs::path(*c.chosen);
    // Nickname and preferences change in each row, which shows that they follow the settings
    // whether or not the folder stays the same.
    changed.nickname = "Pedro";
    changed.preferences.close_after_launch = true;
    st::GuardedRw<LauncherSettings> settings{"SETTINGS_LOCK_FAILED", changed};

    auto refreshed = st::refresh_snapshot_from_settings(settings, snapshot);
    ASSERT_TRUE(refreshed.has_value());
    EXPECT_EQ(*refreshed, **snapshot.read()) << "the answer is what was stored";

    EXPECT_EQ(refreshed->server, stored.server);
    EXPECT_EQ(refreshed->nickname, "Pedro");
    EXPECT_EQ(refreshed->preferences, changed.preferences);
    ASSERT_EQ(refreshed->installation.has_value(), c.chosen.has_value());
    // Equal paths may still be spelled differently: the second row keeps its security results but
    // must now show `c:/Juegos/GTA/`, not the stored spelling.
    if (c.chosen) {
      EXPECT_EQ(refreshed->installation->path, fs::path(*c.chosen)) << "shown as the settings hold it";
    }

    if (c.keeps_security) {
      EXPECT_EQ(refreshed->security, stored.security);
      if (c.chosen) {
        EXPECT_EQ(refreshed->installation->game_version, "1.0");
        EXPECT_EQ(refreshed->installation->client_version, "0.3.7-R5");
      }
    } else {
      // A changed folder returns state, last scan and detection to their defaults. The manifest
      // version 42 stays; clearing it along with the rest would fail here.
      st::SecurityStatus reset;
      reset.manifest_version = 42;
      EXPECT_EQ(refreshed->security, reset);
      if (c.chosen) {
        EXPECT_EQ(refreshed->installation->game_version, std::nullopt);
        EXPECT_EQ(refreshed->installation->client_version, std::nullopt);
      }
    }
  }
}

TEST(RefreshSnapshot, PoisonedLocksGiveTheirCodesAndChangeNothing) {
  const LauncherSnapshot stored = checked_snapshot("C:\\Juegos\\GTA");
  {
    st::GuardedRw<LauncherSettings> settings{"SETTINGS_LOCK_FAILED"};
    st::GuardedRw<LauncherSnapshot> snapshot{"SNAPSHOT_LOCK_FAILED", stored};
    settings.poison();
    EXPECT_EQ(st::refresh_snapshot_from_settings(settings, snapshot),
              std::unexpected(std::string("SETTINGS_LOCK_FAILED")));
    // Only the settings lock was poisoned, so the snapshot can still be read and compared with the
    // original.
    EXPECT_EQ(**snapshot.read(), stored);
  }
  {
    st::GuardedRw<LauncherSettings> settings{"SETTINGS_LOCK_FAILED"};
    st::GuardedRw<LauncherSnapshot> snapshot{"SNAPSHOT_LOCK_FAILED", stored};
    snapshot.poison();
    // The settings can be read here, so the error must be the code of the snapshot lock. The
    // stored content can no longer be compared, because reading goes through that same lock.
    EXPECT_EQ(st::refresh_snapshot_from_settings(settings, snapshot),
              std::unexpected(std::string("SNAPSHOT_LOCK_FAILED")));
    EXPECT_EQ(st::get_launcher_snapshot(snapshot), std::unexpected(std::string("SNAPSHOT_LOCK_FAILED")));
    // The settings read lock was given back.
    EXPECT_TRUE(settings.write().has_value());
  }
}

TEST(GetLauncherSnapshot, AnswersAnIndependentCopy) {
  // The detection message sits deep inside the snapshot, in an optional within the security part.
  // Changing it under the lock after the copy was taken shows that the copy shares nothing with
  // the stored value at that depth.
  st::GuardedRw<LauncherSnapshot> snapshot{"SNAPSHOT_LOCK_FAILED", checked_snapshot("C:\\Juegos\\GTA")};
  auto copy = st::get_launcher_snapshot(snapshot);
  ASSERT_TRUE(copy.has_value());
  (*snapshot.write())->security.detection->message = "otro";
  EXPECT_EQ(copy->security.detection->message, "Se encontró un archivo modificado.");
}
