#include "quenmar/shell/headless.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iostream>
#include <limits>
#include <vector>
#include <mutex>
#include <optional>
#include <span>
#include <streambuf>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "quenmar/shell/core.hpp"
#include "quenmar/shell/request.hpp"
#include "quenmar/security/file_services.hpp"
#include "system.hpp"

namespace quenmar::shell::headless {

namespace {

// One line per answer, event or window operation, whole, whatever thread writes. Answers and
// window operations go out at once; batches of events (a scan's progress, one per file) are kept
// and go out within kEventDelay, together with whatever else comes meanwhile, so that a scan of
// many files does not cost a write to the pipe for every few of them. Every line goes out in the
// order written: an answer takes the events before it along. A write that fails (a full disk, a
// closed pipe) is said once on standard error, and the driver then ends with
// kOutputFailedStatus: a script must not take lost answers for success.
//
// Lines are kept under one lock and written under another, so that a thread adding events never
// waits for a write to the pipe (which waits for the reader): the sending thread takes what waits
// and writes it while more is kept. Only when kBacklogBytes wait does the thread adding events
// write them itself, and so wait for the reader.
class LineWriter {
 public:
  static constexpr std::chrono::milliseconds kEventDelay{2};
  // What waits goes out without waiting for kEventDelay once it is this long.
  static constexpr std::size_t kBufferBytes = 64 * 1024;
  static constexpr std::size_t kBacklogBytes = 256 * 1024;

  explicit LineWriter(std::FILE* out) : out_(out) {}
  ~LineWriter() { drain(); }

  void write(const std::string& line) { write_lines(line + '\n'); }
  // Several whole lines, each ending in a line break, after whatever events wait.
  void write_lines(const std::string& lines) { send_waiting(&lines); }
  // One event line per payload, kept to go out within kEventDelay.
  void write_events(const std::string& event, std::span<const std::string_view> payloads) {
    if (payloads.empty()) return;
    {
      std::lock_guard lock(mutex_);
      if (failed_) return;
      // The lines' beginning is made again only for another event's name: a scan's events come
      // in batches, all of one name.
      if (event != head_event_ || head_.empty()) {
        head_ = "{\"event\":" + dump_json(event) + ",\"payload\":";
        head_event_ = event;
      }
      const bool was_empty = waiting_.empty();
      const bool was_full = waiting_.size() >= kBufferBytes;
      for (std::string_view payload : payloads) waiting_.append(head_).append(payload).append("}\n");
      if (!stopping_ && waiting_.size() < kBacklogBytes) {
        if (!flusher_.joinable()) {
          try {
            flusher_ = std::thread([this] { send_later(); });
            return;
          } catch (const std::system_error&) {
            // No thread to send them later: they go out now, as answers do.
          }
        } else {
          if (was_empty || (!was_full && waiting_.size() >= kBufferBytes)) wake_.notify_one();
          return;
        }
      }
    }
    send_waiting(nullptr);
  }
  bool failed() {
    std::lock_guard lock(mutex_);
    return failed_;
  }
  // Sends whatever still waits and stops keeping events: what comes afterwards goes out at once.
  void drain() {
    std::thread flusher;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      flusher = std::move(flusher_);
    }
    wake_.notify_one();
    if (flusher.joinable()) flusher.join();
    send_waiting(nullptr);
  }

 private:
  // Writes what waits, then `lines` when given, in one write. What is taken under the writing
  // lock goes out in the order taken. A failure is told once and ends the output.
  void send_waiting(const std::string* lines) {
    std::lock_guard writing(write_mutex_);
    sending_.clear();
    {
      std::lock_guard lock(mutex_);
      if (failed_) return;
      // The room of the text sent last is kept for the lines that come next.
      sending_.swap(waiting_);
    }
    if (lines) sending_ += *lines;
    if (sending_.empty()) return;
    errno = 0;
    const bool written =
        std::fwrite(sending_.data(), 1, sending_.size(), out_) == sending_.size() && std::fflush(out_) == 0;
    const int error = errno;
    if (written) return;
    {
      std::lock_guard lock(mutex_);
      failed_ = true;
      waiting_.clear();
    }
    std::fprintf(stderr, "quenmar-launcher-headless: writing to standard output failed: %s\n",
                 error != 0 ? std::strerror(error) : "write error");
    std::fflush(stderr);
  }

  // The sending thread: once events wait, it lets kEventDelay pass for more to join them (unless
  // kBufferBytes wait already), then sends them all in one write.
  void send_later() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !waiting_.empty() || stopping_; });
      if (stopping_) return;
      wake_.wait_for(lock, kEventDelay, [&] { return stopping_ || waiting_.size() >= kBufferBytes; });
      if (stopping_) return;
      lock.unlock();
      send_waiting(nullptr);
      lock.lock();
    }
  }

  std::mutex write_mutex_;  // held while writing; taken before `mutex_`
  std::string sending_;     // what is being written; under `write_mutex_`
  std::mutex mutex_;
  std::condition_variable wake_;
  std::FILE* out_;
  std::string waiting_;     // events that have not gone out yet
  std::string head_event_;  // the name of the last events kept, and their lines' beginning
  std::string head_;
  bool failed_ = false;
  bool stopping_ = false;
  std::thread flusher_;
};

