#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: when everything is already present it only checks and returns.
set -euo pipefail

packages=(
  # toolchain and build
  build-essential cmake ninja-build ccache pkg-config git clang libclang-rt-14-dev
  # the faster linker (cmake/Linker.cmake; the default linker when it is missing)
  lld
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries of the engine and the types
  libasio-dev nlohmann-json3-dev libssl-dev libargon2-dev libspdlog-dev libfmt-dev
  liblz4-dev libre2-dev libarchive-dev libudev-dev libcups2-dev
  libyuv-dev libx264-dev
  # remote view: X11 shared-memory capture; the stream tests decode with libavcodec, the benchmark runs x264
  libxext-dev libavcodec-dev x264
  # window, webview and X11; Brotli for the web interface compiled into the program
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxtst-dev libxrandr-dev libxss-dev
  libxcb1-dev libxcb-shm0-dev libx11-xcb-dev libxfixes-dev libbrotli-dev libpng-dev
  # the shell's GPU decision reads the GL renderer's name through EGL
  libegl-dev
  # a small EWMH window manager for the desktop-window tests
  openbox
  # application icons: the SVG loader of gdk-pixbuf
  librsvg2-common
  # display for tests, screenshots, nested server for the run command (x11-utils:
  # xwininfo; dbus-daemon: dbus-run-session, a private session bus; procps and bc:
  # the idle measurement's process list and sums)
  xvfb xauth x11-apps x11-utils xserver-xephyr imagemagick dbus-x11 dbus-daemon procps bc
  # the remote-control clipboard test reads and sets the X11 clipboard with xclip
  xclip
  # the attract test makes its short video with gst-launch-1.0 (the VP8 encoder and the WebM
  # muxer are in gstreamer1.0-plugins-good, which WebKitGTK needs for playing media anyway)
  gstreamer1.0-tools gstreamer1.0-plugins-good
  # network namespaces for discovery tests
  iproute2
  # USB tests on a mocked udev device tree; the drive test formats a loop image
  umockdev libumockdev-dev e2fsprogs
  # a private print server on loopback for the print-job reader's test
  cups-daemon
  # browser tests of the web interface
  chromium
  # Chinese, Japanese and Korean glyphs for the interface's screenshots in those languages
  fonts-noto-cjk
  # colour emoji: the designs show a kind or category emoji where an app has no icon, and servers
  # send category icons as emoji; without it they are empty boxes
  fonts-noto-color-emoji
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
