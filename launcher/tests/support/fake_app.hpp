// An application handle without a shell, for in-process tests of the launcher's code.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quenmar/shell/shell.hpp"
#include "quenmar/testing/fixtures.hpp"

namespace quenmar::launcher::testing {

class FakeApp : public shell::AppHandle {
 public:
  explicit FakeApp(std::filesystem::path root = {});
  const shell::AppContext& context() const override { return context_; }
  std::expected<std::filesystem::path, shell::ShellError> app_data_dir() const override;
  std::expected<std::filesystem::path, shell::ShellError> app_local_data_dir() const override;
  std::expected<std::filesystem::path, shell::ShellError> app_log_dir() const override;
  void emit(const std::string& event, const shell::Json& payload) override;
  std::shared_ptr<shell::Window> get_window(const std::string&) override { return nullptr; }
  // Tasks run at once on the calling thread: the tests see their answers when the call returns.
  void spawn(std::function<void()> task) override { task(); }
  void spawn_blocking(std::function<void()> work) override { work(); }

  std::vector<std::pair<std::string, shell::Json>> events() const;

  // The log folder answered to the launcher: <root>/local/logs unless a test sets another
  // folder or a failure here.
  std::optional<std::expected<std::filesystem::path, shell::ShellError>> log_dir;

 private:
  std::filesystem::path root_;
  shell::AppContext context_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, shell::Json>> events_;
};

// The scratch folder and environment setting every test program shares.
using quenmar::fixtures::ScopedEnv;
// Sets (or with no value removes) an environment variable, then has the launcher read its test
// settings again, as a new process would.
void set_environment(const std::string& name, const std::optional<std::string>& value);
using quenmar::fixtures::TempDir;

// Calls one command through the dispatch and gives its answer: {"ok": ...} or {"error": ...}.
shell::Json call_command(shell::AppHandle& app, const std::string& command, shell::Json args = shell::Json::object());

}  // namespace quenmar::launcher::testing
