// The quit blocker: the program's answer when the system asks whether it may
// end (on Linux: SIGTERM, SIGINT and SIGHUP). While `ALLOW_QUIT` is false
// (the machine is locked) the request is refused. Main thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace quorvanta::ui::quit_blocker {

// True lets the system end the program; false refuses. False at process start,
// set true by the setup hook, false while locked.
inline std::atomic<bool> ALLOW_QUIT{false};

enum class TerminateReply : std::uint8_t { Cancel = 0, Now = 1, Later = 2 };

class QuitBlocker {
 public:
  // Now while `ALLOW_QUIT` holds, else Cancel; never Later.
  static TerminateReply application_should_terminate();
};

// The platform side: where quit requests arrive.
class QuitRequestSource {
 public:
  virtual ~QuitRequestSource() = default;
  virtual bool is_main_thread() const = 0;
  // Every later quit request is decided by `delegate`; installing again
  // replaces nothing (the first delegate stays).
  virtual void set_quit_delegate(std::function<TerminateReply()> delegate) = 0;
};

// Makes the quit blocker decide the source's quit requests.
void install_quit_blocker(QuitRequestSource& source);

}  // namespace quorvanta::ui::quit_blocker
