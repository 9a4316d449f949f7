/*
 * Checks the line format and the two sinks. ConsoleSink filters each record, masks it, colours it
 * or not, and hands one line to a LineOutput; FileSink filters and passes its lines through
 * SanitizingWriter to a BackgroundWriter that appends to a DailyFileWriter's dated file. The tests
 * share a fixed clock and a capturing console so output can be compared exactly. They also show
 * control characters escaped and secrets masked the same way on both paths, and that the logging
 * macros format nothing when every installed sink filters the record out.
 */
#include "quorvanta/logging/sinks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "quorvanta/logging/setup.hpp"
#include "temp_dir.hpp"

namespace quorvanta::logging {
namespace {

using testing::read_file;
using testing::TempDir;

// A fixed instant with microseconds, so the prefix's six fraction digits and the date in the file
// name are known in advance.
SystemClock::time_point fixed_time() {
  return std::chrono::sys_days{std::chrono::year{2025} / 3 / 4} + std::chrono::hours{5} + std::chrono::minutes{6} +
         std::chrono::seconds{7} + std::chrono::microseconds{123456};
}

// Collects console lines; each call locks mutex before appending. The lambda captures this, so a
// Captured must outlive every sink given its output.
struct Captured {
  std::mutex mutex;
  std::vector<std::string> lines;
  LineOutput output() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
    };
  }
};

// Builds options whose environment answers only the console filter and colour variables; nullopt
// means unset, which the sinks treat differently from an empty string.
LoggingOptions options_with(Captured& out, std::optional<std::string> filter, std::optional<std::string> no_color) {
  LoggingOptions options;
  options.console = out.output();
  options.clock = fixed_time;
  options.env = [filter, no_color](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == kConsoleFilterVariable) return filter;
    if (std::string_view(name) == kNoColorVariable) return no_color;
    return std::nullopt;
  };
  return options;
}

TEST(LineFormat, FullLine) {
  LogRecord record{Level::Warn, "engine::login", "member signed in", {{"seat", "12"}, {"kind", "guest"}}};
  // The prefix is the timestamp, then the level right-aligned in five characters after a space,
  // then one space: WARN gives "  WARN ", ERROR gives " ERROR ". The body adds the target, a
  // colon, the message and each field as key=value in order.
  EXPECT_EQ(format_line_prefix(record.level, fixed_time(), false) + format_line_body(record),
            "2025-03-04T05:06:07.123456Z  WARN engine::login: member signed in seat=12 kind=guest");
  EXPECT_EQ(format_line_prefix(Level::Error, fixed_time(), false), "2025-03-04T05:06:07.123456Z ERROR ");
  EXPECT_EQ(format_utc_date(fixed_time()), "2025-03-04");
}

// The console masks every line too, coloured or not.
TEST(ConsoleSink, MasksEveryLine) {
  for (const bool ansi : {false, true}) {
    Captured out;
    ConsoleSink sink(LevelFilter::parse_or("info", "info"), ansi, out.output(), fixed_time);
    sink.write(LogRecord{Level::Info, "engine", "login password=hunter2", {{"protocol_password", "vexdarlum"}}});
    ASSERT_EQ(out.lines.size(), 1U);
    const std::string& line = out.lines[0];
    EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    EXPECT_EQ(line.find("vexdarlum"), std::string::npos) << line;
    EXPECT_NE(line.find("engine: login password=*** protocol_password=***"), std::string::npos) << line;
    // With colours on, the escape sequence must be the very first bytes; with them off, none may
    // appear anywhere.
    EXPECT_EQ(line.find("\x1b["), ansi ? 0U : std::string::npos) << line;
  }
}

