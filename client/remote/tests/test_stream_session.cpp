#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <thread>
#include <mutex>

#include "quorvanta/capture/annexb.hpp"
#include "quorvanta/remote/stream_session.hpp"
#include "quorvanta/test_support/media_receiver.hpp"

namespace qc = quorvanta::capture;
namespace qr = quorvanta::remote;
using quorvanta::Expected;
using quorvanta::unexpected;
using namespace std::chrono_literals;

namespace {

// A screen that changes every frame, delivered at once on every ask.
class PatternSource final : public qc::CaptureSource {
 public:
  // fail_after of -1 never fails, 0 fails on the first call, and N gives N frames before every
  // later call fails.
  PatternSource(std::uint32_t width, std::uint32_t height, int fail_after = -1)
      : width_(width), height_(height), fail_after_(fail_after) {}
  // Ignores the time limit and never returns an empty optional, so a frame is always ready when
  // asked for.
  Expected<std::optional<qc::BgraFrame>, std::string> next_frame(std::chrono::milliseconds) override {
    if (fail_after_ == 0) return unexpected(std::string("capture stream ended"));
    // Counts down only while positive, so a source built with -1 keeps its -1 and produces frames
    // forever.
    if (fail_after_ > 0) --fail_after_;
    qc::BgraFrame frame;
    frame.width = width_;
    frame.height = height_;
    frame.stride = std::size_t{width_} * 4;
    frame.data.resize(frame.stride * height_);
    for (std::size_t i = 0; i < frame.data.size(); i += 4) {
      // Blue depends on the pixel index and the frame number n_, so consecutive frames always
      // differ and the encoder has new content each time.
      frame.data[i] = static_cast<std::uint8_t>((i / 4 + n_ * 5) % 253);
      // Green steps once per band of eight rows. Red stays zero from the resize, and alpha is
      // opaque.
      frame.data[i + 1] = static_cast<std::uint8_t>(i / (frame.stride * 8));
      frame.data[i + 3] = 0xFF;
    }
    ++n_;
    return std::optional<qc::BgraFrame>{std::move(frame)};
  }
  std::string name() const override { return "pattern"; }

 private:
  std::uint32_t width_, height_;
  int fail_after_;
  std::uint32_t n_ = 0;
};

// The instants the stream announces to its capture, and when it polls for
// the frame of one.
struct PacingLog {
  // Both vectors are appended in call order, so element i of one pairs with element i of the other
  // in the pacing test.
  std::vector<std::chrono::steady_clock::time_point> announced, polled;
};

// Wraps another source, records the pacing calls the stream makes, and passes frame requests
// through to the wrapped source.
class LoggingSource final : public qc::CaptureSource {
 public:
  LoggingSource(qc::CaptureSourcePtr inner, PacingLog& log) : inner_(std::move(inner)), log_(log) {}
  Expected<std::optional<qc::BgraFrame>, std::string> next_frame(std::chrono::milliseconds limit) override {
    // Only zero-limit requests are logged as polls, so waits with a real timeout do not count as
    // polls.
    if (limit.count() == 0) log_.polled.push_back(std::chrono::steady_clock::now());
    return inner_->next_frame(limit);
  }
  std::string name() const override { return inner_->name(); }
  // Records the announced instant and does not forward it to the wrapped source.
  void align_to(std::chrono::steady_clock::time_point due) override { log_.announced.push_back(due); }

