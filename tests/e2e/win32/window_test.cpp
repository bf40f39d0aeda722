// The Windows launcher, quenmar-launcher.exe of the test build, as a player's PC runs it, under
// Wine with a display: the stand-in web view (shell_webview2_standin) laid out as the installed
// runtime in the current user's EdgeUpdate keys, the window read with Win32 calls, the page's
// side played through the stand-in's commands. The runtime's keys are the prefix's own, so these
// tests take turns (one program, run by one ctest test).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quenmar/shell/page_files.hpp"
#include "quenmar/testing/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const wchar_t* kClientKey =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* kTitle = L"Quenmar Launcher";
constexpr auto kPatience = std::chrono::seconds(300);

// Waits for `done`, giving up after kPatience (a failure, never a guessed time for success).
bool wait_for(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

void set_string(HKEY key, const wchar_t* name, const std::wstring& value) {
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// The stand-in installed as the current user's runtime, for as long as this lives.
class InstalledStandIn {
 public:
  explicit InstalledStandIn(const fs::path& root) {
    const std::wstring version = L"200.0.1.1";
    const fs::path location = root / "EdgeWebView" / "Application";
    const fs::path library = location / version / "EBWebView" / "x64";
    fs::create_directories(library);
    fs::copy_file(QUENMAR_STANDIN_LIBRARY, library / "EmbeddedBrowserWebView.dll");
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kClientKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    set_string(key, L"pv", version);
    set_string(key, L"location", location.wstring());
    RegCloseKey(key);
  }
  ~InstalledStandIn() { RegDeleteTreeW(HKEY_CURRENT_USER, kClientKey); }
};

// The launcher's process, with a profile and registry of its own and the stand-in's folder.
class Launcher {
 public:
  Launcher(const fs::path& root, const std::wstring& arguments = L"") : root_(root) {
    fs::create_directories(root / "profile");
    fs::create_directories(root / "webview");
    std::wstring environment;
    wchar_t* all = GetEnvironmentStringsW();
    for (const wchar_t* at = all; *at != L'\0'; at += wcslen(at) + 1) environment += std::wstring(at) + L'\0';
    FreeEnvironmentStringsW(all);
    environment += L"QUENMAR_TEST_USER_PROFILE=" + (root / "profile").wstring() + L'\0';
    environment += L"QUENMAR_TEST_REGISTRY_ROOT=" + registry_root_ + L'\0';
    environment += L"QUENMAR_TEST_WEBVIEW_FOLDER=" + (root / "webview").wstring() + L'\0';
    environment += L'\0';
    std::wstring command = L"\"" + fs::path(QUENMAR_LAUNCHER_EXE).wstring() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    EXPECT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                               environment.data(), nullptr, &startup, &process_))
        << GetLastError();
    CloseHandle(process_.hThread);
  }
  ~Launcher() {
    if (process_.hProcess == nullptr) return;
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 9);
    WaitForSingleObject(process_.hProcess, INFINITE);
    CloseHandle(process_.hProcess);
    RegDeleteTreeW(HKEY_CURRENT_USER, registry_root_.c_str());
  }

  DWORD pid() const { return process_.dwProcessId; }
  std::optional<DWORD> exit_code() const {
    DWORD code = 0;
    if (WaitForSingleObject(process_.hProcess, 0) != WAIT_OBJECT_0) return std::nullopt;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }

  // The process's top-level windows of a class ("#32770" for a message box) or, with none, any
  // but message boxes and the system's hidden default IME window of a thread that made one.
  std::vector<HWND> windows(const wchar_t* wanted_class = nullptr) const {
    struct Search {
      DWORD pid;
      const wchar_t* wanted;
      std::vector<HWND> found;
    } search{pid(), wanted_class, {}};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          auto& s = *reinterpret_cast<Search*>(data);
          DWORD owner = 0;
          GetWindowThreadProcessId(window, &owner);
          wchar_t name[64] = {};
          GetClassNameW(window, name, 64);
          const bool box = std::wstring(name) == L"#32770";
          const bool ime = std::wstring(name) == L"IME";
          if (owner == s.pid && (s.wanted != nullptr ? std::wstring(name) == s.wanted : !box && !ime)) {
            s.found.push_back(window);
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }
  // The launcher's main window, once it is there.
  HWND main_window() const {
    HWND found = nullptr;
    wait_for([&] {
      for (HWND window : windows()) {
        wchar_t title[128] = {};
        GetWindowTextW(window, title, 128);
        if (std::wstring(title) == kTitle) found = window;
      }
      return found != nullptr || exit_code().has_value();
    });
    return found;
  }

  // The stand-in's side: commands to it, its records.
  void command(const json& line) const {
    std::ofstream out(root_ / "webview" / "commands.jsonl", std::ios::app | std::ios::binary);
    out << line.dump() << "\n";
  }
  std::vector<json> records() const {
    std::vector<json> out;
    std::ifstream in(root_ / "webview" / "events.jsonl", std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      json record = json::parse(line, nullptr, false);
      if (!record.is_discarded()) out.push_back(record);
    }
    return out;
  }
  std::optional<json> record_where(const std::function<bool(const json&)>& wanted) const {
    for (const json& r : records()) {
      if (wanted(r)) return r;
    }
    return std::nullopt;
  }
  json wait_record(const std::function<bool(const json&)>& wanted) const {
    std::optional<json> found;
    wait_for([&] { return (found = record_where(wanted)).has_value(); });
    return found.value_or(json());
  }

  // The page as the host loaded it: its origin (from the first navigation) and channel token
  // (from the page interface it injects).
  std::string page_origin() const {
    const json navigated = wait_record([](const json& r) { return r.value("call", "") == "Navigate"; });
    const std::string uri = navigated.value("uri", "");
    const auto end = uri.find('/', uri.find("//") + 2);
    return uri.substr(0, end);
  }
  std::string token() const {
    const json script = wait_record([](const json& r) {
      return r.value("call", "") == "AddScriptToExecuteOnDocumentCreated" &&
             r.value("script", "").find("var token = '") != std::string::npos;
    });
    const std::string text = script.value("script", "");
    const auto at = text.find("var token = '") + 13;
    return text.substr(at, text.find('\'', at) - at);
  }
  // Sends a command as the page does, from `source`.
  void invoke(const std::string& source, const std::string& id, const std::string& cmd, json args = json::object()) {
    json message = {{"token", token()}, {"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
    command({{"do", "message"}, {"id", id}, {"source", source}, {"text", message.dump()}});
  }
  // Scripts the host ran in the page that mention `text`.
  std::vector<std::string> scripts_with(const std::string& text) const {
    std::vector<std::string> out;
    for (const json& r : records()) {
      if (r.value("call", "") == "ExecuteScript" && r.value("script", "").find(text) != std::string::npos) {
        out.push_back(r["script"]);
      }
    }
    return out;
  }

  // The script that answered the call `id`, once the host has run one (empty if it never does).
  std::string answer_to(const std::string& id) const {
    std::string found;
    wait_for([&] {
      auto scripts = scripts_with("__answer(\"" + id + "\"");
      if (!scripts.empty()) found = scripts.front();
      return !found.empty();
    });
    return found;
  }

 private:
  fs::path root_;
  // The launcher's own registry calls go below this key.
  std::wstring registry_root_ = L"Software\\QuenmarTests\\window-" + std::to_wstring(GetCurrentProcessId());
  PROCESS_INFORMATION process_{};
};

TEST(Window, HasItsTitleSizeMinimumPositionAndNoCaption) {
  quenmar::fixtures::TempDir dir;
  InstalledStandIn runtime(dir.path());
  Launcher launcher(dir.path());
  HWND window = launcher.main_window();
  ASSERT_NE(window, nullptr) << "no window; exit code " << launcher.exit_code().value_or(0);

  const LONG style = GetWindowLongW(window, GWL_STYLE);
  EXPECT_NE(style & WS_CAPTION, WS_CAPTION) << "a system title bar";
  EXPECT_NE(style & WS_THICKFRAME, 0) << "not resizable from its edges";
  EXPECT_NE(style & WS_MAXIMIZEBOX, 0) << "not maximisable";

  const UINT dpi = GetDpiForWindow(window);
  const int width = MulDiv(1280, dpi, 96), height = MulDiv(760, dpi, 96);
  RECT rect{};
  ASSERT_TRUE(GetWindowRect(window, &rect));
  EXPECT_EQ(rect.right - rect.left, width);
  EXPECT_EQ(rect.bottom - rect.top, height);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT& work = monitor.rcWork;
  EXPECT_EQ(rect.left, work.left + (work.right - work.left - width) / 2);
  EXPECT_EQ(rect.top, work.top + (work.bottom - work.top - height) / 2);

  // Asked for less than its minimum, the window keeps the minimum.
  SetWindowPos(window, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_TRUE(GetWindowRect(window, &rect));
  EXPECT_EQ(rect.right - rect.left, MulDiv(960, dpi, 96));
  EXPECT_EQ(rect.bottom - rect.top, MulDiv(620, dpi, 96));
}

TEST(Window, ServesEveryPageFileByteForByteWithThePolicy) {
  quenmar::fixtures::TempDir dir;
  InstalledStandIn runtime(dir.path());
  Launcher launcher(dir.path());
  const std::string origin = launcher.page_origin();
  ASSERT_FALSE(origin.empty());
  const auto& files = quenmar::shell::embedded_page_files();
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) launcher.command({{"do", "fetch"}, {"id", file.path}, {"uri", origin + file.path}});
  for (const auto& file : files) {
    SCOPED_TRACE(file.path);
    const json served = launcher.wait_record([&](const json& r) { return r.value("id", "") == file.path; });
    ASSERT_EQ(served.value("answer", ""), "response") << served.dump();
    EXPECT_EQ(served["status"], 200);
    auto expected = quenmar::shell::decompress_page_file(file);
    ASSERT_TRUE(expected);
    EXPECT_TRUE(quenmar::fixtures::read_file(served["body"].get<std::string>()) == *expected) << "bytes differ";
    EXPECT_EQ(served["headers"].value("Content-Type", ""), file.mime);
    if (!file.script_hash.empty()) {
      const std::string policy = served["headers"].value("Content-Security-Policy", "");
      EXPECT_NE(policy.find(file.script_hash), std::string::npos) << policy;
    }
  }
  // What the table does not hold falls back to the entry document.
  launcher.command({{"do", "fetch"}, {"id", "fallback"}, {"uri", origin + "/ajustes"}});
  const json fallback = launcher.wait_record([](const json& r) { return r.value("id", "") == "fallback"; });
  EXPECT_EQ(fallback.value("status", 0), 200) << fallback.dump();
}

TEST(Window, AnswersThePageAndOnlyThePage) {
  quenmar::fixtures::TempDir dir;
  InstalledStandIn runtime(dir.path());
  Launcher launcher(dir.path());
  const std::string page = launcher.page_origin() + "/index.html";
  // Foreign first: by the time the page's own call is answered, the foreign one was judged.
  launcher.invoke("https://example.com/", "foreign-1", "get_launcher_snapshot");
  launcher.invoke(page, "own-1", "get_launcher_snapshot");
  ASSERT_TRUE(wait_for([&] { return !launcher.scripts_with("own-1").empty(); }));
  EXPECT_NE(launcher.scripts_with("own-1").front().find("__answer("), std::string::npos);
  EXPECT_TRUE(launcher.scripts_with("foreign-1").empty());
  // A task command, run off the window's thread, is answered on it.
  launcher.invoke(page, "task-1", "game_free_space", {{"path", dir.path().string()}});
  ASSERT_TRUE(wait_for([&] { return !launcher.scripts_with("task-1").empty(); }));
  EXPECT_NE(launcher.scripts_with("task-1").front().find("__answer("), std::string::npos);

  launcher.command({{"do", "navigate"}, {"uri", "https://example.com/"}});
  launcher.command({{"do", "new_window"}, {"uri", "https://example.com/"}});
  const json navigation = launcher.wait_record([](const json& r) {
    return r.value("event", "") == "navigation" && r.value("uri", "") == "https://example.com/";
  });
  EXPECT_TRUE(navigation.value("cancelled", false)) << navigation.dump();
  const json opened = launcher.wait_record([](const json& r) { return r.value("event", "") == "new_window"; });
  EXPECT_TRUE(opened.value("handled", false)) << opened.dump();
  EXPECT_FALSE(opened.value("opened", true));
  EXPECT_FALSE(launcher.record_where([](const json& r) { return r.value("event", "") == "wrong_thread"; }));
}

// The page's own title bar works through the shell's window functions, carried to the window's
// thread; what the permission set leaves out is refused.
TEST(Window, ThePagesTitleBarMaximisesRestoresMinimisesAndClosesIt) {
  quenmar::fixtures::TempDir dir;
  InstalledStandIn runtime(dir.path());
  Launcher launcher(dir.path());
  HWND window = launcher.main_window();
  ASSERT_NE(window, nullptr);
  const std::string page = launcher.page_origin() + "/index.html";
  const json main = {{"label", "main"}};
  auto answer = [&](const std::string& id) { return launcher.answer_to(id); };

  launcher.invoke(page, "maximise", "plugin:window|toggle_maximize", main);
  EXPECT_TRUE(wait_for([&] { return IsZoomed(window) != FALSE; }));
  launcher.invoke(page, "restore", "plugin:window|toggle_maximize", main);
  EXPECT_TRUE(wait_for([&] { return IsZoomed(window) == FALSE; }));
  launcher.invoke(page, "minimise", "plugin:window|minimize", main);
  EXPECT_TRUE(wait_for([&] { return IsIconic(window) != FALSE; }));
  launcher.invoke(page, "asked", "plugin:window|is_minimized", main);
  EXPECT_NE(answer("asked").find("__answer(\"asked\",true,true)"), std::string::npos) << answer("asked");

  for (const char* refused : {"plugin:window|set_size", "plugin:updater|install", "plugin:window|set_decorations"}) {
    SCOPED_TRACE(refused);
    const std::string id = std::string("refused-") + refused;
    launcher.invoke(page, id, refused, main);
    EXPECT_NE(answer(id).find("__answer(\"" + id + "\",false,"), std::string::npos) << answer(id);
  }

  launcher.invoke(page, "close", "plugin:window|close", main);
  ASSERT_TRUE(wait_for([&] { return launcher.exit_code().has_value(); }));
  EXPECT_EQ(*launcher.exit_code(), 0u);
}

// The folder dialog is the system's folder picker, modal to the window; its answer goes back to
// the page.
TEST(Window, TheFolderDialogIsTheSystemsPicker) {
  quenmar::fixtures::TempDir dir;
  InstalledStandIn runtime(dir.path());
  const fs::path folder = dir / "juego";
  fs::create_directories(folder);
  Launcher launcher(dir.path());
  const std::string page = launcher.page_origin() + "/index.html";
  const std::wstring title = L"Carpeta del juego";
  auto picker = [&] {
    HWND found = nullptr;
    wait_for([&] {
      for (HWND box : launcher.windows(L"#32770")) {
        wchar_t text[128] = {};
        GetWindowTextW(box, text, 128);
        if (title == text) found = box;
      }
      return found != nullptr;
    });
    return found;
  };
  auto answer = [&](const std::string& id) { return launcher.answer_to(id); };

  launcher.invoke(page, "cancelled", "plugin:dialog|open",
                  {{"directory", true}, {"title", "Carpeta del juego"}, {"defaultPath", folder.string()}});
  HWND box = picker();
  ASSERT_NE(box, nullptr);
  PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
  EXPECT_NE(answer("cancelled").find("__answer(\"cancelled\",true,null)"), std::string::npos) << answer("cancelled");

  // Chosen: the folder typed into the picker's name field.
  launcher.invoke(page, "chosen", "plugin:dialog|open",
                  {{"directory", true}, {"title", "Carpeta del juego"}, {"defaultPath", dir.path().string()}});
  box = picker();
  ASSERT_NE(box, nullptr);
  HWND name = nullptr;
  wait_for([&] {
    EnumChildWindows(
        box,
        [](HWND child, LPARAM out) -> BOOL {
          wchar_t kind[32] = {};
          GetClassNameW(child, kind, 32);
          if (std::wstring(kind) != L"Edit" || !IsWindowVisible(child)) return TRUE;
          *reinterpret_cast<HWND*>(out) = child;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&name));
    return name != nullptr;
  });
  ASSERT_NE(name, nullptr);
  SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.wstring().c_str()));
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  const std::string script = answer("chosen");
  const std::string ok = "\"chosen\",true,";
  ASSERT_NE(script.find(ok), std::string::npos) << script;
  const std::string value = script.substr(script.find(ok) + ok.size());
  const json chosen = json::parse(value.substr(0, value.rfind(')')), nullptr, false);
  ASSERT_TRUE(chosen.is_string()) << script;
  std::error_code ec;
  EXPECT_TRUE(fs::equivalent(fs::u8path(chosen.get<std::string>()), folder, ec)) << script;
}

