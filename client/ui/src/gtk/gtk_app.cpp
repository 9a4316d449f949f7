/*
 * Hosts the interface pages in GTK windows with WebKitGTK views, all driven from one GLib main
 * loop. init must succeed before run: it opens the X11 display, creates an ephemeral web context
 * serving the app: and asset: schemes, and sets up the settings, the GPU decision, the page
 * information script and the message seal. run builds the configured windows, queues the setup
 * task and spins the loop until exit quits it. Other threads reach the loop only through
 * run_on_main_thread. Page messages enter through handle_page_message, and replies return as
 * scripts evaluated in the sending window, guarded by weak pointers and the window's document
 * number.
 */
#include "gtk_app.hpp"

#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "../webview/ipc.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/platform/gl_renderer.hpp"
#include "quorvanta/ui/webview/gpu.hpp"
#include "quorvanta/ui/webview/page_info.hpp"

namespace quorvanta::ui::webview::gtk {
namespace {

// Log target used by the messages in this file.
constexpr std::string_view kTarget = "webview";

// Holds the std::function on the heap so it can pass through GLib's gpointer user data.
struct Task {
  std::function<void()> run;
};

// Returns G_SOURCE_REMOVE, so each task runs once; the Task itself is freed by delete_task, which
// is registered as the source's destroy notify.
gboolean run_task(gpointer data) {
  auto* task = static_cast<Task*>(data);
  task->run();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<Task*>(data); }

// Finishes a scheme request with a G_IO_ERROR code and message, then frees the local GError.
void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// The host part of "scheme://host/...".
std::string_view uri_host(std::string_view uri) {
  auto start = uri.find("://");
  if (start == std::string_view::npos) return {};
  uri.remove_prefix(start + 3);
  return uri.substr(0, uri.find_first_of("/?#"));
}

// WebKit's sandbox needs bubblewrap and user namespaces; where either is
// missing the web process could not start at all.
bool sandbox_works() {
  // Runs bubblewrap once with a read-only root, a fresh PID namespace and /bin/true, blocking
  // until it ends; true only when it spawned and exited successfully. Its output is discarded.
  gchar* bwrap = g_find_program_in_path("bwrap");
  if (bwrap == nullptr) return false;
  const char* argv[] = {bwrap,        "--ro-bind", "/", "/", "--dev", "/dev", "--unshare-user-try", "--unshare-pid",
                        "/bin/true", nullptr};
  gint status = -1;
  const gboolean spawned = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                                        static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                                        nullptr, nullptr, nullptr, nullptr, &status, nullptr);
  g_free(bwrap);
  return spawned != FALSE && g_spawn_check_wait_status(status, nullptr) != FALSE;
}

}  // namespace

// asset_scope_ is built from the moved-in options_, not from the parameter, and the constructing
// thread is recorded as the main thread.
GtkApp::GtkApp(DesktopOptions options)
    : options_(std::move(options)), asset_scope_(options_.asset_roots), main_thread_(std::this_thread::get_id()) {}

// Windows are released first, then the settings, context and loop; each pointer may be null when
// init stopped early.
GtkApp::~GtkApp() {
  windows_.clear();
  if (settings_ != nullptr) g_object_unref(settings_);
  if (context_ != nullptr) g_object_unref(context_);
  if (loop_ != nullptr) g_main_loop_unref(loop_);
}

