/*
 * Unit tests for the capture engine: Annex-B NAL helpers, frame geometry and scaling, the x264
 * encoder's size clamping and keyframes, the threaded grabber source with its pointer overlay and
 * pooled buffers, FramePool's reuse and eviction, and GrabSchedule's timing. Helper frames fill
 * row padding with 0xEE so that any read of padding shows up. The grabber tests run the platform's
 * fake grabber and wait with generous timeouts, so a slow machine does not make them fail.
 */
#include <gtest/gtest.h>

#include <thread>

#include "quorvanta/capture/annexb.hpp"
#include "quorvanta/capture/capture_source.hpp"
#include "quorvanta/capture/frame_pool.hpp"
#include "quorvanta/capture/grab_schedule.hpp"
#include "quorvanta/capture/h264_encoder.hpp"
#include "quorvanta/capture/scale.hpp"
#include "quorvanta/platform/pointer.hpp"
#include "quorvanta/platform/screen_grabber.hpp"

namespace qc = quorvanta::capture;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Pixels are written in memory order B, G, R, A with alpha 0xFF; padding past width * 4 keeps
// 0xEE.
qc::BgraFrame solid(std::uint32_t width, std::uint32_t height, std::uint8_t b, std::uint8_t g, std::uint8_t r,
                    std::size_t padding = 0) {
  qc::BgraFrame frame;
  frame.width = width;
  frame.height = height;
  frame.stride = std::size_t{width} * 4 + padding;
  frame.data.assign(frame.stride * height, 0xEE);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      std::uint8_t* p = frame.data.data() + y * frame.stride + x * 4;
      p[0] = b;
      p[1] = g;
      p[2] = r;
      p[3] = 0xFF;
    }
  }
  return frame;
}

// A picture that changes from frame to frame, so the encoder has work to do.
qc::BgraFrame moving(std::uint32_t width, std::uint32_t height, std::uint32_t n) {
  qc::BgraFrame frame = solid(width, height, 0, 0, 0);
  for (std::size_t i = 0; i < frame.data.size(); i += 4) {
    // Blue and green change with the pixel index and with n, so no two frames are alike.
    frame.data[i] = static_cast<std::uint8_t>((i / 4 + n * 7) % 251);
    frame.data[i + 1] = static_cast<std::uint8_t>((i / 64 + n) % 199);
  }
  return frame;
}

std::vector<std::uint8_t> nal_types(const Bytes& unit) {
  std::vector<std::uint8_t> types;
  // Types in the order collect_nal_starts finds them.
  for (const auto& nal : qc::collect_nal_starts(unit)) types.push_back(nal.type);
  return types;
}

}  // namespace

