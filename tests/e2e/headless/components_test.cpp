// get_components and install_components driven black-box: the stand-in community server
// serves the stand-in installers below /componentes/, a fixture folder stands for the Windows
// drive, and the launcher's own executable runs as the helper that installs them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "community_server/harness.hpp"
#include "driver.hpp"
#include "game_standin/standin.hpp"

namespace quenmar::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peers::CommunityServer;

const fs::path kPeers = fs::path(QUENMAR_SOURCE_DIR) / "tests/peers/components";
// Under Wine the launcher starts the Windows build's stand-ins, built beside the Windows driver
// with a catalogue that names them.
const fs::path kWindowsPeers =
    under_wine()
        ? fs::path(std::getenv("QUENMAR_E2E_WINE_DRIVER")).parent_path().parent_path() / "tests/peers/components"
        : fs::path();
const fs::path kFiles = under_wine() ? kWindowsPeers / "files" : kPeers / "files";
const fs::path kScriptedHelper =
    under_wine() ? kWindowsPeers / "quenmar-scripted-helper.exe" : kPeers / "scripted-helper";
const std::vector<std::string> kAllFiles{"runtime-a/setup-a.exe", "runtime-b/setup-b.exe", "runtime-b/data-b.cab",
                                         "runtime-c/setup-c.exe"};

std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Relative paths of every file below a folder.
std::set<std::string> files_below(const fs::path& folder) {
  std::set<std::string> out;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_directory()) out.insert(fs::relative(it->path(), folder).string());
  }
  return out;
}

Json file_routes(Json before = Json::array()) {
  before.push_back({{"pathPrefix", "/componentes/"}, {"directory", kFiles.string()}});
  return {{"routes", before}};
}

class ComponentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Under Wine the folder stands for the Windows folder itself (no Windows path holds "c:"
    // below its root), and the helper names its Temp folder as Windows spells it.
    windows_ = under_wine() ? home_.root() / "Windows" : home_.root() / "drives" / "c:" / "windows";
    temp_ = windows_ / (under_wine() ? "Temp" : "temp");
    fs::create_directories(windows_ / "syswow64");
    fs::create_directories(windows_ / "winsxs");
    fs::create_directories(temp_);
    // Every stand-in file carries a valid Microsoft signature.
    std::ofstream signatures(signatures_file());
    for (const auto& path : kAllFiles) signatures << sha256_of(read_file(kFiles / path)) << " Microsoft Corporation\n";
  }

  void serve(const Json& script) {
    auto started = CommunityServer::start(script);
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }

  fs::path signatures_file() const { return home_.root() / "signatures.txt"; }
  fs::path installer_log() const { return home_.root() / "installers.log"; }
  fs::path work_folder() const { return home_.local_dir() / "componentes"; }

  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> out{
        {"QUENMAR_TEST_SERVER", server_->url()},
        {"QUENMAR_TEST_SIGNATURES", launcher_path(signatures_file())},
        {"QUENMAR_TEST_INSTALLER_LOG", launcher_path(installer_log())},
        {"QUENMAR_TEST_VERSIONED_DLL",
         launcher_path(fs::path(QUENMAR_SOURCE_DIR) / "security-core/tests/fixtures/pe/version-14.40.33810.0-x64.dll")},
    };
    if (under_wine()) {
      out["QUENMAR_TEST_WINDOWS_DIRECTORY"] = launcher_path(windows_);
      out["QUENMAR_TEST_COMPONENT_CATALOG"] = launcher_path(kWindowsPeers / "catalog.json");
    } else {
      out["QUENMAR_WINDOWS_ROOT"] = (home_.root() / "drives").string();
      out["QUENMAR_WINDOWS_RUNNER"] = (kPeers / "runner").string();
    }
    for (auto& [k, v] : extra) out[k] = v;
    return out;
  }

  std::vector<Json> progress(const Driver& driver) const {
    std::vector<Json> out;
    for (const Json& e : driver.events())
      if (e["event"] == "components-progress") out.push_back(e["payload"]);
    return out;
  }

  std::size_t component_requests() const {
    std::size_t n = 0;
    for (const auto& r : server_->requests())
      if (r["path"].get<std::string>().starts_with("/componentes/")) ++n;
    return n;
  }

  TempHome home_;
  fs::path windows_;
  fs::path temp_;
  std::unique_ptr<CommunityServer> server_;
};

