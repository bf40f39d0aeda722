#include "quenmar/security/sockets.hpp"

#include "../udp_addresses.hpp"
#include "system_sockets.hpp"

#include <windows.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <map>
#include <memory>
#include <set>
#include <vector>
#include <algorithm>
#include <thread>

namespace quenmar::security::net {

namespace fs = std::filesystem;

namespace {

SOCKET socket_of(SocketHandle socket) { return static_cast<SOCKET>(socket); }

// A local stream is a named pipe, told from a socket by its two lowest bits (kernel handles are
// multiples of four): our end of a pipe we connected to, the connected client of a pipe we serve
// (closing it disconnects the client; the instance stays), or the served instance itself.
enum PipeKind : SocketHandle { kClientPipe = 1, kServedClient = 2, kServedPipe = 3 };
constexpr SocketHandle kPipeBits = 3;
bool is_pipe(SocketHandle socket) { return socket != kNoSocket && (socket & kPipeBits) != 0; }
SocketHandle kind_of(SocketHandle socket) { return socket & kPipeBits; }
HANDLE pipe_of(SocketHandle socket) { return reinterpret_cast<HANDLE>(socket & ~kPipeBits); }
SocketHandle tag_pipe(HANDLE pipe, PipeKind kind) { return reinterpret_cast<SocketHandle>(pipe) | kind; }

// One read or write on a served pipe, which is opened for overlapped use, waited for to its end.
bool overlapped_transfer(HANDLE pipe, bool write, void* data, DWORD size, DWORD* count) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (overlapped.hEvent == nullptr) return false;
  BOOL done =
      write ? ::WriteFile(pipe, data, size, nullptr, &overlapped) : ::ReadFile(pipe, data, size, nullptr, &overlapped);
  if (!done && ::GetLastError() == ERROR_IO_PENDING) done = TRUE;
  if (done) done = ::GetOverlappedResult(pipe, &overlapped, count, TRUE);
  const DWORD error = ::GetLastError();
  ::CloseHandle(overlapped.hEvent);
  ::SetLastError(error);
  return done != FALSE;
}

bool transfer(SocketHandle pipe, bool write, void* data, DWORD size, DWORD* count) {
  if (kind_of(pipe) != kClientPipe) return overlapped_transfer(pipe_of(pipe), write, data, size, count);
  return write ? ::WriteFile(pipe_of(pipe), data, size, count, nullptr) != FALSE
               : ::ReadFile(pipe_of(pipe), data, size, count, nullptr) != FALSE;
}

// The wait for a client of a served pipe, which may go on over several calls of wait_socket.
struct PendingConnect {
  OVERLAPPED overlapped{};
  bool pending = false;
};
std::mutex connects_lock;
std::map<SocketHandle, std::unique_ptr<PendingConnect>> connects;

PendingConnect& connect_of(SocketHandle served) {
  std::lock_guard lock(connects_lock);
  auto& entry = connects[served];
  if (!entry) {
    entry = std::make_unique<PendingConnect>();
    entry->overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  return *entry;
}

WaitResult wait_for_client(SocketHandle served, int timeout_ms, int* error) {
  const HANDLE pipe = pipe_of(served);
  PendingConnect& state = connect_of(served);
  auto failed = [&](DWORD code) {
    if (error != nullptr) *error = static_cast<int>(code);
    ::DisconnectNamedPipe(pipe);
    return WaitResult::Failed;
  };
  if (!state.pending) {
    ::ResetEvent(state.overlapped.hEvent);
    const HANDLE event = state.overlapped.hEvent;
    state.overlapped = OVERLAPPED{};
    state.overlapped.hEvent = event;
    if (::ConnectNamedPipe(pipe, &state.overlapped)) return WaitResult::Ready;
    const DWORD code = ::GetLastError();
    if (code == ERROR_PIPE_CONNECTED) return WaitResult::Ready;
    if (code != ERROR_IO_PENDING) return failed(code);
    state.pending = true;
  }
  const DWORD waited =
      ::WaitForSingleObject(state.overlapped.hEvent, timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
  if (waited == WAIT_TIMEOUT) return WaitResult::NotYet;
  state.pending = false;
  DWORD ignored = 0;
  if (::GetOverlappedResult(pipe, &state.overlapped, &ignored, FALSE)) return WaitResult::Ready;
  return failed(::GetLastError());
}

void forget_served(SocketHandle served) {
  std::unique_ptr<PendingConnect> state;
  {
    std::lock_guard lock(connects_lock);
    auto found = connects.find(served);
    if (found == connects.end()) return;
    state = std::move(found->second);
    connects.erase(found);
  }
  if (state->pending) {
    DWORD ignored = 0;
    ::CancelIoEx(pipe_of(served), &state->overlapped);
    ::GetOverlappedResult(pipe_of(served), &state->overlapped, &ignored, TRUE);
  }
  ::CloseHandle(state->overlapped.hEvent);
}

// The pipes shut down and not yet closed: their waits end at once, as a shut socket's do.
std::mutex shut_pipes_lock;
std::set<SocketHandle> shut_pipes;
bool is_shut(SocketHandle pipe) {
  std::lock_guard lock(shut_pipes_lock);
  return shut_pipes.contains(pipe);
}

// A pipe has no readiness to wait on without overlapped reads: it is looked at every few
// milliseconds instead. Readable also means closed, as for a socket.
WaitResult wait_pipe(SocketHandle pipe, SocketEvent event, int timeout_ms, int* error) {
  if (kind_of(pipe) == kServedPipe) return wait_for_client(pipe, timeout_ms, error);
  if (event == SocketEvent::Writable) return WaitResult::Ready;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    DWORD available = 0;
    if (is_shut(pipe)) return WaitResult::Ready;
    if (!::PeekNamedPipe(pipe_of(pipe), nullptr, 0, nullptr, &available, nullptr)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED) return WaitResult::Ready;
      if (error != nullptr) *error = static_cast<int>(code);
      return WaitResult::Failed;
    }
    if (available > 0) return WaitResult::Ready;
    if (timeout_ms >= 0 && std::chrono::steady_clock::now() >= end) return WaitResult::NotYet;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

SocketIo pipe_failure() {
  const DWORD code = ::GetLastError();
  if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED || code == ERROR_NO_DATA) {
    return {SocketIo::Status::Closed, 0, 0};
  }
  return {SocketIo::Status::Failed, 0, static_cast<int>(code)};
}

SocketIo receive_pipe(SocketHandle pipe, std::span<char> buffer, bool wait) {
  if (is_shut(pipe)) return {SocketIo::Status::Closed, 0, 0};
  DWORD available = 0;
  if (!::PeekNamedPipe(pipe_of(pipe), nullptr, 0, nullptr, &available, nullptr)) return pipe_failure();
  if (available == 0 && !wait) return {SocketIo::Status::Retry, 0, 0};
  const DWORD wanted = static_cast<DWORD>(
      std::min<std::size_t>(buffer.size(), available == 0 ? std::size_t{1} << 30 : std::size_t{available}));
  DWORD count = 0;
  if (!transfer(pipe, false, buffer.data(), wanted, &count)) return pipe_failure();
  if (count == 0) return {SocketIo::Status::Closed, 0, 0};
  return {SocketIo::Status::Done, count, 0};
}

SocketIo send_pipe(SocketHandle pipe, std::span<const char> bytes) {
  if (is_shut(pipe)) return {SocketIo::Status::Closed, 0, 0};
  DWORD count = 0;
  const DWORD offered = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::size_t{1} << 30));
  if (!transfer(pipe, true, const_cast<char*>(bytes.data()), offered, &count)) return pipe_failure();
  if (count == 0) return {SocketIo::Status::Failed, 0, 0};
  return {SocketIo::Status::Done, count, 0};
}

