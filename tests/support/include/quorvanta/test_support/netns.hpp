// Network namespaces for tests that send multicast: two namespaces joined by a
// veth pair form a private link, so nothing a test sends reaches a real
// network. Needs root (CAP_NET_ADMIN); where that is missing, creating the
// pair fails with the reason, and the test fails (it never skips).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "quorvanta/base/expected.hpp"

namespace quorvanta::test_support {

// Runs a program with an argument vector (no shell) and waits for it; the
// reason, with the program's output, when it does not exit with 0.
Expected<void, std::string> run_program(const std::vector<std::string>& argv);

class NetnsPair {
 public:
  static constexpr const char* kClientAddress = "10.77.0.1";
  static constexpr const char* kServerAddress = "10.77.0.2";

  // Creates "qv-c-<pid>-<n>" and "qv-s-<pid>-<n>" with the link between them up,
  // the client side at 10.77.0.1/24 and the server side at 10.77.0.2/24.
  static Expected<std::unique_ptr<NetnsPair>, std::string> create();
  ~NetnsPair();  // deletes both namespaces (and with them the link)
  NetnsPair(const NetnsPair&) = delete;
  NetnsPair& operator=(const NetnsPair&) = delete;

  const std::string& client() const { return client_; }
  const std::string& server() const { return server_; }

 private:
  NetnsPair(std::string client, std::string server) : client_(std::move(client)), server_(std::move(server)) {}
  std::string client_;
  std::string server_;
};

// Moves the calling thread into a named namespace, and back into the one it
// came from when destroyed. Threads the caller starts meanwhile (a runtime's
// workers, a daemon's thread) stay in the namespace for their whole life.
class NetnsScope {
 public:
  static Expected<std::unique_ptr<NetnsScope>, std::string> enter(const std::string& name);
  ~NetnsScope();
  NetnsScope(const NetnsScope&) = delete;
  NetnsScope& operator=(const NetnsScope&) = delete;

 private:
  explicit NetnsScope(int original) : original_(original) {}
  int original_;
};

}  // namespace quorvanta::test_support
