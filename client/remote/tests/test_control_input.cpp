// Control messages on a running stream: the settings they store, the
// keyframe request, and the input they inject (through the recording fakes)
// only in full control.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quorvanta/platform/fake_remote_input.hpp"
#include "quorvanta/remote/control_input.hpp"

namespace {

namespace qr = quorvanta::remote;
namespace rm = quorvanta::types::remote_management;
namespace pf = quorvanta::platform::fakes;
using Msg = rm::RemoteControlMessage;
using quorvanta::platform::NamedKey;

class ControlInputTest : public ::testing::Test {
 protected:
  ControlInputTest() {
    devices_.open_input = [log = log_] { return pf::open_fake_input(log); };
    devices_.clipboard = std::make_shared<pf::FakeClipboard>(log_);
  }
  void apply(const Msg& m) { qr::apply_control(shared_, 7, m, devices_); }
  qr::RemoteStreamControl control() const { return *shared_.control.get(); }
  void full_control() {
    apply(Msg(Msg::SetMode{rm::RemoteMode::FullControl}));
    log_->taken();
  }

  std::shared_ptr<pf::InputLog> log_ = std::make_shared<pf::InputLog>();
  qr::InputDevices devices_;
  qr::StreamShared shared_{qr::RemoteStreamControl{}};
};

TEST_F(ControlInputTest, SettingsAreStoredWithinTheirLimits) {
  struct Case {
    const char* what;
    Msg message;
    bool (*holds)(const qr::RemoteStreamControl&);
  };
  const Case cases[] = {
      {"fps 0 stores 1", Msg(Msg::SetMaxFps{0}), [](const qr::RemoteStreamControl& c) { return c.max_fps == 1; }},
      {"fps 500 stores 60", Msg(Msg::SetMaxFps{500}), [](const qr::RemoteStreamControl& c) { return c.max_fps == 60; }},
      {"fps 24", Msg(Msg::SetMaxFps{24}), [](const qr::RemoteStreamControl& c) { return c.max_fps == 24; }},
      {"kbps 1 stores 350", Msg(Msg::SetBitrateKbps{1}),
       [](const qr::RemoteStreamControl& c) { return c.bitrate_kbps == 350; }},
      {"kbps 100000 stores 25000", Msg(Msg::SetBitrateKbps{100000}),
       [](const qr::RemoteStreamControl& c) { return c.bitrate_kbps == 25000; }},
      {"quality Auto: effective P1080", Msg(Msg::SetQuality{rm::RemoteQuality::Auto}),
       [](const qr::RemoteStreamControl& c) {
         return c.quality == rm::RemoteQuality::Auto && c.effective_quality == rm::RemoteQuality::P1080;
       }},
      {"quality P720", Msg(Msg::SetQuality{rm::RemoteQuality::P720}),
       [](const qr::RemoteStreamControl& c) {
         return c.quality == rm::RemoteQuality::P720 && c.effective_quality == rm::RemoteQuality::P720;
       }},
      {"mode Thumbnail", Msg(Msg::SetMode{rm::RemoteMode::Thumbnail}),
       [](const qr::RemoteStreamControl& c) { return c.mode == rm::RemoteMode::Thumbnail; }},
      {"auto quality", Msg(Msg::SetAutoQuality{true}), [](const qr::RemoteStreamControl& c) { return c.auto_quality; }},
      {"auto bitrate", Msg(Msg::SetAutoBitrate{true}), [](const qr::RemoteStreamControl& c) { return c.auto_bitrate; }},
      {"show cursor", Msg(Msg::SetShowCursor{true}), [](const qr::RemoteStreamControl& c) { return c.show_cursor; }},
      {"cursor highlight", Msg(Msg::SetCursorHighlight{true}),
       [](const qr::RemoteStreamControl& c) { return c.cursor_highlight; }},
  };
  for (const Case& c : cases) {
    apply(c.message);
    EXPECT_TRUE(c.holds(control())) << c.what;
  }
  // Recording, Ping and StopSession leave the settings and the input alone.
  const qr::RemoteStreamControl before = control();
  for (const Msg& m :
       {Msg(Msg::StartRecording{}), Msg(Msg::StopRecording{}), Msg(Msg::Ping{}), Msg(Msg::StopSession{})}) {
    apply(m);
  }
  EXPECT_EQ(qr::derive_encoder_config(control()), qr::derive_encoder_config(before));
  EXPECT_FALSE(shared_.keyframe_request.load());
  EXPECT_TRUE(log_->taken().empty());
}

TEST_F(ControlInputTest, TwoKeyframeRequestsMakeOneRequest) {
  apply(Msg(Msg::RequestKeyframe{}));
  apply(Msg(Msg::RequestKeyframe{}));
  EXPECT_TRUE(shared_.keyframe_request.exchange(false));
  EXPECT_FALSE(shared_.keyframe_request.exchange(false));
}

TEST_F(ControlInputTest, InputAndClipboardOnlyInFullControl) {
  const Msg input[] = {
      Msg(rm::control::PointerMove{0.5F, 0.5F}), Msg(rm::control::PointerButton{rm::RemoteMouseButton::Left, true}),
      Msg(rm::control::PointerWheel{0, 120}), Msg(rm::control::Key{"a", true}), Msg(Msg::SetClipboard{"secret"})};
  for (rm::RemoteMode mode : {rm::RemoteMode::ViewOnly, rm::RemoteMode::Thumbnail}) {
    apply(Msg(Msg::SetMode{mode}));
    for (const Msg& m : input) apply(m);
    EXPECT_TRUE(log_->taken().empty()) << quorvanta::types::enum_name(mode);
    EXPECT_EQ(log_->opened, 0);
  }
  full_control();
  for (const Msg& m : input) apply(m);
  EXPECT_EQ(log_->taken(), (std::vector<std::string>{"move 720 450", "button Left down", "scroll v 1",
                                                     "key U+0061 down", "clipboard secret"}));
  // Each input message opens its own connection.
  EXPECT_EQ(log_->opened, 4);
}

TEST_F(ControlInputTest, PointerMovesScaleClampAndRound) {
  full_control();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float x, y;
    const char* line;
  };
  const Case cases[] = {
      {0.5F, 0.5F, "move 720 450"}, {-0.2F, 1.7F, "move 0 900"},    {nan, 0.25F, "move 0 225"},
      {1.0F, 0.0F, "move 1440 0"},  {0.0003472F, 0.0F, "move 0 0"}, {0.00035F, 0.0F, "move 1 0"},
  };
  for (const Case& c : cases) {
    apply(Msg(rm::control::PointerMove{c.x, c.y}));
    EXPECT_EQ(log_->taken(), std::vector<std::string>{c.line}) << c.line;
  }
  // A display wider than a pointer coordinate holds: the far edge is the widest coordinate, never a negative one.
  constexpr std::int32_t widest = std::numeric_limits<std::int32_t>::max();
  EXPECT_EQ(qr::scale_coordinate(1.0F, std::numeric_limits<std::uint32_t>::max()), widest);
  EXPECT_EQ(qr::scale_coordinate(0.75F, 0xffffffffU), widest);
  EXPECT_EQ(qr::scale_coordinate(0.75F, 0x80000000U), 0x60000000);
  EXPECT_EQ(qr::scale_coordinate(0.25F, 0x80000000U), 0x20000000);
  EXPECT_EQ(qr::scale_coordinate(1.0F, 0), 0);
  log_->fail_size = true;
  apply(Msg(rm::control::PointerMove{0.5F, 0.5F}));
  EXPECT_TRUE(log_->taken().empty());
}

