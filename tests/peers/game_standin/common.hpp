// What both stand-in programs share: the log of their starts and their bounded lifetime.
//
// Environment:
//   QUENMAR_STANDIN_LOG          file to which every start appends one JSON line:
//                                {"program", "pid", "ppid", "cwd", "args", "image"}
//   QUENMAR_STANDIN_LIFETIME_MS  how long a stand-in lives at most (default 120000), so that
//                                nothing a failed test leaves behind runs for long
//
// They build as programs of this machine, which tests wrap as Windows programs and start
// through the runner, and as real Windows programs, which the Windows build's launcher starts
// itself; the few calls that differ are here and in each program.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace quenmar::standin {

inline long env_number(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  return std::strtol(text, nullptr, 10);
}

inline std::chrono::milliseconds lifetime() {
  return std::chrono::milliseconds(env_number("QUENMAR_STANDIN_LIFETIME_MS", 120000));
}

#ifdef _WIN32

inline std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// An environment variable as UTF-16, empty when it is not set.
inline std::wstring env_text(const wchar_t* name) {
  const wchar_t* value = ::_wgetenv(name);
  return value ? value : L"";
}

inline std::uint32_t own_pid() { return ::GetCurrentProcessId(); }

inline std::uint32_t parent_pid() {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  std::uint32_t parent = 0;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == ::GetCurrentProcessId()) parent = entry.th32ParentProcessID;
  }
  ::CloseHandle(snapshot);
  return parent;
}

inline std::wstring working_folder() {
  std::wstring folder(32768, L'\0');
  DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
  folder.resize(length < folder.size() ? length : 0);
  return folder;
}

inline std::wstring own_image() {
  std::wstring image(32768, L'\0');
  DWORD length = ::GetModuleFileNameW(nullptr, image.data(), static_cast<DWORD>(image.size()));
  image.resize(length < image.size() ? length : 0);
  return image;
}

// The command line's words as the C runtime splits them, the program's own path first.
inline std::vector<std::wstring> arguments() {
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::wstring> out;
  for (int i = 0; words && i < count; ++i) out.emplace_back(words[i]);
  if (words) ::LocalFree(words);
  return out;
}

// Appends the text to the file in one write, so that lines of processes that start at once
// never interleave.
inline void append_to(const std::wstring& path, const std::string& text) {
  if (path.empty()) return;
  HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(file);
}

inline void log_start(const char* program) {
  const std::wstring path = env_text(L"QUENMAR_STANDIN_LOG");
  if (path.empty()) return;
  const std::vector<std::wstring> words = arguments();
  nlohmann::json args = nlohmann::json::array();
  for (std::size_t i = 1; i < words.size(); ++i) args.push_back(utf8(words[i]));
  nlohmann::json line{{"program", program},   {"pid", own_pid()},
                      {"ppid", parent_pid()}, {"cwd", utf8(working_folder())},
                      {"args", args},         {"image", words.empty() ? std::string() : utf8(words[0])}};
  append_to(path, line.dump() + "\n");
}

#else

inline std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }

inline void append_to(const char* path, const std::string& text) {
  if (!path || !*path) return;
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // One write: lines of processes that start at once never interleave.
  ssize_t ignored_size = ::write(fd, text.data(), text.size());
  (void)ignored_size;
  ::close(fd);
}

inline void log_start(const char* program, int argc, char** argv) {
  const char* path = std::getenv("QUENMAR_STANDIN_LOG");
  if (!path || !*path) return;
  nlohmann::json line;
  line["program"] = program;
  line["pid"] = ::getpid();
  line["ppid"] = ::getppid();
  std::error_code ignored;
  line["cwd"] = std::filesystem::current_path(ignored).string();
  nlohmann::json args = nlohmann::json::array();
  // argv[0] is the program's own path as the runner gave it.
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  line["args"] = args;
  line["image"] = argc > 0 ? argv[0] : "";
  append_to(path, line.dump() + "\n");
}

#endif

}  // namespace quenmar::standin
