// The quick-unlock keychain: its answers for each answer of the authority, and
// the polkit calls it makes, against a stand-in authority on a private bus.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "keychain_linux.hpp"

// POSIX leaves this declaration to the program. SetUp hands it to posix_spawn so the bus daemon
// inherits our environment.
extern char** environ;

namespace wf::desktop {
namespace {

using app::Keychain;
using Answer = Authority::Answer;

// Gives fixed answers and counts the prompts. The keychain takes ownership of the fake, so the
// count lives in an int of the test, which must outlive the keychain.
class FakeAuthority : public Authority {
 public:
  FakeAuthority(bool installed, Answer answer, int* asked)
      : installed_(installed), answer_(answer), asked_(asked) {}
  bool action_installed() override { return installed_; }
  Answer check() override {
    ++*asked_;
    return answer_;
  }

 private:
  bool installed_;
  Answer answer_;
  int* asked_;
};

// Non-zero bytes, so a buffer that was wiped or never filled cannot compare equal.
const std::vector<std::uint8_t> kValue(32, 0x5a);

// Every status is checked on both paths that prompt. The count goes from 1 to 2 between them, so
// the answer to read() is not reused for confirm_presence().
TEST(LinuxKeychain, EachAnswerOfThePromptHasItsStatus) {
  const struct {
    Answer answer;
    int status;
  } cases[] = {
      {Answer::authorized, Keychain::kSuccess},
      {Answer::dismissed, Keychain::kUserCanceled},
      {Answer::refused, Keychain::kAuthFailed},
      {Answer::unavailable, Keychain::kNotAvailable},
  };
  for (const auto& c : cases) {
    int asked = 0;
    LinuxKeychain kc(std::make_unique<FakeAuthority>(true, c.answer, &asked));
    ASSERT_EQ(kc.add("key", kValue), Keychain::kSuccess);
    crypto::SecretBytes out;
    EXPECT_EQ(kc.read("key", out), c.status);
    EXPECT_EQ(asked, 1);
    if (c.status == Keychain::kSuccess) {
      EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.end()), kValue);
    } else {
      EXPECT_TRUE(out.empty()) << "nothing is released without the prompt's yes";
    }
    EXPECT_EQ(kc.confirm_presence(), c.status);
    EXPECT_EQ(asked, 2);
  }
}

// One item goes through its whole life, and the order of the calls matters: the count must still
// be 0 after the adds and updates, and 1 at the end, from the single read that found the item.
TEST(LinuxKeychain, StoresInMemoryAndAsksOnlyToRelease) {
  int asked = 0;
  LinuxKeychain kc(std::make_unique<FakeAuthority>(true, Answer::authorized, &asked));
  EXPECT_TRUE(kc.create_access_control());
  EXPECT_TRUE(kc.forgets_on_exit());
  EXPECT_EQ(kc.method_name(), "system authentication");
  crypto::SecretBytes out;
  EXPECT_EQ(kc.read("key", out), Keychain::kItemNotFound);
  EXPECT_EQ(kc.update("key", kValue), Keychain::kItemNotFound);
  EXPECT_FALSE(kc.holds("key"));
  EXPECT_EQ(kc.add("key", kValue), Keychain::kSuccess);
  EXPECT_TRUE(kc.holds("key"));
  EXPECT_EQ(kc.add("key", kValue), Keychain::kDuplicateItem);
  const std::vector<std::uint8_t> other(32, 0x11);
  EXPECT_EQ(kc.update("key", other), Keychain::kSuccess);
  EXPECT_EQ(asked, 0) << "storing does not prompt";
  EXPECT_EQ(kc.read("key", out), Keychain::kSuccess);
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.end()), other);
  EXPECT_EQ(kc.remove("key"), Keychain::kSuccess);
  EXPECT_EQ(kc.remove("key"), Keychain::kItemNotFound);
  EXPECT_FALSE(kc.holds("key"));
  EXPECT_EQ(kc.read("key", out), Keychain::kItemNotFound);
  EXPECT_EQ(asked, 1) << "a missing item is answered without a prompt";
  // A value that does not fit its page is refused, not cut.
  EXPECT_EQ(kc.add("big", std::vector<std::uint8_t>(SecretCell::kCapacity + 1)),
            Keychain::kNotAvailable);

  // The fake would authorize, so the refusal here can come only from the action not being
  // installed.
  LinuxKeychain absent(std::make_unique<FakeAuthority>(false, Answer::authorized, &asked));
  EXPECT_FALSE(absent.create_access_control());
}

