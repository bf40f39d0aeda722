// Drives the headless launcher as a separate process: JSON lines in, JSON lines out, with its
// per-user folders in a private temporary home.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "quenmar/testing/fixtures.hpp"

namespace quenmar::e2e {

using Json = nlohmann::ordered_json;

// Under Wine: QUENMAR_E2E_WINE_DRIVER names the Windows build's quenmar-launcher-headless.exe
// (scripts/windows-test sets it, with the Wine session's WINEPREFIX), and every Driver runs
// that program through Wine instead of the Linux one. The stand-in servers stay Linux programs
// on 127.0.0.1.
bool under_wine();

// Skips the running test when it drives the Windows build under Wine, with the reason printed.
#define QUENMAR_E2E_SKIP_UNDER_WINE(reason)                     \
  do {                                                          \
    if (::quenmar::e2e::under_wine()) GTEST_SKIP() << (reason); \
  } while (false)

// How long a test waits for a condition before it calls it missing. The launcher, its stand-ins
// and the test share a loaded machine, where a few seconds of nothing happening are ordinary, so
// this only stops a test whose condition never comes; a wait ends as soon as its condition holds.
inline constexpr std::chrono::seconds kWaitLimit{300};

// Asks `ready` every few milliseconds until it holds: true then, false once `limit` has passed
// without it.
template <typename Ready>
bool eventually(Ready&& ready, std::chrono::milliseconds limit = kWaitLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The text the launcher under test uses for a path of this machine: the path itself on
// Linux; under Wine the same file seen through drive Z: ("Z:\\tmp\\game").
std::string launcher_path(const std::filesystem::path& path);

// A private HOME with XDG folders (under Wine, a private profile folder) in the shared scratch
// folder; removed when the test ends. QUENMAR_E2E_HOME_NAME (UTF-8) puts it into a sub-folder of
// that name, so that a run shows the launcher's folders and the game folders below the home under
// a player's name outside ASCII.
class TempHome {
 public:
  TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data_dir() const;   // roaming: settings.json and the state files
  std::filesystem::path local_dir() const;  // local: logs and caches
  std::map<std::string, std::string> environment() const;

 private:
  quenmar::fixtures::TempDir folder_;
  std::filesystem::path root_;
};

// Why an install into this home cannot be tried here, when its volume has less free space than the
// install demands (256 MiB beyond the downloads); none when there is room.
std::optional<std::string> no_room_for_an_install(const TempHome& home);

// The lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_of(const std::string& bytes);

// One digest over every name, kind, link target and content below the folder.
std::string tree_digest(const std::filesystem::path& root);

// The mods state's key of a game folder on this machine: '/' read as '\', lower-cased.
std::string folder_key(const std::filesystem::path& folder);

// A game folder the launcher accepts, with the few files the test mod catalogue touches.
void write_small_game_folder(const std::filesystem::path& game);

std::string read_file(const std::filesystem::path& path);
// Creates the file's folders: the shared fixture.
using quenmar::fixtures::write_file;

class Driver {
 public:
  explicit Driver(const TempHome& home, std::map<std::string, std::string> extra_env = {},
                  std::vector<std::string> arguments = {});
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Sends one command and waits for the answer line with its id; events seen meanwhile are kept.
  Json call(const std::string& command, const Json& args = Json::object(),
            std::chrono::milliseconds timeout = kWaitLimit);
  void send_raw(const std::string& line);
  // The next output line, or nothing on time-out or end of output.
  std::optional<Json> next_line(std::chrono::milliseconds timeout = kWaitLimit);
  // The next output line as the launcher wrote it, unparsed (nothing queued by call() first).
  std::optional<std::string> next_raw_line(std::chrono::milliseconds timeout = kWaitLimit);
  int pid() const { return pid_; }
  // Closes standard input and waits for the exit status.
  int finish(std::chrono::milliseconds timeout = kWaitLimit);
  const std::vector<Json>& events() const { return events_; }
  std::string stderr_text() const;

 private:
  // The status, or -1 and a failure when the launcher crashed under Wine.
  int crash_checked(int status) const;
  std::optional<Json> read_stream_line(std::chrono::milliseconds timeout);
  std::optional<std::string> read_raw_line(std::chrono::milliseconds timeout);
  // The exit status once the launcher has ended: it is reaped once, and then kept.
  std::optional<int> ended();
  // For a failure's message: the exit status, or what the running launcher's threads wait in.
  std::string state();
  int pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::filesystem::path stderr_path_;
  std::string buffer_;
  std::vector<Json> events_;
  std::vector<Json> pending_;
  int next_id_ = 1;
  std::optional<int> status_;
};

// Runs the launcher executable given by path with arguments and waits for its exit status.
int run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& env, std::chrono::milliseconds timeout);

std::filesystem::path headless_program();

// A program of the build run beside the test as a player runs it, with no standard input and its
// output in a file: through Wine when it is a Windows program, with the home's environment and
// `extra_env`. Killed, if it still runs, when this goes.
class Background {
 public:
  Background(const std::filesystem::path& program, const TempHome& home,
             const std::map<std::string, std::string>& extra_env, const std::filesystem::path& output);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  // Its exit status once it has ended, waiting at most `timeout`; nothing while it runs.
  std::optional<int> wait(std::chrono::milliseconds timeout);

