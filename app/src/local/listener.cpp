/*
 * Exchanges length-prefixed frames over a Unix stream socket with processes of the same user, and
 * holds a small blocking client for the same format. Listener::start prepares folder and socket
 * and starts one thread in ListenerState::run, which accepts, reads, cuts out frames, sends and
 * closes. A frame reaches on_frame with a Responder, whose reply or close only queues the answer
 * under the shared mutex and wakes that thread. A connection has at most one frame with the
 * handler at a time. on_frame and on_close run with the mutex released, admit with it held.
 */
#include "wf/app/listener.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace wf::app::local {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Out of descriptors, the listening socket is left unpolled this long (or until
// one of ours closes): it stays readable, and polling it would only spin.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(250);

// Connection numbers are unique across listeners: dialogs are tied to them.
std::atomic<std::uint64_t> g_next_connection{1};

std::string errno_text(int err) {
  return std::strerror(err);
}

// The 4-byte big-endian length at p.
std::size_t frame_length(const std::uint8_t* p) {
  return (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) |
         std::size_t{p[3]};
}

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  // The size must stay below that of sun_path so that a zero byte from the memset ends the name.
  if (s.empty() || s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.data(), s.size());
  return true;
}

}  // namespace

std::string terminal_name(std::uint32_t tty_nr) {
  if (tty_nr == 0) return {};
  // The major number sits in bits 8 to 19, the minor in bits 0 to 7 and 20 to 31. For example
  // 34817 is 0x8801: major 136, minor 1, so /dev/pts/1.
  const std::uint32_t major = (tty_nr >> 8) & 0xfff;
  const std::uint32_t minor = (tty_nr & 0xff) | ((tty_nr >> 12) & 0xfff00);
  // Each of these majors covers 256 terminals: major 137 with minor 2 is /dev/pts/258.
  if (major >= 136 && major <= 143)
    return "/dev/pts/" + std::to_string((major - 136) * 256 + minor);
  if (major == 4 && minor < 64) return "/dev/tty" + std::to_string(minor);
  if (major == 4) return "/dev/ttyS" + std::to_string(minor - 64);
  return "tty " + std::to_string(major) + ":" + std::to_string(minor);
}

// Whatever cannot be read from /proc keeps its default value, for instance when the process has
// already ended; there is no error to check for.
Peer describe_process(pid_t pid) {
  Peer peer;
  peer.pid = pid;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  auto exe = std::filesystem::read_symlink(proc + "/exe", ec);
  if (!ec) peer.exe = exe.string();
  std::ifstream stat(proc + "/stat");
  std::string line;
  if (std::getline(stat, line)) {
    // The command name in parentheses may hold anything, spaces and ')' too.
    const auto close = line.rfind(')');
    if (close != std::string::npos) {
      // The text after the last ')' starts at field 3, so these five reads take fields 3 to 7,
      // from the state to the terminal.
      std::istringstream rest(line.substr(close + 1));
      std::string state;
      long long ppid = 0, pgrp = 0, session = 0, tty = 0;
      if (rest >> state >> ppid >> pgrp >> session >> tty) {
        peer.session = static_cast<pid_t>(session);
        peer.tty_nr = static_cast<std::uint32_t>(tty);
        peer.tty = terminal_name(peer.tty_nr);
        // Fields 8 to 21 lie between the terminal and the start time.
        std::string skip;
        int skipped = 0;
        while (skipped < 14 && rest >> skip) ++skipped;
        std::uint64_t start = 0;
        if (skipped == 14 && rest >> start) peer.start_time = start;
      }
    }
  }
  return peer;
}