TEST(AnnexB, IdrDetection) {
  struct Case {
    Bytes bytes;
    bool idr;
  };
  // The NAL type is the low five bits of the byte after a start code: 0x65 gives 5, an IDR slice;
  // 0x41 gives 1; 0x67 and 0x68 are SPS and PPS. A start code with nothing after it, or bytes
  // without any start code, count as no IDR.
  const Case cases[] = {
      {{0, 0, 1, 0x65, 0x88}, true},
      {{0, 0, 0, 1, 0x41, 0x9A}, false},
      {{0, 0, 1}, false},
      {{0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0, 0, 0, 1, 0x65, 0x11}, true},
      {{0, 0, 0, 1}, false},  // a start code that ends the data
      {{1, 2, 3, 4, 0x65}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(qc::annexb_has_idr(c.bytes), c.idr) << ::testing::PrintToString(c.bytes);
}

TEST(AnnexB, NalStartsPreferTheLongStartCode) {
  const Bytes bytes{0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB, 0, 0, 0, 1, 0x65, 0xCC};
  // The last value of each entry is the NAL type (0x67 gives 7, 0x68 gives 8, 0x65 gives 5);
  // entries begin at 0, 6 and 11, where the four-byte codes at 0 and 11 are taken whole rather
  // than as three-byte codes one byte later.
  const std::vector<qc::NalStart> expected{{0, 4, 7}, {6, 3, 8}, {11, 4, 5}};
  EXPECT_EQ(qc::collect_nal_starts(bytes), expected);
}

TEST(AnnexB, LengthPrefixedToStartCodes) {
  struct Case {
    Bytes in;
    std::size_t prefix;
    Bytes out;
  };
  // Each length prefix becomes a four-byte start code. A length that runs past the end, or a zero
  // length, stops the conversion but keeps the NALs already converted; a prefix size of 0 or input
  // shorter than one prefix yields nothing.
  const Case cases[] = {
      {{0, 0, 0, 2, 0x65, 0x88, 0, 0, 0, 1, 0x41}, 4, {0, 0, 0, 1, 0x65, 0x88, 0, 0, 0, 1, 0x41}},
      {{0, 0, 0, 2, 0x65, 0x88, 0, 0, 0, 9, 0x41}, 4, {0, 0, 0, 1, 0x65, 0x88}},  // runs past the end: stop
      {{0, 2, 0x65, 0x88, 0, 0, 0x41}, 2, {0, 0, 0, 1, 0x65, 0x88}},             // zero length: stop
      {{0, 0, 0, 2, 0x65, 0x88}, 0, {}},
      {{0, 2, 0x65}, 4, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(qc::avcc_to_annexb(c.in, c.prefix), c.out) << ::testing::PrintToString(c.in);
}

TEST(AnnexB, ParameterSetsGoInFrontOfABareIdr) {
  const Bytes sps{0x67, 0x42}, pps{0x68, 0xCE};
  const Bytes bare_idr{0, 0, 0, 1, 0x65, 0x88};
  // SPS and then PPS go in front, each after its own four-byte start code.
  EXPECT_EQ(qc::ensure_sps_pps_on_idr(bare_idr, sps, pps),
            (Bytes{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65, 0x88}));
  const Bytes with_sps{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x65, 0x88};
  // An IDR already led by an SPS comes back unchanged even without a PPS, and a non-IDR unit is
  // never touched.
  EXPECT_EQ(qc::ensure_sps_pps_on_idr(with_sps, sps, pps), with_sps);
  const Bytes inter{0, 0, 0, 1, 0x41, 0x88};
  EXPECT_EQ(qc::ensure_sps_pps_on_idr(inter, sps, pps), inter);
}

TEST(Scaling, FitToHeight) {
  using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  struct Case {
    std::uint32_t w, h, cap;
    Size size;
  };
  // Traces: 1920 x 1080 capped at 720 gives 720 * 1920 / 1080 = 1280; 3 x 1000 capped at 1 rounds
  // the height to 2 and the width 2 * 3 / 1000 = 0 up to 2; cap 719 on 2560 x 1440 is first
  // rounded to 720. A cap at or above the height, a zero cap or a zero width give no size.
  const Case cases[] = {
      {1920, 1080, 720, Size{{1280, 720}}}, {1366, 768, 480, Size{{854, 480}}}, {1920, 1080, 1080, std::nullopt},
      {1280, 720, 1080, std::nullopt},      {1920, 1080, 0, std::nullopt},      {3, 1000, 1, Size{{2, 2}}},
      {0, 1080, 720, std::nullopt},         {2560, 1440, 719, Size{{1280, 720}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qc::fit_to_height(c.w, c.h, c.cap), c.size) << c.w << "x" << c.h << " cap " << c.cap;
  }
}

TEST(Scaling, ScaleKeepsColourAndRefusesBadSizes) {
  // 12 bytes of padding make the stride 268 against a row of 256.
  qc::BgraFrame frame = solid(64, 48, 0x10, 0x20, 0x30, 12);  // padded rows
  frame.timestamp = std::chrono::milliseconds(77);

  auto same = qc::scale_bgra(frame, 64, 48);
  ASSERT_TRUE(same);
  // Same size returns the frame untouched, padded stride and all.
  EXPECT_EQ(same->stride, frame.stride);  // untouched
  EXPECT_EQ(same->data, frame.data);

  auto half = qc::scale_bgra(frame, 32, 24);
  ASSERT_TRUE(half) << half.error();
  // Output rows are tight, and the timestamp is carried over.
  EXPECT_EQ(half->stride, 32U * 4);
  EXPECT_EQ(half->timestamp, std::chrono::milliseconds(77));
  ASSERT_EQ(half->data.size(), 32U * 4 * 24);
  // A solid colour survives the bilinear filter exactly, alpha included.
  for (std::size_t i = 0; i < half->data.size(); i += 4) {
    ASSERT_EQ((std::array{half->data[i], half->data[i + 1], half->data[i + 2], half->data[i + 3]}),
              (std::array<std::uint8_t, 4>{0x10, 0x20, 0x30, 0xFF}))
        << "pixel " << i / 4;
  }

  auto zero = qc::scale_bgra(frame, 0, 720);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), "scale_bgra: zero target size");

  qc::BgraFrame truncated = frame;
  // 100 bytes cannot hold 48 rows, so complete() refuses the source.
  truncated.data.resize(100);
  auto bad = qc::scale_bgra(truncated, 32, 24);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("scale_bgra: source image: ", 0), 0U) << bad.error();
}

TEST(Scaling, TightDataDropsRowPadding) {
  // Stride 16 against a row of 12: the 4 padding bytes of each row must go, leaving 24 bytes equal
  // to the unpadded frame's.
  const qc::BgraFrame padded = solid(3, 2, 1, 2, 3, 4);
  const auto tight = padded.tight_data();
  ASSERT_EQ(tight.size(), 3U * 4 * 2);
  EXPECT_EQ(tight, solid(3, 2, 1, 2, 3).data);
}

TEST(X264Encoder, KeyframesComeFirstOnRequestAndByInterval) {
  auto encoder = qc::create_encoder({.width = 320, .height = 240, .fps = 30, .bitrate_kbps = 500,
                                     .keyframe_interval = 10, .threads = 1});
  ASSERT_TRUE(encoder) << encoder.error();
  EXPECT_EQ((*encoder)->name(), "x264");

  std::vector<bool> keyframes;
  for (std::uint32_t n = 0; n < 25; ++n) {
    // Requested before frame 4, so frame 4 must be an IDR; frame 0 is one because a new encoder
    // starts with a keyframe request.
    if (n == 4) (*encoder)->force_keyframe();
    auto unit = (*encoder)->encode(moving(320, 240, n));
    ASSERT_TRUE(unit) << unit.error();
    // With zerolatency and no B-frames every frame must yield its unit at once.
    ASSERT_TRUE(unit->has_value()) << "zero latency: one unit per frame, frame " << n;
    const qc::EncodedAu& au = **unit;
    // x264's keyframe flag must agree with an IDR found in the bytes, and repeated headers put SPS
    // (7) and PPS (8) on each keyframe.
    EXPECT_EQ(au.keyframe, qc::annexb_has_idr(au.data)) << "frame " << n;
    if (au.keyframe) {
      const auto types = nal_types(au.data);
      EXPECT_NE(std::find(types.begin(), types.end(), 7), types.end()) << "SPS on keyframe " << n;
      EXPECT_NE(std::find(types.begin(), types.end(), 8), types.end()) << "PPS on keyframe " << n;
    }
    keyframes.push_back(au.keyframe);
  }
  EXPECT_TRUE(keyframes[0]);
  EXPECT_TRUE(keyframes[4]);
  EXPECT_FALSE(keyframes[1]);
  EXPECT_FALSE(keyframes[5]);
  // Never more than 10 frames apart.
  std::size_t last = 0;
  // last tracks the latest keyframe; with an interval of 10 the gap stays below 10.
  for (std::size_t i = 0; i < keyframes.size(); ++i) {
    if (keyframes[i]) last = i;
    EXPECT_LT(i - last, 10U) << "frame " << i;
  }
  // Reconfigures the running encoder, which then keeps encoding.
  EXPECT_TRUE((*encoder)->set_bitrate(900));
  auto after = (*encoder)->encode(moving(320, 240, 99));
  ASSERT_TRUE(after && after->has_value());
  EXPECT_FALSE((*after)->keyframe);  // a bit-rate change keeps the stream going
  // drain only has to succeed; no units are expected from it.
  auto rest = (*encoder)->drain();
  EXPECT_TRUE(rest);
}

// Each side at least 2, then rounded up to even.
TEST(X264Encoder, SidesAreAtLeastTwoAndEven) {
  struct Case {
    std::uint32_t side;
    std::uint32_t encoded;
  };
  // The encoder's size is read back from the mismatch error, by offering a frame 2 pixels larger
  // on each side.
  for (const Case c : {Case{0, 2}, Case{1, 2}, Case{2, 2}, Case{3, 4}, Case{1279, 1280}}) {
    auto encoder = qc::create_encoder({.width = c.side, .height = c.side, .threads = 1});
    ASSERT_TRUE(encoder) << c.side << ": " << encoder.error();
    const auto other = (*encoder)->encode(solid(c.encoded + 2, c.encoded + 2, 1, 2, 3));
    ASSERT_FALSE(other);
    const std::string frame = std::to_string(c.encoded + 2);
    const std::string side = std::to_string(c.encoded);
    EXPECT_EQ(other.error(), "frame size " + frame + "x" + frame + " does not match encoder " + side + "x" + side)
        << c.side;
  }
}

TEST(X264Encoder, SizeLimitsAndMismatch) {
  // Every value is out of range: 1279 x 0 becomes 1280 x 2, fps, bit rate and keyframe interval
  // become 1, and creation still succeeds.
  auto encoder = qc::create_encoder({.width = 1279, .height = 0, .fps = 0, .bitrate_kbps = 0, .keyframe_interval = 0,
                                     .threads = 1});
  ASSERT_TRUE(encoder) << encoder.error();
  // A 1280 x 2 frame matches the clamped size.
  auto fits = (*encoder)->encode(solid(1280, 2, 1, 2, 3));
  EXPECT_TRUE(fits) << fits.error();

  auto big = qc::create_encoder({.width = 1920, .height = 1080, .threads = 1});
  ASSERT_TRUE(big);
  auto mismatch = (*big)->encode(solid(1280, 720, 1, 2, 3));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), "frame size 1280x720 does not match encoder 1920x1080");
}

