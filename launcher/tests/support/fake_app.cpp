#include "fake_app.hpp"

#include <cstdlib>
#include <random>

#include "quenmar/launcher/commands/dispatch.hpp"
#include "quenmar/launcher/version.hpp"
#include "quenmar/launcher/platform/test_settings.hpp"

namespace quenmar::launcher::testing {

namespace fs = std::filesystem;

FakeApp::FakeApp(fs::path root) : root_(std::move(root)) {
  context_.product_name = "Quenmar Launcher";
  context_.version = kLauncherVersion;
  context_.identifier = "es.quenmarworld.launcher";
}

std::expected<fs::path, shell::ShellError> FakeApp::app_data_dir() const { return root_ / "roaming"; }
std::expected<fs::path, shell::ShellError> FakeApp::app_local_data_dir() const { return root_ / "local"; }
std::expected<fs::path, shell::ShellError> FakeApp::app_log_dir() const {
  if (log_dir) return *log_dir;
  return root_ / "local" / "logs";
}

void FakeApp::emit(const std::string& event, const shell::Json& payload) {
  std::lock_guard lock(mutex_);
  events_.emplace_back(event, payload);
}

std::vector<std::pair<std::string, shell::Json>> FakeApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void set_environment(const std::string& name, const std::optional<std::string>& value) {
  fixtures::set_environment(name, value);
  // The launcher reads its test settings once; a test that changes one has them read again.
  load_test_settings();
}

shell::Json call_command(shell::AppHandle& app, const std::string& command, shell::Json args) {
  shell::Json answer;
  auto responder = std::make_shared<shell::Responder>([&answer](bool ok, const shell::Json& value) {
    answer = ok ? shell::Json{{"ok", value}} : shell::Json{{"error", value}};
  });
  shell::Invocation call{command, std::move(args), responder};
  if (!commands::invoke_dispatch(app, call)) return shell::Json{{"error", commands::command_not_found(command)}};
  return answer;
}

}  // namespace quenmar::launcher::testing
