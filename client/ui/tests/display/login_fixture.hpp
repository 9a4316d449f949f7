// The fixture of the end-to-end tests: the real program against the demo cafe
// on loopback, driven through X input as a user would drive it, with what it
// shows read off the screen (window geometry, pixels) and its log.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>

#include "client_process.hpp"
#include "lock_screen_look.hpp"
#include "quorvanta/test_support/demo_cafe.hpp"

namespace quorvanta::ui::e2e {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test_support::DemoCafe;
using testing::ClientProcess;
using testing::Geometry;
using testing::kEngineDebugFilter;
using testing::Rgb;
using testing::wait_for;
using testing::write_first_start_config;

// The session page's background (slate-950) and the lock screen's error line
// (rose-300, blended into the dialog by anti-aliasing).
inline bool session_background(Rgb c) {
  return c.r < 20 && c.g < 24 && c.b > 12 && c.b < 45;
}
// The figures of the desktop panel's session card (lime-300 on the dark panel).
inline bool figure_text(Rgb c) {
  return c.g > 200 && c.r > 140 && c.r < 225 && c.b < 150 && c.g > c.r + 15;
}
inline bool error_text(Rgb c) {
  return c.r > 120 && c.r - c.g > 50 && c.r - c.b > 35 && c.g > c.r / 3;
}

class LoginEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X display: run under xvfb-run -a";
    ASSERT_TRUE(x_.ok());
    ASSERT_TRUE(input_.ok()) << "the X server has no XTest extension";
    auto cafe = DemoCafe::start(cafe_options());
    ASSERT_TRUE(cafe) << cafe.error();
    cafe_ = std::move(*cafe);
    write_first_start_config(home_, cafe_->port(), cafe_->options().protocol_password);
    client_ = std::make_unique<ClientProcess>(home_, home_.root.path() / "client.log", kEngineDebugFilter);
    ASSERT_TRUE(client_->started());
    const auto [width, height] = x_.screen_size();
    screen_ = Geometry{0, 0, width, height, true};
  }

  virtual test_support::DemoCafeOptions cafe_options() {
    // Passwords of fewer than 8 letters and digits: keys that a busy machine
    // delivers in a bunch can never pass for a card reader's burst.
    test_support::DemoCafeOptions options;
    options.protocol_password = testing::kTestProtocolPassword;
    options.member_password = "demo-pw";
    // The login dialog shows the phone QR panel, which polls the cafe; on a busy
    // machine typing a name and password outlasts the demo's approval, which
    // would log the member in by phone instead.
    options.member_qr_approval_poll = 0;
    return options;
  }

  std::string log() const { return client_->log(); }

  // The window covers the whole screen.
  bool covering() const {
    auto g = x_.find_window("quorvanta-client");
    return g && g->x == 0 && g->y == 0 && g->width == screen_.width && g->height == screen_.height;
  }
  // The window has the desktop session layout: the right third of the screen.
  bool session_layout() const {
    auto g = x_.find_window("quorvanta-client");
    return g && g->width == screen_.width / 3 && g->x == static_cast<int>(screen_.width - g->width) &&
           g->height == screen_.height;
  }
  // The session page fills the window.
  bool session_page_shown() {
    auto g = x_.find_window("quorvanta-client");
    if (!g) return false;
    const std::size_t dark = input_.count_pixels(g->x, g->y, g->width, g->height, session_background);
    return dark * 2 > std::size_t{g->width} * g->height;
  }
  std::size_t error_pixels() { return input_.count_pixels(0, 0, screen_.width, screen_.height, error_text); }

  // Locked, with the lock screen drawn and the link to the cafe up.
  void wait_for_lock_screen() {
    ASSERT_TRUE(wait_for([&] { return covering(); }, 60s)) << log();
    ASSERT_TRUE(wait_for([&] { return client_->logged("[kiosk] presentation options 0x3fa"); }, 60s)) << log();
    ASSERT_TRUE(wait_for([&] { return client_->logged("[ipc] invoke reveal_window"); }, 20s)) << log();
    ASSERT_TRUE(cafe_->wait_for_request("Ping", 0, 30s)) << "the program never reached the cafe\n" << log();
    ASSERT_TRUE(wait_for([&] { return x_.keyboard_grabbed_elsewhere(); }, 10s)) << "keyboard not grabbed";
    // The server's administrator known, the attract screen takes the place
    // of the administrator setup.
    ASSERT_TRUE(wait_for([&] { return attract_shown(); }, 20s)) << "no attract screen\n" << log();
    // A key pressed within a few frames of the window's reveal can open the
    // login dialog before the window has the input focus, and the dialog's
    // name field then never gets it; a person is never that quick.
    std::this_thread::sleep_for(1s);
  }

  // The attract screen fills the middle of the screen: no dialog and no
  // administrator setup in front of it.
  bool attract_shown() { return testing::attract_in_middle(input_, screen_.width, screen_.height); }

  void open_login_dialog() {
    ASSERT_TRUE(testing::open_login_dialog(input_, *client_, screen_.width, screen_.height)) << "no login dialog\n"
                                                                                             << log();
  }

  // Name, Enter (to the password), password, Enter (sends). At a person's
  // pace: keys 60 ms apart or less would be taken for a card reader's burst.
  std::optional<DemoCafe::Request> log_in(std::string_view name, std::string_view password) {
    const std::uint64_t after = cafe_->last_seq();
    input_.type(name, 150ms);
    input_.key(XK_Return);
    input_.type(password, 150ms);
    input_.key(XK_Return);
    return cafe_->wait_for_request("UserLogin", after, testing::kLeastWait);
  }

  // A card reader's burst: the UID typed fast, then Enter. A busy machine can
  // stretch a gap past what the page takes for a reader: then it sees no card,
  // or only the keys after the gap (a shorter UID the cafe refuses), and the
  // card is read again. Gives the last card login that reached the cafe.
  std::optional<DemoCafe::Request> read_card(std::string_view uid) {
    std::string whole(uid);
    for (char& c : whole) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::optional<DemoCafe::Request> sent;
    for (int attempt = 0; attempt < 3; ++attempt) {
      const std::uint64_t after = cafe_->last_seq();
      input_.type(uid, 5ms);
      input_.key(XK_Return);
      if (auto got = cafe_->wait_for_request("CardLogin", after, 8s)) {
        sent = std::move(got);
        if (sent->detail == whole) break;
      }
    }
    return sent;
  }

  void wait_for_session_screen() {
    ASSERT_TRUE(wait_for([&] { return session_layout(); }, 30s)) << log();
    ASSERT_TRUE(wait_for([&] { return session_page_shown(); }, 20s)) << "no session page\n" << log();
  }

  void keep_screenshot(const char* name) { EXPECT_TRUE(testing::screenshot(fs::path(QV_ARTIFACT_DIR) / name)); }

  testing::XdgHome home_;
  testing::XServer x_;
  testing::XInput input_;
  Geometry screen_;
  std::unique_ptr<DemoCafe> cafe_;
  std::unique_ptr<ClientProcess> client_;  // after the cafe: ends first
};

}  // namespace quorvanta::ui::e2e
