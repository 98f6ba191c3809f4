#include "clipboard_gtk.hpp"

#include "wf/crypto/secret.hpp"

namespace wf::desktop {

namespace {

enum Info : guint { kText = 1, kHint = 2 };

// What the clipboard holds while we own it; freed (and wiped) by GTK's clear callback.
struct Offer {
  crypto::SecretString text;
};

void get_offer(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  if (info == kHint) {
    static constexpr char kSecret[] = "secret";
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(kSecret), sizeof kSecret - 1);
    return;
  }
  const auto* offer = static_cast<const Offer*>(data);
  gtk_selection_data_set_text(selection, offer->text.str().c_str(),
                              static_cast<gint>(offer->text.size()));
}

void clear_offer(GtkClipboard*, gpointer data) {
  delete static_cast<Offer*>(data);
}

}  // namespace

bool offer_clipboard_text(GtkClipboard* clipboard, std::string_view text,
                          app::ClipContent content) {
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, kText);
  const bool secret = content == app::ClipContent::secret;
  if (secret)
    gtk_target_list_add(list, gdk_atom_intern_static_string(kPasswordHintTarget), 0, kHint);
  gint n = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
  auto* offer = new Offer{crypto::SecretString(text)};
  const bool taken = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(n),
                                                 get_offer, clear_offer, offer) != FALSE;
  gtk_target_table_free(targets, n);
  gtk_target_list_unref(list);
  if (!taken) {
    delete offer;  // GTK ignores the callbacks when it could not take the clipboard
    return false;
  }
  // As gtk_clipboard_set_text does, a plain value may be handed to a clipboard
  // manager when the program ends; a secret never is.
  if (!secret) gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return true;
}

}  // namespace wf::desktop
