// The demo cafe (test_support::DemoCafe) on its own, on 127.0.0.1, until
// SIGINT or SIGTERM: a client pointed at it can log its demo member in by
// name and password or by card, and the cafe answers its heartbeats.
//
//   qv_test_cafe_server [--port N] [--password P] [--member NAME]
//                       [--member-password P] [--card UID] [--game] [--no-admin]
//                       [--idle-mode standard|media|gamer|mix] [--idle-media DIR] [--menu PROGRAM]
//                       [--theme NAME]
//
// With --idle-mode the menu's idle settings ask for that attract mode; the
// files of --idle-media (by name: PNG, JPEG, WebM, Ogg) are the slideshow and
// the games' art, served over a file port of the cafe's.
// --menu serves a menu of three applications that start PROGRAM, with their
// icons, announcements, an event and ordering (in place of --idle-mode's menu).
// --theme names the design of the game layout that --menu's menu carries, as
// the menu names it, in any case (e.g. holodeck for HoloDeck).
//
// It prints where it listens and the demo credentials (not the protocol
// password), then one line per request it answers.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include "quorvanta/test_support/demo_cafe.hpp"
#include "quorvanta/test_support/file_port_server.hpp"

namespace {

using quorvanta::test_support::DemoCafe;
using quorvanta::test_support::DemoCafeOptions;
namespace fs = std::filesystem;
namespace menu = quorvanta::types::client_menu;

int usage(const char* why) {
  std::fprintf(stderr,
               "%s\nusage: qv_test_cafe_server [--port N] [--password P] [--member NAME] [--member-password P] "
               "[--card UID] [--game] [--no-admin] [--idle-mode standard|media|gamer|mix] [--idle-media DIR] "
               "[--menu PROGRAM] [--theme NAME]\n",
               why);
  return 2;
}

// The theme of that name, its case aside.
std::optional<menu::OnlineTheme> theme_named(std::string_view wanted) {
  const auto lowered = [](std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
  };
  const auto names = quorvanta::types::enum_description<menu::OnlineTheme>().names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (lowered(names[i]) == lowered(wanted)) return static_cast<menu::OnlineTheme>(i);
  }
  return std::nullopt;
}

std::string mime_of(const fs::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".webm") return "video/webm";
  if (ext == ".ogv" || ext == ".ogg") return "video/ogg";
  return "";
}

