/*
 * Builds and drives one GTK toplevel per GtkWebWindow, holding a single WebKit view that loads the
 * app origin and talks to the native side through one script message handler. The constructor
 * wires a content manager with the page info and seal scripts, a view sharing the app's web
 * context and settings, and the signal handlers; the page loads only on the first show. Public
 * operations pass check() and convert between physical pixels and GTK's logical ones with scale().
 * State changes reach hooks through emit(). Destruction, however it starts, ends in on_destroy,
 * which detaches handlers, releases the widget reference and tells the app.
 */
#include <cmath>

#include "../webview/ipc.hpp"
#include "gtk_app.hpp"
#include "quorvanta/logging/log.hpp"

namespace quorvanta::ui::webview::gtk {
namespace {

constexpr std::string_view kTarget = "webview::window";
// Error texts returned by check().
const char* const kOffMainThread = "window operations must run on the main thread";
const char* const kDestroyed = "window destroyed";

// Rounds to the nearest int32, saturating at the type's limits; NaN fails both tests and becomes
// INT32_MIN. E.g. 1279.6 gives 1280 and 3e9 gives INT32_MAX.
std::int32_t to_i32(double value) {
  if (!(value > -2147483648.0)) return INT32_MIN;
  if (!(value < 2147483647.0)) return INT32_MAX;
  return static_cast<std::int32_t>(std::lround(value));
}

// The addresses an empty or srcdoc frame starts with; on_decide_policy lets these through beside
// the app origin.
bool is_frame_document(std::string_view uri) { return uri == "about:blank" || uri == "about:srcdoc"; }

}  // namespace

// GDK gives monitor geometry in logical pixels, so each value is multiplied by the integer scale
// (at least 1). E.g. a 1920x1080 monitor at (1920,0) with scale 2 becomes 3840x2160 at (3840,0).
// Negative widths and heights are clamped to 0 before the unsigned cast.
Monitor monitor_from(GdkMonitor* monitor) {
  Monitor out;
  const int scale = std::max(gdk_monitor_get_scale_factor(monitor), 1);
  GdkRectangle geometry{};
  GdkRectangle workarea{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &workarea);
  const char* model = gdk_monitor_get_model(monitor);
  // A monitor without a model string gets an empty name.
  out.name = model != nullptr ? model : "";
  out.position = PhysicalPosition{geometry.x * scale, geometry.y * scale};
  out.size = PhysicalSize{static_cast<std::uint32_t>(std::max(geometry.width, 0) * scale),
                          static_cast<std::uint32_t>(std::max(geometry.height, 0) * scale)};
  out.work_area_position = PhysicalPosition{workarea.x * scale, workarea.y * scale};
  out.work_area_size = PhysicalSize{static_cast<std::uint32_t>(std::max(workarea.width, 0) * scale),
                                    static_cast<std::uint32_t>(std::max(workarea.height, 0) * scale)};
  out.scale_factor = scale;
  return out;
}

GtkWebWindow::GtkWebWindow(GtkApp& app, const WindowConfig& config)
    : app_(app), label_(config.label), url_(config.url) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // This object's own reference, released in on_destroy or the destructor, keeps window_ a valid
  // pointer while GTK tears the widget down.
  g_object_ref_sink(window_);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, config.title.c_str());
  // Resizing is governed by size limits (apply_size_limits): GTK keeps a
  // window that is not resizable at least at its content's natural size,
  // which for a web view is the page's current width, so such a window could
  // never shrink (the lock screen's cover to a session layout).
  gtk_window_set_resizable(window, TRUE);
  resizable_ = config.resizable;
  gtk_window_set_decorated(window, config.decorations ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_accept_focus(window, config.focus ? TRUE : FALSE);
  // A requested size, rounded and at least 1x1, becomes both the default size and the size pinned
  // for a window that is not resizable.
  if (config.inner_size) {
    fixed_width_ = std::max(1, to_i32(config.inner_size->width));
    fixed_height_ = std::max(1, to_i32(config.inner_size->height));
    gtk_window_set_default_size(window, fixed_width_, fixed_height_);
  }
  apply_size_limits();
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // Only recorded here; apply_stacking applies them together with the kiosk cover.
  opts_above_ = config.always_on_top;
  opts_fullscreen_ = config.fullscreen;

  content_ = webkit_user_content_manager_new();
  g_signal_connect(content_, "script-message-received::qv", G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content_, kMessageHandler.data());
  // Both scripts run in the top frame only and before any page script, so frames are never given
  // the seal.
  WebKitUserScript* info = webkit_user_script_new(app_.page_info_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, info);
  webkit_user_script_unref(info);
  WebKitUserScript* seal =
      webkit_user_script_new(seal_script(app_.message_seal()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, seal);
  webkit_user_script_unref(seal);
  // Every view shares the app's web context and settings.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.web_context(), "settings",
                                       app_.settings(), "user-content-manager", content_, nullptr));
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

  // Transparency needs an RGBA visual when the screen has one, an app-paintable window and a clear
  // view background; without that visual the window stays opaque.
  if (config.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  apply_stacking();
  if (config.maximized) gtk_window_maximize(window);
  // Showing also starts the first page load.
  if (config.visible) (void)show();
}

