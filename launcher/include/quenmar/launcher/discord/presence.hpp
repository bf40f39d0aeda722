// The Discord presence value and its cell. The launcher's parts only change the value; one
// worker thread owns the connection to the local Discord client, publishes every change and
// reconnects when Discord goes away (see worker.hpp).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "quenmar/launcher/clock/wait_clock.hpp"

namespace quenmar::launcher::discord {

enum class PresenceMode { Off = 0, InLauncher = 1, Playing = 2 };

struct Presence {
  PresenceMode mode = PresenceMode::Off;
  std::int64_t start = 0;  // Unix seconds from which Discord counts the elapsed time
  friend bool operator==(const Presence&, const Presence&) = default;
};

// A single-value cell with change notification. Every stored change that the worker must act
// on advances the version; the worker remembers the version it last read and waits for it to
// move on. Writers may use it from any thread.
class PresenceCell {
 public:
  explicit PresenceCell(Presence initial = {}) : value_(initial) {}

  Presence get() const;
  // The value and its version, read together.
  std::pair<Presence, std::uint64_t> read() const;

  // The four ways the value changes (see the free functions below).
  void set(Presence value);
  void update(Presence value);
  void apply_preference(bool enabled, bool in_game, std::int64_t now);

  // Waits until the version differs from `seen`, the cell is closed, `also()` holds (checked
  // under the cell's lock; wake() makes the wait look again) or the deadline passes on
  // `clock`. Answers false when the cell is closed.
  bool wait(std::uint64_t seen, std::optional<clock::SteadyTime> deadline, const clock::WaitClock& clock,
            const std::function<bool()>& also = {});
  void wake();

  // Calls `watcher` with the value now and then with every value stored after it, in order,
  // with the cell's lock held (so it must not use the cell). One watcher at a time.
  void observe(std::function<void(const Presence&)> watcher);

  // The writing side is gone: wakes every wait for good.
  void close();
  bool closed() const;

 private:
  void store(Presence value, bool advance);  // with the lock held

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Presence value_;
  std::function<void(const Presence&)> watcher_;
  std::uint64_t version_ = 0;
  bool closed_ = false;
};

// The writing side, kept in AppState for the whole life of the process. Dropping the last
// copy closes the cell, which ends the worker.
class PresenceSender {
 public:
  PresenceSender() = default;
  explicit PresenceSender(std::shared_ptr<PresenceCell> cell);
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
  friend PresenceSender start_discord_presence(PresenceMode mode, std::int64_t start, const clock::WaitClock& clock);
};

// Creates the cell holding {mode, start}, starts the worker on it and returns the writing
// side. The worker runs also while the mode is Off (it then only waits). Never fails.
PresenceSender start_discord_presence(PresenceMode mode, std::int64_t start,
                                      const clock::WaitClock& clock = clock::process_wait_clock());

// The PC's current UTC time in Unix seconds.
std::int64_t presence_clock_now();
// {Playing, now}: what the launch shows once the game runs.
Presence playing_presence_now();

// The launcher's own state changes (launch, end of the game session). While the mode is Off it
// does nothing, so the player's choice to hide the presence wins; an equal value changes
// nothing.
void update_presence(const PresenceSender& sender, Presence presence);
// Stores unconditionally; wakes the worker when the mode changes, or when the mode stays on
// and the start moves.
void set_presence(const PresenceSender& sender, Presence presence);
// The discordPresence preference: off hides the presence; on shows it again (playing while a
// game session is active, since now) only when it was hidden, and leaves a shown one as it is.
void apply_presence_preference(const PresenceSender& sender, bool enabled, bool in_game);

}  // namespace quenmar::launcher::discord
