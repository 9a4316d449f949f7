#include <gtest/gtest.h>

#include "quorvanta/machine/process_names.hpp"

namespace quorvanta::machine {
namespace {

TEST(ProcessNames, OnlyTheTwoExeSpellingsAreRemoved) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"Steam.exe", "steam", true},    {"STEAM.EXE", "Steam", true},   {"steam.Exe", "steam", false},
      {"steam.exe.exe", "steam.exe", false}, {"", ".exe", true},        {"firefox", "Firefox-esr", false},
  };
  for (const Case& c : cases) EXPECT_EQ(process_names_equal(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

TEST(ProcessNames, CommIsComparedCutToFifteenBytes) {
  EXPECT_TRUE(comm_matches_name("gnome-keyring-d", "gnome-keyring-daemon"));
  EXPECT_TRUE(comm_matches_name("Xorg", "xorg"));
  EXPECT_FALSE(comm_matches_name("gnome-keyring", "gnome-keyring-daemon"));
  EXPECT_FALSE(comm_matches_name("gnome-keyring-d", "gnome-keyring-x"));
}

}  // namespace
}  // namespace quorvanta::machine
