// The clipboard offer of the desktop program: the text targets, and for a secret
// also the password-manager hint, so clipboard managers that honour it (KDE's
// and others') keep the value out of their history. Main thread only, except
// the wl-copy clear.
#pragma once

#include <string_view>

#include <gtk/gtk.h>

#include "wf/app/platform.hpp"
#include "wf/crypto/secret.hpp"

namespace wf::desktop {

inline constexpr char kPasswordHintTarget[] = "x-kde-passwordManagerHint";

// Offers text on the clipboard until something else replaces it; the offered
// copy is wiped then. False when the clipboard could not be taken.
bool offer_clipboard_text(GtkClipboard* clipboard, std::string_view text, app::ClipContent content);

// The text of our offer while the clipboard still holds it (GTK hears when
// another program takes it, focused or not), else nothing.
const crypto::SecretString* current_offer();

// Where Debian's wl-clipboard puts wl-copy; run by this path only, no shell.
inline constexpr char kWlCopy[] = "/usr/bin/wl-copy";

// Empties the Wayland clipboard from a window without focus: wl-copy offers an
// empty text, through the compositor's data-control protocol where it offers
// one. False when the program is missing, fails, or does not finish within a
// few seconds.
bool clear_with_wl_copy(const char* program = kWlCopy);

}  // namespace wf::desktop
