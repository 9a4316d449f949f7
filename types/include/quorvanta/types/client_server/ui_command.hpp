// ClientUICommand: the engine's instruction to the web interface, the payload
// of its "ui-command" event. Only its JSON form exists: a variant with a
// payload is {"Name":payload}, one without is "Name". The text payloads of
// the game-account and launch variants are the compact JSON texts of the
// server's records, carried as JSON strings.
#pragma once

#include <string>

#include "quorvanta/types/record.hpp"

namespace quorvanta::types::client_server {

namespace ui_commands {
using Lock = Newtype<"Lock", bool>;  // the new locked state of the computer
using UserLogin = Newtype<"UserLogin", bool>;
using LoginFromServer = Newtype<"LoginFromServer", bool>;
using UserLogout = Unit<"UserLogout">;
using ServerLogout = Unit<"ServerLogout">;
using None = Unit<"None">;
using GameLicenseGranted = Newtype<"GameLicenseGranted", std::string>;
using GameLicenseDenied = Newtype<"GameLicenseDenied", std::string>;                // GameLicenseDenialData
using GameLicenseRevoked = Newtype<"GameLicenseRevoked", std::string>;              // GameLicenseRevokeData
using GameLicenseConfigChanged = Newtype<"GameLicenseConfigChanged", std::string>;  // GameLicenseClientConfig
using LaunchMenuApp = Newtype<"LaunchMenuApp", std::string>;                        // LaunchMenuAppData
}  // namespace ui_commands

// Variants in index order.
struct ClientUICommand
    : DataEnum<ClientUICommand, ui_commands::Lock, ui_commands::UserLogin, ui_commands::LoginFromServer,
               ui_commands::UserLogout, ui_commands::ServerLogout, ui_commands::None, ui_commands::GameLicenseGranted,
               ui_commands::GameLicenseDenied, ui_commands::GameLicenseRevoked, ui_commands::GameLicenseConfigChanged,
               ui_commands::LaunchMenuApp> {
  using DataEnum::DataEnum;
  static constexpr std::string_view type_name = "ClientUICommand";
};

}  // namespace quorvanta::types::client_server
