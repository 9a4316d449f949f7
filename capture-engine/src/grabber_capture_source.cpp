// CaptureSource over a platform screen grabber, on a capture thread of its own.
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "quorvanta/capture/capture_source.hpp"
#include "quorvanta/capture/frame_pool.hpp"
#include "quorvanta/capture/grab_schedule.hpp"
#include "quorvanta/platform/pointer.hpp"
#include "quorvanta/platform/screen_grabber.hpp"

namespace quorvanta::capture {
namespace {

// Bound on frames_, the queue between the capture thread and next_frame.
constexpr std::size_t kChannelFrames = 2;

// Grabs on its own thread at the schedule's pace, queues frames for next_frame, and reports a grab
// failure or a stop as the end of the stream.
class GrabberCaptureSource final : public CaptureSource {
 public:
  // A null pool gets a private FramePool. The grab interval is one second divided by fps, with 0
  // read as 1: at 60 fps about 16.7 ms, truncated to the schedule clock's tick. The thread starts
  // in the initializer list and runs at once.
  GrabberCaptureSource(std::unique_ptr<platform::ScreenGrabber> grabber, std::uint32_t fps, PointerOverlay pointer,
                       std::shared_ptr<FramePool> pool)
      : grabber_(std::move(grabber)),
        pointer_(std::move(pointer)),
        pool_(pool ? std::move(pool) : std::make_shared<FramePool>()),
        name_("x11-" + grabber_->name()),
        started_(std::chrono::steady_clock::now()),
        schedule_(std::chrono::duration_cast<GrabSchedule::Clock::duration>(std::chrono::seconds(1)) /
                      std::max<std::uint32_t>(fps, 1),
                  started_),
        thread_([this](std::stop_token stop) { run(std::move(stop)); }) {}

  // thread_, declared last, is destroyed first, and jthread joins it there, before the queue,
  // mutex and schedule it uses go away; the notify ends a wait at once.
  ~GrabberCaptureSource() override {
    thread_.request_stop();
    wake_.notify_all();
  }
  GrabberCaptureSource(const GrabberCaptureSource&) = delete;
  GrabberCaptureSource& operator=(const GrabberCaptureSource&) = delete;

  // Waits up to limit for a frame or the end; a limit of zero or less only polls. Frames queued
  // before the end still come out first, then the error; an empty optional means no frame arrived
  // in time.
  Expected<std::optional<BgraFrame>, std::string> next_frame(std::chrono::milliseconds limit) override {
    std::unique_lock lock(mutex_);
    const auto ready = [this] { return !frames_.empty() || ended_; };
    if (limit.count() > 0) arrived_.wait_for(lock, limit, ready);
    if (!frames_.empty()) {
      BgraFrame frame = std::move(frames_.front());
      frames_.pop_front();
      return std::optional<BgraFrame>{std::move(frame)};
    }
    // Without a message the end came from a stop request rather than a failed grab.
    if (ended_) return unexpected(error_.empty() ? std::string("capture stream ended") : error_);
    return std::optional<BgraFrame>{};
  }

  std::string name() const override { return name_; }

  void align_to(std::chrono::steady_clock::time_point due) override {
    std::lock_guard lock(mutex_);
    // Only an announcement that moves the next grab wakes the thread, which then recomputes its
    // wait from next_start.
    if (!schedule_.announce(due)) return;
    moved_ = true;
    wake_.notify_all();
  }

