// The process table of a Linux machine, read from /proc.
//
// A process that has ended but not been reaped (a zombie) is not listed: for the launcher it is
// gone. A process's name is the file name of its image path: the kernel's own name (comm) is cut
// at 15 bytes, so it serves only when the image path cannot be read (another user's process).
// Handles are process file descriptors, which keep naming the same process when its id is
// reused, and whose readiness tells that the process has ended.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "quenmar/launcher/platform/processes.hpp"
#include "quenmar/launcher/platform/programs.hpp"
#include "quenmar/security/unicode_text.hpp"

namespace quenmar::launcher::platform {
namespace {

// glibc's own declaration lacks C linkage in some releases; the system call is stable.
int open_pidfd(pid_t process_id) { return static_cast<int>(::syscall(SYS_pidfd_open, process_id, 0)); }

std::string proc_path(std::uint32_t process_id, std::string_view file) {
  std::string path = "/proc/" + std::to_string(process_id);
  path += '/';
  path += file;
  return path;
}

// The whole content of a small /proc file, or the errno of the failure.
std::expected<std::string, int> read_proc_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string content;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return std::unexpected(error);
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

std::optional<std::uint32_t> parse_id(std::string_view text) {
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

struct ProcStatus {
  std::string name;
  char state = '?';
  std::uint32_t thread_group_id = 0;
  std::uint32_t parent_process_id = 0;
};

std::string unescape_status_name(std::string_view escaped) {
  std::string name;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '\\' && i + 1 < escaped.size()) {
      char next = escaped[++i];
      name += next == 'n' ? '\n' : next;
    } else {
      name += escaped[i];
    }
  }
  return name;
}

std::expected<ProcStatus, int> read_status(std::uint32_t process_id) {
  auto content = read_proc_file(proc_path(process_id, "status"));
  if (!content) return std::unexpected(content.error());
  ProcStatus status;
  std::string_view rest = *content;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    std::size_t colon = line.find(":\t");
    if (colon == std::string_view::npos) continue;
    std::string_view key = line.substr(0, colon);
    std::string_view value = line.substr(colon + 2);
    if (key == "Name") {
      status.name = unescape_status_name(value);
    } else if (key == "State") {
      if (!value.empty()) status.state = value.front();
    } else if (key == "Tgid") {
      status.thread_group_id = parse_id(value).value_or(0);
    } else if (key == "PPid") {
      status.parent_process_id = parse_id(value).value_or(0);
    }
  }
  return status;
}

bool is_ended(const ProcStatus& status) { return status.state == 'Z' || status.state == 'X'; }

// What /proc/<id>/stat, one short line, tells: the kernel's name of the process (comm, cut at
// 15 bytes), its state, its parent and whether it is a kernel thread.
struct ProcStat {
  std::string name;
  char state = '?';
  std::uint32_t parent_process_id = 0;
  bool kernel_thread = false;
};

