// The lock screen's attract modes and its two ways in without a password, end
// to end: the real program against the demo cafe on loopback. The cafe's idle
// settings (pushed in its menu) switch the mode, the pictures and a video coming
// over its file port; a member's phone approves a QR sign-in and the session opens; a
// guest request reaches the cafe and its refusal is shown. What the program
// shows is read off the screen, what it sends off the cafe.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "client_process.hpp"
#include "lock_screen_look.hpp"
#include "quorvanta/test_support/demo_cafe.hpp"
#include "quorvanta/test_support/file_port_server.hpp"
#include "quorvanta/types/client_menu/client_menu_data.hpp"

namespace quorvanta::ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace menu = types::client_menu;
using test_support::DemoCafe;
using testing::ClientProcess;
using testing::kEngineDebugFilter;
using testing::Rgb;
using testing::wait_for;
using testing::write_first_start_config;

// The pictures the cafe serves, each a gradient of one hue, and how to tell
// them on screen.
struct Picture {
  // The id the cafe's menu items name, the key the file port serves the picture under, and the
  // stem of the PNG that SetUp renders into the test home.
  const char* asset_id;
  const char* size;
  const char* gradient;
  // Tells one of this picture's pixels on screen; the tests count matches over a region rather
  // than looking for a shape.
  bool (*seen)(Rgb);
};
const Picture kSlideOne{"slide-one", "1280x720", "gradient:#8b5cf6-#5b21b6",
                        [](Rgb c) { return c.b > 140 && c.r > 70 && c.g < 110 && c.b > c.g + 60; }};
const Picture kSlideTwo{"slide-two", "1280x720", "gradient:#fb923c-#c2410c",
                        [](Rgb c) { return c.r > 180 && c.g > 50 && c.g < 160 && c.b < 70; }};
// Matches no pixel, so the cover is never counted: the gamer test looks only for the poster drawn
// over it.
const Picture kCover{"game-cover", "1280x720", "gradient:#334155-#1e293b", [](Rgb) { return false; }};
const Picture kPoster{"game-poster", "600x900", "gradient:#4ade80-#15803d",
                      [](Rgb c) { return c.g > 170 && c.r < 110 && c.b < 150 && c.g > c.r + 50; }};

// A looping video of two seconds: one second yellow, then one second cyan,
// 30 frames a second (a few KB of VP8 in WebM; GStreamer's tools make it).
constexpr const char* kClipId = "clip";
bool clip_yellow(Rgb c) {
  return c.r > 190 && c.g > 160 && c.b < 100;
}
bool clip_cyan(Rgb c) {
  return c.r < 100 && c.g > 160 && c.b > 190;
}

// Builds one gst-launch pipeline: a concat element named c feeds vp8enc, webmmux and a filesink on
// `file`, and the loop adds a solid-colour source for each colour.
bool make_clip(const fs::path& file) {
  const std::string caps = "video/x-raw,format=I420,width=320,height=180,framerate=30/1";
  std::vector<std::string> args{"gst-launch-1.0", "-q", "concat",  "name=c", "!",        "vp8enc",
                                "deadline=1",     "!",  "webmmux", "!",      "filesink", "location=" + file.string()};
  // Each source gives 30 buffers at 30 frames a second, so one second each; concat plays its
  // inputs in the order they are linked to "c.", so the first colour in this list comes first.
  for (const std::string colour : {"0xffe6c828", "0xff28c8e6"}) {
    args.insert(args.end(), {"videotestsrc", "num-buffers=30", "pattern=solid-color", "foreground-color=" + colour, "!",
                             caps, "!", "c."});
  }
  // The size check runs only after the program has exited with 0.
  return testing::run_program(std::move(args)) == 0 && fs::file_size(file) > 0;
}

// The rose of an error or refusal line.
bool refusal_text(Rgb c) {
  // Red must lead green by over 50 and blue by over 35, yet green must stay above a third of red,
  // so a pure red does not count; e.g. (200, 100, 120) matches because 100 > 66.
  return c.r > 120 && c.r - c.g > 50 && c.r - c.b > 35 && c.g > c.r / 3;
}
// The label of the login dialog's guest request button (cyan-200).
bool guest_button_text(Rgb c) {
  return c.r > 110 && c.r < 200 && c.g > 215 && c.b > 225;
}
// The prices of the guest panel's options (cyan-300).
bool price_text(Rgb c) {
  return c.r > 70 && c.r < 140 && c.g > 200 && c.b > 225;
}

