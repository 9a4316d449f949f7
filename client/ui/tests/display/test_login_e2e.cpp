// The login path end to end, and the server's commands in a session after it:
// the real program against the demo cafe on loopback, driven through X input
// as a user would drive it. What the program shows is read off the screen
// (window geometry, pixels) and its log; what it sends, off the cafe.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "login_fixture.hpp"
#include "quorvanta/test_support/file_port_server.hpp"
#include "quorvanta/types/crypto/credentials.hpp"
#include "quorvanta/types/game_license/lending.hpp"

namespace quorvanta::ui::e2e {
namespace {

TEST_F(LoginEndToEndTest, MemberLogsInByNameAndPassword) {
  ASSERT_NO_FATAL_FAILURE(wait_for_lock_screen());
  // The lock screen's brand line fades in; then it is what a customer sees.
  std::this_thread::sleep_for(1500ms);
  keep_screenshot("login-lock-screen.png");

  ASSERT_NO_FATAL_FAILURE(open_login_dialog());
  auto sent = log_in(cafe_->options().member_name, cafe_->options().member_password);
  ASSERT_TRUE(sent) << log();
  EXPECT_EQ(sent->detail, "demo");
  EXPECT_TRUE(sent->answered);
  ASSERT_NO_FATAL_FAILURE(wait_for_session_screen());
  EXPECT_EQ(cafe_->session(), "demo");
  // The session runs: the heartbeat reports it.
  EXPECT_TRUE(wait_for(
      [&] {
        for (const auto& r : cafe_->requests()) {
          if (r.command == "Ping" && r.detail == "Online") return true;
        }
        return false;
      },
      10s));
  EXPECT_FALSE(x_.keyboard_grabbed_elsewhere()) << "the session screen keeps the keyboard";
  keep_screenshot("login-session.png");
}

TEST_F(LoginEndToEndTest, WrongPasswordShowsItsReason) {
  ASSERT_NO_FATAL_FAILURE(wait_for_lock_screen());
  ASSERT_NO_FATAL_FAILURE(open_login_dialog());
  const std::size_t before = error_pixels();
  auto sent = log_in(cafe_->options().member_name, "wrong-pw");
  ASSERT_TRUE(sent) << log();
  EXPECT_TRUE(sent->answered);
  EXPECT_TRUE(wait_for([&] { return error_pixels() > before + 40; }, 15s)) << "no reason on screen";
  keep_screenshot("login-refused.png");
  EXPECT_TRUE(covering());
  EXPECT_FALSE(cafe_->session());
}

TEST_F(LoginEndToEndTest, CardReadLogsIn) {
  ASSERT_NO_FATAL_FAILURE(wait_for_lock_screen());
  auto sent = read_card("04a1b2c3d4");
  ASSERT_TRUE(sent) << "no card login reached the cafe\n" << log();
  EXPECT_EQ(sent->detail, "04A1B2C3D4");
  ASSERT_NO_FATAL_FAILURE(wait_for_session_screen());
  EXPECT_EQ(cafe_->session(), "demo");
  // Unlocked, the program may be ended like any other.
  kill(client_->pid(), SIGTERM);
  ASSERT_TRUE(wait_for([&] { return !client_->running(); }, 15s)) << "SIGTERM refused while unlocked\n" << log();
  EXPECT_EQ(client_->status(), 0) << "the program ended by a signal or with an error";
}

TEST_F(LoginEndToEndTest, ServerLogoutReturnsToTheLockScreen) {
  ASSERT_NO_FATAL_FAILURE(wait_for_lock_screen());
  ASSERT_TRUE(read_card("04a1b2c3d4")) << log();
  ASSERT_NO_FATAL_FAILURE(wait_for_session_screen());

  const std::uint64_t after = cafe_->last_seq();
  ASSERT_TRUE(cafe_->send_logout());
  EXPECT_TRUE(wait_for([&] { return covering(); }, 30s)) << log();
  EXPECT_TRUE(wait_for([&] { return x_.keyboard_grabbed_elsewhere(); }, 10s)) << "keyboard not grabbed again";
  // The heartbeat after the logout reports the seat idle.
  EXPECT_TRUE(wait_for(
      [&] {
        for (const auto& r : cafe_->requests()) {
          if (r.seq > after && r.command == "Ping" && r.detail == "Idle") return true;
        }
        return false;
      },
      15s))
      << log();
}

TEST_F(LoginEndToEndTest, LinkDroppedMidLoginLeavesNoSession) {
  ASSERT_NO_FATAL_FAILURE(wait_for_lock_screen());
  cafe_->drop_link_on_login(true);
  ASSERT_NO_FATAL_FAILURE(open_login_dialog());
  const std::size_t before = error_pixels();
  auto sent = log_in(cafe_->options().member_name, cafe_->options().member_password);
  ASSERT_TRUE(sent) << log();
  EXPECT_FALSE(sent->answered);
  EXPECT_TRUE(wait_for([&] { return error_pixels() > before + 40; }, 20s)) << "no reason on screen\n" << log();
  keep_screenshot("login-link-dropped.png");
  EXPECT_TRUE(covering());

  // The program links up again and reports the seat without a session.
  cafe_->drop_link_on_login(false);
  const std::uint64_t after = sent->seq;
  EXPECT_TRUE(wait_for([&] { return cafe_->link_count() >= 2; }, 30s)) << log();
  auto ping = cafe_->wait_for_request("Ping", after, testing::kLeastWait);
  ASSERT_TRUE(ping) << log();
  EXPECT_NE(ping->detail, "Online");
  EXPECT_FALSE(cafe_->session());
  EXPECT_TRUE(covering());
}

// The server's own commands during a member's session, and a file it pushes:
// what the session page shows is read off the figures of the desktop panel's
// session card, what reaches the disk off the test home's Downloads folder.
class ServerCommandsEndToEndTest : public LoginEndToEndTest {
 protected:
  void SetUp() override {
    // The Downloads folder the desktop's user-dirs name, inside the test home.
    const fs::path config = home_.root.path() / "XDG_CONFIG_HOME";
    fs::create_directories(config);
    std::ofstream(config / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    LoginEndToEndTest::SetUp();
  }
  test_support::DemoCafeOptions cafe_options() override {
    auto options = LoginEndToEndTest::cafe_options();
    options.file_port = file_port_.port();
    return options;
  }

  void start_session() {
    ASSERT_NO_FATAL_FAILURE(wait_for_lock_screen());
    ASSERT_TRUE(read_card("04a1b2c3d4")) << log();
    ASSERT_NO_FATAL_FAILURE(wait_for_session_screen());
  }

  // One figure of the session card: a fingerprint of its glyphs, and one of
  // its first two glyphs alone (the hours of "hh:mm:ss").
  struct Figure {
    std::uint64_t whole = 14695981039346656037ULL;
    std::uint64_t hours = 14695981039346656037ULL;
  };
  // The figure drawn in the columns [from, to) of the window's pixels.
  static std::optional<Figure> figure_in(const std::vector<Rgb>& pixels, unsigned width, unsigned height, unsigned from,
                                         unsigned to) {
    std::vector<bool> inked(to - from, false);
    for (unsigned row = 0; row < height; ++row) {
      for (unsigned column = from; column < to; ++column) {
        if (figure_text(pixels[std::size_t{row} * width + column])) inked[column - from] = true;
      }
    }
    // The hours: the first quarter of the inked extent (two of the eight
    // glyphs of "hh:mm:ss" in a monospaced face).
    unsigned first = 0, last = 0;
    bool any = false;
    for (unsigned i = 0; i < inked.size(); ++i) {
      if (!inked[i]) continue;
      if (!any) first = i;
      last = i;
      any = true;
    }
    if (!any) return std::nullopt;
    const unsigned hours_end = from + first + (last - first + 1) / 4;
    Figure figure;
    for (unsigned row = 0; row < height; ++row) {
      for (unsigned column = from; column < to; ++column) {
        if (!figure_text(pixels[std::size_t{row} * width + column])) continue;
        const std::uint64_t mark = (std::uint64_t{row} << 20) | (column - from);
        figure.whole = (figure.whole ^ mark) * 1099511628211ULL;
        if (column < hours_end) figure.hours = (figure.hours ^ mark) * 1099511628211ULL;
      }
    }
    return figure;
  }
  // The desktop panel's session card: the used time in the window's left
  // third, the time left in its middle third.
  struct Figures {
    Figure elapsed, left;
  };
  std::optional<Figures> figures() {
    auto g = x_.find_window("quorvanta-client");
    if (!g) return std::nullopt;
    const auto pixels = input_.pixels(g->x, g->y, g->width, g->height);
    if (pixels.size() != std::size_t{g->width} * g->height) return std::nullopt;
    const unsigned third = g->width / 3;
    auto elapsed = figure_in(pixels, g->width, g->height, 0, third);
    auto left = figure_in(pixels, g->width, g->height, third, 2 * third);
    if (!elapsed || !left) return std::nullopt;
    return Figures{*elapsed, *left};
  }
  // Whether the elapsed time moves on, watched over a stretch of 3 s (it
  // ticks every second while the session runs).
  std::optional<bool> elapsed_moves() {
    auto before = figures();
    std::this_thread::sleep_for(3000ms);
    auto after = figures();
    if (!before || !after) return std::nullopt;
    return before->elapsed.whole != after->elapsed.whole;
  }
  bool elapsed_comes_to(bool moving, std::chrono::milliseconds limit) {
    return wait_for([&] { return elapsed_moves() == moving; }, limit);
  }

  // The message toast's icon and border (cyan) at the top of the window.
  std::size_t toast_pixels() {
    auto g = x_.find_window("quorvanta-client");
    if (!g) return 0;
    return input_.count_pixels(g->x, g->y, g->width, 120,
                               [](Rgb c) { return c.b > 180 && c.g > 160 && c.r < 140 && c.b - c.r > 60; });
  }

  bool pinged(std::uint64_t after, std::string_view status) {
    return wait_for(
        [&] {
          for (const auto& r : cafe_->requests()) {
            if (r.seq > after && r.command == "Ping" && r.detail == status) return true;
          }
          return false;
        },
        20s);
  }

  test_support::FilePortServer file_port_;
};

TEST_F(ServerCommandsEndToEndTest, SessionFollowsPauseResumeAddTimeMessageAndLogout) {
  namespace commands = types::client_server::commands;
  using types::client_server::Command;
  ASSERT_NO_FATAL_FAILURE(start_session());
  ASSERT_TRUE(elapsed_comes_to(true, 30s)) << "the elapsed time never moved\n" << log();

  // Paused: the client reports it and the elapsed time stands.
  std::uint64_t after = cafe_->last_seq();
  ASSERT_TRUE(cafe_->send_command(Command(commands::Pause{})));
  EXPECT_TRUE(pinged(after, "Paused")) << log();
  EXPECT_TRUE(elapsed_comes_to(false, 30s)) << "the elapsed time runs on while paused";
  EXPECT_TRUE(session_layout());
  keep_screenshot("server-commands-paused.png");

  after = cafe_->last_seq();
  ASSERT_TRUE(cafe_->send_command(Command(commands::Resume{})));
  EXPECT_TRUE(pinged(after, "Online")) << log();
  EXPECT_TRUE(elapsed_comes_to(true, 30s)) << "the elapsed time stands after the resume";

  // An hour more: the hours of the time left go from 00 to 01.
  auto before = figures();
  ASSERT_TRUE(before);
  ASSERT_TRUE(cafe_->send_command(Command(commands::AddTime{60})));
  EXPECT_TRUE(wait_for([&] { return client_->logged("AddTime from server: minute=60 total_seconds=7200"); }, 20s))
      << log();
  EXPECT_TRUE(wait_for(
      [&] {
        auto now = figures();
        return now && now->left.hours != before->left.hours;
      },
      20s))
      << "the time left did not grow";
  keep_screenshot("server-commands-time-added.png");

  EXPECT_EQ(toast_pixels(), 0U);
  ASSERT_TRUE(cafe_->send_command(Command(commands::SendMessage{"Your order is ready at the counter"})));
  EXPECT_TRUE(wait_for([&] { return toast_pixels() > 30; }, 20s)) << "no message on screen\n" << log();
  EXPECT_TRUE(client_->logged("SendMessage from server: Your order is ready at the counter"));
  keep_screenshot("server-commands-message.png");

  after = cafe_->last_seq();
  ASSERT_TRUE(cafe_->send_command(Command(commands::Logout{})));
  EXPECT_TRUE(wait_for([&] { return covering(); }, 30s)) << log();
  EXPECT_TRUE(wait_for([&] { return x_.keyboard_grabbed_elsewhere(); }, 10s)) << "keyboard not grabbed again";
  EXPECT_TRUE(pinged(after, "Idle")) << log();
  EXPECT_FALSE(cafe_->session());
  // The session's message goes with it.
  EXPECT_TRUE(wait_for([&] { return attract_shown(); }, 20s)) << log();
  EXPECT_EQ(toast_pixels(), 0U);
  keep_screenshot("server-commands-logged-out.png");
}

TEST_F(ServerCommandsEndToEndTest, PushedFileLandsInDownloadsWithItsReports) {
  namespace commands = types::client_server::commands;
  using types::client_server::Command;
  const std::string text = "menu of the day: noodles\n";
  file_port_.on_request([&](const types::client_server::FileDownloadRequest&) {
    return test_support::FilePortReply::file(types::Bytes(text.begin(), text.end()), "text/plain");
  });
  ASSERT_NO_FATAL_FAILURE(start_session());

  const std::uint64_t after = cafe_->last_seq();
  types::client_server::SendFileData push;
  push.files.push_back({false, "menu.txt", text.size(), "asset-menu-1"});
  ASSERT_TRUE(cafe_->send_command(Command(commands::SendFiles{push})));

  const fs::path landed = home_.root.path() / "Downloads" / "Quorvanta" / "menu.txt";
  auto reports = [&] {
    std::vector<std::string> states;
    for (const auto& r : cafe_->requests()) {
      if (r.seq > after && r.command == "FileTransferStatus") states.push_back(r.detail);
    }
    return states;
  };
  ASSERT_TRUE(wait_for(
      [&] { return !reports().empty() && reports().back() != "Started" && reports().back() != "Progress"; }, 30s))
      << log();
  const auto states = reports();
  EXPECT_EQ(states.front(), "Started");
  EXPECT_EQ(states.back(), "Arrived") << log();
  for (std::size_t i = 1; i + 1 < states.size(); ++i) EXPECT_EQ(states[i], "Progress");

  ASSERT_EQ(file_port_.requests().size(), 1U);
  EXPECT_EQ(file_port_.requests()[0].asset_id, "asset-menu-1");
  EXPECT_EQ(file_port_.requests()[0].kind, "push");
  std::ifstream in(landed, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, text) << landed;
  // Nothing half-written is left beside it.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(landed.parent_path())) ++entries;
  EXPECT_EQ(entries, 1U);
  EXPECT_TRUE(session_layout()) << "the session screen gave way to the push";
}

// The cafe lends a game account on its own: the stand-in game starts with the
// account's name in its arguments while a session runs, its end hands the
// account back, logout ends a game still running, and a locked seat starts
// nothing.
class GameAccountEndToEndTest : public LoginEndToEndTest {
 protected:
  void SetUp() override {
    // The program hands its environment to the games it starts.
    ::setenv("QV_TEST_GAME_ARGS", args_file().c_str(), 1);
    LoginEndToEndTest::SetUp();
    // Lent games are also followed and ended by name: a copy of the game of
    // its own keeps other tests' games out of this one.
    fs::copy_file(QV_TEST_GAME_PATH, game_path());
  }
  void TearDown() override { ::unsetenv("QV_TEST_GAME_ARGS"); }

