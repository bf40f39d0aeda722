// The helper mode run in this process over the test build's catalogue, with the stand-in
// installers run through the test runner in a fixture Windows folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "quenmar/launcher/components/helper.hpp"
#include "quenmar/security/signature.hpp"
#include "quenmar/launcher/platform/test_settings.hpp"

namespace quenmar::launcher::components {
namespace {

namespace fs = std::filesystem;

const fs::path kPeers = fs::path(QUENMAR_SOURCE_DIR) / "tests/peers/components";

class EverythingMicrosoft final : public security::SignatureVerifier {
 public:
  security::TrustCheck check(const fs::path&) noexcept override { return {0, u"Microsoft Corporation", std::nullopt}; }
};

class ComponentsHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef QUENMAR_TEST_ENDPOINTS
    GTEST_SKIP() << "needs the test build's catalogue";
#endif
    dir_ = fs::temp_directory_path() / ("components-helper-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    temp_ = dir_ / "drives/c:/windows/temp";
    fs::create_directories(temp_);
    fs::create_directories(dir_ / "drives/c:/windows/syswow64");
    fs::create_directories(work());
    for (const char* f :
         {"runtime-a/setup-a.exe", "runtime-b/setup-b.exe", "runtime-b/data-b.cab", "runtime-c/setup-c.exe"}) {
      fs::create_directories((work() / f).parent_path());
      fs::copy_file(kPeers / "files" / f, work() / f);
    }
    set("QUENMAR_WINDOWS_ROOT", dir_ / "drives");
    set("QUENMAR_WINDOWS_RUNNER", kPeers / "runner");
    set("QUENMAR_TEST_INSTALLER_LOG", log());
    set("QUENMAR_TEST_VERSIONED_DLL",
        fs::path(QUENMAR_SOURCE_DIR) / "security-core/tests/fixtures/pe/version-14.40.33810.0-x64.dll");
    security::set_signature_verifier(std::make_shared<EverythingMicrosoft>());
  }
  void TearDown() override {
    security::set_signature_verifier(nullptr);
    for (const char* name :
         {"QUENMAR_WINDOWS_ROOT", "QUENMAR_WINDOWS_RUNNER", "QUENMAR_TEST_INSTALLER_LOG", "QUENMAR_TEST_VERSIONED_DLL",
          "QUENMAR_TEST_INSTALLER_HANG", "QUENMAR_TEST_TIMEOUT_SCALE"}) {
      ::unsetenv(name);
    }
    quenmar::launcher::load_test_settings();
    fs::remove_all(dir_);
  }
  static void set(const char* name, const fs::path& value) { ::setenv(name, value.c_str(), 1); }
  fs::path work() const { return dir_ / "componentes"; }
  fs::path result() const { return work() / "resultado.json"; }
  fs::path log() const { return dir_ / "installers.log"; }
  std::vector<std::string> installers_run() const {
    std::vector<std::string> ids;
    std::ifstream in(log());
    for (std::string line; std::getline(in, line);) ids.push_back(line.substr(0, line.find('|')));
    return ids;
  }
  int run(std::vector<std::string> ids) {
    std::vector<std::string> args{work().string(), result().string()};
    args.insert(args.end(), ids.begin(), ids.end());
    return run_components_helper(args);
  }

  fs::path dir_, temp_;
};

TEST_F(ComponentsHelperTest, ShortFileIsRejectedAndTheOthersStillInstallInCatalogueOrder) {
  fs::resize_file(work() / "runtime-b/data-b.cab", fs::file_size(work() / "runtime-b/data-b.cab") - 1);
  EXPECT_EQ(run({"runtime-c", "runtime-b", "runtime-a"}), 1);
  const auto report = read_helper_report(result());
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, (HelperReport{std::nullopt,
                                   {{"runtime-a", HelperOutcome::Installed, 0},
                                    {"runtime-b", HelperOutcome::Rejected, std::nullopt},
                                    {"runtime-c", HelperOutcome::Installed, 0}}}));
  EXPECT_EQ(installers_run(), (std::vector<std::string>{"runtime-a", "runtime-c"}));
  EXPECT_TRUE(fs::is_empty(temp_)) << "the private folder is removed";
  EXPECT_TRUE(fs::exists(work() / "runtime-b/data-b.cab")) << "the work folder is only read";
}

TEST_F(ComponentsHelperTest, UnsignedCopyIsRejected) {
  security::set_signature_verifier(nullptr);  // nothing verifies on this machine
  EXPECT_EQ(run({"runtime-c"}), 1);
  EXPECT_EQ(read_helper_report(result()),
            (HelperReport{std::nullopt, {{"runtime-c", HelperOutcome::Rejected, std::nullopt}}}));
  EXPECT_TRUE(installers_run().empty());
}

TEST_F(ComponentsHelperTest, WithoutAPrivateFolderEveryComponentFails) {
  fs::remove_all(temp_);
  EXPECT_EQ(run({"runtime-a", "runtime-c"}), 1);
  EXPECT_EQ(read_helper_report(result()), (HelperReport{std::nullopt,
                                                        {{"runtime-a", HelperOutcome::Failed, std::nullopt},
                                                         {"runtime-c", HelperOutcome::Failed, std::nullopt}}}));
  EXPECT_TRUE(installers_run().empty());
  EXPECT_FALSE(fs::exists(temp_)) << "its parents are never created";
}

TEST_F(ComponentsHelperTest, InstallerThatNeverEndsIsTerminatedAtItsTimeLimit) {
  ::setenv("QUENMAR_TEST_INSTALLER_HANG", "runtime-c", 1);
  ::setenv("QUENMAR_TEST_TIMEOUT_SCALE", "0.002", 1);  // 1200 s become 2.4 s
  quenmar::launcher::load_test_settings();
  EXPECT_EQ(run({"runtime-c"}), 1);
  EXPECT_EQ(read_helper_report(result()),
            (HelperReport{std::nullopt, {{"runtime-c", HelperOutcome::Failed, std::nullopt}}}));
  std::ifstream pid_file(log().string() + ".runtime-c.pid");
  pid_t pid = 0;
  ASSERT_TRUE(pid_file >> pid);
  EXPECT_NE(::kill(pid, 0), 0) << "the installer is gone";
}

// An installer the helper cannot wait for (the system reaps it when SIGCHLD is ignored) fails at
// once rather than at the end of its time limit.
TEST_F(ComponentsHelperTest, InstallerThatCannotBeWaitedForFails) {
  const auto previous = ::signal(SIGCHLD, SIG_IGN);
  const int status = run({"runtime-c"});
  ::signal(SIGCHLD, previous);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(read_helper_report(result()),
            (HelperReport{std::nullopt, {{"runtime-c", HelperOutcome::Failed, std::nullopt}}}));
}

TEST_F(ComponentsHelperTest, RefusedInvocationDoesNothing) {
  EXPECT_EQ(run({"runtime-a", "runtime-a"}), kHelperUsageStatus);
  EXPECT_EQ(run({"runtime-x"}), kHelperUsageStatus);
  EXPECT_EQ(run_components_helper({"componentes", "componentes/resultado.json", "runtime-a"}), kHelperUsageStatus);
  EXPECT_FALSE(fs::exists(result()));
  EXPECT_TRUE(fs::is_empty(temp_));
  EXPECT_TRUE(installers_run().empty());
}

}  // namespace
}  // namespace quenmar::launcher::components