// Makes one folder level only, so the parent must exist. A folder that is already there is
// accepted if it passes the checks below, which therefore run in both cases.
std::expected<std::filesystem::path, std::string> private_folder(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("cannot create " + dir.string() + ": " + errno_text(errno));
  }
  struct stat st {};
  // lstat does not follow a link, so a symbolic link shows up as one instead of as the folder it
  // points to.
  if (::lstat(dir.c_str(), &st) != 0) {
    return std::unexpected("cannot inspect " + dir.string() + ": " + errno_text(errno));
  }
  if (S_ISLNK(st.st_mode)) return std::unexpected(dir.string() + " is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + " is not a folder");
  if (st.st_uid != ::geteuid()) return std::unexpected(dir.string() + " belongs to another user");
  // Changes the mode only when group or others have some access: 0755 & 077 is 055, so that folder
  // becomes 0700.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return std::unexpected("cannot close " + dir.string() + " to others: " + errno_text(errno));
  }
  return dir;
}

std::expected<std::filesystem::path, std::string> runtime_folder() {
  const char* base = std::getenv("XDG_RUNTIME_DIR");
  if (base == nullptr || base[0] != '/') {
    return std::unexpected(std::string("XDG_RUNTIME_DIR is not set to an absolute path"));
  }
  return private_folder(std::filesystem::path(base) / "wrenfold");
}

// What the thread and every Responder share; Responders hold it weakly.
class ListenerState {
 public:
  struct Conn {
    int fd = -1;
    std::shared_ptr<const Peer> peer;
    crypto::SecretBytes in;
    crypto::SecretBytes out;
    // Bytes of `out` already sent; while it is below out.size(), an answer is still on its way.
    std::size_t out_done = 0;
    bool awaiting = false;      // a frame is with the handler
    // Compared with the number in the Responder, so that one kept from an earlier frame cannot
    // answer a later one.
    std::uint64_t request = 0;  // the frame the handler has
    bool closing = false;       // close once `out` is written
    // Set when the connection is accepted, a frame is taken, an answer is queued and an answer is
    // fully sent. idle_limit and reclaim_after count from here.
    SteadyClock::time_point last_progress;
    // Since when `out` has held bytes the client does not take (no send progress).
    std::optional<SteadyClock::time_point> unsent_since;
    // Since when `in` has held a frame that is not yet whole.
    std::optional<SteadyClock::time_point> partial_since;
  };

  ListenerOptions options;
  ListenerHandlers handlers;
  int listen_fd = -1;
  int wake_fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  std::thread thread;

  // Guards conns, next_request, accept_paused_until and stopping. The options, handlers and
  // descriptors are set before the thread starts and are read without it.
  mutable std::mutex mu;
  std::map<std::uint64_t, Conn> conns;
  std::uint64_t next_request = 1;
  SteadyClock::time_point accept_paused_until{};
  bool stopping = false;

  // The wake descriptor is closed here and not in ~Listener, because a Responder that has locked
  // its weak pointer may still write to it.
  ~ListenerState() {
    if (wake_fd >= 0) ::close(wake_fd);
  }

