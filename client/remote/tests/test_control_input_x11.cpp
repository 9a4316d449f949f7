// Control messages with the real input devices against a private Xvfb: a
// window of qv_test_input_window logs what reaches it. Nothing arrives while
// the session only views; in full control the input does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "quorvanta/remote/control_input.hpp"
#include "x11_test_support.hpp"

namespace {

namespace qr = quorvanta::remote;
namespace rm = quorvanta::types::remote_management;
namespace x11 = quorvanta::platform::x11_test;
using Msg = rm::RemoteControlMessage;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ControlInputX11, NothingArrivesUntilFullControl) {
  const auto dir = std::filesystem::temp_directory_path() / ("qv-control-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto log = dir / "input.log";
  x11::Xvfb xvfb;
  ASSERT_TRUE(xvfb.start("800x600x24"));
  pid_t window = x11::spawn({QV_INPUT_WINDOW_PROGRAM, xvfb.name, log.string()}, {});
  ASSERT_TRUE(x11::eventually([&] { return read_file(log) == "ready\n"; }));

  qr::InputDevices devices;
  devices.open_input = [name = xvfb.name] { return quorvanta::platform::open_x11_input_simulator(name); };
  devices.clipboard = quorvanta::platform::make_x11_clipboard(xvfb.name);
  qr::StreamShared shared{qr::RemoteStreamControl{}};
  const Msg input[] = {Msg(rm::control::PointerMove{0.25F, 0.5F}),
                       Msg(rm::control::PointerButton{rm::RemoteMouseButton::Left, true}),
                       Msg(rm::control::PointerButton{rm::RemoteMouseButton::Left, false}),
                       Msg(rm::control::PointerWheel{0, -120}),
                       Msg(rm::control::Key{"q", true}),
                       Msg(rm::control::Key{"q", false}),
                       Msg(Msg::SetClipboard{"copied"})};

  for (rm::RemoteMode mode : {rm::RemoteMode::ViewOnly, rm::RemoteMode::Thumbnail}) {
    qr::apply_control(shared, 1, Msg(Msg::SetMode{mode}), devices);
    for (const Msg& m : input) qr::apply_control(shared, 1, m, devices);
  }
  // A marker through the simulator itself: once it arrives, anything sent before it has too.
  auto direct = quorvanta::platform::open_x11_input_simulator(xvfb.name);
  ASSERT_TRUE(direct);
  ASSERT_TRUE((*direct)->move_pointer(1, 1));
  ASSERT_TRUE(x11::eventually([&] { return read_file(log).find("motion 1 1") != std::string::npos; }));
  EXPECT_EQ(read_file(log), "ready\nmotion 1 1\n");
  auto clipboard = devices.clipboard->read();
  ASSERT_TRUE(clipboard);
  EXPECT_FALSE(clipboard->has_value());

  qr::apply_control(shared, 1, Msg(Msg::SetMode{rm::RemoteMode::FullControl}), devices);
  for (const Msg& m : input) qr::apply_control(shared, 1, m, devices);
  const std::string expected =
      "ready\nmotion 1 1\nmotion 200 300\npress 1\nrelease 1\npress 4\nrelease 4\nkey down q\nkey up q\n";
  x11::eventually([&] { return read_file(log).size() >= expected.size(); });
  EXPECT_EQ(read_file(log), expected);
  clipboard = devices.clipboard->read();
  ASSERT_TRUE(clipboard);
  EXPECT_EQ(*clipboard, std::optional<std::string>("copied"));

  x11::stop(window);
  x11::stop(xvfb.pid);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace
