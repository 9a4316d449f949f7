#include <gtest/gtest.h>

#include "quorvanta/machine/desktop_entry.hpp"

namespace quorvanta::machine {
namespace {

using Args = std::vector<std::string>;

TEST(DesktopEntry, ReadsOneGroupWithEscapesBooleansAndLists) {
  const auto entry = parse_desktop_entry(
      "# a comment\n"
      "[Desktop Action new]\nName=Wrong group\n"
      "[Desktop Entry]\r\n"
      "Type=Application\r\n"
      "Name = Tab\\tand\\sspace\\\\ back\\nline \r\n"
      "Name[de]=Lokalisiert\n"
      "Name=Second wins not\n"
      "Hidden=true\n"
      "NoDisplay=True\n"
      "Categories=Game;Action\\;Arcade;;\n"
      "no equals sign\n"
      "=no key\n"
      "[Other]\nExec=elsewhere\n"
      "[Desktop Entry]\nIcon=repeated group\n");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->string("Name"), "Tab\tand space\\ back\nline");
  EXPECT_EQ(entry->string("Type"), "Application");
  EXPECT_EQ(entry->boolean("Hidden"), true);
  EXPECT_EQ(entry->boolean("NoDisplay"), std::nullopt);  // only "true" and "false"
  EXPECT_EQ(entry->boolean("Missing"), std::nullopt);
  EXPECT_EQ(entry->list("Categories"), (Args{"Game", "Action;Arcade"}));
  EXPECT_FALSE(entry->string("Exec"));
  EXPECT_FALSE(entry->string("Icon"));
  EXPECT_EQ(entry->values.size(), 5U);

  EXPECT_FALSE(parse_desktop_entry("[Other]\nName=x\n"));
  EXPECT_FALSE(parse_desktop_entry(""));
  const auto unit = parse_desktop_entry("[Unit]\nDescription=x\n[Service]\nExecStart=/usr/bin/foo\n", "Service");
  ASSERT_TRUE(unit);
  EXPECT_EQ(unit->string("ExecStart"), "/usr/bin/foo");
}

TEST(DesktopEntry, ExecIsSplitAndLosesItsFieldCodes) {
  const struct {
    const char* exec;
    std::optional<Args> args;
  } cases[] = {
      {"firefox %u", Args{"firefox"}},
      {"/usr/bin/app --file=%f --url %U", Args{"/usr/bin/app", "--file=", "--url"}},
      {"\"/opt/My App/bin/app\" %F", Args{"/opt/My App/bin/app"}},
      {"sh -c \"echo \\\"hi\\\" \\$HOME \\\\ \\`x\\`\"", Args{"sh", "-c", "echo \"hi\" $HOME \\ `x`"}},
      {"app 100%% %i %c %k", Args{"app", "100%"}},
      {"app  \t two", Args{"app", "two"}},
      {"app \"\"", Args{"app", ""}},
      {"app \"unterminated", std::nullopt},
      {"", Args{}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_exec(c.exec), c.args) << c.exec;
  // Without field codes (systemd), a % stays.
  EXPECT_EQ(split_exec("%h/bin/tool %i", false), (Args{"%h/bin/tool", "%i"}));
}

TEST(DesktopEntry, ProgramIsTheFirstArgumentPastEnv) {
  EXPECT_EQ(exec_program("/usr/bin/steam %U"), "/usr/bin/steam");
  EXPECT_EQ(exec_program("env LANG=C GDK_SCALE=2 /usr/bin/app --x"), "/usr/bin/app");
  EXPECT_EQ(exec_program("/usr/bin/env -u X app"), "/usr/bin/env");
  EXPECT_FALSE(exec_program("env A=B"));
  EXPECT_FALSE(exec_program("%U"));
  EXPECT_FALSE(exec_program("\"open"));
  EXPECT_FALSE(exec_program("\"\" x"));
}

}  // namespace
}  // namespace quorvanta::machine
