#include "gtk_platform.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include <gdk/gdkwayland.h>

#include "clipboard_gtk.hpp"
#include "web_env.hpp"
#include "web_policy.hpp"

extern char** environ;

namespace wf::desktop {

namespace {

// Heap-held closure for a GLib callback.
struct Job {
  std::function<void()> fn;
};

gboolean run_job(gpointer data) {
  static_cast<Job*>(data)->fn();
  return G_SOURCE_REMOVE;
}

void free_job(gpointer data) {
  delete static_cast<Job*>(data);
}

void post(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new Job{std::move(fn)}, free_job);
}

// A case-insensitive glob for one extension: "csv" -> "*.[cC][sS][vV]".
std::string pattern_for(std::string_view ext) {
  std::string p = "*.";
  for (char c : ext) {
    if (g_ascii_isalpha(c)) {
      p += '[';
      p += g_ascii_tolower(c);
      p += g_ascii_toupper(c);
      p += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      p += '\\';
      p += c;
    } else {
      p += c;
    }
  }
  return p;
}

struct DialogResponse {
  std::function<void(int)> fn;
};

void on_dialog_response(GObject*, int response, gpointer data) {
  auto* r = static_cast<DialogResponse*>(data);
  r->fn(response);
}

void free_dialog_response(gpointer data, GClosure*) {
  delete static_cast<DialogResponse*>(data);
}

}  // namespace

GtkPlatform::GtkPlatform() : main_(std::this_thread::get_id()) {}

void GtkPlatform::attach(GtkWindow* window, WebKitWebView* view) {
  window_ = window;
  view_ = view;
}

void GtkPlatform::close() {
  closing_ = true;
  view_ = nullptr;
  window_ = nullptr;
}