// A short file of a process (its stat line, its name), read through the open /proc folder.
std::optional<std::string> read_short_proc_file(int proc, std::uint32_t process_id, const char* file) {
  char name[48];
  std::snprintf(name, sizeof name, "%u/%s", process_id, file);
  int fd = ::openat(proc, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[1024];
  ssize_t got;
  do {
    got = ::read(fd, buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got <= 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(got));
}

// The kernel's name of a process from its comm file held open: read again from the start, it
// tells the name as it is now (a process keeps its file across an execution, which names it
// anew). None once the process has ended.
std::optional<std::string> reread_comm(int fd) {
  char buffer[64];
  ssize_t got;
  do {
    got = ::pread(fd, buffer, sizeof buffer, 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(got));
}

std::optional<ProcStat> read_stat(int proc, std::uint32_t process_id) {
  auto content = read_short_proc_file(proc, process_id, "stat");
  if (!content) return std::nullopt;
  // "<id> (<name>) <state> <ppid> <pgrp> <session> <tty> <tpgid> <flags> ..."; the name may
  // hold spaces and parentheses, so it ends at the last ')'.
  const std::size_t open = content->find('(');
  const std::size_t close = content->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcStat stat;
  stat.name = content->substr(open + 1, close - open - 1);
  std::string_view rest = std::string_view(*content).substr(close + 1);
  std::string_view fields[7];
  for (auto& field : fields) {
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    field = rest.substr(0, end);
    rest.remove_prefix(end);
  }
  if (fields[0].empty()) return std::nullopt;
  stat.state = fields[0].front();
  stat.parent_process_id = parse_id(fields[1]).value_or(0);
  constexpr unsigned long kKernelThread = 0x00200000;  // PF_KTHREAD
  unsigned long flags = 0;
  std::from_chars(fields[6].data(), fields[6].data() + fields[6].size(), flags);
  stat.kernel_thread = (flags & kKernelThread) != 0;
  return stat;
}

// Whether the kernel's name of a process can be that of an image called `wanted`: the same
// name ignoring ASCII case, or its first 15 bytes when it is longer.
bool kernel_name_may_be(std::string_view kernel_name, std::string_view wanted) {
  constexpr std::size_t kKernelNameBytes = 15;
  if (wanted.size() > kKernelNameBytes && kernel_name.size() == kKernelNameBytes)
    wanted = wanted.substr(0, kKernelNameBytes);
  return executable_name_matches(kernel_name, wanted);
}

// The program a process started through the Windows runner runs (see programs.hpp).
std::optional<std::string> marked_image(std::uint32_t process_id) {
  auto environment = read_proc_file(proc_path(process_id, "environ"));
  // While a process executes a new image the kernel briefly shows no environment at all; the
  // runner re-executes itself on the way to the program, so look again before concluding.
  for (int retry = 0; retry < 5 && environment && environment->empty(); ++retry) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    environment = read_proc_file(proc_path(process_id, "environ"));
  }
  if (!environment) return std::nullopt;
  std::string prefix(kWindowsImageVariable);
  prefix += '=';
  std::string_view rest = *environment;
  while (!rest.empty()) {
    std::size_t end = rest.find('\0');
    std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!entry.starts_with(prefix)) continue;
    std::string_view value = entry.substr(prefix.size());
    std::size_t colon = value.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto marked_id = parse_id(value.substr(0, colon));
    std::string_view image = value.substr(colon + 1);
    if (!marked_id || *marked_id != process_id || image.empty()) return std::nullopt;
    return std::string(image);
  }
  return std::nullopt;
}

std::expected<std::filesystem::path, RuntimeError> read_image_path(std::uint32_t process_id) {
  const std::string link = proc_path(process_id, "exe");
  std::string target(PATH_MAX, '\0');
  for (;;) {
    ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length < 0) {
      int error = errno;
      if (error == ENOENT && ::access(proc_path(process_id, "").c_str(), F_OK) == 0) {
        // Listed but without an image: a kernel thread.
        return std::unexpected(RuntimeError::inspection_failed());
      }
      return std::unexpected(RuntimeError::from_errno(error));
    }
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      break;
    }
    target.resize(target.size() * 2);
  }
  // Only a process whose executable we may see can be one we started: this also keeps kernel
  // threads and other users' processes from being looked at twice.
  if (auto marked = marked_image(process_id)) return std::filesystem::path(*marked);
  // The kernel marks an image whose file was removed while it runs; the process still runs
  // what was at that path.
  constexpr std::string_view deleted = " (deleted)";
  if (target.ends_with(deleted)) {
    std::string original = target.substr(0, target.size() - deleted.size());
    std::error_code ignored;
    if (!std::filesystem::exists(std::filesystem::symlink_status(target, ignored))) target = std::move(original);
  }
  return std::filesystem::path(std::move(target));
}