TEST(GrabberCaptureSource, DeliversFramesAndReportsTheEnd) {
  // As the checks below read it, the fake's colour 0xFF112233 lands in memory as 0x33, 0x22, 0x11,
  // 0xFF.
  auto grabber = std::make_unique<quorvanta::platform::FakeScreenGrabber>(8, 6, 0xFF112233U, true);
  auto* fake = grabber.get();
  fake->fail_after(3);
  auto source = qc::make_grabber_capture_source(std::move(grabber), 60);
  EXPECT_EQ(source->name(), "x11-fake");

  auto first = source->next_frame(std::chrono::seconds(5));
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ((*first)->width, 8U);
  EXPECT_EQ((*first)->height, 6U);
  EXPECT_EQ((*first)->data[1], 0x22);
  EXPECT_EQ((*first)->data[3], 0xFF);

  // Three good grabs, then the grabber fails: whatever was queued comes out
  // (at most the channel's two frames), then the error.
  int frames = 1;
  for (;;) {
    auto next = source->next_frame(std::chrono::seconds(5));
    if (!next) {
      EXPECT_EQ(next.error(), "screen capture failed: fake grab failed");
      break;
    }
    ASSERT_TRUE(next->has_value());
    ++frames;
  }
  // frames counts the first one too; at most the three good grabs arrive, fewer when a full
  // channel dropped some.
  EXPECT_LE(frames, 3);
}