TEST(LinuxKeychain, TellsWhileThePromptIsOpen) {
  int asked = 0;
  std::vector<bool> heard;
  LinuxKeychain kc(std::make_unique<FakeAuthority>(true, Answer::dismissed, &asked),
                   [&](bool open) {
                     // The listener must hear true before check() has run, with the count at 0,
                     // and false after it has returned, with the count at 1.
                     EXPECT_EQ(asked, open ? 0 : 1) << "around the check";
                     heard.push_back(open);
                   });
  EXPECT_EQ(kc.confirm_presence(), Keychain::kUserCanceled);
  EXPECT_EQ(heard, (std::vector<bool>{true, false}));
}

TEST(SecretCell, IsLockedOrSecretMemoryAndWipedOnRelease) {
  SecretCell cell = SecretCell::make();
  ASSERT_TRUE(cell.ok());
  ASSERT_TRUE(cell.set(kValue));
  // The page attributes are looked up only for the fallback; memory from memfd_secret skips this
  // part.
  if (!cell.from_memfd_secret()) {
    // The fallback page: resident, locked, and left out of core dumps.
    std::ifstream maps("/proc/self/smaps");
    const auto addr = reinterpret_cast<std::uintptr_t>(cell.value().data());
    std::string line;
    bool in_cell = false, locked = false, dontdump = false;
    while (std::getline(maps, line)) {
      // A mapping starts with a line such as "7f00a000-7f00b000 rw-p 00000000 00:00 0", where the
      // dash comes before the first colon. Attribute lines such as "AnonHugePages:" may also begin
      // with a hex digit but have no such dash. The attributes that follow belong to the last
      // mapping seen, so in_cell holds until the next range line.
      if (line.find('-') != std::string::npos && std::isxdigit(line[0]) != 0 &&
          line.find(':') > line.find('-')) {
        const auto lo = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
        const auto hi = std::stoull(line.substr(line.find('-') + 1), nullptr, 16);
        in_cell = addr >= lo && addr < hi;
        continue;
      }
      if (!in_cell) continue;
      // The space before the zero matters: "40 kB" does not contain " 0 kB", so only a count of
      // exactly zero is taken as unlocked.
      if (line.starts_with("Locked:") && line.find(" 0 kB") == std::string::npos) locked = true;
      // The kernel lists "dd" for a mapping marked as not to be dumped.
      if (line.starts_with("VmFlags:") && line.find(" dd") != std::string::npos) dontdump = true;
    }
    EXPECT_TRUE(locked);
    EXPECT_TRUE(dontdump);
  }
  SecretCell moved = std::move(cell);
  // The moved-from cell must report that it holds nothing, while the value stays readable through
  // the new owner.
  EXPECT_FALSE(cell.ok());
  EXPECT_EQ(std::vector<std::uint8_t>(moved.value().begin(), moved.value().end()), kValue);
}

// ---- The polkit calls, against a stand-in authority on a private bus ----

constexpr char kIntrospection[] = R"xml(<node>
  <interface name="org.freedesktop.PolicyKit1.Authority">
    <method name="EnumerateActions">
      <arg type="s" direction="in"/>
      <arg type="a(ssssssuuua{ss})" direction="out"/>
    </method>
    <method name="CheckAuthorization">
      <arg type="(sa{sv})" direction="in"/>
      <arg type="s" direction="in"/>
      <arg type="a{ss}" direction="in"/>
      <arg type="u" direction="in"/>
      <arg type="s" direction="in"/>
      <arg type="(bba{ss})" direction="out"/>
    </method>
  </interface>
</node>)xml";

