// The Windows side of the tests' process checks, for programs whose process ids are Windows
// ones (a test on another system runs it through the Windows loader):
//
//   quenmar-standin-process alive <pid>...         exit 0 when one of them still runs, else 1
//   quenmar-standin-process kill <pid>...          ends those that run and waits for their end;
//                                                  exit 0 when none is left running
//   quenmar-standin-process start <program> [arg]  starts the program in its own folder and
//                                                  prints its process id; it is left running
//   quenmar-standin-process pipe <name>            exit 0 when a named pipe of that name is served
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

bool running(DWORD pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return false;
  const bool alive = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return alive;
}

// True when the process is gone afterwards.
bool end(DWORD pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
  if (process == nullptr) return !running(pid);
  if (::WaitForSingleObject(process, 0) == WAIT_TIMEOUT) ::TerminateProcess(process, 1);
  const bool gone = ::WaitForSingleObject(process, 5000) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return gone;
}

int start(const std::vector<std::wstring>& words) {
  const std::wstring& program = words[0];
  std::wstring command;
  for (const auto& word : words) command += (command.empty() ? L"\"" : L" \"") + word + L"\"";
  std::wstring folder = program.substr(0, program.find_last_of(L"\\/"));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.size() < program.size() ? folder.c_str() : nullptr, &startup, &started)) {
    std::fprintf(stderr, "cannot start the program: error %lu\n", ::GetLastError());
    return 2;
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  std::printf("%lu\n", started.dwProcessId);
  return 0;
}

bool served(const std::wstring& name) {
  if (::WaitNamedPipeW(name.c_str(), 1)) return true;
  // Served, but every instance busy.
  return ::GetLastError() == ERROR_SEM_TIMEOUT;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::wstring> words(argv + (count > 0 ? 1 : 0), argv + count);
  ::LocalFree(argv);
  if (words.size() < 2) {
    std::fprintf(stderr, "usage: quenmar-standin-process alive|kill|start|pipe ...\n");
    return 2;
  }
  const std::wstring command = words[0];
  words.erase(words.begin());
  if (command == L"start") return start(words);
  if (command == L"pipe") return served(words[0]) ? 0 : 1;
  bool any_running = false;
  for (const auto& word : words) {
    const DWORD pid = static_cast<DWORD>(std::wcstoul(word.c_str(), nullptr, 10));
    if (command == L"alive") any_running = any_running || running(pid);
    if (command == L"kill") any_running = !end(pid) || any_running;
  }
  if (command != L"alive" && command != L"kill") return 2;
  return command == L"alive" ? (any_running ? 0 : 1) : (any_running ? 1 : 0);
}