TEST_F(ControlInputTest, WheelNotchesAndButtons) {
  struct Case {
    std::int32_t delta;
    std::int32_t notches;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{30, 1}, Case{120, 1}, Case{239, 1}, Case{240, 2}, Case{-1, -1},
                        Case{-360, -3}, Case{std::numeric_limits<std::int32_t>::min(), -17895697}}) {
    EXPECT_EQ(qr::wheel_notches(c.delta), c.notches) << c.delta;
  }
  full_control();
  apply(Msg(rm::control::PointerWheel{-240, 0}));
  apply(Msg(rm::control::PointerWheel{0, 0}));
  apply(Msg(rm::control::PointerWheel{120, -30}));
  apply(Msg(rm::control::PointerButton{rm::RemoteMouseButton::Right, true}));
  apply(Msg(rm::control::PointerButton{rm::RemoteMouseButton::Middle, false}));
  EXPECT_EQ(log_->taken(), (std::vector<std::string>{"scroll h -2", "scroll v -1", "scroll h 1", "button Right down",
                                                     "button Middle up"}));
  // A failed vertical scroll skips the horizontal one.
  log_->fail_scroll = true;
  apply(Msg(rm::control::PointerWheel{120, 120}));
  EXPECT_EQ(log_->taken(), std::vector<std::string>{"scroll v 1"});
}

TEST_F(ControlInputTest, KeysMapByTheirExactNamesAndUnknownOnesAreDropped) {
  struct Case {
    const char* text;
    std::optional<quorvanta::platform::KeyInput> key;
  };
  const Case cases[] = {
      {"a", char32_t{'a'}},
      {"A", char32_t{'A'}},
      {" ", char32_t{' '}},
      {"\xc3\xa9", char32_t{0xe9}},
      {"\xe2\x82\xac", char32_t{0x20ac}},
      {"\xf0\x9f\x98\x80", char32_t{0x1f600}},
      {"Enter", NamedKey::Return},
      {"Shift", NamedKey::Shift},
      {"Escape", NamedKey::Escape},
      {"ArrowUp", NamedKey::Up},
      {"ArrowDown", NamedKey::Down},
      {"ArrowLeft", NamedKey::Left},
      {"ArrowRight", NamedKey::Right},
      {"Control", NamedKey::Control},
      {"Backspace", NamedKey::Backspace},
      {"Meta", NamedKey::Meta},
      {"Tab", NamedKey::Tab},
      {"Alt", NamedKey::Alt},
      {"", std::nullopt},
      {"enter", std::nullopt},
      {"Space", std::nullopt},
      {"Delete", std::nullopt},
      {"F1", std::nullopt},
      {"ab", std::nullopt},
      {"\xc3", std::nullopt},
      {"\xc0\x80", std::nullopt},
      {"\xed\xa0\x80", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(qr::key_of(c.text), c.key) << c.text;

  full_control();
  apply(Msg(rm::control::Key{"Enter", true}));
  apply(Msg(rm::control::Key{"Enter", false}));
  apply(Msg(rm::control::Key{"\xc3\xa9", true}));
  apply(Msg(rm::control::Key{"Space", true}));
  apply(Msg(rm::control::Key{"", true}));
  EXPECT_EQ(log_->taken(), (std::vector<std::string>{"key Return down", "key Return up", "key U+00E9 down"}));
  EXPECT_EQ(log_->opened, 3);  // an unknown key opens nothing
}

TEST_F(ControlInputTest, FailuresEndTheMessageQuietly) {
  full_control();
  log_->fail_open = true;
  apply(Msg(rm::control::PointerMove{0.5F, 0.5F}));
  apply(Msg(rm::control::Key{"a", true}));
  log_->fail_open = false;
  log_->fail_clipboard = true;
  apply(Msg(Msg::SetClipboard{"x"}));
  EXPECT_TRUE(log_->taken().empty());
  // Without a clipboard writer the text is dropped.
  devices_.clipboard = nullptr;
  log_->fail_clipboard = false;
  apply(Msg(Msg::SetClipboard{"y"}));
  EXPECT_TRUE(log_->taken().empty());
}

}  // namespace