// Reached only when GTK has not destroyed the widget yet. Handlers are detached first, so
// on_destroy does not run for an object being destroyed and the app is not told; then the widget
// and this object's reference go.
GtkWebWindow::~GtkWebWindow() {
  if (window_ != nullptr) {
    GtkWidget* widget = window_;
    detach();
    gtk_widget_destroy(widget);
    g_object_unref(widget);
  }
}

void GtkWebWindow::detach() {
  if (content_ != nullptr) g_signal_handlers_disconnect_by_data(content_, this);
  if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
  if (window_ != nullptr) g_signal_handlers_disconnect_by_data(window_, this);
  content_ = nullptr;
  view_ = nullptr;
  window_ = nullptr;
}

Status GtkWebWindow::check() const {
  if (!app_.is_main_thread()) return unexpected(std::string(kOffMainThread));
  if (window_ == nullptr) return unexpected(std::string(kDestroyed));
  return {};
}

int GtkWebWindow::scale() const { return std::max(gtk_widget_get_scale_factor(window_), 1); }

void GtkWebWindow::apply_stacking() {
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_keep_above(window, (opts_above_ || kiosk_cover_) ? TRUE : FALSE);
  if (opts_fullscreen_ || kiosk_cover_) {
    gtk_window_fullscreen(window);
  } else {
    gtk_window_unfullscreen(window);
  }
}

Status GtkWebWindow::set_title(std::string_view title) {
  if (auto s = check(); !s) return s;
  gtk_window_set_title(GTK_WINDOW(window_), std::string(title).c_str());
  return {};
}

Status GtkWebWindow::set_always_on_top(bool on) {
  if (auto s = check(); !s) return s;
  opts_above_ = on;
  // Only keep-above is updated here, leaving full screen as it is; the kiosk cover still forces it
  // on.
  gtk_window_set_keep_above(GTK_WINDOW(window_), (opts_above_ || kiosk_cover_) ? TRUE : FALSE);
  return {};
}

Status GtkWebWindow::set_decorations(bool on) {
  if (auto s = check(); !s) return s;
  gtk_window_set_decorated(GTK_WINDOW(window_), on ? TRUE : FALSE);
  return {};
}

Status GtkWebWindow::set_resizable(bool on) {
  if (auto s = check(); !s) return s;
  resizable_ = on;
  apply_size_limits();
  return {};
}