// Watches the folder of one file for what may touch the file: its name opened, closed, created,
// moved, changed or removed, and the folder itself moved or removed.
class FileWatch {
 public:
  enum class State { Same, New, None };

  FileWatch() = default;
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;
  ~FileWatch() { stop(); }

  // Watches `file`'s folder: the same watch as before while the path names the same file and
  // its folder is still the one watched (Same), a watch set up anew otherwise (New), or none
  // when the folder cannot be watched.
  State watch(const std::filesystem::path& file) {
    const std::string key = file.native();
    const std::filesystem::path folder = file.parent_path();
    struct stat now {};
    if (::stat(folder.c_str(), &now) != 0) {
      stop();
      return State::None;
    }
    if (fd_ >= 0 && key == key_ && now.st_dev == device_ && now.st_ino == inode_) return State::Same;
    stop();
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return State::None;
    constexpr std::uint32_t kEvents = IN_OPEN | IN_CLOSE | IN_ATTRIB | IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVE |
                                      IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    struct stat watched {};
    // The folder at the path before and after the watch began is the one watched.
    if (::inotify_add_watch(fd_, folder.c_str(), kEvents) < 0 || ::stat(folder.c_str(), &watched) != 0 ||
        watched.st_dev != now.st_dev || watched.st_ino != now.st_ino) {
      stop();
      return State::None;
    }
    key_ = key;
    name_ = security::unicode_lowercase(file.filename().native());
    device_ = watched.st_dev;
    inode_ = watched.st_ino;
    return State::New;
  }

  // Whether anything may have touched the file since the last call; what the watch saw is
  // dropped. A watch that has lost track (its folder gone, events lost) stops and says so.
  bool touched() {
    if (fd_ < 0) return true;
    bool touched = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (got <= 0) {
        stop();
        return true;
      }
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        constexpr std::uint32_t kLost = IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;
        if ((event->mask & kLost) != 0) {
          stop();
          return true;
        }
        // The folder itself opened or closed (listed) names nothing.
        if (event->len > 0 && security::unicode_lowercase(event->name) == name_) touched = true;
      }
    }
    return touched;
  }

 private:
  void stop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    key_.clear();
  }

  int fd_ = -1;
  std::string key_;
  std::string name_;  // the file's name lower-cased, as paths compare
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

bool has_ended(int pidfd) {
  pollfd ready{pidfd, POLLIN, 0};
  return ::poll(&ready, 1, 0) > 0;
}

class PidfdHandle final : public ProcessHandle {
 public:
  PidfdHandle(std::uint32_t process_id, int pidfd) : process_id_(process_id), pidfd_(pidfd) {}
  PidfdHandle(const PidfdHandle&) = delete;
  PidfdHandle& operator=(const PidfdHandle&) = delete;
  ~PidfdHandle() override { ::close(pidfd_); }

  std::expected<std::filesystem::path, RuntimeError> image_path() override {
    auto image = read_image_path(process_id_);
    // Once the process has ended its id may name another process: what we read may be that
    // other process's image.
    if (has_ended(pidfd_)) return std::unexpected(RuntimeError::process_exited());
    return image;
  }

  std::expected<void, RuntimeError> terminate() override {
    if (::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0) != 0) {
      return std::unexpected(RuntimeError::from_errno(errno));
    }
    return {};
  }

  std::expected<bool, RuntimeError> wait_for_exit(std::chrono::milliseconds timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready{pidfd_, POLLIN, 0};
      int result = ::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      if (result > 0) return true;
      if (result == 0) return false;
      if (errno != EINTR) return std::unexpected(RuntimeError::inspection_failed());
    }
  }

 private:
  std::uint32_t process_id_;
  int pidfd_;
};

