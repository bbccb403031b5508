// serve, against the tests' counter and window event plugins, through plain clients: raw HTTP
// requests on a socket and a websocketpp client for the live connection.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include "cli/host_command.h"
#include "cli/page_server.h"

namespace velmoran_host::cli {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using Client = websocketpp::client<websocketpp::config::asio_client>;

// Only a hang is stopped by this; no test's verdict depends on it.
constexpr auto kHangGuard = std::chrono::seconds(60);

// The status line and body of one GET on 127.0.0.1:port with the headers given (each ending in
// CRLF). When the server switches to the WebSocket protocol, then_send goes as one text frame
// before the socket closes, as a page's first request would.
struct HttpAnswer {
  std::string status_line;
  std::string body;
};

HttpAnswer Get(uint16_t port, const std::string& target, const std::string& headers,
               const std::string& then_send = "") {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  std::error_code code;
  socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port), code);
  EXPECT_FALSE(code) << code.message();
  const std::string request = "GET " + target + " HTTP/1.1\r\n" + headers + "\r\n";
  asio::write(socket, asio::buffer(request), code);
  EXPECT_FALSE(code) << code.message();
  std::string response;
  char buffer[4096];
  while (response.find("\r\n\r\n") == std::string::npos || response.find(" 101 ") != 8) {
    const size_t got = socket.read_some(asio::buffer(buffer), code);
    response.append(buffer, got);
    if (code) break;
  }
  HttpAnswer answer;
  answer.status_line = response.substr(0, response.find("\r\n"));
  const size_t body = response.find("\r\n\r\n");
  if (body != std::string::npos) answer.body = response.substr(body + 4);
  if (!code && !then_send.empty()) {
    // A client's frame: final text frame, masked (with a zero mask), its length in one byte.
    EXPECT_LT(then_send.size(), 126u);
    std::string frame = {'\x81', static_cast<char>(0x80 | then_send.size()), 0, 0, 0, 0};
    frame += then_send;
    asio::write(socket, asio::buffer(frame), code);
    // What the server sends until the answer, kept with the body: the answer has been given when
    // this returns.
    while (!code && answer.body.find("\"op\":\"answer\"") == std::string::npos) {
      const size_t got = socket.read_some(asio::buffer(buffer), code);
      answer.body.append(buffer, got);
    }
  }
  return answer;
}

std::string Headers(const std::string& host) {
  return "Host: " + host + "\r\nConnection: close\r\n";
}

// The headers of a browser's request for the live connection.
std::string UpgradeHeaders(const std::string& host, const std::string& origin) {
  return "Host: " + host + "\r\n" + (origin.empty() ? "" : "Origin: " + origin + "\r\n") +
         "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
}

// One live connection as a page would make it, with the headers given; it sends first_message
// as soon as it is open, so that a connection wrongly let in would reach the plugin.
class LiveClient {
 public:
  LiveClient(uint16_t port, const std::string& query, const std::string& origin,
             const std::string& host, const std::string& first_message) {
    std::error_code code;
    client_.clear_access_channels(websocketpp::log::alevel::all);
    client_.clear_error_channels(websocketpp::log::elevel::all);
    client_.init_asio(&io_, code);
    EXPECT_FALSE(code) << code.message();
    client_.set_max_message_size(8 * kPageRequestLimit);
    client_.set_open_handler([this, first_message](websocketpp::connection_hdl hdl) {
      if (!first_message.empty()) {
        std::error_code ignored;
        client_.send(hdl, first_message, websocketpp::frame::opcode::text, ignored);
      }
      Settle(true);
    });
    client_.set_fail_handler([this](websocketpp::connection_hdl hdl) {
      std::error_code ignored;
      status_ = client_.get_con_from_hdl(hdl, ignored)->get_response_code();
      Settle(false);
    });
    client_.set_close_handler([this](websocketpp::connection_hdl hdl) {
      std::error_code ignored;
      close_code_ = client_.get_con_from_hdl(hdl, ignored)->get_remote_close_code();
      Push("");
    });
    // A texture's frames are binary messages, kept apart from the texts.
    client_.set_message_handler([this](websocketpp::connection_hdl, Client::message_ptr message) {
      if (message->get_opcode() == websocketpp::frame::opcode::text) {
        Push(message->get_payload());
      } else {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.push_back(message->get_payload());
        changed_.notify_all();
      }
    });
    connection_ =
        client_.get_connection("ws://127.0.0.1:" + std::to_string(port) + "/live" + query, code);
    EXPECT_FALSE(code) << code.message();
    connection_->replace_header("Host", host);
    if (!origin.empty()) connection_->replace_header("Origin", origin);
    client_.connect(connection_);
    thread_ = std::thread([this] { io_.run(); });
  }
  // The client's connection is used on its own thread alone, as websocketpp wants it.
  ~LiveClient() {
    if (opened()) {
      asio::post(io_, [this] {
        std::error_code ignored;
        connection_->close(websocketpp::close::status::normal, "", ignored);
      });
    }
    thread_.join();
  }

