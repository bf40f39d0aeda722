/*
 * Starts the launcher and helper programs as child processes for the end-to-end tests and talks to
 * the launcher in lines of JSON over two pipes. A Driver spawns it with the environment of a
 * TempHome; call() writes a request with a fresh id and reads until the answer with that id comes,
 * putting events in events_ and other lines in pending_. finish() closes the launcher's input,
 * drains its output and gives its exit status. A child can be reaped only once, so the classes
 * that own one keep its status or clear its pid and look there before they wait or kill. Native
 * and Wine runs share this code, and under_wine() picks the paths, the variables and the registry
 * they use.
 */
#include "driver.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "discord/harness.hpp"

// POSIX leaves it to the program to declare this. It is the base that merged_environment builds
// on, and HeldFile hands it to its child as it is.
extern char** environ;

namespace quenmar::e2e {

namespace fs = std::filesystem;

// Unset and empty both mean a native run. Code that builds a path from this variable asks here
// first, because a path cannot be made from the null that getenv gives for an unset one.
bool under_wine() {
  const char* driver = std::getenv("QUENMAR_E2E_WINE_DRIVER");
  return driver != nullptr && *driver != '\0';
}

// Wine shows the root of the Linux file system as drive Z:, so /tmp/a/../b becomes Z:\tmp\b under
// Wine. In a native run the path is returned as it was given, neither made absolute nor
// normalized.
std::string launcher_path(const fs::path& path) {
  if (!under_wine()) return path.string();
  std::string text = "Z:" + fs::absolute(path).lexically_normal().string();
  std::ranges::replace(text, '/', '\\');
  return text;
}

std::string sha256_of(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  // The high half of the byte goes first, so 0x3f is written as "3f" and the text has 64
  // characters.
  for (unsigned char b : digest) text += {kHex[b >> 4], kHex[b & 15]};
  return text;
}

std::optional<std::string> no_room_for_an_install(const TempHome& home) {
  // The sum is 285,212,672 bytes.
  constexpr std::uintmax_t kNeeded = 268'435'456 + 16'777'216;  // the margin and the test packages
  std::error_code error;
  const fs::space_info space = fs::space(home.root(), error);
  // When the free space cannot be read, no reason is given and the test goes ahead.
  if (error || space.available >= kNeeded) return std::nullopt;
  return "only " + std::to_string(space.available) + " bytes are free on the volume of " + home.root().string() +
         "; an install there is refused with GAME_PACKAGE_DISK_FULL below " + std::to_string(kNeeded);
}

// root_ is read from folder_, so folder_ has to be declared before it in the class: members are
// initialized in the order of their declaration.
TempHome::TempHome() : root_(folder_.path()) {
  if (const char* name = std::getenv("QUENMAR_E2E_HOME_NAME"); name != nullptr && *name != '\0') {
    // The name must be relative, since /= with an absolute path replaces the left side instead of
    // extending it.
    root_ /= name;
    fs::create_directories(root_);
  }
}

fs::path TempHome::data_dir() const {
  return under_wine() ? root_ / "AppData" / "Roaming" / "es.quenmarworld.launcher"
                      : root_ / "config" / "es.quenmarworld.launcher";
}
fs::path TempHome::local_dir() const {
  return under_wine() ? root_ / "AppData" / "Local" / "es.quenmarworld.launcher"
                      : root_ / "data" / "es.quenmarworld.launcher";
}

std::map<std::string, std::string> TempHome::environment() const {
  if (under_wine()) {
    return {{"QUENMAR_TEST_USER_PROFILE", launcher_path(root_)},
            {"QUENMAR_TEST_DISCORD_FOLDER", peers::DiscordPeer::launcher_folder(root_ / "run")}};
  }
  return {{"HOME", root_.string()},
          {"XDG_CONFIG_HOME", (root_ / "config").string()},
          {"XDG_DATA_HOME", (root_ / "data").string()},
          {"XDG_RUNTIME_DIR", (root_ / "run").string()}};
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::stringstream buffer;
  // For an empty file this sets the fail bit of the buffer, not of the file, and str() still gives
  // the empty string.
  buffer << in.rdbuf();
  return buffer.str();
}

void write_small_game_folder(const fs::path& game) {
  write_file(game / "gta_sa.exe", "MZ game");
  write_file(game / "samp.exe", "MZ client");
  write_file(game / "samp.dll", "MZ library");
  write_file(game / "models/fronten1.txd", "menu original del juego");
  write_file(game / "models/gta3.img", "archivo del juego");
}

// One hash over the sorted lines of names, kinds and contents. Names are relative to the root, so
// two equal trees in different places have the same digest; an empty folder counts, while times
// and permissions do not.
std::string tree_digest(const fs::path& root) {
  std::vector<std::string> lines;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(item.path(), root).generic_string();
    // Links are asked for first because is_directory() follows them: a link to a folder would
    // otherwise be written down as a folder and its target lost.
    if (item.is_symlink()) {
      lines.push_back(name + " link " + fs::read_symlink(item.path()).string());
    } else if (item.is_directory()) {
      lines.push_back(name + " dir");
    } else {
      lines.push_back(name + " file " + sha256_of(read_file(item.path())));
    }
  }
  // The order of a directory iteration is unspecified, so without the sort equal trees could give
  // different digests.
  std::ranges::sort(lines);
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  return sha256_of(all);
}

