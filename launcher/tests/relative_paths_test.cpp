/*
 * Checks how relative paths are joined under a base folder, when a file on disk counts as an
 * expected one, and which texts are absolute Windows paths. The join and Windows tests are tables
 * of text with their expected results. The matching tests share a fixture that builds a fresh
 * temporary folder before each test, and compare files in it by path, size and digest.
 */
#include "quenmar/launcher/platform/relative_paths.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <fstream>
#include <string>
#include <vector>

#include "quenmar/launcher/platform/absolute_paths.hpp"
#include "quenmar/launcher/platform/file_calls.hpp"
#include "support/fake_app.hpp"

namespace {

using quenmar::launcher::ExpectedFile;
using quenmar::launcher::file_matches_expected;
using quenmar::launcher::join_relative_path;
using quenmar::launcher::join_under_base;

constexpr const char* kAbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// The directory and FIFO cases pair this digest with size 0, because code that took either of them
// for an empty file would then accept it.
constexpr const char* kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(JoinUnderBaseTest, AppendsOneComponentPerSegment) {
  const std::filesystem::path base = "/games/gta";
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
      {"mods/skins/a.txd", {"mods", "skins", "a.txd"}},
      {"gta_sa.exe", {"gta_sa.exe"}},
      // Only '/' separates: the catalogues write nothing else.
      {"data\\x.cfg", {"data\\x.cfg"}},
  };
  for (const auto& [relative, segments] : cases) {
    std::filesystem::path expected = base;
    // One /= per segment gives a reference that does not depend on the functions under test:
    // "mods/skins/a.txd" must equal base / "mods" / "skins" / "a.txd". The two functions take base
    // and relative path in opposite order but must agree.
    for (const auto& segment : segments) expected /= segment;
    EXPECT_EQ(join_under_base(relative, base), expected) << relative;
    EXPECT_EQ(join_relative_path(base, relative), expected) << relative;
  }
}

class FileMatchesExpectedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(base_ / "mods" / "skins");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a test reads it.
    std::ofstream(base_ / "mods" / "skins" / "a.txd", std::ios::binary) << "abc";
    std::ofstream(base_ / "empty.dat", std::ios::binary);
    std::filesystem::create_directories(base_ / "folder.txd");
  }

  // Must stay declared before base_, which is initialised from its path.
  quenmar::launcher::testing::TempDir scratch_;
  const std::filesystem::path base_ = scratch_.path();
};

// Every false row differs from a true row in one field: the size, the digest, the letter case of
// the digest, or the path. The last path names a directory, the one before it a file that does not
// exist.
TEST_F(FileMatchesExpectedTest, OnlyTheRegularFileWithTheSameSizeAndDigestMatches) {
  struct Case {
    ExpectedFile expected;
    bool matches;
  };
  std::string upper = kAbcSha256;
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<Case> cases{
      {{"mods/skins/a.txd", kAbcSha256, 3}, true},    {{"empty.dat", kEmptySha256, 0}, true},
      {{"mods/skins/a.txd", kAbcSha256, 2}, false},  // the file is one byte longer
      {{"mods/skins/a.txd", kEmptySha256, 3}, false}, {{"mods/skins/a.txd", upper, 3}, false},
      {{"mods/skins/b.txd", kAbcSha256, 3}, false},   {{"folder.txd", kEmptySha256, 0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file_matches_expected(c.expected, base_), c.matches) << c.expected.path << " " << c.expected.size;
  }
}

TEST_F(FileMatchesExpectedTest, NeitherALinkNorAFifoEverMatches) {
#ifdef _WIN32
  GTEST_SKIP()
      << "Wine makes no symbolic links (CreateSymbolicLinkW succeeds and makes nothing), and Windows has no FIFOs";
#else
  std::filesystem::create_symlink(base_ / "mods" / "skins" / "a.txd", base_ / "link.txd");
  ASSERT_EQ(::mkfifo((base_ / "pipe.txd").c_str(), 0600), 0);
  // A link never counts, even to the right content.
  EXPECT_FALSE(file_matches_expected({"link.txd", kAbcSha256, 3}, base_));
  // Not a file: must be refused without waiting for a writer.
  EXPECT_FALSE(file_matches_expected({"pipe.txd", kEmptySha256, 0}, base_));
#endif
}

// Opening for append leaves the three bytes in place, so size and digest still hold. The writer
// stays open during the comparison, which therefore must not depend on having the file to itself.
TEST_F(FileMatchesExpectedTest, AFileAnotherProgramHoldsOpenForWritingStillMatches) {
  auto writer = quenmar::launcher::platform::open_file(base_ / "mods" / "skins" / "a.txd",
                                                       quenmar::launcher::platform::OpenFor::WriteAppend);
  ASSERT_TRUE(writer.has_value()) << writer.error().message;
  EXPECT_TRUE(file_matches_expected({"mods/skins/a.txd", kAbcSha256, 3}, base_));
  (void)quenmar::launcher::platform::close_file(*writer);
}

// The Windows forms of a path that names its folder from a root of its own, as text.
TEST(WindowsAbsolutePathTest, DriveOrShareWithARootInEitherForm) {
  using quenmar::launcher::platform::is_windows_absolute_path;
  for (const char* text :
       {"C:\\w", "c:/w", "C:\\", "\\\\srv\\share\\w", "\\\\srv\\share", "//srv/share/w", "\\\\srv/share\\w",
        "\\\\?\\C:\\wa-work", "\\\\?\\C:\\", "\\\\?\\UNC\\srv\\share\\w", "\\\\?\\UNC\\srv\\share"}) {
    EXPECT_TRUE(is_windows_absolute_path(text)) << text;
  }
  for (const char* text : {"",
                           "w",
                           "C:",
                           "C:w",
                           "\\w",
                           "/w",
                           "1:\\w",
                           "\\\\",
                           "\\\\srv",
                           "\\\\srv\\",
                           "\\\\srv\\\\w",
                           "\\\\.\\C:\\w",
                           "\\\\.\\pipe\\x",
                           "//?/C:/w",
                           "\\\\?\\C:",
                           "\\\\?\\C:/w",
                           "\\\\?\\w",
                           "\\\\?\\UNC\\srv",
                           "\\\\?\\UNC\\srv/share",
                           "\\\\?\\Volume{1}\\w",
                           "\\\\?\\UNC\\\\share"}) {
    EXPECT_FALSE(is_windows_absolute_path(text)) << text;
  }
  // Where the names of the folders below the root begin.
  using quenmar::launcher::platform::windows_root_length;
  const std::vector<std::pair<std::string, std::size_t>> roots{{"C:\\w", 3},
                                                               {"\\\\srv\\share\\w", 12},
                                                               {"\\\\srv\\share", 11},
                                                               {"\\\\?\\C:\\w", 7},
                                                               {"\\\\?\\UNC\\srv\\share\\w", 18}};
  // The length includes the separator after the root when there is one: "\\srv\share\w" gives 2 +
  // 3 + 1 + 5 + 1 = 12, and the same share without a folder below it gives 11.
  for (const auto& [text, length] : roots) EXPECT_EQ(windows_root_length(text), length) << text;
}

}  // namespace
