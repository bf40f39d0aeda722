/*
 * Implements a bounded in-process event channel whose senders and receiver share one queue. The
 * queue's mutex guards the events, the sender count and the receiver-gone flag. Sending refuses an
 * event rather than wait for room, while the receiver can poll or wait on `changed`, which is
 * notified after a send, a sender's departure and the receiver's release. Events still queued when
 * the last sender leaves can be received before the channel reads as closed.
 */
#include "quenmar/launcher/launch/runtime_events.hpp"

namespace quenmar::launcher::launch {

RuntimeEventSender::RuntimeEventSender(std::shared_ptr<detail::RuntimeEventQueue> queue) : queue_(std::move(queue)) {
  if (queue_) {
    std::lock_guard lock(queue_->mutex);
    ++queue_->senders;
  }
}

RuntimeEventSender::RuntimeEventSender(const RuntimeEventSender& other) : RuntimeEventSender(other.queue_) {}

RuntimeEventSender& RuntimeEventSender::operator=(const RuntimeEventSender& other) {
  if (this != &other) {
    // The copy adds its own count and the move hands it over: with two senders on one queue the
    // count goes 2, 3, 2.
    RuntimeEventSender copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// The count stays as it is; the source is left without a queue, so its destructor subtracts
// nothing.
RuntimeEventSender::RuntimeEventSender(RuntimeEventSender&& other) noexcept : queue_(std::move(other.queue_)) {}

RuntimeEventSender& RuntimeEventSender::operator=(RuntimeEventSender&& other) noexcept {
  if (this != &other) {
    reset();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

RuntimeEventSender::~RuntimeEventSender() { reset(); }

void RuntimeEventSender::reset() {
  if (!queue_) return;
  {
    std::lock_guard lock(queue_->mutex);
    --queue_->senders;
  }
  // Losing the last sender can turn Empty into Closed, so a waiting receiver must be woken.
  queue_->changed.notify_all();
  queue_.reset();
}

bool RuntimeEventSender::try_send(RuntimeEvent event) const {
  if (!queue_) return false;
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->receiver_gone || queue_->events.size() >= queue_->capacity) return false;
    queue_->events.push_back(std::move(event));
  }
  queue_->changed.notify_all();
  return true;
}

bool RuntimeEventSender::open() const {
  if (!queue_) return false;
  std::lock_guard lock(queue_->mutex);
  return !queue_->receiver_gone;
}

RuntimeEventReceiver::RuntimeEventReceiver(std::shared_ptr<detail::RuntimeEventQueue> queue)
    : queue_(std::move(queue)) {}

RuntimeEventReceiver& RuntimeEventReceiver::operator=(RuntimeEventReceiver&& other) noexcept {
  if (this != &other) {
    release();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

RuntimeEventReceiver::~RuntimeEventReceiver() { release(); }

void RuntimeEventReceiver::release() {
  if (!queue_) return;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->receiver_gone = true;
    // Cleared under the same lock that sets the flag, so no event can be queued behind it.
    queue_->events.clear();
  }
  queue_->changed.notify_all();
  queue_.reset();
}

namespace {
// The caller holds the mutex. Events are checked before senders: with 0 senders and 2 events left,
// the state is Ready until both are taken, then Closed.
RuntimeEventReceiver::State state_of(const detail::RuntimeEventQueue& queue) {
  if (!queue.events.empty()) return RuntimeEventReceiver::State::Ready;
  if (queue.senders == 0) return RuntimeEventReceiver::State::Closed;
  return RuntimeEventReceiver::State::Empty;
}
}  // namespace

RuntimeEventReceiver::State RuntimeEventReceiver::state() const {
  if (!queue_) return State::Closed;
  std::lock_guard lock(queue_->mutex);
  return state_of(*queue_);
}

RuntimeEventReceiver::State RuntimeEventReceiver::wait_until(LaunchTiming& timing,
                                                             LaunchTiming::TimePoint deadline) const {
  if (!queue_) return State::Closed;
  std::unique_lock lock(queue_->mutex);
  const detail::RuntimeEventQueue& queue = *queue_;
  timing.wait_until(lock, queue_->changed, deadline, [&queue] { return state_of(queue) != State::Empty; });
  return state_of(*queue_);
}

// An empty result means no event now or a closed channel; state() tells them apart.
std::optional<RuntimeEvent> RuntimeEventReceiver::try_receive() {
  if (!queue_) return std::nullopt;
  std::lock_guard lock(queue_->mutex);
  if (queue_->events.empty()) return std::nullopt;
  RuntimeEvent event = std::move(queue_->events.front());
  queue_->events.pop_front();
  return event;
}

std::pair<RuntimeEventSender, RuntimeEventReceiver> runtime_event_channel(std::size_t capacity) {
  auto queue = std::make_shared<detail::RuntimeEventQueue>();
  // A capacity of 0 would make try_send refuse every event.
  queue->capacity = capacity == 0 ? 1 : capacity;
  return {RuntimeEventSender(queue), RuntimeEventReceiver(queue)};
}

}  // namespace quenmar::launcher::launch
