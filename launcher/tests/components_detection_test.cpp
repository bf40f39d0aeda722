/*
 * Runs component detection against a small Windows tree built in a temporary folder. The fixture
 * creates the folders, points QUENMAR_WINDOWS_ROOT at them and only then asks for the search
 * roots, which the tests hand to evaluate_component(). DLLs are written either with a version
 * resource or as plain text, and the resulting state depends on which files exist, what version is
 * found and the component's minimum. The environment variable is shared by the whole process, so
 * it is removed after each test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "quenmar/launcher/components/detection.hpp"
#include "fixtures/pe/pe_builder.hpp"

namespace quenmar::launcher::components {
namespace {

namespace fs = std::filesystem;
namespace fx = quenmar::testing::pe;

// A fixture Windows root: <root>/c:/windows with SysWOW64 and WinSxS.
class ComponentDetectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart; leftovers under the same name are deleted
    // before the tree is built.
    root_ = fs::temp_directory_path() / ("components-detect-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "c:/Windows/SysWOW64");
    fs::create_directories(root_ / "c:/Windows/WinSxS");
    ::setenv("QUENMAR_WINDOWS_ROOT", root_.c_str(), 1);
    auto found = detection_search_roots();
    ASSERT_TRUE(found);
    roots_ = *found;
  }
  void TearDown() override {
    ::unsetenv("QUENMAR_WINDOWS_ROOT");
    fs::remove_all(root_);
  }

  void dll(const std::string& name, FileVersion v) {
    fx::VersionSpec spec;
    // Two 16-bit parts go into each 32-bit word: build 40219 and revision 325 become 0x9D1B0145.
    // Widening comes before the shift, because 40219 << 16 is too large for a signed 32-bit int.
    spec.file_ms = (std::uint32_t{v.major} << 16) | v.minor;
    spec.file_ls = (std::uint32_t{v.build} << 16) | v.revision;
    const fx::Bytes bytes = fx::image_with_version(spec);
    std::ofstream(roots_.system_folder / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void plain(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "no version here";
  }

  static Component system_files(std::vector<std::string> files, std::optional<std::string> min) {
    Component c;
    c.id = "vc2010-x86";
    c.name = "Visual C++ 2010";
    c.detect = SystemFiles{std::move(files), std::move(min)};
    c.files = {{"a.exe", 7, std::string(64, '0')}, {"b.cab", 5, std::string(64, '0')}};
    return c;
  }
  static Component side_by_side(std::string min = "8.0.50727.6195") {
    Component c;
    c.id = "vc2005-x86";
    c.detect = SideBySide{"microsoft.vc80.crt", "msvcr80.dll", std::move(min)};
    c.files = {{"a.exe", 1, std::string(64, '0')}};
    return c;
  }

  fs::path root_;
  DetectionRoots roots_;
};

TEST_F(ComponentDetectionTest, SystemFilesStates) {
  dll("msvcr100.dll", {10, 0, 40219, 325});
  dll("msvcp100.dll", {10, 0, 40219, 400});
  auto installed = evaluate_component(system_files({"msvcr100.dll", "msvcp100.dll"}, "10.0.40219.325"), roots_);
  EXPECT_EQ(installed.state, ComponentState::Installed);
  // The lowest version found is reported, revision 325 rather than 400, because the oldest file
  // decides whether the minimum is met.
  EXPECT_EQ(installed.installed_version, (FileVersion{10, 0, 40219, 325}));
  EXPECT_EQ(installed.download_bytes, 12u);

  // Overwrites the DLL written above. Build 30319 is below 40219, so one old file makes the whole
  // component outdated.
  dll("msvcp100.dll", {10, 0, 30319, 1});
  auto outdated = evaluate_component(system_files({"msvcr100.dll", "msvcp100.dll"}, "10.0.40219.325"), roots_);
  EXPECT_EQ(outdated.state, ComponentState::Outdated);
  EXPECT_EQ(outdated.installed_version, (FileVersion{10, 0, 30319, 1}));

  // The remaining DLL is also made too old, but an absent file outweighs that: the state is
  // Missing, and the version of what was found is still reported.
  fs::remove(roots_.system_folder / "msvcp100.dll");
  dll("msvcr100.dll", {10, 0, 1, 0});
  auto missing = evaluate_component(system_files({"msvcr100.dll", "msvcp100.dll"}, "10.0.40219.325"), roots_);
  EXPECT_EQ(missing.state, ComponentState::Missing);
  EXPECT_EQ(missing.missing_files, std::vector<std::string>{"msvcp100.dll"});
  EXPECT_EQ(missing.installed_version, (FileVersion{10, 0, 1, 0}));
  EXPECT_EQ(to_json(missing).dump(),
            R"({"id":"vc2010-x86","name":"Visual C++ 2010","description":"","required":false,"state":"missing",)"
            R"("installedVersion":"10.0.1.0","requiredVersion":"10.0.40219.325","missingFiles":["msvcp100.dll"],)"
            R"("downloadBytes":12})");
  EXPECT_EQ(component_status_summary({missing}), "vc2010-x86 Missing 10.0.1.0 falta msvcp100.dll");
}

TEST_F(ComponentDetectionTest, FileWithoutVersionCountsOnlyAgainstAMinimum) {
  plain(roots_.system_folder / "c.dll");
  // A file without a version cannot show that it meets a minimum, so it counts as outdated, not
  // missing.
  EXPECT_EQ(evaluate_component(system_files({"c.dll"}, "1.0"), roots_).state, ComponentState::Outdated);
  auto any = evaluate_component(system_files({"c.dll"}, std::nullopt), roots_);
  EXPECT_EQ(any.state, ComponentState::Installed);
  EXPECT_EQ(to_json(any)["installedVersion"], nullptr);
  EXPECT_EQ(to_json(any)["requiredVersion"], nullptr);
}

TEST_F(ComponentDetectionTest, ManyMissingFilesListOnlyTheFirstEight) {
  std::vector<std::string> names;
  // Twenty names, 24 to 43. Of these, 24 to 33 and 40 exist, so nine are missing; the list stops
  // at eight and leaves out d3dx9_43.dll.
  for (int i = 24; i < 44; ++i) names.push_back("d3dx9_" + std::to_string(i) + ".dll");
  for (int i = 24; i < 34; ++i) plain(roots_.system_folder / names[static_cast<std::size_t>(i - 24)]);
  dll("d3dx9_40.dll", {9, 29, 952, 3111});  // present with a version: still null without a minimum
  auto status = evaluate_component(system_files(names, std::nullopt), roots_);
  EXPECT_EQ(status.state, ComponentState::Missing);
  EXPECT_EQ(status.missing_files,
            (std::vector<std::string>{"d3dx9_34.dll", "d3dx9_35.dll", "d3dx9_36.dll", "d3dx9_37.dll", "d3dx9_38.dll",
                                      "d3dx9_39.dll", "d3dx9_41.dll", "d3dx9_42.dll"}));
  EXPECT_FALSE(status.installed_version);
}

TEST_F(ComponentDetectionTest, SideBySideTakesTheHighestFolderThatHoldsTheDll) {
  const fs::path sxs = roots_.side_by_side;
  EXPECT_EQ(evaluate_component(side_by_side(), roots_).state, ComponentState::Missing);
  // The file itself holds no version, so 8.0.50727.42 can only come from the folder name.
  plain(sxs / "x86_microsoft.vc80.crt_1fc8b3b9a1e18e3b_8.0.50727.42_none_db5f52fb98cb24ad/msvcr80.dll");
  auto old = evaluate_component(side_by_side(), roots_);
  EXPECT_EQ(old.state, ComponentState::Outdated);
  EXPECT_EQ(old.installed_version, (FileVersion{8, 0, 50727, 42}));

  // Capitals in the folder and file names do not prevent a match, and 6195 now wins over the older
  // 42 that is still there.
  plain(sxs / "X86_Microsoft.VC80.CRT_1fc8b3b9a1e18e3b_8.0.50727.6195_none_d09154e044272b9a/MSVCR80.dll");
  // Ignored: no DLL inside, or a version text that is not one.
  fs::create_directories(sxs / "x86_microsoft.vc80.crt_1fc8b3b9a1e18e3b_9.0.0.0_none_1");
  // These are, in turn, too short, too long, not a number and above 65535. Any of them would
  // outrank 8.0.50727.6195 if it were accepted.
  for (const char* version : {"9", "9.0.0.0.1", "9.a.0.0", "65536.0.0.0"}) {
    plain(sxs / (std::string("x86_microsoft.vc80.crt_1fc8b3b9a1e18e3b_") + version + "_none_1") / "msvcr80.dll");
  }
  plain(sxs / "amd64_microsoft.vc80.crt_1fc8b3b9a1e18e3b_9.0.0.0_none_1/msvcr80.dll");
  auto status = evaluate_component(side_by_side(), roots_);
  EXPECT_EQ(status.state, ComponentState::Installed);
  EXPECT_EQ(status.installed_version, (FileVersion{8, 0, 50727, 6195}));
  EXPECT_TRUE(status.missing_files.empty());

  EXPECT_EQ(parse_side_by_side_folder("x86_microsoft.vc90.crt_1fc8b3b9a1e18e3b_9.0.30729.6161_none_50934f2ebcb7eb57",
                                      "x86_microsoft.vc90.crt_1fc8b3b9a1e18e3b_"),
            (FileVersion{9, 0, 30729, 6161}));
}

TEST_F(ComponentDetectionTest, ThirtyTwoBitWindowsUsesSystem32) {
  fs::remove_all(root_ / "c:/Windows/SysWOW64");
  fs::create_directories(root_ / "c:/Windows/System32");
  auto roots = detection_search_roots();
  ASSERT_TRUE(roots);
  EXPECT_EQ(roots->system_folder, root_ / "c:/Windows/System32");
  EXPECT_EQ(roots->side_by_side, root_ / "c:/Windows/WinSxS");

  // With no Windows folder at all, the search itself fails with CheckFailed rather than returning
  // roots under which components would look missing.
  fs::remove_all(root_ / "c:");
  auto none = detection_search_roots();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), ComponentsError::CheckFailed);
}

TEST_F(ComponentDetectionTest, MinimumIsShownWithFourParts) {
  auto status = evaluate_component(system_files({"vcruntime140.dll"}, "14.0"), roots_);
  EXPECT_EQ(to_json(status)["requiredVersion"], "14.0.0.0");
  // Nothing was found, so the summary has neither a version nor a file name, unlike the
  // systemFiles case, which names the absent DLL.
  EXPECT_EQ(component_status_summary({evaluate_component(side_by_side(), roots_)}), "vc2005-x86 Missing");
}

}  // namespace
}  // namespace quenmar::launcher::components
