// A mutex that remembers a holder left by an exception. Such a lock is
// "poisoned": the guarded value may be half-changed, so every later holder
// is told and decides what a poisoned value means for it: the settings read
// as their defaults, the vault slot as empty, a command answers an error.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace wf::app {

template <class T>
class Guarded {
 public:
  template <class... A>
  explicit Guarded(A&&... args) : value_(std::forward<A>(args)...) {}

  class Lock {
   public:
    explicit Lock(Guarded& g) : g_(&g), lk_(g.mu_), exceptions_(std::uncaught_exceptions()) {}
    Lock(Lock&& o) noexcept
        : g_(std::exchange(o.g_, nullptr)), lk_(std::move(o.lk_)), exceptions_(o.exceptions_) {}
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (g_ != nullptr && lk_.owns_lock() && std::uncaught_exceptions() > exceptions_) {
        g_->poisoned_.store(true, std::memory_order_relaxed);
      }
    }
    bool poisoned() const noexcept { return g_->poisoned_.load(std::memory_order_relaxed); }
    T& operator*() noexcept { return g_->value_; }
    T* operator->() noexcept { return &g_->value_; }
    void unlock() { lk_.unlock(); }

   private:
    Guarded* g_;
    std::unique_lock<std::mutex> lk_;
    int exceptions_;
  };

  Lock lock() { return Lock(*this); }
  // Tests reach the poisoned-lock answers through this.
  void poison() noexcept { poisoned_.store(true, std::memory_order_relaxed); }

 private:
  std::mutex mu_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace wf::app
