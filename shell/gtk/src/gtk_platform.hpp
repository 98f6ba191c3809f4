// The platform of the desktop program: GTK dialogs and clipboard, xdg-open, the
// in-memory keychain behind polkit, and
// the window's page as the receiver of events. Every GTK call runs on the main
// thread; callers on other threads wait there until it has answered, or until
// the program closes.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "keychain_linux.hpp"
#include "wf/app/platform.hpp"

namespace wf::desktop {

class GtkPlatform : public app::Platform {
 public:
  GtkPlatform();

  // Main thread only.
  void attach(GtkWindow* window, WebKitWebView* view);
  // After the event loop has ended: waiting callers give up, nothing more reaches the page.
  void close();
  // Runs JavaScript in the page from any thread, on the main thread; the text is wiped.
  void run_in_page(crypto::WipingText script);
  // While one of our own dialogs (or the system authentication prompt) is open
  // the window has lost focus to it.
  bool dialog_open() const noexcept { return dialogs_open_.load() > 0; }
  bool on_main_thread() const noexcept { return std::this_thread::get_id() == main_; }
  // Main thread: the window has the focus again; a clear that could not be done
  // in the background is done now.
  void on_focus_in();
  // Before the core starts: the variables this program set for itself, left
  // out of the environment of the programs it opens for the user.
  void keep_from_programs(std::vector<std::string> names) { own_env_ = std::move(names); }

  std::optional<std::filesystem::path> pick_file(
      std::string_view title, const std::vector<app::FileFilter>& filters) override;
  std::optional<std::vector<std::filesystem::path>> pick_files(std::string_view title) override;
  std::optional<std::filesystem::path> save_file(
      std::string_view title, std::string_view suggested_name,
      const std::vector<app::FileFilter>& filters) override;
  bool confirm(std::string_view title, std::string_view message) override;
  bool clipboard_read(std::optional<crypto::SecretString>& out) override;
  bool clipboard_write(std::string_view text, app::ClipContent content) override;
  bool open_url(std::string_view url) override;
  app::Keychain& keychain() override { return keychain_; }
  void emit(std::string_view event, const json::Value& payload) override;
  void request_approval(const app::ApprovalRequest& request,
                        std::function<void(app::ApprovalAnswer)> done) override;
  void withdraw_approval(std::uint64_t id) override;
  void present_window() override;

 private:
  using Done = std::function<void(bool)>;
  // Runs start(done) on the main thread and waits for done(answer); false if the
  // program closes first.
  bool on_main(const std::function<void(Done)>& start);
  std::vector<std::filesystem::path> choose(std::string_view title, GtkFileChooserAction action,
                                            bool multiple, std::string_view suggested_name,
                                            const std::vector<app::FileFilter>& filters);

  // Main thread: Wayland, where a window without focus can neither read nor set
  // the clipboard through GTK.
  bool in_background() const;

  std::thread::id main_;
  std::vector<std::string> own_env_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::atomic<bool> closing_{false};
  std::atomic<int> dialogs_open_{0};
  bool pending_clear_ = false;  // main thread
  // Open approval dialogs by request id, and withdrawals that came before their
  // dialog was shown (main thread).
  std::map<std::uint64_t, GtkWidget*> approvals_;
  std::set<std::uint64_t> withdrawn_;
  std::atomic<bool> told_deferred_{false};
  LinuxKeychain keychain_{std::make_unique<PolkitAuthority>(),
                          [this](bool open) { dialogs_open_ += open ? 1 : -1; }};
};

}  // namespace wf::desktop
