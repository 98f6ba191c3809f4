/*
 * Drives the local frame listener over real Unix sockets, with the test process as server and, in
 * most tests, as client too. A fixture gives each test its own temporary folder; the test starts a
 * listener there with chosen limits and handlers, connects clients and judges it by the replies,
 * closed connections and files it sees. Handlers get a responder and a payload and may answer at
 * once or keep the responder for later. The timing tests rely on their sleeps lying well clear of
 * the limits they set, so change both together. The last tests check how processes and terminals
 * are described, without a socket.
 */
#include "wf/app/listener.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "../fsio/temp_dir.hpp"

namespace {

namespace local = wf::app::local;
namespace fs = std::filesystem;
using wf::crypto::SecretBytes;

// A string literal passed here ends at its first zero byte, so tests that need zero bytes on the
// wire call ::send with an explicit length instead.
std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}
std::string text(const SecretBytes& b) {
  return {b.begin(), b.end()};
}

// Answers every frame with "echo:" and the payload.
local::ListenerHandlers echo() {
  // The reply is five bytes longer than the payload: an empty frame is answered with "echo:" and a
  // 16-byte one with 21 bytes.
  local::ListenerHandlers h;
  h.on_frame = [](local::Responder r, SecretBytes payload) {
    auto out = bytes("echo:");
    out.insert(out.end(), payload.begin(), payload.end());
    r.reply(out);
  };
  return h;
}

// The temporary folder belongs to the fixture, so it outlives the listeners and clients that a
// test body keeps as locals.
class ListenerTest : public ::testing::Test {
 protected:
  // The fixture does not create this folder. Starting the listener does, which is why the first
  // test can check its mode as well as the socket's.
  fs::path folder() const { return dir_ / "wrenfold"; }
  local::ListenerOptions options(std::size_t max_frame = 1024) const {
    local::ListenerOptions o;
    o.socket_path = folder() / "test.sock";
    o.max_frame = max_frame;
    return o;
  }
  // A failed start is recorded with its error text but does not stop the test. The caller gets a
  // null pointer and has to assert on it before use.
  std::unique_ptr<local::Listener> start(local::ListenerOptions o, local::ListenerHandlers h) {
    auto l = local::Listener::start(std::move(o), std::move(h));
    EXPECT_TRUE(l.has_value()) << (l ? "" : l.error());
    return l ? std::move(*l) : nullptr;
  }
  // A successful connect shows only that the kernel queued the connection. Whether the listener
  // keeps it or closes it at once shows in a later send or receive.
  local::FrameClient client() {
    auto c = local::FrameClient::connect(folder() / "test.sock");
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }
  wf::testutil::TempDir dir_;
};

