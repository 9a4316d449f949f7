// Starts a program and reports when its first picture reaches the screen: the
// time from the start until most of a few sampled points of the screen are no
// longer black (the empty screen of Xvfb). The program keeps running.
//
//   qv_first_paint <timeout ms> <program> [arguments...]
//   prints: first_paint_ms=<ms> pid=<pid>      (or first_paint_ms=timeout)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: qv_first_paint <timeout ms> <program> [arguments...]\n");
    return 2;
  }
  const long timeout_ms = std::strtol(argv[1], nullptr, 10);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  const int screen = DefaultScreen(display);
  const int width = DisplayWidth(display, screen);
  const int height = DisplayHeight(display, screen);
  const int points[5][2] = {{width / 2, height / 2}, {width / 4, height / 4}, {3 * width / 4, height / 4},
                            {width / 4, 3 * height / 4}, {3 * width / 4, 3 * height / 4}};

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  // The program outlives this probe: it must not hold the probe's output open.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawnp(&pid, argv[2], &actions, nullptr, argv + 2, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[2]);
    return 2;
  }
  for (;;) {
    int painted = 0;
    for (const auto& p : points) {
      XImage* image = XGetImage(display, DefaultRootWindow(display), p[0], p[1], 1, 1, AllPlanes, ZPixmap);
      if (image != nullptr) {
        if ((XGetPixel(image, 0, 0) & 0xFFFFFF) != 0) ++painted;
        XDestroyImage(image);
      }
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (painted >= 3) {
      std::printf("first_paint_ms=%lld pid=%d\n", static_cast<long long>(elapsed), static_cast<int>(pid));
      return 0;
    }
    if (elapsed > timeout_ms) {
      std::printf("first_paint_ms=timeout pid=%d\n", static_cast<int>(pid));
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
