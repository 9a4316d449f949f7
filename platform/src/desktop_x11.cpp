// The desktop's windows through the window manager's EWMH properties.
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "quorvanta/base/utf8.hpp"
#include "quorvanta/platform/desktop_windows.hpp"
#include "x11_connection.hpp"

namespace quorvanta::platform {
namespace {

constexpr const char* kNoDisplay = "no X display reachable";
constexpr const char* kNoWindowManager = "no EWMH window manager";
// Longest property read, in 32-bit items: a 256 x 256 icon set and more.
constexpr long kMaxPropertyItems = 1L << 20;
// Longest title read, in 32-bit items.
constexpr std::uint32_t kTitleItems = 4096;
// Icons larger than this are skipped when a smaller one exists.
constexpr unsigned long kLargestIconSide = 256;

// XGetWindowProperty's answer, freed with the object.
class Property {
 public:
  Property(Display* display, Window window, Atom name, Atom wanted) {
    unsigned long after = 0;
    if (name == None || XGetWindowProperty(display, window, name, 0, kMaxPropertyItems, False, wanted, &type_, &format_,
                                           &items_, &after, &data_) != Success) {
      data_ = nullptr;
      items_ = 0;
    }
  }
  ~Property() {
    if (data_ != nullptr) XFree(data_);
  }
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;

  bool present() const { return data_ != nullptr && type_ != None; }
  Atom type() const { return type_; }
  int format() const { return format_; }
  unsigned long items() const { return items_; }
  // Format 32 items arrive as longs whatever the platform's long size.
  const unsigned long* longs() const { return reinterpret_cast<const unsigned long*>(data_); }

 private:
  Atom type_ = None;
  int format_ = 0;
  unsigned long items_ = 0;
  unsigned char* data_ = nullptr;
};

// Each Latin-1 byte is the code point of the same number.
std::string latin1_to_utf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) base::append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

std::string read_link(const std::string& path) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

// The ARGB icon of `width` x `height` pixels as a PNG; none when libpng fails.
std::optional<std::string> encode_png(const unsigned long* argb, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0, n = static_cast<std::size_t>(width) * height; i < n; ++i) {
    const unsigned long pixel = argb[i];
    rgba[i * 4 + 0] = static_cast<std::uint8_t>((pixel >> 16) & 0xFF);
    rgba[i * 4 + 1] = static_cast<std::uint8_t>((pixel >> 8) & 0xFF);
    rgba[i * 4 + 2] = static_cast<std::uint8_t>(pixel & 0xFF);
    rgba[i * 4 + 3] = static_cast<std::uint8_t>((pixel >> 24) & 0xFF);
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr) == 0 || size == 0) {
    png_image_free(&image);
    return std::nullopt;
  }
  std::string png(size, '\0');
  const int ok = png_image_write_to_memory(&image, png.data(), &size, 0, rgba.data(), 0, nullptr);
  png_image_free(&image);
  if (ok == 0) return std::nullopt;
  png.resize(size);
  return png;
}

class X11DesktopWindows final : public DesktopWindows {
 public:
  explicit X11DesktopWindows(std::string display_name) : connection_(std::move(display_name)) {}

  Expected<std::vector<DesktopWindow>, std::string> list_windows() override {
    std::lock_guard lock(mutex_);
    Display* display = connection_.get();
    if (display == nullptr) return unexpected(std::string(kNoDisplay));
    std::vector<unsigned long> ids;
    {
      const Property list(display, DefaultRootWindow(display), atoms(display).client_list, XA_WINDOW);
      if (!list.present() || list.format() != 32) {
        connection_.drop_if_broken();
        return unexpected(std::string(kNoWindowManager));
      }
      ids.assign(list.longs(), list.longs() + list.items());
    }
    auto windows = describe(display, ids);
    forget_all_but(ids);
    connection_.drop_if_broken();
    return windows;
  }

  Expected<std::optional<DesktopWindow>, std::string> active_window() override {
    std::lock_guard lock(mutex_);
    Display* display = connection_.get();
    if (display == nullptr) return unexpected(std::string(kNoDisplay));
    std::optional<DesktopWindow> active;
    {
      const Property property(display, DefaultRootWindow(display), atoms(display).active_window, XA_WINDOW);
      if (!property.present() || property.format() != 32) {
        connection_.drop_if_broken();
        return unexpected(std::string(kNoWindowManager));
      }
      if (property.items() > 0 && property.longs()[0] != None) {
        active = std::move(describe(display, {property.longs()[0]}).front());
      }
    }
    connection_.drop_if_broken();
    return active;
  }

