// Stand-in component installer for the Windows build: the same behaviour as the shell-script
// installers in ../files/, one program per component (QUENMAR_INSTALLER_ID says which).
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "text.hpp"

namespace {

namespace fs = std::filesystem;

// An unset variable reads as an empty string, so listed() finds no words in it and callers can't
// tell it from one set to nothing.
std::wstring variable(const wchar_t* name) {
  const wchar_t* value = ::_wgetenv(name);
  return value != nullptr ? value : L"";
}

// Whether the id is one of the space-separated words of a variable.
bool listed(const wchar_t* name, const std::wstring& id) {
  std::wistringstream words(variable(name));
  for (std::wstring word; words >> word;)
    if (word == id) return true;
  return false;
}

bool place_copy(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::create_directories(to.parent_path(), error);
  // The error code decides here, since create_directories also returns false when the folder
  // already exists.
  return !error && fs::copy_file(from, to, fs::copy_options::overwrite_existing, error) && !error;
}

// Any id other than the two tested falls through to the c.dll branch.
bool install(const std::wstring& id, const fs::path& windows) {
  if (id == L"runtime-a") {
    const fs::path dll = variable(L"QUENMAR_TEST_VERSIONED_DLL");
    return place_copy(dll, windows / L"syswow64" / L"a1.dll") && place_copy(dll, windows / L"syswow64" / L"a2.dll");
  }
  if (id == L"runtime-b") {
    // The relative source resolves against the current directory, so the program must be started
    // in the folder that holds it.
    return place_copy(L"data-b.cab",
                      windows / L"winsxs" / L"x86_quenmar.test.crt_1fc8b3b9a1e18e3b_2.0.1.7_none_5d0c2a1e" / L"b.dll");
  }
  // Unlike place_copy, this creates no folder: without syswow64 the open fails and the result is
  // false.
  std::ofstream out(windows / L"syswow64" / L"c.dll", std::ios::binary);
  out << "c\n";
  // Flushing first lets a failed write show in the stream state.
  return static_cast<bool>(out.flush());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring id = QUENMAR_INSTALLER_ID;
  std::wstring arguments;
  for (int i = 1; i < argc; ++i) arguments += (i > 1 ? L" " : L"") + std::wstring(argv[i]);
  const fs::path log = variable(L"QUENMAR_TEST_INSTALLER_LOG");
  {
    // Appending lets successive runs share one log; the inner block closes it before a hang or an
    // exit.
    std::ofstream out(log, std::ios::app | std::ios::binary);
    out << utf8(id) << '|' << utf8(fs::current_path().native()) << '|' << utf8(arguments) << '\n';
  }
  // Tested before the failure list, so an id in both hangs.
  if (listed(L"QUENMAR_TEST_INSTALLER_HANG", id)) {
    {
      std::ofstream pid(fs::path(log.native() + L"." + id + L".pid"), std::ios::binary);
      pid << ::GetCurrentProcessId() << '\n';
    }
    ::Sleep(600000);
    return 0;
  }
  if (listed(L"QUENMAR_TEST_INSTALLER_FAIL", id)) return 1;
  return install(id, variable(L"QUENMAR_TEST_WINDOWS_DIRECTORY")) ? 0 : 2;
}