// The user of a process's token, compared with our own.
bool same_user_as_us(DWORD process_id) {
  auto user_of = [](HANDLE process, std::vector<unsigned char>& buffer) -> PSID {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return nullptr;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    buffer.resize(size);
    const bool read = size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    ::CloseHandle(token);
    return read ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid : nullptr;
  };
  HANDLE other = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (other == nullptr) return false;
  std::vector<unsigned char> ours_buffer, theirs_buffer;
  PSID ours = user_of(::GetCurrentProcess(), ours_buffer);
  PSID theirs = user_of(other, theirs_buffer);
  ::CloseHandle(other);
  return ours != nullptr && theirs != nullptr && ::EqualSid(ours, theirs);
}

int clamp_size(std::size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

SocketIo io_result(int count) {
  if (count > 0) return {SocketIo::Status::Done, static_cast<std::size_t>(count), 0};
  if (count == 0) return {SocketIo::Status::Closed, 0, 0};
  const int error = ::WSAGetLastError();
  if (error == WSAEWOULDBLOCK || error == WSAEINTR) return {SocketIo::Status::Retry, 0, error};
  if (error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAESHUTDOWN) {
    return {SocketIo::Status::Closed, 0, error};
  }
  return {SocketIo::Status::Failed, 0, error};
}

}  // namespace

void close_socket(SocketHandle socket) {
  if (socket == kNoSocket) return;
  if (is_pipe(socket)) {
    {
      std::lock_guard lock(shut_pipes_lock);
      shut_pipes.erase(socket);
    }
    if (kind_of(socket) == kServedClient) {
      ::DisconnectNamedPipe(pipe_of(socket));
      return;
    }
    if (kind_of(socket) == kServedPipe) forget_served(socket);
    ::CloseHandle(pipe_of(socket));
    return;
  }
  ::closesocket(socket_of(socket));
}