class AttractEndToEndTest : public ::testing::Test {
 protected:
  // The assets are served before the cafe starts, and the cafe starts before the client, because
  // the client's first-start config needs the cafe's port and protocol password.
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X display: run under xvfb-run -a";
    ASSERT_TRUE(x_.ok());
    ASSERT_TRUE(input_.ok()) << "the X server has no XTest extension";
    for (const Picture* p : {&kSlideOne, &kSlideTwo, &kCover, &kPoster}) {
      const fs::path file = home_.root.path() / (std::string(p->asset_id) + ".png");
      // A nonzero exit from ImageMagick's convert ends SetUp before anything is served.
      ASSERT_EQ(testing::run_program({"convert", "-size", p->size, p->gradient, file.string()}), 0);
      serve(p->asset_id, file, "image/png");
    }
    const fs::path clip = home_.root.path() / "clip.webm";
    ASSERT_TRUE(make_clip(clip)) << "gst-launch-1.0 could not make the test video";
    serve(kClipId, clip, "video/webm");
    // Looks the requested id up in served_ and refuses any unknown id; the handler keeps `this`,
    // so served_ must outlive the file port.
    file_port_.on_request([this](const types::client_server::FileDownloadRequest& request) {
      auto found = served_.find(request.asset_id);
      if (found == served_.end()) return test_support::FilePortReply::refuse("no such asset");
      return test_support::FilePortReply::file(found->second.bytes, found->second.mime);
    });
    test_support::DemoCafeOptions options;
    options.protocol_password = testing::kTestProtocolPassword;
    options.file_port = file_port_.port();
    // SetUp runs on the fully built fixture, so the member QR fixture's override is the value the
    // cafe gets here.
    options.member_qr_approval_poll = qr_approval_poll();
    auto cafe = DemoCafe::start(options);
    ASSERT_TRUE(cafe) << cafe.error();
    cafe_ = std::move(*cafe);
    write_first_start_config(home_, cafe_->port(), cafe_->options().protocol_password);
    client_ = std::make_unique<ClientProcess>(home_, home_.root.path() / "client.log", kEngineDebugFilter);
    ASSERT_TRUE(client_->started());
    const auto [width, height] = x_.screen_size();
    width_ = width;
    height_ = height;
  }

  // Handed to the cafe as its member QR approval poll; the member QR fixture overrides it with 2.
  virtual int qr_approval_poll() { return 0; }

  // Reads the whole file into memory; a second call with the same id replaces the earlier entry.
  void serve(const std::string& asset_id, const fs::path& file, std::string mime) {
    std::ifstream in(file, std::ios::binary);
    served_[asset_id] = {types::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                         std::move(mime)};
  }

  std::string log() const { return client_->log(); }
  // False when the window is absent; true only when it sits at the origin with exactly the
  // screen's size.
  bool covering() const {
    auto g = x_.find_window("quorvanta-client");
    return g && g->x == 0 && g->y == 0 && g->width == width_ && g->height == height_;
  }
  std::size_t count(int x, int y, unsigned width, unsigned height, bool (*match)(Rgb)) const {
    return input_.count_pixels(x, y, width, height, match);
  }
  std::size_t on_screen(bool (*match)(Rgb)) const { return count(0, 0, width_, height_, match); }
  bool attract_shown() const { return testing::attract_in_middle(input_, width_, height_); }
  void keep_screenshot(const char* name) { EXPECT_TRUE(testing::screenshot(fs::path(QV_ARTIFACT_DIR) / name)); }

  // The steps run in order and each ASSERT ends the helper, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE; a Ping after seq 0 shows the program reached the cafe at all.
  void wait_for_lock_screen() {
    ASSERT_TRUE(wait_for([&] { return covering(); }, 60s)) << log();
    ASSERT_TRUE(wait_for([&] { return client_->logged("[ipc] invoke reveal_window"); }, 20s)) << log();
    ASSERT_TRUE(cafe_->wait_for_request("Ping", 0, testing::kLeastWait)) << "the program never reached the cafe\n"
                                                                         << log();
    // Waits until another client, the program, holds the keyboard grab.
    ASSERT_TRUE(wait_for([&] { return x_.keyboard_grabbed_elsewhere(); }, 10s)) << "keyboard not grabbed";
    ASSERT_TRUE(wait_for([&] { return attract_shown(); }, 20s)) << "no attract screen\n" << log();
  }

  // The cafe changes its idle settings: a new menu pushed to the seat.
  bool push_idle_settings(menu::IdleScreenConfig idle, std::vector<menu::MenuCategoryWithApps> categories = {}) {
    // Every push sends a whole menu in Desktop mode, so categories left out are sent empty.
    menu::ClientMenuData data;
    data.display_mode = menu::ClientDisplayMode::Desktop;
    data.idle_screen = std::move(idle);
    data.categories = std::move(categories);
    namespace commands = types::client_server::commands;
    // The result says only whether the cafe sent the command; the tests then wait for its effect
    // on screen.
    return cafe_->send_command(types::client_server::Command(commands::ClientMenu{std::move(data)}));
  }

  void open_login_dialog() {
    ASSERT_TRUE(testing::open_login_dialog(input_, *client_, width_, height_)) << "no login dialog\n" << log();
  }

  // Clicks the middle of what `match` finds in a region; false when nothing is there.
  bool click_on(int x, int y, unsigned width, unsigned height, bool (*match)(Rgb)) {
    // The region is read once; an empty read skips the loops, leaves n at 0 and returns false.
    const auto pixels = input_.pixels(x, y, width, height);
    std::uint64_t sum_x = 0, sum_y = 0, n = 0;
    for (unsigned row = 0; row < height && !pixels.empty(); ++row) {
      for (unsigned column = 0; column < width; ++column) {
        // Pixels come row by row, so row times width plus column picks one.
        if (!match(pixels[std::size_t{row} * width + column])) continue;
        sum_x += column;
        sum_y += row;
        ++n;
      }
    }
    // Under 20 matches counts as nothing, so a few stray pixels of the colour never draw a click.
    if (n < 20) return false;
    // Clicks the centroid of the matches; e.g. matches at columns 10 to 29 of row 5 in a region at
    // (100, 200) give sum_x 390 over 20, so column 19 and a click at (119, 205).
    input_.click(x + static_cast<int>(sum_x / n), y + static_cast<int>(sum_y / n));
    return true;
  }

  testing::XdgHome home_;
  testing::XServer x_;
  testing::XInput input_;
  unsigned width_ = 0;
  unsigned height_ = 0;
  struct Served {
    types::Bytes bytes;
    std::string mime;
  };
  // Declared before file_port_, so the port, and the handler reading this map, are destroyed
  // first.
  std::map<std::string, Served> served_;  // by asset id, over the file port
  test_support::FilePortServer file_port_;
  // Declared after file_port_, so the cafe is gone before the file port it fetches from.
  std::unique_ptr<DemoCafe> cafe_;
  std::unique_ptr<ClientProcess> client_;  // after the cafe: ends first
};

