// The page's server on standalone asio and websocketpp, whose parsers read the HTTP requests and
// the WebSocket frames. Everything here uses the error_code overloads of both: nothing relies on
// an exception being caught.

#include "cli/page_server.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// asio's headers first: on Windows they include winsock2.h, which must come before windows.h.
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#if defined(_WIN32)
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#else
#include <sys/random.h>
#endif

namespace velmoran_host::cli {

namespace {

using Server = websocketpp::server<websocketpp::config::asio>;
using websocketpp::connection_hdl;

// websocketpp's own limit on a message: past it, it closes the connection (status 1009, message
// too big) without reading it whole. Below it, requests larger than kPageRequestLimit are read
// and refused with a message.
constexpr size_t kFrameLimit = 4 * kPageRequestLimit;

// Each char goes through unsigned char because tolower is undefined for negative values other than
// EOF; Host and Origin are compared after this.
std::string Lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The value of the query's parameter name in resource ("/path?a=1&token=..."), and whether
// there is one.
bool QueryValue(const std::string& resource, const std::string& name, std::string* value) {
  // The first matching pair wins and pairs without '=' are skipped: for "/?a=1&token=ab" and name
  // token, "a=1" fails, then "token=ab" yields "ab". The value is returned as written, with no
  // percent-decoding.
  const size_t question = resource.find('?');
  if (question == std::string::npos) return false;
  size_t start = question + 1;
  // The <= lets a query ending in '&' still test its empty last pair; start then passes the size
  // and the loop ends.
  while (start <= resource.size()) {
    size_t end = resource.find('&', start);
    if (end == std::string::npos) end = resource.size();
    const std::string pair = resource.substr(start, end - start);
    const size_t equals = pair.find('=');
    if (equals != std::string::npos && pair.compare(0, equals, name) == 0) {
      *value = pair.substr(equals + 1);
      return true;
    }
    start = end + 1;
  }
  return false;
}

// With no '?', find gives npos and substr keeps the whole resource.
std::string PathOf(const std::string& resource) { return resource.substr(0, resource.find('?')); }

}  // namespace

// Draws 16 bytes from the system's random source and writes them as 32 lowercase hex digits, high
// nibble first; on failure the token is left untouched.
bool RandomToken(std::string* token) {
  unsigned char bits[16];
#if defined(_WIN32)
  if (BCryptGenRandom(nullptr, bits, sizeof bits, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    return false;
  }
#else
  size_t filled = 0;
  // getrandom may fill fewer bytes than asked or be interrupted by a signal, so the loop resumes
  // where it stopped and retries on EINTR.
  while (filled < sizeof bits) {
    const ssize_t got = getrandom(bits + filled, sizeof bits - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<size_t>(got);
  }
#endif
  static const char kDigits[] = "0123456789abcdef";
  token->clear();
  for (unsigned char byte : bits) {
    *token += kDigits[byte >> 4];
    *token += kDigits[byte & 0xF];
  }
  return true;
}

// Only a length mismatch ends early; otherwise every byte pair is XORed into one accumulator, so
// the time taken does not depend on where the strings first differ.
bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

class PageServer::Impl {
 public:
  // The files are copied into the server's own vector; signals_ needs io_, which is declared
  // before it and so is built first.
  Impl(const PageFile* files, size_t file_count, std::string token, Callbacks callbacks)
      : files_(files, files + file_count),
        token_(std::move(token)),
        callbacks_(std::move(callbacks)),
        signals_(io_) {}

  bool Listen(uint16_t port, std::string* error) {
    // Each step runs only while code is still clear, and the first failure's message is reported;
    // the handlers are set before listening so no connection arrives without them.
    std::error_code code;
    server_.init_asio(&io_, code);
    if (!code) {
      server_.clear_access_channels(websocketpp::log::alevel::all);
      server_.clear_error_channels(websocketpp::log::elevel::all);
      server_.set_max_message_size(kFrameLimit);
      server_.set_http_handler([this](connection_hdl hdl) { ServeFile(hdl); });
      server_.set_validate_handler([this](connection_hdl hdl) { return Admit(hdl); });
      server_.set_open_handler([this](connection_hdl hdl) { Opened(hdl); });
      server_.set_close_handler([this](connection_hdl hdl) { Closed(hdl); });
      server_.set_fail_handler([this](connection_hdl hdl) { Closed(hdl); });
      server_.set_message_handler(
          [this](connection_hdl hdl, Server::message_ptr message) { Received(hdl, message); });
      server_.listen(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port), code);
    }
    if (!code) server_.start_accept(code);
    // The bound port is read back, so with port 0 the system's choice is what the Host check and
    // the address use.
    if (!code) port_ = server_.get_local_endpoint(code).port();
    if (code) {
      *error = "cannot serve on 127.0.0.1:" + std::to_string(port) + ": " + code.message();
      return false;
    }
    signals_.add(SIGINT, code);
    // async_wait fires once: the first SIGINT calls interrupted, and after Stop cancels the wait
    // failed is set and nothing is called.
    signals_.async_wait([this](const std::error_code& failed, int) {
      if (!failed && callbacks_.interrupted) callbacks_.interrupted();
    });
    // Every handler and every queued send runs on this one thread, which is why the connection
    // maps take no lock.
    thread_ = std::thread([this] { io_.run(); });
    return true;
  }

  uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }

  // From another thread the send is queued for the server's thread, so that each thread's sends
  // go out in order; on the server's thread it is made at once.
  void Send(ConnectionId connection, std::string payload, websocketpp::frame::opcode::value kind) {
    // The lookup also runs on the server thread, so a connection closed meanwhile is found missing
    // and the send dropped.
    asio::dispatch(io_, [this, connection, payload = std::move(payload), kind] {
      auto found = connections_.find(connection);
      if (found == connections_.end()) return;
      std::error_code ignored;  // a connection that is closing
      server_.send(found->second, payload, kind, ignored);
    });
  }

  void SendToAll(std::string text) {
    asio::dispatch(io_, [this, text = std::move(text)] {
      for (const auto& [id, hdl] : connections_) {
        std::error_code ignored;
        server_.send(hdl, text, websocketpp::frame::opcode::text, ignored);
      }
    });
  }

  void Stop() {
    // A second call, or one after a failed Listen, finds no joinable thread and returns, so the
    // destructor may follow an explicit Stop.
    if (!thread_.joinable()) return;
    // post queues the shutdown on the server thread; the join then waits until io_.run has
    // returned.
    asio::post(io_, [this] {
      std::error_code ignored;
      // Read by Opened, so a handshake completing after this is closed rather than registered.
      stopping_ = true;
      signals_.cancel(ignored);
      server_.stop_listening(ignored);
      for (const auto& [id, hdl] : connections_) {
        server_.close(hdl, websocketpp::close::status::going_away, "the server stops", ignored);
      }
    });
    thread_.join();
  }

 private:
  // Whether the request carries the token and a loopback Host with this server's port; if not,
  // the refusal is set on the connection.
  bool Allowed(const Server::connection_ptr& connection) {
    // For port 8080, "LOCALHOST:8080" passes after lowercasing, while "localhost" without the
    // port, or a missing Host, which reads as empty, is refused.
    const std::string port = std::to_string(port_);
    const std::string host = Lowercase(connection->get_request_header("Host"));
    if (host != "127.0.0.1:" + port && host != "[::1]:" + port && host != "localhost:" + port) {
      Refuse(connection, websocketpp::http::status_code::forbidden,
             "this server answers requests for 127.0.0.1:" + port + " or localhost:" + port +
                 " alone");
      return false;
    }
    std::string token;
    // The Host is checked first, so a request failing both gets the Host refusal.
    if (!QueryValue(connection->get_resource(), "token", &token) ||
        !ConstantTimeEqual(token, token_)) {
      Refuse(connection, websocketpp::http::status_code::forbidden,
             "open the address velmoran-host serve printed, with its token");
      return false;
    }
    return true;
  }

  // Only fills the connection's response fields; it sends nothing itself.
  static void Refuse(const Server::connection_ptr& connection,
                     websocketpp::http::status_code::value status, const std::string& why) {
    connection->set_status(status);
    connection->replace_header("Content-Type", "text/plain; charset=utf-8");
    connection->set_body(why + "\n");
  }

  void ServeFile(connection_hdl hdl) {
    std::error_code code;
    Server::connection_ptr connection = server_.get_con_from_hdl(hdl, code);
    if (code) return;
    // Checked before the method, so without the token even a non-GET request gets 403 rather than
    // 405.
    if (!Allowed(connection)) return;
    if (connection->get_request().get_method() != "GET") {
      Refuse(connection, websocketpp::http::status_code::method_not_allowed,
             "the page's files are read with GET");
      return;
    }
    // Matched exactly and without the query, so "/?token=ab" looks for "/".
    const std::string path = PathOf(connection->get_resource());
    const auto file = std::find_if(files_.begin(), files_.end(),
                                   [&path](const PageFile& each) { return path == each.path; });
    if (file == files_.end()) {
      Refuse(connection, websocketpp::http::status_code::not_found,
             "no such file of the page: " + path);
      return;
    }
    connection->set_status(websocketpp::http::status_code::ok);
    connection->replace_header("Content-Type", file->content_type);
    connection->replace_header("Cache-Control", "no-store");
    connection->replace_header("Referrer-Policy", "no-referrer");
    connection->set_body(std::string(reinterpret_cast<const char*>(file->data), file->size));
  }

  bool Admit(connection_hdl hdl) {
    std::error_code code;
    Server::connection_ptr connection = server_.get_con_from_hdl(hdl, code);
    if (code || !Allowed(connection)) return false;
    const std::string origin = Lowercase(connection->get_request_header("Origin"));
    const std::string host = Lowercase(connection->get_request_header("Host"));
    if (origin != "http://" + host) {
      Refuse(connection, websocketpp::http::status_code::forbidden,
             "the live connection is for the page this server serves alone");
      return false;
    }
    return true;
  }

  void Opened(connection_hdl hdl) {
    if (stopping_) {
      std::error_code ignored;
      server_.close(hdl, websocketpp::close::status::going_away, "the server stops", ignored);
      return;
    }
    // Ids start at 1 and are never reused within one server, so a late send to a closed id finds
    // nothing.
    const ConnectionId id = ++last_id_;
    // Both maps are kept in step: connections_ serves sends by id, ids_ maps handler events back
    // to the id.
    connections_.emplace(id, hdl);
    ids_.emplace(hdl, id);
    if (callbacks_.opened) callbacks_.opened(id);
  }

  void Closed(connection_hdl hdl) {
    auto found = ids_.find(hdl);
    // The fail handler also lands here, for connections that never opened; those are in neither
    // map, so closed is called only for ids that opened reported.
    if (found == ids_.end()) return;
    const ConnectionId id = found->second;
    ids_.erase(found);
    connections_.erase(id);
    if (callbacks_.closed) callbacks_.closed(id);
  }

  void Received(connection_hdl hdl, const Server::message_ptr& message) {
    auto found = ids_.find(hdl);
    if (found == ids_.end()) return;
    const std::string& text = message->get_payload();
    // A request past kPageRequestLimit but within kFrameLimit gets a JSON refusal naming both
    // sizes, is not passed on, and the connection stays open.
    if (text.size() > kPageRequestLimit) {
      std::error_code ignored;
      // Sent directly: this handler already runs on the server thread.
      server_.send(hdl,
                   "{\"op\":\"refused\",\"error\":\"the request has " +
                       std::to_string(text.size()) + " bytes, more than the limit of " +
                       std::to_string(kPageRequestLimit) + " bytes\"}",
                   websocketpp::frame::opcode::text, ignored);
      return;
    }
    if (callbacks_.received) callbacks_.received(found->second, text);
  }

  std::vector<PageFile> files_;
  std::string token_;
  Callbacks callbacks_;
  asio::io_context io_;
  Server server_;
  asio::signal_set signals_;
  uint16_t port_ = 0;
  bool stopping_ = false;  // server thread only, as the connection maps
  ConnectionId last_id_ = 0;
  // Ordered by id, so SendToAll and Stop go through connections in the order they opened.
  std::map<ConnectionId, connection_hdl> connections_;
  // owner_less orders the weak handles by the connection they refer to, so lookups still work once
  // a connection has expired.
  std::map<connection_hdl, ConnectionId, std::owner_less<connection_hdl>> ids_;
  // Joined in Stop; destroying it while joinable would terminate the program, which the
  // destructor's Stop prevents.
  std::thread thread_;
};

// Returns null with error set when the port cannot be taken; the Impl is then destroyed before any
// thread started.
std::unique_ptr<PageServer> PageServer::Start(uint16_t port, const PageFile* files,
                                              size_t file_count, std::string token,
                                              Callbacks callbacks, std::string* error) {
  auto impl = std::make_unique<Impl>(files, file_count, std::move(token), std::move(callbacks));
  if (!impl->Listen(port, error)) return nullptr;
  return std::unique_ptr<PageServer>(new PageServer(std::move(impl)));
}

PageServer::PageServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PageServer::~PageServer() { Stop(); }

// The token goes in the query, where Allowed's QueryValue looks for it; the port is the one
// actually bound.
std::string PageServer::address() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port()) + "/?token=" + impl_->token();
}

uint16_t PageServer::port() const { return impl_->port(); }

void PageServer::Send(ConnectionId connection, std::string text) {
  impl_->Send(connection, std::move(text), websocketpp::frame::opcode::text);
}

// Same path as Send, but framed as a binary message so the bytes are not sent as text.
void PageServer::SendBinary(ConnectionId connection, std::string bytes) {
  impl_->Send(connection, std::move(bytes), websocketpp::frame::opcode::binary);
}

void PageServer::SendToAll(std::string text) { impl_->SendToAll(std::move(text)); }

void PageServer::Stop() { impl_->Stop(); }

}  // namespace velmoran_host::cli
