#include "quenmar/launcher/discord/presence.hpp"

#include <algorithm>

#include "quenmar/launcher/clock/clock.hpp"
#include "quenmar/launcher/discord/worker.hpp"

namespace quenmar::launcher::discord {

Presence PresenceCell::get() const {
  std::lock_guard lock(mutex_);
  return value_;
}

std::pair<Presence, std::uint64_t> PresenceCell::read() const {
  std::lock_guard lock(mutex_);
  return {value_, version_};
}

void PresenceCell::store(Presence value, bool advance) {
  const bool changed = value != value_;
  value_ = value;
  if (changed && watcher_) watcher_(value_);
  if (advance) {
    ++version_;
    changed_.notify_all();
  }
}

void PresenceCell::set(Presence value) {
  std::lock_guard lock(mutex_);
  if (value.mode != value_.mode) {
    store(value, true);
  } else {
    // The same mode with a new start: only a shown presence has anything to publish.
    const bool moved = value.mode != PresenceMode::Off && value.start != value_.start;
    store(value, moved);
  }
}

void PresenceCell::update(Presence value) {
  std::lock_guard lock(mutex_);
  if (value_.mode == PresenceMode::Off || value == value_) return;
  store(value, true);
}

void PresenceCell::apply_preference(bool enabled, bool in_game, std::int64_t now) {
  // One lock for the look and the store, so that a launch or a session end between them
  // cannot be overwritten with a stale choice.
  std::lock_guard lock(mutex_);
  if (!enabled) {
    if (value_.mode != PresenceMode::Off) store(Presence{PresenceMode::Off, now}, true);
    return;
  }
  if (value_.mode != PresenceMode::Off) return;
  store(Presence{in_game ? PresenceMode::Playing : PresenceMode::InLauncher, now}, true);
}

bool PresenceCell::wait(std::uint64_t seen, std::optional<clock::SteadyTime> deadline, const clock::WaitClock& clock,
                        const std::function<bool()>& also) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (closed_) return false;
    if (version_ != seen || (also && also())) return true;
    if (!deadline) {
      changed_.wait(lock);
      continue;
    }
    const auto left = clock.real_wait(*deadline);
    if (left.count() <= 0) return true;
    changed_.wait_for(lock, left);
  }
}

void PresenceCell::observe(std::function<void(const Presence&)> watcher) {
  std::lock_guard lock(mutex_);
  watcher_ = std::move(watcher);
  if (watcher_) watcher_(value_);
}

void PresenceCell::wake() {
  // Taking the lock orders this after a waiter's look at its condition, so no wake-up is lost.
  std::lock_guard lock(mutex_);
  changed_.notify_all();
}

void PresenceCell::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

bool PresenceCell::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

PresenceSender::PresenceSender(std::shared_ptr<PresenceCell> cell) : cell_(std::move(cell)) {}

std::optional<Presence> PresenceSender::current() const {
  if (!cell_) return std::nullopt;
  return cell_->get();
}

PresenceSender::Closer::~Closer() {
  if (cell) cell->close();
  if (worker.joinable()) worker.join();
}

PresenceSender start_discord_presence(PresenceMode mode, std::int64_t start, const clock::WaitClock& clock) {
  auto cell = std::make_shared<PresenceCell>(Presence{mode, start});
  PresenceSender sender(cell);
  auto closer = std::make_shared<PresenceSender::Closer>();
  closer->cell = cell;
  // A thread of its own rather than the shared runtime: the worker lives as long as the
  // process and spends that life waiting.
  closer->worker = std::thread([cell, &clock] { run_discord_presence(cell, clock); });
  sender.closer_ = std::move(closer);
  return sender;
}

std::int64_t presence_clock_now() {
  return std::chrono::floor<std::chrono::seconds>(clock::utc_now()).time_since_epoch().count();
}

Presence playing_presence_now() { return Presence{PresenceMode::Playing, presence_clock_now()}; }

void update_presence(const PresenceSender& sender, Presence presence) {
  if (sender.cell()) sender.cell()->update(presence);
}

void set_presence(const PresenceSender& sender, Presence presence) {
  if (sender.cell()) sender.cell()->set(presence);
}

void apply_presence_preference(const PresenceSender& sender, bool enabled, bool in_game) {
  if (sender.cell()) sender.cell()->apply_preference(enabled, in_game, presence_clock_now());
}

}  // namespace quenmar::launcher::discord
