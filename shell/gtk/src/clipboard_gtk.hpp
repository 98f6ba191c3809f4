// The clipboard offer of the desktop program: the text targets, and for a secret
// also the password-manager hint, so clipboard managers that honour it (KDE's
// and others') keep the value out of their history. Main thread only.
#pragma once

#include <string_view>

#include <gtk/gtk.h>

#include "wf/app/platform.hpp"

namespace wf::desktop {

inline constexpr char kPasswordHintTarget[] = "x-kde-passwordManagerHint";

// Offers text on the clipboard until something else replaces it; the offered
// copy is wiped then. False when the clipboard could not be taken.
bool offer_clipboard_text(GtkClipboard* clipboard, std::string_view text, app::ClipContent content);

}  // namespace wf::desktop
