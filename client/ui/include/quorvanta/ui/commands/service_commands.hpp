// The bodies of the commands of the cafe's services: the cafeteria, guest
// login requests, menu engagement, the member account and its phone QR
// codes, and the assistant chat. Each server exchange runs through
// `EngineHandle::exchange` (engine lock, 10 s reply limit) and answers the
// decoded reply as JSON, or rejects with the failure text: the send's, the
// server's message alone, or "decode <Type>: <reason>".
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "quorvanta/ui/commands/dispatcher.hpp"

namespace quorvanta::ui::commands {

// The transcript export refuses more than this many bytes.
inline constexpr std::size_t kTranscriptLimit = 2'000'000;
inline constexpr std::string_view kExportTooLarge = "exportTooLarge";
// The engagement reports' refusals (the page ignores them).
inline constexpr std::string_view kReportQueueFull = "reportQueueFull";

// Saves an assistant transcript as a new file in `folder` (created when
// missing): "ai-chat.md", else "ai-chat-1.md", ... An existing file or link
// is never replaced or followed. Answers the file written, or the system's
// error text.
Expected<std::filesystem::path, std::string> save_transcript(const std::filesystem::path& folder,
                                                             std::string_view contents);

// Impression and click reports of the menu's announcements and events: a
// bounded queue sent one at a time by one task, so a burst of reports never
// lines up behind the engine lock and the heartbeat always gets its turn. A
// report is dropped (and counted) when the server link is down, the queue is
// full or the server refuses it; a send that finds the link gone drops the
// reports still waiting too.
class EngagementReports : public std::enable_shared_from_this<EngagementReports> {
 public:
  explicit EngagementReports(std::size_t capacity = 32) : capacity_(capacity) {}

  // Queues one report ("connection not ready" or "reportQueueFull" when dropped).
  Expected<void, std::string> offer(const std::shared_ptr<EngineHandle>& engine, const asio::any_io_executor& executor,
                                    std::string_view kind, std::string id);

  std::uint64_t dropped() const;
  std::uint64_t sent() const;

 private:
  struct Report {
    std::string kind;
    std::string id;
  };
  static asio::awaitable<void> drain(std::shared_ptr<EngagementReports> self, std::shared_ptr<EngineHandle> engine);

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<Report> queue_;
  bool draining_ = false;
  std::uint64_t dropped_ = 0;
  std::uint64_t sent_ = 0;
};

// Registers every body of these commands. `reports` takes the engagement
// reports (a fresh queue when none is given).
void register_service_commands(Dispatcher& dispatcher, std::shared_ptr<EngagementReports> reports = nullptr);

}  // namespace quorvanta::ui::commands