void shutdown_socket(SocketHandle socket) {
  if (is_pipe(socket)) {
    std::lock_guard lock(shut_pipes_lock);
    shut_pipes.insert(socket);
    return;
  }
  ::shutdown(socket_of(socket), SD_BOTH);
}

WaitResult wait_socket(SocketHandle socket, SocketEvent event, int timeout_ms, int* error) {
  if (is_pipe(socket)) return wait_pipe(socket, event, timeout_ms, error);
  WSAPOLLFD entry{};
  entry.fd = socket_of(socket);
  entry.events = event == SocketEvent::Readable ? POLLRDNORM : POLLWRNORM;
  const int ready = ::WSAPoll(&entry, 1, timeout_ms);
  if (ready > 0) return WaitResult::Ready;
  if (ready == 0 || ::WSAGetLastError() == WSAEINTR) return WaitResult::NotYet;
  if (error != nullptr) *error = ::WSAGetLastError();
  return WaitResult::Failed;
}

SocketIo send_some(SocketHandle socket, std::span<const char> bytes, bool) {
  if (is_pipe(socket)) return send_pipe(socket, bytes);
  // The sockets made here are non-blocking already, or blocking by the caller's choice; Winsock
  // has no per-call flag for it, and no signal to suppress.
  const int sent = ::send(socket_of(socket), bytes.data(), clamp_size(bytes.size()), 0);
  if (sent == 0) return {SocketIo::Status::Failed, 0, 0};
  return io_result(sent);
}

SocketIo receive_some(SocketHandle socket, std::span<char> buffer, bool wait) {
  if (is_pipe(socket)) return receive_pipe(socket, buffer, wait);
  const int received = ::recv(socket_of(socket), buffer.data(), clamp_size(buffer.size()), 0);
  if (received == SOCKET_ERROR && ::WSAGetLastError() == WSAEMSGSIZE) {
    // A datagram larger than the buffer: its first part, as the POSIX call gives it.
    return {SocketIo::Status::Done, buffer.size(), 0};
  }
  return io_result(received);
}

SocketHandle open_connected_udp(Ipv4Bytes address, std::uint16_t port) {
  if (!sockets_ready()) return kNoSocket;
  // WSA_FLAG_NO_HANDLE_INHERIT: no child program gets the socket.
  SOCKET fd =
      ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (fd == INVALID_SOCKET) return kNoSocket;
  u_long non_blocking = 1;
  const sockaddr_in local = any_local_address();
  const sockaddr_in remote = remote_address(address, port);
  if (::ioctlsocket(fd, FIONBIO, &non_blocking) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
    ::closesocket(fd);
    return kNoSocket;
  }
  return static_cast<SocketHandle>(fd);
}

fs::path desktop_socket_folder() { return fs::path(L"\\\\.\\pipe\\"); }

// The pipe namespace: a served pipe gets the default security of the launcher's user.
std::optional<fs::path> private_socket_folder() { return desktop_socket_folder(); }
std::optional<fs::path> served_socket_folder() { return desktop_socket_folder(); }

SocketHandle connect_local_stream(const fs::path& path) {
  // Every instance busy is "not there", as a full queue is: no waiting for one.
  HANDLE pipe = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return kNoSocket;
  ULONG server = 0;
  if (!::GetNamedPipeServerProcessId(pipe, &server) || !same_user_as_us(server)) {
    ::CloseHandle(pipe);
    return kNoSocket;
  }
  return tag_pipe(pipe, kClientPipe);
}

SocketHandle listen_local_stream(const fs::path& path) {
  if (!path.native().starts_with(L"\\\\.\\pipe\\")) return kNoSocket;
  // The first-instance flag makes creation fail when any instance of the name exists; one
  // instance at most, local clients only.
  HANDLE pipe = ::CreateNamedPipeW(
      path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536, 65536, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return kNoSocket;
  return tag_pipe(pipe, kServedPipe);
}

// The pipe goes with its last handle.
void remove_local_endpoint(const fs::path&) {}

SocketHandle accept_local_client(SocketHandle listener) {
  if (kind_of(listener) != kServedPipe) return kNoSocket;
  return tag_pipe(pipe_of(listener), kServedClient);
}

std::optional<std::uint32_t> local_peer_process(SocketHandle client) {
  ULONG process = 0;
  if (!is_pipe(client) || !::GetNamedPipeClientProcessId(pipe_of(client), &process) || process == 0) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(process);
}

}  // namespace quenmar::security::net