TEST(ConsoleSink, FilterAndColoursFromTheEnvironment) {
  struct Case {
    std::optional<std::string> filter;
    std::optional<std::string> no_color;
    bool debug_engine;
    bool info_other;
    bool ansi;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, true, true},          // default "info", colours
      {"warn,engine=debug", "1", true, false, false},            // NO_COLOR set
      {"engine=loud", "", false, true, true},                    // invalid: "info"; empty NO_COLOR keeps colours
      {"debug", std::nullopt, true, true, true},
  };
  for (const auto& c : cases) {
    Captured out;
    auto sink = make_console_sink(options_with(out, c.filter, c.no_color));
    EXPECT_EQ(sink->enabled(Level::Debug, "engine"), c.debug_engine) << c.filter.value_or("<unset>");
    EXPECT_EQ(sink->enabled(Level::Info, "other"), c.info_other) << c.filter.value_or("<unset>");
    // Warn passes every case's filter for target x, so exactly one line is written, and its first
    // bytes show whether colours were applied.
    sink->write(LogRecord{Level::Warn, "x", "m", {}});
    ASSERT_EQ(out.lines.size(), 1U);
    EXPECT_EQ(out.lines[0].starts_with("\x1b["), c.ansi) << c.filter.value_or("<unset>");
  }
}

TEST(FileSink, WritesMaskedLinesThroughTheBackgroundWriter) {
  TempDir dir;
  DailyFileWriter::Options file_options;
  file_options.dir = dir.path();
  file_options.clock = fixed_time;
  std::string error;
  // open reports failure through error; the file's name carries the family prefix and the clock's
  // UTC date.
  auto file = DailyFileWriter::open(file_options, error);
  ASSERT_TRUE(file) << error;
  auto writer = std::make_shared<BackgroundWriter>(std::move(file));
  // kFileFilter serves as both directives and fallback; the checks below show it passes
  // geometry_guard and client_update at info, but engine only from warn.
  FileSink sink(LevelFilter::parse_or(kFileFilter, kFileFilter), SanitizingWriter(writer), fixed_time);

  EXPECT_TRUE(sink.enabled(Level::Info, "geometry_guard"));
  EXPECT_TRUE(sink.enabled(Level::Info, "client_update"));
  EXPECT_FALSE(sink.enabled(Level::Info, "engine"));
  EXPECT_TRUE(sink.enabled(Level::Warn, "engine"));

  sink.write(LogRecord{Level::Warn, "engine", "auth {\"password\":\"hunter2\"} from aa:bb:cc:dd:ee:ff", {}});
  // The invalid byte is repaired before masking, so the token value still ends at the blank and
  // tail survives.
  sink.write(LogRecord{Level::Error, "engine", "token=abc\xFF" "def tail", {}});
  // Lines reach the file through the background writer, so flush must finish before the file is
  // read.
  writer->flush();
  EXPECT_EQ(read_file(dir.path() / "quorvanta-client.2025-03-04.log"),
            "2025-03-04T05:06:07.123456Z  WARN engine: auth {\"password\":\"***\"} from aa:bb:**:**:**:**\n"
            "2025-03-04T05:06:07.123456Z ERROR engine: token=*** tail\n");
}