TEST(FramePool, ReusesBuffersBySizeAndLetsOldSizesGo) {
  qc::FramePool pool(2, 2);
  auto a = pool.take(100);
  auto b = pool.take(100);
  EXPECT_EQ(a.size(), 100U);
  // Two takes from an empty pool allocate two buffers.
  EXPECT_EQ(pool.created(), 2U);
  pool.give_back(std::move(a));
  pool.give_back(std::move(b));
  // The pool already holds 2 free buffers of size 100, so this third one is freed.
  pool.give_back(std::vector<std::uint8_t>(100));  // beyond 2 of a size: freed
  EXPECT_EQ(pool.free_buffers(), 2U);
  auto again = pool.take(100);
  // Reuse: no new allocation, and one buffer stays free.
  EXPECT_EQ(pool.created(), 2U);
  EXPECT_EQ(pool.free_buffers(), 1U);

  // Two sizes are kept; a third pushes out the one used longest ago.
  pool.give_back(std::vector<std::uint8_t>(64));
  pool.give_back(std::vector<std::uint8_t>(32));
  // 64 and then 32 were made most recent, so the 100 class and its free buffer were trimmed and
  // this take allocates.
  auto sized_100 = pool.take(100);
  EXPECT_EQ(pool.created(), 3U) << "the size 100 buffers went with the change of sizes";
  // 32 is still held, so the buffer given back for it is reused.
  auto sized_32 = pool.take(32);
  EXPECT_EQ(pool.created(), 3U);
  EXPECT_EQ(sized_32.size(), 32U);

  // A size nobody asks for any more goes, even with room for it.
  qc::FramePool roomy(2, 4);
  roomy.give_back(std::vector<std::uint8_t>(100));
  // The 100-byte class was stamped when given back; after kStaleTakes + 1 takes of 64 its age
  // exceeds kStaleTakes and the sweep drops it, leaving only the recycled 64-byte buffer.
  for (std::uint64_t n = 0; n <= qc::FramePool::kStaleTakes; ++n) roomy.give_back(roomy.take(64));
  EXPECT_EQ(roomy.free_buffers(), 1U);
  (void)roomy.take(100);
  EXPECT_EQ(roomy.created(), 2U) << "the 100-byte buffer was let go";
}

TEST(FramePool, FramesGiveTheirBuffersBackWhenDroppedOrOverwritten) {
  auto pool = std::make_shared<qc::FramePool>();
  const auto pooled = [&pool](std::uint32_t w, std::uint32_t h) {
    qc::BgraFrame frame = solid(w, h, 1, 2, 3);
    frame.pool = pool;
    return frame;
  };
  {
    // Dropped at scope end: the destructor gives its buffer back.
    qc::BgraFrame dropped = pooled(8, 6);
  }
  EXPECT_EQ(pool->free_buffers(), 1U);
  std::optional<qc::BgraFrame> slot = pooled(8, 6);
  slot = pooled(8, 6);  // the overwritten frame's buffer goes back
  EXPECT_EQ(pool->free_buffers(), 2U);
  // The move takes the pool along, leaving the frame in the slot with none.
  qc::BgraFrame moved = std::move(*slot);
  slot.reset();  // a moved-from frame has nothing to give back
  EXPECT_EQ(pool->free_buffers(), 2U);

  // Scaling takes its output from the frame's pool and gives the input back.
  (void)pool->take(4U * 4 * 3);
  pool->give_back(std::vector<std::uint8_t>(4U * 4 * 3));
  const std::uint64_t created = pool->created();
  auto scaled = qc::scale_bgra(std::move(moved), 4, 3);
  ASSERT_TRUE(scaled) << scaled.error();
  EXPECT_EQ(scaled->pool, pool);
  EXPECT_EQ(scaled->data.size(), 4U * 4 * 3);
  // The blue byte 1 survives scaling a solid frame.
  EXPECT_EQ(scaled->data[0], 1);
  EXPECT_EQ(pool->created(), created);
  EXPECT_EQ(pool->free_buffers(), 3U);  // the two 8 x 6 and the input frame's
}

namespace {

// A pointer that is a 1 x 1 opaque blue square at (2, 1), or unreadable.
class FakePointer final : public quorvanta::platform::PointerReader {
 public:
  explicit FakePointer(bool readable) : readable_(readable) {}
  // The second argument is ignored. 0xFF0000FF is opaque blue, which the pointer case expects as
  // 0xFF, 0, 0, 0xFF in the frame's bytes.
  quorvanta::Expected<void, std::string> read(quorvanta::platform::PointerImage& pointer, std::uint64_t) override {
    if (!readable_) return quorvanta::unexpected(std::string("no pointer"));
    pointer.x = 2;
    pointer.y = 1;
    pointer.width = 1;
    pointer.height = 1;
    pointer.argb = {0xFF0000FFU};
    return {};
  }

 private:
  bool readable_;
};

}  // namespace

