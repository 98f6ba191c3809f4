/*
 * Builds the program's window around one web view and carries traffic between the page and the
 * core. The page is served from a custom URI scheme, and its commands arrive as script messages
 * that must come from an app address and pass the parser with this run's token. The dispatcher
 * runs them, and the replies go back as scripts through the platform object. Navigation, script
 * dialogs, zoom keys, file drops and crashes of the page's process are handled in static signal
 * callbacks that get the Shell as their data pointer. Once the window is destroyed its pointers
 * are null and the event loop is told to end.
 */
#include "shell.hpp"

#include <array>
#include <cstdio>
#include <cstring>

#include "assets.hpp"
#include "web_policy.hpp"
#include "wf/app/state.hpp"
#include "wf/crypto/rng.hpp"
#include "wf/crypto/secret.hpp"
#include "wf/crypto/text.hpp"
#include "zoom.hpp"

namespace wf::desktop {

namespace {

constexpr int kWidth = 1280, kHeight = 900, kMinWidth = 360, kMinHeight = 600;
// The page's background (#0A0C11): the window and the view show it before the
// first page is drawn, so nothing light flashes at start.
constexpr GdkRGBA kPageBackground{10 / 255.0, 12 / 255.0, 17 / 255.0, 1.0};
// The same colour as kPageBackground in CSS form (0a, 0c, 11 are 10, 12, 17); change the two
// together.
constexpr const char* kWindowCss = "window { background-color: #0a0c11; }";
// Must equal the detail in the "script-message-received::wf" signal name, or messages reach no
// callback.
constexpr const char* kHandler = "wf";
constexpr const char* kUriList = "text/uri-list";

// Only the page this process loaded knows the token; a frame of any other origin
// that reaches the message handler does not.
std::string make_token() {
  // Sixteen random bytes become 32 hex digits.
  std::array<std::uint8_t, 16> raw{};
  if (!crypto::random_bytes(raw)) return {};  // an empty token accepts nothing
  return crypto::to_hex(raw);
}

bool offers_uri_list(GdkDragContext* ctx) {
  const GdkAtom uri_list = gdk_atom_intern_static_string(kUriList);
  for (GList* t = gdk_drag_context_list_targets(ctx); t != nullptr; t = t->next) {
    // Atoms are interned: equal names give the same atom, so comparing the pointers is enough.
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  }
  return false;
}

// Files dragged in from another program; drags inside the page stay the page's.
bool is_file_drop(GdkDragContext* ctx) {
  return gtk_drag_get_source_widget(ctx) == nullptr && offers_uri_list(ctx);
}

// Carries the reference on the script dialog from on_script_dialog to the response callback, which
// drops it and deletes this.
struct ScriptDialogResponse {
  WebKitScriptDialog* dialog;
};

// Ends a dialog opened by on_script_dialog. Only the OK button confirms; Cancel, Escape or closing
// the dialog counts as no. The answer is set before the close, because closing is what lets the
// waiting page script go on.
void on_script_dialog_response(GtkDialog* d, int response, gpointer data) {
  auto* r = static_cast<ScriptDialogResponse*>(data);
  if (webkit_script_dialog_get_dialog_type(r->dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(r->dialog, response == GTK_RESPONSE_OK);
  }
  webkit_script_dialog_close(r->dialog);
  webkit_script_dialog_unref(r->dialog);
  delete r;
  gtk_widget_destroy(GTK_WIDGET(d));
}

}  // namespace

// The order matters: the context and the content manager with its script are complete before the
// view is created from them, and the page is loaded last, when the signals are connected and the
// platform knows the view.
Shell::Shell(GtkPlatform& platform, app::AppState& state, app::Dispatcher& dispatcher,
             DropHandler& drops, bool automation)
    : platform_(platform),
      state_(state),
      dispatcher_(dispatcher),
      drops_(drops),
      token_(make_token()) {
  // Nothing of the page is kept on disk: no cache, no storage between runs.
  context_ = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_, std::string(kScheme).c_str(),
                                         &Shell::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Makes WebKit treat the scheme like https, so the page counts as a secure context and its own
  // resources are not mixed content.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kScheme).c_str());
  if (automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(&Shell::on_automation_started),
                     this);
  }

  content_ = webkit_user_content_manager_new();
  // Connected before the handler is registered, so that no message can arrive without a receiver.
  g_signal_connect(content_, "script-message-received::wf", G_CALLBACK(&Shell::on_message), this);
  webkit_user_content_manager_register_script_message_handler(content_, kHandler);
  std::string source = bridge_script(token_);
  const std::string origin(kOriginPattern);
  const gchar* allow[] = {origin.c_str(), nullptr};
  // The script carries the token, so it goes only into the top frame and only for the app's own
  // origin. It runs at document start, before the page's own scripts need the bridge.
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  // The user script has its own copy by now; this one would otherwise leave the token in freed
  // memory.
  crypto::wipe(source.data(), source.size());

#ifdef NDEBUG
  // Release builds have no web inspector and don't copy the page's console to stdout; `developer`
  // drives both settings.
  const gboolean developer = FALSE;
#else
  const gboolean developer = TRUE;
#endif
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", developer, "javascript-can-open-windows-automatically", FALSE,
      "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
      "enable-write-console-messages-to-stdout", developer,
      "enable-back-forward-navigation-gestures", FALSE, "enable-webaudio", FALSE,
      "enable-page-cache", FALSE, "hardware-acceleration-policy",
      WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, "enable-webgl", FALSE, nullptr);

