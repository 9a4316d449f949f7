/*
 * Tests the client-server application records. It fixes the exact bytes of AppInfo and the window
 * records and the variant encodings of TerminateAppsData and ShutdownData. It checks the
 * conversion from a running-app state to AppInfo and a bound on decoded list counts. It also
 * checks the normalised AppSignature that keys running apps in an AppsSnapshot: signatures trim
 * white space (including non-breaking and ideographic spaces), fold case and turn backslashes into
 * slashes, and must give the same result whatever the process locale.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "quorvanta/types/client_server/apps.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/text_form.hpp"
#include "record_testing.hpp"

namespace quorvanta::types::client_server {
namespace {

using test::decode_err;

TEST(AppsRecords, GoldenAppInfo) {
  AppInfo app;
  app.name = "a";
  app.start_time = 5;
  app.pid = 7;
  // cpu_usage is a float and takes four raw zero bytes, while each other zero or small number and
  // each empty string takes one byte.
  const Bytes want{0x01, 'a',                   // name
                   0x00, 0x00,                  // path, title
                   0x05, 0x00, 0x07,            // start_time, run_time, pid
                   0x00, 0x00, 0x00, 0x00,      // cpu_usage 0.0
                   0x00, 0x00, 0x00, 0x00};     // cpu_acu, memory_usage, user_id, icon
  EXPECT_EQ(encode_to_bytes(app), want);
  EXPECT_EQ(decode_from_bytes<AppInfo>(want)->value, app);
}

TEST(AppsRecords, StartTimeIsUnsignedInAppInfoAndSignedInState) {
  RunningAppState state;
  state.start_time = 5;
  const Bytes state_bytes = encode_to_bytes(state);
  // app_name, app_exec, app_title, pid, is_windowed, icon, run_time, used_time, then start_time.
  ASSERT_GT(state_bytes.size(), 8U);
  // Index 8 is start_time because the eight default fields before it each encode as one zero byte.
  // Here 5 becomes 0x0A, so the field is signed, while AppInfo writes its start_time 5 as plain
  // 0x05.
  EXPECT_EQ(state_bytes[8], 0x0A);  // zigzag 5
  state.start_time = -5;
  state.app_name = "x";
  state.pid = 9;
  state.icon = "i";
  state.run_time = 12;
  const AppInfo info = app_info_from_state(state);
  // A negative start_time becomes 0 in AppInfo. The name, pid, icon and run time are copied, and
  // cpu_usage stays at zero.
  EXPECT_EQ(info.start_time, 0U);
  EXPECT_EQ(info.name, "x");
  EXPECT_EQ(info.pid, 9U);
  EXPECT_EQ(info.icon, "i");
  EXPECT_EQ(info.run_time, 12U);
  EXPECT_EQ(info.cpu_usage, 0.0F);
}

TEST(AppsRecords, TerminateAndShutdown) {
  // SelectedApps has variant index 2, and its empty id list adds a zero count. ActiveApp has index
  // 3 and no payload, so 4 is rejected as past the last.
  EXPECT_EQ(encode_to_bytes(TerminateAppsData{TerminateAppsData::SelectedApps{}}), (Bytes{0x02, 0x00}));
  EXPECT_EQ(decode_from_bytes<TerminateAppsData>(Bytes{0x02, 0x00})->value,
            TerminateAppsData{TerminateAppsData::SelectedApps{}});
  const TerminateAppsData selected{TerminateAppsData::SelectedApps{{1, 300}}};
  // The ids are unsigned: 1 is 0x01 and 300 is FB 2C 01.
  EXPECT_EQ(encode_to_bytes(selected), (Bytes{0x02, 0x02, 0x01, 0xFB, 0x2C, 0x01}));
  // Text form shows only the variant name and its list.
  EXPECT_EQ(to_text_form(selected), "SelectedApps([1, 300])");
  EXPECT_EQ(encode_to_bytes(TerminateAppsData{TerminateAppsData::ActiveApp{}}), (Bytes{0x03}));
  EXPECT_EQ(decode_err<TerminateAppsData>({0x04}), DecodeError::unexpected_variant("TerminateAppsData", 3, 4));
  // Logout has index 2 and is the last ShutdownData variant.
  EXPECT_EQ(encode_to_bytes(ShutdownData::Logout), (Bytes{0x02}));
  EXPECT_EQ(decode_err<ShutdownData>({0x03}), DecodeError::unexpected_variant("ShutdownData", 2, 3));
}

TEST(AppsRecords, WindowIconOrder) {
  WindowedAppsInfo window{1, "n", "", "t", std::nullopt};
  // The leading 0x01 is the first field, 1. An absent icon is one 0x00 tag; a present icon is a
  // 0x01 tag, then its string and the sizes 16 and 32 at one byte each.
  EXPECT_EQ(encode_to_bytes(window), (Bytes{0x01, 0x01, 'n', 0x00, 0x01, 't', 0x00}));
  window.icon = WindowIcon{"d", 16, 32};
  EXPECT_EQ(encode_to_bytes(window), (Bytes{0x01, 0x01, 'n', 0x00, 0x01, 't', 0x01, 0x01, 'd', 0x10, 0x20}));
  // An empty list of either record type is just a zero count.
  EXPECT_EQ(encode_to_bytes(std::vector<InstalledAppsInfo>{}), (Bytes{0x00}));
  EXPECT_EQ(encode_to_bytes(std::vector<WindowsServicesInfo>{}), (Bytes{0x00}));
}

TEST(AppsRecords, ListCountsAreBoundedBeforeReserving) {
  // A count of four billion applications in five bytes must fail on the
  // length, not try to reserve room for them.
  const Bytes huge{0xFC, 0x00, 0x00, 0x00, 0xF0};
  auto result = decode_from_bytes<std::vector<RunningAppState>>(huge);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, DecodeError::Kind::UnexpectedEnd);
}

TEST(AppsRecords, SignaturesFoldCaseAndSlashes) {
  // Surrounding spaces and the tab are trimmed, case is folded and backslashes become slashes, so
  // both calls give the same signature.
  const AppSignature a = app_signature("  Steam ", "C:\\Program Files\\STEAM\\steam.exe\t");
  const AppSignature b = app_signature("steam", "c:/program files/steam/Steam.EXE");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.name, "steam");
  EXPECT_EQ(a.path, "c:/program files/steam/steam.exe");
  // Non-breaking and ideographic spaces are white space too; é is left alone.
  EXPECT_EQ(app_signature("\xC2\xA0\xC3\x89t\xC3\xA9\xE3\x80\x80", "").name, "\xC3\x89t\xC3\xA9");

  AppsSnapshot snapshot;
  RunningAppState first;
  first.app_name = "Steam";
  first.app_exec = "C:\\Steam\\steam.exe";
  RunningAppState second = first;
  second.app_name = "STEAM";
  second.app_exec = "c:/steam/STEAM.exe";
  // Both states normalise to the same signature, so the second assignment replaces the first and
  // the map keeps one entry.
  snapshot.running_apps[app_signature(first)] = first;
  snapshot.running_apps[app_signature(second)] = second;
  EXPECT_EQ(snapshot.running_apps.size(), 1U);
  // Changing the copy's stored state makes the two snapshots unequal. This shows that equality
  // compares the stored states, not only the keys, and that the copy does not share them.
  AppsSnapshot copy = snapshot;
  copy.running_apps.begin()->second.app_title = "changed";
  EXPECT_NE(copy, snapshot);
}

TEST(AppsRecords, SignatureIgnoresTheLocale) {
  // A Turkish locale lower-cases "I" to a dotless i in locale-aware code.
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // setlocale can return null, so "C" is the fallback. The name is copied into a string because a
  // later setlocale call may overwrite the returned buffer.
  const std::string saved = previous ? previous : "C";
  // If this locale is not installed, the call fails and leaves the current locale in place. The
  // expectations below hold either way.
  std::setlocale(LC_ALL, "tr_TR.UTF-8");
  const AppSignature s = app_signature("INTERNET", "C:\\WINDOWS\\I.EXE");
  // The saved locale is restored before the checks, so later tests run under it whatever the
  // outcome.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(s.name, "internet");
  EXPECT_EQ(s.path, "c:/windows/i.exe");
}

}  // namespace
}  // namespace quorvanta::types::client_server
