// The engine's monitoring tasks, started once by `start_engine` after the
// foreground watcher: the security report queue with its delivery worker,
// then the USB device monitor, the print monitor and the USB-copy monitor.
// Each is a long-lived task of the shared engine. The engine lock is taken
// only to copy settings or the link (the report worker and the USB monitor)
// or to send one pass's usage reports (print and copy); the machine is read
// on the blocking executor.
#pragma once

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/engine/client.hpp"
#include "quorvanta/machine/report_queue.hpp"

namespace quorvanta::engine {

// Creates the process-wide report queue and starts its worker, unless a
// queue was installed already (then nothing is started).
void spawn_report_queue(const ClientHandle& handle);
// A queue of its own with its worker delivering over this engine's link.
std::shared_ptr<machine::ReportQueue> start_report_worker(const ClientHandle& handle);

// One delivery attempt of a finding, as `TamperReport` with the finding's id
// as the request id. The engine lock is held only to read the connected flag,
// the link and the identity; the send and its wait (up to the link's 10 s)
// run without it.
asio::awaitable<Expected<void, machine::ReportFailure>> send_finding_once(ClientHandle handle,
                                                                         machine::QueuedFinding finding);

// The three device and usage monitors.
// The USB monitor reports to the queue `queue` gives at each report (the
// process-wide one by default; none: the findings are lost with an error line).
void spawn_usb_monitor(const ClientHandle& handle,
                       std::function<std::shared_ptr<machine::ReportQueue>()> queue = machine::report_queue);
void spawn_print_monitor(const ClientHandle& handle);
void spawn_usb_copy_monitor(const ClientHandle& handle);

}  // namespace quorvanta::engine
