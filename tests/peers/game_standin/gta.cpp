// The stand-in gta_sa.exe: logs its start and runs until it is ended or its lifetime is over.
//
// As the game's guardian (QUENMAR_STANDIN_GUARDIAN set) it first takes the launch pass from
// the launcher's socket "quenmar-guardian-<own pid>" in $XDG_RUNTIME_DIR and appends one JSON
// line to QUENMAR_STANDIN_GUARDIAN_LOG: {"pid", "connected", "pass" (the bytes after the
// length, or null), "length"}. The mode says what it does after reading:
//   answer   write one byte back        close   close without answering
//   silent   keep the connection open without answering until its lifetime ends
//   intruder a child process (another pid) connects first and logs what it got
//            ("intruder": true); then the game itself connects and answers
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include "common.hpp"

namespace {

using quenmar::standin::env_number;

void append(const nlohmann::json& line) {
  const char* path = std::getenv("QUENMAR_STANDIN_GUARDIAN_LOG");
  if (!path || !*path) return;
  std::string text = line.dump() + "\n";
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, text.data(), text.size());
  (void)ignored;
  ::close(fd);
}

int connect_guardian(pid_t game) {
  const char* folder = std::getenv("XDG_RUNTIME_DIR");
  std::string path = std::string(folder ? folder : "/tmp") + "/quenmar-guardian-" + std::to_string(game);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(env_number("QUENMAR_STANDIN_GUARDIAN_WAIT_MS", 10000));
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

// Reads the frame until the launcher closes or 2 s of silence; the line says what arrived.
nlohmann::json read_pass(int fd) {
  std::string bytes;
  timeval wait{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char buffer[4096];
  for (;;) {
    if (bytes.size() >= 2) {
      std::size_t length = static_cast<unsigned char>(bytes[0]) | (static_cast<unsigned char>(bytes[1]) << 8);
      if (bytes.size() >= 2 + length) break;
    }
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  nlohmann::json line{{"pid", ::getpid()}, {"connected", true}, {"received", bytes.size()}};
  if (bytes.size() >= 2) {
    line["length"] = static_cast<unsigned char>(bytes[0]) | (static_cast<unsigned char>(bytes[1]) << 8);
    line["pass"] = bytes.substr(2);
  } else {
    line["pass"] = nullptr;
  }
  return line;
}

void guardian(const std::string& mode, pid_t game) {
  if (mode == "intruder") {
    pid_t child = ::fork();
    if (child == 0) {
      int fd = connect_guardian(game);
      nlohmann::json line = fd >= 0 ? read_pass(fd) : nlohmann::json{{"pid", ::getpid()}, {"connected", false}};
      line["intruder"] = true;
      append(line);
      ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
  }
  int fd = connect_guardian(game);
  if (fd < 0) {
    append({{"pid", ::getpid()}, {"connected", false}});
    return;
  }
  nlohmann::json line = read_pass(fd);
  append(line);
  if (mode == "silent") {
    std::this_thread::sleep_for(quenmar::standin::lifetime());
  } else if (mode != "close") {
    char byte = 1;
    ssize_t ignored = ::send(fd, &byte, 1, MSG_NOSIGNAL);
    (void)ignored;
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  quenmar::standin::log_start("gta_sa.exe", argc, argv);
  if (const char* mode = std::getenv("QUENMAR_STANDIN_GUARDIAN"); mode && *mode) guardian(mode, ::getpid());
  std::this_thread::sleep_for(quenmar::standin::lifetime());
  return 0;
}
