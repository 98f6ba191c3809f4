/*
 * Checks the SSH agent's message handling and the rule for when an earlier approval covers a new
 * requester. handle reads one message, a type byte followed by its fields, asks a KeySource for
 * identities or a signature, and gives its answer to a callback that may run after handle has
 * returned. FakeKeys plays the source and records each sign request, so the tests can tell a
 * refusal made by the handler from one made by the source. Messages are built by hand with the SSH
 * wire helpers, which put a four-byte length before each string.
 */
#include "agent/protocol.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "wf/crypto/ssh_wire.hpp"

namespace wf::app::agent {
namespace {

using crypto::ssh::put_string;
using crypto::ssh::put_u32;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

// Offers a fixed list; answers sign requests as scripted, remembering them.
class FakeKeys : public KeySource {
 public:
  std::vector<Identity> ids;
  bool approve = true;
  bool answer_later = false;
  std::vector<SignRequest> asked;
  std::function<void(std::optional<Bytes>)> pending;

  // Reads ids afresh on each call, so a test can imitate a lock by clearing the list.
  std::vector<Identity> identities() override { return ids; }
  void sign(SignRequest req, const Requester& who,
            std::function<void(std::optional<Bytes>)> done) override {
    EXPECT_EQ(who.program, "/usr/bin/ssh");
    // Recorded before approve is looked at, so declined requests are counted in asked as well.
    asked.push_back(req);
    std::optional<Bytes> sig;
    // The fake signature contains the data, so signing "session" gives "sig:session" and shows
    // that the right bytes were passed on.
    if (approve) sig = bytes_of("sig:" + std::string(req.data.begin(), req.data.end()));
    if (answer_later) {
      // The answer is fixed now and its argument is ignored: calling pending with nullopt still
      // delivers sig. done is copied because it has to outlive this call.
      pending = [done, sig](std::optional<Bytes>) { done(sig); };
      return;
    }
    done(sig);
  }
};

// Returns the answer given before handle returns, or nothing if there was none. The callback
// refers to locals of this function, so it must not be used with answer_later.
std::optional<Bytes> run(FakeKeys& keys, const Bytes& msg) {
  std::optional<Bytes> out;
  int calls = 0;
  handle(msg, Requester{"/usr/bin/ssh", "/dev/pts/1"}, keys, [&](Bytes b) {
    ++calls;
    out = std::move(b);
  });
  EXPECT_LE(calls, 1);
  return out;
}

// The layout is a type byte, the key blob, the data and four bytes of flags. Blob "k", data "d"
// and flags 0 make 1 + 5 + 5 + 4 = 15 bytes.
Bytes sign_request(const Bytes& blob, std::string_view data, std::uint32_t flags) {
  Bytes m{kSignRequest};
  put_string(m, blob);
  put_string(m, data);
  put_u32(m, flags);
  return m;
}

const Bytes kFailureMsg{kFailure};

TEST(AgentProtocol, ListsOfferedKeysInWireForm) {
  FakeKeys keys;
  keys.ids = {{bytes_of("blob-one"), "laptop"}, {bytes_of("blob-two"), ""}};
  // The four bytes after the type are the number of keys, high byte first; a blob and a comment
  // follow for each key, and an empty comment is still written as a string of length 0.
  Bytes want{kIdentitiesAnswer, 0, 0, 0, 2};
  put_string(want, std::string_view("blob-one"));
  put_string(want, std::string_view("laptop"));
  put_string(want, std::string_view("blob-two"));
  put_string(want, std::string_view(""));
  EXPECT_EQ(run(keys, {kRequestIdentities}), want);
  keys.ids.clear();
  // Having no keys is answered with an empty list, not with a failure.
  EXPECT_EQ(run(keys, {kRequestIdentities}), (Bytes{kIdentitiesAnswer, 0, 0, 0, 0}));
}

TEST(AgentProtocol, SignsOnlyOfferedKeysAfterApproval) {
  FakeKeys keys;
  keys.ids = {{bytes_of("blob-one"), "laptop"}};

  Bytes want{kSignResponse};
  put_string(want, std::string_view("sig:session"));
  EXPECT_EQ(run(keys, sign_request(bytes_of("blob-one"), "session", 4)), want);
  ASSERT_EQ(keys.asked.size(), 1u);
  // The flags reach the key source unchanged.
  EXPECT_EQ(keys.asked[0].flags, 4u);

  // A key that is not offered is refused without asking anyone.
  EXPECT_EQ(run(keys, sign_request(bytes_of("blob-two"), "session", 0)), kFailureMsg);
  EXPECT_EQ(keys.asked.size(), 1u);

  keys.approve = false;
  EXPECT_EQ(run(keys, sign_request(bytes_of("blob-one"), "session", 0)), kFailureMsg);

  // After a lock the source offers nothing, so nothing is signed or asked.
  keys.ids.clear();
  keys.approve = true;
  EXPECT_EQ(run(keys, sign_request(bytes_of("blob-one"), "session", 0)), kFailureMsg);
  // Two requests reached the source: the approved one and the declined one. Those for a key not on
  // offer never did.
  EXPECT_EQ(keys.asked.size(), 2u);
}

TEST(AgentProtocol, AnswersWhenTheApprovalComesLater) {
  FakeKeys keys;
  keys.ids = {{bytes_of("k"), ""}};
  keys.answer_later = true;
  std::optional<Bytes> out;
  handle(sign_request(bytes_of("k"), "d", 0), Requester{"/usr/bin/ssh", ""}, keys,
         [&](Bytes b) { out = std::move(b); });
  // No answer, not even a failure, may be sent while the approval is outstanding.
  EXPECT_FALSE(out);
  keys.pending(std::nullopt);
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)[0], kSignResponse);
}