// The slashes are turned in a native run too, where launcher_path leaves them alone: /tmp/Game
// gives \tmp\game there and z:\tmp\game under Wine.
std::string folder_key(const fs::path& folder) {
  std::string key = launcher_path(folder);
  std::ranges::replace(key, '/', '\\');
  std::ranges::transform(key, key.begin(), [](unsigned char c) { return std::tolower(c); });
  return key;
}

namespace {

// Entries are split at the first '=', so in A=b=c the value is b=c. Going through a map means an
// override replaces the inherited entry instead of standing beside it as a second one with the
// same name.
std::vector<std::string> merged_environment(const std::map<std::string, std::string>& overrides) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : overrides) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// The pointers lead into the strings of `items`, so that vector must stay alive and unchanged
// until the spawn has returned. The closing null is how posix_spawn finds the end of the list.
std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& item : items) out.push_back(item.data());
  out.push_back(nullptr);
  return out;
}

// Polls every 10 ms. The child is asked before the clock, so a timeout of zero still makes one
// real check. A child ended by a signal gives 128 plus its number, as in a shell: SIGKILL, 9,
// gives 137. Once a status has been returned the child is reaped, and a second call for the same
// pid would only run into its timeout and give nothing.
std::optional<int> wait_for(int pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    int done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

fs::path headless_program() {
  if (under_wine()) return std::getenv("QUENMAR_E2E_WINE_DRIVER");
  return fs::path(QUENMAR_BINARY_DIR) / "launcher" / "quenmar-launcher-headless";
}

namespace {

// The command line that runs `program`: through the Wine loader when it is a Windows program.
std::vector<std::string> command_for(const fs::path& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv;
  // posix_spawn does not search PATH, so the first word has to be a usable path. "reg.exe" works
  // as a bare name because it is only an argument of the Wine loader, which finds it itself.
  if (program.extension() == ".exe") {
    const char* wine = std::getenv("QUENMAR_WINE");
    argv.push_back(wine && *wine ? wine : "/usr/lib/wine/wine64");
  }
  argv.push_back(program.string());
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

// What each thread of a process is doing (its state and the kernel wait it is in), to tell in a
// failure whether a launcher that stopped answering was still running and where it waited.
std::string threads_of(int pid) {
  std::string out;
  std::error_code ec;
  // With the error code, a process that is already gone gives an empty listing, and so " none",
  // instead of an exception.
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string stat;
    std::string wchan;
    try {
      stat = read_file(task.path() / "stat");
      wchan = read_file(task.path() / "wchan");
    } catch (const std::exception&) {
      // A thread can end between the listing and the reading of its files; it is left out.
      continue;
    }
    // The name in parentheses may itself contain spaces or a ')', so the last one is looked for.
    // In "42 (a) b) S 1" the state S stands two characters after it.
    const auto name_end = stat.rfind(')');
    const char state = name_end != std::string::npos && name_end + 2 < stat.size() ? stat[name_end + 2] : '?';
    out += " " + task.path().filename().string() + ":" + state + (wchan.empty() || wchan == "0" ? "" : "/" + wchan);
  }
  return out.empty() ? " none" : out;
}

}  // namespace

Driver::Driver(const TempHome& home, std::map<std::string, std::string> extra_env, std::vector<std::string> arguments) {
  int to_child[2];
  int from_child[2];
  // The copies made on 0 and 1 below do not inherit the close-on-exec flag, so the child keeps
  // just those. Without the flag it would also hold the write end of its own input, and closing
  // in_ would not show it an end of input.
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // Drivers alive at the same time have different addresses, so two of them in one home do not
  // write to the same file.
  stderr_path_ = home.root() / ("stderr-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  auto env_map = home.environment();
  // Later sources win: the variables of the test run, then those of the home, then those the
  // caller gives.
  for (auto& [k, v] : extra_env) env_map[k] = v;
  auto env = merged_environment(env_map);
  std::vector<std::string> argv = command_for(headless_program(), arguments);
  auto c_argv = c_strings(argv);
  auto c_env = c_strings(env);
  int spawned = ::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, c_argv.data(), c_env.data());
  // The child's ends are closed next in the parent. While the parent held the write end of the
  // output pipe, a read from it could not report the end of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
  in_ = to_child[1];
  out_ = from_child[0];
}

// Closing the input lets the launcher end by itself within 10 s; after that it is killed, and
// waited for again so that no zombie stays behind. A known status means the pid is already reaped
// and may belong to another process, so it is not touched.
Driver::~Driver() {
  if (in_ >= 0) ::close(in_);
  if (!status_ && pid_ > 0) {
    if (!wait_for(pid_, std::chrono::seconds(10))) {
      ::kill(pid_, SIGKILL);
      wait_for(pid_, std::chrono::seconds(5));
    }
  }
  if (out_ >= 0) ::close(out_);
}

void Driver::send_raw(const std::string& line) {
  std::string data = line + "\n";
  const char* p = data.data();
  std::size_t left = data.size();
  // A write to a pipe may take only part of the data, so the rest is sent in further rounds.
  while (left > 0) {
    ssize_t n = ::write(in_, p, left);
    if (n <= 0) throw std::runtime_error("write to launcher failed");
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Lines that call() set aside came before anything still in the pipe, so they are handed out
// first, without waiting.
std::optional<Json> Driver::next_line(std::chrono::milliseconds timeout) {
  if (!pending_.empty()) {
    Json line = pending_.front();
    pending_.erase(pending_.begin());
    return line;
  }
  return read_stream_line(timeout);
}

std::optional<Json> Driver::read_stream_line(std::chrono::milliseconds timeout) {
  auto line = read_raw_line(timeout);
  if (!line) return std::nullopt;
  return Json::parse(*line);
}

std::optional<std::string> Driver::next_raw_line(std::chrono::milliseconds timeout) { return read_raw_line(timeout); }

std::optional<std::string> Driver::read_raw_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // The buffer is searched before the clock is read, so a line that has already arrived is
    // returned even when the time is up. One read may bring several lines: after "a\nb\nc" the
    // first call returns a, the next returns b without reading, and c stays in the buffer until
    // its newline comes.
    auto newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    // The end of the output is not always seen as one: a process the launcher started (under
    // Wine, one of the system's own programs) can hold its standard output open after it has
    // ended. So a quiet output is a moment to ask whether the launcher is still there; one that
    // has ended wrote all it will before it did, and that is read without waiting.
    pollfd fd{out_, POLLIN, 0};
    // Waiting is cut into slices of at most 100 ms so that ended() is asked regularly during a
    // long timeout.
    int ready = ::poll(&fd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 100)));
    // A poll that fails, for example because a signal interrupted it, is tried again until the
    // deadline.
    if (ready < 0) continue;
    if (ready == 0) {
      if (!ended()) continue;
      if (::poll(&fd, 1, 0) <= 0) return std::nullopt;
    }
    char chunk[65536];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string Driver::state() {
  if (auto status = ended()) return "the launcher had ended with status " + std::to_string(*status);
  return "the launcher was running, its threads" + threads_of(pid_);
}

// Does not wait for the launcher. The status is kept because the check that finds it also reaps
// the process, and later callers can get it only from here.
std::optional<int> Driver::ended() {
  if (!status_ && pid_ > 0) status_ = wait_for(pid_, std::chrono::milliseconds(0));
  return status_;
}

Json Driver::call(const std::string& command, const Json& args, std::chrono::milliseconds timeout) {
  int id = next_id_++;
  send_raw(Json{{"id", id}, {"cmd", command}, {"args", args}}.dump());
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // The time left is worked out anew for each line, so a stream of events cannot stretch the
    // timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    std::optional<Json> line;
    // This reads the stream and not next_line(), which would give back the very line put into
    // pending_ below, over and over until the deadline.
    if (left.count() > 0) line = read_stream_line(left);
    if (!line) throw std::runtime_error("no answer to " + command + "; " + state() + "; stderr: " + stderr_text());
    if (line->contains("event")) {
      events_.push_back(*line);
      continue;
    }
    if (line->contains("id") && (*line)["id"] == id) return *line;
    // Another call's answer or a window report: kept for next_line.
    pending_.push_back(*line);
  }
}

