// The desktop program's clipboard offer, read back through GTK the way another
// program (a clipboard manager, a paste) reads it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "clipboard_gtk.hpp"

namespace wf::desktop {
namespace {

using app::ClipContent;

class GtkClipboardTest : public ::testing::Test {
 protected:
  // gtk_init_check reports a missing display where gtk_init would end the process, so SetUp can
  // fail each test with a readable message instead.
  static void SetUpTestSuite() { display_ = gtk_init_check(nullptr, nullptr) != FALSE; }

  void SetUp() override {
    ASSERT_TRUE(display_) << "the clipboard tests need a display (run them under xvfb-run)";
    clipboard_ = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  }

  // The gtk_clipboard_wait_ calls here and below run the main loop while they wait, which lets
  // this same process answer for the offer it made. No targets gives an empty list; the atom array
  // and each name are ours to free.
  std::vector<std::string> targets() {
    GdkAtom* atoms = nullptr;
    gint n = 0;
    std::vector<std::string> names;
    if (!gtk_clipboard_wait_for_targets(clipboard_, &atoms, &n)) return names;
    for (gint i = 0; i < n; ++i) {
      gchar* name = gdk_atom_name(atoms[i]);
      names.emplace_back(name);
      g_free(name);
    }
    g_free(atoms);
    return names;
  }

  // No value means the target is not offered at all, while an empty string would mean it is
  // offered with no bytes. The test relies on the difference for plain values.
  std::optional<std::string> hint() {
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(
        clipboard_, gdk_atom_intern_static_string(kPasswordHintTarget));
    if (data == nullptr) return std::nullopt;
    gint length = 0;
    const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
    std::optional<std::string> value;
    // GTK reports a negative length when the data could not be retrieved, and that must not reach
    // the string constructor as a size.
    if (length >= 0) value = std::string(reinterpret_cast<const char*>(bytes), length);
    gtk_selection_data_free(data);
    return value;
  }

  std::optional<std::string> text() {
    gchar* t = gtk_clipboard_wait_for_text(clipboard_);
    if (t == nullptr) return std::nullopt;
    std::string s(t);
    g_free(t);
    return s;
  }

  static bool has(const std::vector<std::string>& v, std::string_view name) {
    return std::find(v.begin(), v.end(), name) != v.end();
  }

  // Static because SetUpTestSuite runs before any fixture object exists.
  static inline bool display_ = false;
  GtkClipboard* clipboard_ = nullptr;
};

TEST_F(GtkClipboardTest, SecretsCarryThePasswordManagerHintAndPlainValuesDoNot) {
  struct Case {
    std::string_view value;
    ClipContent content;
  };
  // In this order: each offer replaces the one before, hint and all.
  const Case cases[] = {
      {"pa55word", ClipContent::secret},
      {"alice@example.com", ClipContent::plain},
      {"ünïcödé ✓ pässwörd", ClipContent::secret},
      {"287082", ClipContent::secret},
      {"", ClipContent::plain},  // the clear after a copy
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value));
    ASSERT_TRUE(offer_clipboard_text(clipboard_, c.value, c.content));
    // For the last case this needs an offer of empty text: a clipboard with no text would give no
    // value, which differs from "".
    EXPECT_EQ(text(), std::string(c.value));
    const auto offered = targets();
    EXPECT_TRUE(has(offered, "UTF8_STRING"));
    EXPECT_TRUE(has(offered, "text/plain;charset=utf-8"));
    if (c.content == ClipContent::secret) {
      EXPECT_TRUE(has(offered, kPasswordHintTarget));
      EXPECT_EQ(hint(), "secret");
    } else {
      EXPECT_FALSE(has(offered, kPasswordHintTarget));
      EXPECT_EQ(hint(), std::nullopt);
    }
  }
}

}  // namespace
}  // namespace wf::desktop
