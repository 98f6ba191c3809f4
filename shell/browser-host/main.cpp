// wrenfold-browser-host: the browser starts it for the Wrenfold extension
// (native messaging host app.wrenfold.browser). It relays each request from
// stdin to the running app's control socket and each answer back, one at a
// time. The app checks everything; the host only moves bytes and never logs
// them: requests and answers carry passwords.
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framing.hpp"

namespace {

using namespace wf::browser_host;

void wipe(std::vector<std::uint8_t>& v) {
  explicit_bzero(v.data(), v.size());
  v.clear();
}

bool write_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// false on end of stream or error
bool read_exact(int fd, std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

std::string socket_path() {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (run == nullptr || *run != '/') return {};
  return std::string(run) + "/wrenfold/control.sock";
}

class Relay {
 public:
  explicit Relay(std::string path) : path_(std::move(path)) {}
  ~Relay() { disconnect(); }

  enum class Result { answered, not_running, failed, too_large };

  // Sends one request and reads its answer. A connection kept from an earlier
  // request may have been closed by the app meanwhile (it closes idle ones):
  // then one fresh connection is tried. Should the app have taken the request
  // after all, the repeat is refused there as a replay.
  Result ask(const std::vector<std::uint8_t>& frame, std::vector<std::uint8_t>& answer) {
    const bool reused = fd_ >= 0 && !closed_by_peer();
    if (!reused && !connect_socket()) return Result::not_running;
    Result r = exchange(frame, answer);
    if (r == Result::failed && reused) {
      if (!connect_socket()) return Result::not_running;
      r = exchange(frame, answer);
    }
    return r;
  }

 private:
  bool closed_by_peer() {
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) == 0) return false;
    disconnect();  // nothing is due before a request: readable means closed
    return true;
  }

  bool connect_socket() {
    disconnect();
    if (path_.empty()) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path_.size() >= sizeof(addr.sun_path)) return false;
    std::memcpy(addr.sun_path, path_.data(), path_.size());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      disconnect();
      return false;
    }
    return true;
  }

  void disconnect() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  Result exchange(const std::vector<std::uint8_t>& frame, std::vector<std::uint8_t>& answer) {
    std::uint8_t head[4];
    if (!write_all(fd_, frame.data(), frame.size()) || !read_exact(fd_, head, 4)) {
      disconnect();
      return Result::failed;
    }
    const std::uint32_t len = control_length(head);
    if (len > kMaxAnswer) {
      disconnect();  // not read: the connection is out of step now
      return Result::too_large;
    }
    answer.assign(len, 0);
    if (!read_exact(fd_, answer.data(), len)) {
      wipe(answer);
      disconnect();
      return Result::failed;
    }
    return Result::answered;
  }

  std::string path_;
  int fd_ = -1;
};

bool send_native(std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out = native_frame(payload);
  const bool ok = write_all(STDOUT_FILENO, out.data(), out.size());
  wipe(out);
  return ok;
}

bool send_native(std::string_view text) {
  return send_native(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

int main() {
  ::signal(SIGPIPE, SIG_IGN);  // a closed socket is an error to answer, not a reason to die
  Relay relay(socket_path());
  NativeReader reader;
  std::vector<std::uint8_t> chunk(16 * 1024);
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reader.feed(std::span(chunk.data(), static_cast<std::size_t>(n)));
    explicit_bzero(chunk.data(), static_cast<std::size_t>(n));
    while (auto event = reader.next()) {
      if (event->kind == NativeReader::Event::Kind::oversize) {
        if (!send_native(error_answer("bad_request", "The request is larger than 65536 bytes.")))
          return 1;
        continue;
      }
      std::vector<std::uint8_t> frame = control_frame(event->payload);
      wipe(event->payload);
      std::vector<std::uint8_t> answer;
      const Relay::Result r = relay.ask(frame, answer);
      wipe(frame);
      bool sent = false;
      switch (r) {
        case Relay::Result::answered:
          sent = send_native(answer);
          wipe(answer);
          break;
        case Relay::Result::not_running:
          sent = send_native(not_running());
          break;
        case Relay::Result::too_large:
          sent =
              send_native(error_answer("too_large", "Wrenfold's answer is too large to pass on."));
          break;
        case Relay::Result::failed:
          // The app went away in the middle of a request: answer, then stop;
          // the extension starts a new host when it next needs one.
          (void)send_native(error_answer("not_running", "Wrenfold stopped answering."));
          return 1;
      }
      if (!sent) return 1;
    }
  }
  return 0;
}