  fs::path args_file() const { return home_.root.path() / "game-args.txt"; }
  fs::path game_path() const { return home_.root.path() / ("qvgame-e2e-" + std::to_string(::getpid())); }
  std::vector<std::string> game_args() const {
    std::ifstream in(args_file());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // A file of /proc, or nothing when its process has gone. A stream iterator
  // would throw there: reading the file of a process that ended since it was
  // opened fails with ESRCH.
  static std::string proc_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // A process whose command line holds `token` runs (zombies count as ended).
  bool running_with(const std::string& token) const {
    const std::string game = game_path().filename().string();
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string text = proc_file(entry.path() / "cmdline");
      if (text.find(token) == std::string::npos || text.find(game) == std::string::npos) continue;
      const std::string fields = proc_file(entry.path() / "stat");
      const auto close = fields.rfind(')');
      if (close != std::string::npos && close + 2 < fields.size() && fields[close + 2] != 'Z') return true;
    }
    return false;
  }

  bool grant(std::int64_t license_id, const std::string& mode, const std::string& username) {
    namespace commands = types::client_server::commands;
    types::game_license::GameLicenseGrantData g;
    g.license_id = license_id;
    g.provider_key = "steam";
    g.executable_path = game_path().string();
    g.launch_args_template = mode + " --user={USERNAME} {PASSWORD}";
    g.lease_token = "lease-" + std::to_string(license_id);
    const std::string plain = R"({"username":")" + username + R"(","password":"game-pw"})";
    auto sealed = types::crypto::encrypt_with_key(plain, cafe_->options().protocol_password);
    if (!sealed) return false;
    g.credentials_ciphertext = *sealed;
    g.heartbeat_interval_seconds = 5;
    return cafe_->send_command(types::client_server::Command(commands::GameLicenseGranted{g}));
  }

