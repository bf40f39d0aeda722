// Locks that remember a holder failing: C++ locks have no poisoning, but every user of
// AppState must turn "the last holder failed while holding the lock" into that lock's code.
// A guard whose scope is left by an exception marks its lock poisoned for good.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

namespace quenmar::launcher::state {

// The error of taking a poisoned lock: the code of the field it guards.
struct LockError {
  std::string code;
};

namespace detail {
class PoisonOnUnwind {
 public:
  explicit PoisonOnUnwind(std::atomic<bool>* poisoned)
      : poisoned_(poisoned), exceptions_(std::uncaught_exceptions()) {}
  PoisonOnUnwind(PoisonOnUnwind&& other) noexcept
      : poisoned_(std::exchange(other.poisoned_, nullptr)), exceptions_(other.exceptions_) {}
  PoisonOnUnwind(const PoisonOnUnwind&) = delete;
  PoisonOnUnwind& operator=(const PoisonOnUnwind&) = delete;
  PoisonOnUnwind& operator=(PoisonOnUnwind&&) = delete;
  ~PoisonOnUnwind() {
    if (poisoned_ && std::uncaught_exceptions() > exceptions_) poisoned_->store(true);
  }

 private:
  std::atomic<bool>* poisoned_;
  int exceptions_;
};
}  // namespace detail

template <typename T, typename Lock>
class Guard {
 public:
  Guard(T* value, Lock lock, std::atomic<bool>* poisoned)
      : lock_(std::move(lock)), value_(value), poison_(poisoned) {}
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }
  // Gives the lock back before the guard's scope ends.
  void unlock() { lock_.unlock(); }

 private:
  Lock lock_;  // released after poison_ has had its say (members are destroyed in reverse)
  T* value_;
  detail::PoisonOnUnwind poison_;
};

// A mutex-guarded value.
template <typename T>
class Guarded {
 public:
  explicit Guarded(std::string code, T value = T{}) : value_(std::move(value)), code_(std::move(code)) {}

  using LockGuard = Guard<T, std::unique_lock<std::mutex>>;

  std::expected<LockGuard, LockError> lock() {
    std::unique_lock lock(mutex_);
    if (poisoned_.load()) return std::unexpected(LockError{code_});
    return LockGuard(&value_, std::move(lock), &poisoned_);
  }

  bool is_poisoned() const { return poisoned_.load(); }
  // For tests and for a holder that failed without an exception.
  void poison() { poisoned_.store(true); }
  const std::string& code() const { return code_; }

 private:
  std::mutex mutex_;
  T value_;
  std::atomic<bool> poisoned_{false};
  std::string code_;
};

// A read-write-lock-guarded value: many readers or one writer.
template <typename T>
class GuardedRw {
 public:
  explicit GuardedRw(std::string code, T value = T{}) : value_(std::move(value)), code_(std::move(code)) {}

  using ReadGuard = Guard<const T, std::shared_lock<std::shared_mutex>>;
  using WriteGuard = Guard<T, std::unique_lock<std::shared_mutex>>;

  std::expected<ReadGuard, LockError> read() const {
    std::shared_lock lock(mutex_);
    if (poisoned_.load()) return std::unexpected(LockError{code_});
    // A reader that fails does not poison the value: it cannot have changed it.
    return ReadGuard(&value_, std::move(lock), nullptr);
  }

  std::expected<WriteGuard, LockError> write() {
    std::unique_lock lock(mutex_);
    if (poisoned_.load()) return std::unexpected(LockError{code_});
    return WriteGuard(&value_, std::move(lock), &poisoned_);
  }

  bool is_poisoned() const { return poisoned_.load(); }
  void poison() { poisoned_.store(true); }
  const std::string& code() const { return code_; }

 private:
  mutable std::shared_mutex mutex_;
  T value_;
  mutable std::atomic<bool> poisoned_{false};
  std::string code_;
};

// A busy flag taken by compare-exchange from false and given back on every path.
class BusyFlag {
 public:
  class Hold {
   public:
    explicit Hold(std::atomic<bool>* flag) : flag_(flag) {}
    Hold(Hold&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Hold& operator=(Hold&&) = delete;
    ~Hold() {
      if (flag_) flag_->store(false);
    }

   private:
    std::atomic<bool>* flag_;
  };

  // Nothing when the flag is already set; the caller refuses with its busy code.
  std::optional<Hold> try_take() {
    bool expected = false;
    if (!flag_.compare_exchange_strong(expected, true)) return std::nullopt;
    takes_.fetch_add(1);
    return Hold(&flag_);
  }
  bool is_set() const { return flag_.load(); }
  // How many times the flag has been taken so far. A reader that finds the flag free and this
  // count unchanged at both ends of its work knows that no holder ran in between.
  std::uint64_t generation() const { return takes_.load(); }

 private:
  std::atomic<bool> flag_{false};
  std::atomic<std::uint64_t> takes_{0};
};

}  // namespace quenmar::launcher::state