  // The context, the content manager and the automation flag can only be given at construction.
  // The view starts with a floating reference, which the window takes over in gtk_container_add.
  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_, "settings",
      settings, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  webkit_web_view_set_background_color(view_, &kPageBackground);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&Shell::on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&Shell::on_create), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(&Shell::on_script_dialog), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&Shell::on_web_process_terminated),
                   this);
  // These handlers run before WebKit's own. Returning TRUE from the first two, or stopping the
  // signal in the third, keeps a file drop away from the page.
  g_signal_connect(view_, "drag-motion", G_CALLBACK(&Shell::on_drag_motion), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(&Shell::on_drag_drop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(&Shell::on_drag_data_received), this);

  // The page has one dark theme; the window's own parts (and its dialogs) follow it.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kWindowCss, -1, nullptr);
  // Added to this window's style context alone, so the rule doesn't reach dialogs or other
  // widgets.
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_window_set_title(GTK_WINDOW(window_), "Wrenfold");
  gtk_window_set_role(GTK_WINDOW(window_), "main");
  gtk_window_set_icon_name(GTK_WINDOW(window_), std::string(app::kAppId).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), kWidth, kHeight);
  GdkGeometry min{};
  min.min_width = kMinWidth;
  min.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &min, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(&Shell::on_focus_out), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&Shell::on_focus_in), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(&Shell::on_key_press), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&Shell::on_destroy), this);

  // Before the load: the page can send commands as soon as it runs, and their replies go through
  // the platform to this view.
  platform_.attach(GTK_WINDOW(window_), view_);
  webkit_web_view_load_uri(view_, std::string(kStartUrl).c_str());
}

// `window_` is already null if the user closed the window, as on_destroy cleared it. close() is
// also called there and after the event loop in main, so it has to bear repeated calls. The two
// unrefs give up the constructor's references.
Shell::~Shell() {
  platform_.close();
  if (window_ != nullptr) gtk_widget_destroy(window_);
  g_object_unref(content_);
  g_object_unref(context_);
}

void Shell::show() {
  gtk_widget_show_all(window_);
}

// Runs when the window goes, whoever destroyed it. Waiting callers are released first; the null
// pointers then make a late message or key press return early instead of touching a dead view.
void Shell::on_destroy(GtkWidget*, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  shell->platform_.close();
  shell->window_ = nullptr;
  shell->view_ = nullptr;
  gtk_main_quit();
}

void Shell::on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  Response r = serve(webkit_uri_scheme_request_get_uri(request));
  // Copies the body, as WebKit may read the stream after this function has returned and `r` is
  // gone.
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, r.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // The response takes ownership of the headers, which is why they are not freed below with the
  // other objects.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Filters in stages: the window must still exist, the view must show an app address, and the value
// must be a string within the size limit. Only then does handle_message parse it with the token. A
// message that fails is dropped without a reply.
void Shell::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  // The handler is reachable from any frame; only the app's own page may command.
  if (shell->view_ == nullptr) return;
  const gchar* uri = webkit_web_view_get_uri(shell->view_);
  if (uri == nullptr || !is_app_uri(uri)) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (value == nullptr || !jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  if (text == nullptr) return;
  const std::size_t size = std::strlen(text);
  // An oversized message is dropped unread: it cannot be a real request.
  if (size <= app::kMaxRequestBytes) shell->handle_message(std::string_view(text, size));
  crypto::wipe(text, size);  // arguments may hold passwords
  g_free(text);
}

// Replies are matched to requests by `id`, so commands may finish in another order than they came.
void Shell::handle_message(std::string_view text) {
  auto request = parse_bridge_request(text, token_);
  if (!request) return;
  const std::uint64_t id = request->id;
  GtkPlatform& platform = platform_;
  // Captures the platform and the id but not the Shell: a command may finish on another thread
  // after the window is gone, and main keeps the platform alive until the tasks are finished.
  auto reply = [&platform, id](app::Outcome outcome) {
    if (outcome) {
      platform.run_in_page(reply_script(id, true, *outcome));
    } else {
      platform.run_in_page(reply_script(id, false, outcome.error().to_json()));
    }
  };
  // `reply` is not moved into the call because it is needed again when the command is unknown;
  // without that answer the page would wait for nothing.
  if (!dispatcher_.dispatch(request->cmd, std::move(request->args), reply)) {
    reply(std::unexpected(app::CommandError::plain("unknown command " + request->cmd)));
  }
}

