// Injected input and the clipboard against a private Xvfb: a window of
// qv_test_input_window logs what reaches it, and xclip reads and sets the
// clipboard from another program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "quorvanta/platform/remote_input.hpp"
#include "x11_test_support.hpp"

namespace quorvanta::platform {
namespace {

using namespace x11_test;  // NOLINT: the helpers of every X11 test

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a program to its end with its output in `out`.
int run_to_file(const std::vector<std::string>& args, const std::filesystem::path& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class RemoteInputX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("qv-input-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    ASSERT_TRUE(xvfb_.start("640x480x24"));
  }
  void TearDown() override {
    stop(window_);
    stop(xvfb_.pid);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // The window's log lines after "ready".
  std::vector<std::string> logged() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(dir_ / "input.log"));
    for (std::string line; std::getline(in, line);) {
      if (line != "ready") lines.push_back(line);
    }
    return lines;
  }
  // Waits until the log holds `lines` (and then checks it holds nothing else).
  void expect_logged(const std::vector<std::string>& lines) {
    eventually([&] { return logged().size() >= lines.size(); }, std::chrono::seconds(5));
    EXPECT_EQ(logged(), lines);
  }

  Xvfb xvfb_;
  pid_t window_ = 0;
  std::filesystem::path dir_;
};

TEST_F(RemoteInputX11, PointerButtonsWheelAndKeysArriveAsSent) {
  window_ = spawn({QV_INPUT_WINDOW_PROGRAM, xvfb_.name, (dir_ / "input.log").string()}, {});
  ASSERT_TRUE(eventually([&] { return read_file(dir_ / "input.log").find("ready") != std::string::npos; }));
  auto opened = open_x11_input_simulator(xvfb_.name);
  ASSERT_TRUE(opened) << opened.error();
  InputSimulator& input = **opened;
  auto size = input.display_size();
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (DisplaySize{640, 480}));

  ASSERT_TRUE(input.move_pointer(100, 50));
  ASSERT_TRUE(input.move_pointer(639, 479));
  expect_logged({"motion 100 50", "motion 639 479"});

  std::vector<std::string> expected = logged();
  for (auto [button, number] : {std::pair{PointerButtonId::Left, "1"}, std::pair{PointerButtonId::Middle, "2"},
                                std::pair{PointerButtonId::Right, "3"}}) {
    ASSERT_TRUE(input.button(button, true));
    ASSERT_TRUE(input.button(button, false));
    expected.push_back(std::string("press ") + number);
    expected.push_back(std::string("release ") + number);
  }
  // Down, up, right, left: buttons 5, 4, 7, 6, once per notch.
  ASSERT_TRUE(input.scroll(ScrollAxis::Vertical, 2));
  ASSERT_TRUE(input.scroll(ScrollAxis::Vertical, -1));
  ASSERT_TRUE(input.scroll(ScrollAxis::Horizontal, 1));
  ASSERT_TRUE(input.scroll(ScrollAxis::Horizontal, -1));
  for (const char* n : {"5", "5", "4", "7", "6"}) {
    expected.push_back(std::string("press ") + n);
    expected.push_back(std::string("release ") + n);
  }
  expect_logged(expected);

  // Text typed character by character, Shift added where the layout needs it.
  for (char32_t c : std::u32string(U"Hi !")) {
    ASSERT_TRUE(input.key(c, true));
    ASSERT_TRUE(input.key(c, false));
  }
  ASSERT_TRUE(input.key(NamedKey::Return, true));
  ASSERT_TRUE(input.key(NamedKey::Return, false));
  ASSERT_TRUE(input.key(NamedKey::Left, true));
  ASSERT_TRUE(input.key(NamedKey::Left, false));
  for (const char* line : {"key down Shift_L", "key down H", "key up H", "key up Shift_L", "key down i", "key up i",
                           "key down space", "key up space", "key down Shift_L", "key down exclam", "key up exclam",
                           "key up Shift_L", "key down Return", "key up Return", "key down Left", "key up Left"}) {
    expected.push_back(line);
  }
  expect_logged(expected);

  // Characters this keyboard cannot type are refused, not typed with another key.
  EXPECT_FALSE(input.key(char32_t{0x1F600}, true));
  EXPECT_FALSE(input.key(char32_t{0x0416}, true));  // Cyrillic Zhe, not on a US layout
  EXPECT_FALSE(input.key(char32_t{'\n'}, true));
  ASSERT_TRUE(input.key(char32_t{'z'}, true));
  ASSERT_TRUE(input.key(char32_t{'z'}, false));
  expected.push_back("key down z");
  expected.push_back("key up z");
  expect_logged(expected);
}

TEST_F(RemoteInputX11, ClipboardRoundTripWithXclip) {
  auto clipboard = make_x11_clipboard(xvfb_.name);
  auto empty = clipboard->read();
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_FALSE(empty->has_value());

  // Written here, pasted by xclip.
  const std::string text = "from the server \xc3\xbc\nline two";
  ASSERT_TRUE(clipboard->write(text));
  ASSERT_EQ(run_to_file({"xclip", "-display", xvfb_.name, "-selection", "clipboard", "-o"}, dir_ / "out.txt"), 0);
  EXPECT_EQ(read_file(dir_ / "out.txt"), text);
  auto own = clipboard->read();
  ASSERT_TRUE(own);
  EXPECT_EQ(*own, std::optional<std::string>(text));

  // Copied by xclip, read here.
  { std::ofstream(dir_ / "in.txt") << "from the desktop"; }
  pid_t owner = spawn(
      {"xclip", "-display", xvfb_.name, "-selection", "clipboard", "-quiet", "-i", (dir_ / "in.txt").string()}, {});
  EXPECT_TRUE(eventually([&] {
    auto got = clipboard->read();
    return got && *got == std::optional<std::string>("from the desktop");
  }));
  stop(owner);
}

}  // namespace
}  // namespace quorvanta::platform
