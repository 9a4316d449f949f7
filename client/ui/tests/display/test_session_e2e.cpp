// A member's session end to end, in the layout the cafe's display mode picks:
// the demo cafe serves a menu of three applications with icons, products and
// an assistant; the member sees the menu, starts an application (the stand-in
// game program), orders, opens the account, asks the assistant and logs out,
// all through X input. Buttons are found by their colours on the screen; what
// they did is read off the cafe's requests and the stand-in program's trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>

#include "login_fixture.hpp"

namespace quorvanta::ui::e2e {
namespace {

using test_support::DemoIconColour;
using test_support::kDemoMenuIconColours;

// A connected region of matching pixels, in screen coordinates.
struct Region {
  int left = 0, top = 0, right = 0, bottom = 0;  // inclusive
  std::size_t pixels = 0;
  int cx() const { return (left + right) / 2; }
  int cy() const { return (top + bottom) / 2; }
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};

// Panels slide in over 280 ms: on a slow machine a picture can catch one on
// its way, with its buttons short of where they stop. What is clicked is
// taken only once it has stood at the same places for longer than that.
class StillWatch {
 public:
  // Whether `shown` stands where the pictures before it have shown it for
  // long enough.
  bool still(const std::vector<Region>& shown) {
    const auto now = std::chrono::steady_clock::now();
    if (!std::equal(shown.begin(), shown.end(), seen_.begin(), seen_.end(), same_bounds)) {
      seen_ = shown;
      since_ = now;
    }
    return now - since_ >= std::chrono::milliseconds(500);
  }

 private:
  static bool same_bounds(const Region& a, const Region& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  }

  std::vector<Region> seen_;
  std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
};

// The regions (4-connected) of at least `least` matching pixels of an image
// at (x, y), top to bottom.
std::vector<Region> regions_in(const std::vector<Rgb>& image, int x, int y, unsigned width, unsigned height,
                               const std::function<bool(Rgb)>& match, std::size_t least) {
  std::vector<Region> found;
  std::vector<char> seen(image.size(), 0);
  std::deque<std::size_t> queue;
  for (std::size_t start = 0; start < image.size(); ++start) {
    if (seen[start] || !match(image[start])) continue;
    Region r{static_cast<int>(start % width), static_cast<int>(start / width), 0, 0, 0};
    r.right = r.left;
    r.bottom = r.top;
    seen[start] = 1;
    queue.push_back(start);
    while (!queue.empty()) {
      const std::size_t at = queue.front();
      queue.pop_front();
      ++r.pixels;
      const int column = static_cast<int>(at % width);
      const int row = static_cast<int>(at / width);
      r.left = std::min(r.left, column);
      r.right = std::max(r.right, column);
      r.top = std::min(r.top, row);
      r.bottom = std::max(r.bottom, row);
      const auto visit = [&](int c, int w) {
        if (c < 0 || w < 0 || c >= static_cast<int>(width) || w >= static_cast<int>(height)) return;
        const std::size_t next = static_cast<std::size_t>(w) * width + static_cast<std::size_t>(c);
        if (seen[next] || !match(image[next])) return;
        seen[next] = 1;
        queue.push_back(next);
      };
      visit(column - 1, row);
      visit(column + 1, row);
      visit(column, row - 1);
      visit(column, row + 1);
    }
    if (r.pixels < least) continue;
    r.left += x;
    r.right += x;
    r.top += y;
    r.bottom += y;
    found.push_back(r);
  }
  std::sort(found.begin(), found.end(),
            [](const Region& a, const Region& b) { return a.top != b.top ? a.top < b.top : a.left < b.left; });
  return found;
}

bool near(int value, int wanted, int within) {
  return std::abs(value - wanted) <= within;
}
auto colour(int r, int g, int b, int within) {
  return [=](Rgb c) { return near(c.r, r, within) && near(c.g, g, within) && near(c.b, b, within); };
}
auto icon_colour(const DemoIconColour& icon) {
  return colour(icon.r, icon.g, icon.b, 10);
}
// The action buttons: emerald-600 (add, confirm) ...
bool emerald(Rgb c) {
  return c.r < 40 && c.g > 125 && c.g < 175 && c.b > 80 && c.b < 130;
}
// ... the assistant's consent and send buttons in the desktop panel's accent, cyan-500 ...
const auto desktop_accent = colour(6, 182, 212, 12);
// ... the logout button, red-600 (over the panel at 80 %) ...
bool logout_red(Rgb c) {
  return c.r > 150 && c.g < 70 && c.b < 70;
}
// ... and the panel's plain buttons, white at 10 % over slate-950.
bool panel_button(Rgb c) {
  return near(c.r, 27, 4) && near(c.g, 31, 4) && near(c.b, 46, 4);
}
// The game page's header icons (a neutral grey line drawing on buttons that
// are hardly lighter than the header itself).
bool header_icon(Rgb c) {
  return near(c.r, 135, 25) && near(c.g, 138, 25) && near(c.b, 144, 25) && near(c.r, c.b, 14);
}
// The member's initials (indigo-600) in front of the account button.
bool avatar_indigo(Rgb c) {
  return near(c.r, 79, 16) && near(c.g, 60, 20) && c.b > 200;
}

class SessionEndToEndTest : public LoginEndToEndTest {
 protected:
  void SetUp() override {
    // The program hands its environment to the applications it starts.
    ::setenv("QV_TEST_GAME_ARGS", started_file().c_str(), 1);
    LoginEndToEndTest::SetUp();
  }
  void TearDown() override { ::unsetenv("QV_TEST_GAME_ARGS"); }