  // Whether the connection opened; waits until it is known.
  bool opened() {
    std::unique_lock<std::mutex> lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, kHangGuard, [this] { return settled_; }));
    return opened_;
  }
  websocketpp::http::status_code::value status() const { return status_; }
  uint16_t close_code() const { return close_code_; }

  void Send(const std::string& text) {
    asio::post(io_, [this, text] {
      const std::error_code code = connection_->send(text, websocketpp::frame::opcode::text);
      EXPECT_FALSE(code) << code.message();
    });
  }

  // The next message the server sent, parsed; null once the connection has closed.
  json Next() {
    std::unique_lock<std::mutex> lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, kHangGuard, [this] { return !messages_.empty(); }));
    if (messages_.empty()) return json();
    const std::string text = messages_.front();
    messages_.pop_front();
    return text.empty() ? json() : json::parse(text);
  }

  // The next binary message (a texture's frame); empty when none came in time.
  std::string NextFrame() {
    std::unique_lock<std::mutex> lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, kHangGuard, [this] { return !frames_.empty(); }));
    if (frames_.empty()) return "";
    std::string frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
  }

  // The next message of the kind op. A page that opens while the server tells every page of
  // something may hear of that before its own state.
  json NextOf(const std::string& op) {
    for (;;) {
      json message = Next();
      if (message.is_null() || message["op"] == op) return message;
    }
  }

  // The next answer or refusal, past the state and channel lists.
  json NextAnswer() {
    for (;;) {
      json message = Next();
      if (message.is_null() ||
          (message["op"] != "state" && message["op"] != "channels" && message["op"] != "traffic")) {
        return message;
      }
    }
  }

 private:
  void Settle(bool opened) {
    std::lock_guard<std::mutex> lock(mutex_);
    settled_ = true;
    opened_ = opened;
    changed_.notify_all();
  }
  void Push(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(std::move(text));
    changed_.notify_all();
  }

  asio::io_context io_;
  Client client_;
  Client::connection_ptr connection_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool settled_ = false;
  bool opened_ = false;
  websocketpp::http::status_code::value status_ = websocketpp::http::status_code::uninitialized;
  uint16_t close_code_ = 0;
  std::deque<std::string> messages_;  // an empty one for the close
  std::deque<std::string> frames_;
  std::thread thread_;
};

constexpr char kCounterEntry[] = "VelmoranCounterTestPluginRegisterWithRegistrar";
constexpr char kWindowEntry[] = "VelmoranWindowEventTestPluginRegisterWithRegistrar";

// serve on a thread of its own, which is its platform thread, with the counter plugin and the
// window event plugin.
class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Serve({"serve", "--plugin", VELMORAN_TEST_COUNTER_PLUGIN_PATH, "--entry", kCounterEntry,
           "--plugin", VELMORAN_TEST_WINDOW_EVENT_PLUGIN_PATH, "--entry", kWindowEntry});
  }

  // Starts serve with the arguments and waits for its address.
  void Serve(const std::vector<std::string>& arguments) {
    // websocketpp's byte-order check keeps its finding in a static that it sets, unguarded, on
    // first use. The tool's server is its one user in a process; here the clients' threads use
    // it too, so it is set before any of them starts.
    websocketpp::lib::net::_htonll(0);
    std::promise<std::string> serving;
    std::future<std::string> address = serving.get_future();
    tool_ = std::thread([this, arguments, &serving] {
      bool served = false;
      HostEnvironment environment;
      environment.on_serving = [&served, &serving](const std::string& text) {
        served = true;
        serving.set_value(text);
      };
      exit_code_ = RunHostCommand(arguments, environment, in_, out_, err_);
      if (!served) serving.set_value("");
    });
    ASSERT_EQ(address.wait_for(kHangGuard), std::future_status::ready);
    address_ = address.get();
    ASSERT_THAT(address_, StartsWith("http://127.0.0.1:")) << err_.str();
    const size_t port_start = std::string("http://127.0.0.1:").size();
    port_ = static_cast<uint16_t>(std::stoi(address_.substr(port_start)));
    token_ = address_.substr(address_.find("?token=") + 7);
    host_ = "127.0.0.1:" + std::to_string(port_);
    origin_ = "http://" + host_;
  }

  void TearDown() override {
    if (!tool_.joinable()) return;
    if (!stopped_) {
      LiveClient page(port_, "?token=" + token_, origin_, host_, R"({"op":"stop"})");
      EXPECT_TRUE(page.opened());
    }
    tool_.join();
    EXPECT_EQ(exit_code_, kExitOk) << err_.str();
    EXPECT_EQ(out_.str(), address_ + "\n");
  }

  LiveClient Page(const std::string& first_message = "") {
    return LiveClient(port_, "?token=" + token_, origin_, host_, first_message);
  }

  std::istringstream in_;
  std::ostringstream out_;
  std::ostringstream err_;
  int exit_code_ = -1;
  bool stopped_ = false;
  std::thread tool_;
  std::string address_;
  uint16_t port_ = 0;
  std::string token_;
  std::string host_;
  std::string origin_;
};

