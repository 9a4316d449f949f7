// The menu of one client: launchable entries, announcement and event cards,
// the participation form of an event, and the filled-in form the client sends
// back. The server sends these inside the client menu; the engine forwards them
// unchanged to the web interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvanta/types/record.hpp"

namespace quorvanta::types::client_menu {

enum class MenuAppKind : std::uint32_t { Game, Browser, Link, File, App };
QV_ENUM_NAMES(MenuAppKind, Game, Browser, Link, File, App)
QV_ENUM_JSON_NAMES(MenuAppKind, "game", "browser", "link", "file", "app")

// The idle screen's attract mode. Written in JSON with its declared names.
enum class IdleScreenMode : std::uint32_t { Standard, Media, Gamer, Mix };
QV_ENUM_NAMES(IdleScreenMode, Standard, Media, Gamer, Mix)

enum class AnnouncementType : std::uint32_t { Announcement, Event, Text };
QV_ENUM_NAMES(AnnouncementType, Announcement, Event, Text)
QV_ENUM_JSON_NAMES(AnnouncementType, "announcement", "event", "text")

enum class AnnouncementCategory : std::uint32_t { Link, Game, Announcement, Ad };
QV_ENUM_NAMES(AnnouncementCategory, Link, Game, Announcement, Ad)
QV_ENUM_JSON_NAMES(AnnouncementCategory, "link", "game", "announcement", "ad")

// One launchable entry of the menu.
struct MenuApp {
  std::string id;
  std::string name;
  std::string description;
  std::string exe_path;
  std::string icon;
  std::string category_id;
  std::int32_t sort_order = 0;
  bool pinned = false;
  bool visible = false;
  bool is_launcher = false;
  MenuAppKind app_kind = MenuAppKind::Game;
  std::optional<std::string> icon_asset_id;
  std::optional<std::string> icon_asset_mime;
  std::optional<std::string> icon_asset_checksum;
  std::optional<std::string> poster_asset_id;
  std::optional<std::string> poster_asset_mime;
  std::optional<std::string> poster_asset_checksum;
  bool hero_eligible = false;
  std::int32_t hero_priority = 0;
  std::string store_platform;
  std::optional<std::string> store_app_id;
  std::optional<std::string> launch_uri;
  std::optional<std::string> store_url;
  std::optional<std::string> windows_path;
  std::optional<std::string> linux_path;
  std::optional<std::string> macos_path;
  std::optional<std::string> game_license_provider_key;
  std::optional<std::string> cloud_game_id;
  std::vector<std::string> game_genres;
  std::optional<double> game_rating;
  std::optional<std::int32_t> game_release_year;
  std::optional<std::string> game_description;
  std::optional<std::string> cover_asset_id;
  std::optional<std::string> cover_asset_mime;
  std::optional<std::string> cover_asset_checksum;
  std::optional<std::string> metadata_state;

  QV_RECORD(MenuApp, id, name, description, exe_path, icon, category_id, sort_order, pinned, visible, is_launcher,
            app_kind, icon_asset_id, icon_asset_mime, icon_asset_checksum, poster_asset_id, poster_asset_mime,
            poster_asset_checksum, hero_eligible, hero_priority, store_platform, store_app_id, launch_uri, store_url,
            windows_path, linux_path, macos_path, game_license_provider_key, cloud_game_id, game_genres, game_rating,
            game_release_year, game_description, cover_asset_id, cover_asset_mime, cover_asset_checksum, metadata_state)
};

// An announcement card; its `id` is what impression and click reports carry.
struct ClientMenuAnnouncement {
  std::string id;
  std::string name;
  std::string title;
  std::string text;
  std::optional<std::string> link;
  AnnouncementType type = AnnouncementType::Announcement;
  AnnouncementCategory category = AnnouncementCategory::Link;
  bool active = false;
  std::int32_t sort_order = 0;
  std::int64_t impression_count = 0;
  std::int64_t click_count = 0;

  QV_RECORD(ClientMenuAnnouncement, id, name, title, text, link, type, category, active, sort_order, impression_count,
            click_count)
};

// One field of an event's participation form. The ids "full_name", "phone"
// and "email" mark the contact fields.
struct MenuEventField {
  std::string id;
  std::string label;
  bool required = false;

  QV_RECORD(MenuEventField, id, label, required)
};

// An event card with its participation form (empty for an event without one).
struct ClientMenuEvent {
  std::string id;
  std::string name;
  std::string title;
  std::string text;
  std::optional<std::string> link;
  bool active = false;
  std::int32_t sort_order = 0;
  std::vector<MenuEventField> form_fields;
  std::int64_t impression_count = 0;
  std::int64_t click_count = 0;

  QV_RECORD(ClientMenuEvent, id, name, title, text, link, active, sort_order, form_fields, impression_count,
            click_count)
};

// One filled-in form field: the field's id, the label the user saw, the value.
struct MenuEventSubmissionField {
  std::string field_id;
  std::string label;
  std::string value;

  QV_RECORD(MenuEventSubmissionField, field_id, label, value)
};

// A participation in an event, as the client sends it to the server. The
// contact fields are absent when blank.
struct NewMenuEventSubmission {
  std::string event_id;
  // Named `fields` on the wire and in logs; the member cannot take that name,
  // which the record declaration itself uses.
  std::vector<MenuEventSubmissionField> submitted_fields;
  std::optional<std::string> full_name;
  std::optional<std::string> phone;
  std::optional<std::string> email;

  static constexpr std::string_view type_name = "NewMenuEventSubmission";
  static constexpr auto fields() {
    using S = NewMenuEventSubmission;
    return std::make_tuple(field("event_id", &S::event_id), field("fields", &S::submitted_fields),
                           field("full_name", &S::full_name), field("phone", &S::phone), field("email", &S::email));
  }
  friend bool operator==(const NewMenuEventSubmission&, const NewMenuEventSubmission&) = default;
};

}  // namespace quorvanta::types::client_menu
