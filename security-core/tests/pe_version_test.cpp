/*
 * Checks that the version reader turns the bytes of a PE image into one of three results: the
 * fixed version numbers, nothing, or an InvalidData error with an exact text. The bytes come from
 * stored DLLs, from a builder whose output is then patched, or from images installed on the
 * machine. They all go through one helper that flattens the nested result into a value and an
 * error text, so a test can tell "no version" from "refused". For installed images, windres
 * supplies the expected numbers.
 */
#include "quenmar/security/pe_version.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>

#include "support/temp_dir.hpp"
#include "fixtures/pe/pe_builder.hpp"
#include "fixtures/pe/real_pe_files.hpp"

namespace quenmar::security {
namespace {

namespace fx = quenmar::testing::pe;
using fx::Bytes;

// Hands over a pointer and a length, so the callers keep the bytes alive until the read has
// finished.
PeBytes view(const Bytes& b) { return {b.data(), b.size()}; }

// Built from the source directory given at compile time, so the tests find the DLLs from whatever
// working directory they are started in.
const std::filesystem::path kFixtures = std::filesystem::path(QUENMAR_SOURCE_DIR) / "security-core/tests/fixtures/pe";

// What the test expects of one image: a fixed part, none, or an error text.
struct Expected {
  // Empty both when the image has no usable version and when reading failed; only the error text
  // tells the two apart.
  std::optional<PeFixedFileInfo> info;
  std::string error;
};

// Flattens an error or an optional value into Expected. The error kind is checked here, so no test
// has to repeat it, and since EXPECT does not stop the test, the detail text is still returned and
// compared.
Expected outcome(const Bytes& bytes) {
  auto result = read_pe_fixed_file_info(view(bytes));
  if (!result) {
    EXPECT_EQ(result.error().kind(), SecurityError::Kind::InvalidData);
    return {std::nullopt, result.error().detail()};
  }
  return {*result, ""};
}

// Each pair of version parts is packed into one 32-bit word, the first part in the high half. For
// 14.40.33810.0, 14 is 0x000E and 40 is 0x0028, giving 0x000E0028, and 33810 is 0x8412, giving
// 0x84120000. The file version fills the first two words and the product version the last two. The
// parts of 65535 and 65534 show that the halves are unsigned.
TEST(PeVersion, ReadsTheFixedPartOfLinkedDlls) {
  struct Case {
    const char* file;
    PeFixedFileInfo expected;
  };
  for (const Case& c :
       {Case{"version-14.40.33810.0-x64.dll", {0x000E0028, 0x84120000, 0x000E0028, 0x84120000}},
        Case{"version-1.2.3.4-product-9.8.7.6-x86.dll", {0x00010002, 0x00030004, 0x00090008, 0x00070006}},
        Case{"version-65535.1.65534.2-x64.dll", {0xFFFF0001, 0xFFFE0002, 0, 0}}}) {
    const Bytes bytes = fx::read_all(kFixtures / c.file);
    // Stops here when the file could not be read, as otherwise the failure would look like one of
    // the version reader.
    ASSERT_FALSE(bytes.empty()) << c.file;
    const Expected got = outcome(bytes);
    EXPECT_EQ(got.error, "") << c.file;
    EXPECT_EQ(got.info, c.expected) << c.file;
  }
  const Expected none = outcome(fx::read_all(kFixtures / "no-version-x64.dll"));
  EXPECT_EQ(none.error, "");
  EXPECT_EQ(none.info, std::nullopt);
}

TEST(PeVersion, UnusableOrBrokenResourcesGiveNoneOrANamedError) {
  const std::string ok;
  struct Case {
    const char* what;
    // Runs before the image is built and changes what the builder writes, so the image's layout
    // stays consistent with it.
    std::function<void(fx::VersionSpec&)> spec;
    // Runs on the finished image and overwrites single fields at the offsets the builder reported,
    // which gives contradictions between fields.
    std::function<void(Bytes&, const fx::VersionLayout&, const fx::Layout&)> damage;
    std::string error;  // empty: none without an error
  };
  auto keep = [](fx::VersionSpec&) {};
  auto untouched = [](Bytes&, const fx::VersionLayout&, const fx::Layout&) {};
  // Several cases sit right at a limit. The fixed part is 52 bytes, so 51 is one short, and the
  // wrong signature is one below the real 0xFEEF04BD. Resources are data directory number 2, so a
  // directory count of 2 leaves them out. A root block of 20 bytes cannot hold its 6-byte header
  // and the 32 bytes of its UTF-16 key with the terminator.
  const std::vector<Case> cases{
      // The size decides before anything is read: the data entry also points nowhere.
      {"size above 1 MiB", keep,
       [](Bytes& b, const fx::VersionLayout& v, const fx::Layout&) {
         // A data entry starts with the RVA, followed by the size 4 bytes later. Were the RVA
         // resolved first, this case would end with the "outside sections" error instead of none.
         fx::put32(b, v.data_entry, 0x00F00000);
         fx::put32(b, v.data_entry + 4, kMaxVersionResourceSize + 1);
       },
       ""},
      {"size of exactly 1 MiB is read", keep,
       [](Bytes& b, const fx::VersionLayout& v, const fx::Layout&) {
         // The limit itself is still allowed, so the reader goes on and finds that the small image
         // does not hold 1 MiB. The error proves that the size check let it pass.
         fx::put32(b, v.data_entry + 4, kMaxVersionResourceSize);
       },
       "version resource is outside the file"},
      {"size 0", keep,
       [](Bytes& b, const fx::VersionLayout& v, const fx::Layout&) { fx::put32(b, v.data_entry + 4, 0); }, ""},
      {"no fixed part", [](fx::VersionSpec& s) { s.value_length = 0; }, untouched, ""},
      {"fixed part of 51 bytes", [](fx::VersionSpec& s) { s.value_length = 51; }, untouched, ""},
      {"wrong signature", [](fx::VersionSpec& s) { s.signature = 0xFEEF04BC; }, untouched, ""},
      {"a string table, not a version", [](fx::VersionSpec& s) { s.resource_type = 6; }, untouched, ""},
      {"version resource not named 1", [](fx::VersionSpec& s) { s.resource_name = 2; }, untouched, ""},
      {"no resource directory", keep,
       [](Bytes& b, const fx::VersionLayout&, const fx::Layout& l) { fx::put32(b, l.optional + 108, 2); }, ""},
      {"data entry RVA in no section", keep,
       [](Bytes& b, const fx::VersionLayout& v, const fx::Layout&) { fx::put32(b, v.data_entry, 0x00F00000); },
       "version resource RVA is outside sections"},
      {"65535 named entries", keep,
       [](Bytes& b, const fx::VersionLayout& v, const fx::Layout&) { fx::put16(b, v.data_entry - 72 + 12, 0xFFFF); },
       "resource entry is outside the file"},
      {"subdirectory past the section", keep,
       [](Bytes& b, const fx::VersionLayout& v, const fx::Layout&) {
         // Three directory levels, each a 16-byte header and one 8-byte entry, put the root
         // directory 3 * 24 = 72 bytes before the data entry. Offset 20 is the second half of its
         // first entry, where the top bit marks a subdirectory and the other 31 bits are its
         // offset.
         fx::put32(b, v.data_entry - 72 + 20, 0x80000000u | 0x7FFF0000u);
       },
       "resource directory RVA is outside sections"},
      {"root block too short for its key", keep,
       [](Bytes& b, const fx::VersionLayout& v, const fx::Layout&) { fx::put16(b, v.block, 20); },
       "version key is outside the file"},
      {"fixed part longer than its block", [](fx::VersionSpec& s) { s.value_length = 200; }, untouched,
       "version fixed info is outside the file"},
  };
  for (const auto& c : cases) {
    // A fresh spec for each case, so a change made by one does not reach the next.
    fx::VersionSpec spec;
    c.spec(spec);
    fx::VersionLayout version_layout;
    fx::Layout layout;
    // The offsets belong to this very image, since the spec can change its layout; damage must use
    // these and not those of another build.
    Bytes bytes = fx::image_with_version(spec, &version_layout, &layout);
    c.damage(bytes, version_layout, layout);
    const Expected got = outcome(bytes);
    EXPECT_EQ(got.error, c.error) << c.what;
    // Holds for the error cases too: a refused image must not hand out a partial version.
    EXPECT_EQ(got.info, std::nullopt) << c.what;
  }
  // The undamaged image reads, so each case above fails for its own reason.
  EXPECT_TRUE(outcome(fx::image_with_version({})).info.has_value());
}

// A damaged PE header is an error whose text comes through unchanged, while bytes that are no
// image at all are simply without a version.
TEST(PeVersion, HeaderErrorsAreTheHeaderReadersAndNonImagesAreNone) {
  Bytes image = fx::image_with_version({});
  Bytes broken = image;
  // The signature begins at 0x40 in the built image, so this is its fourth byte, which has to be
  // zero.
  broken[0x43] = 1;  // "PE\0\1"
  EXPECT_EQ(outcome(broken).error, "invalid PE signature");
  const std::string text = "not an image";
  EXPECT_EQ(outcome(Bytes(text.begin(), text.end())).info, std::nullopt);
  EXPECT_EQ(outcome(Bytes(text.begin(), text.end())).error, "");
}

// Returns what the command wrote to standard output, or an empty string if it could not be
// started. The exit status is dropped, so a failing command is seen only through its missing
// output. The pipe's deleter is pclose, which also waits for the command to end.
std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::string out;
  std::array<char, 4096> chunk;
  while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe.get())) out.append(chunk.data(), n);
  return out;
}

