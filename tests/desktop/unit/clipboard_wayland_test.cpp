// The clipboard under Wayland, read by another program (wl-paste) while this
// one has no focused window: the hint target, and the background clear through
// wl-copy. Runs under a compositor (scripts/test-wayland-clipboard); skipped
// on any other display.
#include <gdk/gdkwayland.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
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

// A copy made from the background is what the compositor says the clipboard
// is: an offer it ignored (no newer input serial than the last) is told apart,
// though GTK answered success for both.
TEST_F(WaylandClipboard, AnOfferTheCompositorIgnoredIsToldApart) {
  ASSERT_TRUE(offer_clipboard_text(clipboard_, "first value", ClipContent::secret));
  gdk_display_sync(gdk_display_get_default());
  const std::string first = current_offer_marker();
  ASSERT_NE(first, "");
  const auto first_listed = clipboard_lists_marker(first);
  ASSERT_TRUE(first_listed.has_value());
  EXPECT_EQ(*first_listed, run({"/usr/bin/wl-paste", "--no-newline"}) == "first value");

  ASSERT_TRUE(offer_clipboard_text(clipboard_, "second value", ClipContent::secret));
  gdk_display_sync(gdk_display_get_default());
  const std::string second = current_offer_marker();
  ASSERT_NE(second, first);
  EXPECT_EQ(clipboard_lists_marker(second), std::optional<bool>(false));
  EXPECT_NE(run({"/usr/bin/wl-paste", "--no-newline"}), "second value");
  gtk_clipboard_clear(clipboard_);
}

TEST(WlCopy, AMissingProgramIsNoClear) {
  EXPECT_FALSE(clear_with_wl_copy("/nonexistent/wl-copy"));
}

// What wl-paste --list-types answers, by a stand-in: our offer's target among
// the types, another's, an empty clipboard (an error), no program at all.
TEST(WlPaste, TheListedTypesTellWhetherTheOfferIsTheClipboard) {
  char dir_template[] = "/tmp/wf-wlpaste-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string fake = std::string(dir_template) + "/wl-paste";
  struct Case {
    const char* script;
    std::optional<bool> listed;
  };
  const Case cases[] = {
      {"printf 'text/plain\\nx-wrenfold-offer-7-3\\nUTF8_STRING\\n'", true},
      {"printf 'text/plain\\nx-wrenfold-offer-7-30\\n'", false},
      {"printf 'text/plain\\nx-wrenfold-offer-7-3x\\n'", false},
      {"echo 'Nothing is copied' >&2; exit 1", false},
      {"sleep 30", std::nullopt},
  };
  for (const Case& c : cases) {
    FILE* f = std::fopen(fake.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "#!/bin/sh\n%s\n", c.script);
    std::fclose(f);
    ASSERT_EQ(chmod(fake.c_str(), 0700), 0);
    EXPECT_EQ(clipboard_lists_marker("x-wrenfold-offer-7-3", fake.c_str()), c.listed) << c.script;
  }
  EXPECT_EQ(clipboard_lists_marker("x-wrenfold-offer-7-3", "/nonexistent/wl-paste"), std::nullopt);
  std::remove(fake.c_str());
  rmdir(dir_template);
}

}  // namespace
}  // namespace wf::desktop
