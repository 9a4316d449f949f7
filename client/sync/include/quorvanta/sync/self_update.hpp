// The client's own update as a sync release (manifest kind "self_update"):
// changed files are staged in ".vq-update-staging" beside the executable,
// verified, listed in the marker ".vq-update-pending.json", and the client
// ends once no customer session runs. The updater (`apply_staged_self_update`,
// run by the quorvanta-updater helper after the client has exited) builds the
// new installation folder beside the old one and exchanges the two in one
// atomic rename, so a crash at any step leaves one of them whole in place.
#pragma once

#include <asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/sync/sync_release.hpp"
#include "quorvanta/types/record.hpp"

namespace quorvanta::sync {

struct SelfUpdateFile {
  std::string relative_path;
  std::string sha256;
  QV_RECORD(SelfUpdateFile, relative_path, sha256)
};

// The marker: what is staged, where, and for which release.
struct SelfUpdateMarker {
  std::vector<SelfUpdateFile> files;
  std::string install_dir;
  std::string staging_dir;
  std::string version;
  QV_RECORD(SelfUpdateMarker, files, install_dir, staging_dir, version)
};

// Pretty JSON, two spaces per level, no newline at the end.
std::string self_update_marker_text(const SelfUpdateMarker& marker);

// An installation of the client: its program and the updater lie directly
// in the installation folder under these names.
inline constexpr std::string_view kClientProgramName = "quorvanta-client";
inline constexpr std::string_view kUpdaterProgramName = "quorvanta-updater";

// The folder of the running executable: "selfUpdateCurrentExeFailed:{}" or
// "selfUpdateInstallDirMissing".
Expected<std::filesystem::path, std::string> current_install_dir();

// The running executable's path; the system's error text on failure.
Expected<std::filesystem::path, std::string> running_program_path();

// Why `folder` is not the running client's own installation, which an update
// may exchange whole: the running `program` must lie in it as
// "quorvanta-client" (the same file, not a link to it), and it must be none of
// the system's shared folders (/, /usr, /usr/bin, /usr/local/bin, /bin, /opt,
// the temporary folder, the home folder and the like). None: it is.
std::optional<std::string> installation_refusal(const std::filesystem::path& folder,
                                                const std::filesystem::path& program);

// Why `updater` cannot be started: it is not a regular file this user may
// execute. None: it can.
std::optional<std::string> updater_start_refusal(const std::filesystem::path& updater);

// Starts the client of a just exchanged installation; succeeds once it runs.
using ClientStart = std::function<Expected<void, std::string>()>;

// After the installation folder was exchanged for its new version,
// `previous` holds the old one. It is removed only once `start_client` has
// started the new version (unset: nothing to start). When the new version
// cannot start, the old one is exchanged back into place and the new one
// removed: "updaterClientStartFailed:{}", followed by
// ";updaterRestoreFailed:{}" when the old version could not go back.
Expected<void, std::string> keep_new_installation_if_it_starts(const std::filesystem::path& install_dir,
                                                               const std::filesystem::path& previous,
                                                               const ClientStart& start_client);

// The self-update branch of a release. Refused over a link without frame
// authentication ("selfUpdateLinkUnauthenticated"), while another one runs
// ("selfUpdateBusy"), and before anything is staged when the folder is not
// the client's own installation ("selfUpdateInstallDirRefused:{}"). Once the
// marker is written, an updater that cannot be started fails the release
// ("selfUpdateUpdaterUnavailable:{}"): the client keeps running, and the
// staging folder and marker wait for the next release to replace them.
asio::awaitable<Expected<SyncCounts, std::string>> run_client_self_update(
    SyncLink link, std::string release_id, types::client_server::ClientSyncManifestData manifest,
    const SyncRunOptions& options);

// Installs what the marker in `install_dir` lists: every staged file is
// checked against its digest, a copy of the folder with the new files is
// built beside it (".{name}.vq-update-new"), and the two are exchanged
// atomically; the old version is kept until `start_client` has started the
// new one (`keep_new_installation_if_it_starts`). No link is followed in the
// staging folder or the copy: a staged file under a linked folder is
// refused. Nothing pending: 0, and nothing is started. A copy left by a
// crash is removed and built anew. `on_step` is told of each step
// ("verified", "built", "exchanged") before the next one starts.
// Failures: "updaterMarkerReadFailed:{}", "updaterMarkerInvalid:{}",
// "updaterMarkerFolderMismatch", "syncRelativePathInvalid",
// "updaterStagedFileInvalid:{}", "selfUpdateChecksumMismatch",
// "updaterBuildFailed:{}", "updaterExchangeFailed:{}", and those of
// `keep_new_installation_if_it_starts`.
Expected<std::size_t, std::string> apply_staged_self_update(
    const std::filesystem::path& install_dir, const std::function<void(std::string_view step)>& on_step = {},
    const ClientStart& start_client = {});

}  // namespace quorvanta::sync