TEST(PageServerTokenTest, TokensAre128RandomBitsAndCompareWhole) {
  std::string a;
  std::string b;
  ASSERT_TRUE(RandomToken(&a));
  ASSERT_TRUE(RandomToken(&b));
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_TRUE(ConstantTimeEqual(a, a));
  EXPECT_FALSE(ConstantTimeEqual(a, b));
  EXPECT_FALSE(ConstantTimeEqual(a, a.substr(0, 31)));
  EXPECT_FALSE(ConstantTimeEqual(a, a + "0"));
  EXPECT_FALSE(ConstantTimeEqual(a, ""));
}

TEST_F(ServeTest, ServesThePageOnlyWithTheTokenToALoopbackHost) {
  std::string wrong = token_;
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  const std::string port = std::to_string(port_);
  const std::string other_port = std::to_string(port_ == 65535 ? port_ - 1 : port_ + 1);
  const struct {
    std::string target;
    std::string host;
    const char* status;
  } kCases[] = {
      {"/?token=" + token_, host_, "HTTP/1.1 200 OK"},
      {"/page.js?token=" + token_, "localhost:" + port, "HTTP/1.1 200 OK"},
      {"/page.css?token=" + token_, "[::1]:" + port, "HTTP/1.1 200 OK"},
      {"/", host_, "HTTP/1.1 403 Forbidden"},
      {"/page.js", host_, "HTTP/1.1 403 Forbidden"},
      {"/?token=", host_, "HTTP/1.1 403 Forbidden"},
      {"/?token=" + wrong, host_, "HTTP/1.1 403 Forbidden"},
      {"/?token=" + token_.substr(1), host_, "HTTP/1.1 403 Forbidden"},
      {"/?token=" + token_, "rebound.example:" + port, "HTTP/1.1 403 Forbidden"},
      {"/?token=" + token_, "127.0.0.1", "HTTP/1.1 403 Forbidden"},
      {"/?token=" + token_, "127.0.0.1:" + other_port, "HTTP/1.1 403 Forbidden"},
      {"/../../etc/passwd?token=" + token_, host_, "HTTP/1.1 404 Not Found"},
      {"/cli/page/page.js?token=" + token_, host_, "HTTP/1.1 404 Not Found"},
      {"/index.html?token=" + token_, host_, "HTTP/1.1 404 Not Found"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.target + " for " + row.host);
    const HttpAnswer answer = Get(port_, row.target, Headers(row.host));
    EXPECT_EQ(answer.status_line, row.status);
    if (answer.status_line == "HTTP/1.1 200 OK") {
      EXPECT_THAT(answer.body, Not(HasSubstr("token=" + token_)));
    }
  }
  EXPECT_THAT(Get(port_, "/?token=" + token_, Headers(host_)).body,
              HasSubstr("velmoran-host serve"));
}

// Each refused live connection would call increment as soon as it opened; the first call that
// gets through answers 1, so none of them reached the plugin.
TEST_F(ServeTest, RefusesLiveConnectionsWithoutTokenFromOtherOriginsOrHosts) {
  const std::string increment =
      R"({"op":"call","id":1,"channel":"velmoran_test/counter","method":"increment"})";
  std::string wrong = token_;
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  const std::string port = std::to_string(port_);
  const struct {
    std::string query;
    std::string origin;
    std::string host;
    const char* status;
  } kCases[] = {
      {"", origin_, host_, "HTTP/1.1 403 Forbidden"},
      {"?token=" + wrong, origin_, host_, "HTTP/1.1 403 Forbidden"},
      {"?token=" + token_, "http://attacker.example", host_, "HTTP/1.1 403 Forbidden"},
      {"?token=" + token_, "", host_, "HTTP/1.1 403 Forbidden"},
      {"?token=" + token_, "null", host_, "HTTP/1.1 403 Forbidden"},
      {"?token=" + token_, "https://" + host_, host_, "HTTP/1.1 403 Forbidden"},
      {"?token=" + token_, "http://" + host_ + ".attacker.example", host_,
       "HTTP/1.1 403 Forbidden"},
      {"?token=" + token_, "http://rebound.example:" + port, "rebound.example:" + port,
       "HTTP/1.1 403 Forbidden"},
      // The page's own origin under the name localhost is its origin too.
      {"?token=" + token_, "http://localhost:" + port, "localhost:" + port,
       "HTTP/1.1 101 Switching Protocols"},
  };
  int let_in = 0;
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.query + " from " + row.origin + " to " + row.host);
    const std::string status = row.status;
    if (status.find(" 101 ") != std::string::npos) ++let_in;
    const HttpAnswer answer =
        Get(port_, "/live" + row.query, UpgradeHeaders(row.host, row.origin), increment);
    EXPECT_EQ(answer.status_line, status);
    if (status.find(" 101 ") != std::string::npos) {
      EXPECT_THAT(answer.body, HasSubstr("\"text\":\"1\""));
    }
  }
  ASSERT_EQ(let_in, 1);
  // The one connection let in called increment; a call after all of them sees which did.
  LiveClient page =
      Page(R"({"op":"call","id":1,"channel":"velmoran_test/counter","method":"total"})");
  ASSERT_TRUE(page.opened());
  json answer = page.NextAnswer();
  EXPECT_EQ(answer["id"], 1);
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["text"], "1");
}

