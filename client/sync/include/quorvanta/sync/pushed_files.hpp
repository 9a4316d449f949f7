// Files the cafe operator pushes to this computer (the SendFiles command):
// each one is fetched from the file port into the "Quorvanta" folder under
// the user's Downloads folder, every stage is reported to the server as a
// FileTransferStatus, and the file is opened with the desktop's opener when
// the server asks for it.
//
//   PushedFileContext context{...};
//   co_await receive_pushed_files(context, std::move(send_files.files));
//
// Reports for one file: Started, Progress every 350 ms while the byte count
// moves, then Arrived or Failed; after Arrived, when `run` is set, Launched
// or Failed. Failure texts: "destDir: {}", the download's own texts,
// "rename: {}", "spawn: {}" and the opener's text ("open failed: {}").
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/sync/file_port.hpp"
#include "quorvanta/types/client_server/file_transfer.hpp"

namespace quorvanta::sync {

using types::client_server::FileInfo;
using types::client_server::FileTransferState;
using types::client_server::FileTransferStatusData;

inline constexpr std::string_view kPushedFilesFolder = "Quorvanta";
inline constexpr std::string_view kFallbackFileName = "download.bin";
inline constexpr auto kProgressPeriod = std::chrono::milliseconds(350);
inline constexpr const char* kPushedFilesTarget = "quorvanta_client::utils::pushed_files";

// Delivers one status report (the engine drops it while disconnected).
using TransferStatusSender = std::function<asio::awaitable<void>(FileTransferStatusData)>;
// Opens a file with the desktop's default application, the path as one
// argument and never through a shell; fails with "open failed: {}".
using FileOpener = std::function<Expected<void, std::string>(const std::string& path)>;

struct PushedFileContext {
  std::string server_host;
  std::uint16_t file_port = 0;
  std::string protocol_password;
  // The user's Downloads folder; the system's temporary folder when none.
  std::optional<std::filesystem::path> downloads_folder;
  TransferStatusSender send_status;
  FileOpener open_file;
  asio::any_io_executor blocking_executor;  // where the opener runs
  std::chrono::steady_clock::duration progress_period = kProgressPeriod;
  FilePortTimings timings;
};

// The name a pushed file gets on disk: the last component of the server's
// name (either separator counts), or "download.bin" when that is empty, ".",
// "..", not valid UTF-8 or holds a NUL.
std::string pushed_file_name(std::string_view file_name);

// "Quorvanta" under the Downloads folder (or the temporary folder), created
// with its missing parents. The folder itself must be a real folder of this
// user, never a symbolic link: "destDir: {}" otherwise.
Expected<std::filesystem::path, std::string> prepare_pushed_files_folder(
    const std::optional<std::filesystem::path>& downloads_folder);

// The user's Downloads folder from the XDG user-dirs file (XDG_DOWNLOAD_DIR in
// $XDG_CONFIG_HOME/user-dirs.dirs, else ~/.config/user-dirs.dirs), else
// ~/Downloads when it exists; none otherwise.
std::optional<std::filesystem::path> user_downloads_folder();

// Start-up: removes what transfers ended by a crash left behind, the hidden
// files ".quorvanta-push-{pid}-{n}.part" (that form exactly) of this user in
// the "Quorvanta" folder under `downloads_folder` (the temporary folder when
// none). Only regular files go: links, and the folder itself when it is a link
// or another user's, are left alone; this process's own transfers are kept.
void cleanup_stale_pushed_file_parts(const std::optional<std::filesystem::path>& downloads_folder);

// One file, reported from Started to its last state.
asio::awaitable<void> receive_pushed_file(const PushedFileContext& context, FileInfo file);

// The files of one SendFiles, one after another; a failed file does not stop the next.
asio::awaitable<void> receive_pushed_files(PushedFileContext context, std::vector<FileInfo> files);

}  // namespace quorvanta::sync
