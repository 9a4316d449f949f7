// The shell's real start-up in this process, under the X server of the test
// run (xvfb-run), driven from the placeholder page through the real bridge.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "../../src/gtk/gtk_app.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/ui/client_ui.hpp"
#include "quorvanta/ui/embedded_assets.hpp"
#include "quorvanta/ui/kiosk/quit_blocker.hpp"
// Xlib last: its macros are taken back out at the end of this header.
#include "display_support.hpp"

namespace quorvanta::ui {
namespace {

using namespace std::chrono_literals;
using testing::XServer;
using webview::gtk::GtkWebWindow;
using Json = nlohmann::json;

class Recorder final : public logging::LogSink {
 public:
  bool enabled(logging::Level, std::string_view) const override { return true; }
  void write(const logging::LogRecord& record) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(record.target) + ": " + record.message);
  }
  bool contains(const std::string& text) const {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Runs the main loop (nested, from inside a main-loop callback) until `done`.
template <class Predicate>
bool pump_until(Predicate done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    if (done()) break;
    g_usleep(5000);
  }
  return true;
}

// The page value of `script` as JSON text ("" when it could not be read). An
// answer that comes after the wait has given up lands in state it shares.
std::string eval(GtkWebWindow& window, const std::string& script) {
  auto answer = std::make_shared<std::optional<std::string>>();
  window.evaluate_with_result(script, [answer](std::optional<std::string> json) { *answer = json.value_or(""); });
  pump_until([&] { return answer->has_value(); }, testing::kLeastWait);
  return answer->value_or("");
}

// Starts a promise in the page and waits for its outcome: {"ok":...,"v"|"e":...}.
Json settle(GtkWebWindow& window, const std::string& promise) {
  eval(window,
       "window.__t = null; (" + promise +
           ").then(v => { window.__t = {ok: true, v: v}; }, e => { window.__t = {ok: false, e: String(e)}; }); 0");
  std::string result;
  pump_until(
      [&] {
        result = eval(window, "window.__t");
        return !result.empty() && result != "null";
      },
      testing::kLeastWait);
  return Json::parse(result.empty() ? "null" : result);
}

// Nests the page's file `asset` in an <iframe> or <object>, then loads `url` in that document as a
// script, subtitle track or image. Resolves "ran: <the script's global>", "read: <cue text>" or
// "loaded" when the load succeeds, "refused" when it fails or the policy refuses it (the nesting
// itself included: a refused frame keeps its blank document).
constexpr std::string_view kNestedLoad = R"js(
window.__qv_nested_load = (tag, asset, kind, url) => new Promise(resolve => {
  const nest = document.createElement(tag);
  const done = outcome => { nest.remove(); resolve(outcome); };
  let nested = false;
  const refusedNest = e => { if (e.blockedURI.endsWith(asset)) probe(); };
  const probe = () => {
    if (nested) return;
    nested = true;
    document.removeEventListener('securitypolicyviolation', refusedNest);
    const frame = nest.contentWindow;
    const doc = nest.contentDocument;
    if (!doc) return done('refused');
    doc.addEventListener('securitypolicyviolation', () => done('refused'));
    const parent = doc.body || doc.documentElement;
    if (kind === 'script') {
      const s = doc.createElement('script');
      s.onload = () => done('ran: ' + frame.__qv_leak);
      s.onerror = () => done('refused');
      s.src = url;
      parent.appendChild(s);
    } else if (kind === 'track') {
      const v = doc.createElement('video');
      const t = doc.createElement('track');
      t.kind = 'subtitles';
      t.onload = () => done('read: ' + Array.from(t.track.cues, c => c.text).join(' '));
      t.onerror = () => done('refused');
      t.src = url;
      v.appendChild(t);
      parent.appendChild(v);
      t.track.mode = 'hidden';
    } else {
      const i = doc.createElement('img');
      i.onload = () => done('loaded');
      i.onerror = () => done('refused');
      i.src = url;
      parent.appendChild(i);
    }
  };
  nest.addEventListener('load', probe);
  nest.addEventListener('error', probe);
  document.addEventListener('securitypolicyviolation', refusedNest);
  // An <object> of a text type holds a document, as a frame does.
  if (tag === 'object') { nest.type = 'text/plain'; nest.data = asset; } else nest.src = asset;
  document.body.appendChild(nest);
}); 0
)js";

GtkWidget* find_message_dialog() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_WIDGET(item->data);
    }
  }
  g_list_free(toplevels);
  return found;
}