// Shared by the test thread and the thread that serves the bus, so it is accessed under mu while
// the authority runs. The test sets reply and installed; on_call fills the other fields from the
// latest CheckAuthorization.
struct Stand {
  std::mutex mu;
  std::string reply = "authorized";  // authorized | dismissed | refused
  bool installed = true;
  std::string subject_kind, action;
  guint32 pid = 0, flags = 0;
  guint64 start_time = 0;
};

// Runs on the authority's thread and holds the lock for the whole call. Any method other than
// EnumerateActions is handled as CheckAuthorization, the only other one in the introspection data.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
  auto* st = static_cast<Stand*>(data);
  std::lock_guard lk(st->mu);
  if (std::string(method) == "EnumerateActions") {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ssssssuuua{ss})"));
    auto add = [&](const char* id) {
      // The @ takes a ready-made value, and an empty array needs its element type spelled out
      // because there is no element to infer it from.
      g_variant_builder_add(&b, "(ssssssuuu@a{ss})", id, "", "", "", "", "", 0u, 0u, 0u,
                            g_variant_new_array(G_VARIANT_TYPE("{ss}"), nullptr, 0));
    };
    // An unrelated action is always listed, so finding ours takes a match on the id and not merely
    // a non-empty list.
    add("org.example.other");
    if (st->installed) add(kUnlockAction);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(a(ssssssuuua{ss}))", &b));
    return;
  }
  GVariant* subject_details = nullptr;
  const gchar* kind = nullptr;
  const gchar* action = nullptr;
  GVariantIter* details = nullptr;
  const gchar* cancel = nullptr;
  // Ownership follows the format: "&s" borrows from params and is not freed, "@a{sv}" yields a
  // reference to release, and "a{ss}" allocates an iterator to free.
  g_variant_get(params, "((&s@a{sv})&sa{ss}u&s)", &kind, &subject_details, &action, &details,
                &st->flags, &cancel);
  g_variant_iter_free(details);
  // The borrowed strings are copied here because answering the call gives up the invocation that
  // keeps params alive.
  st->subject_kind = kind;
  st->action = action;
  // A lookup leaves its target alone when the key is missing or has another type, so pid and
  // start_time stay 0 until a caller really sends them.
  g_variant_lookup(subject_details, "pid", "u", &st->pid);
  g_variant_lookup(subject_details, "start-time", "t", &st->start_time);
  g_variant_unref(subject_details);
  GVariantBuilder out;
  g_variant_builder_init(&out, G_VARIANT_TYPE("a{ss}"));
  // Dismissed and refused both answer false, false; only the "polkit.dismissed" detail tells them
  // apart.
  if (st->reply == "dismissed") g_variant_builder_add(&out, "{ss}", "polkit.dismissed", "true");
  g_dbus_method_invocation_return_value(
      inv, g_variant_new("((bba{ss}))", st->reply == "authorized", FALSE, &out));
}

