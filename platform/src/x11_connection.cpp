#include "x11_connection.hpp"

#include <X11/Xlib-xcb.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace quorvanta::platform::x11 {
namespace {

// Xlib's error handlers are process-wide. Ours keep every other connection's
// handling (the toolkit's) as it was and only intercept errors on our own
// connections, where Xlib's default would end the process.
std::mutex& registry_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<Display*>& our_displays() {
  static std::vector<Display*> displays;
  return displays;
}
XErrorHandler previous_error_handler = nullptr;
XIOErrorHandler previous_io_error_handler = nullptr;

bool is_ours(Display* display) {
  std::lock_guard lock(registry_mutex());
  const auto& displays = our_displays();
  return std::find(displays.begin(), displays.end(), display) != displays.end();
}

int on_error(Display* display, XErrorEvent* event) {
  if (is_ours(display)) return 0;
  return previous_error_handler != nullptr ? previous_error_handler(display, event) : 0;
}

int on_io_error(Display* display) {
  if (is_ours(display)) return 0;  // the connection's exit handler marks it broken
  return previous_io_error_handler != nullptr ? previous_io_error_handler(display) : 0;
}

void install_handlers_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    previous_error_handler = XSetErrorHandler(on_error);
    previous_io_error_handler = XSetIOErrorHandler(on_io_error);
  });
}

}  // namespace

Connection::Connection(std::string display_name) : display_name_(std::move(display_name)) {}

Connection::~Connection() {
  close();
}

Display* Connection::get() {
  drop_if_broken();
  if (display_ != nullptr) return display_;
  install_handlers_once();
  display_ = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
  if (display_ == nullptr) return nullptr;
  ++generation_;
  {
    std::lock_guard lock(registry_mutex());
    our_displays().push_back(display_);
  }
  XSetIOErrorExitHandler(display_, on_io_error_exit, this);
  return display_;
}

void Connection::drop_if_broken() {
  // Requests made through XCB directly learn of a lost server only there.
  if (display_ != nullptr && xcb_connection_has_error(XGetXCBConnection(display_)) != 0) broken_ = true;
  if (broken_) close();
}

void Connection::on_io_error_exit(Display*, void* user_data) {
  // Returning instead of exiting leaves the display unusable; it is closed
  // at the next use.
  static_cast<Connection*>(user_data)->broken_ = true;
}

void Connection::close() {
  if (display_ == nullptr) return;
  XCloseDisplay(display_);
  {
    std::lock_guard lock(registry_mutex());
    auto& displays = our_displays();
    displays.erase(std::remove(displays.begin(), displays.end(), display_), displays.end());
  }
  display_ = nullptr;
  broken_ = false;
}

}  // namespace quorvanta::platform::x11
