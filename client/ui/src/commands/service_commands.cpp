// The cafe's services as interface commands: every body is one server
// exchange through the engine, its reply decoded and answered as JSON.
#include "quorvanta/ui/commands/service_commands.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <fmt/format.h>
#include <cerrno>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "quorvanta/engine/reply.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/sync/pushed_files.hpp"
#include "quorvanta/types/client_menu/menu.hpp"
#include "quorvanta/types/client_server/command.hpp"
#include "quorvanta/types/client_server/shop_chat.hpp"
#include "quorvanta/types/general/member_dashboard.hpp"
#include "quorvanta/types/general/shop.hpp"
#include "quorvanta/types/general/shop_orders.hpp"
#include "quorvanta/types/json/read.hpp"
#include "quorvanta/types/json/write.hpp"
#include "quorvanta/types/oauth/member_sign_in.hpp"
#include "record_arg.hpp"

namespace quorvanta::ui::commands {
namespace {

namespace cs = types::client_server;
namespace cmd = types::client_server::commands;
using types::Bytes;
using Reply = Expected<Bytes, std::string>;

constexpr std::string_view kServiceCommandsTarget = "quorvanta_client_ui::commands::services";
// Rejection text used when there is no engine, or when its link is known to be down.
constexpr std::string_view kNoLink = "connection not ready";

// Every server call in this file goes through here except member_qr_poll and the engagement drain.
// A missing state or client fails before anything is sent; otherwise the engine's reply bytes or
// error text pass through unchanged.
asio::awaitable<Reply> exchange(const CommandContext& context, cs::Command command) {
  if (!context.state || !context.state->client) co_return unexpected(std::string(kNoLink));
  auto reply = co_await context.state->client->exchange(std::move(command));
  co_return reply;
}

// The reply decoded as T ("decode <type_name>: ..." when it is not one) and
// answered as its JSON form.
template <class T>
asio::awaitable<void> answer_decoded(CommandContext context, cs::Command command, std::string_view type_name,
                                     webview::Responder responder) {
  auto payload = co_await exchange(context, std::move(command));
  if (!payload) {
    responder.reject(std::move(payload).error());
    co_return;
  }
  // type_name only labels the decode error text; the bytes are read as T.
  auto value = engine::decode_reply<T>(std::span<const std::uint8_t>(*payload), type_name);
  if (!value) {
    responder.reject(std::move(value).error());
    co_return;
  }
  // The answer is the decoded value written out as JSON, not the raw reply bytes.
  responder.resolve(types::to_json_text(*value));
}

// The reply's status alone decides: `answer` on an ok status (its payload is
// not read), the failure text otherwise.
asio::awaitable<void> answer_status(CommandContext context, cs::Command command, std::string_view answer,
                                    webview::Responder responder) {
  auto payload = co_await exchange(context, std::move(command));
  if (!payload) {
    responder.reject(std::move(payload).error());
    co_return;
  }
  responder.resolve(std::string(answer));
}

asio::awaitable<void> get_product_photos(CommandContext context, Args, webview::Responder responder) {
  // GetProductPhotos takes no parameters, so the page's arguments are ignored.
  cs::Command command = cmd::GetProductPhotos{};
  auto payload = co_await exchange(context, std::move(command));
  // The photos only decorate the product list: every failure answers none.
  if (!payload) {
    const std::string& error = payload.error();
    // The send's own failures and the server's refusals read alike here;
    // the server's come back as its message alone.
    QV_LOG_DEBUG(kServiceCommandsTarget, "get_product_photos: send failed, continuing without photos: {}", error);
    responder.resolve("[]");
    co_return;
  }
  // Decoded directly rather than through decode_reply; the result's value member holds the list.
  auto photos = types::decode_from_bytes<std::vector<types::general::ProductPhotoRef>>(*payload);
  if (!photos) {
    QV_LOG_DEBUG(kServiceCommandsTarget, "get_product_photos: decode failed, continuing without photos: {}",
                 photos.error().describe());
    responder.resolve("[]");
    co_return;
  }
  responder.resolve(types::to_json_text(photos->value));
}

asio::awaitable<void> place_order(CommandContext context, Args args, webview::Responder responder) {
  // A missing or null "items" gives an empty list, since record_arg then returns its default. A
  // malformed one rejects with the argument error.
  auto items = record_arg<std::vector<cs::PlaceOrderItem>>(args, "items", "place_order");
  if (!items) {
    responder.reject(std::move(items).error());
    co_return;
  }
  cs::PlaceOrderRequest request{std::move(*items), args.opt_text("note")};
  cs::Command command = cmd::PlaceOrder{std::move(request)};
  // The reply is decoded as an Order, and the page gets that order's JSON.
  co_await answer_decoded<types::general::Order>(std::move(context), std::move(command), "Order",
                                                 std::move(responder));
}

asio::awaitable<void> submit_menu_event_participation(CommandContext context, Args args,
                                                      webview::Responder responder) {
  using types::client_menu::MenuEventSubmissionField;
  auto fields = record_arg<std::vector<MenuEventSubmissionField>>(args, "fields", "submit_menu_event_participation");
  if (!fields) {
    responder.reject(std::move(fields).error());
    co_return;
  }
  types::client_menu::NewMenuEventSubmission submission;
  submission.event_id = args.text("eventId");
  // Only eventId is required. The contact fields are optional, and fields defaults to an empty
  // list when absent.
  submission.submitted_fields = std::move(*fields);
  submission.full_name = args.opt_text("fullName");
  submission.phone = args.opt_text("phone");
  submission.email = args.opt_text("email");
  cs::Command command = cmd::SubmitMenuEventParticipation{std::move(submission)};
  co_await answer_decoded<std::string>(std::move(context), std::move(command), "EventSubmissionId",
                                       std::move(responder));
}

asio::awaitable<void> set_member_password_v2(CommandContext context, Args args, webview::Responder responder) {
  cs::MemberPasswordChangeRequest request;
  request.current_password = args.opt_text("currentPassword");
  request.new_password = args.text("newPassword");
  // currentPassword may be absent; newPassword and the setupMode flag are always read.
  request.setup_mode = args.boolean("setupMode");
  cs::Command command = cmd::SetMemberPasswordV2{std::move(request)};
  co_await answer_status(std::move(context), std::move(command), "true", std::move(responder));
}

asio::awaitable<void> member_qr_poll(CommandContext context, Args args, webview::Responder responder) {
  if (!context.state || !context.state->client) {
    responder.reject(std::string(kNoLink));
    co_return;
  }
  // The engine's poll answer is handed to the page as it comes, without decoding here.
  auto status = co_await context.state->client->member_qr_poll(args.text("pollToken"));
  if (!status) {
    responder.reject(std::move(status).error());
    co_return;
  }
  responder.resolve(std::move(*status));
}

asio::awaitable<void> send_ai_chat_message(CommandContext context, Args args, webview::Responder responder) {
  // An absent history sends an empty one.
  auto history = record_arg<std::vector<cs::AiChatTurn>>(args, "history", "send_ai_chat_message");
  if (!history) {
    responder.reject(std::move(history).error());
    co_return;
  }
  cs::AiChatMessageData message{args.text("requestId"), args.text("text"), std::move(*history)};
  cs::Command command = cmd::AiChatMessage{std::move(message)};
  // Answers null as soon as the server accepts the message; the reply's content is not read.
  co_await answer_status(std::move(context), std::move(command), "null", std::move(responder));
}

// The customer gets no save dialog: a dialog would let anyone at the seat
// overwrite any file the client's user can write. The transcript goes into
// the Downloads folder under a fresh name.
asio::awaitable<void> export_ai_chat_transcript(CommandContext context, Args args, webview::Responder responder) {
  const std::string& contents = args.text("contents");
  // The size limit is checked before any folder is looked up.
  if (contents.size() > kTranscriptLimit) {
    responder.reject(std::string(kExportTooLarge));
    co_return;
  }
  if (!context.app) {
    responder.reject(std::string("application closed"));
    co_return;
  }
  auto home = context.app->paths().home_dir();
  if (!home) {
    responder.reject(std::move(home).error());
    co_return;
  }
  // The user's Downloads folder as the desktop names it (XDG user dirs),
  // else "Downloads" in the home folder.
  auto saved = save_transcript(sync::user_downloads_folder().value_or(*home / "Downloads"), contents);
  if (!saved) {
    responder.reject(std::move(saved).error());
    co_return;
  }
  // Only the file name is logged, not the folder.
  QV_LOG_INFO(kServiceCommandsTarget, "assistant transcript saved as {}", saved->filename().string());
  responder.resolve("true");
}

// Maps the tracker kinds to commands. Any kind other than the first three, "event_click" included,
// becomes an event click.
cs::Command engagement_command(std::string_view kind, std::string id) {
  if (kind == "announcement_impression") return cmd::TrackMenuAnnouncementImpression{std::move(id)};
  if (kind == "announcement_click") return cmd::TrackMenuAnnouncementClick{std::move(id)};
  if (kind == "event_impression") return cmd::TrackMenuEventImpression{std::move(id)};
  return cmd::TrackMenuEventClick{std::move(id)};
}

asio::awaitable<void> track(std::shared_ptr<EngagementReports> reports, std::string_view kind, std::string key,
                            CommandContext context, Args args, webview::Responder responder) {
  // A missing state leaves the engine null, which offer treats as a down link.
  std::shared_ptr<EngineHandle> engine = context.state ? context.state->client : nullptr;
  // The drain task, when one is started, runs on this coroutine's executor.
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto queued = reports->offer(engine, executor, kind, args.text(key));
  if (queued) {
    responder.resolve("true");
  } else {
    responder.reject(std::move(queued).error());
  }
}

}  // namespace

// Creates the folder if needed, then tries "ai-chat.md", "ai-chat-1.md" and so on up to
// "ai-chat-999.md", taking the first name that does not yet exist. The file is created with mode
// 0600, and the function gives up after 1000 taken names.
Expected<std::filesystem::path, std::string> save_transcript(const std::filesystem::path& folder,
                                                             std::string_view contents) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return unexpected(error.message());
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string name = attempt == 0 ? "ai-chat.md" : fmt::format("ai-chat-{}.md", attempt);
    const std::filesystem::path path = folder / name;
    // O_EXCL: an existing name, a link included, is never opened.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Any error other than an existing name, such as a permission failure, ends the search at
    // once.
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return unexpected(std::string(std::strerror(errno)));
    }
    std::size_t written = 0;
    // write may take fewer bytes than asked, so the loop resumes at the new offset. EINTR retries
    // the same write; any other error closes the file and deletes the partial copy.
    while (written < contents.size()) {
      const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        const std::string reason = std::strerror(errno);
        ::close(fd);
        ::unlink(path.c_str());
        return unexpected(reason);
      }
      written += static_cast<std::size_t>(n);
    }
    // A failed close counts as a failed save, and the file is removed.
    if (::close(fd) != 0) {
      const std::string reason = std::strerror(errno);
      ::unlink(path.c_str());
      return unexpected(reason);
    }
    return path;
  }
  return unexpected(std::string("no free file name for the transcript"));
}