// The components command's log lines of every run in the home: level, message and fields.
std::vector<Json> component_log(const TempHome& home) {
  std::vector<Json> out;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(home.local_dir() / "logs", error)) {
    for (const std::string& text : lines_of(entry.path())) {
      Json line = Json::parse(text);
      if (line["target"] != "quenmar_launcher::commands::components") continue;
      Json fields = line["fields"];
      const std::string message = fields["message"];
      fields.erase("message");
      out.push_back({line["level"], message, fields});
    }
  }
  return out;
}

std::vector<std::string> states(const Json& statuses) {
  std::vector<std::string> out;
  for (const Json& s : statuses) out.push_back(s["state"]);
  return out;
}

TEST_F(ComponentsTest, MissingComponentsAreInstalledByTheHelperAndThenDetected) {
  serve(file_routes());
  Driver driver(home_, env());
  Json listed = driver.call("get_components");
  ASSERT_TRUE(listed.contains("ok")) << listed.dump();
  ASSERT_EQ(listed["ok"].size(), 3u);
  EXPECT_EQ(states(listed["ok"]), (std::vector<std::string>{"missing", "missing", "missing"}));
  const Json& a = listed["ok"][0];
  EXPECT_EQ(a["id"], "runtime-a");
  EXPECT_EQ(a["requiredVersion"], "14.40.33810.0");
  EXPECT_EQ(a["missingFiles"], Json({"a1.dll", "a2.dll"}));
  EXPECT_EQ(a["downloadBytes"], fs::file_size(kFiles / "runtime-a/setup-a.exe"));
  EXPECT_EQ(listed["ok"][1]["downloadBytes"],
            fs::file_size(kFiles / "runtime-b/setup-b.exe") + fs::file_size(kFiles / "runtime-b/data-b.cab"));

  Json installed = driver.call("install_components", Json::object());
  ASSERT_TRUE(installed.contains("ok")) << installed.dump() << driver.stderr_text();
  EXPECT_EQ(installed["ok"]["installed"], Json({"Runtime A", "Runtime B", "Runtime C"}));
  EXPECT_EQ(installed["ok"]["failed"], Json::array());
  EXPECT_EQ(installed["ok"]["rebootRequired"], false);
  EXPECT_EQ(states(installed["ok"]["components"]), (std::vector<std::string>{"installed", "installed", "installed"}));
  EXPECT_EQ(installed["ok"]["components"][0]["installedVersion"], "14.40.33810.0");
  EXPECT_EQ(installed["ok"]["components"][1]["installedVersion"], "2.0.1.7");

  // Each installer ran once, in catalogue order, with its arguments, from its own folder inside
  // the helper's private folder, which is gone again.
  const auto log = lines_of(installer_log());
  ASSERT_EQ(log.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> expected{
      {"runtime-a", "/passive /norestart"}, {"runtime-b", "/q"}, {"runtime-c", ""}};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto first = log[i].find('|'), second = log[i].rfind('|');
    EXPECT_EQ(log[i].substr(0, first), expected[i].first);
    EXPECT_EQ(log[i].substr(second + 1), expected[i].second);
    // <Windows>\Temp\Quenmar-componentes-<32 hex digits>\<id>\<folder of the installer>
    const fs::path cwd = machine_path(log[i].substr(first + 1, second - first - 1));
    const fs::path private_folder = cwd.parent_path().parent_path();
    EXPECT_EQ(private_folder.parent_path(), temp_) << cwd;
    EXPECT_TRUE(private_folder.filename().string().starts_with("Quenmar-componentes-")) << cwd;
    EXPECT_EQ(private_folder.filename().string().size(), 20u + 32u) << cwd;
    EXPECT_EQ(cwd.parent_path().filename(), expected[i].first);
  }
  EXPECT_TRUE(fs::is_empty(temp_));
  EXPECT_FALSE(fs::exists(work_folder()));
  EXPECT_EQ(component_requests(), 4u);

  // Progress: one "download" start event per file with its component's position, then the
  // "install" events, the first naming no component. A transfer that pauses for a moment also
  // sends its latest count after a short while: those events show a count that starts no file of
  // their component, or repeat the next start exactly, and are left out here.
  const auto events = progress(driver);
  std::uint64_t total_bytes = 0;
  std::set<std::pair<std::string, std::uint64_t>> starts;  // component name, bytes before the file
  for (const auto& path : kAllFiles) {
    const std::string name = path.starts_with("runtime-a")   ? "Runtime A"
                             : path.starts_with("runtime-b") ? "Runtime B"
                                                             : "Runtime C";
    starts.emplace(name, total_bytes);
    total_bytes += fs::file_size(kFiles / path);
  }
  std::vector<std::pair<std::string, std::uint64_t>> downloads;
  std::optional<Json> last_start;
  std::size_t first_install = events.size();
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Json& e = events[i];
    if (e["phase"] != "download") {
      first_install = std::min(first_install, i);
      continue;
    }
    EXPECT_LT(i, first_install) << "a download event after the installs began";
    EXPECT_EQ(e["total"], 3);
    EXPECT_EQ(e["totalBytes"], total_bytes);
    if (!starts.contains({e["componentName"], e["receivedBytes"]}) || e == last_start) continue;
    downloads.emplace_back(e["componentName"], e["current"]);
    last_start = e;
  }
  EXPECT_EQ(downloads, (std::vector<std::pair<std::string, std::uint64_t>>{
                           {"Runtime A", 1}, {"Runtime B", 2}, {"Runtime B", 2}, {"Runtime C", 3}}));
  ASSERT_LT(first_install, events.size());
  EXPECT_EQ(events[first_install].dump(),
            R"({"phase":"install","componentName":null,"current":1,"total":3,"receivedBytes":0,"totalBytes":0})");

  // Nothing left to do: the detection comes back at once, with no event and no download.
  const std::size_t events_before = driver.events().size();
  Json again = driver.call("install_components");
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  EXPECT_EQ(again["ok"]["installed"], Json::array());
  EXPECT_EQ(states(again["ok"]["components"]), (std::vector<std::string>{"installed", "installed", "installed"}));
  EXPECT_EQ(driver.events().size(), events_before);
  EXPECT_EQ(component_requests(), 4u);
  EXPECT_FALSE(fs::exists(work_folder()));
  EXPECT_EQ(states(driver.call("get_components")["ok"]),
            (std::vector<std::string>{"installed", "installed", "installed"}));

  // The checks and the install are logged; the install with nothing to do is not.
  driver.finish();
  EXPECT_EQ(component_log(home_),
            (std::vector<Json>{{"INFO",
                                "windows components checked",
                                {{"checked", 3},
                                 {"pending",
                                  "runtime-a Missing falta a1.dll,a2.dll; runtime-b Missing; runtime-c "
                                  "Missing falta c.dll"}}},
                               {"INFO", "installing Windows components", {{"count", 3}}},
                               {"INFO", "components helper finished", {{"exit_code", 0}}},
                               {"INFO",
                                "Windows components install finished",
                                {{"installed", 3}, {"failed", 0}, {"reboot_required", false}}},
                               {"INFO", "windows components checked", {{"checked", 3}, {"pending", ""}}}}));
}

