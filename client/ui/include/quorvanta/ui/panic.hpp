// The hook for unrecoverable errors. Uncaught exceptions (std::terminate),
// fatal signals and the program's own invariant failures are logged at error
// level as "PANIC" with the fields location, payload and backtrace, and then
// the hook that was installed before runs.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace quorvanta::ui {

// Installs the terminate handler and the fatal-signal handlers, keeping the
// previous ones to run after logging. Idempotent.
void install_panic_hook();

// Logs "PANIC" for a broken invariant and aborts the process.
[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

// The payload text of the exception being handled: its message when it is a
// standard exception or a text, otherwise "non-string panic payload".
std::string current_exception_payload();

// "file:line:column" of a source location.
std::string format_location(const std::source_location& where);

// The current call stack, one frame per line.
std::string capture_backtrace();

}  // namespace quorvanta::ui
