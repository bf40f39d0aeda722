#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <vector>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "quenmar/shell/headless.hpp"
#include "quenmar/shell/plugins.hpp"

namespace shell = quenmar::shell;
using shell::Json;

namespace {

int make_pipe(int fds[2]) {
#ifdef _WIN32
  return ::_pipe(fds, 1 << 16, _O_BINARY);
#else
  return ::pipe(fds);
#endif
}

shell::AppContext test_context() {
  shell::AppContext c;
  c.product_name = "Quenmar Launcher";
  c.version = "1.0.18";
  c.identifier = "es.quenmarworld.launcher.test";
  shell::WindowConfig w;
  w.label = "main";
  c.windows.push_back(w);
  c.page_permissions = {"window|minimize", "window|is_minimized", "event|listen",
                        "opener|open_url", "store|set",           "store|get"};
  return c;
}

struct Run {
  std::expected<int, shell::ShellError> result;
  std::vector<std::string> lines;
};

Run run_headless(shell::Builder& builder, const std::string& input, shell::AppContext context = test_context()) {
  std::istringstream in(input);
  std::FILE* out = std::tmpfile();
  Run r{shell::headless::run(builder, std::move(context), in, out), {}};
  std::rewind(out);
  char buf[4096];
  while (std::fgets(buf, sizeof buf, out)) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    r.lines.push_back(line);
  }
  std::fclose(out);
  return r;
}

// Commands of a small application: answers in place, later from a task, or not at all.
void install_commands(shell::Builder& b) {
  b.invoke_handler([](shell::AppHandle& app, shell::Invocation call) {
    if (call.command == "echo") {
      call.responder->resolve(call.args);
    } else if (call.command == "fail") {
      call.responder->reject("SOMETHING_FAILED");
    } else if (call.command == "later") {
      app.spawn([r = call.responder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        r->resolve("late");
      });
    } else if (call.command == "blocking") {
      app.spawn_blocking([r = call.responder] { r->resolve("blocked"); });
    } else if (call.command == "forget") {
      app.spawn([r = call.responder] {});  // dropped without an answer
    } else if (call.command == "throw") {
      throw std::runtime_error("boom");
    } else if (call.command == "progress") {
      app.emit("scan-progress", {{"percent", 50}});
      auto w = app.get_window("main");
      (void)w->minimize();
      call.responder->resolve(*w->is_minimized());
    } else {
      call.responder->reject("UNKNOWN_COMMAND");
    }
  });
}

TEST(Headless, AnswersEachRequestLineWithOneLine) {
  shell::Builder b;
  install_commands(b);
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {R"({"id": 1, "cmd": "echo", "args": {"nickname": "Juan"}})", R"({"id":1,"ok":{"nickname":"Juan"}})"},
      {R"({"id": "a", "cmd": "echo"})", R"({"id":"a","ok":{}})"},
      {R"({"cmd": "fail"})", R"({"error":"SOMETHING_FAILED"})"},
      {R"({"id": 3, "cmd": "throw"})", R"({"id":3,"error":"INTERNAL_ERROR"})"},
      {R"(not json)", R"({"error":"invalid request: line is not JSON"})"},
      {R"([1, 2])", R"({"error":"invalid request: line is not a JSON object"})"},
      {R"({"id": 4})", R"({"id":4,"error":"invalid request: \"cmd\" must be a non-empty text"})"},
      {R"({"id": 5, "cmd": "echo", "args": [1]})", R"({"id":5,"error":"invalid request: \"args\" must be an object"})"},
      {R"({"id": 6, "cmd": "echo", "args": {"t": "caf\u00e9"}})", "{\"id\":6,\"ok\":{\"t\":\"caf\xc3\xa9\"}}"},
  };
  for (const auto& c : cases) {
    auto r = run_headless(b, c.in + "\n");
    ASSERT_TRUE(r.result) << c.in;
    EXPECT_EQ(*r.result, 0);
    ASSERT_EQ(r.lines.size(), 1u) << c.in;
    EXPECT_EQ(r.lines[0], c.out) << c.in;
  }
}