// Each slide shows 5 s with a 600 ms fade; its checksum is derived from the asset id, e.g.
// "slide-one" gives "sum-slide-one".
menu::IdleScreenItem slide(const char* id, const char* asset_id, const char* mime) {
  menu::IdleScreenItem item;
  item.id = id;
  item.asset_id = asset_id;
  item.mime = mime;
  item.checksum = std::string("sum-") + asset_id;
  item.duration_secs = 5;
  item.transition = menu::IdleTransition::Fade;
  item.transition_duration_ms = 600;
  item.object_fit = menu::IdleObjectFit::Cover;
  return item;
}
menu::IdleScreenItem slide(const char* id, const Picture& picture) {
  return slide(id, picture.asset_id, "image/png");
}

// Every game built here shares the fixture's one cover and one poster.
menu::MenuApp game(const char* id, const char* name) {
  menu::MenuApp app;
  app.id = id;
  app.name = name;
  app.visible = true;
  app.description = std::string(name) + " races through a city at night.";
  app.game_genres = {"Racing", "Action"};
  app.game_rating = 87;
  app.game_release_year = 2024;
  app.cover_asset_id = kCover.asset_id;
  app.poster_asset_id = kPoster.asset_id;
  return app;
}

TEST_F(AttractEndToEndTest, IdleSettingsSwitchTheMode) {
  ASSERT_NO_FATAL_FAILURE(wait_for_lock_screen());
  std::this_thread::sleep_for(1500ms);
  keep_screenshot("attract-standard.png");

  // Media: the two pictures in turn, fetched over the cafe's file port.
  menu::IdleScreenConfig media;
  media.enabled = true;
  media.mode = menu::IdleScreenMode::Media;
  media.items = {slide("a", kSlideOne), slide("b", kSlideTwo)};
  ASSERT_TRUE(push_idle_settings(media));
  // A picture counts as shown only when its colour covers over half the screen; e.g. 1920 by 1080
  // gives a bound of 1,036,800 pixels.
  const std::size_t most = std::size_t{width_} * height_ / 2;
  EXPECT_TRUE(wait_for([&] { return on_screen(kSlideOne.seen) > most; }, 30s)) << "no first slide\n" << log();
  keep_screenshot("attract-media.png");
  EXPECT_TRUE(wait_for([&] { return on_screen(kSlideTwo.seen) > most; }, 20s)) << "no second slide\n" << log();
  // Slide one back after slide two shows the slideshow cycles instead of stopping on the last
  // item.
  EXPECT_TRUE(wait_for([&] { return on_screen(kSlideOne.seen) > most; }, 20s)) << "the slideshow stopped";
  std::vector<std::string> fetched;
  for (const auto& r : file_port_.requests()) fetched.push_back(r.asset_id);
  // Only the second slide is checked against the file port's log of requested ids.
  EXPECT_NE(std::find(fetched.begin(), fetched.end(), kSlideTwo.asset_id), fetched.end());

  // A video item starts by itself and loops: yellow, then cyan, then yellow again.
  menu::IdleScreenConfig video = media;
  video.items = {slide("v", kClipId, "video/webm")};
  ASSERT_TRUE(push_idle_settings(video));
  EXPECT_TRUE(wait_for([&] { return on_screen(clip_yellow) > most; }, 30s)) << "no video\n" << log();
  keep_screenshot("attract-media-video.png");
  // The 10 s waits are several loops of the two-second clip, so a still first frame fails the cyan
  // check.
  EXPECT_TRUE(wait_for([&] { return on_screen(clip_cyan) > most; }, 10s)) << "the video stands still\n" << log();
  keep_screenshot("attract-media-video-later.png");
  EXPECT_TRUE(wait_for([&] { return on_screen(clip_yellow) > most; }, 10s)) << "the video does not loop\n" << log();

  // Gamer: the game's poster on the right half, over its cover.
  menu::IdleScreenConfig gamer;
  gamer.enabled = true;
  gamer.mode = menu::IdleScreenMode::Gamer;
  gamer.gamer.slide_duration_secs = 8;
  gamer.gamer.show_title = gamer.gamer.show_metadata = gamer.gamer.show_description = true;
  gamer.gamer.text_halo = true;
  gamer.gamer.bg_blur_px = 6;
  gamer.gamer.bg_dim_percent = 15;
  gamer.gamer.poster_frame = menu::IdleGamerPosterFrame::Gold;
  gamer.gamer.poster_tilt = menu::IdleGamerPosterTilt::Right;
  gamer.gamer.poster_tilt_deg = 6;
  gamer.gamer.backdrop_color = "#05060c";
  menu::MenuCategoryWithApps games;
  games.id = "games";
  games.apps = {game("1", "Night Drive")};
  ASSERT_TRUE(push_idle_settings(gamer, {games}));
  // The right half must hold more than a twentieth of the screen's pixels of poster green; e.g.
  // 1920 by 1080 needs over 103,680.
  const auto poster_right = [&] {
    return count(static_cast<int>(width_ / 2), 0, width_ / 2, height_, kPoster.seen) >
           std::size_t{width_} * height_ / 20;
  };
  EXPECT_TRUE(wait_for(poster_right, 30s)) << "no game poster\n" << log();
  // None of the poster's colour may appear in the left third.
  EXPECT_EQ(count(0, 0, width_ / 3, height_, kPoster.seen), 0u) << "the poster is not on the right";
  EXPECT_LT(on_screen(kSlideOne.seen) + on_screen(kSlideTwo.seen), std::size_t{width_} * height_ / 20);
  std::this_thread::sleep_for(1600ms);  // the game's text fades in
  keep_screenshot("attract-gamer.png");

  // Back to Standard: none of the cafe's pictures remain.
  ASSERT_TRUE(push_idle_settings(menu::IdleScreenConfig{}));
  // The poster has to fall under 100 pixels while the standard attract comes back in the middle.
  EXPECT_TRUE(wait_for([&] { return on_screen(kPoster.seen) < 100 && attract_shown(); }, 20s)) << log();
}

