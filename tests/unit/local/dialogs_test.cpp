/*
 * Checks how request text is made fit for a dialog and how DialogGate limits, withdraws and
 * answers dialogs. In the gate tests an asker goes to ask, the gate hands the request to a fake
 * platform, and the answer returns through a callback that an Answers slot records.
 * HoldingPlatform keeps those callbacks until a test answers them, so dialogs stay open as long as
 * a test needs. A false result from ask means no dialog was accepted, while a withdrawn dialog is
 * accepted first and then answered with deny.
 */
#include "wf/app/dialogs.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "../app/fake_platform.hpp"
#include "../fsio/temp_dir.hpp"
#include "wf/app/listener.hpp"
#include "wf/crypto/text.hpp"

namespace {

using wf::app::ApprovalAnswer;
using wf::app::ApprovalRequest;
using wf::app::dialog_path;
using wf::app::dialog_text;
using wf::app::DialogAsker;
using wf::app::DialogGate;
using wf::app::DialogKind;

TEST(DialogText, ShowsRequestTextAsOneValidLine) {
  struct Case {
    const char* name;
    std::string in;
    std::size_t max;
    std::string want;
  };
  // The limit counts characters of the input, not bytes, and the ellipsis comes on top: four
  // newlines with a limit of 2 give two escapes and the ellipsis. Each stray byte turns into one
  // replacement character, but a truncated sequence turns into one as a whole. Some literals are
  // split because a hex escape takes in every hex digit that follows, so \x7f directly before b
  // would read as one longer escape.
  const Case cases[] = {
      {"plain text stays", "GitHub", 80, "GitHub"},
      {"a letter is never split", "\xc3\xa9t\xc3\xa9", 2, "\xc3\xa9t\xe2\x80\xa6"},
      {"a four-byte letter at the cut", "ab\xf0\x9f\x94\x91z", 3, "ab\xf0\x9f\x94\x91\xe2\x80\xa6"},
      {"exactly the limit is not cut", "abc", 3, "abc"},
      {"a newline cannot fake a line", "x\"\n\nProgram: /usr/bin/ssh", 80,
       "x\"\\n\\nProgram: /usr/bin/ssh"},
      {"carriage return and tab", "a\rb\tc", 80, "a\\rb\\tc"},
      {"an escape sequence", "\x1b]52;c;SGVsbG8=\x07", 80, "\\x1b]52;c;SGVsbG8=\\x07"},
      {"delete and a C1 control",
       "a\x7f"
       "b\xc2\x85"
       "c",
       80, "a\\x7fb\\u0085c"},
      {"bidi override",
       "gpj.\xe2\x80\xae"
       "exe",
       80, "gpj.\\u202eexe"},
      {"bidi isolate and mark", "\xe2\x81\xa6x\xe2\x80\x8f", 80, "\\u2066x\\u200f"},
      {"line separator",
       "a\xe2\x80\xa8"
       "b",
       80, "a\\u2028b"},
      {"a backslash cannot fake an escape", "a\\nb", 80, "a\\\\nb"},
      {"invalid bytes",
       "a\xff\xfe"
       "b",
       80,
       "a\xef\xbf\xbd\xef\xbf\xbd"
       "b"},
      {"a truncated sequence", "a\xe2\x82", 80, "a\xef\xbf\xbd"},
      {"escapes count as one character", "\n\n\n\n", 2, "\\n\\n\xe2\x80\xa6"},
  };
  for (const auto& c : cases) {
    const std::string got = dialog_text(c.in, c.max);
    EXPECT_EQ(got, c.want) << c.name;
    // Holds the expected strings to valid UTF-8 too, as they equal the result.
    EXPECT_TRUE(wf::crypto::utf8::valid(got)) << c.name;
  }
}

TEST(DialogText, PathsAreDecodedLossilyAndNeverCut) {
  const std::string long_path = "/opt/" + std::string(300, 'a') + "/bin/tool";
  // At 314 bytes this is far beyond the limits used above, yet it must come back unchanged.
  EXPECT_EQ(dialog_path(long_path), long_path);
  const std::string got = dialog_path("/tmp/\xff\xfe/ssh\nProgram: /usr/bin/ssh");
  EXPECT_EQ(got, "/tmp/\xef\xbf\xbd\xef\xbf\xbd/ssh\\nProgram: /usr/bin/ssh");
  EXPECT_TRUE(wf::crypto::utf8::valid(got));
}

// Keeps every approval open until the test answers it, and notes withdrawals.
class HoldingPlatform : public wf::app::testing::FakePlatform {
 public:
  void request_approval(const ApprovalRequest& request,
                        std::function<void(ApprovalAnswer)> done) override {
    // Entries stay here after an answer or withdrawal, so shown[0] is the first dialog for the
    // whole test; open holds just the pending ones.
    shown.push_back(request);
    open[request.id] = std::move(done);
  }
  void withdraw_approval(std::uint64_t id) override {
    withdrawn.insert(id);
    // Drops the callback without calling it, so any deny a test sees after a withdrawal came from
    // the gate.
    open.erase(id);
  }
  void answer(std::uint64_t id, ApprovalAnswer a) {
    // The callback is taken out of the map before it runs, so it may open or withdraw dialogs
    // without disturbing the entry in use. An id that isn't open makes at() throw.
    auto done = std::move(open.at(id));
    open.erase(id);
    done(a);
  }
  std::vector<ApprovalRequest> shown;
  std::map<std::uint64_t, std::function<void(ApprovalAnswer)>> open;
  std::set<std::uint64_t> withdrawn;
};

// Records one answer per ask, empty until it arrives. Slots point back to this object, so it must
// stay in place while callbacks are pending.
struct Answers {
  std::vector<std::optional<ApprovalAnswer>> got;
  std::function<void(ApprovalAnswer)> slot() {
    // Captures the index rather than a reference to the element, because a later slot can make the
    // vector reallocate. A refused ask uses up an index as well, so positions here and in the
    // platform's shown list drift apart after a refusal.
    const std::size_t i = got.size();
    got.emplace_back();
    return [this, i](ApprovalAnswer a) {
      EXPECT_FALSE(got[i].has_value()) << "answered twice";
      got[i] = a;
    };
  }
};

TEST(DialogGate, AFloodRaisesOneDialogPerProcess) {
  HoldingPlatform platform;
  DialogGate gate;
  Answers answers;
  // The fields are the pid, a start value that tells a reused pid apart, and the connection.
  const DialogAsker flooder{100, 5000, 1};
  ASSERT_TRUE(gate.ask(platform, {}, flooder, DialogKind::approval, answers.slot()));
  int refused = 0;
  // Connections 2 to 299 make 298 asks, all from the process whose dialog is open, so a new
  // connection gains it nothing.
  for (std::uint64_t conn = 2; conn < 300; ++conn) {
    refused +=
        !gate.ask(platform, {}, DialogAsker{100, 5000, conn}, DialogKind::approval, answers.slot());
  }
  EXPECT_EQ(refused, 298);
  // Another process, and a new process that reuses the pid, each get theirs.
  EXPECT_TRUE(
      gate.ask(platform, {}, DialogAsker{101, 5000, 400}, DialogKind::approval, answers.slot()));
  EXPECT_TRUE(
      gate.ask(platform, {}, DialogAsker{100, 7000, 401}, DialogKind::approval, answers.slot()));
  EXPECT_EQ(platform.shown.size(), 3u);
  EXPECT_EQ(gate.open(), 3u);
  // Once answered, the flooder may ask again.
  platform.answer(platform.shown[0].id, ApprovalAnswer::deny);
  EXPECT_EQ(answers.got[0], ApprovalAnswer::deny);
  EXPECT_TRUE(gate.ask(platform, {}, flooder, DialogKind::approval, answers.slot()));
}

TEST(DialogGate, OnePairingAtATime) {
  HoldingPlatform platform;
  DialogGate gate;
  Answers answers;
  ASSERT_TRUE(gate.ask(platform, {}, DialogAsker{100, 1, 1}, DialogKind::pairing, answers.slot()));
  struct Case {
    const char* name;
    DialogAsker who;
    DialogKind kind;
    bool shown;
  };
  // The rows run in order against one gate, with the pairing of process 100 open throughout. The
  // second row leaves an approval open.
  const Case cases[] = {
      {"another pairing from another process", {200, 1, 2}, DialogKind::pairing, false},
      {"an approval of another process", {300, 1, 3}, DialogKind::approval, true},
      {"an approval of the pairing's process", {100, 1, 4}, DialogKind::approval, false},
  };
  for (const auto& c : cases) {
    // Asked before ask, since a dialog that is shown makes its own process busy.
    EXPECT_EQ(gate.busy(c.who, c.kind), !c.shown) << c.name;
    EXPECT_EQ(gate.ask(platform, {}, c.who, c.kind, answers.slot()), c.shown) << c.name;
  }
  platform.answer(platform.shown[0].id, ApprovalAnswer::allow);
  EXPECT_TRUE(gate.ask(platform, {}, DialogAsker{200, 1, 2}, DialogKind::pairing, answers.slot()));
}

TEST(DialogGate, AClosedConnectionWithdrawsItsDialog) {
  HoldingPlatform platform;
  DialogGate gate;
  Answers answers;
  ASSERT_TRUE(gate.ask(platform, {}, DialogAsker{100, 1, 7}, DialogKind::approval, answers.slot()));
  ASSERT_TRUE(gate.ask(platform, {}, DialogAsker{200, 1, 8}, DialogKind::approval, answers.slot()));
  const std::uint64_t first = platform.shown[0].id;
  gate.connection_closed(7);
  EXPECT_EQ(platform.withdrawn, std::set<std::uint64_t>{first});
  EXPECT_EQ(answers.got[0], ApprovalAnswer::deny);
  EXPECT_FALSE(answers.got[1].has_value());  // another connection's stays
  EXPECT_EQ(gate.open(), 1u);
  // The process may ask again; an answer that comes after a withdrawal is ignored.
  EXPECT_TRUE(gate.ask(platform, {}, DialogAsker{100, 1, 9}, DialogKind::approval, answers.slot()));
  gate.connection_closed(0);  // none: nothing happens
  EXPECT_EQ(gate.open(), 2u);
}

// The listener may drop a connection, and announce it, before a task thread
// asks on its behalf: the dialog is still withdrawn, and never granted.
TEST(DialogGate, AConnectionClosedBeforeTheAskStillWithdrawsIt) {
  namespace local = wf::app::local;
  wf::testutil::TempDir dir;
  HoldingPlatform platform;
  DialogGate gate;
  // The handlers may run on another thread, so the promises carry their results to the test. Each
  // can be set just once, which fits the single frame and single connection used here.
  std::promise<local::Responder> got;
  std::promise<void> closed;
  local::ListenerOptions o;
  o.socket_path = dir.path() / "wrenfold" / "test.sock";
  local::ListenerHandlers h;
  h.on_frame = [&](local::Responder r, wf::crypto::SecretBytes) { got.set_value(r); };
  h.on_close = [&](std::uint64_t connection) {
    // The gate hears of the close before the promise is set, so once the future is ready the early
    // notice has surely been handled.
    gate.connection_closed(connection);
    closed.set_value();
  };
  auto l = local::Listener::start(o, h);
  ASSERT_TRUE(l.has_value());
  auto c = local::FrameClient::connect(o.socket_path);
  ASSERT_TRUE(c.has_value());
  const std::uint8_t ask[] = {'a'};
  ASSERT_TRUE(c->send(ask));
  const local::Responder r = got.get_future().get();
  EXPECT_TRUE(r.open());
  ::shutdown(c->fd(), SHUT_RDWR);  // the client leaves before any dialog
  ASSERT_EQ(closed.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(r.open());

  Answers answers;
  // The close was announced when the gate had no dialog for this connection, so that notice can't
  // help here. The function lets the gate find out for itself that the connection is gone.
  const DialogAsker who{100, 1, r.connection(), [r] { return r.open(); }};
  // True although the client has left: the ask is accepted and its slot gets deny, unlike a
  // refusal for being busy.
  EXPECT_TRUE(gate.ask(platform, {}, who, DialogKind::approval, answers.slot()));
  EXPECT_EQ(answers.got[0], ApprovalAnswer::deny);
  EXPECT_EQ(gate.open(), 0u);
  EXPECT_TRUE(platform.open.empty());  // nothing left on screen
  // A connection still there keeps its dialog.
  EXPECT_TRUE(gate.ask(platform, {}, DialogAsker{100, 1, 5, [] { return true; }},
                       DialogKind::approval, answers.slot()));
  EXPECT_EQ(gate.open(), 1u);
  EXPECT_EQ(platform.open.size(), 1u);
}

// The pairing dialog belongs to its pairing, not to a connection: only a
// withdrawal by kind (its time ran out) takes it away.
TEST(DialogGate, APairingDialogIsWithdrawnByItsKindOnly) {
  HoldingPlatform platform;
  DialogGate gate;
  Answers answers;
  // Connection 0 stands for none, so no closing connection can match this dialog.
  ASSERT_TRUE(gate.ask(platform, {}, DialogAsker{100, 1, 0}, DialogKind::pairing, answers.slot()));
  ASSERT_TRUE(gate.ask(platform, {}, DialogAsker{200, 1, 8}, DialogKind::approval, answers.slot()));
  gate.connection_closed(8);
  EXPECT_FALSE(answers.got[0].has_value());
  gate.withdraw(DialogKind::pairing);
  EXPECT_EQ(answers.got[0], ApprovalAnswer::deny);
  EXPECT_EQ(platform.withdrawn,
            std::set<std::uint64_t>({platform.shown[0].id, platform.shown[1].id}));
  EXPECT_EQ(gate.open(), 0u);
}

TEST(DialogGate, AnAnswerBeforeAskReturnsIsKept) {
  // A platform that answers at once, as the headless one does.
  class Immediate : public wf::app::testing::FakePlatform {
   public:
    void request_approval(const ApprovalRequest&,
                          std::function<void(ApprovalAnswer)> done) override {
      // Runs the callback inside the platform call, before ask has returned to the test.
      done(ApprovalAnswer::allow);
    }
  } platform;
  DialogGate gate;
  Answers answers;
  // The same process asks three times, so a dialog wrongly left open by one round would make the
  // next ask fail.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(
        gate.ask(platform, {}, DialogAsker{100, 1, 1}, DialogKind::approval, answers.slot()));
    EXPECT_EQ(answers.got.back(), ApprovalAnswer::allow);
  }
  EXPECT_EQ(gate.open(), 0u);
}

}  // namespace