// A served file that is not the catalogue's: its code, the files before it stored, the bad one
// not, and nothing else left in the work folder.
TEST_F(ComponentsTest, WrongDigestOrSizeIsAnIntegrityFailure) {
  const auto b_size = fs::file_size(kFiles / "runtime-b/setup-b.exe");
  for (const Json& answer : {Json{{"bodyFill", {{"size", b_size}}}}, Json{{"bodyFill", {{"size", b_size - 1}}}},
                             Json{{"bodyFill", {{"size", b_size + 1}}}, {"chunked", true}}}) {
    SCOPED_TRACE(answer.dump());
    serve(file_routes(Json::array({{{"path", "/componentes/runtime-b/setup-b.exe"}, {"response", answer}}})));
    Driver driver(home_, env());
    Json result = driver.call("install_components", Json::object());
    EXPECT_EQ(result["error"], "COMPONENTS_INTEGRITY_FAILED") << result.dump();
    EXPECT_EQ(files_below(work_folder()), (std::set<std::string>{"runtime-a/setup-a.exe"}));
    EXPECT_FALSE(fs::exists(installer_log()));
    EXPECT_EQ(component_requests(), 2u) << "nothing after the failed file";
    driver.finish();
    fs::remove_all(work_folder());
  }
}

TEST_F(ComponentsTest, DeclinedElevationKeepsTheVerifiedFilesForTheNextRun) {
  serve(file_routes());
  {
    Driver driver(home_, env({{"QUENMAR_TEST_ELEVATION", "declined"}}));
    Json result = driver.call("install_components", Json::object());
    EXPECT_EQ(result["error"], "COMPONENTS_ELEVATION_CANCELLED") << result.dump();
    EXPECT_EQ(files_below(work_folder()), std::set<std::string>(kAllFiles.begin(), kAllFiles.end()));
    EXPECT_FALSE(fs::exists(installer_log()));
    driver.finish();
  }
  Driver driver(home_, env());
  Json result = driver.call("install_components", Json::object());
  ASSERT_TRUE(result.contains("ok")) << result.dump();
  EXPECT_EQ(result["ok"]["failed"], Json::array());
  EXPECT_EQ(component_requests(), 4u) << "the kept files are not fetched again";
}