  test_support::DemoCafeOptions cafe_options() override {
    auto options = LoginEndToEndTest::cafe_options();
    options.menu_app_path = QV_TEST_GAME_PATH;
    options.desktop_mode = desktop_;
    return options;
  }

  fs::path started_file() const { return home_.root.path() / "started.txt"; }

  // The regions of the client's window that match, at least `least` pixels each.
  std::vector<Region> regions(const std::function<bool(Rgb)>& match, std::size_t least = 60) {
    auto g = x_.find_window("quorvanta-client");
    if (!g) return {};
    const auto image = input_.pixels(g->x, g->y, g->width, g->height);
    if (image.size() != std::size_t{g->width} * g->height) return {};
    return regions_in(image, g->x, g->y, g->width, g->height, match, least);
  }
  std::optional<Region> largest(const std::function<bool(Rgb)>& match, std::size_t least = 60) {
    std::optional<Region> best;
    for (const auto& r : regions(match, least)) {
      if (!best || r.pixels > best->pixels) best = r;
    }
    return best;
  }
  // Every icon of the menu is drawn (each at least 300 pixels of its colour).
  bool icons_shown() {
    for (const auto& icon : kDemoMenuIconColours) {
      if (!largest(icon_colour(icon), 300)) return false;
    }
    return true;
  }

  void click(const Region& r) { input_.click(r.cx(), r.cy()); }
  // Clicks the largest region that matches, once it is there.
  void click_on(const std::function<bool(Rgb)>& match, const char* what, std::size_t least = 60) {
    std::optional<Region> r;
    StillWatch watch;
    const bool found = wait_for(
        [&] {
          r = largest(match, least);
          return watch.still(r ? std::vector<Region>{*r} : std::vector<Region>{}) && r.has_value();
        },
        20s);
    ASSERT_TRUE(found) << "no " << what << "\n" << log();
    click(*r);
  }

  // A request named `command` after seq `after`, generously waited for.
  std::optional<DemoCafe::Request> request(std::string_view command, std::uint64_t after) {
    return cafe_->wait_for_request(command, after, 30s);
  }

  void start_session() {
    ASSERT_NO_FATAL_FAILURE(wait_for_lock_screen());
    // By name and password, at a person's pace: steadier than a card's burst
    // on a busy machine.
    ASSERT_NO_FATAL_FAILURE(open_login_dialog());
    auto sent = log_in(cafe_->options().member_name, cafe_->options().member_password);
    ASSERT_TRUE(sent && sent->answered) << log();
  }

  // The menu is shown with its three icons, which came through the cafe's
  // file port; clicking the first starts its program.
  void menu_launches(const char* screenshot) {
    const bool shown = wait_for([&] { return icons_shown(); }, 60s);
    keep_screenshot(screenshot);
    ASSERT_TRUE(shown) << "the menu's icons are not on screen\n" << log();
    EXPECT_GE(cafe_->menu_icons_served(), 3U);
    std::optional<Region> icon = largest(icon_colour(kDemoMenuIconColours[0]), 300);
    ASSERT_TRUE(icon);
    click(*icon);
    EXPECT_TRUE(wait_for([&] { return fs::exists(started_file()); }, 30s)) << "the application did not start\n"
                                                                           << log();
  }