 private:
  qc::CaptureSourcePtr inner_;
  PacingLog& log_;
};

// An encoder that hands out access units of scripted sizes.
class SizedEncoder final : public qc::H264Encoder {
 public:
  explicit SizedEncoder(std::vector<std::size_t> sizes) : sizes_(std::move(sizes)) {}
  Expected<std::optional<qc::EncodedAu>, std::string> encode(const qc::BgraFrame&) override {
    // The index stops at the last entry, so the last size repeats forever. With {1200, 0, 1201},
    // the third and every later unit is 1201 bytes.
    const std::size_t size = sizes_[std::min(next_++, sizes_.size() - 1)];
    // A scripted size of 0 gives a present but empty unit, which tests how the stream handles
    // empty output.
    if (size == 0) return std::optional<qc::EncodedAu>{qc::EncodedAu{}};
    qc::EncodedAu unit;
    unit.data.assign(size, 0xAB);
    // Overwrites the first five bytes of the filler, so every non-zero size must be at least five.
    // Every non-empty unit is flagged as a keyframe.
    const std::uint8_t idr[] = {0, 0, 0, 1, 0x65};
    std::copy(std::begin(idr), std::end(idr), unit.data.begin());
    unit.keyframe = true;
    return std::optional<qc::EncodedAu>{std::move(unit)};
  }
  // Holds nothing back, so draining adds no units and keyframe requests and bitrate changes have
  // no effect on the output.
  Expected<std::vector<qc::EncodedAu>, std::string> drain() override { return std::vector<qc::EncodedAu>{}; }
  void force_keyframe() override {}
  bool set_bitrate(std::uint32_t) override { return true; }
  std::string name() const override { return "sized"; }

 private:
  std::vector<std::size_t> sizes_;
  std::size_t next_ = 0;
};

// Reads header fields as little-endian integers at fixed offsets, so each datagram it reads must
// be at least 28 bytes long.
struct Datagram {
  std::vector<std::uint8_t> bytes;
  std::uint16_t index() const { return static_cast<std::uint16_t>(bytes[24] | bytes[25] << 8); }
  std::uint16_t count() const { return static_cast<std::uint16_t>(bytes[26] | bytes[27] << 8); }
  std::uint32_t seq() const {
    return static_cast<std::uint32_t>(bytes[16] | bytes[17] << 8 | bytes[18] << 16 | bytes[19] << 24);
  }
  std::uint8_t kind() const { return bytes[5]; }
};

// Records datagrams; fails those whose ordinal (from 0) is scripted, and
// stops the stream after a number of whole access units.
class RecordingSender final : public qr::DatagramSender {
 public:
  // stop_after_units counts only units whose final chunk was recorded. Units cut short by a
  // failure do not count.
  RecordingSender(qr::StreamShared& shared, std::size_t stop_after_units) : shared_(shared), stop_after_(stop_after_units) {}
  Expected<void, qr::SendFailure> send(std::span<const std::uint8_t> datagram) override {
    // Failed attempts also take an ordinal, so fail_ indices count every call, not only successful
    // sends.
    const std::size_t ordinal = attempts_++;
    // The failure carries the refused_ flag, which the stream treats differently when counting
    // failures in RepeatedSendFailuresEndTheStream.
    if (fail_.contains(ordinal) || fail_all_) return unexpected(qr::SendFailure{"scripted", refused_});
    sent.push_back(Datagram{{datagram.begin(), datagram.end()}});
    // A unit ends when index + 1 equals count. For example, chunk 1 of 2 ends its unit and can
    // trigger the stop.
    if (sent.back().index() + 1 == sent.back().count() && ++units_ >= stop_after_) shared_.request_stop();
    return {};
  }
  // Public so each test can script failures before running the loop and inspect what was sent
  // afterwards.
  std::set<std::size_t> fail_;
  bool fail_all_ = false;
  bool refused_ = false;
  std::vector<Datagram> sent;
  std::size_t attempts_ = 0;

 private:
  qr::StreamShared& shared_;
  std::size_t stop_after_;
  std::size_t units_ = 0;
};

// Builds a preset with the given quality, frame rate and bitrate, then returns the control derived
// from it.
qr::RemoteStreamControl control(qr::RemoteQuality quality, std::uint16_t fps = 60, std::uint32_t kbps = 800) {
  qr::RemoteStreamPreset preset;
  preset.quality = quality;
  preset.max_fps = fps;
  preset.bitrate_kbps = kbps;
  return qr::RemoteStreamControl::from_preset(preset);
}

// A wait for frames that a sanitized encoder makes on a machine that may be busy;
// it is spent only when a test fails.
constexpr std::chrono::seconds kFramesWait{60};

// Pauses of 1 ms keep the retry and restart paths fast, and one encoder thread keeps encoding
// simple.
qr::StreamEnvironment quick_env() {
  qr::StreamEnvironment env;
  env.encoder_threads = 1;
  env.failure_pause = 1ms;
  env.restart_pause = 1ms;
  return env;
}

}  // namespace