// Not resizable: the last size asked for is the least and the most the window
// may have (the window manager offers no resizing then).
void GtkWebWindow::apply_size_limits() {
  GtkWindow* window = GTK_WINDOW(window_);
  // A resizable window, or one with no size yet, has its hints cleared so no minimum or maximum
  // applies.
  if (resizable_ || fixed_width_ <= 0 || fixed_height_ <= 0) {
    gtk_window_set_geometry_hints(window, nullptr, nullptr, static_cast<GdkWindowHints>(0));
    return;
  }
  GdkGeometry limits{};
  // Equal minimum and maximum pin the size; e.g. a fixed 800x600 gives min = max = 800x600.
  limits.min_width = limits.max_width = fixed_width_;
  limits.min_height = limits.max_height = fixed_height_;
  gtk_window_set_geometry_hints(window, nullptr, &limits,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

Status GtkWebWindow::set_fullscreen(bool on) {
  if (auto s = check(); !s) return s;
  // No change means no restacking.
  if (opts_fullscreen_ == on) return {};
  opts_fullscreen_ = on;
  apply_stacking();
  return {};
}

Status GtkWebWindow::maximize() {
  if (auto s = check(); !s) return s;
  gtk_window_maximize(GTK_WINDOW(window_));
  return {};
}

Status GtkWebWindow::unmaximize() {
  if (auto s = check(); !s) return s;
  gtk_window_unmaximize(GTK_WINDOW(window_));
  return {};
}

// A physical size is clamped to INT32_MAX and divided by the scale with integer division; a
// logical one is rounded. E.g. 2561x1440 physical at scale 2 gives 1280x720. Either result is
// raised to at least 1x1.
Status GtkWebWindow::set_size(Size size) {
  if (auto s = check(); !s) return s;
  int width = 1;
  int height = 1;
  if (const auto* physical = std::get_if<PhysicalSize>(&size)) {
    width = static_cast<int>(std::min<std::uint32_t>(physical->width, INT32_MAX) / static_cast<std::uint32_t>(scale()));
    height = static_cast<int>(std::min<std::uint32_t>(physical->height, INT32_MAX) / static_cast<std::uint32_t>(scale()));
  } else {
    const auto& logical = std::get<LogicalSize>(size);
    width = to_i32(logical.width);
    height = to_i32(logical.height);
  }
  width = std::max(width, 1);
  height = std::max(height, 1);
  // A window that may not be resized keeps the size its content asks for, so
  // the content is asked for exactly this size.
  gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
  // The new size becomes the pinned one, so a later set_resizable(false) keeps exactly this size.
  fixed_width_ = width;
  fixed_height_ = height;
  apply_size_limits();
  // Resizing after the hints are set lets the pinned limits already allow the new size.
  gtk_window_resize(GTK_WINDOW(window_), width, height);
  return {};
}

// Physical coordinates are divided by the scale with integer division, which truncates toward
// zero; e.g. (-3, 5) at scale 2 gives (-1, 2).
Status GtkWebWindow::set_position(Position position) {
  if (auto s = check(); !s) return s;
  int x = 0;
  int y = 0;
  if (const auto* physical = std::get_if<PhysicalPosition>(&position)) {
    x = physical->x / scale();
    y = physical->y / scale();
  } else {
    const auto& logical = std::get<LogicalPosition>(position);
    x = to_i32(logical.x);
    y = to_i32(logical.y);
  }
  // Drops any centering from the config, which would otherwise place the window again when it is
  // shown.
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_NONE);
  gtk_window_move(GTK_WINDOW(window_), x, y);
  return {};
}

void GtkWebWindow::load_if_needed() {
  if (loaded_) return;
  loaded_ = true;
  // A window's page loads when the window is first shown: the manifest's start
  // window is built hidden and destroyed without ever needing a web process.
  const std::string uri = std::string(kAppOrigin) + (url_.empty() || url_.front() != '/' ? "/" : "") + url_;
  webkit_web_view_load_uri(view_, uri.c_str());
}

Status GtkWebWindow::show() {
  if (auto s = check(); !s) return s;
  load_if_needed();
  // show_all also shows the web view inside the window.
  gtk_widget_show_all(window_);
  return {};
}

Status GtkWebWindow::hide() {
  if (auto s = check(); !s) return s;
  gtk_widget_hide(window_);
  return {};
}

Status GtkWebWindow::set_focus() {
  if (auto s = check(); !s) return s;
  // Raises the window first, then moves keyboard focus into the page.
  gtk_window_present_with_time(GTK_WINDOW(window_), GDK_CURRENT_TIME);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return {};
}

Result<bool> GtkWebWindow::is_visible() const {
  if (auto s = check(); !s) return unexpected(s.error());
  return gtk_widget_get_visible(window_) != FALSE;
}

Result<std::optional<Monitor>> GtkWebWindow::current_monitor() const {
  if (auto s = check(); !s) return unexpected(s.error());
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkMonitor* monitor = nullptr;
  // A realized window is matched by its GDK window; before realization its position is looked up
  // as a point.
  if (GdkWindow* gdk_window = gtk_widget_get_window(window_)) {
    monitor = gdk_display_get_monitor_at_window(display, gdk_window);
  } else {
    int x = 0;
    int y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  // Finding no monitor is still a success, with an empty result.
  if (monitor == nullptr) return std::optional<Monitor>();
  return std::optional<Monitor>(monitor_from(monitor));
}

Result<std::optional<Monitor>> GtkWebWindow::primary_monitor() const {
  if (auto s = check(); !s) return unexpected(s.error());
  GdkMonitor* monitor = gdk_display_get_primary_monitor(gtk_widget_get_display(window_));
  // Without a primary monitor, the display's first one is used; with none at all the result is
  // empty.
  if (monitor == nullptr) monitor = gdk_display_get_monitor(gtk_widget_get_display(window_), 0);
  if (monitor == nullptr) return std::optional<Monitor>();
  return std::optional<Monitor>(monitor_from(monitor));
}

Result<PhysicalPosition> GtkWebWindow::outer_position() const {
  if (auto s = check(); !s) return unexpected(s.error());
  int x = 0;
  int y = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  // GTK reports logical coordinates, scaled here to physical; e.g. (100,50) at scale 2 gives
  // (200,100).
  return PhysicalPosition{x * scale(), y * scale()};
}

Result<PhysicalSize> GtkWebWindow::inner_size() const {
  if (auto s = check(); !s) return unexpected(s.error());
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  // The logical size is scaled to physical, with negative values taken as 0.
  return PhysicalSize{static_cast<std::uint32_t>(std::max(width, 0) * scale()),
                      static_cast<std::uint32_t>(std::max(height, 0) * scale())};
}

Status GtkWebWindow::close() {
  if (auto s = check(); !s) return s;
  bool prevented = false;
  // Hooks get a CloseRequested event first; if any prevents it, the window stays open and the call
  // still succeeds.
  emit(WindowEventKind::CloseRequested, &prevented);
  if (prevented) return {};
  return destroy();
}

Status GtkWebWindow::destroy() {
  if (auto s = check(); !s) return s;
  gtk_widget_destroy(window_);  // on_destroy detaches and tells the app
  return {};
}

void GtkWebWindow::on_window_event(WindowEventHook hook) { hooks_.push_back(std::move(hook)); }

// Iterates a copy, so a hook may register more hooks without breaking the loop; those take effect
// from the next event.
void GtkWebWindow::emit(WindowEventKind kind, bool* close_prevented) {
  auto keep = shared_from_this();  // a hook may drop the last other reference
  WindowEvent event(kind);
  auto hooks = hooks_;
  for (auto& hook : hooks) hook(*this, event);
  if (close_prevented != nullptr) *close_prevented = event.close_prevented();
}

void GtkWebWindow::evaluate(const std::string& script) {
  // Skipped silently before the first load or after destruction; no result is read.
  if (view_ == nullptr || !loaded_) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void GtkWebWindow::evaluate_with_result(const std::string& script,
                                        std::function<void(std::optional<std::string>)> done) {
  if (view_ == nullptr || !loaded_) {
    // The callback still runs in this case, with an empty answer.
    done(std::nullopt);
    return;
  }
  // Moved to the heap for the C completion, which takes it back into a unique_ptr and deletes it
  // after calling it.
  auto* callback = new std::function<void(std::optional<std::string>)>(std::move(done));
  webkit_web_view_evaluate_javascript(
      view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::optional<std::string>)>> finish(
            static_cast<std::function<void(std::optional<std::string>)>*>(data));
        // The error is not read: an exception or a failed call gives a null value and so an empty
        // answer.
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        std::optional<std::string> json;
        if (value != nullptr) {
          gchar* text = jsc_value_to_json(value, 0);
          // A value with no JSON text is passed as "null", which keeps it apart from an exception,
          // which gives nothing.
          json = text != nullptr ? std::string(text) : std::string("null");
          g_free(text);
          g_object_unref(value);
        }
        (*finish)(std::move(json));
      },
      callback);
}

void GtkWebWindow::set_kiosk_cover(bool on) {
  // Does nothing when destroyed or unchanged; otherwise restacking lifts or applies full screen
  // and keep-above together.
  if (window_ == nullptr || kiosk_cover_ == on) return;
  kiosk_cover_ = on;
  apply_stacking();
}

bool GtkWebWindow::grab_keyboard() {
  if (window_ == nullptr) return false;
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  // A grab needs a viewable window, so an unmapped or hidden window fails at once and the caller
  // retries later.
  if (gdk_window == nullptr || !gdk_window_is_viewable(gdk_window)) return false;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
  // With owner_events TRUE, events for the app's own windows are still reported as usual; no
  // cursor, event or prepare function is given.
  return gdk_seat_grab(seat, gdk_window, GDK_SEAT_CAPABILITY_KEYBOARD, TRUE, nullptr, nullptr, nullptr, nullptr) ==
         GDK_GRAB_SUCCESS;
}

void GtkWebWindow::ungrab_keyboard() {
  if (window_ == nullptr) return;
  // Releases whatever grab the default seat holds.
  gdk_seat_ungrab(gdk_display_get_default_seat(gtk_widget_get_display(window_)));
}

// The window manager's close goes through close(), so hooks can prevent it; returning TRUE stops
// GTK's own destruction.
gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  (void)window->close();
  return TRUE;  // close() destroyed the window itself, or the close was refused
}

