#ifndef VELMORAN_CLI_PAGE_SERVER_H_
#define VELMORAN_CLI_PAGE_SERVER_H_

// The web server of velmoran-host serve: the page's files and one live connection per open page,
// on the loopback interface only, for whoever holds the run's token. It knows nothing of plugins:
// what the pages send is handed on as text, and text is sent back to them.
//
// Who gets in: every request must carry the token (?token=...) and a Host header that names the
// loopback address with the server's port ("127.0.0.1:PORT", "[::1]:PORT" or "localhost:PORT"),
// so that a name some other site rebinds to 127.0.0.1 gets nothing; the live connection's Origin
// must be the page's own origin, so that a page of another site cannot drive the plugin through
// the user's browser. Only the page's own files, built into the tool, are served.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velmoran_host::cli {

// One file of the page, built into the tool.
struct PageFile {
  const char* path;  // as requested, e.g. "/page.js"; "/" for the page itself
  const char* content_type;
  const unsigned char* data;
  size_t size;
};

// The largest request a page may send; a larger one is refused with a message that says so.
constexpr size_t kPageRequestLimit = 1024 * 1024;

// 128 random bits from the operating system, in 32 hex digits; false when the system gives none.
bool RandomToken(std::string* token);

// Whether a and b are equal, in a time that depends on their sizes alone.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// The server and the thread it runs on. The callbacks run on the server's thread and must only
// hand their work over (to the platform thread); they are not called once Stop has returned.
class PageServer {
 public:
  using ConnectionId = uint64_t;
  struct Callbacks {
    std::function<void(ConnectionId connection)> opened;
    std::function<void(ConnectionId connection, std::string text)> received;
    std::function<void(ConnectionId connection)> closed;
    // Ctrl-C (SIGINT) while the server runs.
    std::function<void()> interrupted;
  };

  // Listens on 127.0.0.1:port (port 0: one the system picks) and serves files with the token.
  // Null, with a one-line reason in *error, when the server cannot listen there.
  static std::unique_ptr<PageServer> Start(uint16_t port, const PageFile* files, size_t file_count,
                                           std::string token, Callbacks callbacks,
                                           std::string* error);
  // Stops the server if Stop has not.
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // "http://127.0.0.1:PORT/?token=TOKEN": where a browser opens the page. Any thread.
  std::string address() const;
  uint16_t port() const;

  // Sends text to the page on connection, or to every open page; nothing when it has closed.
  // Any thread: the sending happens on the server's thread, in the order each thread sent.
  void Send(ConnectionId connection, std::string text);
  // The same as one binary message (a texture's frame).
  void SendBinary(ConnectionId connection, std::string bytes);
  void SendToAll(std::string text);

  // Closes the connections and the listener and joins the server's thread. Not on that thread.
  void Stop();

 private:
  class Impl;
  explicit PageServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmoran_host::cli

#endif  // VELMORAN_CLI_PAGE_SERVER_H_
