// The kiosk presentation on Linux. The option word is kept as the product's
// desktop platform defines it (0x3fa while locked); its bits act as follows:
//   hide Dock / hide menu bar        -> the lock window is full screen and kept above
//   disable process switching,
//   Force Quit, Apple menu           -> the keyboard is grabbed by the lock window
//   disable session termination      -> a logout inhibitor with the session manager
#include "x11_compat.hpp"
// clang-format off
#include "gtk_app.hpp"
// clang-format on
#include "quorvanta/logging/log.hpp"
#include "quorvanta/ui/windows/windows.hpp"

namespace quorvanta::ui::webview::gtk {
namespace {

constexpr std::string_view kTarget = "webview::kiosk";
constexpr std::uint64_t kCover = kiosk::kHideDock | kiosk::kHideMenuBar;
constexpr std::uint64_t kGrab = kiosk::kDisableProcessSwitching | kiosk::kDisableForceQuit | kiosk::kDisableAppleMenu;
// org.gnome.SessionManager inhibit flags: logging out and switching user.
constexpr guint32 kInhibitFlags = 1U | 2U;

}  // namespace

class GtkPresentation final : public kiosk::PresentationBackend, public std::enable_shared_from_this<GtkPresentation> {
 public:
  explicit GtkPresentation(GtkApp& app) : app_(app) {}

  bool is_main_thread() const override { return app_.is_main_thread(); }
  std::uint64_t presentation_options() const override { return options_; }

  void set_presentation_options(std::uint64_t options) override {
    options_ = options;
    QV_LOG_DEBUG(kTarget, "[kiosk] presentation options {:#x}", options);
    auto target = kiosk_window();
    if (auto previous = window_.lock(); previous && previous != target) release(*previous);
    window_ = target;
    watch_grab_breaks(target);
    if (target) target->set_kiosk_cover((options & kCover) != 0);
    want_grab_ = (options & kGrab) != 0;
    if (want_grab_) {
      try_grab();
    } else if (grabbed_) {
      if (target) target->ungrab_keyboard();
      grabbed_ = false;
    }
    set_inhibit((options & kiosk::kDisableSessionTermination) != 0);
  }

  void activate() override {
    if (auto target = kiosk_window()) (void)target->set_focus();
  }

 private:
  std::shared_ptr<GtkWebWindow> kiosk_window() {
    WindowPtr active = windows::find_active_window(app_);
    return active ? app_.gtk_window_for(*active) : nullptr;
  }

  void release(GtkWebWindow& window) {
    window.set_kiosk_cover(false);
    if (grabbed_) window.ungrab_keyboard();
    grabbed_ = false;
  }

  // Another client's grab, or the window going away, ends ours: it is taken
  // again as soon as possible while the machine is locked.
  void watch_grab_breaks(const std::shared_ptr<GtkWebWindow>& target) {
    if (!target || !target->alive() || watched_ == target.get()) return;
    watched_ = target.get();
    // The presentation lives as long as the application, so `this` outlives the window.
    g_signal_connect(GTK_WIDGET(target->gtk_window()), "grab-broken-event",
                            G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                              auto* presentation = static_cast<GtkPresentation*>(self);
                              if (presentation->grabbed_) QV_LOG_DEBUG(kTarget, "[kiosk] keyboard grab broken");
                              presentation->grabbed_ = false;
                              presentation->try_grab();
                              return FALSE;
                            }),
                            this);
  }

  // The grab needs a mapped window; until it is held it is retried twice a second.
  void try_grab() {
    if (!want_grab_ || grabbed_) return;
    auto target = window_.lock();
    if (target && target->grab_keyboard()) {
      grabbed_ = true;
      QV_LOG_DEBUG(kTarget, "[kiosk] keyboard grabbed");
      return;
    }
    if (retry_source_ != 0) return;
    retry_source_ = g_timeout_add(500, on_retry, this);
  }

  static gboolean on_retry(gpointer self) {
    auto* presentation = static_cast<GtkPresentation*>(self);
    presentation->retry_source_ = 0;
    presentation->try_grab();
    return G_SOURCE_REMOVE;
  }

  void set_inhibit(bool wanted) {
    inhibit_wanted_ = wanted;
    if (wanted && !cookie_ && !inhibit_pending_) {
      request_inhibit();
    } else if (!wanted && cookie_ && !inhibit_pending_) {
      release_inhibit();
    }
  }

  void request_inhibit() {
    // Without a session bus there is no session manager to ask (and GLib must
    // not try to start a bus of its own).
    if (g_getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return;
    inhibit_pending_ = true;
    auto* holder = new std::weak_ptr<GtkPresentation>(weak_from_this());
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, holder);
  }

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::weak_ptr<GtkPresentation>> holder(static_cast<std::weak_ptr<GtkPresentation>*>(data));
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    auto self = holder->lock();
    if (!self || bus == nullptr) {
      if (self) self->inhibit_pending_ = false;
      if (bus != nullptr) g_object_unref(bus);
      return;
    }
    if (self->bus_ == nullptr) self->bus_ = bus;
    else g_object_unref(bus);
    guint32 xid = 0;
    if (auto window = self->window_.lock(); window && window->alive()) {
      if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window->gtk_window()));
          gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
        xid = static_cast<guint32>(GDK_WINDOW_XID(gdk_window));
      }
    }
    g_dbus_connection_call(self->bus_, "org.gnome.SessionManager", "/org/gnome/SessionManager",
                           "org.gnome.SessionManager", "Inhibit",
                           g_variant_new("(susu)", "quorvanta-client", xid, "The computer is locked", kInhibitFlags),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_inhibited,
                           new std::weak_ptr<GtkPresentation>(self));
  }

  static void on_inhibited(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::weak_ptr<GtkPresentation>> holder(static_cast<std::weak_ptr<GtkPresentation>*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    auto self = holder->lock();
    if (reply == nullptr) {
      QV_LOG_DEBUG(kTarget, "[kiosk] no session manager inhibitor: {}", error != nullptr ? error->message : "?");
      if (error != nullptr) g_error_free(error);
      if (self) self->inhibit_pending_ = false;
      return;
    }
    guint32 cookie = 0;
    g_variant_get(reply, "(u)", &cookie);
    g_variant_unref(reply);
    if (!self) return;
    self->inhibit_pending_ = false;
    self->cookie_ = cookie;
    QV_LOG_DEBUG(kTarget, "[kiosk] logout inhibited");
    if (!self->inhibit_wanted_) self->release_inhibit();
  }

  void release_inhibit() {
    if (!cookie_ || bus_ == nullptr) return;
    g_dbus_connection_call(bus_, "org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager",
                           "Uninhibit", g_variant_new("(u)", *cookie_), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                           nullptr, nullptr);
    cookie_.reset();
  }

  GtkApp& app_;
  std::uint64_t options_ = 0;  // the system's options before the first lock
  std::weak_ptr<GtkWebWindow> window_;
  bool want_grab_ = false;
  bool grabbed_ = false;
  guint retry_source_ = 0;
  const GtkWebWindow* watched_ = nullptr;
  bool inhibit_wanted_ = false;
  bool inhibit_pending_ = false;
  std::optional<guint32> cookie_;
  GDBusConnection* bus_ = nullptr;
};

std::shared_ptr<GtkPresentation> make_presentation(GtkApp& app) { return std::make_shared<GtkPresentation>(app); }

std::shared_ptr<kiosk::PresentationBackend> as_backend(const std::shared_ptr<GtkPresentation>& presentation) {
  return presentation;
}

}  // namespace quorvanta::ui::webview::gtk
