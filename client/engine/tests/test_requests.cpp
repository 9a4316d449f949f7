/*
 * Exercises the client's request calls against an engine linked to a scripted server. Each helper
 * coroutine takes the client lock through the shared handle and then awaits one client method, and
 * `run` drives it to the end on the test thread. The tests cover several cases: a call with no
 * link fails before anything is sent; an error status from the server still counts as an answer; a
 * request the script never answers times out; closing the link clears its state and posts a close
 * notice; and releasing a game license turns the server's refusal into an error string.
 */
#include "engine_fixture.hpp"

namespace quorvanta::engine::testing {
namespace {

class RequestsTest : public EngineTest {
 protected:
  Expected<cs::ServerResponse, std::string> send(cs::Command command) {
    // The handle and command are lambda parameters rather than captures. The coroutine frame keeps
    // its own copies of parameters, whereas captures would dangle once this temporary lambda is
    // destroyed while the returned awaitable still runs.
    return run([](ClientHandle h, cs::Command cmd) -> asio::awaitable<Expected<cs::ServerResponse, std::string>> {
      // The lock guard `c` lives until `co_return`, so the whole send and the wait for its answer
      // happen with the client locked.
      auto c = co_await h->lock();
      co_return co_await c->send_data(std::move(cmd));
    }(handle_, std::move(command)));
  }
};

TEST_F(RequestsTest, WithoutALinkNothingIsSent) {
  // `connect()` is never called here, so the send gives up before a request exists.
  EXPECT_EQ(send(cs::commands::GetProducts{}).error(), "connection not ready");
}

TEST_F(RequestsTest, RequestAndAnswer) {
  connect();
  server_->script([](ScriptedServer& s) {
    s.on_request = [](const cs::ClientServerData& body) -> std::optional<cs::ServerResponse> {
      // The script answers GetProducts with an ok status and a one-byte payload. Every other
      // command gets an error status carrying code 500.
      if (body.command.is<cs::commands::GetProducts>()) return ok_response("", types::Bytes{0x00});
      return error_response("", "nope", 500);
    };
  });
  const auto products = send(cs::commands::GetProducts{});
  ASSERT_TRUE(products) << products.error();
  EXPECT_TRUE(products->status.ok());
  EXPECT_EQ(products->payload, types::Bytes{0x00});
  // An error status is an answer, not a failure: the caller reads it.
  const auto refused = send(cs::commands::GetMemberDashboard{});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status.error().message, "nope");
  EXPECT_EQ(refused->status.error().code, 500U);

  // The server recorded exactly the two requests above. Each carries its own id, this machine's
  // MAC address and a timestamp equal to the fixture clock's reading.
  const auto received = server_->received();
  ASSERT_EQ(received.size(), 2U);
  EXPECT_NE(received[0].body.id, received[1].body.id);
  EXPECT_EQ(received[0].body.info.mac_address, "aa:bb:cc:dd:ee:0f");
  EXPECT_EQ(received[0].body.timestamp, clock_->now());
}

TEST_F(RequestsTest, UnansweredRequestTimesOutWithTheLockHeld) {
  // Connects with timings of 200ms and 5s so that the unanswered request's wait ends quickly.
  connect(types::network::ConnectionTimings{200ms, 5s});
  server_->script([](ScriptedServer& s) {
    // Returning nullopt means the server never replies to any request.
    s.on_request = [](const cs::ClientServerData&) -> std::optional<cs::ServerResponse> { return std::nullopt; };
  });
  // The timeout comes back as the error string, not as a response.
  EXPECT_EQ(send(cs::commands::GetProducts{}).error(), "client_response_timeout");
}

TEST_F(RequestsTest, CloseServerConnection) {
  const auto close = [this] {
    run([](ClientHandle h) -> asio::awaitable<void> {
      auto c = co_await h->lock();
      co_await c->close_server_connection();
    }(handle_));
  };
  // Sets the flag without creating a connection, so `close` finds no link to shut.
  locked([](Client& c) { c.link.connected = true; });
  close();  // no link: returns at once, `connected` as it was
  EXPECT_TRUE(locked([](Client& c) { return c.link.connected; }));

  connect();
  close();
  // After a real link is closed, both the flag and the connection pointer are cleared.
  EXPECT_FALSE(locked([](Client& c) { return c.link.connected || c.link.connection != nullptr; }));
  // The close notice follows.
  auto notice = run(async::with_timeout(kLeastWait, closes_.receive()));
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->has_value());
}

TEST_F(RequestsTest, ReleaseGameLicense) {
  connect();
  server_->script([](ScriptedServer& s) {
    s.on_request = [](const cs::ClientServerData& body) -> std::optional<cs::ServerResponse> {
      const auto* release = body.command.get_if<cs::commands::ReleaseGameLicense>();
      if (release == nullptr) return error_response("", "unexpected");
      // Only the reason "logout" is granted. Any other reason gets the error message
      // "leaseUnknown".
      if (release->value.reason == "logout") return ok_response("", types::Bytes{1, 2, 3});
      return error_response("", "leaseUnknown");
    };
  });
  const auto release = [this](std::string reason) {
    types::game_license::GameLicenseReleaseData data;
    data.reason = std::move(reason);
    return run([](ClientHandle h,
                  types::game_license::GameLicenseReleaseData d) -> asio::awaitable<Expected<void, std::string>> {
      auto c = co_await h->lock();
      co_return co_await c->release_game_license(std::move(d));
    }(handle_, std::move(data)));
  };
  EXPECT_TRUE(release("logout"));
  // Unlike `send`, `release_game_license` turns the server's error status into the Expected's
  // error string.
  EXPECT_EQ(release("process_died").error(), "leaseUnknown");
  disconnect();
  // Once disconnected, the same call that succeeded before fails locally.
  EXPECT_EQ(release("logout").error(), "connection not ready");
}

}  // namespace
}  // namespace quorvanta::engine::testing