// Queues one report and starts a drain task when none is running. Refusals are counted in dropped_
// and returned as errors: a null engine, or one whose link_up is false, gives kNoLink, and a full
// queue gives kReportQueueFull. A link_up with no value is treated as up, and the report is
// queued.
Expected<void, std::string> EngagementReports::offer(const std::shared_ptr<EngineHandle>& engine,
                                                     const asio::any_io_executor& executor, std::string_view kind,
                                                     std::string id) {
  // Down or unknown: nothing would reach the server before the report is stale.
  const std::optional<bool> up = engine ? engine->link_up() : std::optional<bool>(false);
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    if (up.has_value() && !*up) {
      ++dropped_;
      return unexpected(std::string(kNoLink));
    }
    // capacity_ bounds only the waiting reports; one being sent has already left the queue and
    // does not count.
    if (queue_.size() >= capacity_) {
      ++dropped_;
      return unexpected(std::string(kReportQueueFull));
    }
    queue_.push_back(Report{std::string(kind), std::move(id)});
    // std::exchange returns the old flag and leaves it set to true, so only the call that found no
    // drain running starts one. drain clears the flag under the same lock when the queue empties,
    // so a later offer starts a fresh task.
    start = !std::exchange(draining_, true);
  }
  // Outside the lock: the task may start at once on this thread.
  if (start) {
    // shared_from_this keeps the queue alive while the task runs, which requires the object to be
    // owned by a shared_ptr. A standard exception escaping drain is only logged.
    asio::co_spawn(executor, drain(shared_from_this(), engine), [](std::exception_ptr error) {
      if (!error) return;
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        QV_LOG_ERROR(kServiceCommandsTarget, "engagement reports failed: {}", e.what());
      }
    });
  }
  return {};
}

