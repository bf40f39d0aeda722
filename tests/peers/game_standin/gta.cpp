// The stand-in gta_sa.exe: logs its start and runs until it is ended or its lifetime is over.
//
// As the game's guardian (QUENMAR_STANDIN_GUARDIAN set) it first takes the launch pass from
// the launcher's local socket for its own pid, "quenmar-guardian-<pid>" (in $XDG_RUNTIME_DIR
// here, the named pipe \\.\pipe\quenmar-guardian-<pid> on Windows), and appends one JSON
// line to QUENMAR_STANDIN_GUARDIAN_LOG: {"pid", "connected", "pass" (the bytes after the
// length, or null), "length"}. The mode says what it does after reading:
//   answer   write one byte back        close   close without answering
//   silent   keep the connection open without answering until its lifetime ends
//   intruder a child process (another pid) connects first and logs what it got
//            ("intruder": true); then the game itself connects and answers
#include "common.hpp"

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#endif

namespace {

using quenmar::standin::env_number;
using Clock = std::chrono::steady_clock;

Clock::time_point connect_deadline() {
  return Clock::now() + std::chrono::milliseconds(env_number("QUENMAR_STANDIN_GUARDIAN_WAIT_MS", 10000));
}

// What arrived, as the guardian log's line says it.
nlohmann::json pass_line(const std::string& bytes) {
  nlohmann::json line{{"pid", quenmar::standin::own_pid()}, {"connected", true}, {"received", bytes.size()}};
  if (bytes.size() >= 2) {
    line["length"] = static_cast<unsigned char>(bytes[0]) | (static_cast<unsigned char>(bytes[1]) << 8);
    line["pass"] = bytes.substr(2);
  } else {
    line["pass"] = nullptr;
  }
  return line;
}

bool frame_complete(const std::string& bytes) {
  if (bytes.size() < 2) return false;
  std::size_t length = static_cast<unsigned char>(bytes[0]) | (static_cast<unsigned char>(bytes[1]) << 8);
  return bytes.size() >= 2 + length;
}

#ifdef _WIN32

// A second copy of the program, told so by its only argument: the intruder of "intruder".
constexpr const wchar_t* kIntruder = L"--intruder";

using Connection = HANDLE;
const HANDLE kNone = INVALID_HANDLE_VALUE;

void append(const nlohmann::json& line) {
  quenmar::standin::append_to(quenmar::standin::env_text(L"QUENMAR_STANDIN_GUARDIAN_LOG"), line.dump() + "\n");
}

Connection connect_guardian(std::uint32_t game) {
  const std::wstring name = L"\\\\.\\pipe\\quenmar-guardian-" + std::to_wstring(game);
  const auto deadline = connect_deadline();
  while (Clock::now() < deadline) {
    HANDLE pipe = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) return pipe;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return kNone;
}

// Reads the frame until the launcher disconnects or 2 s of silence.
nlohmann::json read_pass(Connection pipe) {
  std::string bytes;
  auto silent_since = Clock::now();
  while (!frame_complete(bytes) && Clock::now() - silent_since < std::chrono::seconds(2)) {
    DWORD available = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) break;
    if (available == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    char buffer[4096];
    DWORD got = 0;
    if (!::ReadFile(pipe, buffer, available < sizeof buffer ? available : sizeof buffer, &got, nullptr) || got == 0) {
      break;
    }
    bytes.append(buffer, got);
    silent_since = Clock::now();
  }
  return pass_line(bytes);
}

void answer(Connection pipe) {
  char byte = 1;
  DWORD written = 0;
  ::WriteFile(pipe, &byte, 1, &written, nullptr);
}

void disconnect(Connection pipe) { ::CloseHandle(pipe); }

// Runs the intruder as a process of its own and waits for it.
void run_intruder() {
  const std::wstring image = quenmar::standin::own_image();
  std::wstring command = L"\"" + image + L"\" " + kIntruder;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(image.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started)) {
    return;
  }
  ::CloseHandle(started.hThread);
  ::WaitForSingleObject(started.hProcess, INFINITE);
  ::CloseHandle(started.hProcess);
}

// The intruder's own parent is the game: the pipe it goes for is the game's.
std::uint32_t intruded_game() { return quenmar::standin::parent_pid(); }

#else

using Connection = int;
constexpr int kNone = -1;

void append(const nlohmann::json& line) {
  quenmar::standin::append_to(std::getenv("QUENMAR_STANDIN_GUARDIAN_LOG"), line.dump() + "\n");
}

Connection connect_guardian(std::uint32_t game) {
  const char* folder = std::getenv("XDG_RUNTIME_DIR");
  std::string path = std::string(folder ? folder : "/tmp") + "/quenmar-guardian-" + std::to_string(game);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const auto deadline = connect_deadline();
  while (Clock::now() < deadline) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return kNone;
}

// Reads the frame until the launcher closes or 2 s of silence.
nlohmann::json read_pass(Connection fd) {
  std::string bytes;
  timeval wait{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char buffer[4096];
  while (!frame_complete(bytes)) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return pass_line(bytes);
}

void answer(Connection fd) {
  char byte = 1;
  ssize_t ignored = ::send(fd, &byte, 1, MSG_NOSIGNAL);
  (void)ignored;
}

void disconnect(Connection fd) { ::close(fd); }

#endif

// Connects as an intruder would, to the game's pipe, and logs what it got.
void intrude(std::uint32_t game) {
  Connection connection = connect_guardian(game);
  nlohmann::json line = connection != kNone
                            ? read_pass(connection)
                            : nlohmann::json{{"pid", quenmar::standin::own_pid()}, {"connected", false}};
  line["intruder"] = true;
  append(line);
  if (connection != kNone) disconnect(connection);
}

void guardian(const std::string& mode, std::uint32_t game) {
  if (mode == "intruder") {
#ifdef _WIN32
    run_intruder();
#else
    pid_t child = ::fork();
    if (child == 0) {
      intrude(game);
      ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
#endif
  }
  Connection connection = connect_guardian(game);
  if (connection == kNone) {
    append({{"pid", quenmar::standin::own_pid()}, {"connected", false}});
    return;
  }
  append(read_pass(connection));
  if (mode == "silent") {
    std::this_thread::sleep_for(quenmar::standin::lifetime());
  } else if (mode != "close") {
    answer(connection);
  }
  disconnect(connection);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  if (auto words = quenmar::standin::arguments(); words.size() == 2 && words[1] == kIntruder) {
    intrude(intruded_game());
    return 0;
  }
  quenmar::standin::log_start("gta_sa.exe");
#else
  quenmar::standin::log_start("gta_sa.exe", argc, argv);
#endif
  if (const char* mode = std::getenv("QUENMAR_STANDIN_GUARDIAN"); mode && *mode) {
    guardian(mode, quenmar::standin::own_pid());
  }
  std::this_thread::sleep_for(quenmar::standin::lifetime());
  return 0;
}
