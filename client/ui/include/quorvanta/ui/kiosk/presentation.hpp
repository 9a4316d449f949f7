// The kiosk presentation: while the machine is locked the program owns the
// screen. The option word keeps the bit layout of the desktop platform the
// product was designed on, so the kiosk word is 0x3fa; the Linux backend turns
// the bits into a full-screen, kept-above lock window, a keyboard grab and a
// logout inhibitor. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace quorvanta::ui::kiosk {

enum PresentationOption : std::uint64_t {
  kAutoHideDock = 1U << 0,
  kHideDock = 1U << 1,
  kAutoHideMenuBar = 1U << 2,
  kHideMenuBar = 1U << 3,
  kDisableAppleMenu = 1U << 4,
  kDisableProcessSwitching = 1U << 5,
  kDisableForceQuit = 1U << 6,
  kDisableSessionTermination = 1U << 7,
  kDisableHideApplication = 1U << 8,
  kDisableMenuBarTransparency = 1U << 9,
  kFullScreen = 1U << 10,
};

// Dock and menu bar hidden outright, Apple menu, process switching, Force Quit,
// session termination and Hide disabled, menu-bar transparency off.
inline constexpr std::uint64_t kKioskPresentation = kHideDock | kHideMenuBar | kDisableAppleMenu |
                                                    kDisableProcessSwitching | kDisableForceQuit |
                                                    kDisableSessionTermination | kDisableHideApplication |
                                                    kDisableMenuBarTransparency;
static_assert(kKioskPresentation == 0x3fa);

// The platform side of the presentation.
class PresentationBackend {
 public:
  virtual ~PresentationBackend() = default;
  virtual bool is_main_thread() const = 0;
  virtual std::uint64_t presentation_options() const = 0;
  virtual void set_presentation_options(std::uint64_t options) = 0;
  // Brings the application (its active window) to the front.
  virtual void activate() = 0;
};

// A once-set value: the first store wins, later stores change nothing.
class OnceCell {
 public:
  void set_if_empty(std::uint64_t value);
  std::optional<std::uint64_t> get() const;
  void clear();  // tests only: a fresh process starts empty

 private:
  mutable std::mutex mutex_;
  std::optional<std::uint64_t> value_;
};

// The options in force when the kiosk presentation was entered the first time.
inline OnceCell PREV_OPTS;

// Installs the backend the two operations below act on (start-up; tests).
void install_presentation_backend(std::shared_ptr<PresentationBackend> backend);

void enter_idle_presentation_mode();
void exit_presentation_mode();

}  // namespace quorvanta::ui::kiosk
