#include "quorvanta/ui/panic.hpp"

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "quorvanta/logging/log.hpp"

namespace quorvanta::ui {
namespace {

constexpr std::string_view kPanicTarget = "quorvanta_client_ui::panic";
constexpr std::array<int, 5> kFatalSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

std::terminate_handler g_previous_terminate = nullptr;
std::array<struct sigaction, kFatalSignals.size()> g_previous_actions{};
std::atomic<bool> g_installed{false};
// Set once a panic has been logged, so the abort that follows is not logged twice.
std::atomic<bool> g_panicking{false};

void log_panic(std::string location, std::string payload) {
  QV_LOG_ERROR_F(kPanicTarget,
                 logging::fields("location", location, "payload", payload, "backtrace", capture_backtrace()),
                 "PANIC");
}

[[noreturn]] void on_terminate() {
  if (!g_panicking.exchange(true)) log_panic("unknown", current_exception_payload());
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

// Async-signal-safe helpers: no allocation, no locks.
void write_text(const char* text) { (void)!write(STDERR_FILENO, text, std::strlen(text)); }

void write_number(unsigned long long value, unsigned base) {
  char digits[32];
  std::size_t n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value % base];
    value /= base;
  } while (value != 0 && n < sizeof digits);
  char out[34];
  std::size_t i = 0;
  while (n > 0) out[i++] = digits[--n];
  out[i] = '\0';
  write_text(out);
}

const char* signal_name(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

void on_fatal_signal(int signal, siginfo_t* info, void*) {
  if (!g_panicking.exchange(true)) {
    // The logging facade takes locks and allocates, so the line goes straight
    // to the error stream in the facade's shape.
    write_text("ERROR quorvanta_client_ui::panic: PANIC location=");
    write_text(signal_name(signal));
    write_text(" at 0x");
    write_number(reinterpret_cast<unsigned long long>(info != nullptr ? info->si_addr : nullptr), 16);
    write_text(" payload=fatal signal ");
    write_number(static_cast<unsigned long long>(signal), 10);
    write_text(" backtrace=\n");
    void* frames[64];
    int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
  }
  // Run the previous handler (by default: end the process with the signal).
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    if (kFatalSignals[i] == signal) sigaction(signal, &g_previous_actions[i], nullptr);
  }
  raise(signal);
}

}  // namespace

std::string format_location(const std::source_location& where) {
  return fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column());
}

std::string capture_backtrace() {
  void* frames[128];
  int count = backtrace(frames, 128);
  std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames, count), &std::free);
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += fmt::format("{:>3}: {}\n", i, symbols ? symbols.get()[i] : "?");
  }
  return out;
}

std::string current_exception_payload() {
  std::exception_ptr current = std::current_exception();
  if (!current) return "non-string panic payload";
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text != nullptr ? text : "non-string panic payload";
  } catch (...) {
    return "non-string panic payload";
  }
}

void install_panic_hook() {
  if (g_installed.exchange(true)) return;
  // The first backtrace() loads its unwinder; do it now rather than in a signal handler.
  void* warm[1];
  (void)backtrace(warm, 1);

  // A stack overflow must still be reported: the handlers run on their own stack.
  static std::array<char, 64 * 1024> alt_stack{};
  stack_t stack{};
  stack.ss_sp = alt_stack.data();
  stack.ss_size = alt_stack.size();
  sigaltstack(&stack, nullptr);

  g_previous_terminate = std::set_terminate(on_terminate);
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(kFatalSignals[i], &action, &g_previous_actions[i]);
  }
}

void panic(std::string_view message, std::source_location where) {
  if (!g_panicking.exchange(true)) log_panic(format_location(where), std::string(message));
  std::abort();
}

}  // namespace quorvanta::ui