// A helper that ends without writing any report: every component not detected afterwards is
// failed, and the verified files stay; one that refuses its invocation fails the command.
TEST_F(ComponentsTest, HelperThatNeverReports) {
  serve(file_routes());
  const fs::path args = home_.root() / "helper-args.txt";
  {
    Driver driver(home_, env({{"QUENMAR_TEST_ELEVATION", "program:" + launcher_path(kScriptedHelper)},
                              {"QUENMAR_TEST_HELPER_ARGS", args.string()}}));
    Json result = driver.call("install_components", Json::object());
    ASSERT_TRUE(result.contains("ok")) << result.dump();
    EXPECT_EQ(result["ok"]["installed"], Json::array());
    EXPECT_EQ(result["ok"]["failed"], Json({"Runtime A", "Runtime B", "Runtime C"}));
    EXPECT_EQ(result["ok"]["rebootRequired"], false);
    EXPECT_EQ(lines_of(args), (std::vector<std::string>{"--quenmar-componentes", launcher_path(work_folder()),
                                                        launcher_path(work_folder() / "resultado.json"), "runtime-a",
                                                        "runtime-b", "runtime-c"}));
    EXPECT_EQ(files_below(work_folder()), std::set<std::string>(kAllFiles.begin(), kAllFiles.end()));
    driver.finish();
  }
  Driver driver(home_, env({{"QUENMAR_TEST_ELEVATION", "program:" + launcher_path(kScriptedHelper)},
                            {"QUENMAR_TEST_HELPER_ARGS", args.string()},
                            {"QUENMAR_TEST_HELPER_EXIT", "64"}}));
  Json result = driver.call("install_components", Json::object());
  EXPECT_EQ(result["error"], "COMPONENTS_INSTALL_FAILED") << result.dump();
  EXPECT_EQ(files_below(work_folder()), std::set<std::string>(kAllFiles.begin(), kAllFiles.end()));
  driver.finish();
  const auto log = component_log(home_);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], Json({"INFO", "components helper finished", {{"exit_code", 64}}}));
  EXPECT_EQ(log.back(), Json({"WARN", "components install failed", {{"error", "COMPONENTS_INSTALL_FAILED"}}}));
}