// Pops one report at a time under the lock and sends it with the lock released, so offers can keep
// queuing meanwhile. Every report goes through the engine that was given when the task started.
asio::awaitable<void> EngagementReports::drain(std::shared_ptr<EngagementReports> self,
                                               std::shared_ptr<EngineHandle> engine) {
  for (;;) {
    Report report;
    {
      std::lock_guard lock(self->mutex_);
      if (self->queue_.empty()) {
        self->draining_ = false;
        co_return;
      }
      report = std::move(self->queue_.front());
      self->queue_.pop_front();
    }
    cs::Command command = engagement_command(report.kind, std::move(report.id));
    auto reply = co_await engine->exchange(std::move(command));
    // Asked before the queue's lock: the engine answers at once either way.
    const std::optional<bool> up = reply ? std::optional<bool>(true) : engine->link_up();
    std::lock_guard lock(self->mutex_);
    if (reply) {
      ++self->sent_;
      continue;
    }
    QV_LOG_DEBUG(kServiceCommandsTarget, "menu engagement report ({}) not delivered: {}", report.kind, reply.error());
    ++self->dropped_;
    // The server's refusal concerns that report alone. Without a link the
    // rest would fail too: drop them rather than hold the engine for each.
    if (up.has_value() && !*up) {
      self->dropped_ += self->queue_.size();
      self->queue_.clear();
    }
  }
}

