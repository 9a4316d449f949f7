// What the display tests share: a private set of XDG folders, a look at the X
// server (windows, geometry, keyboard grab) and screenshots.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../temp_dir.hpp"
#include "quorvanta/test_support/waits.hpp"

extern char** environ;

namespace quorvanta::ui::testing {

using test_support::eventually;
using test_support::kLeastWait;

// The home, XDG and temporary folders of one test, all inside a temporary folder.
struct XdgHome {
  TempDir root;
  std::vector<std::pair<std::string, std::string>> variables() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
      const auto dir = root.path() / name;
      std::filesystem::create_directories(dir);
      std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
      out.emplace_back(name, dir.string());
    }
    out.emplace_back("HOME", root.path().string());
    // The temporary folder too: start-up removes what earlier updates left
    // there, which in the machine's own folder are not the test's to remove.
    const auto tmp = root.path() / "TMPDIR";
    std::filesystem::create_directories(tmp);
    std::filesystem::permissions(tmp, std::filesystem::perms::owner_all);
    out.emplace_back("TMPDIR", tmp.string());
    // No session bus: otherwise the first program on the display starts one
    // through X11 and leaves its address on the display, and later programs
    // (and WebKit's sandbox) would follow it into a previous test's folders.
    out.emplace_back("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    return out;
  }
  void apply_to_process() const {
    for (const auto& [name, value] : variables()) setenv(name.c_str(), value.c_str(), 1);
  }
};

struct Geometry {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
  bool mapped = false;
};

class XServer {
 public:
  XServer() {
    // An X server without -noreset starts over when its last client leaves;
    // a test that connects just then is refused for a moment. Connected, this
    // test is a client itself and the server stays up for the programs it starts.
    for (int attempt = 0; attempt < 100 && display_ == nullptr; ++attempt) {
      display_ = XOpenDisplay(nullptr);
      if (display_ == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Windows come and go while they are looked at: a request about a window
    // that has just gone fails, and that must not end the test.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~XServer() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  bool ok() const { return display_ != nullptr; }

  std::pair<unsigned, unsigned> screen_size() const {
    const int screen = DefaultScreen(display_);
    return {static_cast<unsigned>(DisplayWidth(display_, screen)),
            static_cast<unsigned>(DisplayHeight(display_, screen))};
  }

  // The largest mapped top-level window of class `wm_class`, in root coordinates.
  std::optional<Geometry> find_window(const std::string& wm_class) const {
    ::Window root = DefaultRootWindow(display_);
    ::Window parent_return = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    std::optional<Geometry> best;
    XSync(display_, 0);
    if (XQueryTree(display_, root, &root, &parent_return, &children, &count) == 0) return best;
    for (unsigned i = 0; i < count; ++i) {
      XClassHint hint{};
      if (XGetClassHint(display_, children[i], &hint) == 0) continue;
      const bool match = hint.res_name != nullptr && wm_class == hint.res_name;
      if (hint.res_name != nullptr) XFree(hint.res_name);
      if (hint.res_class != nullptr) XFree(hint.res_class);
      if (!match) continue;
      XWindowAttributes attributes{};
      XGetWindowAttributes(display_, children[i], &attributes);
      int x = 0;
      int y = 0;
      ::Window child = 0;
      XTranslateCoordinates(display_, children[i], root, 0, 0, &x, &y, &child);
      Geometry g{x, y, static_cast<unsigned>(attributes.width), static_cast<unsigned>(attributes.height),
                 attributes.map_state == IsViewable};
      if (g.mapped && (!best || g.width * g.height > best->width * best->height)) best = g;
    }
    if (children != nullptr) XFree(children);
    return best;
  }

  // True when another client holds the keyboard.
  bool keyboard_grabbed_elsewhere() const {
    const int status =
        XGrabKeyboard(display_, DefaultRootWindow(display_), 0, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess) XUngrabKeyboard(display_, CurrentTime);
    XSync(display_, 0);
    return status == AlreadyGrabbed;
  }

 private:
  Display* display_ = nullptr;
};

// Runs a program with an argument vector and waits for it.
inline int run_program(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Saves the whole screen as a PNG; answers whether it worked.
inline bool screenshot(const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  return run_program({"import", "-window", "root", file.string()}) == 0 && std::filesystem::exists(file);
}

// Polls until the predicate holds or `limit` has passed: for a step that is
// tried again when it has not shown within its limit (a key pressed again).
template <class Predicate>
bool poll_for(Predicate predicate, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Waits for an outcome the test expects, at least kLeastWait.
template <class Predicate>
bool wait_for(Predicate predicate, std::chrono::milliseconds timeout) {
  return poll_for(std::move(predicate), std::max(timeout, kLeastWait));
}

}  // namespace quorvanta::ui::testing

// Xlib's macros must not reach the headers of the program.
#undef Status
#undef Bool
#undef None
#undef True
#undef False
#undef Always
#undef Success