// binutils decompiles an image's resources; its FILEVERSION line is the oracle.
TEST(PeVersionRealFiles, AgreesWithBinutilsOnEveryInstalledImage) {
  QUENMAR_SKIP_ON_WINDOWS("binutils are programs of the Linux side, which a Windows program cannot start");
  auto files = fx::find_real_pe_files();
  // Counted before the fixtures are added below, so they cannot make up for missing installed
  // images.
  if (files.size() < fx::kWantedRealPeFiles) GTEST_SKIP() << fx::real_pe_skip_reason(files.size());
  if (std::system("x86_64-w64-mingw32-windres --version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "x86_64-w64-mingw32-windres is missing: run scripts/setup (binutils-mingw-w64-x86-64)";
  }
  // The fixtures guarantee some images with a version and one without, whatever is installed.
  for (const char* fixture : {"version-14.40.33810.0-x64.dll", "version-1.2.3.4-product-9.8.7.6-x86.dll",
                              "version-65535.1.65534.2-x64.dll", "no-version-x64.dll"}) {
    files.push_back(kFixtures / fixture);
  }
  const std::regex file_version(R"(FILEVERSION (\d+), (\d+), (\d+), (\d+))");
  std::size_t versioned = 0;
  for (const auto& path : files) {
    SCOPED_TRACE(path.string());
    const std::string rc = run("x86_64-w64-mingw32-windres -i '" + path.string() + "' -O rc 2>/dev/null");
    std::smatch m;
    // Stays empty when windres prints no FILEVERSION line, and the reader must then find no
    // version either.
    std::optional<std::array<std::uint32_t, 4>> declared;
    if (std::regex_search(rc, m, file_version)) {
      declared = std::array<std::uint32_t, 4>{};
      // Match 0 is the whole line, so the four numbers are matches 1 to 4.
      for (int i = 0; i < 4; ++i) (*declared)[i] = static_cast<std::uint32_t>(std::stoul(m[i + 1]));
    }
    const Expected got = outcome(fx::read_all(path));
    EXPECT_EQ(got.error, "");
    // Must be an ASSERT, because the lines below read the value when windres declared one.
    ASSERT_EQ(got.info.has_value(), declared.has_value());
    if (!declared) continue;
    ++versioned;
    // Undoes the packing: 0x000E0028 gives 14 from the high half and 40 from the low half.
    EXPECT_EQ(got.info->file_version_ms >> 16, (*declared)[0]);
    EXPECT_EQ(got.info->file_version_ms & 0xFFFF, (*declared)[1]);
    EXPECT_EQ(got.info->file_version_ls >> 16, (*declared)[2]);
    EXPECT_EQ(got.info->file_version_ls & 0xFFFF, (*declared)[3]);
  }
  // Three of the four fixtures have a version, so the numbers must have been compared at least
  // that often.
  EXPECT_GE(versioned, 3u);
}

}  // namespace
}  // namespace quenmar::security
