// The Windows Discord client's transport: the named pipe <folder>\discord-ipc-<index>, with a
// new instance waiting for the next client whenever one connects. Windows has no signals to
// give orders with: the peer watches the file named by --orders instead, one order a line,
// "quit" (Discord quits: every connection and the pipe go away) and "come-back" (it listens
// again on the same name). It ends when its process is ended.
#include <windows.h>

#include <cstdint>
#include <fstream>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "dialogue.hpp"

namespace quenmar::peers::discord {

namespace {

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

// One overlapped operation's record and its event.
struct Pending {
  Pending() { overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  ~Pending() { ::CloseHandle(overlapped.hEvent); }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  void reset() {
    const HANDLE event = overlapped.hEvent;
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event;
    ::ResetEvent(event);
  }
  OVERLAPPED overlapped{};
  bool active = false;
};

// Ends the operation, if one is under way, before its buffer or handle goes.
void cancel(HANDLE pipe, Pending& pending) {
  if (!pending.active) return;
  ::CancelIoEx(pipe, &pending.overlapped);
  DWORD ignored = 0;
  ::GetOverlappedResult(pipe, &pending.overlapped, &ignored, TRUE);
  pending.active = false;
}

void write_all(HANDLE pipe, const std::string& bytes) {
  Pending write;
  std::size_t done = 0;
  while (done < bytes.size()) {
    write.reset();
    DWORD count = 0;
    BOOL ok =
        ::WriteFile(pipe, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), nullptr, &write.overlapped);
    if (!ok && ::GetLastError() == ERROR_IO_PENDING) ok = TRUE;
    if (!ok || !::GetOverlappedResult(pipe, &write.overlapped, &count, TRUE) || count == 0) return;
    done += count;
  }
}

class PipePeer {
 public:
  PipePeer(const Options& options, Dialogue& dialogue) : dialogue_(dialogue), orders_(options.orders) {
    name_ = options.folder;
    if (!name_.empty() && name_.back() != '\\') name_ += '\\';
    name_ += "discord-ipc-" + std::to_string(options.index);
  }

  const std::string& name() const { return name_; }

  bool listen() {
    if (!open_instance()) return false;
    listening_ = true;
    dialogue_.record({{"event", "listening"}});
    return true;
  }

  void quit() {
    // Logged first: whatever the launcher notices of the quit comes after this time.
    dialogue_.record({{"event", "quit"}});
    for (auto& connection : connections_) {
      dialogue_.closed(connection.number, "peer");
      cancel(connection.pipe, connection.read);
      ::CloseHandle(connection.pipe);
    }
    connections_.clear();
    close_instance();
    listening_ = false;
  }

  void serve() {
    for (;;) {
      std::vector<HANDLE> events;
      if (listening_) events.push_back(waiting_.overlapped.hEvent);
      for (auto& connection : connections_) events.push_back(connection.read.overlapped.hEvent);
      DWORD woke = WAIT_TIMEOUT;
      if (events.empty()) {
        ::Sleep(kOrderLookMs);
      } else {
        woke = ::WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, kOrderLookMs);
      }
      if (take_orders()) continue;  // what was waited for may be gone
      if (woke == WAIT_TIMEOUT || woke == WAIT_FAILED || woke >= WAIT_OBJECT_0 + events.size()) continue;
      const HANDLE fired = events[woke - WAIT_OBJECT_0];
      if (listening_ && fired == waiting_.overlapped.hEvent) {
        client_arrived();
        continue;
      }
      for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        if (it->read.overlapped.hEvent != fired) continue;
        read_done(it);
        break;
      }
    }
  }

 private:
  static constexpr DWORD kOrderLookMs = 10;

  struct Connection {
    int number = 0;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    Pending read;
    char buffer[65536];
  };