gboolean GtkWebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkWebWindow*>(self)->emit(WindowEventKind::Focused);
  return FALSE;
}

gboolean GtkWebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkWebWindow*>(self)->emit(WindowEventKind::Unfocused);
  return FALSE;
}

// Position and size arrive in one configure event, and each is compared with the last seen values.
// E.g. a first event at (10,20) sized 800x600 emits Moved and Resized; a later one with only a new
// size emits Resized alone.
gboolean GtkWebWindow::on_configure(GtkWidget*, GdkEvent* event, gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  const GdkEventConfigure& configure = event->configure;
  const bool moved = configure.x != window->last_x_ || configure.y != window->last_y_;
  const bool resized = configure.width != window->last_w_ || configure.height != window->last_h_;
  window->last_x_ = configure.x;
  window->last_y_ = configure.y;
  window->last_w_ = configure.width;
  window->last_h_ = configure.height;
  if (moved) window->emit(WindowEventKind::Moved);
  if (resized) window->emit(WindowEventKind::Resized);
  return FALSE;
}

// Runs for every destruction that did not detach first: destroy(), an allowed close() or GTK
// itself. `keep` holds the object through the hooks and past window_destroyed, which may drop the
// app's reference. The label is still read after detach(), since detach() clears only the GTK
// pointers.
void GtkWebWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  auto keep = window->shared_from_this();
  window->emit(WindowEventKind::Destroyed);
  GtkWidget* widget = window->window_;
  window->detach();
  if (widget != nullptr) g_object_unref(widget);
  window->app_.window_destroyed(window->label_);
}