  void wake() const {
    const std::uint64_t one = 1;
    // The write adds to the eventfd's counter, so poll sees it as readable until run reads it;
    // several wakes before that merge into one.
    [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
  }

  // Under mu.
  bool answer(std::uint64_t id, std::uint64_t request, std::span<const std::uint8_t> payload,
              bool close_after) {
    auto it = conns.find(id);
    if (it == conns.end() || it->second.closing) return false;
    Conn& c = it->second;
    // The first answer clears awaiting, so a second one for the same frame is refused.
    if (!c.awaiting || c.request != request) return false;
    c.awaiting = false;
    // An empty reply is still sent, as a header with length zero; an empty last message on close
    // sends nothing.
    if (!payload.empty() || !close_after) append_frame(c.out, payload);
    c.closing = close_after;
    c.last_progress = SteadyClock::now();
    return true;
  }

  void run(const std::shared_ptr<ListenerState>& self);

 private:
  struct Delivery {
    Responder responder;
    crypto::SecretBytes payload;
  };
  void accept_all(std::vector<std::uint64_t>& closed, SteadyClock::time_point now);
  // Closes the connection a newcomer may replace; false when none only waits.
  bool reclaim_one(std::vector<std::uint64_t>& closed, SteadyClock::time_point now);
  // Whether `in` holds the start of a frame and not the whole of it.
  bool partial_frame(const Conn& c) const;
  void drop(std::uint64_t id, std::vector<std::uint64_t>& closed);
  // Reads what is there; false when the connection ended or failed.
  bool read_some(Conn& c);
  bool write_some(Conn& c);
  // The next whole frame in c.in, for the handler; nothing when none is whole.
  std::optional<crypto::SecretBytes> take_frame(Conn& c);
};

// True means the answer was queued, not that the client has received it.
bool Responder::reply(std::span<const std::uint8_t> payload) const {
  auto state = state_.lock();
  if (!state) return false;
  std::lock_guard lk(state->mu);
  if (!state->answer(id_, request_, payload, false)) return false;
  state->wake();
  return true;
}

bool Responder::open() const {
  auto state = state_.lock();
  if (!state) return false;
  std::lock_guard lk(state->mu);
  return state->conns.contains(id_);
}

void Responder::close(std::span<const std::uint8_t> last) const {
  auto state = state_.lock();
  if (!state) return;
  std::lock_guard lk(state->mu);
  if (!state->answer(id_, request_, last, true)) {
    // Not awaiting (already answered): close anyway.
    auto it = state->conns.find(id_);
    if (it == state->conns.end()) return;
    // What is already in `out` is still sent, because run waits for it to be flushed before
    // closing, unless the client takes it too slowly.
    it->second.closing = true;
  }
  state->wake();
}

// Adds after what `out` already holds. The header is big-endian: 258 bytes of payload give 00 00
// 01 02. The length has 32 bits, so a payload must not exceed 4294967295 bytes.
void append_frame(crypto::SecretBytes& out, std::span<const std::uint8_t> payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  const std::uint8_t head[4] = {static_cast<std::uint8_t>(n >> 24),
                                static_cast<std::uint8_t>(n >> 16),
                                static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  out.insert(out.end(), head, head + 4);
  out.insert(out.end(), payload.begin(), payload.end());
}

// Runs with mu held, so it only notes the id; run calls on_close for it once the mutex is
// released.
void ListenerState::drop(std::uint64_t id, std::vector<std::uint64_t>& closed) {
  auto it = conns.find(id);
  if (it == conns.end()) return;
  ::close(it->second.fd);
  conns.erase(it);
  closed.push_back(id);
  accept_paused_until = {};  // a descriptor is free again
}

// Picks from the process holding the most connections, and among equals the one quiet for longest.
// If one process holds three and another one, a waiting connection of the first goes, even if the
// other has been quiet longer.
bool ListenerState::reclaim_one(std::vector<std::uint64_t>& closed, SteadyClock::time_point now) {
  std::map<pid_t, std::size_t> held;
  for (const auto& [id, c] : conns) ++held[c.peer->pid];
  std::optional<std::uint64_t> pick;
  std::size_t pick_held = 0;
  SteadyClock::time_point pick_since{};
  for (const auto& [id, c] : conns) {
    // Bytes of an unfinished frame do not protect a connection here; only work with the handler,
    // an unsent answer or recent progress does.
    const bool waits = !c.awaiting && !c.closing && c.out_done >= c.out.size() &&
                       now - c.last_progress >= options.reclaim_after;
    if (!waits) continue;
    const std::size_t n = held[c.peer->pid];
    if (!pick || n > pick_held || (n == pick_held && c.last_progress < pick_since)) {
      pick = id;
      pick_held = n;
      pick_since = c.last_progress;
    }
  }
  if (!pick) return false;
  drop(*pick, closed);
  return true;
}

void ListenerState::accept_all(std::vector<std::uint64_t>& closed, SteadyClock::time_point now) {
  for (;;) {
    // The new socket must be non-blocking, as one thread serves them all and a blocking recv or
    // send would stall the rest.
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // The rest wait in the backlog until a descriptor frees.
        accept_paused_until = now + kAcceptBackoff;
      }
      return;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred ||
        cred.uid != ::geteuid()) {
      ::close(fd);
      continue;
    }
    // The limit per process is tested before the total, so a process at its own limit is turned
    // away without another connection being closed to make room.
    const auto of_process = std::count_if(conns.begin(), conns.end(), [&](const auto& entry) {
      return entry.second.peer->pid == cred.pid;
    });
    if (static_cast<std::size_t>(of_process) >= options.max_per_process ||
        (conns.size() >= options.max_connections && !reclaim_one(closed, now))) {
      ::close(fd);
      continue;
    }
    auto peer = std::make_shared<Peer>(describe_process(cred.pid));
    peer->uid = cred.uid;
    peer->gid = cred.gid;
    // admit is called with mu held, so it must not call into this listener or a Responder: locking
    // the mutex again would deadlock.
    if (handlers.admit && !handlers.admit(*peer)) {
      ::close(fd);
      continue;
    }
    Conn c;
    c.fd = fd;
    c.peer = std::move(peer);
    c.last_progress = now;
    // Numbers start at 1, which leaves 0 for "no connection": run gives it to its first two poll
    // slots and DialogGate ignores it.
    conns.emplace(g_next_connection++, std::move(c));
  }
}

