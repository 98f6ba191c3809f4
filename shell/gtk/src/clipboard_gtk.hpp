// The clipboard offer of the desktop program: the text targets, and for a secret
// also the password-manager hint, so clipboard managers that honour it (KDE's
// and others') keep the value out of their history. Main thread only, except
// the wl-copy clear.
#pragma once

#include <optional>
#include <string>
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

// The target each offer adds to name itself (followed by the process and a count).
inline constexpr char kOfferMarkerPrefix[] = "x-wrenfold-offer-";
// The name of our current offer's own target; empty when we hold none.
std::string current_offer_marker();

// Where Debian's wl-clipboard puts wl-copy and wl-paste; run by this path only, no shell.
inline constexpr char kWlCopy[] = "/usr/bin/wl-copy";
inline constexpr char kWlPaste[] = "/usr/bin/wl-paste";

// Whether the clipboard, as the compositor hands it to other programs, is the
// offer named by `marker` (wl-paste --list-types). Under Wayland a window
// without focus may have its offer ignored while GTK still takes it for made;
// this is how a copy from the background learns what really happened. None
// when it cannot be told (no wl-paste, or no answer in time).
std::optional<bool> clipboard_lists_marker(std::string_view marker, const char* program = kWlPaste);

// Empties the Wayland clipboard from a window without focus: wl-copy offers an
// empty text, through the compositor's data-control protocol where it offers
// one. False when the program is missing, fails, or does not finish within a
// few seconds.
bool clear_with_wl_copy(const char* program = kWlCopy);

}  // namespace wf::desktop