 private:
  int pid_ = -1;
  std::optional<int> status_;
};

// A time as RFC 3339 UTC text with whole seconds ("2026-12-16T04:40:22Z").
using quenmar::fixtures::rfc3339;

// The envelope the test signing tool (tests/peers/sign_document) makes of `document` with its
// test key `key` (and `key_id` when given), as text without the final line break. Throws when
// the tool fails or gives nothing.
std::string sign_with_test_key(const nlohmann::json& document, const std::string& key, const std::string& key_id = "");

// Values of the current user's registry that the launcher under test finds, as another program
// left them: in the home's registry file on Linux; under Wine in a key of this object's own in
// the prefix's registry (the Windows test build takes QUENMAR_TEST_REGISTRY_ROOT, which
// environment() gives, as its registry), removed when this goes. Other tests never see them.
class SeededRegistry {
 public:
  explicit SeededRegistry(const TempHome& home);
  ~SeededRegistry();
  SeededRegistry(const SeededRegistry&) = delete;
  SeededRegistry& operator=(const SeededRegistry&) = delete;
  // A REG_SZ value under HKEY_CURRENT_USER. Throws when it cannot be written.
  void set_text(const std::string& key, const std::string& name, const std::string& text);
  // A value under HKEY_CURRENT_USER as {"type": "REG_SZ" | "REG_DWORD" | ..., "data": text or
  // number}, or null when it is not there (the registry file's form on both systems).
  nlohmann::json value(const std::string& key, const std::string& name) const;
  // To add to the Driver's environment.
  std::map<std::string, std::string> environment() const;

 private:
  std::filesystem::path file_;
  std::string root_;  // under Wine: the key under HKEY_CURRENT_USER
};

// The command line that runs `program` with `arguments`: through the Wine loader when it is a
// Windows program.
std::vector<std::string> command_line(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// Under Wine, the short (8.3) form Windows gives an existing path written in the launcher's text
// ("C:\\Program Files" gives "C:\\PROG~FBU"), asked of the Windows helper quenmar-short-name.
// Throws when there is none.
std::string windows_short_path(const std::string& windows_path);

// The path of this machine that a path in the launcher's text names: the inverse of
// launcher_path ("Z:\\tmp\\game" under Wine is /tmp/game; unchanged on Linux).
std::filesystem::path machine_path(const std::string& launcher_text);

// A file held open by another program that shares nothing, as a virus scanner or an editor may
// hold a game file: every other open, rename or delete of it fails with a sharing violation.
// Only under Wine, where a Windows program (tests/peers/file_holder) holds it; Linux has no share
// modes, so its tests stand the holder in with QUENMAR_TEST_FILES_IN_USE instead.
class HeldFile {
 public:
  // Holds the file until release() or at most `most`; throws when it cannot be held.
  explicit HeldFile(const std::filesystem::path& path, std::chrono::milliseconds most = std::chrono::seconds(120));
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  // Lets go of the file and waits until the holder has ended.
  void release();

 private:
  int pid_ = -1;
  int in_ = -1;
};

// Why no file can be held open without sharing here; none under Wine.
std::optional<std::string> no_share_modes();

}  // namespace quenmar::e2e