int Driver::finish(std::chrono::milliseconds timeout) {
  if (in_ >= 0) {
    ::close(in_);
    in_ = -1;
  }
  // Drain the output so the launcher never blocks on a full pipe while ending.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // next_line() empties pending_ first. Events are kept; answers nobody asked for again are
    // dropped here.
    auto line = next_line(std::chrono::milliseconds(200));
    if (line) {
      if (line->contains("event")) events_.push_back(*line);
      continue;
    }
    // The status is asked for only when no line came, so what the launcher wrote before it ended
    // has been read by then.
    if (auto status = ended()) return crash_checked(*status);
  }
  // Taken before the kill, as afterwards it would describe a killed process and not the one that
  // hung.
  const std::string was = state();
  ::kill(pid_, SIGKILL);
  // Even the fallback of -1 fills status_, which keeps the destructor from waiting for this pid
  // again.
  status_ = wait_for(pid_, std::chrono::seconds(5)).value_or(-1);
  throw std::runtime_error("launcher did not end; " + was + "; stderr: " + stderr_text());
}

int Driver::crash_checked(int status) const {
  // Under Wine a crash that Wine's debugger ends can leave the status 0; the line Wine writes
  // first tells it.
  if (!under_wine()) return status;
  const std::string text = stderr_text();
  if (text.find("wine: Unhandled ") == std::string::npos) return status;
  // Marks the test as failed even if the caller does not look at the returned status.
  ADD_FAILURE() << "the launcher crashed; stderr: " << text;
  return -1;
}