// TRUE means the decision was made here. Navigation is allowed only to app addresses, a missing
// address is refused, and new windows are refused whatever their address. Other decisions, such as
// those on responses, are left to WebKit.
gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
      if (uri != nullptr && is_app_uri(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

// Null tells WebKit that no view was made, so a script asking for a new window gets none.
GtkWidget* Shell::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

// Shows alert and confirm as GTK dialogs; prompt and the other types return FALSE and get WebKit's
// default. The dialog is shown without a nested loop, and the page's script waits until the
// response callback closes it.
gboolean Shell::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
  // The page's text is passed as an argument to "%s", so a percent sign in it is not read as a
  // format.
  GtkWidget* d = gtk_message_dialog_new(
      GTK_WINDOW(shell->window_), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
      alert ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
      webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(d), "Wrenfold");
  // Needed because the user answers after this function has returned; on_script_dialog_response
  // drops the reference.
  webkit_script_dialog_ref(dialog);
  g_signal_connect(d, "response", G_CALLBACK(on_script_dialog_response),
                   new ScriptDialogResponse{dialog});
  gtk_widget_show(d);
  return TRUE;
}

gboolean Shell::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self) {
  static_cast<Shell*>(self)->platform_.on_focus_in();
  // FALSE lets GTK go on with its own focus handling, here and in on_focus_out.
  return FALSE;
}

gboolean Shell::on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  // Our own dialog taking the focus is not the user leaving the window.
  if (!shell->platform_.dialog_open()) app::on_focus_lost(shell->state_);
  return FALSE;
}

gboolean Shell::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  const GdkModifierType mods = gtk_accelerator_get_default_mod_mask();
  // Keeps only the modifiers that count for shortcuts. With Num Lock on, Ctrl and a key still
  // gives just the Control bit.
  const auto state = static_cast<GdkModifierType>(event->state & mods);
  auto key = zoom_key(event->keyval, (state & GDK_CONTROL_MASK) != 0,
                      (state & (GDK_MOD1_MASK | GDK_SUPER_MASK)) != 0);
  if (!key || shell->view_ == nullptr) return FALSE;  // the page's own keys
  webkit_web_view_set_zoom_level(
      shell->view_, next_zoom_level(webkit_web_view_get_zoom_level(shell->view_), *key));
  // The window sees the key before the focused view does, so TRUE keeps a zoom key from reaching
  // the page as well.
  return TRUE;
}

gboolean Shell::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                          gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  // Microseconds divided by 1000 give milliseconds. The monotonic clock is used so that setting
  // the system time can't upset the limit on reloads.
  if (shell->reloads_.allow(g_get_monotonic_time() / 1000)) {
    webkit_web_view_load_uri(view, std::string(kStartUrl).c_str());
    return TRUE;
  }
  std::fprintf(stderr, "Wrenfold: the window's page keeps stopping; not reloading it again\n");
  GtkWidget* d = gtk_message_dialog_new(
      GTK_WINDOW(shell->window_), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "Wrenfold's window stopped working.");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d),
                                           "Quit Wrenfold and start it again.");
  gtk_window_set_title(GTK_WINDOW(d), "Wrenfold");
  g_signal_connect(d, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  // Shown without waiting, so the event loop runs on and the user can still close the window.
  gtk_widget_show(d);
  return TRUE;
}

void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                  gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Wrenfold");
  webkit_application_info_set_version(info, 0, 1, 2);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&Shell::on_automation_create_view), self);
}

// Hands the driver the one view the window already has, instead of making a second; the
// constructor created it as controlled by automation.
WebKitWebView* Shell::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<Shell*>(self)->view_;
}

gboolean Shell::on_drag_motion(GtkWidget*, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
  if (!is_file_drop(ctx)) return FALSE;  // the page's own drag and drop
  // Accepting the copy here is what allows the drop: without a status GTK would treat the view as
  // no target for the files.
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean Shell::on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time,
                             gpointer self) {
  if (!is_file_drop(ctx)) return FALSE;
  // Set before the data is requested, so the answer finds it whenever it comes. It marks the data
  // as ours, since WebKit's own requests arrive through the same signal.
  static_cast<Shell*>(self)->awaiting_drop_ = true;
  gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string(kUriList), time);
  return TRUE;
}

void Shell::on_drag_data_received(GtkWidget* widget, GdkDragContext* ctx, gint, gint,
                                  GtkSelectionData* data, guint, guint time, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  if (!shell->awaiting_drop_ ||
      gtk_selection_data_get_target(data) != gdk_atom_intern_static_string(kUriList)) {
    return;
  }
  // Cleared at once, so one drop is handed on at most once.
  shell->awaiting_drop_ = false;
  const guchar* bytes = gtk_selection_data_get_data(data);
  const gint length = gtk_selection_data_get_length(data);
  bool taken = false;
  if (bytes != nullptr && length > 0) {
    taken = shell->drops_.on_drop(
        std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)));
  }
  // Called for an empty or refused drop too, or the source program would be left waiting. The
  // second flag is FALSE, so the source is never asked to delete the originals.
  gtk_drag_finish(ctx, taken ? TRUE : FALSE, FALSE, time);
  // Dropped files never reach the page (it would navigate to them).
  g_signal_stop_emission_by_name(widget, "drag-data-received");
}

}  // namespace wf::desktop