// Two checks guard the native side: the view's current address must be the app origin, and the
// message must carry the seal, which only the top document was given.
void GtkWebWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  if (window->view_ == nullptr) return;
  // Only the interface served by the "app" scheme may talk to the native side.
  const char* uri = webkit_web_view_get_uri(window->view_);
  if (uri == nullptr || !is_app_origin(uri)) {
    QV_LOG_WARN(kTarget, "[ipc] message refused from {}", uri != nullptr ? uri : "(none)");
    return;
  }
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // Strings are passed as they are; any other value is passed as its JSON text.
  gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  if (text == nullptr) return;
  const std::string raw(text);
  g_free(text);
  // The view's address is the top document's; a frame inside it is told apart by the seal.
  const auto message = unseal_message(raw, window->app_.message_seal());
  if (!message) {
    QV_LOG_WARN(kTarget, "[ipc] message refused: not from the top document of {}", uri);
    return;
  }
  window->app_.handle_page_message(*window, std::string(*message));
}

// New-window requests are ignored outright; decisions other than navigations are left to WebKit's
// default.
gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                        gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri != nullptr ? uri : "";
  // Every frame stays on the interface's own origin; frames may also start blank.
  if (is_app_origin(target) || is_frame_document(target)) return FALSE;
  QV_LOG_WARN(kTarget, "[webview] navigation refused: {}", target);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void GtkWebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new document: answers meant for the previous one are dropped.
  if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<GtkWebWindow*>(self)->document_;
}

gboolean GtkWebWindow::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // no browser menu (reload, back, inspect) on a kiosk
}

// Returning no view refuses any window a page tries to open, on top of the new-window policy
// above.
GtkWidget* GtkWebWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The page reloads at its current address; document_ rises again once the new load commits.
void GtkWebWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                             gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  QV_LOG_ERROR(kTarget, "[webview] web process of window {} ended (reason {}); reloading", window->label_,
               static_cast<int>(reason));
  webkit_web_view_reload(view);
}

}  // namespace quorvanta::ui::webview::gtk
