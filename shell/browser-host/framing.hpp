// wrenfold-browser-host's two framings: the browser's native messages (a
// 4-byte length in the machine's byte order, then UTF-8 JSON) and the control
// socket's frames (a 4-byte big-endian length). The host relays each request
// and each answer verbatim between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wf::browser_host {

// The control socket's cap on a request (kMaxControlFrame): a bigger one
// would be refused there anyway, so it is refused here without a round trip.
inline constexpr std::size_t kMaxRequest = 64 * 1024;
// What Chromium accepts from a host in one message.
inline constexpr std::size_t kMaxAnswer = 1024 * 1024;

// Native messages from the browser, cut out of whatever pieces stdin gives.
// A message over the cap is skipped whole (its bytes still arrive) and
// reported once, so the stream stays in step.
class NativeReader {
 public:
  explicit NativeReader(std::size_t max_frame = kMaxRequest) : max_(max_frame) {}

  struct Event {
    enum class Kind { frame, oversize } kind;
    std::vector<std::uint8_t> payload;  // for frame
  };

  // Takes the next bytes; the events they complete are queued for next().
  void feed(std::span<const std::uint8_t> bytes);
  std::optional<Event> next();
  // Whether a message has begun and not ended: at end of input, a cut-off message.
  bool mid_message() const noexcept { return head_len_ > 0 || need_ > 0 || skip_ > 0; }

 private:
  std::size_t max_;
  std::uint8_t head_[4]{};
  std::size_t head_len_ = 0;
  std::size_t need_ = 0;    // payload bytes still to come
  std::uint64_t skip_ = 0;  // bytes of an oversize message still to drop
  std::vector<std::uint8_t> body_;
  std::vector<Event> ready_;
  std::size_t taken_ = 0;  // events of ready_ already handed out
};

// One native message: the length in the machine's byte order, then the payload.
std::vector<std::uint8_t> native_frame(std::span<const std::uint8_t> payload);
// One control frame: the big-endian length, then the payload.
std::vector<std::uint8_t> control_frame(std::span<const std::uint8_t> payload);
// The big-endian length at the start of a control frame.
std::uint32_t control_length(const std::uint8_t head[4]);

// An answer the host gives itself, in the control socket's form.
std::string error_answer(std::string_view code, std::string_view message);
inline std::string not_running() {
  return error_answer("not_running", "Wrenfold is not running.");
}

}  // namespace wf::browser_host
