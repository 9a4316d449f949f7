// The GTK 3 + WebKitGTK backend of the webview layer (internal).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quorvanta/ui/webview/asset_scope.hpp"
#include "quorvanta/ui/webview/desktop_app.hpp"

namespace quorvanta::ui::webview {
struct DialogRequest;
}  // namespace quorvanta::ui::webview

namespace quorvanta::ui::webview::gtk {

class GtkApp;
class GtkPresentation;

// Converts a GDK monitor to physical pixels.
Monitor monitor_from(GdkMonitor* monitor);

// A top-level GTK window holding one WebKit view. Each public operation passes check() first, so
// it returns an error off the main thread or after destruction instead of touching GTK. The object
// is shared: handlers and emit() pin it with shared_from_this while hooks run. However the widget
// is destroyed, its handlers are detached before the app learns that the label is gone.
class GtkWebWindow final : public Window, public std::enable_shared_from_this<GtkWebWindow> {
 public:
  GtkWebWindow(GtkApp& app, const WindowConfig& config);
  ~GtkWebWindow() override;

  const std::string& label() const override { return label_; }
  Status set_title(std::string_view title) override;
  Status set_always_on_top(bool on) override;
  Status set_decorations(bool on) override;
  Status set_resizable(bool on) override;
  Status set_fullscreen(bool on) override;
  Status maximize() override;
  Status unmaximize() override;
  Status set_size(Size size) override;
  Status set_position(Position position) override;
  Status show() override;
  Status hide() override;
  Status set_focus() override;
  Result<bool> is_visible() const override;
  Result<std::optional<Monitor>> current_monitor() const override;
  Result<std::optional<Monitor>> primary_monitor() const override;
  Result<PhysicalPosition> outer_position() const override;
  Result<PhysicalSize> inner_size() const override;
  Status close() override;
  Status destroy() override;
  void on_window_event(WindowEventHook hook) override;

  // Backend internals, main thread only.
  void evaluate(const std::string& script);
  // Runs `script` in the page and hands its value as JSON text (none on an
  // exception) to `done` on the main thread.
  void evaluate_with_result(const std::string& script, std::function<void(std::optional<std::string>)> done);
  // True until the widget is destroyed; detach() clears window_, and from then on every public
  // call fails check().
  bool alive() const { return window_ != nullptr; }
  // Counts committed page loads, starting at 0; a value noted before an asynchronous request tells
  // afterwards whether the page was replaced meanwhile.
  std::uint64_t document() const { return document_; }
  // While locked: full screen and kept above, whatever the options say.
  void set_kiosk_cover(bool on);
  // Fails (false) when the window is gone, not yet realized, not viewable or refused by GDK, so a
  // caller must be ready to try again later.
  bool grab_keyboard();
  void ungrab_keyboard();
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }

 private:
  // Returns an error text when called off the main thread or after the widget was destroyed; every
  // public operation starts with it.
  Status check() const;
  // The widget's device scale, at least 1, used to turn physical pixels into GTK's logical ones
  // and back.
  int scale() const;
  // Derives keep-above and full screen from both the window's own options and the kiosk cover, so
  // lifting the cover restores what the options ask for.
  void apply_stacking();
  void load_if_needed();
  // Runs a copy of the hooks while the window is kept alive; for a close request it reports
  // through the pointer whether a hook prevented it.
  void emit(WindowEventKind kind, bool* close_prevented = nullptr);
  // Disconnects this object's handlers from the content manager, view and window, then clears the
  // three pointers; it releases no reference itself.
  void detach();

  // GTK and WebKit signal trampolines; `self` is the GtkWebWindow that connected them, and
  // detach() disconnects every one connected with it.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  void apply_size_limits();
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);

  GtkApp& app_;
  std::string label_;
  std::string url_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  // Set by the first show; script evaluation is skipped until then.
  bool loaded_ = false;
  bool opts_fullscreen_ = false;
  bool opts_above_ = false;
  // Set while the kiosk presentation covers the screen; it overrides the two options above without
  // changing them.
  bool kiosk_cover_ = false;
  // Whether the user may resize the window, and the size it keeps when not.
  bool resizable_ = true;
  // The last requested inner size in logical pixels; 0 until one is given, and with no size no
  // limits are applied.
  int fixed_width_ = 0, fixed_height_ = 0;
  // Geometry of the last configure event, so Moved and Resized fire only on a real change.
  std::int32_t last_x_ = 0, last_y_ = 0, last_w_ = 0, last_h_ = 0;
  std::uint64_t document_ = 0;
  // Called in order of registration; never removed.
  std::vector<WindowEventHook> hooks_;
};