// The counters are read under the mutex because the drain task updates them.
std::uint64_t EngagementReports::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

std::uint64_t EngagementReports::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

void register_service_commands(Dispatcher& dispatcher, std::shared_ptr<EngagementReports> reports) {
  // A null argument gets a private instance, whose counters no caller can then read.
  if (!reports) reports = std::make_shared<EngagementReports>();
  using types::general::Product;

  // Cafeteria.
  dispatcher.register_async("get_products", [](CommandContext context, Args, webview::Responder responder) {
    return answer_decoded<std::vector<Product>>(std::move(context), cmd::GetProducts{}, "Vec<Product>",
                                                std::move(responder));
  });
  dispatcher.register_async("get_product_photos", get_product_photos);
  dispatcher.register_async("place_order", place_order);
  // The optional message is passed on as given, and success answers true.
  dispatcher.register_async("call_cashier", [](CommandContext context, Args args, webview::Responder responder) {
    return answer_status(std::move(context), cmd::CallCashier{cs::CallCashierRequest{args.opt_text("message")}},
                         "true", std::move(responder));
  });
  dispatcher.register_async("get_open_orders_total", [](CommandContext context, Args, webview::Responder responder) {
    return answer_decoded<std::int64_t>(std::move(context), cmd::GetOpenOrdersTotal{}, "OpenOrdersTotal",
                                        std::move(responder));
  });

  // Guest login requests.
  dispatcher.register_async("get_guest_login_options", [](CommandContext context, Args, webview::Responder responder) {
    return answer_decoded<cs::GuestLoginOptionsData>(std::move(context), cmd::GetGuestLoginOptions{},
                                                     "GuestLoginOptionsData", std::move(responder));
  });
  dispatcher.register_async(
      "send_guest_login_request", [](CommandContext context, Args args, webview::Responder responder) {
        // minutes is read as an unsigned 32-bit number and quotedAmount as a signed 64-bit one.
        cs::GuestLoginRequestData request{args.u32("minutes"), args.i64("quotedAmount")};
        return answer_status(std::move(context), cmd::GuestLoginRequest{request}, "null", std::move(responder));
      });
  dispatcher.register_async("cancel_guest_login_request",
                            [](CommandContext context, Args, webview::Responder responder) {
                              return answer_status(std::move(context), cmd::GuestLoginRequestCancel{}, "null",
                                                   std::move(responder));
                            });

  // Menu engagement.
  struct Tracker {
    const char* name;
    std::string_view kind;
    const char* key;
  };
  // Each row names a command, the report kind handed to engagement_command, and the argument that
  // holds the id. The rows are static, so the kind views and key pointers stay valid inside every
  // registered lambda.
  static constexpr Tracker kTrackers[] = {
      {"track_menu_announcement_impression", "announcement_impression", "announcementId"},
      {"track_menu_announcement_click", "announcement_click", "announcementId"},
      {"track_menu_event_impression", "event_impression", "eventId"},
      {"track_menu_event_click", "event_click", "eventId"},
  };
  for (const Tracker& tracker : kTrackers) {
    // Each lambda holds its own copy of the shared reports pointer, so all four commands feed one
    // queue and one set of counters.
    dispatcher.register_async(tracker.name, [reports, tracker](CommandContext context, Args args,
                                                               webview::Responder responder) {
      return track(reports, tracker.kind, tracker.key, std::move(context), std::move(args), std::move(responder));
    });
  }
  dispatcher.register_async("submit_menu_event_participation", submit_menu_event_participation);

  // Member account.
  dispatcher.register_async("get_member_dashboard", [](CommandContext context, Args, webview::Responder responder) {
    return answer_decoded<types::general::ClientMemberDashboardData>(
        std::move(context), cmd::GetMemberDashboard{}, "ClientMemberDashboardData", std::move(responder));
  });
  dispatcher.register_async("set_member_username", [](CommandContext context, Args args, webview::Responder responder) {
    return answer_status(std::move(context), cmd::SetMemberUsername{args.text("username")}, "true",
                         std::move(responder));
  });
  dispatcher.register_async("set_member_password_v2", set_member_password_v2);
  dispatcher.register_async("set_member_password", [](CommandContext context, Args args, webview::Responder responder) {
    return answer_status(std::move(context), cmd::SetMemberPassword{args.text("password")}, "true",
                         std::move(responder));
  });

  // Member QR login and account link.
  dispatcher.register_async("member_qr_start", [](CommandContext context, Args, webview::Responder responder) {
    return answer_decoded<types::oauth::MemberQrStartResult>(
        std::move(context), cmd::MemberQrStart{types::oauth::MemberQrStartData{}}, "MemberQrStartResult",
        std::move(responder));
  });
  dispatcher.register_async("member_qr_poll", member_qr_poll);
  dispatcher.register_async("member_claim_start", [](CommandContext context, Args, webview::Responder responder) {
    return answer_decoded<types::oauth::MemberClaimStartResult>(
        std::move(context), cmd::MemberClaimStart{types::oauth::MemberClaimStartData{}}, "MemberClaimStartResult",
        std::move(responder));
  });

  // Assistant chat.
  dispatcher.register_async("get_ai_chat_info", [](CommandContext context, Args, webview::Responder responder) {
    return answer_decoded<cs::AiChatInfoData>(std::move(context), cmd::GetAiChatInfo{}, "AiChatInfoData",
                                              std::move(responder));
  });
  dispatcher.register_async("send_ai_chat_message", send_ai_chat_message);
  dispatcher.register_async("export_ai_chat_transcript", export_ai_chat_transcript);
}

}  // namespace quorvanta::ui::commands
