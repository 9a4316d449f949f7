// Screen and window pixels over X11: MIT-SHM for the screen, plain
// XGetImage where the server refuses shared memory, and for windows.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "quorvanta/platform/screen_grabber.hpp"
#include "x11_connection.hpp"

namespace quorvanta::platform {
namespace {

// Error text returned by grab, grab_window, is_minimized and visible_parts when the connection
// yields no display.
constexpr const char* kNoDisplay = "no X display reachable";
// Written into pad bytes of a 24-bit shared image just before XShmGetImage; finding it still in
// both places afterwards means the server filled nothing.
constexpr char kUnwrittenMark = 0x5A;

// Deleter for ImageHandle, so an image from XGetImage is freed by XDestroyImage on every return
// path of the caller.
struct ImageDestroyer {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImageHandle = std::unique_ptr<XImage, ImageDestroyer>;

// One row with every alpha byte set. Four pixels a step, through a 16-byte
// block the compiler keeps in one vector register (a pixel a step costs more
// than twice as much per frame).
void copy_row_opaque(const char* __restrict src, std::uint8_t* __restrict dst, std::size_t width) {
  // x counts pixels of four bytes each. The first loop takes blocks of four and the second the
  // width % 4 left over: a width of 10 gives two blocks (8 pixels), then 2 single pixels.
  std::size_t x = 0;
  for (; x + 4 <= width; x += 4) {
    std::uint32_t block[4];
    // memcpy rather than a pointer cast, because neither row pointer is known to be aligned for
    // 32-bit access.
    std::memcpy(block, src + x * 4, sizeof block);
    // On a little-endian host the top bits of the word are the fourth byte in memory, the alpha of
    // BGRA; blue, green and red stay as they were.
    for (auto& pixel : block) pixel |= 0xFF000000U;
    std::memcpy(dst + x * 4, block, sizeof block);
  }
  for (; x < width; ++x) {
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, src + x * 4, 4);
    pixel |= 0xFF000000U;
    std::memcpy(dst + x * 4, &pixel, 4);
  }
}

// X11 leaves the fourth byte of a 24-bit visual at 0: the copy makes it opaque.
Expected<void, std::string> copy_opaque(const XImage& from, ScreenImage& to) {
  // Only 32-bit least-significant-byte-first images are copied; any other layout, such as a 16-bit
  // visual, is an error rather than misread bytes.
  if (from.bits_per_pixel != 32 || from.byte_order != LSBFirst) {
    return unexpected("unsupported X image layout: " + std::to_string(from.bits_per_pixel) + " bits per pixel");
  }
  to.width = static_cast<std::uint32_t>(from.width);
  to.height = static_cast<std::uint32_t>(from.height);
  // The output is packed, width * 4 bytes a row (1366 pixels give 5464), while the server's
  // bytes_per_line may be larger, so each row is copied with its own source and target offsets.
  to.stride = std::size_t{to.width} * 4;
  // resize keeps the existing capacity, so a buffer passed back through spare_ is reused without a
  // new allocation when it is large enough.
  to.bgra.resize(to.stride * to.height);
  const auto row_in = static_cast<std::size_t>(from.bytes_per_line);
  for (std::size_t y = 0; y < to.height; ++y) {
    copy_row_opaque(from.data + y * row_in, to.bgra.data() + y * to.stride, to.width);
  }
  return {};
}

// `from` with `cut` taken out: up to four pieces around it.
std::vector<ScreenRect> subtract(const std::vector<ScreenRect>& from, const ScreenRect& cut) {
  std::vector<ScreenRect> out;
  // Edges are widened to 64 bits so that x + width cannot overflow a 32-bit int for a rectangle
  // near the top of its range.
  const std::int64_t cx0 = cut.x, cy0 = cut.y, cx1 = cx0 + cut.width, cy1 = cy0 + cut.height;
  for (const auto& r : from) {
    const std::int64_t x0 = r.x, y0 = r.y, x1 = x0 + r.width, y1 = y0 + r.height;
    // A rectangle the cut does not overlap is kept whole; merely sharing an edge counts as no
    // overlap.
    if (cx1 <= x0 || cx0 >= x1 || cy1 <= y0 || cy0 >= y1) {
      out.push_back(r);
      continue;
    }
    const auto piece = [&out](std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom) {
      // Empty or inverted pieces are dropped, e.g. the piece above when the cut reaches r's top
      // edge has zero height.
      if (right > left && bottom > top) {
        out.push_back({static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                       static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)});
      }
    };
    // mid_top to mid_bottom are the rows r shares with the cut; the pieces above and below span
    // r's full width, and the left and right ones only those rows, so no two overlap. For r =
    // (0,0,100,100) and cut = (20,30,10,10): above (0,0,100,30), below (0,40,100,60), left
    // (0,30,20,10), right (30,30,70,10).
    const std::int64_t mid_top = std::max(y0, cy0), mid_bottom = std::min(y1, cy1);
    piece(x0, y0, x1, mid_top);                            // above the cut
    piece(x0, mid_bottom, x1, y1);                         // below it
    piece(x0, mid_top, std::max(x0, cx0), mid_bottom);     // left of it
    piece(std::min(x1, cx1), mid_top, x1, mid_bottom);     // right of it
  }
  return out;
}

// X gives x and y at the outer corner but width and height without the border, which lies on both
// sides: an 800x600 window with border_width 2 becomes 804x604. A negative sum is clamped to 0.
ScreenRect outer_rect(const XWindowAttributes& attributes) {
  const int border = attributes.border_width * 2;
  return {attributes.x, attributes.y, static_cast<std::uint32_t>(std::max(attributes.width + border, 0)),
          static_cast<std::uint32_t>(std::max(attributes.height + border, 0))};
}

// One X connection with its shared-memory image and a spare pixel buffer, all reached only under
// mutex_, so calls from several threads are serialized. The segment is reused across grabs while
// the screen size and the connection's generation stay the same.
class X11ScreenGrabber final : public ScreenGrabber {
 public:
  explicit X11ScreenGrabber(std::string display_name) : connection_(std::move(display_name)) {}
  // Detaches from the server, when still on the same connection, and frees the segment and its
  // image header.
  ~X11ScreenGrabber() override { release_shm(); }
  // Copying is deleted: two copies would both release the same segment and image.
  X11ScreenGrabber(const X11ScreenGrabber&) = delete;
  X11ScreenGrabber& operator=(const X11ScreenGrabber&) = delete;