TEST(GrabberCaptureSource, PointerAndPooledBuffers) {
  struct Case {
    const char* name;
    bool reader, readable;
    std::array<std::uint8_t, 4> at_pointer;
  };
  // at_pointer is the pixel expected at (2, 1), where the fake pointer sits.
  const Case cases[] = {
      {"no pointer asked for", false, false, {0x33, 0x22, 0x11, 0xFF}},
      {"pointer drawn", true, true, {0xFF, 0, 0, 0xFF}},
      {"pointer unreadable: the frame goes out without it", true, false, {0x33, 0x22, 0x11, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pool = std::make_shared<qc::FramePool>();
    qc::PointerOverlay overlay;
    if (c.reader) overlay.reader = std::make_unique<FakePointer>(c.readable);
    auto source = qc::make_grabber_capture_source(
        std::make_unique<quorvanta::platform::FakeScreenGrabber>(8, 6, 0xFF112233U), 200, std::move(overlay), pool);
    for (int n = 0; n < 40; ++n) {
      auto frame = source->next_frame(std::chrono::seconds(5));
      ASSERT_TRUE(frame && frame->has_value());
      // Pixel (2, 1): one stride down and two pixels of 4 bytes across.
      const std::uint8_t* p = (*frame)->data.data() + 1 * (*frame)->stride + 2 * 4;
      ASSERT_EQ((std::array{p[0], p[1], p[2], p[3]}), c.at_pointer);
      // Pixel (0, 0) lies away from the pointer, so it shows the screen's blue byte.
      EXPECT_EQ((*frame)->data[0], 0x33);  // elsewhere the screen
    }
    // 40 frames through a channel of 2 and a slot of 1: a handful of buffers.
    EXPECT_LE(pool->created(), 5U);
  }
}

TEST(GrabberCaptureSource, AGrabIsReadyByTheInstantTheStreamAnnounces) {
  // Its own ticks are a second apart; the stream wants a frame much sooner.
  auto source = qc::make_grabber_capture_source(
      std::make_unique<quorvanta::platform::FakeScreenGrabber>(8, 6, 0xFF112233U), 1);
  auto first = source->next_frame(std::chrono::seconds(5));
  ASSERT_TRUE(first && first->has_value());
  // Announced 100 ms ahead: the frame must arrive within 800 ms, long before the grabber's own
  // one-second tick.
  source->align_to(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
  auto announced = source->next_frame(std::chrono::milliseconds(800));
  ASSERT_TRUE(announced);
  EXPECT_TRUE(announced->has_value());
  // One grab per instant: the next comes a tick later.
  auto again = source->next_frame(std::chrono::milliseconds(300));
  ASSERT_TRUE(again);
  // An empty optional is a timeout, not the end of the stream.
  EXPECT_FALSE(again->has_value());
}

TEST(GrabSchedule, OwnTicksThenGrabsThatEndJustBeforeTheStreamTakesAFrame) {
  using namespace std::chrono_literals;
  // Interval 30 ms from t0; every time is passed in, so no real clock is involved.
  const qc::GrabSchedule::Clock::time_point t0{std::chrono::seconds(100)};
  qc::GrabSchedule schedule(30ms, t0);

  // On its own: one interval apart from the first grab; a grab that starts
  // late keeps no backlog.
  EXPECT_EQ(schedule.next_start(), t0);
  schedule.started(t0);
  // A 3 ms grab leaves the next start one interval after the first.
  schedule.grabbed(t0 + 3ms);
  EXPECT_EQ(schedule.next_start(), t0 + 30ms);
  // Due at 30 ms but started at 90 and done at 94: the next start is 94 itself, with no catch-up
  // grabs queued.
  schedule.started(t0 + 90ms);
  schedule.grabbed(t0 + 94ms);
  EXPECT_EQ(schedule.next_start(), t0 + 94ms);

  // The stream's instants: grabs start by the longest recent grab (4 ms)
  // and the margin early, once per instant, and tick on from there.
  EXPECT_TRUE(schedule.announce(t0 + 200ms));
  EXPECT_FALSE(schedule.announce(t0 + 200ms));
  // The lead is the longest recent grab, 4 ms here, plus kMargin.
  EXPECT_EQ(schedule.lead(), 4ms + qc::GrabSchedule::kMargin);
  EXPECT_EQ(schedule.next_start(), t0 + 200ms - schedule.lead());
  schedule.started(t0 + 194ms);
  // Once started, the same instant is being grabbed for and is refused.
  EXPECT_FALSE(schedule.announce(t0 + 200ms)) << "being grabbed for";
  schedule.grabbed(t0 + 198ms);
  // After that grab, ticking resumes one interval on from the announced 200 ms.
  EXPECT_EQ(schedule.next_start(), t0 + 230ms - schedule.lead());
  EXPECT_FALSE(schedule.announce(t0 + 230ms)) << "already the next one";
  // 245 ms differs from the ticked 230 ms, so it moves the next grab.
  EXPECT_TRUE(schedule.announce(t0 + 245ms)) << "a late stream moves the next grab";
  EXPECT_EQ(schedule.next_start(), t0 + 245ms - schedule.lead());

  // A late wake-up counts as part of the grab.
  schedule.started(t0 + 239ms + 3ms, 3ms);
  schedule.grabbed(t0 + 245ms);
  EXPECT_EQ(schedule.lead(), 6ms + qc::GrabSchedule::kMargin);

  // An instant announced while a grab runs is the next grab's; a slow grab
  // moves grabs earlier by at most half an interval.
  EXPECT_EQ(schedule.next_start(), t0 + 275ms - schedule.lead());
  schedule.started(t0 + 267ms);
  // Announced while the 267 ms grab runs, so it applies to the grab after it.
  EXPECT_TRUE(schedule.announce(t0 + 320ms));
  schedule.grabbed(t0 + 292ms);
  // The 25 ms grab would push the lead past 15 ms, half the 30 ms interval, so the lead stops
  // there.
  EXPECT_EQ(schedule.lead(), 15ms);
  EXPECT_EQ(schedule.next_start(), t0 + 320ms - 15ms);
}