// With a header announcing 10 bytes, 9 buffered bytes are partial and 14 are whole. A length above
// max_frame is not partial, since take_frame rejects it from the header alone.
bool ListenerState::partial_frame(const Conn& c) const {
  if (c.in.empty()) return false;
  if (c.in.size() < 4) return true;
  const std::size_t len = frame_length(c.in.data());
  return len <= options.max_frame && c.in.size() < 4 + len;
}

bool ListenerState::read_some(Conn& c) {
  // Never more than one frame's worth ahead: a client cannot make us hold more.
  const std::size_t cap = options.max_frame + 4;
  std::uint8_t buf[16384];
  while (c.in.size() < cap) {
    // Asks for no more than the room left under the cap. The bytes may include the start of a
    // following frame, which take_frame leaves in the buffer.
    const std::size_t want = std::min(sizeof buf, cap - c.in.size());
    const ssize_t n = ::recv(c.fd, buf, want, 0);
    if (n > 0) {
      c.in.insert(c.in.end(), buf, buf + n);
      crypto::wipe(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    // Having nothing more to read is normal and keeps the connection; any other error ends it.
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
  return true;
}

bool ListenerState::write_some(Conn& c) {
  while (c.out_done < c.out.size()) {
    // Without MSG_NOSIGNAL, sending to a client that has gone would raise SIGPIPE, which ends the
    // process by default.
    const ssize_t n =
        ::send(c.fd, c.out.data() + c.out_done, c.out.size() - c.out_done, MSG_NOSIGNAL);
    if (n > 0) {
      // Only a whole answer taken counts as activity; a part restarts the
      // deadline for the rest.
      c.out_done += static_cast<std::size_t>(n);
      c.unsent_since = SteadyClock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Starts the clock only if it is not running, so repeated refusals by the socket do not
      // postpone the deadline.
      if (!c.unsent_since) c.unsent_since = SteadyClock::now();
      return true;
    }
    return false;
  }
  // A call with nothing to send must not refresh the idle clock.
  if (!c.out.empty()) c.last_progress = SteadyClock::now();
  c.unsent_since.reset();
  c.out.clear();  // the allocator wipes on release; clear the bytes in place too
  crypto::SecretBytes().swap(c.out);
  c.out_done = 0;
  return true;
}

std::optional<crypto::SecretBytes> ListenerState::take_frame(Conn& c) {
  // The last answer must be out first: a client that sends without reading
  // cannot make answers pile up here.
  if (c.awaiting || c.closing || c.out_done < c.out.size() || c.in.size() < 4) {
    return std::nullopt;
  }
  const std::size_t len = frame_length(c.in.data());
  // The body is not waited for, since read_some would never buffer all of it. The stream cannot be
  // followed past a frame that is not read, so the connection closes after the optional reply.
  if (len > options.max_frame) {
    if (!options.oversize_reply.empty()) append_frame(c.out, options.oversize_reply);
    c.closing = true;
    return std::nullopt;
  }
  if (c.in.size() < 4 + len) return std::nullopt;
  // With 00 00 00 02 61 62 00 in the buffer, the frame is 61 62 and the last 00 stays as the start
  // of the next header.
  crypto::SecretBytes frame(c.in.begin() + 4, c.in.begin() + 4 + static_cast<std::ptrdiff_t>(len));
  crypto::SecretBytes rest(c.in.begin() + 4 + static_cast<std::ptrdiff_t>(len), c.in.end());
  c.in.swap(rest);
  c.awaiting = true;
  c.request = next_request++;
  c.last_progress = SteadyClock::now();
  return frame;
}

void ListenerState::run(const std::shared_ptr<ListenerState>& self) {
  std::vector<pollfd> fds;
  std::vector<std::uint64_t> ids;
  for (;;) {
    {
      std::lock_guard lk(mu);
      if (stopping) break;
      const bool paused = SteadyClock::now() < accept_paused_until;
      // poll skips a negative descriptor, so a paused listener keeps its slot and connections
      // still begin at index 2. The two zeros in ids keep both vectors aligned.
      fds.assign({pollfd{wake_fd, POLLIN, 0}, pollfd{paused ? -1 : listen_fd, POLLIN, 0}});
      ids.assign({0, 0});
      for (auto& [id, c] : conns) {
        short events = 0;
        // Input is not polled while a frame is with the handler or the buffer is full, so a fast
        // client is held back by its own socket. The events are looked at again below to tell
        // whether reading was asked for.
        if (!c.awaiting && !c.closing && c.in.size() < options.max_frame + 4) events |= POLLIN;
        if (c.out_done < c.out.size()) events |= POLLOUT;
        fds.push_back(pollfd{c.fd, events, 0});
        ids.push_back(id);
      }
    }
    // poll returns at least this often even without events, because the time limits are checked
    // only in the sweep below.
    const auto tick =
        std::min({options.idle_limit, options.frame_limit, std::chrono::milliseconds(500)});
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(tick.count()));
    if (ready < 0 && errno != EINTR) break;

    std::vector<Delivery> deliveries;
    std::vector<std::uint64_t> closed;
    {
      std::lock_guard lk(mu);
      if (stopping) break;
      if (fds[0].revents & POLLIN) {
        std::uint64_t n = 0;
        [[maybe_unused]] auto r = ::read(wake_fd, &n, sizeof n);
      }
      const auto now = SteadyClock::now();
      if (fds[1].revents & POLLIN) accept_all(closed, now);
      for (std::size_t i = 2; i < fds.size(); ++i) {
        // accept_all may have just closed this connection to make room, and its descriptor may
        // already belong to a newcomer, so the lookup goes by number and not by descriptor.
        auto it = conns.find(ids[i]);
        if (it == conns.end()) continue;
        Conn& c = it->second;
        bool alive = true;
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
          // Only whole frames count as progress (take_frame): bytes alone keep nothing open.
          alive = (fds[i].events & POLLIN) ? read_some(c) : !(fds[i].revents & POLLERR);
          // A hang-up with no readable bytes while the handler works: gone too.
          if (alive && (fds[i].revents & POLLHUP) && !(fds[i].events & POLLIN)) alive = false;
        }
        if (alive && (fds[i].revents & POLLOUT)) alive = write_some(c);
        if (!alive) drop(ids[i], closed);
      }
      // Answers given since the last round, frames already buffered, idle ones.
      for (auto it = conns.begin(); it != conns.end();) {
        Conn& c = it->second;
        const std::uint64_t id = it->first;
        // Moves on before anything can call drop, which erases this entry and would leave the
        // iterator invalid.
        ++it;
        // Sending comes before take_frame, which refuses to hand out a frame until the previous
        // answer is out.
        if (c.out_done < c.out.size() && !write_some(c)) {
          drop(id, closed);
          continue;
        }
        if (auto frame = take_frame(c)) {
          deliveries.push_back(Delivery{Responder(self, id, c.peer, c.request), std::move(*frame)});
        }
        // Sends the reply for an oversized frame, which take_frame may just have queued.
        if (c.out_done < c.out.size() && !write_some(c)) {
          drop(id, closed);
          continue;
        }
        if (c.awaiting || c.closing || !partial_frame(c)) {
          c.partial_since.reset();
        } else if (!c.partial_since) {
          // Set once and not renewed by further bytes, so a client that trickles in a frame still
          // has frame_limit for the whole of it. The time the handler takes is not counted.
          c.partial_since = now;
        }
        const bool flushed = c.out_done >= c.out.size();
        const bool too_slow =
            (c.partial_since && now - *c.partial_since > options.frame_limit) ||
            (!flushed && c.unsent_since && now - *c.unsent_since > options.frame_limit);
        // A connection whose frame is with the handler is exempt from the idle limit, however long
        // the answer takes.
        if ((c.closing && flushed) || too_slow ||
            (!c.awaiting && now - c.last_progress > options.idle_limit)) {
          drop(id, closed);
        }
      }
    }
    // The mutex is free here because a handler may reply at once, which locks it. Handlers run on
    // this thread, so a slow one delays every connection; it can keep the Responder and answer
    // later.
    for (auto& d : deliveries) {
      if (handlers.on_frame) {
        handlers.on_frame(d.responder, std::move(d.payload));
      } else {
        // Without a handler nobody would answer, and the connection would stay awaiting.
        d.responder.close();
      }
    }
    if (handlers.on_close) {
      for (auto id : closed) handlers.on_close(id);
    }
  }
}

std::expected<std::unique_ptr<Listener>, std::string> Listener::start(ListenerOptions options,
                                                                      ListenerHandlers handlers) {
  sockaddr_un addr{};
  if (!fill_address(options.socket_path, addr)) {
    return std::unexpected("socket path too long: " + options.socket_path.string());
  }
  // The length field has four bytes, so a larger limit could never be reached.
  if (options.max_frame > 0xffffffffu) options.max_frame = 0xffffffffu;
  auto folder = private_folder(options.socket_path.parent_path());
  if (!folder) return std::unexpected(folder.error());

  auto state = std::make_shared<ListenerState>();
  state->options = std::move(options);
  state->handlers = std::move(handlers);
  // `options` has been moved from by now, so the path is read from the state.
  const auto& path = state->options.socket_path;

  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISSOCK(st.st_mode)) {
      // A program still answering there keeps it; a leftover goes.
      const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // A socket file left behind by a program that has ended refuses the connection, which tells
      // it from one in use.
      const bool live =
          probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      if (probe >= 0) ::close(probe);
      if (live) return std::unexpected("another program is listening on " + path.string());
    }
    // bind fails if the name exists, so it has to be gone before then.
    if (::unlink(path.c_str()) != 0) {
      return std::unexpected("cannot replace " + path.string() + ": " + errno_text(errno));
    }
  }

  state->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state->wake_fd < 0) return std::unexpected("eventfd: " + errno_text(errno));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected("socket: " + errno_text(errno));
  // The folder is closed to others already; the mode is set before anyone may connect.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // close may change errno, so the value is saved for the message.
    const int err = errno;
    ::close(fd);
    return std::unexpected("cannot bind " + path.string() + ": " + errno_text(err));
  }
  // lstat records which file bind created, so that ~Listener can recognise it.
  if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &st) != 0 ||
      ::listen(fd, 128) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return std::unexpected("cannot listen on " + path.string() + ": " + errno_text(err));
  }
  state->listen_fd = fd;
  state->dev = st.st_dev;
  state->ino = st.st_ino;
  // Made before the thread, so if std::thread throws, ~Listener closes the socket and removes its
  // file.
  std::unique_ptr<Listener> listener(new Listener(state));
  state->thread = std::thread([raw = state.get(), weak = std::weak_ptr(state)] {
    auto self = weak.lock();
    if (self) raw->run(self);
  });
  return listener;
}

