// The one owner of a POSIX file descriptor: closes it exactly once, on
// destruction or reset, unless it was released first. Moves hand the
// descriptor over; copies do not exist.
#pragma once

#include <utility>

namespace quorvanta::base {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }

  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }

  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the held descriptor (if any) and takes `fd`.
  void reset(int fd = -1);
  // Closes now and returns close()'s result: for a file just written, its
  // error counts like a write error. Returns 0 when nothing was held.
  int close();

 private:
  int fd_ = -1;
};

}  // namespace quorvanta::base
