// The real program, started as its own process on the X server of the test
// run (xvfb-run), with private folders and a server address of the test's own.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include "client_process.hpp"
#include "quorvanta/test_support/unserved_port.hpp"

namespace quorvanta::ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::ClientProcess;
using testing::XdgHome;
using testing::XServer;

class ClientProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X display: run under xvfb-run -a";
    ASSERT_TRUE(x.ok());
    // No cafe here: the program is given an address of the test's own that
    // refuses it, so no server of the machine can answer for one.
    ASSERT_NE(no_cafe.port(), 0) << "no loopback port could be held";
    testing::write_first_start_config(home, no_cafe.port(), testing::kTestProtocolPassword);
  }
  // Waits until the program's window covers the whole screen.
  bool wait_for_cover() {
    const auto [width, height] = x.screen_size();
    return testing::wait_for(
        [&] {
          auto g = x.find_window("quorvanta-client");
          return g && g->x == 0 && g->y == 0 && g->width == width && g->height == height;
        },
        30s);
  }
  fs::path log_path(const char* name) const { return home.root.path() / name; }

  XdgHome home;
  XServer x;
  test_support::UnservedPort no_cafe;
};

TEST_F(ClientProcessTest, StartsWithTheLockWindowCoveringTheScreen) {
  ClientProcess client(home, log_path("client.log"), testing::kEngineDebugFilter);
  ASSERT_TRUE(client.started());
  EXPECT_TRUE(wait_for_cover()) << client.log();
  // On the test's address, not the default one.
  const std::string attempt = "Connecting: \"127.0.0.1\" (" + std::to_string(no_cafe.port()) + ")";
  EXPECT_TRUE(testing::wait_for([&] { return client.logged(attempt); }, 30s)) << client.log();
  // The page hears the engine's report and locks with its window commands.
  EXPECT_TRUE(testing::wait_for([&] { return client.logged("[kiosk] presentation options 0x3fa"); }, 30s))
      << client.log();
  EXPECT_TRUE(testing::wait_for([&] { return client.logged("[ipc] invoke reveal_window"); }, 10s)) << client.log();
  EXPECT_TRUE(client.logged("[ipc] invoke prepare_window"));
  {
    // The page's command is answered: the reply to that invocation's id goes back as a success.
    const std::string log = client.log();
    const std::string invoke = "[ipc] invoke reveal_window id=";
    const auto at = log.find(invoke);
    ASSERT_NE(at, std::string::npos);
    const std::string id =
        log.substr(at + invoke.size(), log.find_first_not_of("0123456789", at + invoke.size()) - (at + invoke.size()));
    EXPECT_TRUE(testing::wait_for([&] { return client.logged("[ipc] reply id=" + id + " ok=true"); }, 10s))
        << client.log();
  }
  EXPECT_TRUE(client.running());
  // Give the page a moment to draw its answer, then keep a picture of it.
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(testing::screenshot(fs::path(QV_ARTIFACT_DIR) / "lock-window.png"));

  const fs::path entry = home.root.path() / "XDG_CONFIG_HOME" / "autostart" / "quorvanta-client.desktop";
  std::ifstream in(entry);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find(std::string("Exec=\"") + QV_CLIENT_BINARY + "\"\n"), std::string::npos) << text.str();
}

TEST_F(ClientProcessTest, SecondLaunchEndsAtOnce) {
  ClientProcess first(home, log_path("first.log"));
  ASSERT_TRUE(wait_for_cover()) << first.log();
  // "At once": the second launch ends on its own, before it builds an
  // application. How long a sanitizer build takes to start on a busy machine
  // is no part of that (a 5 s bound failed there at 5.9 s), so the wait is
  // for the exit itself.
  ClientProcess second(home, log_path("second.log"));
  EXPECT_TRUE(testing::wait_for([&] { return second.status().has_value(); }, 60s));
  EXPECT_EQ(second.status(), 0);
  EXPECT_FALSE(second.logged("hardware acceleration")) << "the second launch built an application";
  EXPECT_TRUE(first.running());
}

TEST_F(ClientProcessTest, SigtermIsRefusedWhileLocked) {
  ClientProcess client(home, log_path("client.log"));
  ASSERT_TRUE(wait_for_cover()) << client.log();
  ASSERT_TRUE(testing::wait_for([&] { return client.logged("[kiosk] presentation options 0x3fa"); }, 30s))
      << client.log();
  EXPECT_TRUE(testing::wait_for([&] { return x.keyboard_grabbed_elsewhere(); }, 5s)) << "keyboard not grabbed";
  kill(client.pid(), SIGTERM);
  EXPECT_TRUE(testing::wait_for([&] { return client.logged("quit request refused"); }, 5s)) << client.log();
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(client.running());
}

}  // namespace
}  // namespace quorvanta::ui