bool GtkApp::init(std::string& error) {
  // Window placement, keep-above and the keyboard grab of the lock screen need X11.
  gdk_set_allowed_backends("x11");
  // Fails when no display can be opened, and the text reaches the caller of create_desktop_app.
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    error = "cannot open the display";
    return false;
  }
  g_set_prgname("quorvanta-client");
  g_set_application_name(options_.context.product_name.c_str());

  // The interface keeps nothing in web storage; nothing of the web engine goes to disk.
  context_ = webkit_web_context_new_ephemeral();
  // The document-viewer model keeps WebKit's caching to a minimum, on top of the ephemeral
  // context.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const bool sandbox = sandbox_works();
  // The sandbox is turned on only when the bubblewrap probe succeeded, because otherwise the web
  // process could not start at all.
  webkit_web_context_set_sandbox_enabled(context_, sandbox ? TRUE : FALSE);
  if (!sandbox) QV_LOG_WARN(kTarget, "[webview] web process sandbox unavailable (bubblewrap cannot run); running without it");
  // The handlers receive `this` with no destroy notify, so this object must outlive context_,
  // which the destructor releases.
  webkit_web_context_register_uri_scheme(context_, "app", on_app_scheme, this, nullptr);
  webkit_web_context_register_uri_scheme(context_, "asset", on_asset_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Both schemes are marked secure and CORS-enabled, so app: pages may fetch asset: files, which
  // answer with the matching allow-origin header.
  for (const char* scheme : {"app", "asset"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  const std::filesystem::path& media_folder = options_.context.local_media_folder;
  if (!media_folder.empty()) {
    // WebKitGTK's media player takes no custom scheme, so the idle-screen videos play from file:
    // URLs, streamed from the cache rather than held in the page. Only a local origin may load
    // file: URLs at all; the policy then narrows that to media from this one folder (csp.hpp),
    // and the web process's sandbox is given this folder alone, read-only.
    webkit_security_manager_register_uri_scheme_as_local(security, "app");
    // The folder is added to the sandbox only when the sandbox is on; without it, the web process
    // is not confined to that folder.
    if (sandbox) webkit_web_context_add_path_to_sandbox(context_, media_folder.c_str(), TRUE);
  }

  settings_ = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings_, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings_, FALSE);
  // Without it WebKit gives a local origin's every path an origin of its own, and the pages of
  // the (local) "app" scheme could no longer load their own modules. It is no wider than that: no
  // file: document can be opened, since every navigation stays on the interface's origin.
  webkit_settings_set_allow_file_access_from_file_urls(settings_, media_folder.empty() ? FALSE : TRUE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings_, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings_, FALSE);
  // With the page cache off, a page left by navigation is not kept alive in memory.
  webkit_settings_set_enable_page_cache(settings_, FALSE);
  // Without a GPU, WebGL would draw in software (llvmpipe) at the cost of whole cores, and WebKit
  // names every renderer "Apple GPU", so the pages could not tell: they get no WebGL there, and
  // are told the decision in their start information.
  const auto probe = platform::make_egl_renderer_probe();
  // The decision comes from an EGL probe; its gpu flag controls WebGL, the acceleration policy and
  // the page information script below.
  const GpuDecision decision = decide_gpu(*probe);
  const bool gpu = decision.gpu;
  webkit_settings_set_enable_webgl(settings_, gpu ? TRUE : FALSE);
  // Sounds and muted looping videos play without a click.
  webkit_settings_set_media_playback_requires_user_gesture(settings_, FALSE);
  webkit_settings_set_hardware_acceleration_policy(
      settings_, gpu ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  QV_LOG_INFO(kTarget, "{}", describe(decision));

  // The locale is read from the environment through g_getenv, with unset variables passed on as
  // nullopt, and the script also tells the pages the GPU decision.
  page_info_script_ = webview::page_info_script(os_locale([](const char* name) -> std::optional<std::string> {
                                                   const char* value = g_getenv(name);
                                                   return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
                                                 }),
                                                 gpu);
  // A failure here fails init as a whole.
  auto seal = new_message_seal();
  if (!seal) {
    error = "no random source for the message seal: " + seal.error();
    return false;
  }
  message_seal_ = std::move(*seal);
  // Built last, once the context, settings and seal are in place.
  presentation_ = make_presentation(*this);
  return true;
}

// A linear search by label; labels stay unique because build_window refuses duplicates.
WindowPtr GtkApp::get_window(std::string_view label) {
  for (const auto& window : windows_) {
    if (window->label() == label) return window;
  }
  return nullptr;
}

// Returns a copy, so callers may keep iterating it while windows_ changes.
std::vector<WindowPtr> GtkApp::windows() { return {windows_.begin(), windows_.end()}; }

// Matches the window by address, not by label.
std::shared_ptr<GtkWebWindow> GtkApp::gtk_window_for(const Window& window) {
  for (const auto& candidate : windows_) {
    if (candidate.get() == &window) return candidate;
  }
  return nullptr;
}

// Refused off the main thread or when the label is already taken; on success the window is
// registered before it is returned.
Result<WindowPtr> GtkApp::build_window(const WindowConfig& config) {
  if (!is_main_thread()) return unexpected(std::string("windows are built on the main thread"));
  if (get_window(config.label)) return unexpected("a window labelled `" + config.label + "` already exists");
  auto window = std::make_shared<GtkWebWindow>(*this, config);
  windows_.push_back(window);
  return WindowPtr(window);
}

// Falls back to the first monitor when there is no primary; having no display or no monitor is a
// success with an empty optional.
Result<std::optional<Monitor>> GtkApp::primary_monitor() {
  if (!is_main_thread()) return unexpected(std::string("monitors are read on the main thread"));
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::optional<Monitor>();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return std::optional<Monitor>();
  return std::optional<Monitor>(monitor_from(monitor));
}

Status GtkApp::run_on_main_thread(std::function<void()> task) {
  // After the loop has ended or exit was called, no task is queued and the caller gets
  // kMainThreadGone.
  if (loop_ended_.load(std::memory_order_acquire)) return unexpected(std::string(kMainThreadGone));
  // Same priority as input and window events, queued in order: tasks run in
  // the order they were handed over, never inside the caller.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new Task{std::move(task)}, delete_task);
  return {};
}

Status GtkApp::deliver_to_pages(std::string_view event, const std::string& payload_json) {
  // The script is built once on the caller's thread; the weak pointer makes a delivery that runs
  // after the app is gone do nothing.
  std::string script = event_script(event, payload_json);
  std::weak_ptr<GtkApp> weak = weak_from_this();
  return run_on_main_thread([weak, script = std::move(script)] {
    auto app = weak.lock();
    if (!app) return;
    // Works on a copy, so the loop is not disturbed if windows_ changes while scripts are
    // evaluated.
    auto windows = app->windows_;
    for (const auto& window : windows) window->evaluate(script);
  });
}

void GtkApp::handle_page_message(GtkWebWindow& window, const std::string& text) {
  // A message that does not parse is logged and dropped, with no reply.
  auto message = parse_page_message(text);
  if (!message) {
    QV_LOG_WARN(kTarget, "[ipc] malformed message: {}", message.error());
    return;
  }
  std::weak_ptr<GtkApp> weak_app = weak_from_this();
  std::weak_ptr<GtkWebWindow> weak_window = window.shared_from_this();
  // The document number is captured so that a reply is dropped once the window has loaded another
  // page: a reply to id 7 from document 3 is discarded if the window is now showing document 4.
  const std::uint64_t document = window.document();
  const std::int64_t id = message->id;
  // The responder may be called from any thread; it only queues the reply script onto the main
  // thread and does nothing once the app is gone.
  Responder responder([weak_app, weak_window, document, id](bool ok, std::string payload) {
    auto app = weak_app.lock();
    if (!app) return;
    QV_LOG_DEBUG(kTarget, "[ipc] reply id={} ok={}", id, ok);
    (void)app->run_on_main_thread([weak_window, document, id, ok, payload = std::move(payload)] {
      auto target = weak_window.lock();
      if (!target || !target->alive() || target->document() != document) return;
      target->evaluate(reply_script(id, ok, payload));
    });
  });
  if (message->kind == "dialog") {
    QV_LOG_DEBUG(kTarget, "[ipc] dialog id={}", id);
    show_dialog(window, dialog_request(*message), std::move(responder));
    return;
  }
  if (message->kind != "invoke") {
    QV_LOG_WARN(kTarget, "[ipc] message kind `{}` refused", message->kind);
    responder.reject("unknown message kind");
    return;
  }
  // Only the name and id are logged: the arguments may hold passwords.
  QV_LOG_DEBUG(kTarget, "[ipc] invoke {} id={}", message->command, id);
  // A missing handler, or one that returns false, rejects the call as not found.
  const bool handled = invoke_ && invoke_(message->command, message->args, responder);
  if (!handled) responder.reject("Command " + message->command + " not found");
}

void GtkApp::show_dialog(GtkWebWindow& window, const DialogRequest& request, Responder responder) {
  // Any level other than "error" or "warning" shows an information dialog.
  const GtkMessageType type = request.level == "error"     ? GTK_MESSAGE_ERROR
                              : request.level == "warning" ? GTK_MESSAGE_WARNING
                                                           : GTK_MESSAGE_INFO;
  GtkWidget* dialog = gtk_message_dialog_new(window.gtk_window(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             type, GTK_BUTTONS_NONE, "%s", request.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), request.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), request.ok_label.c_str(), GTK_RESPONSE_OK);
  // Cancel is the default response, so pressing Enter does not confirm.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  // Above the lock window, which is kept above itself.
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // The responder moves to the heap; the closure's destroy notify deletes it once the handler is
  // disconnected, which happens when the dialog is destroyed.
  auto* holder = new Responder(std::move(responder));
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
        // Only the OK button resolves "true"; Cancel, or closing the dialog any other way,
        // resolves "false".
        static_cast<Responder*>(data)->resolve(response == GTK_RESPONSE_OK ? "true" : "false");
        gtk_widget_destroy(GTK_WIDGET(self));
      }),
      holder, [](gpointer data, GClosure*) { delete static_cast<Responder*>(data); }, G_CONNECT_DEFAULT);
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