 private:
  // One pass per grab: stamp the start, grab into a pooled buffer, draw the pointer, queue the
  // frame, then sleep until the schedule's next start, re-reading it whenever align_to moves it.
  void run(std::stop_token stop) {
    pthread_setname_np(pthread_self(), "rv-capture");
    platform::ScreenImage image;
    platform::PointerImage pointer;
    std::chrono::steady_clock::duration woke_late{};
    while (!stop.stop_requested()) {
      {
        std::lock_guard lock(mutex_);
        // align_to changes the schedule from the stream's side, hence the lock around each call.
        schedule_.started(std::chrono::steady_clock::now(), woke_late);
      }
      // Straight into a pooled buffer of the last frame's size: the frame
      // takes it over without another copy.
      image.bgra = pool_->take(image.stride * image.height);
      auto grabbed = grabber_->grab(image);
      // A failed grab ends the stream for good: the thread returns, and next_frame reports the
      // message after any frames still queued.
      if (!grabbed) {
        std::lock_guard lock(mutex_);
        ended_ = true;
        error_ = "screen capture failed: " + grabbed.error();
        arrived_.notify_all();
        return;
      }
      // Drawn only when a reader exists and its read succeeds; otherwise the frame goes out
      // without the pointer.
      if (pointer_.reader && pointer_.reader->read(pointer)) {
        platform::draw_pointer(image.bgra.data(), image.stride, image.width, image.height, pointer,
                               pointer_.highlight);
      }
      // Grabbing and drawing happen without mutex_, so next_frame can run meanwhile; offer takes
      // the lock itself.
      offer(image);
      std::unique_lock lock(mutex_);
      schedule_.grabbed(std::chrono::steady_clock::now());
      // An announcement from the stream may move the next grab meanwhile.
      // How late this thread wakes counts as part of the grab.
      woke_late = {};
      // at is re-read on each pass because align_to may have moved the next start; the loop ends
      // once now reaches at or a stop is requested.
      for (auto at = schedule_.next_start(); !stop.stop_requested() && std::chrono::steady_clock::now() < at;
           at = schedule_.next_start()) {
        // Cleared under the lock before each wait, so only an announcement made during this wait
        // ends it early.
        moved_ = false;
        const bool moved = wake_.wait_until(lock, stop, at, [this] { return moved_; });
        // wait_until returns the predicate, true when align_to moved the schedule; after a timeout
        // woke_late is how far past at the thread woke, e.g. 2 ms after at gives 2 ms.
        woke_late = moved ? std::chrono::steady_clock::duration{} : std::chrono::steady_clock::now() - at;
      }
    }
    // Reached on stop; marking the end lets next_frame calls that are waiting return at once.
    std::lock_guard lock(mutex_);
    ended_ = true;
    arrived_.notify_all();
  }

  // A full channel drops the new frame: the stream always sees recent ones.
  void offer(platform::ScreenImage& image) {
    std::unique_lock lock(mutex_);
    if (frames_.size() >= kChannelFrames) {
      // mutex_ is released first, so the pool's own lock is never taken while holding it.
      lock.unlock();
      pool_->give_back(std::move(image.bgra));
      return;
    }
    BgraFrame frame;
    frame.width = image.width;
    frame.height = image.height;
    frame.stride = image.stride;
    frame.data = std::move(image.bgra);
    // The frame holds the pool, so its buffer returns there when the frame is dropped or
    // overwritten; timestamps count from construction.
    frame.pool = pool_;
    frame.timestamp = std::chrono::steady_clock::now() - started_;
    frames_.push_back(std::move(frame));
    arrived_.notify_all();
  }

  std::unique_ptr<platform::ScreenGrabber> grabber_;
  PointerOverlay pointer_;
  std::shared_ptr<FramePool> pool_;
  std::string name_;
  std::chrono::steady_clock::time_point started_;
  GrabSchedule schedule_;  // under mutex_
  bool moved_ = false;     // the schedule moved while the thread waited
  std::mutex mutex_;
  std::condition_variable arrived_;
  // condition_variable_any because the wait in run takes a stop_token, which a plain
  // condition_variable cannot.
  std::condition_variable_any wake_;
  std::deque<BgraFrame> frames_;
  bool ended_ = false;
  std::string error_;
  std::jthread thread_;  // last: started once everything above exists
};

}  // namespace

PointerOverlay::PointerOverlay() = default;
PointerOverlay::PointerOverlay(PointerOverlay&&) noexcept = default;
PointerOverlay& PointerOverlay::operator=(PointerOverlay&&) noexcept = default;
PointerOverlay::~PointerOverlay() = default;

CaptureSourcePtr make_grabber_capture_source(std::unique_ptr<platform::ScreenGrabber> grabber, std::uint32_t fps,
                                             PointerOverlay pointer, std::shared_ptr<FramePool> pool) {
  // A null pool makes the source create its own.
  return std::make_unique<GrabberCaptureSource>(std::move(grabber), fps, std::move(pointer), std::move(pool));
}

Expected<CaptureSourcePtr, std::string> create_capture_inner(std::optional<std::uint32_t> /*max_height*/,
                                                             bool show_cursor, bool cursor_highlight,
                                                             std::uint32_t fps) {
  auto grabber = platform::make_x11_screen_grabber();
  if (!grabber) return unexpected(std::move(grabber.error()));
  PointerOverlay pointer;
  // Without show_cursor there is no reader and run never draws, whatever highlight is set to.
  if (show_cursor) pointer.reader = platform::make_x11_pointer_reader();
  pointer.highlight = cursor_highlight;
  return make_grabber_capture_source(std::move(*grabber), fps, std::move(pointer));
}

}  // namespace quorvanta::capture