class ProcProcessTable final : public ProcessTable {
 public:
  std::expected<std::vector<ProcessSnapshotEntry>, RuntimeError> snapshot() override {
    DIR* directory = ::opendir("/proc");
    if (!directory) return std::unexpected(RuntimeError::from_errno(errno));
    std::vector<ProcessSnapshotEntry> entries;
    for (;;) {
      errno = 0;
      dirent* item = ::readdir(directory);
      if (!item) {
        int error = errno;
        ::closedir(directory);
        if (error != 0) return std::unexpected(RuntimeError::from_errno(error));
        return entries;
      }
      auto process_id = parse_id(item->d_name);
      if (!process_id) continue;
      // A process that ended while we walk is simply not listed.
      auto status = read_status(*process_id);
      if (!status || is_ended(*status)) continue;
      ProcessSnapshotEntry entry{*process_id, status->parent_process_id, status->name};
      if (auto image = read_image_path(*process_id)) {
        if (auto name = path_file_name(image->string())) entry.executable_name = std::move(*name);
      }
      entries.push_back(std::move(entry));
    }
  }

  std::expected<std::vector<ProcessSnapshotEntry>, RuntimeError> snapshot_named(std::string_view name) override {
    return named_processes(name, false, std::nullopt);
  }

  // A look that found no process running the executable is kept while nothing can have begun
  // running it since: nothing has touched a file of the executable's name in its folder
  // (watched: a program is opened to be executed, by the system or by its runner), nor moved or
  // replaced that folder, and no process or thread has started in the launcher's namespace (the
  // id of the last one started, in /proc/loadavg, has not moved). An answer is kept only once two
  // such looks in a row found none, the second begun with nothing changed since the first began:
  // a process the first saw between its start and the execution of its program has executed it
  // by then. While nothing has touched the file, a look that is made passes over the processes it
  // has seen settled (below); a process that has started since is looked at. A folder that cannot
  // be watched is looked at every time, and over every process; so is the executable for a look
  // that is not to be kept, which also starts the count of looks again.
  std::expected<bool, RuntimeError> executable_running(const std::filesystem::path& path, Look look) override {
    std::lock_guard lock(watch_mutex_);
    const FileWatch::State watch = watch_.watch(path);
    const bool keep = look == Look::KeptWhileUnchanged && watch == FileWatch::State::Same && !watch_.touched();
    std::optional<std::uint32_t> last_id;
    if (keep) {
      std::lock_guard known(known_mutex_);
      last_id = last_started_id();
    }
    const bool unchanged = keep && last_id && none_last_id_ && *last_id == *none_last_id_;
    if (unchanged && looks_finding_none_ >= 2) return false;

    auto running =
        is_executable_running(path, *this, [&](std::string_view name) { return named_processes(name, keep, last_id); });
    if (keep && last_id && running && !*running) {
      looks_finding_none_ = unchanged ? looks_finding_none_ + 1 : 1;
      none_last_id_ = last_id;
    } else {
      looks_finding_none_ = 0;
    }
    return running;
  }

