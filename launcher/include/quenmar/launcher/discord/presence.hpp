// The Discord presence value and the writing side of the presence worker's channel.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace quenmar::launcher::discord {

enum class PresenceMode { Off, InLauncher, Playing };

struct Presence {
  PresenceMode mode = PresenceMode::Off;
  std::optional<std::int64_t> start;  // Unix seconds
  friend bool operator==(const Presence&, const Presence&) = default;
};

// A single-value cell with change notification, shared by the sender and the worker.
class PresenceCell {
 public:
  void set(Presence value);
  Presence get() const;
  // Waits until the value changes from `seen` or the cell is closed; nothing when closed.
  std::optional<Presence> wait_change(const Presence& seen);
  void close();
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Presence value_;
  bool closed_ = false;
};

// The sending side. Dropping the last copy closes the cell, which stops the worker.
class PresenceSender {
 public:
  PresenceSender() = default;
  explicit PresenceSender(std::shared_ptr<PresenceCell> cell);
  void send(Presence value) const;
  std::optional<Presence> current() const;
  const std::shared_ptr<PresenceCell>& cell() const { return cell_; }

 private:
  struct Closer {
    std::shared_ptr<PresenceCell> cell;
    std::thread worker;
    ~Closer();
  };
  std::shared_ptr<PresenceCell> cell_;
  std::shared_ptr<Closer> closer_;
  friend PresenceSender start_discord_presence(std::optional<std::int64_t> start_time);
};

// Creates the presence value (on, showing the launcher since `start_time`, when a start is
// given; off otherwise), starts the worker and returns its sender. Never fails.
PresenceSender start_discord_presence(std::optional<std::int64_t> start_time);

}  // namespace quenmar::launcher::discord