TEST(AgentProtocol, RefusesWhatItDoesNotServeAndWhatIsMalformed) {
  FakeKeys keys;
  keys.ids = {{bytes_of("k"), ""}};
  // A session-bind message has four strings and one final byte. Dropping that byte gives
  // bind_short, which must fail although all its strings are complete.
  Bytes bind{kExtension};
  put_string(bind, std::string_view("session-bind@openssh.com"));
  put_string(bind, std::string_view("hostkey"));
  put_string(bind, std::string_view("session id"));
  put_string(bind, std::string_view("signature"));
  bind.push_back(0);
  Bytes bind_short(bind.begin(), bind.end() - 1);
  Bytes other_ext{kExtension};
  put_string(other_ext, std::string_view("query"));
  Bytes sign_trailing = sign_request(bytes_of("k"), "d", 0);
  sign_trailing.push_back(0);
  Bytes sign_short = sign_request(bytes_of("k"), "d", 0);
  sign_short.pop_back();
  // The length claims 4294967295 bytes, but only one follows. Adding the four length bytes in
  // 32-bit arithmetic would wrap round to 3, so a bounds check must not rely on such a sum.
  Bytes sign_long_len{kSignRequest, 0xff, 0xff, 0xff, 0xff, 'k'};
  // The data alone fills kMaxMessage, and the type, blob, length and flags add 14 bytes. The
  // request is well formed and names an offered key, so its size is the only ground for refusing
  // it.
  Bytes oversized = sign_request(bytes_of("k"), std::string(kMaxMessage, 'x'), 0);

  struct Case {
    const char* what;
    Bytes msg;
    Bytes want;
  };
  const Case cases[] = {
      {"session-bind", bind, {kSuccess}},
      {"session-bind cut short", bind_short, kFailureMsg},
      {"other extension", other_ext, kFailureMsg},
      {"empty message", {}, kFailureMsg},
      {"identities with trailing bytes", {kRequestIdentities, 0}, kFailureMsg},
      {"sign with trailing bytes", sign_trailing, kFailureMsg},
      {"sign cut short", sign_short, kFailureMsg},
      {"sign with a length past the end", sign_long_len, kFailureMsg},
      {"oversized", oversized, kFailureMsg},
      {"add identity", {17, 0, 0, 0, 0}, kFailureMsg},
      {"remove identity", {18}, kFailureMsg},
      {"remove all", {19}, kFailureMsg},
      {"add smartcard", {20}, kFailureMsg},
      {"lock", {22}, kFailureMsg},
      {"unlock", {23}, kFailureMsg},
      {"add constrained", {25}, kFailureMsg},
      {"unknown", {200}, kFailureMsg},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run(keys, c.msg), c.want);
  }
  // Key k is on offer throughout, yet none of the broken sign requests may reach the source.
  EXPECT_TRUE(keys.asked.empty());
}

// An allowance until the lock covers the program in the terminal session the
// dialog named, or, without a terminal, that one process; nothing else.
TEST(AgentRequester, AnAllowanceCoversOnlyWhatTheDialogNamed) {
  // The numbers are the process id, its start time, the session and tty_nr, where a tty_nr of 0
  // means no terminal.
  const Requester in_terminal{"/usr/bin/ssh", "/dev/pts/3, session 40", 41, 9000, 40, 0x8803};
  const Requester no_terminal{"/usr/bin/ssh", "", 51, 9100, 50, 0};
  // Works on a copy, so each case differs from its base only in the fields it edits.
  auto with = [](Requester r, auto edit) {
    edit(r);
    return r;
  };
  struct Case {
    const char* what;
    Requester allowed;
    Requester who;
    bool covered;
  };
  // With a terminal, the program, session and tty_nr must match, while the process may change: pid
  // 42 is covered by the approval given to pid 41. Without one, the pid and start time must match
  // too, so pid 51 started at 9200 is not the process started at 9100. A value that could not be
  // read covers nothing, even when both sides lack it in the same way.
  const Case cases[] = {
      {"same program, same session, another process", in_terminal,
       with(in_terminal, [](Requester& r) { r.pid = 42, r.start_time = 9500; }), true},
      {"another program in the same session", in_terminal,
       with(in_terminal, [](Requester& r) { r.program = "/usr/bin/python3.11"; }), false},
      {"the same program in another session", in_terminal,
       with(in_terminal, [](Requester& r) { r.session = 60; }), false},
      {"the same program on another terminal", in_terminal,
       with(in_terminal, [](Requester& r) { r.tty_nr = 0x8804; }), false},
      {"the same program without a terminal", in_terminal,
       with(in_terminal, [](Requester& r) { r.tty_nr = 0; }), false},
      {"a terminal with no session read", with(in_terminal, [](Requester& r) { r.session = {}; }),
       with(in_terminal, [](Requester& r) { r.session = {}; }), false},
      {"the same process without a terminal", no_terminal, no_terminal, true},
      {"another process of the same program", no_terminal,
       with(no_terminal, [](Requester& r) { r.pid = 52; }), false},
      {"the pid reused by a later process", no_terminal,
       with(no_terminal, [](Requester& r) { r.start_time = 9200; }), false},
      {"the same session id, but no terminal", no_terminal,
       with(no_terminal, [](Requester& r) { r.pid = 52, r.start_time = 9300; }), false},
      {"a start time that could not be read",
       with(no_terminal, [](Requester& r) { r.start_time = 0; }),
       with(no_terminal, [](Requester& r) { r.start_time = 0; }), false},
      {"a program that could not be named", with(no_terminal, [](Requester& r) { r.program = ""; }),
       with(no_terminal, [](Requester& r) { r.program = ""; }), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(same_requester(c.allowed, c.who), c.covered);
  }
}

}  // namespace
}  // namespace wf::app::agent
