/*
 * Tests the autostart module: how exec_value quotes a program path for an Exec line, how
 * XdgAutostart writes and reads a desktop entry under a temporary config folder, how
 * ensure_enabled checks and then enables and what it logs, and how spawn_guard puts back an entry
 * that was removed. FakeManager and Switchable implement AutostartManager, so a test can set the
 * results of is_enabled and enable directly or switch a real entry off. The fixture's LogCapture
 * collects messages by level, so each test can assert exactly which lines were logged.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fake_app.hpp"
#include "quorvanta/ui/autostart.hpp"
#include "temp_dir.hpp"

namespace quorvanta::ui::autostart {
namespace {

namespace fs = std::filesystem;
using namespace quorvanta::ui::testing;

// Streams the file's whole buffer into a string, so comparisons see the exact bytes, newlines
// included.
std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(Autostart, ExecValueQuotingAndEscaping) {
  struct Row {
    const char* path;
    const char* exec;
  };
  // Each row pairs a path with its Exec value: the path is wrapped in double quotes and '%' is
  // doubled. Each of '"', '$' and '`' gets two backslashes in front, and one backslash becomes
  // four, so "/opt/100%/client" gives "/opt/100%%/client".
  const Row rows[] = {
      {"/opt/quorvanta/quorvanta-client", R"("/opt/quorvanta/quorvanta-client")"},
      {"/opt/my apps/client", R"("/opt/my apps/client")"},
      {"/opt/100%/client", R"("/opt/100%%/client")"},
      {"/opt/a\"b/c", R"("/opt/a\\"b/c")"},
      {"/opt/$HOME/`x`", R"("/opt/\\$HOME/\\`x\\`")"},
      {"/opt/back\\slash", R"("/opt/back\\\\slash")"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    auto exec = exec_value(row.path);
    ASSERT_TRUE(exec) << exec.error();
    EXPECT_EQ(*exec, row.exec);
  }
  // A relative path, or a path that contains a newline, yields an error instead of a value.
  EXPECT_FALSE(exec_value("relative/client"));
  EXPECT_FALSE(exec_value("/opt/new\nline"));
}

// Each test gets a fresh temporary folder and log capture; manager() builds an entry with a fixed
// file name, display name and absolute program path in dir/config/autostart, and that folder is
// not created in advance.
class AutostartTest : public ::testing::Test {
 protected:
  fs::path autostart_dir() const { return dir.path() / "config" / "autostart"; }
  XdgAutostart manager() const {
    return XdgAutostart(autostart_dir(), "quorvanta-client.desktop", "Quorvanta Client", "/opt/q/quorvanta-client");
  }
  TempDir dir;
  LogCapture log;
};

TEST_F(AutostartTest, MissingEntryIsCreatedAndThenLeftAlone) {
  XdgAutostart entry = manager();
  // A missing file counts as disabled rather than as an error, since the dereference needs a
  // value.
  EXPECT_FALSE(*entry.is_enabled());
  ensure_enabled(entry);
  EXPECT_TRUE(*entry.is_enabled());
  // The whole file is compared byte for byte, with Exec quoted the way exec_value quotes it.
  EXPECT_EQ(read(entry.entry_path()),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Quorvanta Client\n"
            "Exec=\"/opt/q/quorvanta-client\"\nTerminal=false\nNoDisplay=true\nHidden=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  ensure_enabled(entry);
  // Across both calls, the debug log holds exactly this one line.
  EXPECT_EQ(log.sink->messages(logging::Level::Debug), (std::vector<std::string>{"[autostart] entry re-enabled"}));
  // No ".tmp" file is left beside the entry once it has been written.
  EXPECT_FALSE(fs::exists(entry.entry_path().string() + ".tmp"));
}

TEST_F(AutostartTest, SwitchedOffOrForeignEntriesCountAsDisabled) {
  XdgAutostart entry = manager();
  // Each variant must read as disabled: Hidden=true, the GNOME enabled key set to false, an Exec
  // line with extra text after the expected value, or an Exec line under a group other than
  // [Desktop Entry]. ensure_enabled must then rewrite it so that it reads as enabled.
  const char* variants[] = {
      "[Desktop Entry]\nExec=\"/opt/q/quorvanta-client\"\nHidden=true\n",
      "[Desktop Entry]\nExec=\"/opt/q/quorvanta-client\"\nX-GNOME-Autostart-enabled=false\n",
      "[Desktop Entry]\nExec=\"/opt/q/quorvanta-client\" --extra\n",
      "[Other Group]\nExec=\"/opt/q/quorvanta-client\"\n",
  };
  for (const char* text : variants) {
    SCOPED_TRACE(text);
    // Only the first pass needs the folder created; create_directories does nothing when it
    // already exists.
    fs::create_directories(autostart_dir());
    std::ofstream(entry.entry_path()) << text;
    EXPECT_FALSE(*entry.is_enabled());
    ensure_enabled(entry);
    EXPECT_TRUE(*entry.is_enabled());
  }
  // A comment line and spaces around the key, the '=' and the value are accepted, so a
  // hand-written entry with just the matching Exec line counts as enabled.
  std::ofstream(entry.entry_path()) << "# written by hand\n[Desktop Entry]\n  Exec = \"/opt/q/quorvanta-client\"  \n";
  EXPECT_TRUE(*entry.is_enabled());
}

TEST_F(AutostartTest, AnEntryThatCannotBeWrittenIsLoggedEveryTime) {
  // A plain file sits where the autostart folder should be, so every attempt to create the folder
  // and write the entry fails.
  dir.write("config/autostart", "a file where the folder should be");
  XdgAutostart entry = manager();
  ensure_enabled(entry);
  ensure_enabled(entry);
  const auto errors = log.sink->messages(logging::Level::Error);
  // Two calls give two errors: a failure is logged each time, not just the first.
  ASSERT_EQ(errors.size(), 2U);
  EXPECT_EQ(errors[0].rfind("[autostart] enable failed: ", 0), 0U) << errors[0];
}

// Each test sets the results that check and enable_result return; enables counts the calls to
// enable.
class FakeManager final : public AutostartManager {
 public:
  Expected<bool, std::string> is_enabled() override { return check; }
  Expected<void, std::string> enable() override {
    ++enables;
    return enable_result;
  }
  Expected<bool, std::string> check = false;
  Expected<void, std::string> enable_result;
  int enables = 0;
};

TEST_F(AutostartTest, FailedCheckEnablesAnyway) {
  struct Row {
    Expected<bool, std::string> check;
    Expected<void, std::string> enable;
    int enables;
    std::vector<std::string> errors;
  };
  // Each row gives the check result, the enable result, the expected number of enable calls and
  // the error lines. A true check skips enable, and false enables once. A failed check still
  // enables once; if that enable fails too, it is logged as "enable fallback failed" instead of
  // "enable failed".
  const std::vector<Row> rows = {
      {true, {}, 0, {}},
      {false, {}, 1, {}},
      {false, unexpected(std::string("read-only")), 1, {"[autostart] enable failed: read-only"}},
      {unexpected(std::string("no launch agents")), {}, 1, {"[autostart] is_enabled check failed: no launch agents"}},
      {unexpected(std::string("no launch agents")), unexpected(std::string("read-only")), 1,
       {"[autostart] is_enabled check failed: no launch agents", "[autostart] enable fallback failed: read-only"}},
  };
  for (const auto& row : rows) {
    // A fresh capture and fake for each row, so messages and counts never carry over between rows.
    LogCapture capture;
    FakeManager fake;
    fake.check = row.check;
    fake.enable_result = row.enable;
    ensure_enabled(fake);
    EXPECT_EQ(fake.enables, row.enables);
    EXPECT_EQ(capture.sink->messages(logging::Level::Error), row.errors);
  }
}

// Forwards to a real entry until the test ends; the guard thread itself never stops.
class Switchable final : public AutostartManager {
 public:
  explicit Switchable(XdgAutostart entry) : entry_(std::move(entry)) {}
  Expected<bool, std::string> is_enabled() override {
    // The guard thread calls is_enabled and enable while the test thread may call off(), so both
    // take the same mutex.
    std::lock_guard lock(mutex_);
    // Once switched off it reports enabled without touching the file, so the guard never calls
    // enable again.
    return on_ ? entry_.is_enabled() : Expected<bool, std::string>(true);
  }
  Expected<void, std::string> enable() override {
    std::lock_guard lock(mutex_);
    return on_ ? entry_.enable() : Expected<void, std::string>();
  }
  void off() {
    std::lock_guard lock(mutex_);
    on_ = false;
  }
  const fs::path& path() const { return entry_.entry_path(); }

 private:
  std::mutex mutex_;
  bool on_ = true;
  XdgAutostart entry_;
};

TEST_F(AutostartTest, GuardBringsARemovedEntryBack) {
  auto entry = std::make_shared<Switchable>(manager());
  // The guard checks every 5 ms; the shared_ptr keeps the Switchable alive for the guard after the
  // test returns.
  spawn_guard(entry, std::chrono::milliseconds(5));
  // Polls at most 2000 times with a 1 ms sleep, about two seconds or more, then reports whether
  // the file exists.
  auto wait_for_entry = [&] {
    for (int i = 0; i < 2000 && !fs::exists(entry->path()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return fs::exists(entry->path());
  };
  EXPECT_TRUE(wait_for_entry());
  // Deleting the entry must lead the guard to write it again.
  fs::remove(entry->path());
  EXPECT_TRUE(wait_for_entry());
  // Switched off before the fixture tears down its temporary folder, so the guard no longer
  // touches the entry.
  entry->off();
}

TEST_F(AutostartTest, ManagerComesFromTheManagedState) {
  FakeApp app;
  ensure_enabled(app);  // nothing registered: logged, nothing else
  auto fake = std::make_shared<FakeManager>();
  // Once a manager is registered in the app's managed state, ensure_enabled(app) uses it; the
  // fake's check is false, so exactly one enable follows.
  app.state().manage<AutostartManager>(fake);
  ensure_enabled(app);
  EXPECT_EQ(fake->enables, 1);
}

}  // namespace
}  // namespace quorvanta::ui::autostart