TEST_F(AttractEndToEndTest, GuestRequestReachesTheCafeAndItsRefusalIsShown) {
  ASSERT_NO_FATAL_FAILURE(wait_for_lock_screen());
  ASSERT_NO_FATAL_FAILURE(open_login_dialog());
  // Opening the dialog makes the program ask the cafe for guest options; waiting for that request
  // keeps the clicks from landing before the panel has them.
  ASSERT_TRUE(cafe_->wait_for_request("GetGuestLoginOptions", 0, testing::kLeastWait)) << log();
  std::this_thread::sleep_for(500ms);
  const int cx = static_cast<int>(width_ / 2);
  const int cy = static_cast<int>(height_ / 2);
  // Retried within wait_for, since the button may not be drawn yet; the search spans 840 px around
  // the centre and the screen's lower half.
  ASSERT_TRUE(wait_for([&] { return click_on(cx - 420, cy, 840, height_ / 2, guest_button_text); }, 10s))
      << "no guest request button\n"
      << log();
  // The 60 minute option in the panel's middle column, then Send.
  ASSERT_TRUE(wait_for([&] { return click_on(cx - 110, cy - 200, 220, 400, price_text); }, 10s)) << "no guest options\n"
                                                                                                 << log();
  std::this_thread::sleep_for(300ms);
  keep_screenshot("attract-guest-select.png");
  // Only a request after this seq can be the one Send produced.
  const std::uint64_t before = cafe_->last_seq();
  ASSERT_TRUE(click_on(cx - 340, cy - 300, 680, 600, testing::dialog_button)) << "no Send button";
  auto sent = cafe_->wait_for_request("GuestLoginRequest", before, testing::kLeastWait);
  ASSERT_TRUE(sent) << "no guest request reached the cafe\n" << log();
  // The request's detail has to match the chosen option exactly.
  EXPECT_EQ(sent->detail, "60 450");

  // Rose pixels already on screen form the baseline, so only 200 more than it show the refusal.
  const std::size_t shown_before = on_screen(refusal_text);
  namespace commands = types::client_server::commands;
  ASSERT_TRUE(cafe_->send_command(
      types::client_server::Command(commands::GuestLoginRequestRejected{"No free seats right now"})));
  EXPECT_TRUE(wait_for([&] { return on_screen(refusal_text) > shown_before + 200; }, 15s)) << "no refusal\n" << log();
  std::this_thread::sleep_for(300ms);
  keep_screenshot("attract-guest-refused.png");
  // A refusal opens no session and the lock window still covers the screen.
  EXPECT_FALSE(cafe_->session());
  EXPECT_TRUE(covering());
}

