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

// The folder of the running executable: "selfUpdateCurrentExeFailed:{}" or
// "selfUpdateInstallDirMissing".
Expected<std::filesystem::path, std::string> current_install_dir();

// The self-update branch of a release. Refused over a link without frame
// authentication ("selfUpdateLinkUnauthenticated") and while another one
// runs ("selfUpdateBusy").
asio::awaitable<Expected<SyncCounts, std::string>> run_client_self_update(
    SyncLink link, std::string release_id, types::client_server::ClientSyncManifestData manifest,
    const SyncRunOptions& options);

// Installs what the marker in `install_dir` lists: every staged file is
// checked against its digest, a copy of the folder with the new files is
// built beside it (".{name}.vq-update-new"), and the two are exchanged
// atomically; the old version is removed afterwards. Nothing pending: 0.
// A copy left by a crash is removed and built anew. `on_step` is told of
// each step ("verified", "built", "exchanged") before the next one starts.
// Failures: "updaterMarkerReadFailed:{}", "updaterMarkerInvalid:{}",
// "updaterMarkerFolderMismatch", "syncRelativePathInvalid",
// "updaterStagedFileInvalid:{}", "selfUpdateChecksumMismatch",
// "updaterBuildFailed:{}", "updaterExchangeFailed:{}".
Expected<std::size_t, std::string> apply_staged_self_update(
    const std::filesystem::path& install_dir, const std::function<void(std::string_view step)>& on_step = {});

}  // namespace quorvanta::sync
