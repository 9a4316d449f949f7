/*
 * Closes descriptors for UniqueFd, detaching each one before closing it so the object never holds
 * a closed number.
 */
#include "quorvanta/base/unique_fd.hpp"

#include <unistd.h>

namespace quorvanta::base {

void UniqueFd::reset(int fd) {
  const int old = std::exchange(fd_, fd);
  if (old >= 0 && old != fd) ::close(old);
}

int UniqueFd::close() {
  const int old = release();
  return old >= 0 ? ::close(old) : 0;
}

}  // namespace quorvanta::base