// At 20 fps, the check below allows at most 19 non-key frames between keyframes.
TEST(StreamSession, FramesDecodeAtTheCappedSizeWithKeyframesInTime) {
  quorvanta::test_support::MediaReceiver receiver;
  auto shared = std::make_shared<qr::StreamShared>(control(qr::RemoteQuality::P480, 20));
  qr::StreamEnvironment env = quick_env();
  env.create_capture = [](std::optional<std::uint32_t>, bool, bool,
                          std::uint32_t) -> Expected<qc::CaptureSourcePtr, std::string> {
    // 961×721 is odd and larger than P480, so the stream must scale it to 640×480.
    return qc::CaptureSourcePtr(std::make_unique<PatternSource>(961, 721));  // odd, above the cap
  };
  auto stream = qr::RemoteStream::start("127.0.0.1", receiver.port(), 0xABCDEF0102ULL, shared, env);
  ASSERT_TRUE(receiver.wait_for_frames(45, kFramesWait));
  // Destroys the stream before reading the receiver, so no frames arrive while the checks run.
  stream.reset();

  const auto frames = receiver.frames();
  EXPECT_EQ(receiver.malformed(), 0U);
  // 1228 is the largest datagram: 1200 payload bytes plus the 28-byte header seen in
  // ChunkingAndEmptyUnits.
  EXPECT_LE(receiver.largest_datagram(), 1228U);
  std::size_t since_key = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto& f = frames[i];
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_EQ(f.seq, i);
    EXPECT_EQ(f.session_id, 0xABCDEF0102ULL);
    ASSERT_TRUE(f.decoded);
    EXPECT_EQ(f.width, 640);
    EXPECT_EQ(f.height, 480);
    EXPECT_EQ(f.kind == 1, f.key_picture);
    // since_key counts frames since the last keyframe; kind 1 resets it to zero.
    since_key = f.kind == 1 ? 0 : since_key + 1;
    EXPECT_LT(since_key, 20U) << "keyframes at most max_fps frames apart";
  }
  EXPECT_EQ(frames.front().kind, 1);
}