// The helper's final report decides: a rejected component fails the command, a restart keeps a
// component out of both lists.
TEST_F(ComponentsTest, HelperReportDecidesTheAnswer) {
  serve(file_routes());
  const fs::path args = home_.root() / "helper-args.txt";
  auto scripted = [&](const std::string& report) {
    return env({{"QUENMAR_TEST_ELEVATION", "program:" + launcher_path(kScriptedHelper)},
                {"QUENMAR_TEST_HELPER_ARGS", args.string()},
                {"QUENMAR_TEST_HELPER_REPORT", report}});
  };
  {
    Driver driver(home_, scripted(R"({"current":null,"results":[{"id":"runtime-a","outcome":"installed","exitCode":0},)"
                                  R"({"id":"runtime-b","outcome":"rejected","exitCode":null}]})"));
    Json result = driver.call("install_components", Json::object());
    EXPECT_EQ(result["error"], "COMPONENTS_INTEGRITY_FAILED") << result.dump();
    EXPECT_FALSE(fs::exists(work_folder() / "resultado.json"));
    EXPECT_EQ(files_below(work_folder()), std::set<std::string>(kAllFiles.begin(), kAllFiles.end()));
    driver.finish();
  }
  Driver driver(home_,
                scripted(R"({"current":null,"results":[{"id":"runtime-a","outcome":"rebootRequired","exitCode":3010},)"
                         R"({"id":"runtime-b","outcome":"installed","exitCode":0},)"
                         R"({"id":"runtime-c","outcome":"failed","exitCode":1}]})"));
  Json result = driver.call("install_components", Json::object());
  ASSERT_TRUE(result.contains("ok")) << result.dump();
  EXPECT_EQ(result["ok"]["installed"], Json::array());
  EXPECT_EQ(result["ok"]["failed"], Json({"Runtime B", "Runtime C"}));
  EXPECT_EQ(result["ok"]["rebootRequired"], true);
  EXPECT_FALSE(fs::exists(work_folder() / "resultado.json"));
}

// A file without a valid Microsoft signature is deleted before anything is elevated.
TEST_F(ComponentsTest, UnsignedFileIsDeletedAndRefused) {
  serve(file_routes());
  std::ofstream signatures(signatures_file(), std::ios::trunc);
  for (const auto& path : kAllFiles) {
    const std::string name = path == "runtime-b/data-b.cab" ? "Microsoft Corporation Ltd" : "Microsoft Corporation";
    signatures << sha256_of(read_file(kFiles / path)) << " " << name << "\n";
  }
  signatures.close();
  Driver driver(home_, env());
  Json result = driver.call("install_components", Json::object());
  EXPECT_EQ(result["error"], "COMPONENTS_SIGNATURE_INVALID") << result.dump();
  EXPECT_EQ(files_below(work_folder()),
            (std::set<std::string>{"runtime-a/setup-a.exe", "runtime-b/setup-b.exe", "runtime-c/setup-c.exe"}));
  EXPECT_FALSE(fs::exists(installer_log()));
}

// Waits until the hung installer of runtime-a has started and gives its process id.
pid_t wait_for_hung_installer(const fs::path& pid_file, const Driver& driver) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (!fs::exists(pid_file) || fs::file_size(pid_file) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the installer did not start; " << driver.stderr_text();
      return -1;
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::stoi(lines_of(pid_file).at(0));
}

std::optional<Json> answer_to(Driver& driver, int id) {
  while (auto line = driver.next_line()) {
    if (line->contains("id") && (*line)["id"] == id) return line;
  }
  return std::nullopt;
}

// The player's work folder is a link: the elevated helper writes no report through it (it
// would have written one before starting the first installer), and the command still ends.
// A link planted at the work folder goes (never what it leads to) and a folder of our own takes
// its place: the installers are downloaded, checked and run from there, and nothing reaches the
// place the link led to.
TEST_F(ComponentsTest, ALinkedWorkFolderGoesAndWhatItLedToReceivesNothing) {
  QUENMAR_E2E_SKIP_UNDER_WINE("Wine shows a Linux symbolic link as the folder it points to: no link to refuse");
  serve(file_routes());
  const fs::path elsewhere = home_.root() / "elsewhere";
  write_file(elsewhere / "notas.txt", "del jugador");
  fs::create_directories(work_folder().parent_path());
  fs::create_directory_symlink(elsewhere, work_folder());
  Driver driver(home_, env());
  Json answer = driver.call("install_components", Json::object(), std::chrono::seconds(120));
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << driver.stderr_text();
  EXPECT_EQ(answer["ok"]["failed"], Json::array());
  EXPECT_EQ(files_below(elsewhere), std::set<std::string>{"notas.txt"});
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(work_folder())));
}