  Expected<void, std::string> grab(ScreenImage& image) override {
    std::lock_guard lock(mutex_);
    Display* display = connection_.get();
    if (display == nullptr) return unexpected(std::string(kNoDisplay));
    // A changed generation means the connection has been reopened since the segment was made. The
    // segment is released before generation_ is updated, so release_shm skips the detach on the
    // new connection, and the extension is queried again because the new server may answer
    // differently.
    if (generation_ != connection_.generation()) {
      release_shm();  // the segment belonged to the old connection
      generation_ = connection_.generation();
      shm_refused_ = XShmQueryExtension(display) == False;
    }
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, root, &attributes) == 0) {
      // A failed request may mean a lost connection; drop_if_broken is given the chance to discard
      // it.
      connection_.drop_if_broken();
      return unexpected(std::string("cannot read the screen's size"));
    }
    // The buffer handed back after the last picture, when the caller brings none.
    if (image.bgra.empty() && !spare_.empty()) image.bgra = std::exchange(spare_, {});
    if (!shm_refused_ && prepare_shm(display, attributes)) {
      // The pad byte of a 24-bit visual is written as 0 by the server: a
      // marker left in it means the server never filled the segment, and a
      // black picture of a failed read must not pass for the screen.
      const bool marked = attributes.depth == 24;
      // last is the final byte of the segment. Together with byte 3, the pad of the first pixel,
      // it checks both ends of the image.
      char* last = shm_image_->data + (static_cast<std::size_t>(shm_image_->bytes_per_line) *
                                           static_cast<std::size_t>(shm_image_->height) - 1);
      if (marked) shm_image_->data[3] = *last = kUnwrittenMark;
      if (XShmGetImage(display, root, shm_image_, 0, 0, AllPlanes) != False) {
        // Both markers still in place means the server wrote nothing; if either changed, the
        // picture is taken as filled.
        if (marked && shm_image_->data[3] == kUnwrittenMark && *last == kUnwrittenMark) {
          return unexpected(std::string("the X server wrote no pixels into the shared segment"));
        }
        return copy_opaque(*shm_image_, image);
      }
      // After a failed shared read the plain path is used, and it keeps being used until the
      // connection's generation changes and the extension is queried again.
      release_shm();
      shm_refused_ = true;
    }
    // The fallback sends the pixels through the protocol stream; ImageHandle frees the image on
    // both returns below.
    ImageHandle plain(XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                                static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap));
    if (!plain) {
      connection_.drop_if_broken();
      return unexpected(std::string("XGetImage of the screen failed"));
    }
    return copy_opaque(*plain, image);
  }

  // Windows are always read with plain XGetImage, never through the segment, and spare_ is not
  // used.
  Expected<void, std::string> grab_window(std::uint64_t window, ScreenImage& image) override {
    std::lock_guard lock(mutex_);
    Display* display = connection_.get();
    if (display == nullptr) return unexpected(std::string(kNoDisplay));
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, static_cast<Window>(window), &attributes) == 0) {
      connection_.drop_if_broken();
      return unexpected("window " + std::to_string(window) + " not found");
    }
    // X answers XGetImage on an unviewable window with an error, so unmapped or empty windows are
    // turned away first with their own message.
    if (attributes.map_state != IsViewable || attributes.width <= 0 || attributes.height <= 0) {
      return unexpected("window " + std::to_string(window) + " is not viewable");
    }
    ImageHandle plain(XGetImage(display, static_cast<Window>(window), 0, 0, static_cast<unsigned>(attributes.width),
                                static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap));
    if (!plain) return unexpected("XGetImage of window " + std::to_string(window) + " failed");
    return copy_opaque(*plain, image);
  }

  // Minimized means _NET_WM_STATE lists _NET_WM_STATE_HIDDEN, or, failing that, WM_STATE holds
  // IconicState.
  Expected<bool, std::string> is_minimized(std::uint64_t window) override {
    std::lock_guard lock(mutex_);
    Display* display = connection_.get();
    if (display == nullptr) return unexpected(std::string(kNoDisplay));
    // With only_if_exists False, XInternAtom creates a missing atom instead of returning None.
    const Atom net_state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom hidden = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // At most 64 entries of the atom list are read; entries beyond those are not examined.
    if (XGetWindowProperty(display, static_cast<Window>(window), net_state, 0, 64, False, XA_ATOM, &type, &format,
                           &items, &after, &data) != Success) {
      connection_.drop_if_broken();
      return unexpected("window " + std::to_string(window) + " state unreadable");
    }
    bool minimized = false;
    if (data != nullptr) {
      if (format == 32) {
        // Xlib returns format-32 property data as an array of long, not of 32-bit integers, hence
        // unsigned long.
        const auto* atoms = reinterpret_cast<const unsigned long*>(static_cast<const void*>(data));
        for (unsigned long i = 0; i < items; ++i) minimized = minimized || atoms[i] == hidden;
      }
      // data is reset so the WM_STATE test below never sees the freed pointer.
      XFree(data);
      data = nullptr;
    }
    // The ICCCM state says iconic as well where a manager keeps no EWMH state.
    const Atom wm_state = XInternAtom(display, "WM_STATE", False);
    // WM_STATE is only read when the EWMH state did not already say hidden; its first 32-bit item
    // is the state value.
    if (!minimized && XGetWindowProperty(display, static_cast<Window>(window), wm_state, 0, 2, False, wm_state, &type,
                                         &format, &items, &after, &data) == Success && data != nullptr) {
      if (format == 32 && items >= 1) {
        minimized = *reinterpret_cast<const unsigned long*>(static_cast<const void*>(data)) == IconicState;
      }
      XFree(data);
    }
    return minimized;
  }

  Expected<std::vector<ScreenRect>, std::string> visible_parts(std::uint64_t window) override {
    std::lock_guard lock(mutex_);
    Display* display = connection_.get();
    if (display == nullptr) return unexpected(std::string(kNoDisplay));
    const Window root = DefaultRootWindow(display);
    const std::string gone = "window " + std::to_string(window) + " not found";
    // The window's top-level ancestor: the window manager's frame around it.
    auto top = static_cast<Window>(window);
    // Climbs one parent at a time until the parent is the root, the window that was passed being
    // reached at the first step.
    for (;;) {
      Window root_of = None;
      Window parent = None;
      Window* children = nullptr;
      unsigned count = 0;
      if (XQueryTree(display, top, &root_of, &parent, &children, &count) == 0) {
        connection_.drop_if_broken();
        return unexpected(gone);
      }
      // The children list is not needed while climbing but Xlib allocates it, so it is freed at
      // each step.
      if (children != nullptr) XFree(children);
      if (parent == root || parent == None) break;
      top = parent;
    }
    // Starting from the root itself gives no parts, not an error.
    if (top == root) return std::vector<ScreenRect>{};
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, top, &attributes) == 0) return unexpected(gone);
    // A top-level window that is not viewable shows nothing: an empty list, not an error.
    if (attributes.map_state != IsViewable) return std::vector<ScreenRect>{};
    XWindowAttributes screen{};
    if (XGetWindowAttributes(display, root, &screen) == 0) return unexpected(std::string("cannot read the screen's size"));
    // Clipped to the screen, then every mapped window above it cut out
    // (the root's children come bottom to top).
    std::vector<ScreenRect> parts = clip(outer_rect(attributes), screen.width, screen.height);
    Window root_of = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, root, &root_of, &parent, &children, &count) == 0) {
      connection_.drop_if_broken();
      return unexpected(std::string("cannot list the screen's windows"));
    }
    bool above = false;
    // Siblings before top in stacking order lie below it and are skipped through above; the loop
    // ends early once nothing is left uncovered.
    for (unsigned i = 0; i < count && !parts.empty(); ++i) {
      if (children[i] == top) {
        above = true;
        continue;
      }
      XWindowAttributes other{};
      if (!above || XGetWindowAttributes(display, children[i], &other) == 0) continue;
      // Input-only windows draw nothing, so they hide nothing and are not cut out.
      if (other.map_state != IsViewable || other.c_class != InputOutput) continue;
      parts = subtract(parts, outer_rect(other));
    }
    if (children != nullptr) XFree(children);
    return parts;
  }

  // Reports "xshm" until shared memory has been refused on the current connection.
  std::string name() const override { return shm_refused_ ? "xgetimage" : "xshm"; }

  // One buffer is kept; a screen of another size replaces it at the next
  // give_back(), as the copy resizes it.
  void give_back(std::vector<std::uint8_t> buffer) override {
    std::lock_guard lock(mutex_);
    // Any spare already held is replaced.
    spare_ = std::move(buffer);
  }

 private:
  // Clamps the rectangle to the screen in 64-bit arithmetic: (-50,10,200,100) on a 1920x1080
  // screen becomes (0,10,150,100); a rectangle fully off screen gives an empty list.
  static std::vector<ScreenRect> clip(const ScreenRect& rect, int screen_width, int screen_height) {
    const std::int64_t x0 = std::max<std::int64_t>(rect.x, 0);
    const std::int64_t y0 = std::max<std::int64_t>(rect.y, 0);
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{rect.x} + rect.width, screen_width);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{rect.y} + rect.height, screen_height);
    if (x1 <= x0 || y1 <= y0) return {};
    return {{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::uint32_t>(x1 - x0),
             static_cast<std::uint32_t>(y1 - y0)}};
  }

  // A shared segment of the screen's size; false when the server refuses it.
  bool prepare_shm(Display* display, const XWindowAttributes& attributes) {
    // The current segment is kept while the screen size is unchanged; a resized screen gets a new
    // one.
    if (shm_image_ != nullptr && shm_image_->width == attributes.width && shm_image_->height == attributes.height) {
      return true;
    }
    release_shm();
    // With no data pointer only the image header and its layout come back; the memory is created
    // and attached below.
    shm_image_ = XShmCreateImage(display, attributes.visual, static_cast<unsigned>(attributes.depth), ZPixmap,
                                 nullptr, &segment_, static_cast<unsigned>(attributes.width),
                                 static_cast<unsigned>(attributes.height));
    if (shm_image_ == nullptr) return false;
    // Sized from the server's bytes_per_line, which may be larger than width * 4.
    const auto bytes = static_cast<std::size_t>(shm_image_->bytes_per_line) * static_cast<std::size_t>(attributes.height);
    segment_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    // drop_image frees the header without touching pixel memory it never had.
    if (segment_.shmid < 0) return drop_image();
    void* memory = shmat(segment_.shmid, nullptr, 0);
    // shmat reports failure with (void*)-1, not with a null pointer.
    if (memory == reinterpret_cast<void*>(-1)) {
      shmctl(segment_.shmid, IPC_RMID, nullptr);
      return drop_image();
    }
    segment_.shmaddr = static_cast<char*>(memory);
    shm_image_->data = segment_.shmaddr;
    segment_.readOnly = False;
    const bool attached = XShmAttach(display, &segment_) != False;
    // XSync makes the server handle the attach before the segment is marked for removal below.
    XSync(display, False);
    // Marked for removal now: the segment goes away once both sides detach.
    shmctl(segment_.shmid, IPC_RMID, nullptr);
    // attached_display_ records which display has to detach later; null means no server-side
    // attachment to undo.
    attached_display_ = attached ? display : nullptr;
    if (!attached) {
      release_shm();
      return false;
    }
    return true;
  }

  // data is cleared because XDestroyImage would otherwise free it as heap memory; returning false
  // lets prepare_shm return the call directly.
  bool drop_image() {
    shm_image_->data = nullptr;
    XDestroyImage(shm_image_);
    shm_image_ = nullptr;
    return false;
  }

  void release_shm() {
    if (shm_image_ == nullptr) return;
    // The server detaches first, synced, and only on the connection the segment was attached
    // under; then the local mapping and the header go.
    if (attached_display_ != nullptr && connection_.generation() == generation_) {
      XShmDetach(attached_display_, &segment_);
      XSync(attached_display_, False);
    }
    attached_display_ = nullptr;
    // Since the segment is already marked for removal, this local detach, after the server's, lets
    // the system free it.
    if (segment_.shmaddr != nullptr) shmdt(segment_.shmaddr);
    segment_.shmaddr = nullptr;
    shm_image_->data = nullptr;
    XDestroyImage(shm_image_);
    shm_image_ = nullptr;
  }

  std::mutex mutex_;
  x11::Connection connection_;
  // The connection generation under which the segment and shm_refused_ were set.
  unsigned generation_ = 0;
  bool shm_refused_ = false;
  XImage* shm_image_ = nullptr;
  XShmSegmentInfo segment_{};
  Display* attached_display_ = nullptr;
  // A buffer handed back by a caller and given to the next grab that brings an empty one.
  std::vector<std::uint8_t> spare_;
};

