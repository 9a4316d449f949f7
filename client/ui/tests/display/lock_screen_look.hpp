// What the display tests read off the lock screen. Its attract content has no
// fixed colour (the Standard scene blends from palette to palette, drawn by
// WebGL or by its CSS stand-in, and the other modes show the cafe's own
// pictures), so it is told apart by what stands in front of it: the main
// button of a dialog (cyan-500, a flat colour that no attract content draws)
// or nothing drawn at all (a page of one or two flat colours).
#pragma once

#include <set>
#include <string>
#include <thread>

#include "client_process.hpp"
#include "x_input.hpp"

namespace quorvanta::ui::testing {

// The cyan of the login and setup dialogs' main buttons.
inline bool dialog_button(Rgb c) {
  return c.r < 60 && c.g > 150 && c.b > 180;
}

// A dialog's main button in the middle of the screen (some thousands of
// pixels for a button of the 420 px setup dialog or the 820 px login dialog).
inline bool dialog_in_middle(const XInput& input, unsigned width, unsigned height) {
  const int cx = static_cast<int>(width / 2);
  const int cy = static_cast<int>(height / 2);
  return input.count_pixels(cx - 420, cy - 300, 840, 600, dialog_button) > 2000;
}

// The attract content fills the middle of the screen: no dialog in front of
// it, and a drawn picture there (many shades), not an empty page.
inline bool attract_in_middle(const XInput& input, unsigned width, unsigned height) {
  if (dialog_in_middle(input, width, height)) return false;
  const int cx = static_cast<int>(width / 2);
  const int cy = static_cast<int>(height / 2);
  const auto pixels = input.pixels(cx - 150, cy - 60, 300, 120);
  if (pixels.size() != std::size_t{300} * 120) return false;
  std::set<int> shades;
  for (const Rgb& c : pixels) shades.insert((c.r << 16) | (c.g << 8) | c.b);
  return shades.size() >= 16;
}

// Enter on the attract screen opens the login dialog, with the focus in its
// name field. A key the window missed (pressed before it had the input focus)
// is pressed again, but not one the page took: on a busy machine its dialog
// can take more than the poll to be drawn, and a second Enter would reach its
// name field and move the focus on to the password. The dialog asks the
// program for the guest login options as it opens, which its log shows. Once
// drawn, the test lets 1.2 s pass: the dialog fades in over 200 ms while the
// attract scene fades out over 0.9 s, and keys typed while a machine without a
// GPU redraws that fade arrive in a bunch, which the card reader would take for
// a card.
inline bool open_login_dialog(XInput& input, const ClientProcess& client, unsigned width, unsigned height) {
  const std::string opened = "invoke get_guest_login_options";
  const std::size_t before = client.count_logged(opened);
  for (int attempt = 0; attempt < 3; ++attempt) {
    input.key(XK_Return);
    const bool taken =
        poll_for([&] { return dialog_in_middle(input, width, height) || client.count_logged(opened) > before; },
                 std::chrono::seconds(5));
    if (taken) break;
  }
  if (!wait_for([&] { return dialog_in_middle(input, width, height); }, kLeastWait)) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  return true;
}

}  // namespace quorvanta::ui::testing