TEST(StreamSession, SettingsChangesRestartOrRetuneAndNumberingGoesOn) {
  quorvanta::test_support::MediaReceiver receiver;
  auto shared = std::make_shared<qr::StreamShared>(control(qr::RemoteQuality::P480, 30));
  // Counting factory calls shows whether a settings change rebuilt the pipeline or tuned it in
  // place.
  std::atomic<int> captures{0};
  std::atomic<int> encoders{0};
  qr::StreamEnvironment env = quick_env();
  std::atomic<bool> pointer_shown{false};
  std::atomic<bool> pointer_highlighted{false};
  env.create_capture = [&](std::optional<std::uint32_t>, bool show_cursor, bool cursor_highlight,
                           std::uint32_t) -> Expected<qc::CaptureSourcePtr, std::string> {
    ++captures;
    pointer_shown = show_cursor;
    pointer_highlighted = cursor_highlight;
    return qc::CaptureSourcePtr(std::make_unique<PatternSource>(640, 480));
  };
  env.create_encoder = [&](const qc::EncoderSettings& s) {
    ++encoders;
    return qc::create_encoder(s);
  };
  auto stream = qr::RemoteStream::start("127.0.0.1", receiver.port(), 7, shared, env);
  ASSERT_TRUE(receiver.wait_for_frames(5, kFramesWait));

  // The bit rate alone is changed in place.
  ASSERT_TRUE(shared->control.update([](qr::RemoteStreamControl& c) { c.bitrate_kbps = 1500; }));
  // After a bitrate-only change, five more frames arrive and each factory has still run only once.
  ASSERT_TRUE(receiver.wait_for_frames(receiver.frames().size() + 5, kFramesWait));
  EXPECT_EQ(captures.load(), 1);
  EXPECT_EQ(encoders.load(), 1);

  // A keyframe request: the next unit is a keyframe.
  const std::size_t before_request = receiver.frames().size();
  // The flag is set twice before any frame can consume it, so both requests should produce a
  // single keyframe.
  shared->keyframe_request = true;
  shared->keyframe_request = true;
  ASSERT_TRUE(receiver.wait_for_frames(before_request + 8, kFramesWait));
  {
    const auto frames = receiver.frames();
    std::size_t keys = 0;
    for (std::size_t i = before_request; i < frames.size(); ++i) keys += frames[i].kind == 1 ? 1 : 0;
    EXPECT_GE(keys, 1U);
    EXPECT_LE(keys, 2U) << "two requests between frames force one keyframe (plus at most the periodic one)";
  }

  // The cursor choice restarts the pipeline, whose capture draws the pointer
  // as asked; numbering continues.
  EXPECT_FALSE(pointer_shown.load());
  EXPECT_FALSE(pointer_highlighted.load());
  // Cursor settings reach only the capture factory, so changing them forces a new capture and a
  // new encoder.
  ASSERT_TRUE(shared->control.update([](qr::RemoteStreamControl& c) {
    c.show_cursor = true;
    c.cursor_highlight = true;
  }));
  const std::size_t before_restart = receiver.frames().size();
  ASSERT_TRUE(receiver.wait_for_frames(before_restart + 10, kFramesWait));
  stream.reset();
  EXPECT_EQ(captures.load(), 2);
  EXPECT_EQ(encoders.load(), 2);
  EXPECT_TRUE(pointer_shown.load());
  EXPECT_TRUE(pointer_highlighted.load());
  const auto frames = receiver.frames();
  // Sequence numbers must run from 0 without gaps across the restart, so the restarted pipeline
  // continues the old numbering.
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].seq, i) << "no gap, no repeat";
  bool keyframe_after_restart = false;
  for (std::size_t i = before_restart; i < frames.size(); ++i) keyframe_after_restart |= frames[i].kind == 1;
  EXPECT_TRUE(keyframe_after_restart);
  for (const auto& f : frames) EXPECT_TRUE(f.decoded) << f.seq;
}

// The sender fails the eighth send attempt, and the loop stops after 12 whole units.
TEST(StreamSession, AUnitThatDidNotGoOutWholeIsFollowedByAKeyframe) {
  qr::StreamShared shared(control(qr::RemoteQuality::P480, 60));
  RecordingSender sender(shared, 12);
  sender.fail_.insert(7);  // somewhere in the stream's first units
  auto config = qr::derive_encoder_config(*shared.control.get());
  qr::StreamEnvironment env = quick_env();
  auto ran = qr::run_native_encode_loop(std::make_unique<PatternSource>(320, 240), config, sender, 1, shared, env);
  ASSERT_TRUE(ran) << ran.error();
  // The loop succeeds with false here, and does the same when sending fails repeatedly in
  // RepeatedSendFailuresEndTheStream.
  EXPECT_FALSE(*ran);
  // The failed datagram's unit is dropped; the unit after it is a keyframe.
  ASSERT_GE(sender.sent.size(), 8U);
  // Finds the sequence number of the unit lost to the failed send, or 0 when none can be found.
  const std::uint32_t dropped_seq = [&] {
    for (std::size_t i = 1; i < sender.sent.size(); ++i) {
      // Returns the first datagram that starts a new sequence number at a non-zero chunk index.
      if (sender.sent[i].seq() != sender.sent[i - 1].seq() && sender.sent[i].index() != 0) return sender.sent[i].seq();
    }
    // No partial unit left behind: the failed one was the first chunk of its unit.
    for (std::size_t i = 1; i < sender.sent.size(); ++i) {
      // A jump of more than one between neighbouring sequence numbers means the skipped number
      // belongs to the dropped unit.
      if (sender.sent[i].seq() > sender.sent[i - 1].seq() + 1) return sender.sent[i - 1].seq() + 1;
    }
    return std::uint32_t{0};
  }();
  // 0 also means nothing was found, and the first unit always goes out, so 0 cannot be the dropped
  // unit.
  ASSERT_NE(dropped_seq, 0U);
  for (const auto& d : sender.sent) {
    // Every datagram of the unit right after the dropped one must carry kind 1.
    if (d.seq() == dropped_seq + 1) {
      EXPECT_EQ(d.kind(), 1) << "unit " << d.seq() << " after the dropped one";
    }
  }
  EXPECT_EQ(sender.sent.front().kind(), 1);
}