// Holds the shared web context, the settings, the main loop and the built windows, which are
// looked up by label. Windows reach back to it for the main-thread check, the injected scripts and
// the seal, and they report their destruction through window_destroyed.
class GtkApp final : public DesktopApp,
                     public quit_blocker::QuitRequestSource,
                     public std::enable_shared_from_this<GtkApp> {
 public:
  explicit GtkApp(DesktopOptions options);
  ~GtkApp() override;
  bool init(std::string& error);

  // AppHandle
  WindowPtr get_window(std::string_view label) override;
  std::vector<WindowPtr> windows() override;
  Result<WindowPtr> build_window(const WindowConfig& config) override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Status run_on_main_thread(std::function<void()> task) override;
  // Every window's check() relies on this comparison with the recorded main thread.
  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  const PathResolver& paths() const override { return paths_; }

  // DesktopApp
  void set_invoke_handler(InvokeHandler handler) override { invoke_ = std::move(handler); }
  void on_run_event(std::function<void(RunEvent&)> handler) override { run_event_ = std::move(handler); }
  std::shared_ptr<kiosk::PresentationBackend> presentation() override;
  quit_blocker::QuitRequestSource& quit_requests() override { return *this; }
  void watch_single_instance(std::unique_ptr<SingleInstance> instance,
                             std::function<void(const InstanceMessage&)> on_launch) override;
  int run(std::function<void()> setup) override;
  void exit(int status) override;

  // QuitRequestSource
  void set_quit_delegate(std::function<quit_blocker::TerminateReply()> delegate) override;

  // Backend internals, main thread only.
  WebKitWebContext* web_context() const { return context_; }
  WebKitSettings* settings() const { return settings_; }
  // Receives a message's text with its seal removed; the window has already refused other origins
  // and frames.
  void handle_page_message(GtkWebWindow& window, const std::string& text);
  const std::string& page_info_script() const { return page_info_script_; }
  // The seal every message of a window's own top document carries (ipc.hpp).
  const std::string& message_seal() const { return message_seal_; }
  // Called by a window after its Destroyed hooks ran and its handlers were detached.
  void window_destroyed(const std::string& label);
  std::shared_ptr<GtkWebWindow> gtk_window_for(const Window& window);

 protected:
  Status deliver_to_pages(std::string_view event, const std::string& payload_json) override;

 private:
  static void on_app_scheme(WebKitURISchemeRequest* request, gpointer self);
  static void on_asset_scheme(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_quit_signal(gpointer self);
  void serve_app(WebKitURISchemeRequest* request);
  void serve_asset(WebKitURISchemeRequest* request);
  void show_dialog(GtkWebWindow& window, const DialogRequest& request, Responder responder);

  DesktopOptions options_;
  PathResolver paths_;
  AssetScope asset_scope_;
  // The thread is_main_thread() compares against.
  std::thread::id main_thread_;
  WebKitWebContext* context_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::atomic<bool> loop_ended_{false};
  int exit_status_ = 0;
  bool exiting_ = false;
  // Shared with callers through WindowPtr.
  std::vector<std::shared_ptr<GtkWebWindow>> windows_;
  InvokeHandler invoke_;
  std::function<void(RunEvent&)> run_event_;
  std::function<quit_blocker::TerminateReply()> quit_delegate_;
  std::shared_ptr<GtkPresentation> presentation_;
  std::unique_ptr<SingleInstance> instance_;
  std::function<void(const InstanceMessage&)> on_launch_;
  // Injected into each window's top frame before any page script runs.
  std::string page_info_script_;
  // Injected into each window's top frame at document start and required on every message that
  // frame sends.
  std::string message_seal_;
};

// Creates the presentation backend of `app` (gtk_kiosk.cpp).
std::shared_ptr<GtkPresentation> make_presentation(GtkApp& app);
// Upcasts to the interface type that presentation() hands out.
std::shared_ptr<kiosk::PresentationBackend> as_backend(const std::shared_ptr<GtkPresentation>& presentation);

}  // namespace quorvanta::ui::webview::gtk