// The flag is set before the wake, so the thread sees it when poll returns. This must not run
// inside a handler called by that thread, which would then be joining itself.
Listener::~Listener() {
  {
    std::lock_guard lk(state_->mu);
    state_->stopping = true;
  }
  state_->wake();
  if (state_->thread.joinable()) state_->thread.join();
  std::vector<std::uint64_t> closed;
  {
    // The thread has ended, but Responders may still be in use on others, so the lock is needed.
    // With conns empty, their replies return false.
    std::lock_guard lk(state_->mu);
    for (auto& [id, c] : state_->conns) {
      ::close(c.fd);
      closed.push_back(id);
    }
    state_->conns.clear();
  }
  ::close(state_->listen_fd);
  // Only our own socket file: another instance may have put its own there since.
  struct stat st {};
  const auto& path = state_->options.socket_path;
  if (::lstat(path.c_str(), &st) == 0 && st.st_dev == state_->dev && st.st_ino == state_->ino) {
    ::unlink(path.c_str());
  }
  // These calls come on the thread destroying the listener, after the mutex is released.
  if (state_->handlers.on_close) {
    for (auto id : closed) state_->handlers.on_close(id);
  }
}

const std::filesystem::path& Listener::path() const noexcept {
  return state_->options.socket_path;
}

