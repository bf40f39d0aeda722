// The process table of Windows: Toolhelp32 snapshots and process handles.
#include <windows.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

#include "quenmar/launcher/platform/processes.hpp"

namespace quenmar::launcher::platform {
namespace {

// Call it directly after the failed call, since another Win32 call in between may replace the
// thread's error code.
RuntimeError last_error() { return RuntimeError::from_windows_error(static_cast<std::uint32_t>(::GetLastError())); }

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(const wchar_t* text, int length) {
  // WideCharToMultiByte rejects a length of 0, so empty text is answered here. Otherwise the first
  // call measures and the second writes; as the length is explicit, no terminating NUL is counted.
  if (length == 0) return {};
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

// Owns one process handle and closes it at the end. Which methods can succeed depends on the
// rights asked for in ToolhelpProcessTable::open.
class Win32Handle final : public ProcessHandle {
 public:
  explicit Win32Handle(HANDLE handle) : handle_(handle) {}
  Win32Handle(const Win32Handle&) = delete;
  Win32Handle& operator=(const Win32Handle&) = delete;
  ~Win32Handle() override { ::CloseHandle(handle_); }

  std::expected<std::filesystem::path, RuntimeError> image_path() override {
    // 32768 units hold the longest path Windows supports. The call takes size as the capacity and
    // returns the length without the NUL, from which the string is built.
    std::vector<wchar_t> buffer(32768);
    DWORD size = static_cast<DWORD>(buffer.size());
    if (!::QueryFullProcessImageNameW(handle_, 0, buffer.data(), &size)) return std::unexpected(last_error());
    return std::filesystem::path(std::wstring(buffer.data(), size));
  }

  // Only starts the termination, with exit code 1. The process may still be running on return, so
  // use wait_for_exit to learn that it is gone.
  std::expected<void, RuntimeError> terminate() override {
    if (!::TerminateProcess(handle_, 1)) return std::unexpected(last_error());
    return {};
  }

  // True means the process has exited, false that the timeout passed first. It needs the
  // Synchronize access; a timeout of 0 just tests the state.
  std::expected<bool, RuntimeError> wait_for_exit(std::chrono::milliseconds timeout) override {
    switch (::WaitForSingleObject(handle_, static_cast<DWORD>(timeout.count()))) {
      case WAIT_OBJECT_0: return true;
      case WAIT_TIMEOUT: return false;
      case WAIT_FAILED: return std::unexpected(last_error());
      default: return std::unexpected(RuntimeError::inspection_failed());
    }
  }

 private:
  HANDLE handle_;
};

class ToolhelpProcessTable final : public ProcessTable {
 public:
  std::expected<std::vector<ProcessSnapshotEntry>, RuntimeError> snapshot() override {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    std::vector<ProcessSnapshotEntry> entries;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is set beforehand.
    entry.dwSize = sizeof entry;
    BOOL more = ::Process32FirstW(snapshot, &entry);
    while (more) {
      int length = 0;
      while (length < MAX_PATH && entry.szExeFile[length] != L'\0') ++length;
      entries.push_back({entry.th32ProcessID, entry.th32ParentProcessID, narrow(entry.szExeFile, length)});
      more = ::Process32NextW(snapshot, &entry);
    }
    // Read before CloseHandle, which could change the error code. A walk that broke off early
    // returns the error and not a partial list.
    DWORD error = ::GetLastError();
    ::CloseHandle(snapshot);
    // The end of the list is reported as "no more files".
    if (error != ERROR_NO_MORE_FILES) return std::unexpected(RuntimeError::from_windows_error(error));
    return entries;
  }

  // Asks for just the rights named in access, so a process that refuses termination may still be
  // opened to query its image. The returned object owns the handle.
  std::expected<std::unique_ptr<ProcessHandle>, RuntimeError> open(std::uint32_t process_id,
                                                                   ProcessAccess access) override {
    DWORD rights = 0;
    if (has_access(access, ProcessAccess::QueryImage)) rights |= PROCESS_QUERY_LIMITED_INFORMATION;
    if (has_access(access, ProcessAccess::Terminate)) rights |= PROCESS_TERMINATE;
    if (has_access(access, ProcessAccess::Synchronize)) rights |= SYNCHRONIZE;
    HANDLE handle = ::OpenProcess(rights, FALSE, process_id);
    // OpenProcess reports failure with null, unlike the snapshot call, which uses
    // INVALID_HANDLE_VALUE.
    if (handle == nullptr) return std::unexpected(last_error());
    return std::make_unique<Win32Handle>(handle);
  }

  std::uint32_t current_process_id() const override { return ::GetCurrentProcessId(); }
};

}  // namespace

ProcessTable& system_process_table() {
  // Created on the first call and shared by later callers; the language makes that first creation
  // thread-safe.
  static ToolhelpProcessTable table;
  return table;
}

}  // namespace quenmar::launcher::platform