TEST_F(ListenerTest, AnswersFramesInOrderAndDescribesThePeer) {
  std::promise<local::Peer> seen;
  auto handlers = echo();
  std::once_flag once;
  // The capture copies the echo handler before the assignment replaces it, so the wrapper calls
  // the old handler and not itself. Three frames reach it, and a promise throws when set a second
  // time, hence the once_flag.
  handlers.on_frame = [&, inner = handlers.on_frame](local::Responder r, SecretBytes p) {
    std::call_once(once, [&] { seen.set_value(r.peer()); });
    inner(std::move(r), std::move(p));
  };
  auto l = start(options(), handlers);
  ASSERT_TRUE(l);
  struct stat st {};
  ASSERT_EQ(::stat(l->path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto c = client();
  // Several requests in one write: each is answered, in order.
  SecretBytes batch;
  // Each frame is a four-byte length and its payload, so the batch is 4+3, 4+0 and 4+5 bytes, 20
  // in all. The empty payload is a valid frame and gets an answer of its own.
  for (std::string_view s : {"one", "", "three"}) local::append_frame(batch, bytes(s));
  ASSERT_EQ(::send(c.fd(), batch.data(), batch.size(), 0), static_cast<ssize_t>(batch.size()));
  for (std::string_view s : {"echo:one", "echo:", "echo:three"}) {
    auto got = c.receive(1024);
    ASSERT_TRUE(got);
    EXPECT_EQ(text(*got), s);
  }
  // Client and listener share one process here, so each field of the peer can be compared with
  // what this process knows about itself.
  const local::Peer peer = seen.get_future().get();
  EXPECT_EQ(peer.pid, ::getpid());
  EXPECT_EQ(peer.uid, ::geteuid());
  EXPECT_EQ(peer.exe, fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(peer.session, ::getsid(0));
  // The start time, as /proc/self/stat's 22nd field says it.
  std::ifstream stat("/proc/self/stat");
  std::string line;
  std::getline(stat, line);
  // The second field is the program name in parentheses and may itself hold spaces or a ')'.
  // Cutting after the last ')' and skipping the space makes the first word read field 3.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  // The count starts at 3 to match, so after 20 words `field` holds the 22nd. The body is empty
  // because the condition does the reading.
  for (int i = 3; i <= 22 && rest >> field; ++i) {
  }
  EXPECT_EQ(peer.start_time, std::stoull(field));
  EXPECT_NE(peer.start_time, 0u);
}

TEST_F(ListenerTest, AnswersLaterFromAnotherThread) {
  std::promise<local::Responder> held;
  local::ListenerHandlers h;
  // Moving the responder out lets the handler return with the request still open; the connection
  // has to stay up until somebody answers.
  h.on_frame = [&](local::Responder r, SecretBytes) { held.set_value(std::move(r)); };
  auto l = start(options(), h);
  ASSERT_TRUE(l);
  auto c = client();
  ASSERT_TRUE(c.send(bytes("wait")));
  local::Responder r = held.get_future().get();
  // The thread works on a copy of the responder, yet its second reply is refused, so the
  // one-answer rule belongs to the request. The join puts both replies before the receive below.
  std::thread([r] {
    EXPECT_TRUE(r.reply(bytes("later")));
    EXPECT_FALSE(r.reply(bytes("twice")));  // only the first answer counts
  }).join();
  auto got = c.receive(1024);
  ASSERT_TRUE(got);
  EXPECT_EQ(text(*got), "later");
  // An answer after the listener has gone does nothing.
  l.reset();
  EXPECT_FALSE(r.reply(bytes("gone")));
}

TEST_F(ListenerTest, OversizedFrameGetsItsReplyAndTheConnectionCloses) {
  auto o = options(16);
  o.oversize_reply = bytes("too large");
  auto l = start(o, echo());
  ASSERT_TRUE(l);
  auto c = client();
  // The limit counts the payload without its four-byte length: 17 is one over, and 16 passes
  // further down. It bounds incoming frames only, since the echo of those 16 bytes is 21 long and
  // still arrives.
  ASSERT_TRUE(c.send(bytes(std::string(17, 'x'))));
  auto got = c.receive(1024);
  ASSERT_TRUE(got);
  EXPECT_EQ(text(*got), "too large");
  EXPECT_FALSE(c.receive(1024));
  // A frame at the limit still passes on a fresh connection.
  auto d = client();
  ASSERT_TRUE(d.send(bytes(std::string(16, 'y'))));
  auto ok = d.receive(1024);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 21u);
}

TEST_F(ListenerTest, RefusesUnsafeFolders) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool root_only;
  };
  // The link points at the test's own folder, which exists, so following it would find a directory
  // of ours. The refusal has to come from looking at the link itself.
  const std::vector<Case> cases = {
      {"symlink", [&](const fs::path& p) { fs::create_directory_symlink(dir_.path(), p); }, false},
      {"file", [](const fs::path& p) { std::ofstream(p) << "x"; }, false},
      {"foreign owner",
       [](const fs::path& p) {
         fs::create_directory(p);
         ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Giving a folder to another user needs root, so this case is passed over in an ordinary run.
    if (c.root_only && ::geteuid() != 0) continue;
    const fs::path p = dir_ / (std::string("f-") + c.name);
    c.make(p);
    // The check is made twice: on the folder function alone, and through a full start with a
    // socket path inside that folder.
    EXPECT_FALSE(local::private_folder(p).has_value());
    local::ListenerOptions o;
    o.socket_path = p / "s.sock";
    EXPECT_FALSE(local::Listener::start(o, echo()).has_value());
  }
  // A folder of ours that others may enter is closed to them.
  const fs::path open = dir_ / "open";
  fs::create_directory(open);
  ::chmod(open.c_str(), 0755);
  // An owned folder with loose permissions is repaired, not refused: 0755 becomes 0700.
  ASSERT_TRUE(local::private_folder(open).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(open.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ListenerTest, ReplacesAStaleSocketButNotALiveOne) {
  {
    // The scope ends the first listener before the next part. While it lives, a second start on
    // the same path must fail and not take the socket over.
    auto first = start(options(), echo());
    ASSERT_TRUE(first);
    EXPECT_FALSE(local::Listener::start(options(), echo()).has_value());
  }
  // A socket file left behind by a program that died.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = (folder() / "test.sock").string();
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  // bind creates the socket file, and closing the descriptor leaves it on disk with nobody behind
  // it. The bind would fail if the file were still there, so its success also shows that the first
  // listener removed its own.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  auto again = start(options(), echo());
  ASSERT_TRUE(again);
  auto c = client();
  ASSERT_TRUE(c.send(bytes("x")));
  EXPECT_TRUE(c.receive(1024));
  again.reset();
  EXPECT_FALSE(fs::exists(folder() / "test.sock"));  // removed on the way down
}

TEST_F(ListenerTest, ClosesAnotherUsersConnectionUnanswered) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to take a second uid";
  // Atomic because the handler counts on the listener's side while the test body reads the value.
  std::atomic<int> frames = 0;
  local::ListenerHandlers h = echo();
  h.on_frame = [&, inner = h.on_frame](local::Responder r, SecretBytes p) {
    ++frames;
    inner(std::move(r), std::move(p));
  };
  auto l = start(options(), h);
  ASSERT_TRUE(l);
  // Open the way to the socket so that only the peer check stands between.
  ::chmod(dir_.path().c_str(), 0711);
  ::chmod(folder().c_str(), 0711);
  ::chmod(l->path().c_str(), 0666);
  // The listener stays in the parent, because only the forking thread exists in the child. The
  // child leaves through _exit so that it runs none of the parent's cleanup, and its exit code
  // tells what happened: 10 no change of user, 11 no connection, 12 an answer, 0 closed
  // unanswered.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group has to change first: once the uid is no longer root's, setgid would be refused.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    auto c = local::FrameClient::connect(folder() / "test.sock");
    if (!c) ::_exit(11);
    c->send(bytes("hello"));
    ::_exit(c->receive(1024) ? 12 : 0);  // closed without an answer
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(frames.load(), 0);
  auto c = client();  // the owner is still served
  ASSERT_TRUE(c.send(bytes("x")));
  EXPECT_TRUE(c.receive(1024));
}

TEST_F(ListenerTest, ManyConnectionsAndStalledClientsDoNotStopOthers) {
  auto o = options(1u << 20);
  o.max_connections = 64;
  // One process plays every client here; nobody makes room for a newcomer.
  o.max_per_process = 10000;
  o.reclaim_after = std::chrono::hours(1);
  local::ListenerHandlers h;
  h.on_frame = [](local::Responder r, SecretBytes p) {
    // "big" asks for an answer far larger than a socket buffer.
    if (text(p) == "big") {
      r.reply(std::vector<std::uint8_t>(1u << 20, 'b'));
    } else {
      r.reply(p);
    }
  };
  auto l = start(o, h);
  ASSERT_TRUE(l);
  // A client that asks for a large answer and never reads it.
  auto stalled = client();
  ASSERT_TRUE(stalled.send(bytes("big")));
  // A client that sends half a length and nothing more.
  auto silent = client();
  ASSERT_EQ(::send(silent.fd(), "\0\0", 2, 0), 2);
  // A thousand more; those beyond the limit are closed at once.
  std::vector<local::FrameClient> crowd;
  // Connections past the limit may still connect here and find themselves closed later, so being
  // refused is judged in the next loop and not by connect.
  for (int i = 0; i < 1000; ++i) {
    auto c = local::FrameClient::connect(l->path());
    if (c) crowd.push_back(std::move(*c));
  }
  int served = 0, refused = 0;
  for (auto& c : crowd) {
    // A connection closed by the listener may show it on the send or only on the receive,
    // depending on timing, so both count as refused. A failed connect is not counted, so the
    // totals of 62 and 938 also require all thousand to have connected.
    if (!c.send(bytes("ping"))) {
      ++refused;
      continue;
    }
    if (auto got = c.receive(64)) {
      EXPECT_EQ(text(*got), "ping");
      ++served;
    } else {
      ++refused;
    }
  }
  EXPECT_EQ(served, 62);  // 64 less the stalled and the silent one
  EXPECT_EQ(refused, 1000 - 62);
  crowd.clear();
  // Once the crowd has gone, a newcomer is served while the stalled two remain.
  bool answered = false;
  // The listener learns of the closed crowd in its own time, so early attempts may still be turned
  // away. 200 tries with 10 ms between them allow about two seconds.
  for (int attempt = 0; attempt < 200 && !answered; ++attempt) {
    auto c = local::FrameClient::connect(l->path());
    ASSERT_TRUE(c);
    if (c->send(bytes("again"))) answered = c->receive(64).has_value();
    if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(answered);
}

// Whether the listener has closed the client's connection within `within`.
bool closed_within(const local::FrameClient& c, std::chrono::milliseconds within) {
  // The time is split into whole seconds and microseconds: 1500 ms becomes 1 s and 500000 us. The
  // timeout stays on the socket after the call.
  timeval tv{static_cast<time_t>(within.count() / 1000),
             static_cast<suseconds_t>((within.count() % 1000) * 1000)};
  ::setsockopt(c.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char b;
  const ssize_t n = ::recv(c.fd(), &b, 1, 0);
  // End of file and a reset both mean closed; a reset can come when the listener closes with
  // unread input. A timeout or a received byte gives false.
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

TEST_F(ListenerTest, AStartedFrameMustFinishAndBytesAloneAreNoActivity) {
  auto o = options();
  o.frame_limit = std::chrono::milliseconds(300);
  o.idle_limit = std::chrono::milliseconds(800);
  auto l = start(o, echo());
  ASSERT_TRUE(l);
  struct Case {
    const char* name;
    std::function<void(local::FrameClient&)> act;  // runs for about a second
    bool closed;
  };
  // Two bytes of a length already start a frame. The second case announces 16 bytes (0x10) and
  // sends three; its literal is split because "\x10abc" would read a, b and c as further hex
  // digits.
  const Case cases[] = {
      {"half a length", [](local::FrameClient& c) { ::send(c.fd(), "\0\0", 2, 0); }, true},
      {"a frame never finished",
       [](local::FrameClient& c) {
         ::send(c.fd(),
                "\0\0\0\x10"
                "abc",
                7, 0);
       },
       true},
      {"one byte every 100 ms",
       [](local::FrameClient& c) {
         const char header[4] = {0, 0, 0x7f, 0};
         // Twelve bytes at 100 ms apart take 1.2 s, past both limits, with the length first and
         // filler after it. The listener may close midway, so MSG_NOSIGNAL keeps a late send from
         // killing the test with SIGPIPE.
         for (int i = 0; i < 12; ++i) {
           ::send(c.fd(), i < 4 ? &header[i] : "x", 1, MSG_NOSIGNAL);
           std::this_thread::sleep_for(std::chrono::milliseconds(100));
         }
       },
       true},
      {"whole frames every 200 ms",
       [](local::FrameClient& c) {
         // Six exchanges also take about 1.2 s, longer than the 800 ms idle limit, but the gap
         // between whole frames is only 200 ms. Each exchange has to restart the idle time.
         for (int i = 0; i < 6; ++i) {
           ASSERT_TRUE(c.send(bytes("ping")));
           ASSERT_TRUE(c.receive(64));
           std::this_thread::sleep_for(std::chrono::milliseconds(200));
         }
       },
       false},
  };
  for (const auto& c : cases) {
    auto client_conn = client();
    c.act(client_conn);
    if (c.closed) {
      EXPECT_TRUE(closed_within(client_conn, std::chrono::seconds(2))) << c.name;
    } else {
      EXPECT_TRUE(client_conn.send(bytes("still")) && client_conn.receive(64)) << c.name;
    }
  }
}

// An answer the client does not take holds its slot no longer than a frame
// may take to arrive, and one taken a little at a time no longer than the
// idle limit: only a whole answer read counts as activity.
TEST_F(ListenerTest, AClientThatDoesNotReadItsAnswerIsClosed) {
  constexpr std::size_t kBig = 1u << 20;
  local::ListenerHandlers h;
  h.on_frame = [](local::Responder r, SecretBytes) {
    r.reply(std::vector<std::uint8_t>(kBig, 'b'));
  };
  // Whether the connection ends before the whole answer has come.
  auto ends_early = [](local::FrameClient& c, std::chrono::milliseconds pause) {
    timeval tv{3, 0};
    ::setsockopt(c.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::vector<char> buf(64 * 1024);
    std::size_t got = 0;
    // The four extra bytes are the frame's length. A buffer of 64 KiB needs at least 17 reads for
    // the whole, so pauses of 200 ms stretch it beyond three seconds, far past the 800 ms idle
    // limit.
    while (got < kBig + 4) {
      const ssize_t n = ::recv(c.fd(), buf.data(), buf.size(), 0);
      if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
      // Three seconds of silence on an open connection count as not closed, so a listener that
      // merely stalls fails the cases that want a close.
      if (n < 0) return false;
      got += static_cast<std::size_t>(n);
      std::this_thread::sleep_for(pause);
    }
    return false;
  };
  struct Case {
    const char* name;
    std::chrono::milliseconds idle_limit;
    // Whether the listener closed the connection.
    std::function<bool(local::FrameClient&, const local::Listener&)> closed;
    bool want_closed;
  };
  // With an idle limit of an hour, only the 300 ms frame limit can end the first case. It asks the
  // listener for its connection count, because reading from the socket would take the answer it is
  // meant to leave.
  const Case cases[] = {
      {"never reads", std::chrono::hours(1),
       [](local::FrameClient&, const local::Listener& l) {
         std::this_thread::sleep_for(std::chrono::milliseconds(1500));
         return l.connections() == 0;
       },
       true},
      {"reads a little every 200 ms", std::chrono::milliseconds(800),
       [&](local::FrameClient& c, const local::Listener&) {
         return ends_early(c, std::chrono::milliseconds(200));
       },
       true},
      {"reads at once", std::chrono::milliseconds(800),
       [&](local::FrameClient& c, const local::Listener&) {
         return ends_early(c, std::chrono::milliseconds(0));
       },
       false},
  };
  for (const Case& k : cases) {
    auto o = options(64);
    o.frame_limit = std::chrono::milliseconds(300);
    o.idle_limit = k.idle_limit;
    auto l = start(o, h);
    ASSERT_TRUE(l);
    auto c = client();
    ASSERT_TRUE(c.send(bytes("big")));
    EXPECT_EQ(k.closed(c, *l), k.want_closed) << k.name;
  }
}

TEST_F(ListenerTest, HalfSentConnectionsOfOthersNeverLockAClientOut) {
  auto o = options();
  o.max_connections = 4;
  o.max_per_process = 100;
  o.reclaim_after = std::chrono::milliseconds(100);
  // The handler refers to the mutex and the list, so both are declared before the listener and are
  // destroyed after it.
  std::mutex mu;
  std::vector<local::Responder> held;
  local::ListenerHandlers h;
  h.on_frame = [&](local::Responder r, SecretBytes p) {
    if (text(p) == "hold") {
      std::lock_guard lk(mu);
      held.push_back(std::move(r));
      return;
    }
    r.reply(p);
  };
  auto l = start(o, h);
  ASSERT_TRUE(l);
  // Every slot taken by connections that only wait: half a frame, or nothing.
  std::vector<local::FrameClient> waiting;
  // Two connections send one byte of a length and two send nothing. The 300 ms sleep then puts all
  // four past the 100 ms after which a waiting connection may lose its slot.
  for (int i = 0; i < 4; ++i) {
    waiting.push_back(client());
    if (i % 2 == 0) ::send(waiting.back().fd(), "\0", 1, 0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto honest = client();
  ASSERT_TRUE(honest.send(bytes("status")));
  auto got = honest.receive(64);
  ASSERT_TRUE(got);
  EXPECT_EQ(text(*got), "status");
  // Connections whose requests are in hand are never taken: a newcomer then waits outside.
  std::vector<local::FrameClient> busy;
  // Each newcomer needs a slot that a waiting connection still holds. The 150 ms pause lets its
  // request reach the handler and leaves the other waiting ones older than the reclaim time.
  for (int i = 0; i < 4; ++i) {
    busy.push_back(client());
    ASSERT_TRUE(busy.back().send(bytes("hold")));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  // Polls for up to about two seconds. The lock is dropped before each sleep, since the handler
  // needs it to add to the list.
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lk(mu);
      if (held.size() == 4) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    std::lock_guard lk(mu);
    ASSERT_EQ(held.size(), 4u);
  }
  auto late = client();
  EXPECT_TRUE(closed_within(late, std::chrono::seconds(2)));
  std::lock_guard lk(mu);
  // A reply that returns true shows the late client did not cost any of these connections its
  // slot.
  for (auto& r : held) EXPECT_TRUE(r.reply(bytes("done")));
}

TEST_F(ListenerTest, OneProcessHoldsAtMostItsShare) {
  auto o = options();
  o.max_per_process = 3;
  auto l = start(o, echo());
  ASSERT_TRUE(l);
  std::vector<local::FrameClient> mine;
  for (int i = 0; i < 3; ++i) mine.push_back(client());
  auto fourth = client();
  EXPECT_TRUE(closed_within(fourth, std::chrono::seconds(2)));
  for (auto& c : mine) {
    ASSERT_TRUE(c.send(bytes("x")));
    EXPECT_TRUE(c.receive(64));
  }
  // A child process is another process: it has its own share.
  const pid_t child = ::fork();
  if (child == 0) {
    auto c = local::FrameClient::connect(folder() / "test.sock");
    const bool ok = c && c->send(bytes("child")) && c->receive(64).has_value();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// CPU time this process has used, in milliseconds.
long cpu_ms() {
  // The figure covers all threads of the process, the listener's included. User and system time
  // are added: 1.9 s and 0.8 s give 1000 + 1700 = 2700 ms.
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000 +
         (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000;
}

TEST_F(ListenerTest, OutOfDescriptorsBacksOffAndAcceptsOnceOneFrees) {
  auto l = start(options(), echo());
  ASSERT_TRUE(l);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Every descriptor of this process taken, the last one by a client that then
  // waits in the backlog.
  const int base = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(base, 0);
  std::vector<int> filler{base};
  rlimit low = saved;
  // Lowering only the soft limit keeps the filling loop short and lets the saved value be put back
  // later without privileges.
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  for (;;) {
    const int fd = ::dup(base);
    if (fd < 0) break;
    filler.push_back(fd);
  }
  ASSERT_EQ(errno, EMFILE);
  ::close(filler.back());
  // Exactly one descriptor is free now, and the client's socket takes it. Its connect still
  // succeeds, as the kernel queues it, but the listener has none left with which to accept.
  filler.pop_back();
  auto waiting = client();
  ASSERT_TRUE(waiting.send(bytes("hello")));
  // The listener's thread is the only one at work here: it must not spin.
  const long before = cpu_ms();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long used = cpu_ms() - before;
  for (int fd : filler) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_LT(used, 200) << "ms of CPU in 2 s without descriptors";
  // The frame was sent before the connection was accepted and waited in the socket. The echo shows
  // that the listener tries again by itself once descriptors are free.
  auto got = waiting.receive(64);
  ASSERT_TRUE(got);
  EXPECT_EQ(text(*got), "echo:hello");
}

// The number holds the major in the bits above the low eight and the minor below. Pseudo-terminals
// go on across majors from 136, 256 to each, so major 137 with minor 1 is 256 + 1 = 257. On major
// 4 the serial ports begin at minor 64, so 65 is ttyS1.
TEST(TerminalName, FromDeviceNumbers) {
  struct Case {
    std::uint32_t nr;
    const char* name;
  } cases[] = {{0, ""},
               {(136u << 8) | 3, "/dev/pts/3"},
               {(137u << 8) | 1, "/dev/pts/257"},
               {(4u << 8) | 2, "/dev/tty2"},
               {(4u << 8) | 65, "/dev/ttyS1"}};
  for (const auto& c : cases) EXPECT_EQ(local::terminal_name(c.nr), c.name) << c.nr;
}

// A pid can be used again after its process ends, so the start time is what tells two holders of
// it apart. It must be the same on each call.
TEST(DescribeProcess, StartTimeNamesOneProcess) {
  const local::Peer self = local::describe_process(::getpid());
  ASSERT_NE(self.start_time, 0u);
  EXPECT_EQ(local::describe_process(::getpid()).start_time, self.start_time);
  // A parent started no later than its child.
  const local::Peer parent = local::describe_process(::getppid());
  ASSERT_NE(parent.start_time, 0u);
  // Equality is allowed because the time is counted in clock ticks, and parent and child may start
  // within the same one.
  EXPECT_LE(parent.start_time, self.start_time);
  // None of these names a single process. Zero and -1 have special meanings in other calls and
  // must not be taken for the caller here; the result is an empty description.
  for (pid_t none : {pid_t{0}, pid_t{-1}, std::numeric_limits<pid_t>::max()}) {
    const local::Peer p = local::describe_process(none);
    EXPECT_EQ(p.start_time, 0u) << none;
    EXPECT_EQ(p.exe, "") << none;
  }
}

}  // namespace
