#include "quenmar/launcher/platform/file_version.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "fixtures/pe/pe_builder.hpp"
#include "support/fake_app.hpp"

namespace quenmar::launcher::platform {
namespace {

namespace fs = std::filesystem;
namespace fx = quenmar::testing::pe;

const fs::path kFixtures = fs::path(QUENMAR_SOURCE_DIR) / "security-core/tests/fixtures/pe";

class FileVersionTest : public ::testing::Test {
 protected:
  void write(const fs::path& name, const fx::Bytes& bytes) {
    std::ofstream out(dir_ / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  testing::TempDir scratch_;
  const fs::path dir_ = scratch_.path();
};

#ifdef _WIN32
constexpr const char* kNoLinksOrFifos =
    "Wine makes no symbolic links (CreateSymbolicLinkW succeeds and makes nothing), and Windows has no FIFOs";
#endif

TEST_F(FileVersionTest, ReadsTheFileVersionOfLinkedDlls) {
  struct Case {
    const char* file;
    FileVersion expected;
  };
  for (const Case& c : {Case{"version-14.40.33810.0-x64.dll", {14, 40, 33810, 0}},
                        // Its product version is 9.8.7.6: the file version is what counts.
                        Case{"version-1.2.3.4-product-9.8.7.6-x86.dll", {1, 2, 3, 4}},
                        Case{"version-65535.1.65534.2-x64.dll", {65535, 1, 65534, 2}}}) {
    EXPECT_EQ(read_file_version(kFixtures, c.file), FileVersionResult(c.expected)) << c.file;
  }
}

TEST_F(FileVersionTest, FollowsLinksToFiles) {
#ifdef _WIN32
  GTEST_SKIP() << kNoLinksOrFifos;
#endif
  fs::create_symlink(kFixtures / "version-14.40.33810.0-x64.dll", dir_ / "msvcp140.dll");
  EXPECT_EQ(read_file_version(dir_, "msvcp140.dll"), FileVersionResult(FileVersion{14, 40, 33810, 0}));
}

TEST_F(FileVersionTest, FilesWithoutAUsableVersionGiveNoVersion) {
  const std::string text = "MZ is how this text begins, but it is no image\n";
  write("notes.txt", fx::Bytes(text.begin(), text.end()));
  write("empty.dll", {});
  std::ifstream in(kFixtures / "version-14.40.33810.0-x64.dll", std::ios::binary);
  fx::Bytes truncated{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_GT(truncated.size(), 1000u);
  truncated.resize(truncated.size() / 2);
  write("truncated.dll", truncated);
  fx::VersionLayout layout;
  fx::Bytes oversized = fx::image_with_version({}, &layout);
  fx::put32(oversized, layout.data_entry + 4, 1'048'577);
  write("oversized.dll", oversized);
  fs::copy_file(kFixtures / "no-version-x64.dll", dir_ / "no-version.dll");

  for (const char* name : {"notes.txt", "empty.dll", "truncated.dll", "oversized.dll", "no-version.dll"}) {
    EXPECT_EQ(read_file_version(dir_, name), FileVersionResult(NoVersion{})) << name;
  }
}

TEST_F(FileVersionTest, AFileTooLargeToHoldGivesNoVersion) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no limit of a process's address space to set for this";
#else
  // A sparse 64 GiB file that begins like an image, read with the address space capped at
  // 1 GiB: the answer is still one of the outcomes, never an exception.
  {
    std::ofstream out(dir_ / "huge.dll", std::ios::binary);
    out << "MZ";
  }
  fs::resize_file(dir_ / "huge.dll", std::uintmax_t{64} << 30);
  const auto read_capped = [folder = dir_] {
    rlimit cap{};
    cap.rlim_cur = cap.rlim_max = rlim_t{1} << 30;
    ::setrlimit(RLIMIT_AS, &cap);
    const bool no_version = read_file_version(folder, "huge.dll") == FileVersionResult(NoVersion{});
    std::_Exit(no_version ? 0 : 1);
  };
  EXPECT_EXIT(read_capped(), ::testing::ExitedWithCode(0), "");
#endif
}

TEST_F(FileVersionTest, AnythingButAFileGivesNotAFile) {
  fs::create_directory(dir_ / "d3dx9_43.dll");
  for (const char* name : {"missing.dll", "d3dx9_43.dll"}) {
    EXPECT_EQ(read_file_version(dir_, name), FileVersionResult(NotAFile{})) << name;
  }
  EXPECT_EQ(read_file_version(dir_ / "no-such-folder", "x.dll"), FileVersionResult(NotAFile{}));
}

TEST_F(FileVersionTest, ADanglingLinkAndAFifoAreNoFiles) {
#ifdef _WIN32
  GTEST_SKIP() << kNoLinksOrFifos;
#else
  fs::create_symlink(dir_ / "gone.dll", dir_ / "dangling.dll");
  ASSERT_EQ(::mkfifo((dir_ / "pipe.dll").c_str(), 0600), 0);
  for (const char* name : {"dangling.dll", "pipe.dll"}) {
    EXPECT_EQ(read_file_version(dir_, name), FileVersionResult(NotAFile{})) << name;
  }
#endif
}

TEST(FileVersionText, PrintsDecimalAndComparesFromMajorToRevision) {
  EXPECT_EQ(to_string(FileVersion{14, 40, 33810, 0}), "14.40.33810.0");
  EXPECT_EQ(to_string(FileVersion{65535, 0, 1, 65534}), "65535.0.1.65534");
  EXPECT_LT((FileVersion{14, 29, 65535, 65535}), (FileVersion{14, 30, 0, 0}));
  EXPECT_LT((FileVersion{9, 0, 0, 1}), (FileVersion{10, 0, 0, 0}));
  EXPECT_LT((FileVersion{14, 40, 33810, 0}), (FileVersion{14, 40, 33810, 1}));
  EXPECT_EQ((FileVersion{1, 2, 3, 4}), (FileVersion{1, 2, 3, 4}));
}

}  // namespace
}  // namespace quenmar::launcher::platform