  // A new instance of the pipe, waiting for its client.
  bool open_instance() {
    instance_ = ::CreateNamedPipeW(wide(name_).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 65536,
                                   65536, 0, nullptr);
    if (instance_ == INVALID_HANDLE_VALUE) {
      std::cerr << "cannot create the pipe " << name_ << ": error " << ::GetLastError() << "\n";
      return false;
    }
    waiting_.reset();
    waiting_.active = true;
    if (::ConnectNamedPipe(instance_, &waiting_.overlapped)) return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_IO_PENDING) return true;
    waiting_.active = false;
    // A client came before the wait began: it is served at the next look.
    if (error == ERROR_PIPE_CONNECTED) {
      ::SetEvent(waiting_.overlapped.hEvent);
      return true;
    }
    std::cerr << "cannot wait for a client of " << name_ << ": error " << error << "\n";
    close_instance();
    return false;
  }

  void close_instance() {
    if (instance_ == INVALID_HANDLE_VALUE) return;
    cancel(instance_, waiting_);
    ::CloseHandle(instance_);
    instance_ = INVALID_HANDLE_VALUE;
  }

  void client_arrived() {
    DWORD ignored = 0;
    const bool connected =
        !waiting_.active || ::GetOverlappedResult(instance_, &waiting_.overlapped, &ignored, FALSE) != FALSE;
    waiting_.active = false;
    const HANDLE pipe = instance_;
    instance_ = INVALID_HANDLE_VALUE;
    if (!connected) {
      ::CloseHandle(pipe);
    } else {
      ULONG pid = 0;
      std::optional<std::int64_t> client;
      if (::GetNamedPipeClientProcessId(pipe, &pid) && pid != 0) client = pid;
      auto& connection = connections_.emplace_back();
      connection.pipe = pipe;
      connection.number = dialogue_.connected(client);
    }
    // The next client finds an instance at once, as Discord's next one does.
    if (!open_instance()) listening_ = false;
    if (connected) start_read(std::prev(connections_.end()));
  }

  void start_read(std::list<Connection>::iterator it) {
    it->read.reset();
    if (::ReadFile(it->pipe, it->buffer, sizeof it->buffer, nullptr, &it->read.overlapped) ||
        ::GetLastError() == ERROR_IO_PENDING) {
      it->read.active = true;
      return;
    }
    end(it, "launcher");
  }

  void read_done(std::list<Connection>::iterator it) {
    DWORD count = 0;
    const bool read = ::GetOverlappedResult(it->pipe, &it->read.overlapped, &count, FALSE) != FALSE;
    it->read.active = false;
    if (!read || count == 0) {
      end(it, "launcher");
      return;
    }
    const HANDLE pipe = it->pipe;
    if (!dialogue_.received(it->number, std::string_view(it->buffer, count),
                            [pipe](const std::string& bytes) { write_all(pipe, bytes); })) {
      // Closed by the script, and logged so: what was written stays readable for the client.
      ::CloseHandle(it->pipe);
      connections_.erase(it);
      return;
    }
    start_read(it);
  }

  void end(std::list<Connection>::iterator it, const char* by) {
    dialogue_.closed(it->number, by);
    cancel(it->pipe, it->read);
    ::CloseHandle(it->pipe);
    connections_.erase(it);
  }

  // Carries out the orders added to the orders file since the last look; whether there were any.
  bool take_orders() {
    if (orders_.empty()) return false;
    bool taken = false;
    std::ifstream in(orders_);
    std::size_t line_number = 0;
    for (std::string line; std::getline(in, line); ++line_number) {
      if (line_number < orders_done_) continue;
      if (in.eof()) break;  // not yet written to its end
      ++orders_done_;
      taken = true;
      if (line == "quit" && listening_) quit();
      if (line == "come-back" && !listening_) listen();
    }
    return taken;
  }

  Dialogue& dialogue_;
  std::string orders_;
  std::size_t orders_done_ = 0;
  std::string name_;
  bool listening_ = false;
  HANDLE instance_ = INVALID_HANDLE_VALUE;
  Pending waiting_;
  std::list<Connection> connections_;
};

}  // namespace

int serve(const Options& options, Dialogue& dialogue) {
  PipePeer peer(options, dialogue);
  if (!peer.listen()) return 2;
  announce(options, peer.name());
  peer.serve();
  return 0;
}

}  // namespace quenmar::peers::discord