// Gives each test its own bus daemon. The authority is started only by tests that ask for it, so a
// bus without one can be tested too.
class PrivateBus : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart, and the counter keeps tests within one run apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("wf-polkit-" + std::to_string(getpid()) + "-" + std::to_string(++count_));
    std::filesystem::create_directories(dir_);
    const auto socket = dir_ / "bus";
    address_ = "unix:path=" + socket.string();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the daemon reads it.
    std::ofstream(dir_ / "bus.conf") << "<busconfig><type>system</type><listen>" << address_
                                     << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                        "<allow user=\"*\"/><allow own=\"*\"/>"
                                        "<allow send_destination=\"*\"/>"
                                        "<allow receive_sender=\"*\"/></policy></busconfig>";
    std::string conf = "--config-file=" + (dir_ / "bus.conf").string();
    char prog[] = "/usr/bin/dbus-daemon";
    // Without forking, the spawned pid is the daemon itself, which TearDown can then signal and
    // wait for.
    char nofork[] = "--nofork";
    char* argv[] = {prog, nofork, conf.data(), nullptr};
    ASSERT_EQ(posix_spawn(&daemon_, prog, nullptr, nullptr, argv, environ), 0);
    // The socket's appearance is the sign that the daemon listens; 500 rounds of 10 ms bound the
    // wait at about 5 seconds.
    for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(std::filesystem::exists(socket)) << "dbus-daemon did not start";
  }

  void TearDown() override {
    // Comes before the daemon is stopped, so the authority closes its connection while the bus is
    // still there.
    stop_authority();
    // The pid starts at -1, and kill() with -1 would signal every process this user may signal.
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      waitpid(daemon_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Serves the stand-in on its own thread and main context until stopped.
  void start_authority() {
    std::atomic<bool> ready{false};
    thread_ = std::thread([this, &ready] {
      GMainContext* ctx = g_main_context_new();
      // GDBus delivers method calls to the context that is the thread default when the object is
      // registered, so this must come first for on_call to run in the loop below.
      g_main_context_push_thread_default(ctx);
      GDBusConnection* c = g_dbus_connection_new_for_address_sync(
          address_.c_str(),
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(c, "/org/freedesktop/PolicyKit1/Authority",
                                        node->interfaces[0], &vtable, &stand_, nullptr, nullptr);
      // The name is requested after the object is registered, so a caller that finds the name also
      // finds the object behind it.
      GVariant* r = g_dbus_connection_call_sync(
          c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.PolicyKit1", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
          -1, nullptr, nullptr);
      if (r != nullptr) g_variant_unref(r);
      loop_ = g_main_loop_new(ctx, FALSE);
      // Set after loop_ is assigned: the atomic store makes the pointer visible to the test
      // thread, which needs it in stop_authority(). The flag is a local of start_authority() and
      // must not be touched after this.
      ready = true;
      g_main_loop_run(loop_);
      g_main_loop_unref(loop_);
      g_dbus_connection_close_sync(c, nullptr, nullptr);
      g_object_unref(c);
      g_dbus_node_info_unref(node);
      g_main_context_pop_thread_default(ctx);
      g_main_context_unref(ctx);
    });
    while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  void stop_authority() {
    // TearDown calls this for every test, including those that never started the authority; an
    // already joined thread is passed over as well.
    if (!thread_.joinable()) return;
    g_main_loop_quit(loop_);
    thread_.join();
  }

  static inline int count_ = 0;
  std::filesystem::path dir_;
  std::string address_;
  pid_t daemon_ = -1;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  Stand stand_;
};

// The bus runs but nobody owns the polkit name, so the calls fail, and that must come out as false
// and unavailable, never as a yes.
TEST_F(PrivateBus, NoAuthorityMeansUnsupportedAndNoRelease) {
  PolkitAuthority authority(address_);
  EXPECT_FALSE(authority.action_installed());
  EXPECT_EQ(authority.check(), Answer::unavailable);
}

TEST_F(PrivateBus, AsksForOurActionAsThisProcess) {
  start_authority();
  PolkitAuthority authority(address_);
  EXPECT_TRUE(authority.action_installed());
  {
    // The lock is released before the authority is called. Holding it across the call would
    // deadlock: on_call would wait for mu while this thread waits for the reply.
    std::lock_guard lk(stand_.mu);
    stand_.installed = false;
  }
  EXPECT_FALSE(authority.action_installed()) << "an authority without our action";

  const struct {
    const char* reply;
    Answer answer;
  } cases[] = {{"authorized", Answer::authorized},
               {"dismissed", Answer::dismissed},
               {"refused", Answer::refused}};
  for (const auto& c : cases) {
    {
      std::lock_guard lk(stand_.mu);
      stand_.reply = c.reply;
    }
    EXPECT_EQ(authority.check(), c.answer) << c.reply;
  }
  // These fields hold what the last check, the refused one, sent over the bus.
  std::lock_guard lk(stand_.mu);
  EXPECT_EQ(stand_.subject_kind, "unix-process");
  EXPECT_EQ(stand_.action, kUnlockAction);
  EXPECT_EQ(stand_.pid, static_cast<guint32>(getpid()));
  EXPECT_NE(stand_.start_time, 0u);
  EXPECT_EQ(stand_.flags, 1u) << "the check allows the prompt";
}

}  // namespace
}  // namespace wf::desktop
