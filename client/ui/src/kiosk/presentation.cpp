/*
 * Keeps one process-wide presentation backend behind a mutex and uses it to switch the kiosk into
 * its presentation options and back. The options in force before the first switch are remembered
 * in a once-set cell. Entering and leaving both panic unless a backend is installed and the call
 * is on its main thread. The quit blocker's terminate decision follows the ALLOW_QUIT flag and is
 * installed as the quit delegate of a request source, also only from the main thread.
 */
#include "quorvanta/ui/kiosk/presentation.hpp"

#include "quorvanta/logging/log.hpp"
#include "quorvanta/ui/kiosk/quit_blocker.hpp"
#include "quorvanta/ui/panic.hpp"

namespace quorvanta::ui::kiosk {
namespace {

std::mutex g_backend_mutex;
std::shared_ptr<PresentationBackend> g_backend;

// Hands out a copy of the shared pointer taken under the lock, so a caller keeps its backend alive
// even if install_presentation_backend replaces it meanwhile.
std::shared_ptr<PresentationBackend> backend() {
  std::lock_guard lock(g_backend_mutex);
  return g_backend;
}

}  // namespace

void OnceCell::set_if_empty(std::uint64_t value) {
  std::lock_guard lock(mutex_);
  // Only the first value sticks until clear(), so entering kiosk mode twice keeps the options from
  // before the first entry.
  if (!value_) value_ = value;
}

std::optional<std::uint64_t> OnceCell::get() const {
  std::lock_guard lock(mutex_);
  return value_;
}

void OnceCell::clear() {
  std::lock_guard lock(mutex_);
  value_.reset();
}

void install_presentation_backend(std::shared_ptr<PresentationBackend> next) {
  std::lock_guard lock(g_backend_mutex);
  g_backend = std::move(next);
}

void enter_idle_presentation_mode() {
  auto platform = backend();
  if (!platform || !platform->is_main_thread()) panic("Must be called on the main thread #1");
  // Records the previous options before activating and changing them.
  PREV_OPTS.set_if_empty(platform->presentation_options());
  platform->activate();
  platform->set_presentation_options(kKioskPresentation);
}

void exit_presentation_mode() {
  auto platform = backend();
  if (!platform || !platform->is_main_thread()) panic("Must be called on the main thread #2");
  // With nothing recorded the options fall back to 0; the cell is not cleared here, so a later
  // entry keeps the first recorded value.
  platform->set_presentation_options(PREV_OPTS.get().value_or(0));
  platform->activate();
}

}  // namespace quorvanta::ui::kiosk

namespace quorvanta::ui::quit_blocker {

TerminateReply QuitBlocker::application_should_terminate() {
  // Relaxed load: Now while the flag is true, Cancel otherwise.
  return ALLOW_QUIT.load(std::memory_order_relaxed) ? TerminateReply::Now : TerminateReply::Cancel;
}

void install_quit_blocker(QuitRequestSource& source) {
  if (!source.is_main_thread()) panic("Must be called on the main thread");
  source.set_quit_delegate(&QuitBlocker::application_should_terminate);
}

}  // namespace quorvanta::ui::quit_blocker
