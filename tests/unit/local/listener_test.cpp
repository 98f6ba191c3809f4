#include "wf/app/listener.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "../fsio/temp_dir.hpp"

namespace {

namespace local = wf::app::local;
namespace fs = std::filesystem;
using wf::crypto::SecretBytes;

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}
std::string text(const SecretBytes& b) {
  return {b.begin(), b.end()};
}

// Answers every frame with "echo:" and the payload.
local::ListenerHandlers echo() {
  local::ListenerHandlers h;
  h.on_frame = [](local::Responder r, SecretBytes payload) {
    auto out = bytes("echo:");
    out.insert(out.end(), payload.begin(), payload.end());
    r.reply(out);
  };
  return h;
}

class ListenerTest : public ::testing::Test {
 protected:
  fs::path folder() const { return dir_ / "wrenfold"; }
  local::ListenerOptions options(std::size_t max_frame = 1024) const {
    local::ListenerOptions o;
    o.socket_path = folder() / "test.sock";
    o.max_frame = max_frame;
    return o;
  }
  std::unique_ptr<local::Listener> start(local::ListenerOptions o, local::ListenerHandlers h) {
    auto l = local::Listener::start(std::move(o), std::move(h));
    EXPECT_TRUE(l.has_value()) << (l ? "" : l.error());
    return l ? std::move(*l) : nullptr;
  }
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
  for (std::string_view s : {"one", "", "three"}) local::append_frame(batch, bytes(s));
  ASSERT_EQ(::send(c.fd(), batch.data(), batch.size(), 0), static_cast<ssize_t>(batch.size()));
  for (std::string_view s : {"echo:one", "echo:", "echo:three"}) {
    auto got = c.receive(1024);
    ASSERT_TRUE(got);
    EXPECT_EQ(text(*got), s);
  }
  const local::Peer peer = seen.get_future().get();
  EXPECT_EQ(peer.pid, ::getpid());
  EXPECT_EQ(peer.uid, ::geteuid());
  EXPECT_EQ(peer.exe, fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(peer.session, ::getsid(0));
}

TEST_F(ListenerTest, AnswersLaterFromAnotherThread) {
  std::promise<local::Responder> held;
  local::ListenerHandlers h;
  h.on_frame = [&](local::Responder r, SecretBytes) { held.set_value(std::move(r)); };
  auto l = start(options(), h);
  ASSERT_TRUE(l);
  auto c = client();
  ASSERT_TRUE(c.send(bytes("wait")));
  local::Responder r = held.get_future().get();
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
    if (c.root_only && ::geteuid() != 0) continue;
    const fs::path p = dir_ / (std::string("f-") + c.name);
    c.make(p);
    EXPECT_FALSE(local::private_folder(p).has_value());
    local::ListenerOptions o;
    o.socket_path = p / "s.sock";
    EXPECT_FALSE(local::Listener::start(o, echo()).has_value());
  }
  // A folder of ours that others may enter is closed to them.
  const fs::path open = dir_ / "open";
  fs::create_directory(open);
  ::chmod(open.c_str(), 0755);
  ASSERT_TRUE(local::private_folder(open).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(open.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ListenerTest, ReplacesAStaleSocketButNotALiveOne) {
  {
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
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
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
  for (int i = 0; i < 1000; ++i) {
    auto c = local::FrameClient::connect(l->path());
    if (c) crowd.push_back(std::move(*c));
  }
  int served = 0, refused = 0;
  for (auto& c : crowd) {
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
  for (int attempt = 0; attempt < 200 && !answered; ++attempt) {
    auto c = local::FrameClient::connect(l->path());
    ASSERT_TRUE(c);
    if (c->send(bytes("again"))) answered = c->receive(64).has_value();
    if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(answered);
}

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

}  // namespace
