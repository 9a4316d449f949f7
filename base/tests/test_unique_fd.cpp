#include "quorvanta/base/unique_fd.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace quorvanta::base {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int open_null() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  return fd;
}

TEST(UniqueFd, ClosesOnDestructionAndNeverTwice) {
  int number = -1;
  {
    UniqueFd owner(open_null());
    number = owner.get();
    ASSERT_TRUE(is_open(number));
    EXPECT_EQ(owner.close(), 0);
    EXPECT_FALSE(owner.valid());
    EXPECT_FALSE(is_open(number));
    // The kernel hands the same number to the next open; the owner's
    // destructor must leave that one alone.
    const int reused = open_null();
    ASSERT_EQ(reused, number);
  }
  EXPECT_TRUE(is_open(number));
  ::close(number);

  {
    UniqueFd owner(open_null());
    number = owner.get();
  }
  EXPECT_FALSE(is_open(number));
}

TEST(UniqueFd, ReleaseGivesUpOwnership) {
  int raw = -1;
  {
    UniqueFd owner(open_null());
    raw = owner.release();
    EXPECT_EQ(owner.get(), -1);
    EXPECT_FALSE(owner);
    EXPECT_EQ(owner.close(), 0);  // nothing held, nothing closed
  }
  EXPECT_TRUE(is_open(raw));
  ::close(raw);
}

TEST(UniqueFd, MovesHandTheDescriptorOver) {
  UniqueFd first(open_null());
  const int number = first.get();
  UniqueFd second(std::move(first));
  EXPECT_EQ(first.get(), -1);  // NOLINT(bugprone-use-after-move): moved-from state is part of the contract
  EXPECT_EQ(second.get(), number);

  UniqueFd third(open_null());
  const int replaced = third.get();
  third = std::move(second);  // the one third held is closed
  EXPECT_FALSE(is_open(replaced));
  EXPECT_EQ(third.get(), number);
  EXPECT_TRUE(is_open(number));

  auto& self = third;
  third = std::move(self);
  EXPECT_TRUE(is_open(number));

  third.reset();
  EXPECT_FALSE(is_open(number));
}

}  // namespace
}  // namespace quorvanta::base
