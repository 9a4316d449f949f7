// The CLIPBOARD selection as UTF-8 text. Reading asks the selection's owner
// for UTF8_STRING on a connection of the reader; writing makes a thread of
// this object the owner, answering TARGETS, UTF8_STRING, TEXT and STRING
// requests until another program takes the selection. Texts are passed in a
// single property (no INCR transfers): a text too large for one request is
// refused when written and read as none.
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "quorvanta/platform/remote_input.hpp"
#include "x11_connection.hpp"

namespace quorvanta::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct Atoms {
  Atom clipboard = None;
  Atom utf8 = None;
  Atom targets = None;
  Atom text = None;
  Atom property = None;

  void intern(Display* display) {
    clipboard = XInternAtom(display, "CLIPBOARD", False);
    utf8 = XInternAtom(display, "UTF8_STRING", False);
    targets = XInternAtom(display, "TARGETS", False);
    text = XInternAtom(display, "TEXT", False);
    property = XInternAtom(display, "QV_CLIPBOARD", False);
  }
};

Window make_hidden_window(Display* display) {
  return XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
}

// Waits for an event of `type` on `window`, at most until `deadline`.
bool wait_for_event(Display* display, Window window, int type, XEvent& event, Clock::time_point deadline) {
  for (;;) {
    if (XCheckTypedWindowEvent(display, window, type, &event)) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) < 0) return false;
    if (xcb_connection_has_error(XGetXCBConnection(display)) != 0) return false;
  }
}

class X11Clipboard final : public ClipboardText {
 public:
  X11Clipboard(std::string display_name, int read_limit_ms)
      : display_name_(display_name), reader_(std::move(display_name)), read_limit_(read_limit_ms) {}

