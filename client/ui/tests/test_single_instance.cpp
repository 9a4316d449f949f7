/*
 * Tests SingleInstance::acquire. The first call on a folder creates it with owner-only permissions
 * and becomes Primary, holding an instance object. A second call on the same folder becomes
 * Secondary, gets no instance, and passes its InstanceMessage to the primary, which reads it with
 * receive(). Once the primary's instance is dropped, the next acquire is Primary again. A folder
 * path under a regular file makes acquire fail.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "quorvanta/ui/webview/single_instance.hpp"
#include "temp_dir.hpp"

namespace quorvanta::ui::webview {
namespace {

using quorvanta::ui::testing::TempDir;

TEST(SingleInstance, SecondLaunchHandsItsArgumentsToTheFirst) {
  TempDir dir;
  const auto folder = dir.path() / "run" / "quorvanta-client";
  auto first = SingleInstance::acquire(folder, InstanceMessage{{}, "/"});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->role, SingleInstance::Role::Primary);
  ASSERT_TRUE(first->instance);
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700U);

  // The arguments include a space and an empty string, and both must reach the primary unchanged.
  const InstanceMessage second_launch{{"--flag", "with space", ""}, "/home/user"};
  auto second = SingleInstance::acquire(folder, second_launch);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->role, SingleInstance::Role::Secondary);
  EXPECT_FALSE(second->instance);
  EXPECT_EQ(first->instance->receive(), second_launch);

  // Once the first ends, the next launch becomes the running one.
  first->instance.reset();
  auto third = SingleInstance::acquire(folder, InstanceMessage{});
  ASSERT_TRUE(third);
  EXPECT_EQ(third->role, SingleInstance::Role::Primary);
}

TEST(SingleInstance, AFolderThatCannotBeCreatedIsAnError) {
  TempDir dir;
  dir.write("file", "x");
  EXPECT_FALSE(SingleInstance::acquire(dir.path() / "file" / "sub", InstanceMessage{}));
}

}  // namespace
}  // namespace quorvanta::ui::webview
