// The dispatcher's table against the command declarations it is derived from,
// and the interface contract the page relies on, row by row.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "quorvanta/ui/commands/command_decls.hpp"
#include "quorvanta/ui/commands/command_table.hpp"

namespace quorvanta::ui::commands {
namespace {

// Wraps the IsOptional trait in a constexpr call, for use inside the generic lambda where the
// field's value type is deduced.
template <class T>
constexpr bool is_optional() {
  return IsOptional<T>::value;
}

// Walks the compile-time declaration list alongside the runtime table, so row i of command_table()
// must come from the i-th declaration in AllCommands; changing the order on one side only fails
// this test.
TEST(CommandDecls, EveryTableRowMatchesItsDeclaration) {
  const auto table = command_table();
  // The command count is pinned at 56, so adding or removing a command also means updating this
  // number, the final check and the contract list below.
  ASSERT_EQ(table.size(), 56U);
  ASSERT_EQ(AllCommands::size, table.size());
  std::set<std::string_view> names;
  std::size_t row = 0;
  // The lambda is called once for each declaration, with a value whose type carries name, Args,
  // runs, lock and supplied as static members.
  for_each_command(AllCommands{}, [&](auto decl) {
    using D = decltype(decl);
    using A = typename D::Args;
    // The table row is taken by position, so it relies on the table following the declaration
    // order.
    const CommandSpec& spec = table[row++];
    SCOPED_TRACE(std::string(D::name));
    // insert's second member is false when the name is already present, which flags a second row
    // with the same name.
    EXPECT_TRUE(names.insert(spec.name).second) << "declared twice";
    EXPECT_EQ(spec.name, D::name);
    // find_command must return the address of this very row, not some other row that has the same
    // name.
    EXPECT_EQ(find_command(D::name), &spec);
    EXPECT_EQ(spec.runs, D::runs);
    EXPECT_EQ(spec.lock, D::lock);
    EXPECT_EQ(spec.supplied, D::supplied);
    // ASSERT ends this declaration's checks on a count mismatch, so spec.args[i++] below never
    // reads past the end of the arguments.
    ASSERT_EQ(spec.args.size(), types::field_count<A>());
    std::size_t i = 0;
    // Fields are visited in declaration order, so the row's arguments must be listed in that same
    // order, key by key.
    types::for_each_field<A>([&](const auto& f) {
      using V = typename std::decay_t<decltype(f)>::value_type;
      const ArgSpec& arg = spec.args[i++];
      EXPECT_EQ(arg.key, f.json_key());
      // An argument is optional exactly when its field type satisfies IsOptional; for
      // request_game_license, menuAppId is optional and providerKey is not.
      EXPECT_EQ(arg.optional, is_optional<V>()) << arg.key;
      // A record name is set exactly for Record and RecordList arguments; for example, items in
      // sync_idle_screen_assets carries IdleScreenAssetRef, while a text key carries none.
      EXPECT_EQ(arg.record.empty(), arg.type != ArgType::Record && arg.type != ArgType::RecordList) << arg.key;
    });
  });
  // The unique names must number 56 too, so every declaration produced a distinct name.
  EXPECT_EQ(names.size(), 56U);
}

// One line per command: name, argument keys with their JSON types ("?" for
// absent-or-null), where the body runs, the engine lock, supplied parameters.
std::string signature(const CommandSpec& spec) {
  // The three arrays are indexed by the enum's integer value, so their entries must follow the
  // order of the enumerators; a new enumerator needs a new entry here.
  static constexpr const char* kTypes[] = {"text", "i64", "u32", "bool", "record", "list"};
  static constexpr const char* kRuns[] = {"sync", "async"};
  static constexpr const char* kLocks[] = {"no", "brief", "exchange"};
  std::string out(spec.name);
  out += "(";
  for (const ArgSpec& arg : spec.args) {
    // A comma only goes in when the last character is not "(", so the first argument gets none:
    // ui_log gives "ui_log(level: text, message: text, location: text?) sync no".
    if (out.back() != '(') out += ", ";
    out += std::string(arg.key) + ": " + kTypes[static_cast<int>(arg.type)];
    // A record or list argument names its record after its type, as in "config: record
    // ClientConfig".
    if (!arg.record.empty()) out += " " + std::string(arg.record);
    if (arg.optional) out += "?";
  }
  out += ") ";
  out += kRuns[static_cast<int>(spec.runs)];
  out += " ";
  out += kLocks[static_cast<int>(spec.lock)];
  // supplied is a bit set; "state" is written before "app", giving for example "... async no state
  // app".
  if ((spec.supplied & kState) != 0) out += " state";
  if ((spec.supplied & kAppHandle) != 0) out += " app";
  return out;
}

// The keys are the page's contract: a renamed field must not change one
// unnoticed, whatever the generated wrappers say.
TEST(CommandDecls, TableIsTheInterfaceContract) {
  // Listed in the table's own order, so moving a row breaks the comparison as surely as changing
  // one.
  const std::vector<std::string> expected = {
      "start_game_license_process_watcher(licenseId: i64, leaseToken: text, processPid: i64, processName: text, "
      "executablePath: text, heartbeatIntervalSeconds: i64) async no state app",
      "stop_game_license_process_watcher(licenseId: i64) sync no",
      "release_game_license(licenseId: i64, leaseToken: text, reason: text, sessionStillActive: bool) async exchange "
      "state",
      "request_game_license(providerKey: text, menuAppId: text?, executablePath: text, appLabel: text, storeAppId: "
      "text?, launchUri: text?, preferOwnLogin: bool?) async exchange state",
      "exit_app() async no state",
      "get_idle_asset_server_port() sync no",
      "sync_idle_screen_assets(items: list IdleScreenAssetRef) async brief state",
      "cancel_guest_login_request() async exchange state",
      "send_guest_login_request(minutes: u32, quotedAmount: i64) async exchange state",
      "get_guest_login_options() async exchange state",
      "call_cashier(message: text?) async exchange state",
      "place_order(items: list PlaceOrderItem, note: text?) async exchange state",
      "get_product_photos() async exchange state",
      "get_products() async exchange state",
      "update_local_admin(currentPassword: text, newUsername: text, newPassword: text) async brief state",
      "restore_default_config() async no",
      "discover_server() async no",
      "save_client_config(config: record ClientConfig) async brief state",
      "get_client_config() async no",
      "submit_menu_event_participation(eventId: text, fields: list MenuEventSubmissionField?, fullName: text?, phone: "
      "text?, email: text?) async exchange state",
      "track_menu_event_click(eventId: text) async exchange state",
      "track_menu_event_impression(eventId: text) async exchange state",
      "track_menu_announcement_click(announcementId: text) async exchange state",
      "track_menu_announcement_impression(announcementId: text) async exchange state",
      "get_client_menu_asset(assetId: text) async brief state",
      "get_client_background_asset(assetId: text) async brief state",
      "get_open_orders_total() async exchange state",
      "export_ai_chat_transcript(contents: text) async no app",
      "send_ai_chat_message(requestId: text, text: text, history: list AiChatTurn) async exchange state",
      "get_ai_chat_info() async exchange state",
      "get_member_dashboard() async exchange state",
      "set_member_username(username: text) async exchange state",
      "set_member_password_v2(currentPassword: text?, newPassword: text, setupMode: bool) async exchange state",
      "set_member_password(password: text) async exchange state",
      "member_claim_start() async exchange state",
      "member_qr_poll(pollToken: text) async exchange state",
      "member_qr_start() async exchange state",
      "launch_menu_app(exePath: text, launchUri: text?, storeUrl: text?) async brief state",
      "launch_app(exePath: text) async brief state",
      "resolve_app_icon_path(exePath: text) async no state",
      "check_app_exists(exePath: text) async no",
      "ui_log(level: text, message: text, location: text?) sync no",
      "request_client_menu() async exchange state",
      "set_shutdown_guard(enabled: bool) sync no",
      "user_logout() async exchange state",
      "reveal_window(locked: bool, displayMode: text?) async brief state",
      "prepare_window(locked: bool, displayMode: text?) async brief state",
      "lock_system(locked: bool, displayMode: text?) async brief state",
      "card_login(uid: text) async exchange state",
      "user_login(username: text, password: text) async exchange state",
      "clear_offline_admin_pin() sync no state",
      "has_offline_admin_pin() sync no state",
      "set_offline_admin_pin(pin: text) sync no state",
      "clear_local_admin_credentials() sync no state",
      "has_local_admin_credentials() sync no state",
      "setup_local_admin(username: text, password: text, confirmPassword: text) sync no state",
  };
  std::vector<std::string> actual;
  // One signature for each table row, in table order.
  for (const CommandSpec& spec : command_table()) actual.push_back(signature(spec));
  // Comparing the whole vectors shows a renamed key, a changed type, run mode or lock, or a moved
  // row, in one diff.
  EXPECT_EQ(actual, expected);
}

}  // namespace
}  // namespace quorvanta::ui::commands