// Called while the text of another failure is being put together, so a missing file becomes part
// of the text; an exception here would hide the first failure.
std::string Driver::stderr_text() const {
  try {
    return read_file(stderr_path_);
  } catch (const std::exception& error) {
    return std::string("(standard error unreadable: ") + error.what() + ")";
  }
}

Background::Background(const fs::path& program, const TempHome& home,
                       const std::map<std::string, std::string>& extra_env, const fs::path& output) {
  auto env_map = home.environment();
  for (const auto& [k, v] : extra_env) env_map[k] = v;
  auto env = merged_environment(env_map);
  std::vector<std::string> argv = command_for(program, {});
  auto c_argv = c_strings(argv);
  auto c_env = c_strings(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order they were added. This one has to follow the opening of 1, so
  // that standard error goes to the same file through the same offset and neither stream
  // overwrites the other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  int spawned = ::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, c_argv.data(), c_env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
}

Background::~Background() {
  if (status_) return;
  ::kill(pid_, SIGKILL);
  wait_for(pid_, std::chrono::seconds(5));
}

// A timeout gives nothing and leaves the program running, so the call can be repeated; once the
// status is known it is returned at once.
std::optional<int> Background::wait(std::chrono::milliseconds timeout) {
  if (!status_) status_ = wait_for(pid_, timeout);
  return status_;
}

// The environment is that of the test run plus the overrides, with no TempHome involved. The
// program's output goes wherever the test's own goes. One that outlasts the timeout is killed and
// reported by an exception, not by a status.
int run_and_wait(const fs::path& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& env_overrides, std::chrono::milliseconds timeout) {
  std::vector<std::string> argv = command_for(program, arguments);
  auto env = merged_environment(env_overrides);
  auto c_argv = c_strings(argv);
  auto c_env = c_strings(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int pid = -1;
  int spawned = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, c_argv.data(), c_env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
  auto status = wait_for(pid, timeout);
  if (!status) {
    ::kill(pid, SIGKILL);
    wait_for(pid, std::chrono::seconds(5));
    throw std::runtime_error(argv[0] + " did not end");
  }
  return *status;
}

std::string sign_with_test_key(const nlohmann::json& document, const std::string& key, const std::string& key_id) {
  const fs::path tool = fs::path(QUENMAR_BINARY_DIR) / "tests/peers/sign_document/sign_document";
  char name[] = "/tmp/quenmar-sign-XXXXXX";
  // mkstemp creates the file and writes its real name over the X's; only the name is needed from
  // then on.
  const int fd = ::mkstemp(name);
  if (fd < 0) throw std::runtime_error("cannot create a temporary file");
  ::close(fd);
  write_file(name, document.dump());
  const std::string command =
      tool.string() + " --key " + key + (key_id.empty() ? "" : " --key-id " + key_id) + " " + name;
  std::string out;
  // Stays -1 when popen fails, so that case ends in the same exception as a tool that failed.
  int status = -1;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    status = ::pclose(pipe);
  }
  // Removed before the status is judged, so a failed signing leaves no file behind either.
  fs::remove(name);
  if (status != 0) throw std::runtime_error("the signing tool failed: " + command);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  if (out.empty()) throw std::runtime_error("the signing tool gave nothing");
  return out;
}

// An empty root_ is what the other methods take as the native run, where the values live in a JSON
// file. Under Wine they go below a key of their own, named by process id and a counter: process
// 812 makes e2e-812-1, then e2e-812-2, so that registries do not mix.
SeededRegistry::SeededRegistry(const TempHome& home) : file_(home.local_dir() / "registry.json") {
  if (under_wine()) {
    static int made = 0;
    root_ = "Software\\QuenmarTests\\e2e-" + std::to_string(::getpid()) + "-" + std::to_string(++made);
  }
}

SeededRegistry::~SeededRegistry() {
  if (root_.empty()) return;
  // An exception leaving a destructor would end the whole test program, so a failed clean-up is
  // passed over.
  try {
    run_and_wait("reg.exe", {"delete", "HKCU\\" + root_, "/f"}, {}, std::chrono::seconds(60));
  } catch (const std::exception&) {
  }
}

void SeededRegistry::set_text(const std::string& key, const std::string& name, const std::string& text) {
  if (!root_.empty()) {
    const std::string full = "HKCU\\" + root_ + "\\HKEY_CURRENT_USER\\" + key;
    if (run_and_wait("reg.exe", {"add", full, "/v", name, "/t", "REG_SZ", "/d", text, "/f"}, {},
                     std::chrono::seconds(60)) != 0) {
      throw std::runtime_error("reg add " + full + " failed");
    }
    return;
  }
  nlohmann::json registry = nlohmann::json::object();
  // What the file already holds is read first, so earlier values survive the rewrite.
  if (fs::exists(file_)) registry = nlohmann::json::parse(read_file(file_));
  // Missing levels are created on the way. The key is one JSON name with its backslashes in it,
  // not one level for each part, and value() looks it up the same way.
  registry["HKEY_CURRENT_USER"][key][name] = {{"type", "REG_SZ"}, {"data", text}};
  write_file(file_, registry.dump(2));
}

nlohmann::json SeededRegistry::value(const std::string& key, const std::string& name) const {
  if (root_.empty()) {
    if (!fs::exists(file_)) return nullptr;
    const nlohmann::json registry = nlohmann::json::parse(read_file(file_));
    const auto user = registry.find("HKEY_CURRENT_USER");
    if (user == registry.end() || !user->contains(key) || !(*user)[key].contains(name)) return nullptr;
    return (*user)[key][name];
  }
  // `reg query` prints the value as "    <name>    <type>    <data>".
  const std::string full = "HKCU\\" + root_ + "\\HKEY_CURRENT_USER\\" + key;
  // Inside single quotes the shell takes everything literally, backslashes included; only the
  // quote itself needs care: it's becomes 'it'\''s'.
  auto quoted = [](const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  };
  std::string command;
  for (const std::string& word : command_for("reg.exe", {"query", full, "/v", name})) command += quoted(word) + " ";
  command += "2>/dev/null";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto start = line.find_first_not_of(' ');
    // The four spaces are compared along with the name, so asking for "lang" does not match a
    // value called "language".
    if (start == std::string::npos || line.compare(start, name.size() + 4, name + "    ") != 0) continue;
    std::string rest = line.substr(start + name.size() + 4);
    // For "lang    REG_SZ    es" the rest is "REG_SZ    es": the gap is at 6, the type is the text
    // before it and the data starts at 10. Without a second gap the whole rest is the type and the
    // data is empty.
    const auto gap = rest.find("    ");
    const std::string type = rest.substr(0, gap);
    const std::string data = gap == std::string::npos ? "" : rest.substr(gap + 4);
    // The data is printed in hexadecimal with its prefix, which base 16 accepts: 0x1f becomes the
    // number 31.
    if (type == "REG_DWORD") return {{"type", type}, {"data", std::stoull(data, nullptr, 16)}};
    return {{"type", type}, {"data", data}};
  }
  return nullptr;
}

