// The stand-in samp.exe: logs its start, then starts the game as told and stays until the game
// has ended (or, when it starts none, until it is ended or its lifetime is over).
//
// Environment (besides common.hpp's):
//   QUENMAR_STANDIN_GAME           "child" (the default): gta_sa.exe of the working folder as a
//                                  child; "grandchild": through an intermediate process;
//                                  "never": no game; "other:<folder>": <folder>/gta_sa.exe as a child
//   QUENMAR_STANDIN_GAME_DELAY_MS  wait before the game is started
//   QUENMAR_WINDOWS_RUNNER         the runner the game is started through, as the launcher does
//                                  (the Windows build starts it itself)
#include "common.hpp"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace {

#ifdef _WIN32

// The intermediate process of "grandchild": samp.exe once more, told so by its first argument,
// which starts the game and waits for it without logging a start of its own.
constexpr const wchar_t* kIntermediate = L"--intermediate=";

HANDLE start_program(const std::wstring& program, const std::wstring& argument = L"") {
  std::wstring command = L"\"" + program + L"\"";
  if (!argument.empty()) command += L" \"" + argument + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started)) {
    return nullptr;
  }
  ::CloseHandle(started.hThread);
  return started.hProcess;
}

int run_and_wait(HANDLE process) {
  if (!process) return 1;
  ::WaitForSingleObject(process, INFINITE);
  ::CloseHandle(process);
  return 0;
}

int run(const std::string& how) {
  std::wstring game = quenmar::standin::working_folder() + L"\\gta_sa.exe";
  if (how.starts_with("other:")) {
    game = quenmar::standin::env_text(L"QUENMAR_STANDIN_GAME").substr(6) + L"\\gta_sa.exe";
  }
  if (how == "grandchild") return run_and_wait(start_program(quenmar::standin::own_image(), kIntermediate + game));
  return run_and_wait(start_program(game));
}

#else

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

int run(const std::string& how) {
  std::error_code ignored;
  std::string game = (std::filesystem::current_path(ignored) / "gta_sa.exe").string();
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

#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  if (auto words = quenmar::standin::arguments(); words.size() == 2 && words[1].starts_with(kIntermediate)) {
    return run_and_wait(start_program(words[1].substr(std::wcslen(kIntermediate))));
  }
  quenmar::standin::log_start("samp.exe");
#else
  quenmar::standin::log_start("samp.exe", argc, argv);
#endif
  const char* how_text = std::getenv("QUENMAR_STANDIN_GAME");
  std::string how = how_text && *how_text ? how_text : "child";
  std::this_thread::sleep_for(
      std::chrono::milliseconds(quenmar::standin::env_number("QUENMAR_STANDIN_GAME_DELAY_MS", 0)));
  if (how == "never") {
    std::this_thread::sleep_for(quenmar::standin::lifetime());
    return 0;
  }
  return run(how);
}
