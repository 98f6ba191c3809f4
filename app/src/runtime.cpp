/*
 * A pool that starts threads on demand up to a maximum and otherwise queues jobs. One mutex guards
 * the queue, the idle count and the stop flag. Shutdown refuses new jobs, lets workers drain the
 * queue, then joins them.
 */
#include "wf/app/runtime.hpp"

namespace wf::app {

ThreadPool::ThreadPool(std::size_t max_threads) : max_threads_(max_threads) {}

ThreadPool::~ThreadPool() { shutdown(); }

bool ThreadPool::submit(std::function<void()> job) {
  std::lock_guard lk(mu_);
  if (stopping_) return false;
  queue_.push_back(std::move(job));
  // One idle worker and two queued jobs call for another thread.
  if (queue_.size() > idle_ && threads_.size() < max_threads_) {
    threads_.emplace_back([this] { work(); });
  } else {
    cv_.notify_one();
  }
  return true;
}

void ThreadPool::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
}

void ThreadPool::work() {
  std::unique_lock lk(mu_);
  for (;;) {
    ++idle_;
    cv_.wait(lk, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping and drained
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    lk.unlock();
    job();
    // Destroys the job's captures while the lock is still released.
    job = nullptr;
    lk.lock();
  }
}

}  // namespace wf::app