  // The customer's own logout: confirmed with Enter, then the lock screen.
  void logout_confirmed(const std::function<void()>& press_logout, const char* screenshot) {
    const std::uint64_t after = cafe_->last_seq();
    press_logout();
    // The confirmation dialog (zinc-900) is up; Enter answers yes.
    ASSERT_TRUE(wait_for([&] { return dialog_shown_in_window(); }, 20s)) << "no confirmation\n" << log();
    keep_screenshot(screenshot);
    input_.key(XK_Return);
    ASSERT_TRUE(request("Logout", after)) << log();
    EXPECT_TRUE(wait_for([&] { return covering(); }, 30s)) << log();
    EXPECT_TRUE(wait_for([&] { return x_.keyboard_grabbed_elsewhere(); }, 10s)) << "keyboard not grabbed again";
    EXPECT_TRUE(wait_for([&] { return attract_shown(); }, 30s)) << "no attract screen\n" << log();
    EXPECT_FALSE(cafe_->session());
  }

  // The confirmation dialog's grey covers the middle of the window.
  bool dialog_shown_in_window() {
    auto g = x_.find_window("quorvanta-client");
    if (!g) return false;
    const int cx = g->x + static_cast<int>(g->width / 2);
    const int cy = g->y + static_cast<int>(g->height / 2);
    const auto zinc = colour(24, 24, 27, 4);
    return input_.count_pixels(cx - 60, cy - 20, 120, 40, zinc) > 120 * 40 / 2;
  }

  // Closes the panel over the desktop panel by the cross at the right end of its header.
  void close_panel() {
    auto g = x_.find_window("quorvanta-client");
    if (g) input_.click(g->x + static_cast<int>(g->width) - 32, g->y + 40);
  }

