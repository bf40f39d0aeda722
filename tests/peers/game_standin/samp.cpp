// The stand-in samp.exe: logs its start, then starts the game as told and stays until the game
// has ended (or, when it starts none, until it is ended or its lifetime is over).
//
// Environment (besides common.hpp's):
//   QUENMAR_STANDIN_GAME           "child" (the default): gta_sa.exe of the working folder as a
//                                  child; "grandchild": through an intermediate process;
//                                  "never": no game; "other:<folder>": <folder>/gta_sa.exe as a child
//   QUENMAR_STANDIN_GAME_DELAY_MS  wait before the game is started
//   QUENMAR_WINDOWS_RUNNER         the runner the game is started through, as the launcher does
#include <sys/wait.h>

#include "common.hpp"

namespace {

// Starts a Windows program through the runner in a new process, marking that process with the
// program's image the way the launcher marks what it starts.
pid_t start_windows_program(const std::string& program) {
  const char* runner = std::getenv("QUENMAR_WINDOWS_RUNNER");
  if (!runner || !*runner) return -1;
  pid_t child = ::fork();
  if (child != 0) return child;
  std::string marker = std::to_string(::getpid()) + ":" + program;
  ::setenv("QUENMAR_WINDOWS_IMAGE", marker.c_str(), 1);
  ::execl(runner, runner, program.c_str(), static_cast<char*>(nullptr));
  ::_exit(127);
}

void wait_for_children() {
  int status = 0;
  while (::wait(&status) > 0 || errno == EINTR) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  quenmar::standin::log_start("samp.exe", argc, argv);
  const char* how_text = std::getenv("QUENMAR_STANDIN_GAME");
  std::string how = how_text && *how_text ? how_text : "child";
  std::this_thread::sleep_for(
      std::chrono::milliseconds(quenmar::standin::env_number("QUENMAR_STANDIN_GAME_DELAY_MS", 0)));

  std::error_code ignored;
  std::string game = (std::filesystem::current_path(ignored) / "gta_sa.exe").string();
  if (how == "never") {
    std::this_thread::sleep_for(quenmar::standin::lifetime());
    return 0;
  }
  if (how.starts_with("other:")) game = (std::filesystem::path(how.substr(6)) / "gta_sa.exe").string();
  if (how == "grandchild") {
    pid_t middle = ::fork();
    if (middle == 0) {
      if (start_windows_program(game) < 0) ::_exit(1);
      wait_for_children();
      ::_exit(0);
    }
  } else if (start_windows_program(game) < 0) {
    return 1;
  }
  wait_for_children();
  return 0;
}