TEST(Headless, WaitsAtEndOfInputForEveryStartedCall) {
  shell::Builder b;
  install_commands(b);
  auto r =
      run_headless(b, "{\"id\":1,\"cmd\":\"later\"}\n\n{\"id\":2,\"cmd\":\"forget\"}\n{\"id\":3,\"cmd\":\"blocking\"}");
  ASSERT_TRUE(r.result);
  ASSERT_EQ(r.lines.size(), 3u);
  std::sort(r.lines.begin(), r.lines.end());
  EXPECT_EQ(r.lines[0], R"({"id":1,"ok":"late"})");
  EXPECT_EQ(r.lines[1], R"({"id":2,"error":"INTERNAL_ERROR"})");
  EXPECT_EQ(r.lines[2], R"({"id":3,"ok":"blocked"})");
}

TEST(Headless, EventsAndWindowOperationsAreLinesInTheOrderTheyHappen) {
  shell::Builder b;
  install_commands(b);
  auto r = run_headless(b, R"({"id":1,"cmd":"progress"})"
                           "\n"
                           R"({"id":2,"cmd":"plugin:window|is_minimized"})"
                           "\n");
  ASSERT_TRUE(r.result);
  ASSERT_EQ(r.lines.size(), 4u);
  EXPECT_EQ(r.lines[0], R"({"event":"scan-progress","payload":{"percent":50}})");
  EXPECT_EQ(r.lines[1], R"({"window":"main","action":"minimize"})");
  EXPECT_EQ(r.lines[2], R"({"id":1,"ok":true})");
  EXPECT_EQ(r.lines[3], R"({"id":2,"ok":true})");
}

// A task sends many events in batches, as a scan does, then waits until its reader has seen them
// all before it answers: the events must go out, whole and in order, with no answer after them
// to take them along.
TEST(Headless, EventBatchesGoOutWholeAndInOrderWithoutAnAnswerBehindThem) {
  constexpr int kEvents = 3000;  // about 400 KB: several of the writer's buffers
  constexpr int kBatch = 7;
  auto payload = [](int n) { return "{\"n\":" + std::to_string(n) + ",\"pad\":\"" + std::string(120, 'x') + "\"}"; };
  std::mutex mutex;
  std::condition_variable seen_all;
  bool seen = false;
  shell::Builder b;
  b.invoke_handler([&](shell::AppHandle& app, shell::Invocation call) {
    app.spawn_blocking([&, r = call.responder] {
      for (int from = 0; from < kEvents; from += kBatch) {
        std::vector<std::string> texts;
        for (int n = from; n < std::min(kEvents, from + kBatch); ++n) texts.push_back(payload(n));
        const std::vector<std::string_view> views(texts.begin(), texts.end());
        app.emit_all_text("scan-progress", views);
      }
      std::unique_lock lock(mutex);
      // The limit only ends a run whose events never come.
      r->resolve(seen_all.wait_for(lock, std::chrono::minutes(5), [&] { return seen; }));
    });
  });

  int fds[2];
  ASSERT_EQ(make_pipe(fds), 0);
  std::FILE* out = ::fdopen(fds[1], "wb");
  std::vector<std::string> lines;
  std::thread reader([&] {
    std::FILE* in = ::fdopen(fds[0], "rb");
    std::string line;
    for (int c; (c = std::fgetc(in)) != EOF;) {
      if (c != '\n') {
        line += static_cast<char>(c);
        continue;
      }
      lines.push_back(std::exchange(line, {}));
      if (lines.size() == kEvents) {
        std::lock_guard lock(mutex);
        seen = true;
        seen_all.notify_one();
      }
    }
    std::fclose(in);
  });
  std::istringstream input(R"({"id":1,"cmd":"batches"})"
                           "\n");
  auto result = shell::headless::run(b, test_context(), input, out);
  std::fclose(out);
  reader.join();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 0);
  ASSERT_EQ(lines.size(), kEvents + 1u);
  for (int n = 0; n < kEvents; ++n) {
    ASSERT_EQ(lines[n], R"({"event":"scan-progress","payload":)" + payload(n) + "}") << n;
  }
  EXPECT_EQ(lines.back(), R"({"id":1,"ok":true})");
}

TEST(Headless, SetupRunsFirstAndItsStateIsDroppedAtTheEnd) {
  struct State {
    std::string name = "ready";
    bool* dropped;
    ~State() { *dropped = true; }
  };
  bool dropped = false;
  shell::Builder b;
  b.setup([&](shell::AppHandle& app) -> std::expected<void, shell::ShellError> {
    auto s = std::make_shared<State>();
    s->dropped = &dropped;
    app.manage(s);
    return {};
  });
  b.invoke_handler(
      [](shell::AppHandle& app, shell::Invocation call) { call.responder->resolve(app.state<State>()->name); });
  auto r = run_headless(b, "{\"id\":1,\"cmd\":\"x\"}\n");
  ASSERT_TRUE(r.result);
  EXPECT_TRUE(dropped);
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0], R"({"id":1,"ok":"ready"})");
}

