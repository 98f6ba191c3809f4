// The clipboard under Wayland, read by another program (wl-paste) while this
// one has no focused window: the hint target, and the background clear through
// wl-copy. Runs under a compositor (scripts/test-wayland-clipboard); skipped
// on any other display.
#include <gdk/gdkwayland.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "clipboard_gtk.hpp"

namespace wf::desktop {
namespace {

using app::ClipContent;

// Runs a program to its end while GTK keeps serving our offer; nothing when it
// could not run, failed, or did not end within a bound (so a stuck compositor
// fails the test rather than hanging it).
std::optional<std::string> run(std::vector<const char*> argv) {
  argv.push_back(nullptr);
  GError* err = nullptr;
  GSubprocess* proc = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &err);
  if (proc == nullptr) {
    g_error_free(err);
    return std::nullopt;
  }
  struct State {
    bool done = false, ok = false;
    std::string out;
  } st;
  g_subprocess_communicate_utf8_async(
      proc, nullptr, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer data) {
        auto* s = static_cast<State*>(data);
        gchar* out = nullptr;
        s->ok = g_subprocess_communicate_utf8_finish(G_SUBPROCESS(src), res, &out, nullptr,
                                                     nullptr) != FALSE &&
                g_subprocess_get_successful(G_SUBPROCESS(src)) != FALSE;
        if (out != nullptr) s->out = out;
        g_free(out);
        s->done = true;
      },
      &st);
  bool expired = false;
  const guint bound = g_timeout_add_seconds(
      20,
      +[](gpointer e) -> gboolean {
        *static_cast<bool*>(e) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!st.done && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(bound);
  if (!st.done) g_subprocess_force_exit(proc);
  g_object_unref(proc);
  if (!st.done || !st.ok) return std::nullopt;
  return st.out;
}

class WaylandClipboard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_ = gtk_init_check(nullptr, nullptr) != FALSE; }

  void SetUp() override {
    if (!display_ || !GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) {
      GTEST_SKIP() << "needs a Wayland compositor (scripts/test-wayland-clipboard)";
    }
    ASSERT_EQ(access(kWlCopy, X_OK), 0) << "needs wl-clipboard";
    clipboard_ = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  }

  std::vector<std::string> types() {
    std::vector<std::string> names;
    auto out = run({"/usr/bin/wl-paste", "--list-types"});
    if (!out) return names;
    gchar** lines = g_strsplit(out->c_str(), "\n", -1);
    for (gchar** l = lines; *l != nullptr; ++l) {
      if (**l != '\0') names.emplace_back(*l);
    }
    g_strfreev(lines);
    return names;
  }

  // Lets GTK hear what the compositor said (a cancelled offer) until `done`.
  template <class F>
  bool pump_until(F done) {
    for (int i = 0; i < 200 && !done(); ++i) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      if (!done()) g_usleep(10000);
    }
    return done();
  }

  static inline bool display_ = false;
  GtkClipboard* clipboard_ = nullptr;
};

// Without focus this program has no newer input serial than its first offer:
// once the offer is made, the compositor lets it take the clipboard again only
// after the window has been focused. (Plain values without the hint: the X11 cases.)
TEST_F(WaylandClipboard, SecretCarriesTheHintAndIsClearedInTheBackground) {
  ASSERT_TRUE(offer_clipboard_text(clipboard_, "s3cret value", ClipContent::secret));
  const auto offered = types();
  EXPECT_NE(std::find(offered.begin(), offered.end(), kPasswordHintTarget), offered.end());
  EXPECT_NE(std::find(offered.begin(), offered.end(), "text/plain;charset=utf-8"), offered.end());
  EXPECT_EQ(run({"/usr/bin/wl-paste", "--no-newline"}), "s3cret value");
  ASSERT_NE(current_offer(), nullptr);

  ASSERT_TRUE(clear_with_wl_copy());
  EXPECT_TRUE(pump_until([] { return current_offer() == nullptr; }))
      << "the compositor cancelled our offer, and it was dropped (and wiped)";
  EXPECT_EQ(run({"/usr/bin/wl-paste", "--no-newline"}), "");
}

TEST(WlCopy, AMissingProgramIsNoClear) {
  EXPECT_FALSE(clear_with_wl_copy("/nonexistent/wl-copy"));
}

}  // namespace
}  // namespace wf::desktop
