// Interface commands around applications: lent game accounts, launching
// menu applications, their icons, and the cached menu, background and
// idle-screen media.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvanta/types/record.hpp"
#include "quorvanta/ui/commands/declare.hpp"

namespace quorvanta::ui::commands::decls {

using types::field;
using enum Runs;
using enum EngineLock;

// ---------------------------------------------------------------------------
// Lent game accounts

struct StartWatcherArgs {
  // None of the six fields is std::optional, so arg_spec_of makes every row required. take_args
  // rejects the call unless all six keys are present, and the three std::int64_t ones must be JSON
  // integers within signed 64 bits.
  std::int64_t license_id = 0;
  std::string lease_token;
  std::int64_t process_pid = 0;
  std::string process_name;
  std::string executable_path;
  std::int64_t heartbeat_interval_seconds = 0;
  static constexpr std::string_view type_name = "StartWatcherArgs";
  // make_arg_specs walks this tuple in order and takes each key from json_key(). The table rows,
  // and the keys the page must send, are therefore the camel-case names given to json(), in
  // exactly this order.
  static constexpr auto fields() {
    using A = StartWatcherArgs;
    return std::make_tuple(
        field("license_id", &A::license_id).json("licenseId"), field("lease_token", &A::lease_token).json("leaseToken"),
        field("process_pid", &A::process_pid).json("processPid"),
        field("process_name", &A::process_name).json("processName"),
        field("executable_path", &A::executable_path).json("executablePath"),
        field("heartbeat_interval_seconds", &A::heartbeat_interval_seconds).json("heartbeatIntervalSeconds"));
  }
};
using StartGameLicenseProcessWatcher =
    Command<"start_game_license_process_watcher", StartWatcherArgs, NullAnswer, Async, No, kState | kAppHandle>;

// Read by a Sync command with kNone supplied, so the page's only input is one required I64 row
// under "licenseId".
struct LicenseIdArgs {
  std::int64_t license_id = 0;
  static constexpr std::string_view type_name = "LicenseIdArgs";
  static constexpr auto fields() {
    return std::make_tuple(field("license_id", &LicenseIdArgs::license_id).json("licenseId"));
  }
};
using StopGameLicenseProcessWatcher =
    Command<"stop_game_license_process_watcher", LicenseIdArgs, NullAnswer, Sync, No, kNone>;

struct ReleaseLicenseArgs {
  std::int64_t license_id = 0;
  std::string lease_token;
  std::string reason;
  // A plain bool, so "sessionStillActive" is a required Bool row: the page must send true or
  // false, and an absent key is rejected rather than read as false.
  bool session_still_active = false;
  static constexpr std::string_view type_name = "ReleaseLicenseArgs";
  static constexpr auto fields() {
    using A = ReleaseLicenseArgs;
    return std::make_tuple(field("license_id", &A::license_id).json("licenseId"),
                           field("lease_token", &A::lease_token).json("leaseToken"), field("reason", &A::reason),
                           field("session_still_active", &A::session_still_active).json("sessionStillActive"));
  }
};
using ReleaseGameLicense = Command<"release_game_license", ReleaseLicenseArgs, NullAnswer, Async, Exchange, kState>;

// The four std::optional fields become rows with optional set, where an absent key and null both
// mean none; providerKey, executablePath and appLabel stay required text.
struct RequestLicenseArgs {
  std::string provider_key;
  std::optional<std::string> menu_app_id;
  std::string executable_path;
  std::string app_label;
  std::optional<std::string> store_app_id;
  std::optional<std::string> launch_uri;
  // std::optional<bool> passes through arg_spec_of's optional branch and then its bool branch,
  // giving an optional Bool row; a nested optional would fail the static_assert there.
  std::optional<bool> prefer_own_login;
  static constexpr std::string_view type_name = "RequestLicenseArgs";
  static constexpr auto fields() {
    using A = RequestLicenseArgs;
    return std::make_tuple(field("provider_key", &A::provider_key).json("providerKey"),
                           field("menu_app_id", &A::menu_app_id).json("menuAppId"),
                           field("executable_path", &A::executable_path).json("executablePath"),
                           field("app_label", &A::app_label).json("appLabel"),
                           field("store_app_id", &A::store_app_id).json("storeAppId"),
                           field("launch_uri", &A::launch_uri).json("launchUri"),
                           field("prefer_own_login", &A::prefer_own_login).json("preferOwnLogin"));
  }
};
using RequestGameLicense =
    Command<"request_game_license", RequestLicenseArgs, PageType<"LicenseResponse">, Async, Exchange, kState>;

// ---------------------------------------------------------------------------
// Cached media

// One idle-screen medium the page wants on disk.
struct IdleScreenAssetRef {
  // An element of SyncIdleScreenAssetsArgs::items: its type_name is the record name arg_spec_of
  // puts on the RecordList row for the JSON reader's messages.
  std::string asset_id;
  std::string checksum;
  std::string mime;
  static constexpr std::string_view type_name = "IdleScreenAssetRef";
  static constexpr auto fields() {
    using A = IdleScreenAssetRef;
    return std::make_tuple(field("asset_id", &A::asset_id).json("assetId"), field("checksum", &A::checksum),
                           field("mime", &A::mime));
  }
  // Defaulted equality compares asset_id, checksum and mime; two refs are equal only when all
  // three match.
  friend bool operator==(const IdleScreenAssetRef&, const IdleScreenAssetRef&) = default;
};

struct SyncIdleScreenAssetsArgs {
  // A std::vector of records, so arg_spec_of's list branch yields one RecordList row carrying
  // IdleScreenAssetRef's type_name; its static_assert refuses a vector of anything but records.
  std::vector<IdleScreenAssetRef> items;
  QV_RECORD(SyncIdleScreenAssetsArgs, items)
};
using SyncIdleScreenAssets = Command<"sync_idle_screen_assets", SyncIdleScreenAssetsArgs,
                                     std::vector<PageType<"IdleScreenLocalAsset">>, Async, Brief, kState>;
// Always 0: no local media server.
using GetIdleAssetServerPort = Command<"get_idle_asset_server_port", NoArgs, std::int64_t, Sync, No, kNone>;

// One record serves GetClientMenuAsset and GetClientBackgroundAsset, so both table rows carry the
// same single required Text row, "assetId".
struct AssetIdArgs {
  std::string asset_id;
  static constexpr std::string_view type_name = "AssetIdArgs";
  static constexpr auto fields() { return std::make_tuple(field("asset_id", &AssetIdArgs::asset_id).json("assetId")); }
};
// Both answer the local file path.
using GetClientMenuAsset = Command<"get_client_menu_asset", AssetIdArgs, std::string, Async, Brief, kState>;
using GetClientBackgroundAsset = Command<"get_client_background_asset", AssetIdArgs, std::string, Async, Brief, kState>;

// ---------------------------------------------------------------------------
// Applications

struct LaunchMenuAppArgs {
  std::string exe_path;
  // exePath stays required text even when the page launches by URI or store link; launchUri and
  // storeUrl are optional rows, absent or null meaning none.
  std::optional<std::string> launch_uri;
  std::optional<std::string> store_url;
  static constexpr std::string_view type_name = "LaunchMenuAppArgs";
  static constexpr auto fields() {
    using A = LaunchMenuAppArgs;
    return std::make_tuple(field("exe_path", &A::exe_path).json("exePath"),
                           field("launch_uri", &A::launch_uri).json("launchUri"),
                           field("store_url", &A::store_url).json("storeUrl"));
  }
};
// Answers how it launched: "local", "uri" or "store".
using LaunchMenuApp = Command<"launch_menu_app", LaunchMenuAppArgs, std::string, Async, Brief, kState>;

// Shared by LaunchApp, ResolveAppIconPath and CheckAppExists: each gets one required Text row
// "exePath", although they differ in runs, lock and supplied parameters.
struct ExePathArgs {
  std::string exe_path;
  static constexpr std::string_view type_name = "ExePathArgs";
  static constexpr auto fields() { return std::make_tuple(field("exe_path", &ExePathArgs::exe_path).json("exePath")); }
};
// Gated like "launch_menu_app".
using LaunchApp = Command<"launch_app", ExePathArgs, NullAnswer, Async, Brief, kState>;
// Answers the icon's local file path, or null.
using ResolveAppIconPath = Command<"resolve_app_icon_path", ExePathArgs, std::optional<std::string>, Async, No, kState>;
// Off the main loop: a path on a network folder may be slow to answer.
using CheckAppExists = Command<"check_app_exists", ExePathArgs, bool, Async, No, kNone>;

}  // namespace quorvanta::ui::commands::decls
