#include "clipboard_gtk.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace wf::desktop {

namespace {

enum Info : guint { kText = 1, kHint = 2, kMarker = 3 };

// What the clipboard holds while we own it; freed (and wiped) by GTK's clear callback.
struct Offer {
  crypto::SecretString text;
  std::string marker;  // the target that names this offer among the clipboard's types
};

// Each offer also carries an empty target of its own: another program listing
// the clipboard's types (wl-paste --list-types) then tells whether the offer
// really is the clipboard, without the value passing through it.
std::string next_marker() {
  static std::uint64_t counter = 0;
  return std::string(kOfferMarkerPrefix) + std::to_string(getpid()) + "-" +
         std::to_string(++counter);
}

// The offer the clipboard holds now, if it is ours.
Offer* g_current = nullptr;

void get_offer(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  if (info == kMarker) {
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(""), 0);
    return;
  }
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
  std::string marker = next_marker();
  gtk_target_list_add(list, gdk_atom_intern(marker.c_str(), FALSE), 0, kMarker);
  gint n = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
  auto* offer = new Offer{crypto::SecretString(text), std::move(marker)};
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

std::string current_offer_marker() {
  return g_current == nullptr ? std::string() : g_current->marker;
}

namespace {

struct Ran {
  bool succeeded = false;
  std::string out;
};

// A program run without a shell, for its exit and output; none when it is
// missing, cannot start, or does not finish within a few seconds.
std::optional<Ran> run_for_output(const char* program, std::vector<std::string> args) {
  if (access(program, X_OK) != 0) return std::nullopt;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  std::vector<char*> argv;
  std::string prog(program);
  argv.push_back(prog.data());
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return std::nullopt;
  }
  std::string text;
  bool finished = false;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  while (std::chrono::steady_clock::now() < deadline) {
    char buf[512];
    const ssize_t got = read(out[0], buf, sizeof buf);
    if (got > 0 && text.size() < 64 * 1024) text.append(buf, static_cast<std::size_t>(got));
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      finished = true;
      while (read(out[0], buf, sizeof buf) > 0) {
      }
      break;
    }
    if (done < 0) break;
    if (got <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  close(out[0]);
  if (!finished) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return std::nullopt;
  }
  return Ran{WIFEXITED(status) && WEXITSTATUS(status) == 0, std::move(text)};
}

}  // namespace

std::optional<bool> clipboard_lists_marker(std::string_view marker, const char* program) {
  auto types = run_for_output(program, {"--list-types"});
  if (!types) return std::nullopt;
  // A failure here is wl-paste finding no clipboard at all: then it is not ours.
  if (!types->succeeded || marker.empty()) return false;
  std::string_view rest = types->out;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    if (rest.substr(0, nl) == marker) return true;
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return false;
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