// Answers as the tool prints them; bad input is refused with one line and the plugin and the
// server live on.
TEST_F(ServeTest, AnswersCallsAndRefusesBadInputWithAMessage) {
  LiveClient page = Page();
  ASSERT_TRUE(page.opened());
  json state = page.NextOf("state");
  EXPECT_EQ(state["op"], "state");
  EXPECT_EQ(state["history"], json::array());
  EXPECT_THAT(state["channels"].dump(), HasSubstr("\"velmoran_test/counter\""));
  EXPECT_THAT(state["channels"].dump(), HasSubstr("\"velmoran_test/window_events\""));

  const std::string too_large =
      R"({"op":"call","channel":"velmoran_test/counter","method":"increment","arguments":")" +
      std::string(kPageRequestLimit, ' ') + "1\"}";
  const struct {
    std::string request;
    const char* field;
    std::string shown;
  } kCases[] = {
      {R"({"op":"call","id":1,"channel":"velmoran_test/counter","method":"increment","arguments":"2"})",
       "text", "2"},
      {R"({"op":"call","id":2,"channel":"velmoran_test/counter","method":"increment","arguments":"\"x\""})",
       "text", R"(error {"code": "bad_arguments")"},
      {R"({"op":"call","id":3,"channel":"velmoran_test/counter","method":"nope"})", "text",
       "not implemented"},
      {R"({"op":"call","id":4,"channel":"velmoran_test/count","method":"total"})", "error",
       "velmoran-host: nothing listens on channel \"velmoran_test/count\""},
      {R"({"op":"call","id":5,"channel":"velmoran_test/counter","method":"increment","arguments":"[1,"})",
       "error", "velmoran-host: ARGS"},
      {R"({"op":"call","id":6,"channel":"velmoran_test/counter","method":"increment","arguments":"18446744073709551616"})",
       "error",
       "velmoran-host: ARGS: integer 18446744073709551616 is outside the signed 64-bit range"},
      {R"({"op":"window","id":7,"message":"0x8000","wparam":"9","lparam":"2"})", "text",
       "handled 7"},
      {R"({"op":"window","id":8,"message":"0x1A","lparamString":"Policy"})", "text", "not handled"},
      {R"({"op":"window","id":9,"message":"0x1A","wparam":"x"})", "error",
       "velmoran-host: WPARAM takes a whole number"},
      {R"({"op":"fly","id":11})", "error",
       "unknown request \"fly\" (call, listen, cancel, send, window, texture, reload, traffic, "
       "annotate or stop)"},
      {R"({"op":7,"id":13})", "error", "unknown request \"\" (call, listen"},
      {R"({"op":"call","id":14,"channel":["velmoran_test/counter"],"method":{"m":1}})", "error",
       "velmoran-host: nothing listens on channel \"\""},
      {R"({"op":"frame","texture":"x"})", "", ""},
      {R"({"op":"frame","texture":1.5})", "", ""},
      {R"({"op":"call",)", "error", "the request is no JSON object"},
      {"[]", "error", "the request is no JSON object"},
      {too_large, "error",
       "the request has " + std::to_string(too_large.size()) +
           " bytes, more than the limit of 1048576 bytes"},
      {R"({"op":"call","id":12,"channel":"velmoran_test/counter","method":"total"})", "text", "2"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.request.substr(0, 120));
    page.Send(row.request);
    if (row.field[0] == '\0') continue;  // no answer; the next row's shows the server lives on
    json answer = page.NextAnswer();
    ASSERT_TRUE(answer.contains(row.field)) << answer.dump();
    EXPECT_THAT(answer[row.field].get<std::string>(), StartsWith(row.shown)) << answer.dump();
  }
  // The history, which a page opened later gets, has what ran, each with its command line, and
  // the channel list what each channel was used as.
  LiveClient later = Page();
  ASSERT_TRUE(later.opened());
  const json later_state = later.NextOf("state");
  const json& history = later_state["history"];
  ASSERT_EQ(history.size(), 8u) << history.dump();
  EXPECT_EQ(history[0]["command"],
            std::string("velmoran-host call --plugin ") + VELMORAN_TEST_COUNTER_PLUGIN_PATH +
                " --entry " + kCounterEntry + " --plugin " +
                VELMORAN_TEST_WINDOW_EVENT_PLUGIN_PATH + " --entry " + kWindowEntry +
                " --channel velmoran_test/counter increment 2");
  EXPECT_THAT(history[1]["command"].get<std::string>(), HasSubstr(" increment \'\"x\"\'"));
  EXPECT_THAT(history[5]["command"].get<std::string>(),
              ::testing::EndsWith(" --lparam-string Policy 0x1A"));
  EXPECT_GE(history[0]["ms"].get<double>(), 0.0);
  EXPECT_EQ(later_state["channels"],
            json::parse(R"([{"name": "velmoran_test/counter", "uses": ["method calls"]},
                            {"name": "velmoran_test/counter/ticks", "uses": []},
                            {"name": "velmoran_test/counter/totals", "uses": []},
                            {"name": "velmoran_test/window_events", "uses": []}])"));
}