  // The cafe received the release "<licence id> <reason>" after seq `after`.
  bool released(std::uint64_t after, const std::string& detail) {
    return wait_for(
        [&] {
          for (const auto& r : cafe_->requests()) {
            if (r.seq > after && r.command == "ReleaseGameLicense" && r.detail == detail) return true;
          }
          return false;
        },
        30s);
  }
};

TEST_F(GameAccountEndToEndTest, ServerGrantStartsTheGameAndItsEndReturnsTheAccount) {
  ASSERT_NO_FATAL_FAILURE(wait_for_lock_screen());
  ASSERT_TRUE(read_card("04a1b2c3d4")) << log();
  ASSERT_NO_FATAL_FAILURE(wait_for_session_screen());

  // A game that ends at once: started with the account, then handed back.
  std::uint64_t after = cafe_->last_seq();
  ASSERT_TRUE(grant(7, "exit", "lender-7"));
  ASSERT_TRUE(wait_for([&] { return game_args().size() == 3; }, 30s)) << log();
  EXPECT_EQ(game_args(), (std::vector<std::string>{"exit", "--user=lender-7", "game-pw"}));
  EXPECT_TRUE(released(after, "7 process_died")) << log();

  // A game that runs: heartbeats while it does, ended and handed back at logout.
  fs::remove(args_file());
  after = cafe_->last_seq();
  ASSERT_TRUE(grant(8, "run", "lender-8"));
  ASSERT_TRUE(wait_for([&] { return running_with("--user=lender-8"); }, 30s)) << log();
  ASSERT_TRUE(cafe_->wait_for_request("GameLicenseHeartbeat", after, testing::kLeastWait)) << log();
  ASSERT_TRUE(cafe_->send_logout());
  EXPECT_TRUE(released(after, "8 logout")) << log();
  EXPECT_TRUE(wait_for([&] { return !running_with("--user=lender-8"); }, 30s)) << "the lent game outlived the session";
  ASSERT_TRUE(wait_for([&] { return covering(); }, 30s)) << log();

  // Locked again: a grant starts nothing and is handed back.
  fs::remove(args_file());
  after = cafe_->last_seq();
  ASSERT_TRUE(grant(9, "run", "lender-9"));
  EXPECT_TRUE(released(after, "9 spawn_failed")) << log();
  EXPECT_FALSE(fs::exists(args_file()));
  EXPECT_FALSE(running_with("--user=lender-9"));
  // The account's password never reaches the log.
  EXPECT_EQ(log().find("game-pw"), std::string::npos);
}

}  // namespace
}  // namespace quorvanta::ui::e2e