class MemberQrEndToEndTest : public AttractEndToEndTest {
 protected:
  // Returning 2 here changes the cafe started by the inherited SetUp.
  int qr_approval_poll() override { return 2; }
};

TEST_F(MemberQrEndToEndTest, PhoneApprovalOpensTheSession) {
  ASSERT_NO_FATAL_FAILURE(wait_for_lock_screen());
  ASSERT_NO_FATAL_FAILURE(open_login_dialog());
  ASSERT_TRUE(cafe_->wait_for_request("MemberQrStart", 0, testing::kLeastWait)) << log();
  // The code on its white tile in the dialog's right half.
  const auto white = [](Rgb c) { return c.r > 245 && c.g > 245 && c.b > 245; };
  // More than 20,000 near-white pixels in the right half stand for the QR code's tile.
  EXPECT_TRUE(wait_for(
      [&] { return input_.count_pixels(static_cast<int>(width_ / 2), 0, width_ / 2, height_, white) > 20000; }, 10s))
      << "no QR code\n"
      << log();
  keep_screenshot("attract-member-qr.png");
  // The first poll waits, the second is approved: the session opens.
  ASSERT_TRUE(cafe_->wait_for_request("MemberQrPoll", 0, testing::kLeastWait)) << log();
  EXPECT_TRUE(wait_for([&] { return cafe_->session().has_value(); }, 20s)) << log();
  EXPECT_TRUE(wait_for(
      [&] {
        auto g = x_.find_window("quorvanta-client");
        // The session screen is a window one third of the screen wide and full height; e.g. a 1920
        // px screen gives 640.
        return g && g->width == width_ / 3 && g->height == height_;
      },
      30s))
      << "no session screen\n"
      << log();
  // The session opened is the cafe's demo member's.
  EXPECT_EQ(cafe_->session(), "demo");
  keep_screenshot("attract-member-qr-session.png");
}

}  // namespace
}  // namespace quorvanta::ui