// A native run needs no variable, because the file lies in the data folder that
// TempHome::environment() already points to.
std::map<std::string, std::string> SeededRegistry::environment() const {
  if (root_.empty()) return {};
  return {{"QUENMAR_TEST_REGISTRY_ROOT", root_}};
}

std::vector<std::string> command_line(const fs::path& program, const std::vector<std::string>& arguments) {
  return command_for(program, arguments);
}

// The way back from launcher_path: Z:\tmp\a becomes /tmp/a. Text on another drive, or without one,
// is returned unchanged.
fs::path machine_path(const std::string& launcher_text) {
  if (!under_wine() || launcher_text.size() < 2 || (launcher_text[0] != 'Z' && launcher_text[0] != 'z') ||
      launcher_text[1] != ':') {
    return launcher_text;
  }
  std::string text = launcher_text.substr(2);
  std::ranges::replace(text, '\\', '/');
  return text;
}

std::string windows_short_path(const std::string& windows_path) {
  if (!under_wine()) throw std::runtime_error("short names are Windows's");
  // Two steps up from the driver program, so <build>/launcher/<program> gives <build>.
  const fs::path build = fs::path(std::getenv("QUENMAR_E2E_WINE_DRIVER")).parent_path().parent_path();
  const fs::path answer = fs::temp_directory_path() / ("quenmar-short-name-" + std::to_string(::getpid()));
  const int status = run_and_wait(build / "tests/peers/short_name/quenmar-short-name.exe",
                                  {windows_path, launcher_path(answer)}, {}, std::chrono::seconds(60));
  // A failed run and an empty answer both end as an empty text, and so in the exception below.
  std::string text = status == 0 ? read_file(answer) : std::string();
  std::error_code ignored;
  fs::remove(answer, ignored);
  if (text.empty()) throw std::runtime_error("no short name of " + windows_path);
  return text;
}

