// One lazily opened Xlib connection, owned by one reader object and used
// under its mutex. X protocol errors on it are swallowed (each call checks
// its own result instead), and a broken connection never ends the process:
// it is closed and opened again at the next use.
#pragma once

#include <X11/Xlib.h>

#include <string>

namespace quorvanta::platform::x11 {

class Connection {
 public:
  // `display_name` empty: $DISPLAY.
  explicit Connection(std::string display_name);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The open display, opening it when needed; nullptr when no X server is
  // reachable. The caller holds its own mutex around every use.
  Display* get();
  // Closes a connection that broke during the last calls; the next get()
  // opens a new one.
  void drop_if_broken();

  // Grows each time a connection opens: what was interned on an earlier
  // one must be asked again.
  unsigned generation() const { return generation_; }

 private:
  static void on_io_error_exit(Display* display, void* user_data);
  void close();

  std::string display_name_;
  Display* display_ = nullptr;
  bool broken_ = false;
  unsigned generation_ = 0;
};

}  // namespace quorvanta::platform::x11