  std::optional<AppIcon> app_icon(const DesktopWindow& window) override {
    std::lock_guard lock(mutex_);
    Display* display = connection_.get();
    if (display == nullptr || window.id == 0) return std::nullopt;
    std::optional<AppIcon> icon;
    {
      const Property property(display, static_cast<Window>(window.id), atoms(display).wm_icon, XA_CARDINAL);
      if (property.present() && property.format() == 32) icon = best_icon(property.longs(), property.items());
    }
    connection_.drop_if_broken();
    return icon;
  }

 private:
  struct Atoms {
    unsigned generation = 0;  // the connection these belong to
    Atom client_list = None;
    Atom active_window = None;
    Atom wm_name = None;
    Atom wm_pid = None;
    Atom wm_icon = None;
    Atom utf8_string = None;
  };

  // Interned once per connection (a new connection may be a new server).
  const Atoms& atoms(Display* display) {
    if (atoms_.generation != connection_.generation()) {
      atoms_.generation = connection_.generation();
      atoms_.client_list = XInternAtom(display, "_NET_CLIENT_LIST", False);
      atoms_.active_window = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
      atoms_.wm_name = XInternAtom(display, "_NET_WM_NAME", False);
      atoms_.wm_pid = XInternAtom(display, "_NET_WM_PID", False);
      atoms_.wm_icon = XInternAtom(display, "_NET_WM_ICON", False);
      atoms_.utf8_string = XInternAtom(display, "UTF8_STRING", False);
    }
    return atoms_;
  }

  // What does not change during a window's life: its process, class and
  // executable.
  struct Owner {
    std::uint32_t pid = 0;
    std::string app_name;
    std::string app_path;
  };

