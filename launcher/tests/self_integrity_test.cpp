// The launcher's report on its own executable: the running program, found the way this system
// finds it, and its digest.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/fake_app.hpp"
#include "quenmar/launcher/security/integrity.hpp"
#include "quenmar/security/file_system.hpp"

namespace quenmar::launcher {
namespace {

TEST(SelfIntegrity, TheReportNamesAndHashesTheRunningProgram) {
  testing::FakeApp app;
  game_security::start_self_integrity_report(app);
  auto report = game_security::get_self_integrity();
  ASSERT_TRUE(report) << report.error();
  const std::filesystem::path program = security::path_from_utf8((*report)["executablePath"].get<std::string>());
  EXPECT_EQ(program.stem(), "launcher_self_integrity_test") << report->dump();
  EXPECT_TRUE(program.is_absolute()) << report->dump();
  const std::string digest = (*report)["executableSha256"];
  EXPECT_EQ(digest.size(), 64u) << report->dump();
  EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos) << digest;
}

}  // namespace
}  // namespace quenmar::launcher
