// A consumer of byte spans on a thread of its own, fed in order by one
// producer: a digest or a write runs on the second core while the producer
// reads, seals or opens the next chunk. The producer keeps each span alive and
// unchanged until wait() has passed its ticket (drain() passes them all).
// I/O steps of the consumer count in the producer's injected faults: the
// producer does no I/O of its own while the consumer may be doing some.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <thread>

#include "wf/crypto/hash.hpp"

namespace wf::vault::detail {

class SpanPipe {
 public:
  // Answers 0 or an errno; after the first error the rest is skipped.
  using Consume = std::function<int(std::span<const std::uint8_t>)>;

  // Without a thread to be had, every push is consumed on the spot.
  explicit SpanPipe(Consume consume);
  // Drops what is still queued and joins: every path out of the producer,
  // an error or a stop included, ends the thread.
  ~SpanPipe();
  SpanPipe(const SpanPipe&) = delete;
  SpanPipe& operator=(const SpanPipe&) = delete;

  // Queues a span; the ticket names it to wait(). Tickets start at 1, so a
  // ticket of 0 (a slot not used yet) is passed at once.
  std::uint64_t push(std::span<const std::uint8_t> bytes);
  // Until the span with this ticket is consumed (or skipped after an error).
  void wait(std::uint64_t ticket);
  // Until everything pushed is consumed; answers the first error or 0. The
  // consumer's state may be used by the producer afterwards.
  int drain();
  // The first error so far, or 0.
  int error();

 private:
  void run();

  Consume consume_;
  std::mutex mu_;
  std::condition_variable work_, done_;
  std::deque<std::span<const std::uint8_t>> queue_;
  std::uint64_t pushed_ = 0, consumed_ = 0;
  int error_ = 0;
  bool quit_ = false;
  bool threaded_ = false;
  std::thread thread_;  // last: started once everything above exists
};

// Buffers a producer fills in turn while up to two pipes still consume the
// ones before: a slot is handed out again only once each pipe it went to is
// done with it. Declared before the pipes, so that their threads are joined
// before the buffers go.
template <class Buffer, std::size_t N>
class PipeRing {
 public:
  // The next slot, sized to `size`, once `a` (and `b`) are done with what it held.
  Buffer& take(std::size_t size, SpanPipe& a, SpanPipe* b = nullptr) {
    const auto& t = tickets_[next_ % N];
    a.wait(t[0]);
    if (b != nullptr) b->wait(t[1]);
    Buffer& buf = slots_[next_ % N];
    buf.resize(size);
    return buf;
  }
  // The slot just taken went into the pipes under these tickets (0: not into that one).
  void handed(std::uint64_t ta, std::uint64_t tb = 0) {
    tickets_[next_ % N] = {ta, tb};
    ++next_;
  }

 private:
  std::array<Buffer, N> slots_{};  // sized as each is first taken: small work takes one
  std::array<std::array<std::uint64_t, 2>, N> tickets_{};
  std::size_t next_ = 0;
};

// A consumer that adds each span to `sha`, which must outlive the pipe and is
// read by the producer only after drain().
SpanPipe::Consume digest_into(crypto::Sha256& sha);

// Asks the kernel to start writing `len` bytes from `offset` to the disk now,
// without waiting: the sync at the end of a long write then has little left.
// Advisory only; a failure changes nothing.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t len) noexcept;

// Calls start_writeback for each kStep bytes written from offset 0 on.
class Writeback {
 public:
  static constexpr std::uint64_t kStep = std::uint64_t{8} << 20;
  explicit Writeback(int fd) noexcept : fd_(fd) {}
  void wrote(std::uint64_t n) noexcept {
    end_ += n;
    if (end_ - start_ >= kStep) {
      start_writeback(fd_, start_, end_ - start_);
      start_ = end_;
    }
  }
  // The position so far, for a writer that also seeks.
  std::uint64_t end() const noexcept { return end_; }

 private:
  int fd_;
  std::uint64_t start_ = 0, end_ = 0;
};

}  // namespace wf::vault::detail
