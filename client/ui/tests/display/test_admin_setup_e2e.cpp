// The forced creation of a local administrator, end to end: the real program,
// fresh (no local credential), against the demo cafe on loopback. Whoever sits
// at a computer whose server holds the administrator account must never be
// offered to become its administrator, not even before the server's first
// answer; a computer whose server holds none asks for one.
#include <gtest/gtest.h>

#include <fstream>

#include "client_process.hpp"
#include "lock_screen_look.hpp"
#include "quorvanta/test_support/demo_cafe.hpp"

namespace quorvanta::ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test_support::DemoCafe;
using testing::ClientProcess;
using testing::kEngineDebugFilter;
using testing::write_first_start_config;
using testing::Rgb;
using testing::wait_for;

// The setup dialog's Save button (cyan-500); nothing else on the lock screen
// has this colour.
bool setup_button(Rgb c) {
  return testing::dialog_button(c);
}

constexpr std::string_view kLocalAdminCheck = "[ipc] invoke has_local_admin_credentials";

class AdminSetupEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X display: run under xvfb-run -a";
    ASSERT_TRUE(x_.ok());
    ASSERT_TRUE(input_.ok()) << "the X server has no XTest extension";
    const auto [width, height] = x_.screen_size();
    width_ = width;
    height_ = height;
  }

  void start(test_support::DemoCafeOptions options) {
    options.protocol_password = testing::kTestProtocolPassword;
    auto cafe = DemoCafe::start(std::move(options));
    ASSERT_TRUE(cafe) << cafe.error();
    cafe_ = std::move(*cafe);
    write_first_start_config(home_, cafe_->port(), cafe_->options().protocol_password);
    client_ = std::make_unique<ClientProcess>(home_, home_.root.path() / "client.log", kEngineDebugFilter);
    ASSERT_TRUE(client_->started());
  }

  std::string log() const { return client_->log(); }
  std::size_t setup_pixels() { return input_.count_pixels(0, 0, width_, height_, setup_button); }
  // A Save button of the 420 px dialog is some thousands of pixels.
  bool setup_shown() { return setup_pixels() > 2000; }
  bool attract_shown() { return testing::attract_in_middle(input_, width_, height_); }
  void keep_screenshot(const char* name) { EXPECT_TRUE(testing::screenshot(fs::path(QV_ARTIFACT_DIR) / name)); }

  testing::XdgHome home_;
  testing::XServer x_;
  testing::XInput input_;
  unsigned width_ = 0;
  unsigned height_ = 0;
  std::unique_ptr<DemoCafe> cafe_;
  std::unique_ptr<ClientProcess> client_;  // after the cafe: ends first
};

TEST_F(AdminSetupEndToEndTest, ServerHoldingTheAdministratorNeverOffersTheSetup) {
  test_support::DemoCafeOptions options;
  // The first heartbeat answer comes late (well inside the client's wait for
  // it): the time before the server's first answer is long enough to watch.
  options.first_answer_delay = 4s;
  ASSERT_NO_FATAL_FAILURE(start(options));

  // From the start until the lock screen has stood a while after the first
  // answer, the setup dialog is never on screen.
  std::size_t most = 0;
  bool answered_then_attract = false;
  // Only a failing run waits this long: on a busy 2-core machine the first
  // start of the sanitized client and its web process alone can take a minute.
  const auto deadline = std::chrono::steady_clock::now() + 3 * testing::kLeastWait;
  std::optional<std::chrono::steady_clock::time_point> attract_since;
  while (std::chrono::steady_clock::now() < deadline) {
    most = std::max(most, setup_pixels());
    if (attract_shown()) {
      if (!attract_since) attract_since = std::chrono::steady_clock::now();
      if (std::chrono::steady_clock::now() - *attract_since > 3s) {
        answered_then_attract = true;
        break;
      }
    }
    std::this_thread::sleep_for(50ms);
  }
  keep_screenshot("admin-setup-server-holds-admin.png");
  ASSERT_TRUE(answered_then_attract) << "no attract screen\n" << log();
  EXPECT_LT(most, 200u) << "the local administrator setup was offered\n" << log();
  // The page never even asked whether a local credential exists.
  EXPECT_FALSE(client_->logged(std::string(kLocalAdminCheck))) << log();
  // The server's answer was late, and only one link was needed.
  ASSERT_TRUE(cafe_->wait_for_request("Ping", 0, 1s));
  EXPECT_EQ(cafe_->link_count(), 1u) << log();
}

TEST_F(AdminSetupEndToEndTest, ServerWithoutAdministratorAsksForALocalOne) {
  test_support::DemoCafeOptions options;
  options.holds_admin = false;
  ASSERT_NO_FATAL_FAILURE(start(options));
  ASSERT_TRUE(cafe_->wait_for_request("Ping", 0, 60s)) << "the program never reached the cafe\n" << log();
  EXPECT_TRUE(wait_for([&] { return setup_shown(); }, 60s)) << "no setup dialog\n" << log();
  keep_screenshot("admin-setup-offered.png");
  EXPECT_TRUE(client_->logged(std::string(kLocalAdminCheck))) << log();
  EXPECT_FALSE(attract_shown());
}

}  // namespace
}  // namespace quorvanta::ui
