#include "clipboard_gtk.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace wf::desktop {

namespace {

enum Info : guint { kText = 1, kHint = 2 };

// What the clipboard holds while we own it; freed (and wiped) by GTK's clear callback.
struct Offer {
  crypto::SecretString text;
};

// The offer the clipboard holds now, if it is ours.
Offer* g_current = nullptr;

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
  auto* offer = static_cast<Offer*>(data);
  if (g_current == offer) g_current = nullptr;
  delete offer;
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
  g_current = offer;
  // As gtk_clipboard_set_text does, a plain value may be handed to a clipboard
  // manager when the program ends; a secret never is.
  if (!secret) gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return true;
}

const crypto::SecretString* current_offer() {
  return g_current == nullptr ? nullptr : &g_current->text;
}

bool clear_with_wl_copy(const char* program) {
  if (access(program, X_OK) != 0) return false;
  // An empty offer in place of ours, as the clear under X11 leaves it. (--clear
  // unsets the selection, which not every compositor honours from a client
  // without focus; weston keeps the old value.)
  char type[] = "--type";
  char plain[] = "text/plain;charset=utf-8";
  char end[] = "--";
  char empty[] = "";
  std::string prog(program);
  char* argv[] = {prog.data(), type, plain, end, empty, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  // Bounded: a compositor that never answers must not hold the clear forever.
  int status = 0;
  for (int i = 0; i < 100; ++i) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done < 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return false;
}

}  // namespace wf::desktop