// The id goes back exactly as the call wrote it.
std::string answer_line(const std::optional<std::string>& id_text, bool ok, const Json& value) {
  std::string line = "{";
  if (id_text) line += "\"id\":" + *id_text + ",";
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
  std::expected<void, ShellError> minimize() override {
    return record("minimize", [this] { minimized_ = true; });
  }
  std::expected<void, ShellError> hide() override {
    return record("hide", [this] { visible_ = false; });
  }
  std::expected<void, ShellError> show() override {
    return record("show", [this] { visible_ = true; });
  }
  std::expected<void, ShellError> close() override {
    return record("close", [this] { visible_ = false; });
  }
  std::expected<void, ShellError> toggle_maximize() override {
    return record("toggle_maximize", [this] { maximized_ = !maximized_; });
  }
  std::expected<void, ShellError> start_dragging() override {
    return record("start_dragging", [] {});
  }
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
  struct Line {
    std::string text;
    bool too_long = false;  // the text was dropped: only the refusal is left to answer
  };
  std::deque<Line> lines;
  bool input_ended = false;
  std::size_t unanswered = 0;
  bool output_failed = false;
};

bool blank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

// Standard input read in blocks of what the descriptor has. std::cin, kept in step with C's
// stdio, hands the reader one byte per call, so a line too long to keep was skipped at a few
// MB/s; over a buffer the stream finds the line's end with a memory search.
class DescriptorInput final : public std::streambuf {
 public:
  explicit DescriptorInput(int fd) : fd_(fd), buffer_(64 * 1024) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const auto n = security::system_files().read(fd_, buffer_);
    if (!n || *n == 0) return traits_type::eof();  // a read error ends the input as its end would
    setg(buffer_.data(), buffer_.data(), buffer_.data() + *n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  int fd_;
  std::vector<char> buffer_;
};

}  // namespace

std::expected<int, ShellError> run(Builder& builder, AppContext context, std::istream& in, std::FILE* out) {
  auto writer = std::make_shared<LineWriter>(out);
  auto windows = context.windows;
  Core core(std::move(context), builder);
  core.set_event_sink([writer](const std::string& event, const Json& payload) {
    writer->write("{\"event\":" + dump_json(event) + ",\"payload\":" + dump_json(payload) + "}");
  });
  core.set_event_batch_sink([writer](const std::string& event, std::span<const std::string_view> payloads) {
    writer->write_events(event, payloads);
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
    // Lines are read into a buffer one byte longer than the longest call: a longer line is
    // skipped to its end without being kept and answered as too long.
    std::vector<char> buffer(kMaxRequestBytes + 2);
    while (true) {
      in.getline(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      const auto count = static_cast<std::size_t>(in.gcount());
      MainQueue::Line line;
      if (in.bad()) break;
      if (in.fail() && !in.eof()) {
        in.clear();
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        line.too_long = true;
      } else {
        if (in.eof() && count == 0) break;
        line.text.assign(buffer.data(), in.eof() ? count : count - 1);
      }
      const bool ended = in.eof();
      {
        std::lock_guard lock(queue->mutex);
        queue->lines.push_back(std::move(line));
        queue->wake.notify_one();
      }
      if (ended) break;
    }
    std::lock_guard lock(queue->mutex);
    queue->input_ended = true;
    queue->wake.notify_one();
  });

  while (!writer->failed()) {
    MainQueue::Line line;
    {
      std::unique_lock lock(queue->mutex);
      queue->wake.wait(lock, [&] {
        return !queue->lines.empty() || (queue->input_ended && queue->unanswered == 0) || queue->output_failed;
      });
      if (queue->output_failed) break;
      if (queue->lines.empty()) break;
      line = std::move(queue->lines.front());
      queue->lines.pop_front();
    }
    if (line.too_long) {
      writer->write(answer_line(std::nullopt, false,
                                Json("invalid request: longer than " + std::to_string(kMaxRequestBytes) + " bytes")));
      continue;
    }
    if (blank(line.text)) continue;
    auto request = read_request_line(line.text);
    if (!request) {
      writer->write(answer_line(request.error().id_text, false, Json(request.error().message)));
      continue;
    }
    {
      std::lock_guard lock(queue->mutex);
      ++queue->unanswered;
    }
    auto responder = std::make_shared<Responder>([writer, queue, id = request->id_text](bool ok, const Json& value) {
      writer->write(answer_line(id, ok, value));
      const bool failed = writer->failed();
      std::lock_guard lock(queue->mutex);
      --queue->unanswered;
      if (failed) queue->output_failed = true;
      queue->wake.notify_one();
    });
    core.dispatch(request->command, std::move(request->args), std::move(responder));
  }
  if (writer->failed()) {
    // The input may never end: the reader is left to the process's end.
    reader.detach();
    core.shutdown();
    writer->drain();
    return kOutputFailedStatus;
  }
  reader.join();
  core.shutdown();
  writer->drain();
  return writer->failed() ? kOutputFailedStatus : 0;
}

void secure_standard_descriptors() { sys::prepare_standard_streams(); }

std::expected<int, ShellError> run(Builder& builder, AppContext context) {
  secure_standard_descriptors();
  // Never destroyed: a reader left running when the output failed may still be using it.
  static auto* input = new DescriptorInput(STDIN_FILENO);
  static auto* stream = new std::istream(input);
  return run(builder, std::move(context), *stream, stdout);
}

}  // namespace quenmar::shell::headless