  static xcb_get_property_reply_t* take_reply(xcb_connection_t* xcb, xcb_get_property_cookie_t cookie) {
    xcb_generic_error_t* error = nullptr;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(xcb, cookie, &error);
    std::free(error);  // a window that went away meanwhile: BadWindow
    return reply;
  }
  static std::string reply_bytes(const xcb_get_property_reply_t* reply) {
    if (reply == nullptr || reply->format != 8) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply)));
  }

  // The windows' titles and owners. All requests go out before the first
  // answer is awaited: one round trip for the whole list, and the owners of
  // windows seen before come from the cache.
  std::vector<DesktopWindow> describe(Display* display, const std::vector<unsigned long>& ids) {
    if (owners_generation_ != connection_.generation()) {
      owners_.clear();
      owners_generation_ = connection_.generation();
    }
    const Atoms& names = atoms(display);
    xcb_connection_t* xcb = XGetXCBConnection(display);
    struct Pending {
      xcb_get_property_cookie_t title;
      std::optional<xcb_get_property_cookie_t> pid;
      std::optional<xcb_get_property_cookie_t> wm_class;
    };
    std::vector<Pending> pending;
    pending.reserve(ids.size());
    for (const unsigned long id : ids) {
      const auto window = static_cast<xcb_window_t>(id);
      Pending p{xcb_get_property(xcb, 0, window, static_cast<xcb_atom_t>(names.wm_name),
                                 static_cast<xcb_atom_t>(names.utf8_string), 0, kTitleItems),
                std::nullopt, std::nullopt};
      if (!owners_.contains(id)) {
        p.pid = xcb_get_property(xcb, 0, window, static_cast<xcb_atom_t>(names.wm_pid), XCB_ATOM_CARDINAL, 0, 1);
        p.wm_class = xcb_get_property(xcb, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256);
      }
      pending.push_back(p);
    }
    std::vector<DesktopWindow> out;
    out.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      DesktopWindow window;
      window.id = ids[i];
      xcb_get_property_reply_t* title = take_reply(xcb, pending[i].title);
      const bool has_utf8_title = title != nullptr && title->type == names.utf8_string && title->format == 8;
      if (has_utf8_title) window.title = reply_bytes(title);
      std::free(title);
      if (pending[i].pid) owners_[ids[i]] = read_owner(xcb, *pending[i].pid, *pending[i].wm_class);
      if (!has_utf8_title) window.title = legacy_title(display, static_cast<Window>(ids[i]));
      const Owner& owner = owners_[ids[i]];
      window.pid = owner.pid;
      window.app_name = owner.app_name;
      window.app_path = owner.app_path;
      out.push_back(std::move(window));
    }
    return out;
  }

  static Owner read_owner(xcb_connection_t* xcb, xcb_get_property_cookie_t pid_cookie,
                          xcb_get_property_cookie_t class_cookie) {
    Owner owner;
    xcb_get_property_reply_t* pid = take_reply(xcb, pid_cookie);
    if (pid != nullptr && pid->format == 32 && xcb_get_property_value_length(pid) >= 4) {
      owner.pid = *static_cast<const std::uint32_t*>(xcb_get_property_value(pid));
    }
    std::free(pid);
    // WM_CLASS: the instance name and the class name, each ending in a NUL.
    xcb_get_property_reply_t* wm_class = take_reply(xcb, class_cookie);
    const std::string both = reply_bytes(wm_class);
    std::free(wm_class);
    const std::string instance = both.substr(0, both.find('\0'));
    std::string class_name;
    if (both.find('\0') != std::string::npos) {
      class_name = both.substr(both.find('\0') + 1);
      class_name = class_name.substr(0, class_name.find('\0'));
    }
    owner.app_name = latin1_to_utf8(class_name.empty() ? instance : class_name);
    if (owner.pid != 0) owner.app_path = read_link("/proc/" + std::to_string(owner.pid) + "/exe");
    return owner;
  }

  // Keeps the cached owners of the listed windows only.
  void forget_all_but(const std::vector<unsigned long>& ids) {
    if (owners_.size() <= ids.size()) return;
    std::unordered_map<unsigned long, Owner> kept;
    for (const unsigned long id : ids) {
      auto found = owners_.find(id);
      if (found != owners_.end()) kept.emplace(id, std::move(found->second));
    }
    owners_ = std::move(kept);
  }

  // WM_NAME (Latin-1, UTF-8 or compound text), for windows without
  // _NET_WM_NAME.
  std::string legacy_title(Display* display, Window window) {
    XTextProperty text{};
    if (XGetWMName(display, window, &text) == 0 || text.value == nullptr) return {};
    std::string out;
    if (text.encoding == XA_STRING && text.format == 8) {
      out = latin1_to_utf8(std::string(reinterpret_cast<const char*>(text.value), text.nitems));
    } else if (text.encoding == atoms(display).utf8_string && text.format == 8) {
      out.assign(reinterpret_cast<const char*>(text.value), text.nitems);
    } else {
      char** list = nullptr;
      int count = 0;
      if (Xutf8TextPropertyToTextList(display, &text, &list, &count) >= Success && list != nullptr) {
        if (count > 0 && list[0] != nullptr) out = list[0];
        XFreeStringList(list);
      }
    }
    XFree(text.value);
    return out;
  }

  // _NET_WM_ICON holds several sizes, each as width, height and ARGB pixels:
  // the largest one no wider or taller than kLargestIconSide, else the
  // smallest.
  static std::optional<AppIcon> best_icon(const unsigned long* data, unsigned long items) {
    const unsigned long* best = nullptr;
    unsigned long best_side = 0;
    for (unsigned long at = 0; at + 2 <= items;) {
      const unsigned long width = data[at];
      const unsigned long height = data[at + 1];
      if (width == 0 || height == 0 || width > 4096 || height > 4096 || width * height > items - at - 2) break;
      const unsigned long side = std::max(width, height);
      const bool fits = side <= kLargestIconSide;
      const bool best_fits = best_side <= kLargestIconSide;
      if (best == nullptr || (fits && (!best_fits || side > best_side)) || (!fits && !best_fits && side < best_side)) {
        best = data + at;
        best_side = side;
      }
      at += 2 + width * height;
    }
    if (best == nullptr) return std::nullopt;
    const auto width = static_cast<std::uint32_t>(best[0]);
    const auto height = static_cast<std::uint32_t>(best[1]);
    auto png = encode_png(best + 2, width, height);
    if (!png) return std::nullopt;
    return AppIcon{std::move(*png), width, height};
  }

  std::mutex mutex_;
  x11::Connection connection_;
  Atoms atoms_;
  std::unordered_map<unsigned long, Owner> owners_;
  unsigned owners_generation_ = 0;
};

}  // namespace

std::unique_ptr<DesktopWindows> make_x11_desktop_windows(std::string display_name) {
  return std::make_unique<X11DesktopWindows>(std::move(display_name));
}

}  // namespace quorvanta::platform
