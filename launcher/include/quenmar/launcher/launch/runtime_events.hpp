// What the runtime monitor of a running game observes, and the bounded channel that carries it
// to the game's security session client. One receiver; the senders may be copied. The channel
// closes for the receiver when the last sender is gone, and for the senders when the receiver
// is gone.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "quenmar/launcher/api/security_records.hpp"
#include "quenmar/launcher/launch/timing.hpp"

namespace quenmar::launcher::launch {

// One observation of the game. The monitor names the evidence kinds it looked at and whether
// what it saw was in order; the runtime evaluation decides what that means for the session.
struct RuntimeEvent {
  api::EvidenceSet evidence;
  bool passed = true;
};

inline constexpr std::size_t kRuntimeEventCapacity = 64;

namespace detail {
struct RuntimeEventQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<RuntimeEvent> events;
  std::size_t capacity = kRuntimeEventCapacity;
  std::size_t senders = 0;
  bool receiver_gone = false;
};
}  // namespace detail

class RuntimeEventSender {
 public:
  RuntimeEventSender() = default;
  explicit RuntimeEventSender(std::shared_ptr<detail::RuntimeEventQueue> queue);
  RuntimeEventSender(const RuntimeEventSender& other);
  RuntimeEventSender& operator=(const RuntimeEventSender& other);
  RuntimeEventSender(RuntimeEventSender&& other) noexcept;
  RuntimeEventSender& operator=(RuntimeEventSender&& other) noexcept;
  ~RuntimeEventSender();

  // Queues the event unless the channel is full or the receiver is gone; false then.
  bool try_send(RuntimeEvent event) const;
  // Whether the receiver still listens.
  bool open() const;
  // Lets go of this sender (the channel closes when it was the last).
  void reset();

 private:
  std::shared_ptr<detail::RuntimeEventQueue> queue_;
};

class RuntimeEventReceiver {
 public:
  RuntimeEventReceiver() = default;
  explicit RuntimeEventReceiver(std::shared_ptr<detail::RuntimeEventQueue> queue);
  RuntimeEventReceiver(RuntimeEventReceiver&&) noexcept = default;
  RuntimeEventReceiver& operator=(RuntimeEventReceiver&& other) noexcept;
  RuntimeEventReceiver(const RuntimeEventReceiver&) = delete;
  RuntimeEventReceiver& operator=(const RuntimeEventReceiver&) = delete;
  ~RuntimeEventReceiver();

  enum class State { Ready, Closed, Empty };
  // What a receive would give now: an event, the closed channel (every sender gone and nothing
  // queued), or nothing yet.
  State state() const;
  // Waits on `timing` until an event is queued, the channel closes or `deadline` comes.
  State wait_until(LaunchTiming& timing, LaunchTiming::TimePoint deadline) const;
  // The oldest queued event, if any.
  std::optional<RuntimeEvent> try_receive();

 private:
  void release();
  std::shared_ptr<detail::RuntimeEventQueue> queue_;
};

// A new channel holding at most `capacity` events.
std::pair<RuntimeEventSender, RuntimeEventReceiver> runtime_event_channel(std::size_t capacity = kRuntimeEventCapacity);

}  // namespace quenmar::launcher::launch
