// The clipboard, link and one-time-code commands through the dispatcher, for
// the paths that need no stored item (those run against the bridge).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "clipboard_internal.hpp"
#include "scripted_clipboard.hpp"
#include "wf/app/dispatch.hpp"
#include "wf/app/state.hpp"

namespace wf::app {
namespace {

namespace fs = std::filesystem;

// Each test gets its own directory, clock, task runtime and freshly started AppState, while the
// platform is one object shared by the tests in a process. Commands go in through call() or
// error_code(), and their effects are read back from platform().
class ClipboardCommandsTest : public ::testing::Test {
 protected:
  // Copies start real timer threads that hold the platform, so it is never freed.
  static testing::ScriptedClipboard& platform() {
    // Because the object is shared, its text and failure switches carry over from one test to the
    // next. Tests must set what they depend on or compare against a value read beforehand.
    static auto* p = new testing::ScriptedClipboard;
    return *p;
  }

  void SetUp() override {
    // The process id and test name keep parallel runs out of each other's directories. A repeated
    // run in the same process gets the same path, so remove_all clears what is left there before
    // start-up reads it.
    dir_ = fs::temp_directory_path() /
           ("wf-clip-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    auto s = start_up_in(dir_, platform(), clock_);
    // A fatal failure here makes gtest skip the test body but still run TearDown, which therefore
    // has to cope with a null state_.
    ASSERT_TRUE(s) << s.error().message;
    state_ = std::move(*s);
    // Undoes switches left on by an earlier test; ClipboardCopyRefusals ends with writes still
    // failing.
    platform().fail(false, false);
  }
  void TearDown() override {
    // Runs while the state still exists, and the state goes before its directory is deleted, so
    // nothing is left working on files that are being removed.
    clipboard::clear_now(platform());  // cancels the timers this test started
    state_.reset();
    fs::remove_all(dir_);
  }

  // Turns the callback style of dispatch into a return value. The callback writes to the local got
  // by reference, so a command used here must reply before dispatch returns. If it has not, the
  // result is the plain error "no reply" instead of a read from an empty optional.
  Outcome call(std::string_view name, json::Value args) {
    Dispatcher d(*state_, runtime_);
    std::optional<Outcome> got;
    EXPECT_TRUE(d.dispatch(name, std::move(args), [&](Outcome o) { got = std::move(o); }));
    if (!got) return std::unexpected(CommandError::plain("no reply"));
    return std::move(*got);
  }
  // Folds an outcome into one string so a single EXPECT_EQ can tell success, a plain argument
  // error (prefix and message) and a coded command error apart.
  std::string error_code(std::string_view name, json::Value args) {
    auto r = call(name, std::move(args));
    if (r) return "<ok>";
    return r.error().is_plain() ? "<plain> " + r.error().message() : r.error().code();
  }

  // Puts "now" at the given Unix second (plus half a second of slack).
  void at_second(std::int64_t t) {
    // The offset is cleared first so that wall_ms() below gives the unshifted time; otherwise a
    // second call in the same test would subtract from an already moved clock. For t = 59 the
    // target is 59,500 ms, which leaves half a second before the reading turns to 60.
    clock_.set_wall_offset_ms(0);
    clock_.set_wall_offset_ms(t * 1000 + 500 - clock_.wall_ms());
  }

  // Installs a vault in memory without creating one on disk. An engaged v.session stands for
  // unlocked; leaving it empty gives the state the commands report as "locked".
  void put_vault(bool unlocked) {
    vault::Vault v;
    v.dir = state_->vault_dir();
    v.header.vault_id = std::string(32, 'a');
    if (unlocked) v.session.emplace();
    *state_->session.lock() = std::move(v);
  }

  fs::path dir_;
  Clock clock_;
  TaskRuntime runtime_;
  // Declared last, so it is destroyed before the clock it was started with, even if TearDown did
  // not reset it.
  std::unique_ptr<AppState> state_;
};

using json::Value;

TEST_F(ClipboardCommandsTest, ClipboardCopyUsesTheDelaySetting) {
  // An unusual delay shows that the number in the event comes from the setting and not from a
  // built-in default.
  ASSERT_TRUE(state_->settings().update([](Settings& s) { s.clipboard_clear_secs = 7; }));
  auto r = call("clipboard_copy", Value::object({{"value", "generated-pw"}}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(platform().text(), "generated-pw");
  auto events = platform().events();
  // back() needs an element, so an empty list has to end the test here.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().first, "clipboard:copied");
  EXPECT_EQ(events.back().second.as_uint(), 7u);
}

// Three kinds of refusal: an empty value gives a coded error, a missing key gives a plain string
// from argument parsing, and a failed platform write gives a coded error again.
TEST_F(ClipboardCommandsTest, ClipboardCopyRefusals) {
  auto empty = call("clipboard_copy", Value::object({{"value", ""}}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code(), "empty_field");
  EXPECT_EQ(empty.error().message(), "There is nothing to copy.");
  EXPECT_EQ(error_code("clipboard_copy", Value(json::Object{})),
            "<plain> command clipboard_copy missing required key value");
  // Reads keep working and writes fail, so the command gets as far as the platform before it is
  // refused.
  platform().fail(false, true);
  auto failed = call("clipboard_copy", Value::object({{"value", "x"}}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "clipboard_error");
  EXPECT_EQ(failed.error().message(), "The clipboard could not be written.");
}

TEST_F(ClipboardCommandsTest, ClipboardClearEmptiesForeignTextQuietly) {
  platform().user_copies("not ours");
  // Counted rather than expected to be zero, since the shared platform may already hold events
  // from start-up or earlier tests.
  const auto before = platform().events().size();
  auto r = call("clipboard_clear", Value(json::Object{}));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(platform().text(), "");
  EXPECT_EQ(platform().events().size(), before);
}

// The session moves through no vault, locked and poisoned, and the four commands must give the
// same answer at each stage. The malformed id is tried while no vault is open, so getting
// "bad_identifier" proves that the id is checked before the vault.
TEST_F(ClipboardCommandsTest, ItemCommandsCheckTheIdThenTheVault) {
  const std::string good(32, 'A');
  struct Cmd {
    std::string_view name;
    Value args;
  };
  // Builds the four calls anew for each id. totp_code and totp_copy take no fieldKey, unlike the
  // other two.
  auto with = [&](std::string_view id) {
    return std::vector<Cmd>{
        {"item_copy_field", Value::object({{"id", id}, {"fieldKey", "password"}})},
        {"open_url", Value::object({{"id", id}, {"fieldKey", "url"}})},
        {"totp_code", Value::object({{"id", id}})},
        {"totp_copy", Value::object({{"id", id}})},
    };
  };
  for (auto& c : with("not-an-id")) EXPECT_EQ(error_code(c.name, c.args), "bad_identifier");
  for (auto& c : with(good)) EXPECT_EQ(error_code(c.name, c.args), "no_vault") << c.name;
  put_vault(false);
  for (auto& c : with(good)) EXPECT_EQ(error_code(c.name, c.args), "locked") << c.name;
  // Must follow put_vault, which needs a usable session lock. From here on, a command that reaches
  // the session answers "internal".
  state_->session.poison();
  for (auto& c : with(good)) {
    auto r = call(c.name, c.args);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().code(), "internal");
    EXPECT_EQ(r.error().message(), "Vault state is unavailable.");
  }
  // Argument errors come first, as plain strings.
  EXPECT_EQ(error_code("open_url", Value::object({{"id", good}})),
            "<plain> command open_url missing required key fieldKey");
  // The session is still poisoned, so a plain error here also shows that arguments are parsed
  // before the session is touched.
  EXPECT_EQ(error_code("totp_code", Value::object({{"id", 5}})),
            "<plain> invalid args `id` for command `totp_code`: invalid type: integer `5`, "
            "expected a string");
}

TEST_F(ClipboardCommandsTest, TotpPreviewAnswersInOrder) {
  // With a 30-second period, second 59 lies in step 59 / 30 = 1, which ends at 60, hence one
  // second remaining. The expected code is the RFC 6238 SHA-1 value for that time.
  at_second(59);
  auto r = call("totp_preview",
                Value::object({{"input",
                                "otpauth://totp/RFC:%20test?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"
                                "&digits=8&issuer=Query"}}));
  ASSERT_TRUE(r) << r.error().message();
  // Comparing the serialized text fixes the order of the keys as well as their values. The issuer
  // parameter wins over the "RFC" prefix of the label, and the encoded space before the account
  // name is dropped.
  EXPECT_EQ(json::to_string(*r),
            R"({"issuer":"Query","account":"test","algorithm":"SHA1","digits":8,"period":30,)"
            R"("code":"94287082","secondsRemaining":1})");

  // A bare secret: no issuer or account; at a multiple of the period the full period remains.
  at_second(60);
  // Lower case and spaces are accepted in a typed secret, and without a link the code has six
  // digits. Here 60 % 30 is 0, so the answer is 30 - 0 = 30 and not 0.
  r = call("totp_preview", Value::object({{"input", " gezd gnbv gy3t qojq gezd gnbv gy3t qojq "}}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->find("issuer")->is_null());
  EXPECT_TRUE(r->find("account")->is_null());
  EXPECT_EQ(r->find("secondsRemaining")->as_uint(), 30u);
  EXPECT_EQ(r->find("code")->as_string().size(), 6u);

  // Before the epoch the time reads as 0.
  at_second(-10'000);
  r = call("totp_preview", Value::object({{"input", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"}}));
  ASSERT_TRUE(r) << r.error().message();
  // Time 0 gives 30 - 0 = 30. A negative time carried into the remainder would give more than a
  // full period.
  EXPECT_EQ(r->find("secondsRemaining")->as_uint(), 30u);
}

// Text that is no secret, a link of the wrong type and out-of-range digits or period all end in
// the same code and message, so one loop can check them.
TEST_F(ClipboardCommandsTest, TotpPreviewRefusals) {
  const std::string_view inputs[] = {
      "",
      "hello world",
      "MZXW7",
      "otpauth://hotp/a?secret=MZXW6YTBOI",
      "otpauth://totp/a?secret=MZXW6YTBOI&digits=10",  // parses, but no code can be made
      "otpauth://totp/a?secret=MZXW6YTBOI&period=301",
  };
  for (const auto input : inputs) {
    auto r = call("totp_preview", Value::object({{"input", input}}));
    ASSERT_FALSE(r) << input;
    EXPECT_EQ(r.error().code(), "invalid_totp") << input;
    EXPECT_EQ(r.error().message(),
              "That does not look like an authenticator secret or setup link.");
  }
}

}  // namespace
}  // namespace wf::app
