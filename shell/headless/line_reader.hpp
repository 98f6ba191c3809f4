// Request lines from a file descriptor, held only in memory that is wiped as
// soon as a line has been handled (requests carry master and item passwords).
#pragma once

#include <cstddef>
#include <string_view>

#include "wf/crypto/secret.hpp"

namespace wf::bridge {

class LineReader {
 public:
  enum class Status { line, too_long, end };

  LineReader(int fd, std::size_t max_line) : fd_(fd), max_line_(max_line) {}
  ~LineReader() { buf_.assign(buf_.size(), 0); }

  // The next line without its end; valid until the next call. A line longer
  // than the cap is read to its end and dropped without being kept (too_long).
  // Input ending without a line end still yields its last line.
  Status next(std::string_view& line);

 private:
  bool fill();  // false at end of input or on a read error

  int fd_;
  std::size_t max_line_;
  crypto::SecretBytes buf_;
  std::size_t len_ = 0;       // bytes held in buf_
  std::size_t consumed_ = 0;  // bytes of the line handed out last time
  bool eof_ = false;
};

}  // namespace wf::bridge