// Removes the window by label. An exit request is raised only when the last window is gone and
// exit has not already begun, and the run-event handler may prevent it.
void GtkApp::window_destroyed(const std::string& label) {
  std::erase_if(windows_, [&](const auto& window) { return window->label() == label; });
  if (!windows_.empty() || exiting_) return;
  RunEvent event(RunEventKind::ExitRequested);
  if (run_event_) run_event_(event);
  if (!event.exit_prevented()) exit(0);
}

std::shared_ptr<kiosk::PresentationBackend> GtkApp::presentation() { return as_backend(presentation_); }

// Only the first delegate counts; later calls are ignored, so the signal handlers are attached
// only once.
void GtkApp::set_quit_delegate(std::function<quit_blocker::TerminateReply()> delegate) {
  if (quit_delegate_) return;
  quit_delegate_ = std::move(delegate);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_quit_signal, this);
}

// Without a delegate, the app quits at once. The source returns G_SOURCE_CONTINUE, so after a
// refusal the next signal is handled too.
gboolean GtkApp::on_quit_signal(gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  const auto reply = app->quit_delegate_ ? app->quit_delegate_() : quit_blocker::TerminateReply::Now;
  if (reply == quit_blocker::TerminateReply::Now) {
    QV_LOG_DEBUG("webview::quit", "quit request accepted");
    app->exit(0);
  } else {
    QV_LOG_DEBUG("webview::quit", "quit request refused");
  }
  return G_SOURCE_CONTINUE;
}