 private:
  // Each process is first known by its kernel name (comm) alone. One whose kernel name can be
  // the wanted image's is looked at as a snapshot does. Of the others only a process started
  // through the Windows runner can still run the wanted image (its kernel name is the runner's
  // or whatever the runner executed), and that is told by its mark; kernel threads have none.
  // The image path of every other process stays unread.
  //
  // What is learnt of a process is kept for the next call, under its id and the number of its
  // /proc folder, which a new process never shares with an ended one of the same id. A kernel
  // thread stays one. A process's mark is in the environment it was executed with, which only a
  // new execution changes, and an execution gives the process the name of what it executes:
  // the mark is read again when the kernel name has changed. The comm files of up to
  // held_comm_files() user processes are kept open, so that the next call reads each of them
  // without opening it again.
  //
  // /proc is listed again only when the system has started a process or thread since the last
  // listing began (its count of them has moved): otherwise every process there is now was there
  // while it was listed, and the processes listed then are gone through again; one that has
  // executed another program since is told by its name, as above, and one that has ended reads
  // nothing and leaves the listing.
  //
  // With `pass_settled`, a user process seen under the same kernel name by the last two looks at
  // it, whose program is not the wanted one, is passed over: it is taken to run what it ran then
  // (the caller knows that nothing has opened the wanted program since), and the processes
  // started since the last listing are added to it (see add_started_since_listing), `last_id`
  // being the id of the last task started when the caller has just read it.
  std::expected<std::vector<ProcessSnapshotEntry>, RuntimeError> named_processes(std::string_view name,
                                                                                 bool pass_settled,
                                                                                 std::optional<std::uint32_t> last_id) {
    std::lock_guard lock(known_mutex_);
    if (proc_ < 0) proc_ = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc_ < 0) return std::unexpected(RuntimeError::from_errno(errno));
    // `started` and `last` are read before the listing: whatever starts after them is listed or
    // comes after them.
    auto list_again = [&](std::optional<std::uint64_t> started,
                          std::optional<std::uint32_t> last) -> std::expected<void, RuntimeError> {
      listed_started_.reset();
      auto listed = list_processes();
      if (!listed) return std::unexpected(listed.error());
      listed_ = std::move(*listed);
      listed_started_ = started;
      listed_last_id_ = last;
      added_since_listing_ = 0;
      return {};
    };
    if (pass_settled) {
      // A listing made here leaves the count of started tasks unknown: the next look that
      // passes over nothing lists /proc again.
      const bool nothing_new = last_id && listed_last_id_ && *last_id == *listed_last_id_;
      if (!nothing_new && !(last_id && add_started_since_listing(*last_id))) {
        if (auto listed = list_again(std::nullopt, last_id); !listed) return std::unexpected(listed.error());
      }
    } else {
      const std::optional<std::uint64_t> started = started_tasks();
      if (!started || !listed_started_ || *started != *listed_started_) {
        if (auto listed = list_again(started, last_started_id()); !listed) return std::unexpected(listed.error());
      }
    }

