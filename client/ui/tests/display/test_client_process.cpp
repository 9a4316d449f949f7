// The real program, started as its own process on the X server of the test
// run (xvfb-run), with private XDG folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include "display_support.hpp"

namespace quorvanta::ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::XdgHome;
using testing::XServer;

class ClientProcess {
 public:
  ClientProcess(const XdgHome& home, fs::path log) : log_(std::move(log)) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if (text.rfind("XDG_", 0) == 0 || text.rfind("HOME=", 0) == 0 || text.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0 ||
          text.rfind("QUORVANTA_LOG=", 0) == 0 || text.rfind("NO_COLOR=", 0) == 0) {
        continue;
      }
      env.push_back(text);
    }
    for (const auto& [name, value] : home.variables()) env.push_back(name + "=" + value);
    // The lines these tests wait for are the webview layer's debug lines.
    env.push_back("QUORVANTA_LOG=info,webview=debug");
    env.push_back("NO_COLOR=1");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::string program = QV_CLIENT_BINARY;
    char* argv[] = {program.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ClientProcess() {
    if (pid_ > 0 && running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ClientProcess(const ClientProcess&) = delete;
  ClientProcess& operator=(const ClientProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  bool running() {
    if (exited_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return false;
    }
    return true;
  }
  std::optional<int> status() {
    running();
    return exited_ ? std::optional<int>(status_) : std::nullopt;
  }
  std::string log() const {
    std::ifstream in(log_);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }
  bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }

 private:
  fs::path log_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
};

class ClientProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X display: run under xvfb-run -a";
    ASSERT_TRUE(x.ok());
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
};

TEST_F(ClientProcessTest, StartsWithTheLockWindowCoveringTheScreen) {
  ClientProcess client(home, log_path("client.log"));
  ASSERT_TRUE(client.started());
  EXPECT_TRUE(wait_for_cover()) << client.log();
  // The page hears the engine's report and locks with its window commands.
  EXPECT_TRUE(testing::wait_for([&] { return client.logged("[kiosk] presentation options 0x3fa"); }, 30s))
      << client.log();
  EXPECT_TRUE(testing::wait_for([&] { return client.logged("[ipc] invoke reveal_window"); }, 10s)) << client.log();
  EXPECT_TRUE(client.logged("[ipc] invoke prepare_window"));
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
  const auto started = std::chrono::steady_clock::now();
  ClientProcess second(home, log_path("second.log"));
  EXPECT_TRUE(testing::wait_for([&] { return second.status().has_value(); }, 10s));
  EXPECT_EQ(second.status(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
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
