/*
 * Cuts a byte stream into length-prefixed messages and puts length prefixes on outgoing ones.
 * feed() is a state machine that may stop at any byte: it collects a 4-byte length, then either
 * the payload or the count of bytes to drop, and queues an event for next() to hand out in order.
 * The remaining functions keep no state.
 */
#include "framing.hpp"

#include <algorithm>
#include <cstring>

namespace wf::browser_host {

void NativeReader::feed(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    if (skip_ > 0) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, bytes.size()));
      skip_ -= n;
      bytes = bytes.subspan(n);
      continue;
    }
    // A length may arrive in pieces: after 3 bytes head_len_ is 3, and the next call takes just 1
    // more.
    if (need_ == 0 && body_.empty() && head_len_ < 4) {
      const std::size_t n = std::min(4 - head_len_, bytes.size());
      std::memcpy(head_ + head_len_, bytes.data(), n);
      head_len_ += n;
      bytes = bytes.subspan(n);
      if (head_len_ < 4) return;
      std::uint32_t len = 0;
      std::memcpy(&len, head_, 4);  // the browser writes it in our byte order
      head_len_ = 0;
      // The event is queued before the payload arrives, so the refusal need not wait. With a cap
      // of 65536, a length of 70000 queues one event and drops the next 70000 bytes.
      if (len > max_) {
        skip_ = len;
        ready_.push_back(Event{Event::Kind::oversize, {}});
        continue;
      }
      // Without this case need_ would stay 0, and nothing would complete the empty message.
      if (len == 0) {
        ready_.push_back(Event{Event::Kind::frame, {}});
        continue;
      }
      need_ = len;
      body_.reserve(len);
      continue;
    }
    const std::size_t n = std::min(need_, bytes.size());
    body_.insert(body_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    need_ -= n;
    bytes = bytes.subspan(n);
    if (need_ == 0) {
      ready_.push_back(Event{Event::Kind::frame, std::move(body_)});
      // A moved-from vector has no promised content, and the length branch above needs body_
      // empty.
      body_.clear();
    }
  }
}

std::optional<NativeReader::Event> NativeReader::next() {
  // Storage is reset only when the queue is drained, so callers should call until nullopt.
  if (taken_ == ready_.size()) {
    ready_.clear();
    taken_ = 0;
    return std::nullopt;
  }
  return std::move(ready_[taken_++]);
}

std::vector<std::uint8_t> native_frame(std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out(4 + payload.size());
  const auto len = static_cast<std::uint32_t>(payload.size());
  std::memcpy(out.data(), &len, 4);
  std::copy(payload.begin(), payload.end(), out.begin() + 4);
  return out;
}

std::vector<std::uint8_t> control_frame(std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out(4 + payload.size());
  const auto len = static_cast<std::uint32_t>(payload.size());
  // Highest byte first: a length of 300 is written as 0, 0, 1, 44.
  for (int i = 0; i < 4; ++i)
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(len >> (24 - 8 * i));
  std::copy(payload.begin(), payload.end(), out.begin() + 4);
  return out;
}

std::uint32_t control_length(const std::uint8_t head[4]) {
  return static_cast<std::uint32_t>(head[0]) << 24 | static_cast<std::uint32_t>(head[1]) << 16 |
         static_cast<std::uint32_t>(head[2]) << 8 | head[3];
}

std::string error_answer(std::string_view code, std::string_view message) {
  // Both are our own fixed texts: nothing to escape.
  return std::string(R"({"v":1,"error":{"code":")") + std::string(code) + R"(","message":")" +
         std::string(message) + "\"}}";
}

}  // namespace wf::browser_host
