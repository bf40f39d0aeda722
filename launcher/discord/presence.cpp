#include "quenmar/launcher/discord/presence.hpp"

namespace quenmar::launcher::discord {

void PresenceCell::set(Presence value) {
  {
    std::lock_guard lock(mutex_);
    value_ = value;
  }
  changed_.notify_all();
}

Presence PresenceCell::get() const {
  std::lock_guard lock(mutex_);
  return value_;
}

std::optional<Presence> PresenceCell::wait_change(const Presence& seen) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return closed_ || !(value_ == seen); });
  if (closed_) return std::nullopt;
  return value_;
}

void PresenceCell::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

bool PresenceCell::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

PresenceSender::PresenceSender(std::shared_ptr<PresenceCell> cell) : cell_(std::move(cell)) {}

void PresenceSender::send(Presence value) const {
  if (cell_) cell_->set(value);
}

std::optional<Presence> PresenceSender::current() const {
  if (!cell_) return std::nullopt;
  return cell_->get();
}

PresenceSender::Closer::~Closer() {
  if (cell) cell->close();
  if (worker.joinable()) worker.join();
}

PresenceSender start_discord_presence(std::optional<std::int64_t> start_time) {
  auto cell = std::make_shared<PresenceCell>();
  if (start_time) cell->set(Presence{PresenceMode::InLauncher, start_time});
  PresenceSender sender(cell);
  auto closer = std::make_shared<PresenceSender::Closer>();
  closer->cell = cell;
  // The worker follows the value for as long as the sender lives. Talking to the Discord
  // client is added on top of this loop; until then it only tracks the changes.
  closer->worker = std::thread([cell] {
    Presence seen = cell->get();
    while (auto next = cell->wait_change(seen)) seen = *next;
  });
  sender.closer_ = std::move(closer);
  return sender;
}

}  // namespace quenmar::launcher::discord