// Events go to the pages in batches with the exact count, the latest of them in each; calls are
// answered meanwhile; cancel ends the stream with what came before it counted.
TEST_F(ServeTest, StreamsCountEveryEventAndCancelEndsThem) {
  LiveClient page = Page();
  ASSERT_TRUE(page.opened());
  page.Send(R"({"op":"listen","id":1,"channel":"velmoran_test/counter/totals"})");
  json listening = page.NextAnswer();
  EXPECT_EQ(listening["text"], "listening") << listening.dump();
  EXPECT_THAT(listening["command"].get<std::string>(),
              ::testing::EndsWith("RegisterWithRegistrar velmoran_test/counter/totals"));
  page.Send(R"({"op":"listen","id":2,"channel":"velmoran_test/counter/totals"})");
  EXPECT_EQ(page.NextAnswer()["error"],
            "the page listens on channel \"velmoran_test/counter/totals\" already");
  // Each increment sends its total as an event before it answers.
  constexpr int kIncrements = 450;
  for (int i = 1; i <= kIncrements; ++i) {
    page.Send(R"({"op":"call","id":3,"channel":"velmoran_test/counter","method":"increment"})");
  }
  uint64_t count = 0;
  std::string last;
  int answers = 0;
  page.Send(R"({"op":"cancel","id":4,"channel":"velmoran_test/counter/totals"})");
  for (;;) {
    json message = page.Next();
    ASSERT_FALSE(message.is_null());
    if (message["op"] == "events") {
      EXPECT_LE(message["events"].size(), 200u);
      EXPECT_GE(message["count"].get<uint64_t>(), count);
      count = message["count"].get<uint64_t>();
      if (!message["events"].empty()) last = message["events"].back();
    } else if (message["op"] == "answer" && message["id"] == 3) {
      ++answers;
    } else if (message["op"] == "answer" && message["id"] == 4) {
      EXPECT_EQ(message["text"], "cancelled") << message.dump();
      break;
    }
  }
  EXPECT_EQ(answers, kIncrements);
  EXPECT_EQ(count, static_cast<uint64_t>(kIncrements));
  EXPECT_EQ(last, std::to_string(kIncrements));
  page.Send(R"({"op":"cancel","id":5,"channel":"velmoran_test/counter/totals"})");
  EXPECT_EQ(page.NextAnswer()["error"],
            "the page does not listen on channel \"velmoran_test/counter/totals\"");

  // Events from the plugin's worker thread arrive while a call is answered.
  page.Send(
      R"({"op":"listen","id":6,"channel":"velmoran_test/counter/ticks","arguments":"{\"everyMs\": 1}"})");
  EXPECT_EQ(page.NextAnswer()["text"], "listening");
  json events = page.NextOf("events");
  ASSERT_FALSE(events.is_null());
  EXPECT_GT(events["count"].get<uint64_t>(), 0u);
  page.Send(R"({"op":"call","id":7,"channel":"velmoran_test/counter","method":"total"})");
  EXPECT_EQ(page.NextOf("answer")["text"], std::to_string(kIncrements));
  page.Send(R"({"op":"cancel","id":8,"channel":"velmoran_test/counter/ticks"})");
  EXPECT_EQ(page.NextOf("answer")["text"], "cancelled");
}

// Every message both ways is in the traffic with its channel, direction, size and decoded value;
// a page gets the kept traffic of one channel and a message's full annotation.
TEST_F(ServeTest, TrafficHasEveryMessageBothWaysFilterableByChannel) {
  LiveClient page = Page();
  ASSERT_TRUE(page.opened());
  page.Send(
      R"({"op":"call","id":1,"channel":"velmoran_test/counter","method":"increment","arguments":"5"})");
  EXPECT_EQ(page.NextOf("answer")["text"], "5");
  // The call went as its two messages, the answer to it after it.
  json entries = json::array();
  while (entries.size() < 2) {
    json traffic = page.NextOf("traffic");
    ASSERT_FALSE(traffic.is_null());
    for (const json& entry : traffic["entries"]) entries.push_back(entry);
  }
  // The standard method codec: the name as a string value (7, 9 bytes), then 5 as an int32
  // (3, 4 bytes); the answer is 0 for success and the counter's total as an int64 (4, 8 bytes).
  const struct {
    const char* direction;
    const char* kind;
    size_t size;
    const char* text;
  } kExpected[] = {{"to plugin", "call", 16, "increment 5"}, {"from plugin", "answer", 10, "5"}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(entries[i].dump());
    EXPECT_EQ(entries[i]["number"], i + 1);
    EXPECT_EQ(entries[i]["channel"], "velmoran_test/counter");
    EXPECT_EQ(entries[i]["direction"], kExpected[i].direction);
    EXPECT_EQ(entries[i]["kind"], kExpected[i].kind);
    EXPECT_EQ(entries[i]["size"], kExpected[i].size);
    EXPECT_EQ(entries[i]["text"], kExpected[i].text);
  }

  // The window message's event is on its own channel, which the filter keeps apart.
  page.Send(R"({"op":"listen","id":2,"channel":"velmoran_test/window_events"})");
  EXPECT_EQ(page.NextOf("answer")["text"], "listening");
  page.Send(R"({"op":"window","id":2,"message":"0x8000","wparam":"9","lparam":"2"})");
  EXPECT_EQ(page.NextOf("answer")["text"], "handled 7");
  page.Send(R"({"op":"traffic","id":3,"channel":"velmoran_test/counter"})");
  json counter = page.NextOf("answer");
  EXPECT_EQ(counter["count"], 2u) << counter.dump();
  ASSERT_EQ(counter["entries"].size(), 2u) << counter.dump();
  page.Send(R"({"op":"traffic","id":4,"channel":"velmoran_test/window_events"})");
  json window = page.NextOf("answer");
  ASSERT_EQ(window["entries"].size(), 3u) << window.dump();
  EXPECT_EQ(window["entries"][0]["kind"], "call");
  EXPECT_EQ(window["entries"][0]["text"], "listen null");
  EXPECT_EQ(window["entries"][1]["kind"], "answer");
  EXPECT_EQ(window["entries"][2]["direction"], "from plugin");
  EXPECT_EQ(window["entries"][2]["kind"], "event");
  page.Send(R"({"op":"traffic","id":5})");
  EXPECT_EQ(page.NextOf("answer")["count"], 5u);

  page.Send(R"({"op":"annotate","id":6,"number":1})");
  json annotation = page.NextOf("answer");
  EXPECT_THAT(annotation["text"].get<std::string>(), HasSubstr("method"));
  EXPECT_THAT(annotation["text"].get<std::string>(), HasSubstr("\"increment\""));
  page.Send(R"({"op":"annotate","id":7,"number":99})");
  EXPECT_THAT(page.NextOf("refused")["error"].get<std::string>(),
              StartsWith("no such message kept"));
}