std::optional<std::string> no_share_modes() {
  if (under_wine()) return std::nullopt;
  return "Linux has no share modes: the in-use answers are shown with QUENMAR_TEST_FILES_IN_USE and the unit tests";
}

HeldFile::HeldFile(const fs::path& path, std::chrono::milliseconds most) {
  if (auto why = no_share_modes()) throw std::runtime_error(*why);
  const fs::path tool = fs::path(std::getenv("QUENMAR_E2E_WINE_DRIVER")).parent_path().parent_path() /
                        "tests/peers/file_holder/quenmar-hold-file.exe";
  int to_child[2];
  int from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  std::vector<std::string> argv = command_for(tool, {launcher_path(path), std::to_string(most.count())});
  auto c_argv = c_strings(argv);
  int spawned = ::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, c_argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  if (spawned != 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    pid_ = -1;
    throw std::runtime_error("cannot start " + tool.string());
  }
  // Set before the wait for the holder's word, so that release() can close it if that word does
  // not come.
  in_ = to_child[1];
  // The holder says when it holds the file; it ends at once when it cannot open it.
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd fd{from_child[0], POLLIN, 0};
    // Nothing within 200 ms, or a failed poll, goes back to the loop's condition, which keeps the
    // deadline.
    if (::poll(&fd, 1, 200) <= 0) continue;
    char chunk[256];
    const ssize_t n = ::read(from_child[0], chunk, sizeof chunk);
    if (n <= 0) break;
    said.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(from_child[0]);
  if (!said.starts_with("holding")) {
    // The destructor does not run for an object whose constructor throws, so the process and the
    // pipe are given up here.
    release();
    throw std::runtime_error("the file holder did not hold " + path.string());
  }
}

HeldFile::~HeldFile() { release(); }

// May be called more than once: both members are set to -1 after use. It returns only after
// waiting for the holder to end, with a kill after 30 s, because a process that is still running
// could still have the file open.
void HeldFile::release() {
  if (in_ >= 0) {
    ::close(in_);
    in_ = -1;
  }
  if (pid_ > 0) {
    if (!wait_for(pid_, std::chrono::seconds(30))) {
      ::kill(pid_, SIGKILL);
      wait_for(pid_, std::chrono::seconds(5));
    }
    pid_ = -1;
  }
}

}  // namespace quenmar::e2e
