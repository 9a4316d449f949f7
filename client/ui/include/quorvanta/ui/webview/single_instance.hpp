// One running instance per user: the first launch holds an exclusive lock on a
// file in the user's private runtime folder and listens on a Unix socket beside
// it; a later launch finds the lock taken, sends its arguments and working
// folder to the first one and ends.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvanta/base/expected.hpp"

namespace quorvanta::ui::webview {

struct InstanceMessage {
  std::vector<std::string> args;
  std::string cwd;
  bool operator==(const InstanceMessage&) const = default;
};

class SingleInstance {
 public:
  enum class Role { Primary, Secondary };

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // The listening socket, to watch for readability on the main loop.
  int listen_fd() const { return listen_fd_; }
  // Accepts one waiting launch and reads its message (bounded in size and time).
  std::optional<InstanceMessage> receive() const;

  struct Acquired {
    Role role;
    std::unique_ptr<SingleInstance> instance;  // set for the primary only
  };
  // Creates `dir` (0700) when missing. Fails only when the folder or the lock
  // file cannot be set up at all.
  static Expected<Acquired, std::string> acquire(const std::filesystem::path& dir, const InstanceMessage& self);

 private:
  SingleInstance(int lock_fd, int listen_fd) : lock_fd_(lock_fd), listen_fd_(listen_fd) {}
  int lock_fd_;
  int listen_fd_;
};

}  // namespace quorvanta::ui::webview
