#include "quenmar/shell/headless.hpp"

#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "quenmar/shell/core.hpp"

namespace quenmar::shell::headless {

namespace {

// One line per answer, event or window operation, whole and flushed, whatever thread writes.
class LineWriter {
 public:
  explicit LineWriter(std::FILE* out) : out_(out) {}
  void write(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
  }

 private:
  std::mutex mutex_;
  std::FILE* out_;
};

std::string answer_line(const std::optional<Json>& id, bool ok, const Json& value) {
  std::string line = "{";
  if (id) line += "\"id\":" + dump_json(*id) + ",";
  line += ok ? "\"ok\":" : "\"error\":";
  line += dump_json(value);
  line += "}";
  return line;
}

class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(const WindowConfig& config, std::shared_ptr<LineWriter> out)
      : label_(config.label), out_(std::move(out)), visible_(config.visible) {}

  std::string label() const override { return label_; }
  std::expected<void, ShellError> minimize() override { return record("minimize", [this] { minimized_ = true; }); }
  std::expected<void, ShellError> hide() override { return record("hide", [this] { visible_ = false; }); }
  std::expected<void, ShellError> show() override { return record("show", [this] { visible_ = true; }); }
  std::expected<void, ShellError> close() override { return record("close", [this] { visible_ = false; }); }
  std::expected<void, ShellError> toggle_maximize() override {
    return record("toggle_maximize", [this] { maximized_ = !maximized_; });
  }
  std::expected<void, ShellError> start_dragging() override { return record("start_dragging", [] {}); }
  std::expected<bool, ShellError> is_visible() override {
    std::lock_guard lock(mutex_);
    return visible_;
  }
  std::expected<bool, ShellError> is_minimized() override {
    std::lock_guard lock(mutex_);
    return minimized_;
  }
  std::expected<bool, ShellError> is_maximized() override {
    std::lock_guard lock(mutex_);
    return maximized_;
  }

 private:
  template <typename F>
  std::expected<void, ShellError> record(const char* action, F change) {
    std::lock_guard lock(mutex_);
    change();
    out_->write("{\"window\":" + dump_json(label_) + ",\"action\":\"" + action + "\"}");
    return {};
  }

  std::string label_;
  std::shared_ptr<LineWriter> out_;
  std::mutex mutex_;
  bool visible_;
  bool minimized_ = false;
  bool maximized_ = false;
};

// Work for the main thread: lines read from the input, and the count of calls not yet
// answered.
struct MainQueue {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::string> lines;
  bool input_ended = false;
  std::size_t unanswered = 0;
};

struct Request {
  std::optional<Json> id;
  std::string command;
  Json args;
};

std::expected<Request, std::string> parse_request(const std::string& line, std::optional<Json>& id) {
  auto parsed = parse_json(line);
  if (!parsed) return std::unexpected("line is not JSON");
  Json& doc = *parsed;
  if (!doc.is_object()) return std::unexpected("line is not a JSON object");
  if (auto it = doc.find("id"); it != doc.end()) id = *it;
  auto cmd = doc.find("cmd");
  if (cmd == doc.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    return std::unexpected("\"cmd\" must be a non-empty text");
  }
  Json args = Json::object();
  if (auto it = doc.find("args"); it != doc.end()) {
    if (!it->is_object()) return std::unexpected("\"args\" must be an object");
    args = *it;
  }
  return Request{id, *cmd, std::move(args)};
}

bool blank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

}  // namespace

std::expected<int, ShellError> run(Builder& builder, AppContext context, std::istream& in, std::FILE* out) {
  auto writer = std::make_shared<LineWriter>(out);
  auto windows = context.windows;
  Core core(std::move(context), builder);
  core.set_event_sink([writer](const std::string& event, const Json& payload) {
    writer->write("{\"event\":" + dump_json(event) + ",\"payload\":" + dump_json(payload) + "}");
  });
  for (const auto& w : windows) core.add_window(std::make_shared<HeadlessWindow>(w, writer));

  if (auto ok = core.initialize_plugins(); !ok) {
    core.shutdown();
    return std::unexpected(ok.error());
  }
  if (auto ok = core.run_setup(); !ok) {
    core.shutdown();
    return std::unexpected(ok.error());
  }

  auto queue = std::make_shared<MainQueue>();
  std::thread reader([&in, queue] {
    std::string line;
    while (std::getline(in, line)) {
      std::lock_guard lock(queue->mutex);
      queue->lines.push_back(std::move(line));
      queue->wake.notify_one();
    }
    std::lock_guard lock(queue->mutex);
    queue->input_ended = true;
    queue->wake.notify_one();
  });

  while (true) {
    std::string line;
    {
      std::unique_lock lock(queue->mutex);
      queue->wake.wait(lock, [&] { return !queue->lines.empty() || (queue->input_ended && queue->unanswered == 0); });
      if (queue->lines.empty()) break;
      line = std::move(queue->lines.front());
      queue->lines.pop_front();
    }
    if (blank(line)) continue;
    std::optional<Json> id;
    auto request = parse_request(line, id);
    if (!request) {
      writer->write(answer_line(id, false, Json("invalid request: " + request.error())));
      continue;
    }
    {
      std::lock_guard lock(queue->mutex);
      ++queue->unanswered;
    }
    auto responder = std::make_shared<Responder>([writer, queue, id = request->id](bool ok, const Json& value) {
      writer->write(answer_line(id, ok, value));
      std::lock_guard lock(queue->mutex);
      --queue->unanswered;
      queue->wake.notify_one();
    });
    core.dispatch(request->command, std::move(request->args), std::move(responder));
  }
  reader.join();
  core.shutdown();
  return 0;
}

std::expected<int, ShellError> run(Builder& builder, AppContext context) {
  return run(builder, std::move(context), std::cin, stdout);
}

}  // namespace quenmar::shell::headless
