// quenmar-short-name <path> <answer file>: writes the short (8.3) form of an existing path, as
// GetShortPathNameW gives it, into the answer file as UTF-8 without a line break. Exits 1 when
// the system gives no short form.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: quenmar-short-name <path> <answer file>\n", stderr);
    return 2;
  }
  std::wstring shortened(32768, L'\0');
  const DWORD length = GetShortPathNameW(argv[1], shortened.data(), static_cast<DWORD>(shortened.size()));
  if (length == 0 || length >= shortened.size()) {
    std::fprintf(stderr, "no short form: error %lu\n", GetLastError());
    return 1;
  }
  shortened.resize(length);
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, shortened.data(), static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, shortened.data(), static_cast<int>(length), text.data(), bytes, nullptr, nullptr);
  FILE* answer = _wfopen(argv[2], L"wb");
  if (answer == nullptr) return 1;
  const bool written = std::fwrite(text.data(), 1, text.size(), answer) == text.size();
  return std::fclose(answer) == 0 && written ? 0 : 1;
}
