// The client update offered by the server (ClientUpdateAvailable): the
// package comes from the file port into a private folder, its SHA-256 is
// checked while streaming, and a gzip-compressed tar archive is unpacked
// (never with "..", absolute paths, links leading out, owners or setuid
// bits) beside the installation folder. Once no customer session runs, the
// client starts quorvanta-updater, which waits for the client to end,
// exchanges the installation folder for the unpacked one in one atomic
// rename and starts the client again, and the client exits.
//
// On Linux the installation folder (the running executable's folder) stands
// for the bundle: it must be the client's own (`installation_refusal`), or
// the attempt fails before the download with "running binary is not inside a
// client installation: {folder}"; the unpacked package must hold the client
// program as a regular executable file at the same place, or it fails with
// "no client found in update archive" and nothing is exchanged. A failed
// attempt removes what it unpacked. A package that is not such an archive is
// not opened: the attempt fails with "non-archive update not opened: {name}".
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/sync/file_port.hpp"
#include "quorvanta/sync/self_update.hpp"
#include "quorvanta/sync/update_archive.hpp"
#include "quorvanta/types/client_server/sync_update.hpp"

namespace quorvanta::sync {

inline constexpr const char* kClientUpdateTarget = "client_update";

struct ClientUpdateRequest {
  std::string server_host;
  std::uint16_t file_port = 0;
  std::string protocol_password;
  // The offer came over a link whose frames are authenticated; without that
  // it is refused ("update offer over an unauthenticated link").
  bool link_authenticated = false;
  types::client_server::ClientUpdateOffer offer;
};

struct ClientUpdateOptions {
  // The installation folder; empty: the running program's folder.
  std::filesystem::path install_dir;
  // The running client's program; empty: this process's executable.
  std::filesystem::path program;
  // The temporary folder holding the private download folder; empty: the system's.
  std::filesystem::path temp_dir;
  // Starts the updater: (unpacked folder, installation folder).
  std::function<Expected<void, std::string>(const std::filesystem::path& unpacked,
                                            const std::filesystem::path& install_dir)>
      start_updater;
  // Ends the process (default: exit status 0 at once).
  std::function<void()> exit_process;
  // True while no customer session runs. The unpacked update stays staged
  // and the process keeps running until it answers true, asked again every
  // `idle_recheck`; unset: the process ends at once.
  std::function<asio::awaitable<bool>()> client_idle;
  std::chrono::milliseconds idle_recheck{5'000};
  FilePortTimings timings;
};

// The download's file name: the last component of the offer's name with
// only A-Z, a-z, 0-9, ".", "_" and "-" kept; "bundle.bin" when none is left.
std::string update_file_name(std::string_view bundle_filename);

// Downloads, checks and prepares the update, waits until the client is idle,
// starts the updater and ends the process. Success without ending: another attempt was running (skipped).
asio::awaitable<Expected<void, std::string>> run_client_update(ClientUpdateRequest request,
                                                               ClientUpdateOptions options = {});

// Exchanges the installation folder for `unpacked` atomically; the old
// version is removed once `start_client` has started the new one, and
// exchanged back when it cannot ("updaterExchangeFailed:{}", or the failures
// of `keep_new_installation_if_it_starts`).
Expected<void, std::string> replace_installation(const std::filesystem::path& unpacked,
                                                 const std::filesystem::path& install_dir,
                                                 const ClientStart& start_client = {});

// How long a started client must keep running to count as started.
inline constexpr std::chrono::milliseconds kClientStartWindow{5'000};

// Runs `args` (the program first) with this process's environment, as a
// child left running. It counts as started when it could be executed and has
// not ended within `window`: "cannot start {}: {}", "{} ended while starting: {}".
Expected<void, std::string> start_client_program(const std::vector<std::string>& args,
                                                 std::chrono::milliseconds window = kClientStartWindow);

// Start-up: removes the leftovers of earlier updates, entries named
// "vq-update-*" or "vq-linux-swap-*" in `temp_dir` and the unpacked folders
// ".{name}.vq-update-unpack-XXXXXX" (six letters or digits) beside
// `install_dir`, owned by this user; links are removed, never followed.
void cleanup_stale_update_temp(const std::filesystem::path& temp_dir, const std::filesystem::path& install_dir);
// The same for this program: the system's temporary folder ("/tmp" when it
// cannot be told) and the running executable's folder. Start-up runs it once,
// on a thread of its own: two at once would race over the same entries.
void cleanup_stale_update_temp();

}  // namespace quorvanta::sync