// A work folder on a share or in the long form gets past the helper's argument checks: the
// helper looks at the component and reports it, where a refused invocation ends with 64 at once.
TEST_F(ComponentsTest, TheHelperTakesShareAndLongFormWorkFolders) {
  if (!under_wine()) GTEST_SKIP() << "share and long-form prefixes are forms of Windows paths";
  serve(file_routes());
  std::map<std::string, std::string> environment = home_.environment();
  for (auto& [key, value] : env()) environment[key] = value;
  auto helper = [&](const std::string& work) {
    return run_and_wait(headless_program(), {"--quenmar-componentes", work, work + "\\resultado.json", "runtime-a"},
                        environment, 120s);
  };
  // The long form of a real folder: its file for runtime-a is not there, and the report says so.
  fs::create_directories(work_folder());
  EXPECT_EQ(helper("\\\\?\\" + launcher_path(work_folder())), 1);
  EXPECT_EQ(Json::parse(read_file(work_folder() / "resultado.json")),
            Json::parse(R"({"current":null,"results":[{"id":"runtime-a","outcome":"rejected","exitCode":null}]})"));
  // Shares that are not there: nothing to read, so the component is rejected all the same.
  EXPECT_EQ(helper("\\\\srv\\share\\w"), 1);
  EXPECT_EQ(helper("\\\\?\\UNC\\srv\\share\\w"), 1);
  // A result file written with '/' names a file of the folder written with '\\', compared name
  // by name.
  std::string slashed = launcher_path(work_folder());
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  fs::remove(work_folder() / "resultado.json");
  EXPECT_EQ(
      run_and_wait(headless_program(),
                   {"--quenmar-componentes", launcher_path(work_folder()), slashed + "/resultado.json", "runtime-a"},
                   environment, 120s),
      1);
  EXPECT_TRUE(fs::exists(work_folder() / "resultado.json"));
  // The refusals stay: a folder without a root is refused before anything is done.
  EXPECT_EQ(helper("componentes"), 64);
  EXPECT_EQ(helper("\\\\.\\C:\\w"), 64);
}

TEST_F(ComponentsTest, SecondInstallWhileOneRunsIsRefused) {
  serve(file_routes());
  Driver driver(home_, env({{"QUENMAR_TEST_INSTALLER_HANG", "runtime-a"}}));
  const fs::path pid_file = installer_log().string() + ".runtime-a.pid";
  driver.send_raw(R"({"id": 1000, "cmd": "install_components", "args": {}})");
  const pid_t installer = wait_for_hung_installer(pid_file, driver);
  ASSERT_GT(installer, 0);
  Json busy = driver.call("install_components");
  EXPECT_EQ(busy["error"], "COMPONENTS_BUSY");
  // get_components still answers while the install runs.
  EXPECT_EQ(driver.call("get_components")["ok"].size(), 3u);

  // The hung installer ends by a signal: that component fails, the others are installed.
  ASSERT_TRUE(standin::kill(installer));
  auto first = answer_to(driver, 1000);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->contains("ok")) << first->dump();
  EXPECT_EQ((*first)["ok"]["installed"], Json({"Runtime B", "Runtime C"}));
  EXPECT_EQ((*first)["ok"]["failed"], Json({"Runtime A"}));
  EXPECT_TRUE(fs::exists(work_folder())) << "kept after a failure";
  EXPECT_FALSE(fs::exists(work_folder() / "resultado.json"));

  // The flag is free again: the next call starts its own install.
  fs::remove(pid_file);
  driver.send_raw(R"({"id": 1001, "cmd": "install_components", "args": {}})");
  const pid_t again = wait_for_hung_installer(pid_file, driver);
  ASSERT_GT(again, 0);
  ASSERT_TRUE(standin::kill(again));
  auto second = answer_to(driver, 1001);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["ok"]["failed"], Json({"Runtime A"})) << second->dump();
}

}  // namespace
}  // namespace quenmar::e2e