// Forwards every call to one shared grabber, so several owners use the same connection, segment
// and lock.
class SharedGrabber final : public ScreenGrabber {
 public:
  explicit SharedGrabber(std::shared_ptr<ScreenGrabber> kept) : kept_(std::move(kept)) {}
  Expected<void, std::string> grab(ScreenImage& image) override { return kept_->grab(image); }
  Expected<void, std::string> grab_window(std::uint64_t window, ScreenImage& image) override {
    return kept_->grab_window(window, image);
  }
  Expected<bool, std::string> is_minimized(std::uint64_t window) override { return kept_->is_minimized(window); }
  Expected<std::vector<ScreenRect>, std::string> visible_parts(std::uint64_t window) override {
    return kept_->visible_parts(window);
  }
  std::string name() const override { return kept_->name(); }
  void give_back(std::vector<std::uint8_t> buffer) override { kept_->give_back(std::move(buffer)); }

 private:
  std::shared_ptr<ScreenGrabber> kept_;
};

}  // namespace

// Each call wraps the same grabber, which lives on until the last wrapper and every other shared
// owner are gone.
std::unique_ptr<ScreenGrabber> share_screen_grabber(std::shared_ptr<ScreenGrabber> kept) {
  return std::make_unique<SharedGrabber>(std::move(kept));
}

// Never returns an error itself, since nothing is opened here.
Expected<std::unique_ptr<ScreenGrabber>, std::string> make_x11_screen_grabber(std::string display_name) {
  // The display opens at the first grab, which reports a missing one.
  return std::unique_ptr<ScreenGrabber>(std::make_unique<X11ScreenGrabber>(std::move(display_name)));
}

}  // namespace quorvanta::platform