TEST(Headless, FailingSetupOrPluginStopsBeforeAnyCommand) {
  bool called = false;
  shell::Builder b;
  b.setup([](shell::AppHandle&) -> std::expected<void, shell::ShellError> {
    return std::unexpected(shell::ShellError{"manifest-state.json is invalid"});
  });
  b.invoke_handler([&](shell::AppHandle&, shell::Invocation call) {
    called = true;
    call.responder->resolve(nullptr);
  });
  auto r = run_headless(b, "{\"id\":1,\"cmd\":\"x\"}\n");
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().message, "manifest-state.json is invalid");
  EXPECT_FALSE(called);
  EXPECT_TRUE(r.lines.empty());

  struct Broken : shell::Plugin {
    std::string name() const override { return "broken"; }
    std::expected<void, shell::ShellError> initialize(shell::AppHandle&) override {
      return std::unexpected(shell::ShellError{"no"});
    }
  };
  shell::Builder c;
  bool setup_ran = false;
  c.plugin(std::make_unique<Broken>());
  c.setup([&](shell::AppHandle&) -> std::expected<void, shell::ShellError> {
    setup_ran = true;
    return {};
  });
  auto r2 = run_headless(c, "");
  ASSERT_FALSE(r2.result);
  EXPECT_EQ(r2.result.error().message, "plug-in broken: no");
  EXPECT_FALSE(setup_ran);
}

TEST(Headless, ShellFunctionsOutsideThePermissionsAreRefused) {
  std::vector<std::string> opened;
  shell::Builder b;
  b.plugin(shell::make_dialog_plugin());
  b.plugin(shell::make_opener_plugin([&](const std::string& url) -> std::expected<void, shell::ShellError> {
    opened.push_back(url);
    return {};
  }));
  b.plugin(shell::make_store_plugin());
  b.plugin(shell::make_updater_plugin({}));
  auto r = run_headless(b, R"({"id":1,"cmd":"plugin:updater|check"})"
                           "\n"
                           R"({"id":2,"cmd":"plugin:opener|open_path","args":{"path":"/etc/passwd"}})"
                           "\n"
                           R"({"id":3,"cmd":"plugin:opener|open_url","args":{"url":"https://quenmar.example/"}})"
                           "\n"
                           R"({"id":4,"cmd":"plugin:opener|open_url","args":{"url":"file:///etc/passwd"}})"
                           "\n"
                           R"({"id":5,"cmd":"plugin:window|set_size"})"
                           "\n"
                           R"({"id":6,"cmd":"plugin:store|set","args":{"path":"../escape.json","key":"a","value":1}})"
                           "\n");
  ASSERT_TRUE(r.result);
  ASSERT_EQ(r.lines.size(), 6u);
  EXPECT_EQ(r.lines[0], R"({"id":1,"error":"shell function \"updater|check\" is not allowed for this page"})");
  EXPECT_EQ(r.lines[1], R"({"id":2,"error":"shell function \"opener|open_path\" is not allowed for this page"})");
  EXPECT_EQ(r.lines[2], R"({"id":3,"ok":null})");
  EXPECT_EQ(r.lines[3], R"({"id":4,"error":"url not allowed by the opener's patterns"})");
  EXPECT_EQ(r.lines[4], R"({"id":5,"error":"shell function \"window|set_size\" is not allowed for this page"})");
  EXPECT_EQ(r.lines[5], R"({"id":6,"error":"store name must be a plain file name"})");
  EXPECT_EQ(opened, std::vector<std::string>{"https://quenmar.example/"});
}

TEST(Headless, OpenerAcceptsOnlyItsFourPatterns) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://discord.gg/quenmar", true},
      {"http://quenmar.example", true},
      {"mailto:staff@quenmar.example", true},
      {"tel:+34600000000", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"HTTPS://quenmar.example", false},
      {"ftp://quenmar.example", false},
      {"/home/user", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::opener_allows_url(c.url), c.allowed) << c.url;
}

}  // namespace