// At 50 fps, one frame interval is 20 ms.
TEST(StreamSession, TheCaptureLearnsEachInstantTheStreamTakesAFrame) {
  qr::StreamShared shared(control(qr::RemoteQuality::P480, 50));
  RecordingSender sender(shared, 8);
  auto config = qr::derive_encoder_config(*shared.control.get());
  qr::StreamEnvironment env = quick_env();
  // The fixed 100-byte encoder keeps encoding time out of the pacing being measured.
  env.create_encoder = [](const qc::EncoderSettings&) -> Expected<qc::H264EncoderPtr, std::string> {
    return qc::H264EncoderPtr(std::make_unique<SizedEncoder>(std::vector<std::size_t>{100}));
  };
  PacingLog log;
  auto ran = qr::run_native_encode_loop(std::make_unique<LoggingSource>(std::make_unique<PatternSource>(64, 48), log),
                                        config, sender, 1, shared, env);
  ASSERT_TRUE(ran) << ran.error();
  // Each poll at a due instant first announces the next instant; the next
  // poll comes once that instant has come.
  ASSERT_EQ(log.announced.size(), log.polled.size());
  // The loop stops after eight whole units, so at least eight polls happened.
  ASSERT_GE(log.polled.size(), 8U);
  for (std::size_t i = 1; i < log.polled.size(); ++i) {
    SCOPED_TRACE("instant " + std::to_string(i));
    // Each poll comes no earlier than the instant announced at the poll before it.
    EXPECT_GE(log.polled[i], log.announced[i - 1]);
    EXPECT_GE(log.announced[i] - log.announced[i - 1], 20ms) << "one frame interval apart at least";
  }
}

// With sizes {1200, 0, 1201}, the 1200-byte unit fits one datagram; the empty unit sends nothing;
// 1201 bytes split into 1200 and 1.
TEST(StreamSession, ChunkingAndEmptyUnits) {
  qr::StreamShared shared(control(qr::RemoteQuality::P480, 60));
  RecordingSender sender(shared, 2);
  auto config = qr::derive_encoder_config(*shared.control.get());
  qr::StreamEnvironment env = quick_env();
  // A fixed clock makes the time field in the header predictable.
  env.unix_millis = [] { return 123456U; };
  env.create_encoder = [](const qc::EncoderSettings&) -> Expected<qc::H264EncoderPtr, std::string> {
    return qc::H264EncoderPtr(std::make_unique<SizedEncoder>(std::vector<std::size_t>{1200, 0, 1201}));
  };
  auto ran = qr::run_native_encode_loop(std::make_unique<PatternSource>(64, 48), config, sender, 9, shared, env);
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_EQ(sender.sent.size(), 3U);
  // 1200 payload bytes plus 28 header bytes make 1228.
  EXPECT_EQ(sender.sent[0].bytes.size(), 1228U);
  EXPECT_EQ(sender.sent[0].count(), 1);
  EXPECT_EQ(sender.sent[0].seq(), 0U);
  // The empty unit sent nothing and took no number.
  EXPECT_EQ(sender.sent[1].bytes.size(), 1228U);
  // The single byte left over from 1201, plus the 28-byte header, makes 29.
  EXPECT_EQ(sender.sent[2].bytes.size(), 29U);
  for (int i = 1; i <= 2; ++i) {
    // Both chunks carry sequence 1: the empty unit took no number, so the 1201-byte unit follows
    // unit 0 directly.
    EXPECT_EQ(sender.sent[i].seq(), 1U);
    EXPECT_EQ(sender.sent[i].count(), 2);
    EXPECT_EQ(sender.sent[i].index(), i - 1);
    // Bytes 20 to 23 hold 123456 as a little-endian value, 0x0001E240.
    EXPECT_TRUE(std::equal(sender.sent[i].bytes.begin() + 20, sender.sent[i].bytes.begin() + 24,
                           std::begin({std::uint8_t{0x40}, std::uint8_t{0xE2}, std::uint8_t{0x01}, std::uint8_t{0}})));
  }
  // Two units carried a number, so the shared counter ends at 2.
  EXPECT_EQ(shared.frame_counter.load(), 2U);
}

