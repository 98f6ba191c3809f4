// The task runtime: task commands run on its workers and put blocking work
// (key derivation, dialogs, network) on its blocking pool. A blocking job that
// ends without a result (it threw, or the pool shut down) is Incomplete, which
// commands answer with their "did not complete." message.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace wf::app {

// Grows a thread per job while none is idle, up to max_threads; joins on destruction
// after the queued jobs have run.
class ThreadPool {
 public:
  explicit ThreadPool(std::size_t max_threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // False when the pool is shutting down (the job is dropped).
  bool submit(std::function<void()> job);
  void shutdown();

 private:
  void work();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t max_threads_;
  bool stopping_ = false;
};

struct Incomplete {};

class TaskRuntime {
 public:
  TaskRuntime() : workers_(64), blocking_(256) {}
  ~TaskRuntime() { shutdown(); }

  bool spawn(std::function<void()> task) { return workers_.submit(std::move(task)); }

  template <class F>
  auto blocking(F&& f) -> std::expected<std::invoke_result_t<std::decay_t<F>&>, Incomplete> {
    using R = std::invoke_result_t<std::decay_t<F>&>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    std::future<R> fut = task->get_future();
    blocking_.submit([task] { (*task)(); });
    try {
      if constexpr (std::is_void_v<R>) {
        fut.get();
        return {};
      } else {
        return fut.get();
      }
    } catch (...) {
      return std::unexpected(Incomplete{});
    }
  }

  // Waits for running tasks, then for their blocking work.
  void shutdown() {
    workers_.shutdown();
    blocking_.shutdown();
  }

 private:
  ThreadPool workers_;
  ThreadPool blocking_;
};

}  // namespace wf::app