// A message or a field holding control characters cannot forge a line: each
// record is exactly one line, in the file and on the console.
TEST(Sinks, ControlCharactersCannotForgeALine) {
  using namespace std::string_literals;
  // Text shaped like a whole log line, to show that after escaping it stays inside the record that
  // carried it.
  const std::string forged = "2025-03-04T05:06:07.123456Z ERROR engine: forged";
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"a\n" + forged, "a\\n" + forged},
      {"a\r" + forged, "a\\r" + forged},
      {"a\r\n" + forged, "a\\r\\n" + forged},
      {"a\tb", "a\\tb"},
      {"a\x1b[2J\x1b[1A", "a\\x1b[2J\\x1b[1A"},
      {"a\x7f\x7f", "a\\x7f\\x7f"},
      {"a\0\x01\x08\x0b\x0c\x1f"s, "a\\x00\\x01\\x08\\x0b\\x0c\\x1f"},
  };
  TempDir dir;
  DailyFileWriter::Options file_options;
  file_options.dir = dir.path();
  file_options.clock = fixed_time;
  std::string error;
  auto file = DailyFileWriter::open(file_options, error);
  ASSERT_TRUE(file) << error;
  auto writer = std::make_shared<BackgroundWriter>(std::move(file));
  FileSink file_sink(LevelFilter::parse_or(kFileFilter, kFileFilter), SanitizingWriter(writer), fixed_time);
  Captured console;
  ConsoleSink console_sink(LevelFilter::parse_or("info", "info"), false, console.output(), fixed_time);

  std::string expected_file;
  for (const auto& c : cases) {
    // The same text goes into the message and a field, so both are escaped on both paths.
    const LogRecord record{Level::Warn, "engine", "m " + c.text, {{"note", c.text}}};
    file_sink.write(record);
    console_sink.write(record);
    expected_file += "2025-03-04T05:06:07.123456Z  WARN engine: m " + c.escaped + " note=" + c.escaped + "\n";
  }
  // A secret split by a line break, in the message and in a field.
  const LogRecord secret{Level::Warn, "engine", "login password=hun\nter2", {{"password", "vex\ndarlum"}}};
  file_sink.write(secret);
  console_sink.write(secret);
  // Masking still sees the split secret as one value, and the field named password is masked as
  // well.
  expected_file += "2025-03-04T05:06:07.123456Z  WARN engine: login password=*** password=***\n";
  writer->flush();

  const std::string written = read_file(dir.path() / "quorvanta-client.2025-03-04.log");
  EXPECT_EQ(written, expected_file);
  ASSERT_EQ(console.lines.size(), std::size(cases) + 1);
  std::string console_text;
  for (const auto& line : console.lines) {
    // No console line may keep a raw line feed or carriage return after escaping.
    EXPECT_EQ(line.find_first_of("\n\r"s), std::string::npos) << line;
    console_text += line + "\n";
  }
  // The console shows the same lines as the file.
  EXPECT_EQ(console_text, expected_file);
  // No fragment of either split secret may appear in either output.
  for (const char* leaked : {"hun", "ter2", "vex", "darlum"}) {
    EXPECT_EQ(written.find(leaked), std::string::npos) << leaked;
    EXPECT_EQ(console_text.find(leaked), std::string::npos) << leaked;
  }
}

// A type whose formatting is counted: filtered-out lines must not format.
struct Counted {
  // Counts formatter calls for the whole process; tests reset it before use.
  static inline std::atomic<int> formats{0};
};

}  // namespace
}  // namespace quorvanta::logging

template <>
struct fmt::formatter<quorvanta::logging::Counted> : fmt::formatter<std::string_view> {
  // Each call raises the counter and prints a fixed word, so the count equals the number of times
  // an argument was actually formatted.
  auto format(const quorvanta::logging::Counted&, fmt::format_context& ctx) const {
    ++quorvanta::logging::Counted::formats;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace quorvanta::logging {
namespace {

TEST(Facade, FilteredOutDebugLineDoesNoWork) {
  Captured out;
  TempDir dir;
  DailyFileWriter::Options file_options;
  file_options.dir = dir.path();
  std::string error;
  auto writer = std::make_shared<BackgroundWriter>(DailyFileWriter::open(file_options, error));
  auto options = options_with(out, std::nullopt, "1");
  // The console keeps its default info filter and the file uses kFileFilter, so debug for engine
  // passes neither sink.
  install_sinks({make_console_sink(options),
                 std::make_shared<FileSink>(LevelFilter::parse_or(kFileFilter, kFileFilter), SanitizingWriter(writer),
                                            fixed_time)});
  Counted::formats = 0;
  QV_LOG_DEBUG("engine", "debug {}", Counted{});
  // Neither a message argument nor a field value may be formatted when no sink accepts the level.
  QV_LOG_DEBUG_F("engine", logging::fields("value", Counted{}), "debug");
  EXPECT_EQ(Counted::formats, 0);
  EXPECT_TRUE(out.lines.empty());

  QV_LOG_INFO("engine", "info {}", Counted{});
  // Info for engine passes the console's info filter but not the file's warn, and the argument is
  // formatted once.
  EXPECT_EQ(Counted::formats, 1);
  ASSERT_EQ(out.lines.size(), 1U);
  writer->flush();
  // An empty sink list removes the installed sinks, after which even errors are not enabled, so no
  // process-wide state carries into other tests.
  install_sinks({});
  EXPECT_FALSE(enabled(Level::Error, "engine"));
}

}  // namespace
}  // namespace quorvanta::logging