TEST(StreamSession, RepeatedSendFailuresEndTheStream) {
  struct Case {
    bool refused;
    std::size_t attempts;
  };
  // Refused sends end the stream after 15 failed units in a row, and other failures after 40.
  for (const Case c : {Case{true, 15}, Case{false, 40}}) {
    qr::StreamShared shared(control(qr::RemoteQuality::P480, 60));
    // A stop threshold of 1000 is never reached, so only the failure limit can end these runs.
    RecordingSender sender(shared, 1000);
    sender.fail_all_ = true;
    sender.refused_ = c.refused;
    auto config = qr::derive_encoder_config(*shared.control.get());
    qr::StreamEnvironment env = quick_env();
    env.create_encoder = [](const qc::EncoderSettings&) -> Expected<qc::H264EncoderPtr, std::string> {
      return qc::H264EncoderPtr(std::make_unique<SizedEncoder>(std::vector<std::size_t>{3000}));
    };
    auto ran = qr::run_native_encode_loop(std::make_unique<PatternSource>(64, 48), config, sender, 1, shared, env);
    ASSERT_TRUE(ran);
    EXPECT_FALSE(*ran);
    EXPECT_TRUE(shared.stop.load());
    // A 3000-byte unit spans three datagrams, but each failed unit costs only one attempt, because
    // its remaining chunks are never sent.
    EXPECT_EQ(sender.attempts_, c.attempts) << "one attempt per unit; the rest of a unit is dropped";
  }
  // A unit that goes out whole in between resets the count.
  qr::StreamShared shared(control(qr::RemoteQuality::P480, 60));
  RecordingSender sender(shared, 1000);
  sender.refused_ = true;
  // Attempts 0 to 9 fail, attempt 10 succeeds, and attempts 11 to 199 fail. Ordinal 40 is never
  // reached.
  for (std::size_t i = 0; i < 40; ++i) {
    if (i != 10) sender.fail_.insert(i);
  }
  for (std::size_t i = 41; i < 200; ++i) sender.fail_.insert(i);
  auto config = qr::derive_encoder_config(*shared.control.get());
  qr::StreamEnvironment env = quick_env();
  env.create_encoder = [](const qc::EncoderSettings&) -> Expected<qc::H264EncoderPtr, std::string> {
    return qc::H264EncoderPtr(std::make_unique<SizedEncoder>(std::vector<std::size_t>{100}));
  };
  auto ran = qr::run_native_encode_loop(std::make_unique<PatternSource>(64, 48), config, sender, 1, shared, env);
  ASSERT_TRUE(ran);
  // After the success at attempt 10 the count starts over, so 15 more refusals at attempts 11 to
  // 25 end the stream: 26 attempts in all.
  EXPECT_EQ(sender.attempts_, 26U);  // 10 failures, one success, then 15 refusals
}

