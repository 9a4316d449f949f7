// The demo cafe (test_support::DemoCafe) on its own, on 127.0.0.1, until
// SIGINT or SIGTERM: a client pointed at it can log its demo member in by
// name and password or by card, and the cafe answers its heartbeats.
//
//   qv_test_cafe_server [--port N] [--password P] [--member NAME]
//                       [--member-password P] [--card UID] [--game] [--no-admin]
//                       [--menu PROGRAM]
//
// --menu serves a menu of three applications that start PROGRAM, with their
// icons, announcements, an event and ordering.
//
// It prints where it listens and the demo credentials (not the protocol
// password), then one line per request it answers.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "quorvanta/test_support/demo_cafe.hpp"

namespace {

using quorvanta::test_support::DemoCafe;
using quorvanta::test_support::DemoCafeOptions;

int usage(const char* why) {
  std::fprintf(stderr,
               "%s\nusage: qv_test_cafe_server [--port N] [--password P] [--member NAME] [--member-password P] "
               "[--card UID] [--game] [--no-admin] [--menu PROGRAM]\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  DemoCafeOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--game") {
      options.desktop_mode = false;
      continue;
    }
    if (arg == "--no-admin") {
      options.holds_admin = false;
      continue;
    }
    if (arg == "--help" || arg == "-h") return usage("the demo cafe server for the Quorvanta client");
    if (i + 1 >= argc) return usage("an option is missing its value");
    const std::string value = argv[++i];
    if (arg == "--port") {
      char* end = nullptr;
      const unsigned long port = std::strtoul(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || port > 65535) return usage("--port takes 0 to 65535");
      options.port = static_cast<std::uint16_t>(port);
    } else if (arg == "--password") {
      if (value.empty()) return usage("--password must not be empty");
      options.protocol_password = value;
    } else if (arg == "--member") {
      options.member_name = value;
    } else if (arg == "--member-password") {
      options.member_password = value;
    } else if (arg == "--card") {
      options.card_uid = value;
    } else if (arg == "--menu") {
      if (value.empty()) return usage("--menu names a program");
      options.menu_app_path = value;
    } else {
      return usage(("unknown option " + std::string(arg)).c_str());
    }
  }

  // Blocked before the server's thread starts, so only sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto cafe = DemoCafe::start(options);
  if (!cafe) {
    std::fprintf(stderr, "qv_test_cafe_server: %s\n", cafe.error().c_str());
    return 1;
  }
  for (const auto& line : (*cafe)->describe()) std::printf("%s\n", line.c_str());
  std::fflush(stdout);

  // Reports the requests as they arrive, until a stop signal.
  std::atomic<bool> stopping{false};
  std::thread reporter([&cafe, &stopping] {
    std::uint64_t seen = 0;
    while (!stopping.load()) {
      for (const auto& request : (*cafe)->requests()) {
        if (request.seq <= seen) continue;
        seen = request.seq;
        if (request.command == "Ping") continue;  // one every few seconds: not worth a line
        std::printf("request %s%s%s%s\n", request.command.c_str(), request.detail.empty() ? "" : " ",
                    request.detail.c_str(), request.answered ? "" : " (not answered)");
        std::fflush(stdout);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  stopping = true;
  reporter.join();
  std::printf("stopping\n");
  std::fflush(stdout);
  return 0;
}