std::size_t Listener::connections() const {
  std::lock_guard lk(state_->mu);
  return state_->conns.size();
}

std::expected<FrameClient, std::string> FrameClient::connect(const std::filesystem::path& socket) {
  sockaddr_un addr{};
  if (!fill_address(socket, addr)) return std::unexpected("socket path too long");
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected("socket: " + errno_text(errno));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(errno_text(err));
  }
  return FrameClient(fd);
}

FrameClient::~FrameClient() {
  if (fd_ >= 0) ::close(fd_);
}

// Blocks until the whole frame is handed to the socket. After false, part of it may have been
// sent, so the connection cannot carry another frame.
bool FrameClient::send(std::span<const std::uint8_t> payload) {
  crypto::SecretBytes frame;
  append_frame(frame, payload);
  std::size_t done = 0;
  while (done < frame.size()) {
    const ssize_t n = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Returns nothing if the peer closes, reading fails or the length exceeds max_frame; in the last
// case the body stays unread, so the next bytes are not a header. An empty frame gives an empty
// payload instead.
std::optional<crypto::SecretBytes> FrameClient::receive(std::size_t max_frame) {
  auto read_exact = [this](std::uint8_t* p, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
      const ssize_t r = ::recv(fd_, p + done, n - done, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      done += static_cast<std::size_t>(r);
    }
    return true;
  };
  std::uint8_t head[4];
  if (!read_exact(head, 4)) return std::nullopt;
  const std::size_t len = frame_length(head);
  if (len > max_frame) return std::nullopt;
  // Allocated only after the length check, so a header alone cannot demand more than max_frame
  // bytes.
  crypto::SecretBytes payload(len);
  if (!read_exact(payload.data(), len)) return std::nullopt;
  return payload;
}

}  // namespace wf::app::local
