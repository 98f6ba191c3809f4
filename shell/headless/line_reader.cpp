#include "line_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace wf::bridge {

namespace {
constexpr std::size_t kChunk = 64 * 1024;
}

bool LineReader::fill() {
  if (eof_) return false;
  if (buf_.size() - len_ < kChunk) buf_.resize(len_ + kChunk);  // growth wipes the old block
  for (;;) {
    const ssize_t n = ::read(fd_, buf_.data() + len_, kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    len_ += static_cast<std::size_t>(n);
    return true;
  }
}

LineReader::Status LineReader::next(std::string_view& line) {
  // Drop the line handed out last time and wipe where it was.
  if (consumed_ > 0) {
    std::memmove(buf_.data(), buf_.data() + consumed_, len_ - consumed_);
    std::memset(buf_.data() + len_ - consumed_, 0, consumed_);
    len_ -= consumed_;
    consumed_ = 0;
  }
  std::size_t scanned = 0;
  bool dropping = false;
  for (;;) {
    auto* begin = reinterpret_cast<const char*>(buf_.data());
    // Nothing unscanned may mean no buffer yet: memchr must not see a null pointer.
    const auto* nl =
        len_ > scanned
            ? static_cast<const char*>(std::memchr(begin + scanned, '\n', len_ - scanned))
            : nullptr;
    if (nl != nullptr) {
      const auto end = static_cast<std::size_t>(nl - begin);
      consumed_ = end + 1;
      if (dropping || end > max_line_) return Status::too_long;
      line = std::string_view(begin, end);
      return Status::line;
    }
    if (len_ > max_line_) {
      // Too long already: forget what is held and skip to the line's end.
      std::memset(buf_.data(), 0, len_);
      len_ = 0;
      dropping = true;
    }
    scanned = len_;
    if (!fill()) {
      if (dropping) {
        std::memset(buf_.data(), 0, len_);
        len_ = 0;
        return Status::too_long;
      }
      if (len_ == 0) return Status::end;
      consumed_ = len_;
      line = std::string_view(reinterpret_cast<const char*>(buf_.data()), len_);
      return Status::line;
    }
  }
}

}  // namespace wf::bridge
