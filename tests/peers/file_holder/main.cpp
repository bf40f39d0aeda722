// quenmar-hold-file <path> <ms>: opens the file the way a virus scanner or an editor may hold a
// game file, sharing nothing with other programs, so that every other open, rename or delete of
// it fails with a sharing violation. Prints "holding" once it holds the file and lets go after
// <ms> milliseconds or as soon as its standard input ends, whichever comes first.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace {

// Reads standard input until it ends; the waiting main thread takes the end as the release.
DWORD WINAPI wait_for_end_of_input(void*) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[256];
  DWORD read = 0;
  while (ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) {
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: quenmar-hold-file <path> <ms>\n", stderr);
    return 2;
  }
  const DWORD hold_ms = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
  const HANDLE file =
      CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot open the file: error %lu\n", GetLastError());
    return 1;
  }
  std::fputs("holding\n", stdout);
  std::fflush(stdout);
  const HANDLE reader = CreateThread(nullptr, 0, wait_for_end_of_input, nullptr, 0, nullptr);
  if (reader != nullptr) {
    WaitForSingleObject(reader, hold_ms);
  } else {
    Sleep(hold_ms);
  }
  CloseHandle(file);
  // The reader may still be blocked on the input: ending the process ends it too.
  ExitProcess(0);
}
