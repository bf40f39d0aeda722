// Stand-in for the elevated helper in the Windows build, like ../scripted-helper: it records
// the arguments it was started with, one a line, writes QUENMAR_TEST_HELPER_REPORT as the report
// when that is set (the report file is its second argument after the mode), and ends with
// QUENMAR_TEST_HELPER_EXIT (0 when unset).
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "text.hpp"

int wmain(int argc, wchar_t** argv) {
  if (const wchar_t* path = ::_wgetenv(L"QUENMAR_TEST_HELPER_ARGS"); path != nullptr) {
    std::ofstream out(std::filesystem::path(path), std::ios::binary);
    for (int i = 1; i < argc; ++i) out << utf8(argv[i]) << '\n';
  }
  const wchar_t* report = ::_wgetenv(L"QUENMAR_TEST_HELPER_REPORT");
  if (report != nullptr && *report != L'\0' && argc > 3) {
    std::ofstream out(std::filesystem::path(argv[3]), std::ios::binary);
    out << utf8(report);
  }
  const wchar_t* code = ::_wgetenv(L"QUENMAR_TEST_HELPER_EXIT");
  return code != nullptr && *code != L'\0' ? std::wcstol(code, nullptr, 10) : 0;
}