  bool desktop_ = true;
};

class DesktopSessionEndToEndTest : public SessionEndToEndTest {};

TEST_F(DesktopSessionEndToEndTest, MemberUsesTheMenuOrdersAsksAndLogsOut) {
  ASSERT_NO_FATAL_FAILURE(start_session());
  ASSERT_NO_FATAL_FAILURE(wait_for_session_screen());
  // The applications stand in collapsed groups; a search lists every match
  // (each demo name has an "e").
  auto window = x_.find_window("quorvanta-client");
  ASSERT_TRUE(window);
  std::optional<Region> search;
  ASSERT_TRUE(wait_for(
      [&] {
        for (const auto& r : regions(panel_button, 400)) {
          if (r.width() * 10 > static_cast<int>(window->width) * 8) {
            search = r;
            return true;
          }
        }
        return false;
      },
      30s))
      << "no search field\n"
      << log();
  click(*search);
  std::this_thread::sleep_for(300ms);
  input_.type("e", 100ms);
  ASSERT_NO_FATAL_FAILURE(menu_launches("session-desktop-menu.png"));

  // The buttons at the foot of the panel: logout, and above it order | cashier,
  // and above those the assistant.
  std::optional<Region> logout;
  ASSERT_TRUE(wait_for([&] { return (logout = largest(logout_red, 400)).has_value(); }, 20s)) << log();
  auto row_above = [&](const Region& below) {
    std::vector<Region> row;
    for (const auto& r : regions(panel_button, 400)) {
      if (r.bottom < below.top && r.bottom >= below.top - 24) row.push_back(r);
    }
    std::sort(row.begin(), row.end(), [](const Region& a, const Region& b) { return a.left < b.left; });
    return row;
  };
  const auto actions = row_above(*logout);
  ASSERT_EQ(actions.size(), 2U) << "no order and cashier buttons above the logout";
  const auto assistant_row = row_above(actions[0]);
  ASSERT_EQ(assistant_row.size(), 1U) << "no assistant button";
  const Region assistant = assistant_row[0];

  // Order: two of the first product, the total on screen, then confirmed.
  std::uint64_t after = cafe_->last_seq();
  click(actions[0]);
  ASSERT_TRUE(request("GetProducts", after)) << log();
  std::vector<Region> add;
  // The drawer's emerald buttons: the category chip "All" first, the add
  // buttons (narrow), and the order's confirmation (wide, once it can be given).
  const int half = static_cast<int>(window->width) / 2;
  StillWatch watch;  // the drawer slides in
  const bool listed = wait_for(
      [&] {
        add.clear();
        const auto found = regions(emerald, 200);
        for (std::size_t i = 1; i < found.size(); ++i) {
          if (found[i].width() < half) add.push_back(found[i]);
        }
        return watch.still(add) && add.size() >= 3;
      },
      30s);
  keep_screenshot("session-desktop-products.png");
  ASSERT_TRUE(listed) << "no products to add\n" << log();
  click(add[0]);
  std::this_thread::sleep_for(300ms);
  click(add[0]);
  std::optional<Region> confirm_order;
  ASSERT_TRUE(wait_for(
      [&] {
        for (const auto& r : regions(emerald, 400)) {
          if (r.width() > half) confirm_order = r;
        }
        return confirm_order.has_value();
      },
      20s))
      << "the order cannot be confirmed\n"
      << log();
  keep_screenshot("session-desktop-order.png");
  after = cafe_->last_seq();
  click(*confirm_order);
  auto placed = request("PlaceOrder", after);
  ASSERT_TRUE(placed) << log();
  EXPECT_TRUE(placed->detail == "Cola x2" || placed->detail == "Coffee x2" || placed->detail == "Chips x2")
      << placed->detail;
  // The drawer closes on success.
  ASSERT_TRUE(wait_for([&] { return largest(logout_red, 400).has_value(); }, 20s)) << "the drawer stays open";
  keep_screenshot("session-desktop-ordered.png");

  // The account, from the button beside the member's initials.
  std::optional<Region> avatar;
  ASSERT_TRUE(wait_for([&] { return (avatar = largest(avatar_indigo, 200)).has_value(); }, 20s)) << log();
  after = cafe_->last_seq();
  input_.click(window->x + static_cast<int>(window->width) - 34, avatar->cy());
  EXPECT_TRUE(request("GetMemberDashboard", after)) << log();
  std::this_thread::sleep_for(600ms);  // it slides in over 280 ms
  keep_screenshot("session-desktop-account.png");
  close_panel();
  ASSERT_TRUE(wait_for([&] { return largest(logout_red, 400).has_value(); }, 20s)) << "the account stays open";

  // The assistant: consent, a question, the cafe's answer.
  after = cafe_->last_seq();
  click(assistant);
  ASSERT_NO_FATAL_FAILURE(click_on(desktop_accent, "consent button", 400));
  std::this_thread::sleep_for(400ms);
  // The composer's field at the foot of the panel (its send button waits for a text).
  auto ask = [&] {
    input_.click(window->x + static_cast<int>(window->width) / 3, window->y + static_cast<int>(window->height) - 40);
    std::this_thread::sleep_for(300ms);
    input_.type("what games are there", 60ms);
    input_.key(XK_Return);
    return request("AiChatMessage", after);
  };
  auto question = ask();
  // On a slow machine the composer may not have been there yet for the first click.
  if (!question) question = ask();
  ASSERT_TRUE(question) << log();
  EXPECT_EQ(question->detail, "what games are there");
  std::this_thread::sleep_for(1500ms);  // the answer follows 300 ms later
  keep_screenshot("session-desktop-assistant.png");
  close_panel();
  ASSERT_TRUE(wait_for([&] { return largest(logout_red, 400).has_value(); }, 20s)) << "the chat stays open";

  ASSERT_NO_FATAL_FAILURE(logout_confirmed(
      [&] {
        auto red = largest(logout_red, 400);
        if (red) click(*red);
      },
      "session-desktop-logout.png"));
  keep_screenshot("session-desktop-locked.png");
}

// The game layout: the whole screen, the menu's icons in its grid, and the
// logout at the right end of the header's buttons.
class GameSessionEndToEndTest : public SessionEndToEndTest {
 protected:
  GameSessionEndToEndTest() { desktop_ = false; }
};

TEST_F(GameSessionEndToEndTest, MemberStartsAnApplicationAndLogsOut) {
  ASSERT_NO_FATAL_FAILURE(start_session());
  ASSERT_TRUE(wait_for([&] { return !x_.keyboard_grabbed_elsewhere(); }, 30s)) << "still locked\n" << log();
  ASSERT_NO_FATAL_FAILURE(menu_launches("session-game-menu.png"));
  EXPECT_TRUE(covering());

  ASSERT_NO_FATAL_FAILURE(logout_confirmed(
      [&] {
        // The header's icon buttons at its right end (announcements, member,
        // logout): the rightmost icon is the logout's. Labels and names lie
        // further left.
        auto window = x_.find_window("quorvanta-client");
        if (!window) return;
        const int right_part = window->x + static_cast<int>(window->width) * 4 / 5;
        std::vector<Region> header;
        for (const auto& r : regions(header_icon, 12)) {
          if (r.bottom < window->y + 140 && r.left > right_part) header.push_back(r);
        }
        std::sort(header.begin(), header.end(), [](const Region& a, const Region& b) { return a.right < b.right; });
        if (!header.empty()) click(header.back());
      },
      "session-game-logout.png"));
  keep_screenshot("session-game-locked.png");
}

}  // namespace
}  // namespace quorvanta::ui::e2e