struct Scenario {
  std::shared_ptr<Recorder> log;
  std::filesystem::path cache;
  bool exited = false;

  std::uint64_t presentation(const webview::AppPtr& app) const {
    return std::dynamic_pointer_cast<webview::DesktopApp>(app)->presentation()->presentation_options();
  }

  void run(const webview::AppPtr& app) {
    XServer x;
    ASSERT_TRUE(x.ok());
    auto gtk_app = std::dynamic_pointer_cast<webview::gtk::GtkApp>(app);
    ASSERT_TRUE(gtk_app);

    // After start-up the lock window is the only window.
    ASSERT_TRUE(pump_until([&] { return app->windows().size() == 1; }, testing::kLeastWait));
    EXPECT_EQ(app->windows()[0]->label(), "idle");
    auto idle = gtk_app->gtk_window_for(*app->get_window("idle"));
    ASSERT_TRUE(idle);
    ASSERT_TRUE(
        pump_until([&] { return eval(*idle, "typeof window.__qv_placeholder") == "\"object\""; }, testing::kLeastWait))
        << "the placeholder page did not load";

    {
      SCOPED_TRACE("the lock window covers the screen");
      const auto [width, height] = x.screen_size();
      std::optional<testing::Geometry> geometry;
      EXPECT_TRUE(pump_until(
          [&] {
            geometry = x.find_window("quorvanta-client");
            return geometry && geometry->x == 0 && geometry->y == 0 && geometry->width == width &&
                   geometry->height == height;
          },
          testing::kLeastWait))
          << (geometry ? std::to_string(geometry->width) + "x" + std::to_string(geometry->height) + " at " +
                             std::to_string(geometry->x) + "," + std::to_string(geometry->y)
                       : std::string("no window"));
    }
    {
      SCOPED_TRACE("the page's messages stay sealed after its garbage is collected");
      // Enough short-lived objects for the engine to collect several times;
      // nothing in the page holds the handler object in between.
      const std::string churn =
          "(() => { for (let i = 0; i < 30; i++) { let a = []; for (let j = 0; j < 100000; j++) a.push({j}); }"
          " return 0; })()";
      for (int round = 0; round < 3; ++round) eval(*idle, churn);
      EXPECT_EQ(
          eval(*idle, "Object.getOwnPropertyDescriptor(window.webkit.messageHandlers.qv, 'postMessage') !== undefined"),
          "true");
      EXPECT_EQ(settle(*idle, "window.__qv_invoke('set_shutdown_guard', {enabled: true})"),
                Json({{"ok", true}, {"v", nullptr}}));
    }
    {
      SCOPED_TRACE("commands invoked from the page get their JSON answers");
      EXPECT_EQ(settle(*idle, "window.__qv_invoke('set_shutdown_guard', {enabled: true})"),
                Json({{"ok", true}, {"v", nullptr}}));
      EXPECT_EQ(settle(*idle, "window.__qv_invoke('no_such_command', {})"),
                Json({{"ok", false}, {"e", "Command no_such_command not found"}}));
      EXPECT_EQ(settle(*idle, "window.__qv_invoke('set_shutdown_guard', {})"),
                Json({{"ok", false},
                      {"e",
                       "invalid args `enabled` for command `set_shutdown_guard`: command set_shutdown_guard "
                       "missing required key enabled"}}));
    }
    {
      SCOPED_TRACE("an event reaches the page, which locks the machine");
      EXPECT_TRUE(app->emit("client-runtime-state", R"({"type":"connection_failed"})"));
      EXPECT_TRUE(pump_until(
          [&] {
            return eval(*idle, "document.getElementById('state').textContent") ==
                   "\"No connection to the cafe server\"";
          },
          testing::kLeastWait));
      EXPECT_TRUE(
          pump_until([&] { return !quit_blocker::ALLOW_QUIT.load() && presentation(app) == kiosk::kKioskPresentation; },
                     testing::kLeastWait));
      EXPECT_TRUE(pump_until([&] { return x.keyboard_grabbed_elsewhere(); }, testing::kLeastWait))
          << "keyboard not grabbed";
    }
    {
      SCOPED_TRACE("SIGTERM is refused while locked");
      std::raise(SIGTERM);
      pump_until([&] { return log->contains("quit request refused"); }, testing::kLeastWait);
      EXPECT_TRUE(log->contains("quit request refused"));
      EXPECT_FALSE(exited);
    }
    {
      SCOPED_TRACE("start information before any page script");
      // Xvfb renders in software: the page is told there is no GPU.
      EXPECT_EQ(Json::parse(eval(*idle, "window.__qv_native_info")),
                Json({{"platform", "linux"}, {"locale", "de-AT"}, {"gpu", false}}));
    }
    {
      SCOPED_TRACE("a native message dialog answers the button chosen");
      for (const auto& [response, chosen] : {std::pair{GTK_RESPONSE_OK, true}, std::pair{GTK_RESPONSE_CANCEL, false}}) {
        eval(*idle,
             "window.__t = null; window.__qv_dialog('Exit Quorvanta', 'Are you sure?', 'warning', 'Exit', 'Cancel')"
             ".then(v => { window.__t = {ok: true, v: v}; }, e => { window.__t = {ok: false, e: String(e)}; }); 0");
        GtkWidget* dialog = nullptr;
        EXPECT_TRUE(pump_until([&] { return (dialog = find_message_dialog()) != nullptr; }, testing::kLeastWait));
        if (dialog != nullptr) gtk_dialog_response(GTK_DIALOG(dialog), response);
        std::string result;
        EXPECT_TRUE(pump_until([&] { return (result = eval(*idle, "window.__t")) != "null" && !result.empty(); },
                               testing::kLeastWait));
        EXPECT_EQ(Json::parse(result.empty() ? "null" : result), Json({{"ok", true}, {"v", chosen}}));
      }
    }
    {
      SCOPED_TRACE("the asset scheme serves the cache folders and nothing else");
      const std::string inside = "asset://localhost" + (cache / "menu-assets" / "pic.txt").string();
      EXPECT_EQ(settle(*idle, "fetch('" + inside + "').then(r => r.text())"),
                Json({{"ok", true}, {"v", "menu asset"}}));
      // The page's own form: the whole path as one encoded component.
      EXPECT_EQ(settle(*idle, "fetch('asset://localhost/' + encodeURIComponent('" +
                                  (cache / "menu-assets" / "pic.txt").string() + "')).then(r => r.text())"),
                Json({{"ok", true}, {"v", "menu asset"}}));
      for (const std::string& url :
           {"asset://localhost" + (cache / "secret.txt").string(),
            "asset://localhost" + (cache / "menu-assets" / "%2e%2e" / "secret.txt").string(),
            "asset://localhost" + (cache / "menu-assets" / "link-out.txt").string(),
            std::string("asset://localhost/etc/passwd"), std::string("asset://elsewhere") + inside.substr(17)}) {
        SCOPED_TRACE(url);
        const Json outcome = settle(*idle, "fetch('" + url + "').then(r => r.text())");
        EXPECT_EQ(outcome.value("ok", true), false) << outcome.dump();
      }
    }
    {
      SCOPED_TRACE("file: URLs play media from the idle-screen cache folder and give nothing else");
      // The policy names the folder's canonical path, as the sync answers it.
      const std::filesystem::path real = std::filesystem::canonical(cache);
      const std::string folder = "file://" + (real / "idle-screen-assets").string();
      // Resolves "loaded" once the first frame is decoded, "refused" when the load fails.
      const auto play = [&idle](const std::string& url) {
        return settle(*idle,
                      "new Promise(done => { const v = document.createElement('video'); v.muted = true;"
                      " v.onloadeddata = () => done('loaded'); v.onerror = () => done('refused');"
                      " v.src = '" + url + "'; })");
      };
      EXPECT_EQ(play(folder + "/clip"), Json({{"ok", true}, {"v", "loaded"}}));
      for (const std::string& url :
           {"file://" + (real / "menu-assets" / "clip.webm").string(), "file://" + (real / "clip.webm").string(),
            "file://" + (real / "idle-screen-assets-x" / "clip").string(), folder + "/../menu-assets/clip.webm",
            folder + "/%2e%2e/clip.webm",
            // The policy sees this path decoded, inside the folder; the player's file: URL parser
            // (GLib's) refuses the escaped "/", whether or not the file exists.
            folder + "/..%2Foutside%2Fclip.webm"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(play(url), Json({{"ok", true}, {"v", "refused"}}));
      }
      // No file: URL can be fetched, the folder's included. The page can still read the folder's
      // media (a canvas draws a frame of its video and reads the pixels back; a <track> from the
      // folder gives up its cue text): the folder holds only media the server sent.
      for (const std::string& url : {folder + "/clip", std::string("file:///etc/passwd")}) {
        SCOPED_TRACE(url);
        const Json outcome = settle(*idle, "fetch('" + url + "').then(r => r.text())");
        EXPECT_EQ(outcome.value("ok", true), false) << outcome.dump();
      }
    }
    {
      SCOPED_TRACE("a document nested in the page loads no local file, whether it exists or not");
      // The page's own origin is local (it may play the idle folder's media from file: URLs), so
      // a document of that origin without the policy could load any local file. Each row nests
      // one of the page's non-HTML files, then asks that document for a local script (whose
      // global the page would read), a subtitle track (whose cue text it would read) and an image.
      const std::string outside = "file://" + (std::filesystem::canonical(cache) / "outside").string();
      // The policy refuses the nesting itself; were it to allow it, the nested file carries the
      // policy as every file of the interface does.
      const Json policy = settle(*idle, "fetch('/index.html').then(r => r.headers.get('content-security-policy'))");
      ASSERT_TRUE(policy.value("v", Json()).is_string()) << policy.dump();
      EXPECT_NE(policy["v"].get<std::string>().find("; frame-src 'none'; object-src 'none'"), std::string::npos)
          << policy.dump();
      for (const char* path : {"/placeholder.css", "/placeholder.js", "/idle"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(
            settle(*idle, "fetch('" + std::string(path) + "').then(r => r.headers.get('content-security-policy'))"),
            policy);
      }
      eval(*idle, std::string(kNestedLoad));
      for (const char* nest : {"iframe", "object"}) {
        for (const char* kind : {"script", "track", "img"}) {
          for (const char* name : {"leak", "missing"}) {
            const std::string extension = kind == std::string("script")  ? ".js"
                                          : kind == std::string("track") ? ".vtt"
                                                                         : ".gif";
            const std::string url = outside + "/" + name + extension;
            SCOPED_TRACE(std::string(nest) + " " + kind + " " + url);
            EXPECT_EQ(settle(*idle, "window.__qv_nested_load('" + std::string(nest) + "', '/placeholder.css', '" +
                                        kind + "', '" + url + "')"),
                      Json({{"ok", true}, {"v", "refused"}}));
          }
        }
      }
    }
    {
      SCOPED_TRACE("no window and no frame leaves the interface's origin");
      EXPECT_EQ(eval(*idle, "window.open('https://example.com/') === null"), "true");
      // The policy refuses the frame; it keeps its blank start.
      eval(*idle,
           "document.addEventListener('securitypolicyviolation', e => {"
           " if (e.blockedURI.startsWith('https://example.org')) window.__qv_frame_refused = e.violatedDirective; });"
           "var f = document.createElement('iframe'); f.id = 'foreign'; f.src = 'https://example.org/';"
           "document.body.appendChild(f); 0");
      EXPECT_TRUE(
          pump_until([&] { return eval(*idle, "window.__qv_frame_refused") == "\"frame-src\""; }, testing::kLeastWait));
      // The top-level document may not leave either; the page stays.
      eval(*idle, "setTimeout(() => { location.href = 'https://example.com/'; }, 0); 0");
      EXPECT_TRUE(
          pump_until([&] { return log->contains("navigation refused: https://example.com/"); }, testing::kLeastWait));
      pump_until([] { return false; }, 500ms);
      EXPECT_EQ(eval(*idle, "typeof window.__qv_placeholder"), "\"object\"");
      EXPECT_EQ(eval(*idle,
                     "(() => { try { return document.getElementById('foreign').contentWindow.location.href; }"
                     " catch (e) { return 'foreign document'; } })()"),
                "\"about:blank\"");
      EXPECT_EQ(app->windows().size(), 1U);
    }
    {
      SCOPED_TRACE("a message from a frame of the page is refused; the page's own still pass");
      const std::string message =
          R"({\"kind\":\"invoke\",\"id\":900001,\"cmd\":\"set_shutdown_guard\",\"args\":{\"enabled\":true}})";
      // A frame without an address keeps its blank start, which the policy does not refuse.
      eval(*idle,
           "var g = document.createElement('iframe'); document.body.appendChild(g);"
           "g.contentWindow.webkit.messageHandlers.qv.postMessage(\"" +
               message + "\"); 0");
      EXPECT_TRUE(pump_until([&] { return log->contains("[ipc] message refused: not from the top document"); },
                             testing::kLeastWait));
      EXPECT_EQ(settle(*idle, "window.__qv_invoke('set_shutdown_guard', {enabled: false})"),
                Json({{"ok", true}, {"v", nullptr}}));
      EXPECT_FALSE(log->contains("[ipc] invoke set_shutdown_guard id=900001"));
    }
    testing::screenshot(std::filesystem::path(QV_ARTIFACT_DIR) / "in-process-lock.png");
    {
      SCOPED_TRACE("a session unlocks; SIGTERM is then accepted");
      EXPECT_TRUE(
          app->emit("client-runtime-state",
                    R"({"type":"server_sync","kiosk_mode":true,"session":{"session_id":"s-1","status":"Online"},)"
                    R"("display_mode":"Game","has_server_admin":false,"display_name":"PC-07"})"));
      EXPECT_TRUE(
          pump_until([&] { return quit_blocker::ALLOW_QUIT.load() && presentation(app) == 0; }, testing::kLeastWait));
      EXPECT_TRUE(pump_until([&] { return !x.keyboard_grabbed_elsewhere(); }, testing::kLeastWait))
          << "keyboard still grabbed";
      std::raise(SIGTERM);
      EXPECT_TRUE(pump_until([&] { return exited; }, testing::kLeastWait));
    }
  }
};

TEST(DisplayInProcess, LockScreenScenario) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X display: run under xvfb-run -a";
  // Connected before GTK is, so the X server is not starting over when GTK connects.
  XServer keep_server;
  ASSERT_TRUE(keep_server.ok());
  testing::XdgHome home;
  home.apply_to_process();
  setenv("LANG", "de_AT.UTF-8", 1);
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  Scenario scenario;
  scenario.log = std::make_shared<Recorder>();
  scenario.cache = std::filesystem::path(std::getenv("XDG_CACHE_HOME")) / "Quorvanta";
  home.root.write("XDG_CACHE_HOME/Quorvanta/menu-assets/pic.txt", "menu asset");
  home.root.write("XDG_CACHE_HOME/Quorvanta/secret.txt", "not an asset");
  std::filesystem::create_symlink(scenario.cache / "secret.txt", scenario.cache / "menu-assets" / "link-out.txt");
  // A short video in the idle-screen folder, as its sync leaves it (named by its asset id), and
  // copies of it beside that folder.
  const auto clip = scenario.cache / "idle-screen-assets" / "clip";
  std::filesystem::create_directories(clip.parent_path());
  ASSERT_EQ(testing::run_program({"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=10", "!",
                                  "video/x-raw,width=64,height=36", "!", "vp8enc", "!", "webmmux", "!", "filesink",
                                  "location=" + clip.string()}),
            0);
  for (const char* copy : {"menu-assets/clip.webm", "clip.webm", "idle-screen-assets-x/clip"}) {
    std::filesystem::create_directories((scenario.cache / copy).parent_path());
    std::filesystem::copy_file(clip, scenario.cache / copy);
  }

  // Local files outside that folder, each of a kind a page could read back.
  home.root.write("XDG_CACHE_HOME/Quorvanta/outside/leak.js", "window.__qv_leak = 'a local script';\n");
  home.root.write("XDG_CACHE_HOME/Quorvanta/outside/leak.vtt", "WEBVTT\n\n00:00.000 --> 00:05.000\nlocal cue text\n");
  // A 1x1 GIF.
  home.root.write("XDG_CACHE_HOME/Quorvanta/outside/leak.gif",
                  std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
                              "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                              43));
  std::filesystem::copy_file(clip, scenario.cache / "outside" / "clip.webm");

  client_ui::ShellHooks hooks = client_ui::program_hooks();
  hooks.install_console_logger = [&] { logging::install_sinks({scenario.log}); };
  hooks.init_logging = [](const std::filesystem::path&) -> Expected<void, std::string> { return {}; };
  hooks.shutdown_beacon_listener = [&] { scenario.exited = true; };
  hooks.spawn_client_start_task = [&](webview::AppPtr app, std::shared_ptr<EngineHandle>, client_ui::SecuritySettings) {
    (void)app->run_on_main_thread([&scenario, app] {
      scenario.run(app);
      // Whatever failed above, the loop must end.
      if (!scenario.exited) std::dynamic_pointer_cast<webview::DesktopApp>(app)->exit(1);
    });
  };
  const int status = client_ui::run(std::move(hooks), embedded_assets());
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(scenario.exited);
  logging::install_sinks({});
}

}  // namespace
}  // namespace quorvanta::ui