TEST(Window, StartMinimizedMinimisesIt) {
  quenmar::fixtures::TempDir dir;
  InstalledStandIn runtime(dir.path());
  quenmar::fixtures::write_file(dir / "profile" / "AppData" / "Roaming" / "es.quenmarworld.launcher" / "settings.json",
                                R"({"startMinimized":true})");
  Launcher launcher(dir.path());
  HWND window = launcher.main_window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(wait_for([&] { return IsIconic(window) != FALSE; }));
}

TEST(Window, WithoutARuntimeSaysSoAndEndsWithAFailure) {
  quenmar::fixtures::TempDir dir;
  RegDeleteTreeW(HKEY_CURRENT_USER, kClientKey);
  Launcher launcher(dir.path());
  HWND box = nullptr;
  ASSERT_TRUE(wait_for([&] {
    auto boxes = launcher.windows(L"#32770");
    if (!boxes.empty()) box = boxes.front();
    return box != nullptr || launcher.exit_code().has_value();
  }));
  ASSERT_NE(box, nullptr) << "no message box; exit code " << launcher.exit_code().value_or(0);
  // A message box's text is its static control, filled in once the box is up.
  wchar_t text[2048] = {};
  wait_for([&] { return GetDlgItemTextW(box, 0xFFFF, text, 2048) > 0; });
  EXPECT_NE(std::wstring(text).find(L"Microsoft Edge WebView2 Runtime"), std::wstring::npos);
  EXPECT_TRUE(launcher.windows().empty()) << "a window besides the message";
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(wait_for([&] { return launcher.exit_code().has_value(); }));
  EXPECT_NE(*launcher.exit_code(), 0u);
}

TEST(Window, HelperModeOpensNoWindow) {
  quenmar::fixtures::TempDir dir;
  InstalledStandIn runtime(dir.path());
  fs::create_directories(dir / "componentes");
  Launcher launcher(dir.path(), L"--quenmar-componentes \"" + (dir / "componentes").wstring() + L"\" \"" +
                                    (dir / "componentes" / "resultado.json").wstring() + L"\"");
  bool saw_window = false;
  ASSERT_TRUE(wait_for([&] {
    saw_window = saw_window || !launcher.windows().empty() || !launcher.windows(L"#32770").empty();
    return launcher.exit_code().has_value();
  }));
  EXPECT_FALSE(saw_window);
  EXPECT_FALSE(launcher.record_where([](const json& r) { return r.value("call", "") == "CreateEnvironment"; }));
}

}  // namespace