  ~X11Clipboard() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
    if (owner_.joinable()) owner_.join();
    if (wake_pipe_[0] >= 0) ::close(wake_pipe_[0]);
    if (wake_pipe_[1] >= 0) ::close(wake_pipe_[1]);
  }
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  Expected<std::optional<std::string>, std::string> read() override {
    std::lock_guard lock(read_mutex_);
    Display* display = reader_.get();
    if (display == nullptr) return unexpected(std::string("cannot open X display"));
    if (reader_.generation() != reader_generation_) {
      reader_generation_ = reader_.generation();
      reader_atoms_.intern(display);
      reader_window_ = make_hidden_window(display);
    }
    const Atoms& a = reader_atoms_;
    if (XGetSelectionOwner(display, a.clipboard) == None) return std::optional<std::string>();
    XDeleteProperty(display, reader_window_, a.property);
    XConvertSelection(display, a.clipboard, a.utf8, a.property, reader_window_, CurrentTime);
    XFlush(display);
    XEvent event{};
    if (!wait_for_event(display, reader_window_, SelectionNotify, event, Clock::now() + read_limit_)) {
      reader_.drop_if_broken();
      return unexpected(std::string("clipboard owner did not answer"));
    }
    if (event.xselection.property == None) return std::optional<std::string>();
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, reader_window_, a.property, 0, 0x7fffffff / 4, True, AnyPropertyType,
                                          &type, &format, &items, &after, &data);
    std::optional<std::string> text;
    if (status == Success && data != nullptr && format == 8 && (type == a.utf8 || type == XA_STRING)) {
      text.emplace(reinterpret_cast<const char*>(data), items);
    }
    if (data != nullptr) XFree(data);
    if (status != Success) return unexpected(std::string("cannot read the clipboard property"));
    return text;
  }

  Expected<void, std::string> write(std::string text) override {
    std::lock_guard one_writer(write_mutex_);
    std::unique_lock lock(mutex_);
    if (!owner_.joinable()) {
      if (::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return unexpected(std::string("cannot create a pipe"));
      owner_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "qv-clipboard");
        serve();
      });
    }
    pending_ = std::move(text);
    outcome_.reset();
    lock.unlock();
    wake();
    lock.lock();
    done_.wait(lock, [this] { return outcome_.has_value(); });
    Expected<void, std::string> result = std::move(*outcome_);
    outcome_.reset();
    return result;
  }

 private:
  void wake() {
    if (wake_pipe_[1] < 0) return;
    const char byte = 1;
    (void)!::write(wake_pipe_[1], &byte, 1);
  }

  void finish(Expected<void, std::string> outcome) {
    {
      std::lock_guard lock(mutex_);
      outcome_ = std::move(outcome);
    }
    done_.notify_all();
  }

  // The owner's thread: its own connection, answering requests for the text.
  void serve() {
    x11::Connection connection(display_name_);
    Display* display = nullptr;
    Atoms atoms;
    Window window = None;
    std::string owned;  // the text served; empty while not the owner
    for (;;) {
      std::optional<std::string> pending;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        pending = std::exchange(pending_, std::nullopt);
      }
      // (Re)connects for each text while the server is unreachable.
      if (pending && display == nullptr) {
        display = connection.get();
        if (display != nullptr) {
          atoms.intern(display);
          window = make_hidden_window(display);
        }
      }
      if (pending) {
        if (display == nullptr) {
          finish(unexpected(std::string("cannot open X display")));
        } else if (pending->size() + 256 > static_cast<std::size_t>(XExtendedMaxRequestSize(display) > 0
                                                                        ? XExtendedMaxRequestSize(display)
                                                                        : XMaxRequestSize(display)) *
                                               4) {
          finish(unexpected(std::string("clipboard text too large")));
        } else {
          XSetSelectionOwner(display, atoms.clipboard, window, CurrentTime);
          if (XGetSelectionOwner(display, atoms.clipboard) == window) {
            owned = std::move(*pending);
            finish({});
          } else {
            finish(unexpected(std::string("cannot own the clipboard")));
          }
        }
      }
      if (display == nullptr) {
        pollfd p{wake_pipe_[0], POLLIN, 0};
        (void)::poll(&p, 1, -1);
        drain_pipe();
        continue;
      }
      while (XPending(display) > 0) {
        XEvent event{};
        XNextEvent(display, &event);
        if (event.type == SelectionClear) owned.clear();
        if (event.type == SelectionRequest) answer(display, atoms, event.xselectionrequest, owned);
      }
      XFlush(display);
      pollfd p[2] = {{wake_pipe_[0], POLLIN, 0}, {ConnectionNumber(display), POLLIN, 0}};
      (void)::poll(p, 2, -1);
      if (p[0].revents != 0) drain_pipe();
      if (xcb_connection_has_error(XGetXCBConnection(display)) != 0) {
        connection.drop_if_broken();
        display = nullptr;
        owned.clear();
      }
    }
  }

  void drain_pipe() {
    char buffer[64];
    while (::read(wake_pipe_[0], buffer, sizeof buffer) > 0) {
    }
  }

  static void answer(Display* display, const Atoms& a, const XSelectionRequestEvent& request,
                     const std::string& owned) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = request.display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    const Atom property = request.property != None ? request.property : request.target;
    if (request.selection == a.clipboard && !owned.empty()) {
      if (request.target == a.targets) {
        const Atom offered[] = {a.targets, a.utf8, a.text, XA_STRING};
        XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 4);
        reply.property = property;
      } else if (request.target == a.utf8 || request.target == a.text || request.target == XA_STRING) {
        const Atom type = request.target == XA_STRING ? XA_STRING : a.utf8;
        XChangeProperty(display, request.requestor, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(owned.data()), static_cast<int>(owned.size()));
        reply.property = property;
      }
    }
    XEvent out{};
    out.xselection = reply;
    XSendEvent(display, request.requestor, False, NoEventMask, &out);
  }

  std::string display_name_;
  std::mutex read_mutex_;
  x11::Connection reader_;
  unsigned reader_generation_ = 0;
  Atoms reader_atoms_;
  Window reader_window_ = None;
  std::chrono::milliseconds read_limit_;

  std::mutex write_mutex_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<std::string> pending_;
  std::optional<Expected<void, std::string>> outcome_;
  bool stopping_ = false;
  int wake_pipe_[2] = {-1, -1};
  std::thread owner_;
};

}  // namespace

std::unique_ptr<ClipboardText> make_x11_clipboard(std::string display_name, int read_limit_ms) {
  return std::make_unique<X11Clipboard>(std::move(display_name), read_limit_ms);
}

}  // namespace quorvanta::platform