// The instance and callback are stored even when there is no listening descriptor; in that case
// nothing is watched.
void GtkApp::watch_single_instance(std::unique_ptr<SingleInstance> instance,
                                   std::function<void(const InstanceMessage&)> on_launch) {
  instance_ = std::move(instance);
  on_launch_ = std::move(on_launch);
  if (!instance_ || instance_->listen_fd() < 0) return;
  g_unix_fd_add(
      instance_->listen_fd(), G_IO_IN,
      [](gint, GIOCondition, gpointer self) -> gboolean {
        auto* app = static_cast<GtkApp*>(self);
        // Each time the descriptor is readable, one message is received and passed on if a
        // callback is set.
        if (auto message = app->instance_->receive(); message && app->on_launch_) app->on_launch_(*message);
        return G_SOURCE_CONTINUE;
      },
      this);
}

// Windows from the options are built before the loop starts; a failed one is logged and the rest
// are still built. setup is queued, so it runs inside the loop after them.
int GtkApp::run(std::function<void()> setup) {
  loop_ = g_main_loop_new(nullptr, FALSE);
  for (const WindowConfig& config : options_.context.windows) {
    if (auto built = build_window(config); !built) {
      QV_LOG_ERROR(kTarget, "[webview] start window {} not built: {}", config.label, built.error());
    }
  }
  (void)run_on_main_thread(std::move(setup));
  g_main_loop_run(loop_);
  // Set here as well, for the case where the loop ended without exit being called.
  loop_ended_.store(true, std::memory_order_release);
  return exit_status_;
}

// Runs only once: the Exit event goes out before the loop quits, and loop_ended_ is set so that
// run_on_main_thread refuses new tasks at once.
void GtkApp::exit(int status) {
  if (exiting_) return;
  exiting_ = true;
  exit_status_ = status;
  RunEvent event(RunEventKind::Exit);
  if (run_event_) run_event_(event);
  loop_ended_.store(true, std::memory_order_release);
  if (loop_ != nullptr) g_main_loop_quit(loop_);
}