TEST_F(ServeTest, APagesStopEndsTheServer) {
  LiveClient page = Page(R"({"op":"stop"})");
  ASSERT_TRUE(page.opened());
  // The server closes the connection as it stops.
  for (json message = page.Next(); !message.is_null(); message = page.Next()) {
  }
  EXPECT_EQ(page.close_code(), websocketpp::close::status::going_away);
  stopped_ = true;
}

// serve of one library whose file the test replaces, as a rebuild does; the registration
// function is found among its exports at each load.
// serve with the tests' texture plugin.
class TextureListTest : public ServeTest {
 protected:
  void SetUp() override { Serve({"serve", "--plugin", VELMORAN_TEST_TEXTURE_PLUGIN_PATH}); }

  // The next count messages that are answers or textures' registrations, in the order sent.
  static std::vector<json> NextAnswersAndTextures(LiveClient& page, size_t count) {
    std::vector<json> messages;
    while (messages.size() < count) {
      json message = page.Next();
      if (message.is_null()) break;
      if (message["op"] == "answer" || message["op"] == "texture") messages.push_back(message);
    }
    return messages;
  }
};

// Every texture a plugin registers is listed on the pages without a request for its id, an
// unregistered one is taken off, and a page that opens later finds those registered in its state.
TEST_F(TextureListTest, PagesHearOfEveryTextureRegisteredAndUnregistered) {
  LiveClient page = Page();
  ASSERT_TRUE(page.opened());
  EXPECT_EQ(page.NextOf("state")["textures"], json::array());
  page.Send(R"({"op":"call","id":1,"channel":"velmoran_test/texture","method":"idle"})");
  std::vector<json> messages = NextAnswersAndTextures(page, 2);
  ASSERT_EQ(messages.size(), 2u);
  // The answer goes out with the call; the registration as the server next looks.
  EXPECT_EQ(messages[0]["op"], "answer");
  const json idle = messages[1];
  EXPECT_EQ(idle["op"], "texture");
  EXPECT_EQ(idle["registered"], true);
  EXPECT_EQ(messages[0]["text"], idle["id"].dump());

  page.Send(R"({"op":"call","id":2,"channel":"velmoran_test/texture","method":"unregistered"})");
  messages = NextAnswersAndTextures(page, 3);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1]["registered"], true);
  EXPECT_NE(messages[1]["texture"], idle["texture"]);
  EXPECT_EQ(messages[2], json({{"op", "texture"},
                               {"texture", messages[1]["texture"]},
                               {"id", messages[1]["id"]},
                               {"registered", false}}));

  // A texture request names one listed already, by its key.
  page.Send(R"({"op":"texture","id":3,"channel":"velmoran_test/texture","method":"idle"})");
  messages = NextAnswersAndTextures(page, 2);
  ASSERT_EQ(messages.size(), 2u);
  const json& named = messages[0]["op"] == "texture" ? messages[0] : messages[1];
  const json& answer = messages[0]["op"] == "answer" ? messages[0] : messages[1];
  EXPECT_EQ(answer["text"], "texture " + named["id"].dump());
  EXPECT_EQ(answer["texture"], named["texture"]);

  LiveClient later = Page();
  ASSERT_TRUE(later.opened());
  EXPECT_EQ(later.NextOf("state")["textures"], json::array({idle, named}));
}

