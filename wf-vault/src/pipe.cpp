/*
 * Runs a consumer over queued spans on a worker thread, or inside push() when no thread could be
 * started. With a worker, the mutex guards the queue, both counters, the first error and the quit
 * flag; work_ wakes the worker and done_ wakes the waiters. A ticket is the value of pushed_ after
 * its push, and one worker takes spans in order, so consumed_ reaching a ticket means that span is
 * finished.
 */
#include "pipe.hpp"

#include <fcntl.h>

#include <system_error>
#include <utility>

#include "fsio_internal.hpp"

namespace wf::vault::detail {

SpanPipe::SpanPipe(Consume consume) : consume_(std::move(consume)) {
  try {
    thread_ = std::thread([this, faults = io_fault_scope()] {
      set_io_fault_scope(faults);
      run();
    });
    threaded_ = true;
  } catch (const std::system_error&) {
    // No thread to be had: push() consumes in the producer.
  }
}

SpanPipe::~SpanPipe() {
  if (!threaded_) return;
  {
    std::lock_guard lk(mu_);
    quit_ = true;
  }
  work_.notify_all();
  thread_.join();
}

void SpanPipe::run() {
  std::unique_lock lk(mu_);
  for (;;) {
    work_.wait(lk, [&] { return quit_ || !queue_.empty(); });
    if (quit_) return;
    const std::span<const std::uint8_t> bytes = queue_.front();
    queue_.pop_front();
    const bool skip = error_ != 0;
    // The lock is released while consuming, so the producer can queue further spans or ask for the
    // error meanwhile.
    lk.unlock();
    const int e = skip ? 0 : consume_(bytes);
    lk.lock();
    if (e != 0 && error_ == 0) error_ = e;
    // Skipped spans count too; otherwise a wait() on a later ticket would hang after an error.
    ++consumed_;
    done_.notify_all();
  }
}

std::uint64_t SpanPipe::push(std::span<const std::uint8_t> bytes) {
  if (!threaded_) {
    ++pushed_;
    if (error_ == 0) error_ = consume_(bytes);
    ++consumed_;
    return pushed_;
  }
  std::uint64_t ticket = 0;
  {
    std::lock_guard lk(mu_);
    queue_.push_back(bytes);
    ticket = ++pushed_;
  }
  work_.notify_one();
  return ticket;
}

void SpanPipe::wait(std::uint64_t ticket) {
  if (!threaded_) return;
  std::unique_lock lk(mu_);
  done_.wait(lk, [&] { return consumed_ >= ticket; });
}

int SpanPipe::drain() {
  if (!threaded_) return error_;
  std::unique_lock lk(mu_);
  done_.wait(lk, [&] { return consumed_ >= pushed_; });
  return error_;
}

int SpanPipe::error() {
  if (!threaded_) return error_;
  std::lock_guard lk(mu_);
  return error_;
}

SpanPipe::Consume digest_into(crypto::Sha256& sha) {
  return [&sha](std::span<const std::uint8_t> bytes) {
    sha.update(bytes);
    return 0;
  };
}

void start_writeback(int fd, std::uint64_t offset, std::uint64_t len) noexcept {
  (void)::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(len),
                          SYNC_FILE_RANGE_WRITE);
}

}  // namespace wf::vault::detail