// Static trampolines that turn WebKit's user data back into this object.
void GtkApp::on_app_scheme(WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkApp*>(self)->serve_app(request); }

void GtkApp::on_asset_scheme(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkApp*>(self)->serve_asset(request);
}

// Serves the bundled interface: only the host "localhost" is answered, the path is percent-decoded
// and defaults to "/", and a path not found falls back to index.html.
void GtkApp::serve_app(WebKitURISchemeRequest* request) {
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (uri_host(uri) != "localhost") {
    finish_error(request, G_IO_ERROR_NOT_FOUND, "unknown host");
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  gchar* decoded = g_uri_unescape_string(raw_path != nullptr ? raw_path : "/", nullptr);
  const std::string path = decoded != nullptr ? decoded : "/";
  g_free(decoded);
  const auto& assets = *options_.context.assets;
  const auto found = assets.find(path);
  if (found.fallback) QV_LOG_DEBUG(kTarget, "asset `{}` not found; fallback to index.html", path);
  auto bytes = AssetResolver::read(*found.asset);
  if (!bytes) {
    QV_LOG_ERROR(kTarget, "[webview] {}", bytes.error());
    finish_error(request, G_IO_ERROR_FAILED, bytes.error());
    return;
  }
  // The bytes live in a heap string owned by the GBytes, whose free function deletes it when the
  // last reference goes.
  auto* owned = new std::string(std::move(*bytes));
  GBytes* data = g_bytes_new_with_free_func(owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
                                            owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_content_type(response, std::string(found.asset->content_type).c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // With headers set, WebKit takes the type from them (nosniff refuses scripts without it).
  soup_message_headers_append(headers, "Content-Type", std::string(found.asset->content_type).c_str());
  // Every file, not only the HTML pages: the scheme is local (it may load file: URLs), so any of
  // its files opened as a document of its own, a script or a stylesheet in a frame, must be held
  // by the policy too.
  soup_message_headers_append(headers, "Content-Security-Policy", options_.context.csp.c_str());
  // Tells WebKit not to guess a content type other than the one given.
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Drops the local references once the request is finished.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

// Serves files from the allowed asset roots: the decoded path is opened through asset_scope_, and
// any refusal becomes a permission error.
void GtkApp::serve_asset(WebKitURISchemeRequest* request) {
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (uri_host(uri) != "localhost") {
    finish_error(request, G_IO_ERROR_NOT_FOUND, "unknown host");
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  auto path = decode_asset_url_path(raw_path != nullptr ? raw_path : "");
  if (!path) {
    QV_LOG_WARN(kTarget, "[asset] refused: {}", path.error());
    finish_error(request, G_IO_ERROR_PERMISSION_DENIED, path.error());
    return;
  }
  auto fd = asset_scope_.open(*path);
  if (!fd) {
    QV_LOG_WARN(kTarget, "[asset] refused {}: {}", *path, fd.error());
    finish_error(request, G_IO_ERROR_PERMISSION_DENIED, fd.error());
    return;
  }
  struct stat info {};
  // The file size from fstat becomes the response length.
  fstat(*fd, &info);
  // TRUE makes the stream close the descriptor when it is freed.
  GInputStream* stream = g_unix_input_stream_new(*fd, TRUE);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(info.st_size));
  const std::string type(content_type_for(*path));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  // The pages draw the games' art into WebGL textures: a cross-origin read.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The app is made with make_shared because its callbacks use weak_from_this; a failed init returns
// its error text.
Expected<std::shared_ptr<DesktopApp>, std::string> create_desktop_app(DesktopOptions options) {
  auto app = std::make_shared<GtkApp>(std::move(options));
  std::string error;
  if (!app->init(error)) return unexpected(error);
  return std::shared_ptr<DesktopApp>(app);
}

}  // namespace quorvanta::ui::webview::gtk

namespace quorvanta::ui::webview {
// The platform-neutral entry point forwards to the GTK implementation.
Expected<std::shared_ptr<DesktopApp>, std::string> create_desktop_app(DesktopOptions options) {
  return gtk::create_desktop_app(std::move(options));
}
}  // namespace quorvanta::ui::webview