// The menu whose idle settings ask for `mode`, with the media files as the
// slideshow and the pictures among them as the games' covers and posters.
menu::ClientMenuData idle_menu(menu::IdleScreenMode mode, const std::vector<fs::path>& files, bool desktop) {
  menu::ClientMenuData data;
  data.display_mode = desktop ? menu::ClientDisplayMode::Desktop : menu::ClientDisplayMode::Game;
  menu::IdleScreenConfig& idle = data.idle_screen;
  idle.enabled = true;
  idle.mode = mode;
  idle.mix_modes = {menu::IdleScreenMode::Standard, menu::IdleScreenMode::Media, menu::IdleScreenMode::Gamer};
  idle.gamer.slide_duration_secs = 8;
  idle.gamer.transition = menu::IdleGamerTransition::Random;
  idle.gamer.show_description = idle.gamer.show_metadata = idle.gamer.show_title = idle.gamer.text_halo = true;
  idle.gamer.playback_order = menu::IdlePlaybackOrder::Random;
  idle.gamer.bg_blur_px = 6;
  idle.gamer.bg_dim_percent = 15;
  idle.gamer.poster_frame = menu::IdleGamerPosterFrame::Random;
  idle.gamer.poster_tilt = menu::IdleGamerPosterTilt::Random;
  idle.gamer.poster_tilt_deg = 8;
  idle.gamer.backdrop_color = "#05060c";
  std::vector<std::string> pictures;
  for (const auto& file : files) {
    const std::string name = file.filename().string();
    menu::IdleScreenItem item;
    item.id = name;
    item.asset_id = name;
    item.mime = mime_of(file);
    item.checksum = std::to_string(fs::file_size(file));
    item.duration_secs = 10;
    item.transition = menu::IdleTransition::CrossFade;
    item.transition_duration_ms = 1000;
    idle.items.push_back(item);
    if (item.mime.rfind("image/", 0) == 0) pictures.push_back(name);
  }
  menu::MenuCategoryWithApps games;
  games.id = "games";
  games.name = "Games";
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    menu::MenuApp app;
    app.id = "game-" + std::to_string(i + 1);
    app.name = "Demo Game " + std::to_string(i + 1);
    app.description = "A game of the demo cafe, shown while the seat waits for a customer.";
    app.visible = true;
    app.game_genres = {"Action", "Adventure"};
    app.game_rating = 80 + static_cast<double>(i);
    app.game_release_year = 2024;
    app.cover_asset_id = pictures[i];
    app.poster_asset_id = pictures[(i + 1) % pictures.size()];
    games.apps.push_back(app);
  }
  if (!games.apps.empty()) data.categories.push_back(games);
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  DemoCafeOptions options;
  std::optional<menu::IdleScreenMode> idle_mode;
  std::string idle_media;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--game") {
      options.desktop_mode = false;
      continue;
    }
    if (arg == "--no-admin") {
      options.holds_admin = false;
      continue;
    }
    if (arg == "--help" || arg == "-h") return usage("the demo cafe server for the Quorvanta client");
    if (i + 1 >= argc) return usage("an option is missing its value");
    const std::string value = argv[++i];
    if (arg == "--port") {
      char* end = nullptr;
      const unsigned long port = std::strtoul(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || port > 65535) return usage("--port takes 0 to 65535");
      options.port = static_cast<std::uint16_t>(port);
    } else if (arg == "--password") {
      if (value.empty()) return usage("--password must not be empty");
      options.protocol_password = value;
    } else if (arg == "--member") {
      options.member_name = value;
    } else if (arg == "--member-password") {
      options.member_password = value;
    } else if (arg == "--card") {
      options.card_uid = value;
    } else if (arg == "--idle-mode") {
      const std::map<std::string, menu::IdleScreenMode> modes = {{"standard", menu::IdleScreenMode::Standard},
                                                                  {"media", menu::IdleScreenMode::Media},
                                                                  {"gamer", menu::IdleScreenMode::Gamer},
                                                                  {"mix", menu::IdleScreenMode::Mix}};
      auto found = modes.find(value);
      if (found == modes.end()) return usage("--idle-mode takes standard, media, gamer or mix");
      idle_mode = found->second;
    } else if (arg == "--idle-media") {
      idle_media = value;
    } else if (arg == "--menu") {
      if (value.empty()) return usage("--menu names a program");
      options.menu_app_path = value;
    } else if (arg == "--theme") {
      auto theme = theme_named(value);
      if (!theme) return usage(("no theme is named " + value).c_str());
      options.theme = *theme;
    } else {
      return usage(("unknown option " + std::string(arg)).c_str());
    }
  }

  // Blocked before the server's thread starts, so only sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // The idle media, served by name over a file port.
  std::vector<fs::path> files;
  std::unique_ptr<quorvanta::test_support::FilePortServer> file_port;
  if (!idle_media.empty()) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(idle_media, ec)) {
      if (entry.is_regular_file() && !mime_of(entry.path()).empty()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    auto served = std::make_shared<std::map<std::string, quorvanta::types::Bytes>>();
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      (*served)[file.filename().string()] =
          quorvanta::types::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    file_port = std::make_unique<quorvanta::test_support::FilePortServer>();
    file_port->on_request([served](const quorvanta::test_support::FileDownloadRequest& request) {
      auto found = served->find(request.asset_id);
      if (found == served->end()) return quorvanta::test_support::FilePortReply::refuse("no such asset");
      return quorvanta::test_support::FilePortReply::file(found->second);
    });
    options.file_port = file_port->port();
  }

  auto cafe = DemoCafe::start(options);
  if (!cafe) {
    std::fprintf(stderr, "qv_test_cafe_server: %s\n", cafe.error().c_str());
    return 1;
  }
  if (idle_mode) (*cafe)->serve_menu(idle_menu(*idle_mode, files, options.desktop_mode));
  for (const auto& line : (*cafe)->describe()) std::printf("%s\n", line.c_str());
  std::fflush(stdout);

  // Reports the requests as they arrive, until a stop signal.
  std::atomic<bool> stopping{false};
  std::thread reporter([&cafe, &stopping] {
    std::uint64_t seen = 0;
    while (!stopping.load()) {
      for (const auto& request : (*cafe)->requests()) {
        if (request.seq <= seen) continue;
        seen = request.seq;
        if (request.command == "Ping") continue;  // one every few seconds: not worth a line
        std::printf("request %s%s%s%s\n", request.command.c_str(), request.detail.empty() ? "" : " ",
                    request.detail.c_str(), request.answered ? "" : " (not answered)");
        std::fflush(stdout);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  stopping = true;
  reporter.join();
  std::printf("stopping\n");
  std::fflush(stdout);
  return 0;
}
