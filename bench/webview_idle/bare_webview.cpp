// A bare GTK + WebKitGTK window showing a lock page with a clock, with
// WebKit's default settings: the yardstick for the client's idle cost.
//
//   qv_bare_webview [--policy default|never|on-demand|always] [--animate | --animate-large]
//
// --animate adds one CSS animation (a rotating square) to the page;
// --animate-large one that moves a full-screen glow behind the text.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

namespace {

// The .spin and .glow rules are always in the stylesheet but only act once main swaps their div in
// for the %ANIMATION% marker. tick reschedules itself for 5 ms past the next minute: at
// 12:34:56.250 the delay is 60000 - 56250 + 5 = 3755 ms, so the clock text changes once a minute.
const char* const kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; overflow: hidden; cursor: default;
  background: radial-gradient(circle at 30% 20%, #1d2b4a 0%, #0b0f1a 70%); color: #e8ecf5;
  font-family: "DejaVu Sans", sans-serif; }
main { height: 100%; display: flex; flex-direction: column; align-items: center; justify-content: center; gap: 1.2rem; }
.brand { font-size: 3.2rem; font-weight: 700; letter-spacing: 0.5rem; color: #7fb2ff; }
.clock { font-size: 5rem; }
.spin { width: 80px; height: 80px; background: #7fb2ff; animation: spin 2s linear infinite; }
@keyframes spin { to { transform: rotate(360deg); } }
.glow { position: fixed; inset: -20%; z-index: -1; animation: drift 6s ease-in-out infinite alternate;
  background: radial-gradient(circle at 40% 40%, rgba(127, 178, 255, 0.35), transparent 60%); }
@keyframes drift { from { transform: translate(-5%, -5%) scale(1); } to { transform: translate(5%, 5%) scale(1.1); } }
</style></head><body><main>
<div class="brand">QUORVANTA</div><div id="clock" class="clock">--:--</div><div>Connecting to the cafe server…</div>
%ANIMATION%
</main><script>
function tick() { const d = new Date();
  document.getElementById('clock').textContent = String(d.getHours()).padStart(2, '0') + ':' + String(d.getMinutes()).padStart(2, '0');
  setTimeout(tick, 60000 - (d.getSeconds() * 1000 + d.getMilliseconds()) + 5); }
tick();
</script></body></html>)";

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  std::string policy = "default";
  bool animate = false;
  bool animate_large = false;
  // A --policy at the very end has no value and is ignored. If both animation flags are given,
  // --animate wins.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--policy") == 0 && i + 1 < argc) policy = argv[++i];
    if (std::strcmp(argv[i], "--animate") == 0) animate = true;
    if (std::strcmp(argv[i], "--animate-large") == 0) animate_large = true;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GdkRectangle area{};
  // The undecorated window is moved and sized to the primary monitor's rectangle, so it covers
  // that monitor like a full-screen lock page.
  gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &area);
  gtk_window_move(GTK_WINDOW(window), area.x, area.y);
  gtk_window_set_default_size(GTK_WINDOW(window), area.width, area.height);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // "default" or any unknown value matches none of these checks, so WebKit keeps its own policy.
  if (policy == "never") webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (policy == "on-demand") webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND);
  if (policy == "always") webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // The 11 is the length of "%ANIMATION%", which kPage contains once, so find always locates it.
  std::string page = kPage;
  page.replace(page.find("%ANIMATION%"), 11,
               animate ? "<div class=\"spin\"></div>" : animate_large ? "<div class=\"glow\"></div>" : "");
  webkit_web_view_load_html(view, page.c_str(), "about:blank");
  // Closing the window ends gtk_main, and the program returns 0.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