void GtkPlatform::run_in_page(crypto::WipingText script) {
  // std::function needs a copyable closure: the text travels behind a shared pointer.
  auto text = std::make_shared<crypto::WipingText>(std::move(script));
  post([this, text] {
    if (view_ != nullptr) {
      webkit_web_view_evaluate_javascript(view_, text->data(), static_cast<gssize>(text->size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    text->clear();
  });
}

void GtkPlatform::emit(std::string_view event, const json::Value& payload) {
  if (closing_) return;
  run_in_page(event_script(event, payload));
}

bool GtkPlatform::on_main(const std::function<void(Done)>& start) {
  if (closing_) return false;
  if (on_main_thread()) {
    // Only reached if a dialog is asked for from the main thread: wait in a nested loop.
    bool finished = false, answer = false;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    start([&](bool a) {
      finished = true;
      answer = a;
      g_main_loop_quit(loop);
    });
    if (!finished) g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return answer;
  }
  struct Wait {
    std::mutex mu;
    std::condition_variable cv;
    bool finished = false;
    bool answer = false;
  };
  auto w = std::make_shared<Wait>();
  post([this, w, start] {
    if (closing_) return;
    start([w](bool a) {
      std::lock_guard lk(w->mu);
      w->finished = true;
      w->answer = a;
      w->cv.notify_all();
    });
  });
  std::unique_lock lk(w->mu);
  while (!w->finished) {
    // The loop may end with this call pending; look again now and then.
    if (w->cv.wait_for(lk, std::chrono::milliseconds(200), [&] { return w->finished; })) break;
    if (closing_) return false;
  }
  return w->answer;
}

namespace {

// The user's Documents folder (XDG user dir), or home when it has none.
std::string save_folder() {
  const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (docs != nullptr && g_file_test(docs, G_FILE_TEST_IS_DIR)) return docs;
  return g_get_home_dir();
}

}  // namespace

std::vector<std::filesystem::path> GtkPlatform::choose(
    std::string_view title, GtkFileChooserAction action, bool multiple,
    std::string_view suggested_name, const std::vector<app::FileFilter>& filters) {
  std::vector<std::filesystem::path> chosen;
  const std::string t(title), name(suggested_name);
  on_main([&, this](Done done) {
    const bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
    GtkFileChooserNative* d = gtk_file_chooser_native_new(t.c_str(), window_, action,
                                                          saving ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
    gtk_file_chooser_set_local_only(fc, TRUE);
    gtk_file_chooser_set_select_multiple(fc, multiple ? TRUE : FALSE);
    if (saving) {
      gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
      if (!name.empty()) gtk_file_chooser_set_current_name(fc, name.c_str());
      // Otherwise the chooser starts in the working directory, wherever the app was started.
      gtk_file_chooser_set_current_folder(fc, save_folder().c_str());
    }
    for (const auto& f : filters) {
      GtkFileFilter* ff = gtk_file_filter_new();
      gtk_file_filter_set_name(ff, f.name.c_str());
      for (const auto& e : f.extensions) gtk_file_filter_add_pattern(ff, pattern_for(e).c_str());
      gtk_file_chooser_add_filter(fc, ff);  // takes the floating reference
    }
    ++dialogs_open_;
    auto* r = new DialogResponse{[this, d, fc, &chosen, done](int response) {
      if (response == GTK_RESPONSE_ACCEPT) {
        // Files that are not local have no file name and count as no choice.
        GSList* names = gtk_file_chooser_get_filenames(fc);
        for (GSList* n = names; n != nullptr; n = n->next) {
          chosen.emplace_back(static_cast<char*>(n->data));
        }
        g_slist_free_full(names, g_free);
      }
      --dialogs_open_;
      g_object_unref(d);
      done(true);
    }};
    g_signal_connect_data(d, "response", G_CALLBACK(on_dialog_response), r, free_dialog_response,
                          GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
  });
  return chosen;
}

std::optional<std::filesystem::path> GtkPlatform::pick_file(
    std::string_view title, const std::vector<app::FileFilter>& filters) {
  auto paths = choose(title, GTK_FILE_CHOOSER_ACTION_OPEN, false, {}, filters);
  if (paths.size() != 1) return std::nullopt;
  return paths.front();
}

std::optional<std::vector<std::filesystem::path>> GtkPlatform::pick_files(std::string_view title) {
  auto paths = choose(title, GTK_FILE_CHOOSER_ACTION_OPEN, true, {}, {});
  if (paths.empty()) return std::nullopt;
  return paths;
}

std::optional<std::filesystem::path> GtkPlatform::save_file(
    std::string_view title, std::string_view suggested_name,
    const std::vector<app::FileFilter>& filters) {
  auto paths = choose(title, GTK_FILE_CHOOSER_ACTION_SAVE, false, suggested_name, filters);
  if (paths.size() != 1) return std::nullopt;
  return paths.front();
}

bool GtkPlatform::confirm(std::string_view title, std::string_view message) {
  const std::string t(title), m(message);
  bool ok = false;
  on_main([&, this](Done done) {
    GtkWidget* d = gtk_message_dialog_new(
        window_, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL, "%s", t.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", m.c_str());
    gtk_window_set_title(GTK_WINDOW(d), "Wrenfold");
    ++dialogs_open_;
    auto* r = new DialogResponse{[this, d, &ok, done](int response) {
      ok = response == GTK_RESPONSE_OK;
      --dialogs_open_;
      gtk_widget_destroy(d);
      done(true);
    }};
    g_signal_connect_data(d, "response", G_CALLBACK(on_dialog_response), r, free_dialog_response,
                          GConnectFlags{});
    gtk_widget_show(d);
  });
  return ok;
}

namespace {

// Answers deny if the dialog goes without an answer (the window closed first).
struct ApprovalDone {
  std::function<void(app::ApprovalAnswer)> done;
  ~ApprovalDone() {
    if (done) done(app::ApprovalAnswer::deny);
  }
  void answer(app::ApprovalAnswer a) {
    auto d = std::exchange(done, nullptr);
    if (d) d(a);
  }
};

}  // namespace

// Not modal and not waited for: the core's threads go on, and the user may
// look at the window before answering.
void GtkPlatform::request_approval(const app::ApprovalRequest& request,
                                   std::function<void(app::ApprovalAnswer)> done) {
  auto pending = std::make_shared<ApprovalDone>();
  pending->done = std::move(done);
  if (closing_) return;  // pending answers deny as it goes
  post([this, request, pending] {
    if (closing_) return;
    if (request.id != 0 && withdrawn_.erase(request.id) > 0) return;  // pending answers deny
    std::string details = "Program: " + request.program;
    if (!request.terminal.empty()) details += "\nTerminal: " + request.terminal;
    details += "\nAsks to: " + request.action;
    if (!request.offer_both) {
      details += request.until_lock ? "\n\nAllowing lets it use the vault until the vault locks, "
                                      "or until it has been unused for ten minutes."
                                    : "\n\nAllowing covers this request only.";
    }
    GtkWidget* d =
        gtk_message_dialog_new(window_, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                               GTK_BUTTONS_NONE, "%s", request.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", details.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(d), "_Deny", GTK_RESPONSE_REJECT, "_Allow",
                           GTK_RESPONSE_ACCEPT, nullptr);
    if (request.offer_both) {
      gtk_dialog_add_button(GTK_DIALOG(d), "Allow until _lock", GTK_RESPONSE_YES);
    }
    gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_REJECT);
    gtk_window_set_title(GTK_WINDOW(d), "Wrenfold");
    ++dialogs_open_;
    if (request.id != 0) approvals_[request.id] = d;
    auto* r = new DialogResponse{[this, d, pending, id = request.id](int response) {
      --dialogs_open_;
      if (id != 0) approvals_.erase(id);
      gtk_widget_destroy(d);
      pending->answer(response == GTK_RESPONSE_ACCEPT ? app::ApprovalAnswer::allow
                      : response == GTK_RESPONSE_YES  ? app::ApprovalAnswer::allow_until_lock
                                                      : app::ApprovalAnswer::deny);
    }};
    g_signal_connect_data(d, "response", G_CALLBACK(on_dialog_response), r, free_dialog_response,
                          GConnectFlags{});
    gtk_window_present(GTK_WINDOW(d));
  });
}

// The request has gone: its dialog closes as if denied.
void GtkPlatform::withdraw_approval(std::uint64_t id) {
  post([this, id] {
    auto it = approvals_.find(id);
    if (it == approvals_.end()) {
      withdrawn_.insert(id);  // not shown yet: it will not be
      return;
    }
    gtk_dialog_response(GTK_DIALOG(it->second), GTK_RESPONSE_REJECT);
  });
}

void GtkPlatform::present_window() {
  post([this] {
    if (!closing_ && window_ != nullptr) gtk_window_present(window_);
  });
}

bool GtkPlatform::in_background() const {
  return GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()) &&
         (window_ == nullptr || gtk_window_is_active(window_) == FALSE);
}

void GtkPlatform::on_focus_in() {
  if (!pending_clear_) return;
  pending_clear_ = false;
  if (current_offer() != nullptr) {
    (void)offer_clipboard_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "",
                               app::ClipContent::plain);
  }
}

bool GtkPlatform::clipboard_read(std::optional<crypto::SecretString>& out) {
  std::optional<crypto::SecretString> text;
  const bool read = on_main([&](Done done) {
    if (in_background()) {
      // GTK hears when another program takes the clipboard, so our own offer
      // still being there is all a clear needs to know.
      if (const crypto::SecretString* ours = current_offer()) text = *ours;
      done(true);
      return;
    }
    gchar* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (t != nullptr) {
      text = crypto::SecretString(std::string_view(t));
      crypto::wipe(t, std::strlen(t));
      g_free(t);
    }
    done(true);
  });
  if (!read) return false;
  out = std::move(text);
  return true;
}

bool GtkPlatform::clipboard_write(std::string_view text, app::ClipContent content) {
  enum class Way { gtk, nothing_of_ours, background };
  Way way = Way::gtk;
  bool written = false;
  bool unfocused = false;
  std::string marker;
  const bool ran = on_main([&](Done done) {
    if (text.empty() && in_background()) {
      way = current_offer() == nullptr ? Way::nothing_of_ours : Way::background;
    } else {
      written = offer_clipboard_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text, content);
      unfocused = written && in_background();
      if (unfocused) {
        // The compositor has seen the offer (and taken or ignored it) once this returns.
        gdk_display_sync(gdk_display_get_default());
        marker = current_offer_marker();
      }
    }
    done(true);
  });
  if (ran && way == Way::gtk && unfocused) {
    // A window without focus may have its offer ignored while GTK answers
    // success: ask the compositor what the clipboard is (off the main thread).
    // Without wl-paste nothing can be told, and GTK's answer stands.
    if (clipboard_lists_marker(marker).value_or(true)) return true;
    on_main([&](Done done) {
      // Not the clipboard: the offer GTK still keeps goes, and its value with it.
      if (current_offer_marker() == marker) {
        gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
      }
      done(true);
    });
    return false;
  }
  if (!ran || way == Way::gtk) return ran && written;
  if (way == Way::nothing_of_ours) return true;
  // wl-copy waits on the compositor: not on the main thread when it can be helped.
  const bool cleared = clear_with_wl_copy();
  on_main([&](Done done) {
    if (cleared) {
      // Drops (and wipes) our offer, which the compositor has cancelled anyway.
      gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    } else {
      pending_clear_ = true;
    }
    done(true);
  });
  if (!cleared && !told_deferred_.exchange(true)) emit("clipboard:clear-deferred", json::Value());
  return cleared;
}

bool GtkPlatform::open_url(std::string_view url) {
  // No shell: the value is one argument, exactly as given. It starts with a web
  // scheme (the caller checked), so it cannot be read as an option.
  std::string arg(url);
  char prog[] = "xdg-open";
  char* argv[] = {prog, arg.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  std::vector<char*> env = environment_without(environ, own_env_);
  const int rc = posix_spawnp(&pid, prog, &actions, &attr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  // Reaped without being waited for.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return true;
}

}  // namespace wf::desktop