// Each case runs the native stream through failures until it gives up, and checks the final error
// text and that the capture factory ran three times.
TEST(StreamSession, RetryRules) {
  struct Case {
    const char* name;
    int capture_failures;       // before captures succeed
    int frames_before_failure;  // of each capture source; -1: never fails
    std::string error_prefix;
  };
  // Capture failures and encode-loop failures appear to share one count: two of one plus one of
  // the other still end after three captures.
  const Case cases[] = {
      {"capture fails three times", 3, -1, "native capture init failed: no display"},
      {"two capture failures, then a quick loop failure", 2, 1, "native encode loop failed repeatedly: capture stream ended"},
      {"quick loop failures", 0, 1, "native encode loop failed repeatedly: capture stream ended"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qr::StreamShared shared(control(qr::RemoteQuality::P480, 60));
    RecordingSender sender(shared, 1000);
    // The post-decrement in the factory lets the first capture_failures calls fail and every later
    // call succeed.
    int failures_left = c.capture_failures;
    int captures = 0;
    qr::StreamEnvironment env = quick_env();
    env.create_capture = [&](std::optional<std::uint32_t>, bool, bool,
                             std::uint32_t) -> Expected<qc::CaptureSourcePtr, std::string> {
      ++captures;
      // The factory's error text is used in the returned error, after the "native capture init
      // failed: " prefix.
      if (failures_left-- > 0) return unexpected(std::string("no display"));
      return qc::CaptureSourcePtr(std::make_unique<PatternSource>(64, 48, c.frames_before_failure));
    };
    auto ended = qr::run_native_stream(sender, 1, shared, env);
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), c.error_prefix);
    // Three capture attempts in every case, whether the failures came from the factory or from the
    // source ending after one frame.
    EXPECT_EQ(captures, 3);
  }
}

// The first stream sends to a port that nothing listens on. The second stream is stopped by hand
// and must send nothing afterwards.
TEST(StreamSession, StopEndsTheStreamAndAClosedPortIsNoCrash) {
  auto shared = std::make_shared<qr::StreamShared>(control(qr::RemoteQuality::P480, 60));
  qr::StreamEnvironment env = quick_env();
  env.create_capture = [](std::optional<std::uint32_t>, bool, bool,
                          std::uint32_t) -> Expected<qc::CaptureSourcePtr, std::string> {
    // Keyframes of this size take several datagrams.
    return qc::CaptureSourcePtr(std::make_unique<PatternSource>(640, 480));
  };
  // A receiver is created and destroyed just to get a port that no longer has a listener.
  std::uint16_t closed_port = 0;
  {
    quorvanta::test_support::MediaReceiver gone;
    closed_port = gone.port();
  }
  auto stream = qr::RemoteStream::start("127.0.0.1", closed_port, 3, shared, env);
  // The closed port refuses: the stream stops itself after the limit.
  for (int i = 0; i < 400 && !stream->finished(); ++i) std::this_thread::sleep_for(25ms);
  // Waits up to 400 × 25 ms, that is 10 s, for refused sends to end the stream on their own.
  EXPECT_TRUE(stream->finished());
  EXPECT_TRUE(shared->stop.load());

  auto second = std::make_shared<qr::StreamShared>(control(qr::RemoteQuality::P480, 60));
  quorvanta::test_support::MediaReceiver receiver;
  auto running = qr::RemoteStream::start("127.0.0.1", receiver.port(), 4, second, env);
  ASSERT_TRUE(receiver.wait_for_frames(2, kFramesWait));
  // stop() is called first, and reset() then destroys the stream, which also waits for its thread.
  running->stop();
  running.reset();  // joins
  // Datagrams sent before the stop may still be on their way through the receiver's socket on a
  // loaded machine: let them land before counting.
  std::this_thread::sleep_for(300ms);
  const std::size_t after_stop = receiver.frames().size();
  // No further frame may arrive after the stream has stopped and the earlier datagrams have
  // landed.
  EXPECT_FALSE(receiver.wait_for_frames(after_stop + 1, 300ms));
}