// A texture's frame as the page reads it: seven 32-bit little-endian numbers, then RGBA.
struct PageFrame {
  uint32_t key = 0, pull = 0, width = 0, height = 0, sent_width = 0, sent_height = 0, purpose = 0;
  std::string pixels;
};

PageFrame ReadFrame(const std::string& message) {
  PageFrame frame;
  uint32_t* fields[] = {&frame.key,        &frame.pull,        &frame.width,  &frame.height,
                        &frame.sent_width, &frame.sent_height, &frame.purpose};
  if (message.size() < 28) {
    ADD_FAILURE() << "a frame message of " << message.size() << " bytes";
    return frame;
  }
  for (size_t i = 0; i < 7; ++i) {
    for (size_t byte = 0; byte < 4; ++byte) {
      *fields[i] |= static_cast<uint32_t>(static_cast<unsigned char>(message[i * 4 + byte]))
                    << (8 * byte);
    }
  }
  frame.pixels = message.substr(28);
  return frame;
}

// A page shows a stream of 64x48 frames (every byte of frame n is n % 256): the first at full
// size, the next at the width the page asks for; either frame sent can be saved at full size,
// exactly as it was, and a save of a frame no longer kept or of a texture not shown is refused.
TEST_F(TextureListTest, FramesGoAtThePagesWidthAndAreSavedAtFullSize) {
  LiveClient page = Page();
  ASSERT_TRUE(page.opened());
  page.Send(
      R"({"op":"call","id":1,"channel":"velmoran_test/texture","method":"stream","arguments":"{\"width\": 64, \"height\": 48}"})");
  const json listed = page.NextOf("texture");
  const PageFrame first = ReadFrame(page.NextFrame());
  EXPECT_EQ(first.key, listed["texture"]);
  EXPECT_GT(first.pull, 0u);
  EXPECT_EQ(std::vector<uint32_t>(
                {first.width, first.height, first.sent_width, first.sent_height, first.purpose}),
            std::vector<uint32_t>({64, 48, 64, 48, 0}));
  ASSERT_EQ(first.pixels.size(), 64u * 48 * 4);
  EXPECT_EQ(first.pixels, std::string(first.pixels.size(), first.pixels[0]));

  const std::string key = listed["texture"].dump();
  page.Send(R"({"op":"frame","texture":)" + key + R"(,"width":16})");
  const PageFrame second = ReadFrame(page.NextFrame());
  EXPECT_GT(second.pull, first.pull);
  EXPECT_EQ(std::vector<uint32_t>({second.width, second.height, second.sent_width,
                                   second.sent_height, second.purpose}),
            std::vector<uint32_t>({64, 48, 16, 12, 0}));
  ASSERT_EQ(second.pixels.size(), 16u * 12 * 4);
  EXPECT_EQ(second.pixels, std::string(second.pixels.size(), second.pixels[0]));

  for (const PageFrame* shown : {&first, &second}) {
    SCOPED_TRACE("saving frame " + std::to_string(shown->pull));
    page.Send(R"({"op":"save","id":2,"texture":)" + key + R"(,"pull":)" +
              std::to_string(shown->pull) + "}");
    const PageFrame saved = ReadFrame(page.NextFrame());
    EXPECT_EQ(std::vector<uint32_t>({saved.key, saved.pull, saved.width, saved.height,
                                     saved.sent_width, saved.sent_height, saved.purpose}),
              std::vector<uint32_t>({first.key, shown->pull, 64, 48, 64, 48, 1}));
    EXPECT_EQ(saved.pixels, std::string(64 * 48 * 4, shown->pixels[0]));
  }

  // Without a width the frame goes whole; the first frame is then no longer kept.
  page.Send(R"({"op":"frame","texture":)" + key + "}");
  const PageFrame third = ReadFrame(page.NextFrame());
  EXPECT_GT(third.pull, second.pull);
  EXPECT_EQ(std::vector<uint32_t>({third.sent_width, third.sent_height}),
            std::vector<uint32_t>({64, 48}));

  const std::string stale = std::to_string(first.pull);
  const struct {
    std::string request;
    std::string error;
  } kRefused[] = {
      {R"({"op":"save","id":3,"texture":)" + key + R"(,"pull":)" + stale + "}",
       "frame " + stale + " of texture " + key + " is no longer kept: save the one shown now"},
      {R"({"op":"save","id":3,"texture":)" + key + R"(,"pull":0})",
       "frame 0 of texture " + key + " is no longer kept: save the one shown now"},
      {R"({"op":"save","id":3,"texture":)" + key + "}",
       "frame null of texture " + key + " is no longer kept: save the one shown now"},
      {R"({"op":"save","id":3,"texture":"x","pull":1})",
       R"(no texture shown here has the key "x")"},
  };
  for (const auto& refused : kRefused) {
    SCOPED_TRACE(refused.request);
    page.Send(refused.request);
    EXPECT_EQ(page.NextOf("refused"),
              json({{"op", "refused"}, {"id", 3}, {"error", refused.error}}));
  }

  // A texture unregistered (here by a reload, which ends the plugins) keeps its last frame on the
  // page, and that frame can still be saved.
  page.Send(R"({"op":"reload","id":4})");
  EXPECT_EQ(page.NextOf("texture")["registered"], false);
  page.Send(R"({"op":"save","id":5,"texture":)" + key + R"(,"pull":)" + std::to_string(third.pull) +
            "}");
  const PageFrame saved = ReadFrame(page.NextFrame());
  EXPECT_EQ(std::vector<uint32_t>({saved.pull, saved.sent_width, saved.sent_height, saved.purpose}),
            std::vector<uint32_t>({third.pull, 64, 48, 1}));
  EXPECT_EQ(saved.pixels, third.pixels);
}