    // What is learnt now is kept in place, under this call's number; whatever is left with an
    // older one (a process gone or no longer listed, or one whose name may now be the wanted
    // one) goes afterwards.
    std::vector<ProcessSnapshotEntry> entries;
    const std::uint64_t call = ++calls_;
    std::size_t holding = 0;  // comm files kept for the next call
    const int proc = proc_;
    // False once the process has ended: it is no longer kept in the listing.
    auto look_at = [&](std::uint32_t process_id, std::uint64_t folder) {
      auto known = known_.find(process_id);
      if (known != known_.end() && known->second.folder != folder) {
        known_.erase(known);
        known = known_.end();
      }
      if (known != known_.end() && known->second.kernel_thread) {
        known->second.call = call;
        return true;
      }
      if (pass_settled && known != known_.end() && known->second.settled &&
          !(known->second.image_name && executable_name_matches(*known->second.image_name, name))) {
        known->second.call = call;
        if (known->second.comm) ++holding;
        return true;
      }
      CommFile comm_file;
      std::optional<std::string> comm;
      if (known != known_.end() && known->second.comm) {
        comm_file = std::move(known->second.comm);
        comm = reread_comm(comm_file.fd);
        if (!comm) return false;  // ended meanwhile
      } else {
        if (holding < held_comm_files()) comm_file = open_comm(proc, process_id);
        comm = comm_file ? reread_comm(comm_file.fd) : read_short_proc_file(proc, process_id, "comm");
        if (!comm) return false;  // ended meanwhile
      }
      if (!comm->empty() && comm->back() == '\n') comm->pop_back();

      std::optional<std::string> executable_name;
      std::optional<ProcStat> stat;
      if (kernel_name_may_be(*comm, name)) {
        stat = read_stat(proc, process_id);
        if (!stat) return true;
        executable_name = stat->name;
        if (auto image = read_image_path(process_id)) {
          if (auto file_name = path_file_name(image->string())) executable_name = std::move(*file_name);
        }
      } else {
        Known now{folder, false, std::move(*comm), std::nullopt, {}, call};
        if (known != known_.end() && known->second.name == now.name) {
          now.image_name = std::move(known->second.image_name);
          now.settled = true;
        } else {
          stat = read_stat(proc, process_id);
          if (!stat) return true;
          now.kernel_thread = stat->kernel_thread;
          if (!now.kernel_thread) {
            if (auto marked = marked_image(process_id)) now.image_name = path_file_name(*marked);
          }
        }
        if (!now.kernel_thread && comm_file) {
          now.comm = std::move(comm_file);
          ++holding;
        }
        executable_name = now.image_name;
        if (known != known_.end()) {
          known->second = std::move(now);
        } else {
          known_.emplace(process_id, std::move(now));
        }
        if (!executable_name || !executable_name_matches(*executable_name, name)) return true;
        if (!stat) stat = read_stat(proc, process_id);
        if (!stat) return true;
      }
      if (stat->state == 'Z' || stat->state == 'X') return true;
      if (!executable_name_matches(*executable_name, name)) return true;
      entries.push_back(ProcessSnapshotEntry{process_id, stat->parent_process_id, std::move(*executable_name)});
      return true;
    };
    std::erase_if(listed_, [&](const Listed& process) { return !look_at(process.id, process.folder); });
    std::erase_if(known_, [&](const auto& entry) { return entry.second.call != call; });
    return entries;
  }

 public:
  std::expected<std::unique_ptr<ProcessHandle>, RuntimeError> open(std::uint32_t process_id, ProcessAccess) override {
    // Like opening an id that names no process on Windows.
    if (process_id == 0 || process_id > static_cast<std::uint32_t>(INT_MAX)) {
      return std::unexpected(RuntimeError::process_exited());
    }
    int pidfd = open_pidfd(static_cast<pid_t>(process_id));
    if (pidfd < 0) {
      // EINVAL: the id names a thread, not a process.
      if (errno == EINVAL) return std::unexpected(RuntimeError::process_exited());
      return std::unexpected(RuntimeError::from_errno(errno));
    }
    if (has_ended(pidfd)) {
      ::close(pidfd);
      return std::unexpected(RuntimeError::process_exited());
    }
    return std::make_unique<PidfdHandle>(process_id, pidfd);
  }

  std::uint32_t current_process_id() const override { return static_cast<std::uint32_t>(::getpid()); }

  std::expected<bool, RuntimeError> lists_process(std::uint32_t process_id) override {
    auto status = read_status(process_id);
    if (!status) {
      if (status.error() == ENOENT || status.error() == ESRCH) return false;
      return std::unexpected(RuntimeError::from_errno(status.error()));
    }
    // /proc also answers for thread ids, which a snapshot does not list.
    return !is_ended(*status) && status->thread_group_id == process_id;
  }

 private:
  // An open comm file of a process; closed with it.
  struct CommFile {
    int fd = -1;
    CommFile() = default;
    explicit CommFile(int opened) : fd(opened) {}
    CommFile(CommFile&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    CommFile& operator=(CommFile&& other) noexcept {
      if (this != &other) {
        if (fd >= 0) ::close(fd);
        fd = std::exchange(other.fd, -1);
      }
      return *this;
    }
    ~CommFile() {
      if (fd >= 0) ::close(fd);
    }
    explicit operator bool() const { return fd >= 0; }
  };
  // Few enough that the launcher's other files never run short of descriptors: at most 256, and
  // at most a quarter of what the process may have open.
  static std::size_t held_comm_files() {
    static const std::size_t most = [] {
      constexpr std::size_t kMost = 256;
      rlimit limit{};
      if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMost;
      return std::min<std::size_t>(kMost, static_cast<std::size_t>(limit.rlim_cur / 4));
    }();
    return most;
  }

  static CommFile open_comm(int proc, std::uint32_t process_id) {
    char name[32];
    std::snprintf(name, sizeof name, "%u/comm", process_id);
    return CommFile(::openat(proc, name, O_RDONLY | O_CLOEXEC));
  }

  // What the last named snapshot learnt of a process: the number of its /proc folder, whether it
  // is a kernel thread, and for a user process its kernel name then, the file name of the
  // program its mark says it runs (none without a mark) and its comm file when it is held.
  struct Known {
    std::uint64_t folder = 0;
    bool kernel_thread = false;
    std::string name;
    std::optional<std::string> image_name;
    CommFile comm;
    std::uint64_t call = 0;  // the last call that saw it
    bool settled = false;    // seen under the same kernel name by the last two looks at it
  };
  // A process of a listing of /proc: its id and the number of its folder.
  struct Listed {
    std::uint32_t id = 0;
    std::uint64_t folder = 0;
  };

  // The processes in /proc now, in its order.
  std::expected<std::vector<Listed>, RuntimeError> list_processes() const {
    const int fd = ::openat(proc_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(RuntimeError::from_errno(errno));
    DIR* directory = ::fdopendir(fd);
    if (!directory) {
      int error = errno;
      ::close(fd);
      return std::unexpected(RuntimeError::from_errno(error));
    }
    std::vector<Listed> listed;
    listed.reserve(listed_.size() + 64);
    for (;;) {
      errno = 0;
      dirent* item = ::readdir(directory);
      if (!item) {
        int error = errno;
        ::closedir(directory);
        if (error != 0) return std::unexpected(RuntimeError::from_errno(error));
        return listed;
      }
      if (auto process_id = parse_id(item->d_name)) {
        listed.push_back(Listed{*process_id, static_cast<std::uint64_t>(item->d_ino)});
      }
    }
  }

  // While nothing has touched the wanted program since the last look, the processes started
  // since the last listing are added to it by their ids instead of listing /proc again: the
  // system hands out ids in increasing order from the last one handed out (wrapping round at its
  // limit), so theirs lie after the last id handed out before the listing (or the last addition)
  // and up to `last`, the last one now. Only while few ids lie there (kMostAdded, and as many
  // added since the listing), they have not wrapped round and this /proc is of the launcher's
  // own namespace, whose ids /proc/loadavg tells; else /proc is listed again. A process whose
  // id is handed out while /proc is listed may be in the listing already. One still being made
  // when its id is asked for is not seen, nor one started with an id beyond the listing's after
  // the ids wrapped round: whichever of them goes on to run the wanted program opens it, and the
  // next look lists /proc again.
  bool add_started_since_listing(std::uint32_t last) {
    constexpr std::uint32_t kMostAdded = 256;
    if (!listed_last_id_ || !own_pid_namespace()) return false;
    if (last < *listed_last_id_ || last - *listed_last_id_ > kMostAdded) return false;
    if (added_since_listing_ + (last - *listed_last_id_) > kMostAdded) return false;
    std::vector<std::uint32_t> listed_after;
    for (const Listed& process : listed_) {
      if (process.id > *listed_last_id_) listed_after.push_back(process.id);
    }
    for (std::uint32_t id = *listed_last_id_ + 1; id <= last && id != 0; ++id) {
      if (std::find(listed_after.begin(), listed_after.end(), id) != listed_after.end()) continue;
      char name[16];
      std::snprintf(name, sizeof name, "%u", id);
      struct stat folder {};
      if (::fstatat(proc_, name, &folder, 0) != 0) continue;  // ended already
      // /proc answers for a thread's id too, which no listing names.
      auto status = read_status(id);
      if (!status || status->thread_group_id != id) continue;
      listed_.push_back(Listed{id, static_cast<std::uint64_t>(folder.st_ino)});
      ++added_since_listing_;
    }
    listed_last_id_ = last;
    return true;
  }

  // The id of the task the system started last in the launcher's namespace (the last field of
  // /proc/loadavg); none when it cannot be read.
  std::optional<std::uint32_t> last_started_id() {
    if (loadavg_fd_ < 0) loadavg_fd_ = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (loadavg_fd_ < 0) return std::nullopt;
    char text[128];
    ssize_t got;
    do {
      got = ::pread(loadavg_fd_, text, sizeof text - 1, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return std::nullopt;
    std::string_view line(text, static_cast<std::size_t>(got));
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.remove_suffix(1);
    const std::size_t space = line.rfind(' ');
    if (space == std::string_view::npos) return std::nullopt;
    return parse_id(line.substr(space + 1));
  }

  // Whether /proc shows the launcher's own namespace: its "self" names this process's id.
  bool own_pid_namespace() {
    if (!own_pid_namespace_) {
      char target[32];
      const ssize_t got = ::readlinkat(proc_, "self", target, sizeof target);
      own_pid_namespace_ = got > 0 && parse_id(std::string_view(target, static_cast<std::size_t>(got))) ==
                                          static_cast<std::uint32_t>(::getpid());
    }
    return *own_pid_namespace_;
  }

  // How many processes and threads the system has started since it booted ("processes" in
  // /proc/stat, which only grows); none when it cannot be read. The file is read only as far as
  // that line.
  std::optional<std::uint64_t> started_tasks() {
    if (stat_fd_ < 0) stat_fd_ = ::open("/proc/stat", O_RDONLY | O_CLOEXEC);
    if (stat_fd_ < 0) return std::nullopt;
    constexpr std::string_view kLine = "\nprocesses ";
    constexpr std::size_t kChunk = 16384;
    std::size_t have = 0;
    for (;;) {
      if (stat_text_.size() < have + kChunk) stat_text_.resize(have + kChunk);
      const ssize_t got = ::pread(stat_fd_, stat_text_.data() + have, kChunk, static_cast<off_t>(have));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return std::nullopt;
      have += static_cast<std::size_t>(got);
      const std::string_view text(stat_text_.data(), have);
      const std::size_t at = text.find(kLine);
      const std::size_t end = at == std::string_view::npos ? at : text.find('\n', at + kLine.size());
      if (end != std::string_view::npos) {
        const char* digits = text.data() + at + kLine.size();
        std::uint64_t count = 0;
        auto [stop, error] = std::from_chars(digits, text.data() + end, count);
        if (error != std::errc() || stop != text.data() + end) return std::nullopt;
        return count;
      }
      if (got == 0) return std::nullopt;
    }
  }

  // The watch behind kept answers, the id of the last task started when the last look that found
  // none began, and how many looks in a row have found none with nothing changed between them.
  std::mutex watch_mutex_;
  FileWatch watch_;
  std::optional<std::uint32_t> none_last_id_;
  int looks_finding_none_ = 0;

  std::mutex known_mutex_;
  std::unordered_map<std::uint32_t, Known> known_;
  // The open /proc and /proc/stat (-1 until first needed), the processes of the last listing
  // and the system's count of started processes and threads read just before it.
  int proc_ = -1;
  int stat_fd_ = -1;
  std::string stat_text_;
  std::vector<Listed> listed_;
  std::optional<std::uint64_t> listed_started_;
  // The last id handed out before the listing or the last addition to it, how many processes
  // were added to it since it was made, /proc/loadavg (-1 until first needed) and whether /proc is
  // of the launcher's namespace (unknown until first needed).
  std::optional<std::uint32_t> listed_last_id_;
  std::size_t added_since_listing_ = 0;
  int loadavg_fd_ = -1;
  std::optional<bool> own_pid_namespace_;
  std::uint64_t calls_ = 0;
};

}  // namespace

ProcessTable& system_process_table() {
  static ProcProcessTable table;
  return table;
}

}  // namespace quenmar::launcher::platform
