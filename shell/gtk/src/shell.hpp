// The window: one web view showing the embedded front end from wrenfold://app/,
// the command bridge between its page and the dispatcher, and the window events.
#pragma once

#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gtk_platform.hpp"
#include "web_policy.hpp"
#include "wf/app/dispatch.hpp"
#include "window_events.hpp"

namespace wf::desktop {

// Ties one GTK window and the WebKit view inside it to the dispatcher, with toolkit events coming
// back as callbacks. GTK and WebKit call plain C functions, so the handlers are static, and those
// that need state get the object through their gpointer. Platform, state, dispatcher and drop
// handler are held by reference, so they must outlive this object. Copying is deleted because a
// copy would sit at another address than the one the callbacks were given.
class Shell {
 public:
  // automation: started by WebKitWebDriver, which then drives the window's view.
  Shell(GtkPlatform& platform, app::AppState& state, app::Dispatcher& dispatcher,
        DropHandler& drops, bool automation);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // The pointer is borrowed: callers must not release it or use it after the window is destroyed.
  GtkWindow* window() const noexcept { return GTK_WINDOW(window_); }
  WebKitWebView* view() const noexcept { return view_; }
  void show();

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                            gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* ctx, gint, gint, guint time,
                                 gpointer self);
  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time,
                               gpointer self);
  static void on_drag_data_received(GtkWidget* widget, GdkDragContext* ctx, gint, gint,
                                    GtkSelectionData* data, guint, guint time, gpointer self);

  // The view does not own its text, so nothing may hold on to it after the call.
  void handle_message(std::string_view text);

  GtkPlatform& platform_;
  app::AppState& state_;
  app::Dispatcher& dispatcher_;
  DropHandler& drops_;
  // Messages pass parse_bridge_request only when it gets the same non-empty token that
  // bridge_script wrote into the page.
  std::string token_;
  GtkWidget* window_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool awaiting_drop_ = false;
  // Kept for the life of the window, so that ends of the web process are counted across reloads.
  ReloadBudget reloads_;
};

}  // namespace wf::desktop