class ReloadTest : public ServeTest {
 protected:
  void SetUp() override {
    directory_ = std::filesystem::path(::testing::TempDir()) /
                 ("velmoran_serve_reload_" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(directory_);
    library_ = directory_ / std::filesystem::path(VELMORAN_TEST_COUNTER_PLUGIN_PATH).filename();
    Replace(VELMORAN_TEST_COUNTER_PLUGIN_PATH);
    std::vector<std::string> arguments = {"serve", "--plugin", library_.string()};
    if (watch()) arguments.push_back("--watch");
    Serve(arguments);
  }
  virtual bool watch() const { return false; }
  void TearDown() override {
    ServeTest::TearDown();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  // Puts a copy of source where the library is, as a new file, as a build writes its output.
  void Replace(const std::filesystem::path& source) {
    const std::filesystem::path next = directory_ / "next";
    std::filesystem::copy_file(source, next, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(next, library_);
  }
  void ReplaceWithText(const std::string& text) {
    const std::filesystem::path next = directory_ / "next";
    std::ofstream(next, std::ios::binary) << text;
    std::filesystem::rename(next, library_);
  }

  std::filesystem::path directory_;
  std::filesystem::path library_;
};

TEST_F(ReloadTest, ReloadLoadsTheNewLibraryKeepsTheHistoryAndSurvivesABrokenOne) {
  LiveClient page = Page();
  ASSERT_TRUE(page.opened());
  const auto ask = [&page](const std::string& request) {
    page.Send(request);
    return page.NextAnswer();
  };
  const std::string increment =
      R"({"op":"call","id":1,"channel":"velmoran_test/counter","method":"increment"})";
  EXPECT_EQ(ask(increment)["text"], "1");
  EXPECT_EQ(ask(increment)["text"], "2");

  Replace(VELMORAN_TEST_WINDOW_EVENT_PLUGIN_PATH);
  EXPECT_EQ(ask(R"({"op":"reload","id":2})")["text"], "reloaded");
  EXPECT_THAT(ask(increment)["error"].get<std::string>(),
              HasSubstr("listens on \"velmoran_test/window_events\""));
  EXPECT_EQ(ask(R"({"op":"window","id":3,"message":"0x8000","wparam":"5","lparam":"1"})")["text"],
            "handled 4");

  ReplaceWithText("no library");
  json broken = ask(R"({"op":"reload","id":4})");
  EXPECT_EQ(broken["ok"], false);
  EXPECT_THAT(broken["error"].get<std::string>(),
              StartsWith("velmoran-host: cannot load " + library_.string() + ": "));
  EXPECT_THAT(ask(increment)["error"].get<std::string>(),
              HasSubstr("the plugin set no handler on any channel"));

  // The first build again: a fresh plugin, and the history of the whole run.
  Replace(VELMORAN_TEST_COUNTER_PLUGIN_PATH);
  EXPECT_EQ(ask(R"({"op":"reload","id":5})")["text"], "reloaded");
  EXPECT_EQ(ask(increment)["text"], "1");
  LiveClient later = Page();
  ASSERT_TRUE(later.opened());
  EXPECT_EQ(later.NextOf("state")["history"].size(), 6u);
}

class WatchTest : public ReloadTest {
 protected:
  bool watch() const override { return true; }
};

// --watch reloads by itself once the library's file is replaced; a broken file is reported and
// the next good one loads.
TEST_F(WatchTest, ANewLibraryFileIsLoaded) {
  LiveClient page = Page();
  ASSERT_TRUE(page.opened());
  const auto next_reload = [&page] {
    for (json message = page.Next(); !message.is_null(); message = page.Next()) {
      if (message["op"] == "reloaded") return message;
    }
    return json();
  };
  Replace(VELMORAN_TEST_WINDOW_EVENT_PLUGIN_PATH);
  json reloaded = next_reload();
  EXPECT_EQ(reloaded["text"], "reloaded") << reloaded.dump();
  EXPECT_EQ(reloaded["by"], "watch");
  ReplaceWithText("no library");
  EXPECT_THAT(next_reload()["error"].get<std::string>(),
              StartsWith("velmoran-host: cannot load " + library_.string() + ": "));
  Replace(VELMORAN_TEST_COUNTER_PLUGIN_PATH);
  EXPECT_EQ(next_reload()["text"], "reloaded");
  page.Send(R"({"op":"call","id":1,"channel":"velmoran_test/counter","method":"increment"})");
  EXPECT_EQ(page.NextAnswer()["text"], "1");
}

}  // namespace
}  // namespace velmoran_host::cli
