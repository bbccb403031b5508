// serve: the plugins loaded from copies of their libraries and a page, served on the loopback
// interface, to call them, listen to their streams, send them messages and window messages, show
// their textures and reload them.
//
// The platform thread runs the engine's loop the whole time, as in a session. The server's thread
// only hands what the pages send to the platform thread through a task runner (which wakes the
// loop as a posted message would); every call into the plugins happens on the platform thread,
// and the answers go back through the server, which sends them on its own thread. What the
// plugins send is decoded, formatted and batched for the pages on a third thread, the page
// feed's, so that neither the platform thread nor the server's waits for it.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "channel/standard_method_codec.h"
#include "cli/commands.h"
#include "cli/event_stream.h"
#include "cli/message_annotation.h"
#include "cli/page_files.h"
#include "cli/page_server.h"
#include "cli/texture_frames.h"
#include "codec/standard_message_codec.h"
#include "engine/platform_task_runner.h"
#include "readout/envelope.h"
#include "readout/hex.h"
#include "readout/value_text.h"

namespace velmoran_host::cli {

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// A message to the pages as text. Bytes that are not UTF-8 (in a library's path, say) become
// U+FFFD, where json's plain dump() would throw.
std::string Wire(const json& message) {
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A word as a POSIX shell reads it back: in single quotes unless it needs none.
std::string ShellWord(const std::string& word) {
  const bool plain = !word.empty() && word.find_first_not_of(
                                          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789_-./:=,+@") == std::string::npos;
  if (plain) return word;
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// How often the events of the streams listened to go to the pages, in one message per stream, and
// how many of the latest events each message carries at most; the count is always whole.
constexpr std::chrono::milliseconds kEventBatchInterval(50);
constexpr size_t kEventsPerBatch = 200;
// How often --watch looks at the libraries' files.
constexpr std::chrono::milliseconds kWatchInterval(250);

// What --watch compares of a library's file: a rebuild changes one of them.
struct FileStamp {
  bool exists = false;
  std::filesystem::file_time_type time;
  uintmax_t size = 0;
  bool operator==(const FileStamp& other) const {
    return exists == other.exists && time == other.time && size == other.size;
  }
  bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

// A stream a page listened to: active until it ends, the plugin sends no envelope, or cancel.
// Its events are printed by the page feed.
struct Stream {
  bool active = true;
  bool pending = false;  // events were handed over since the last batch
  bool ended = false;    // the plugin sent the stream's end
};

// The traffic's messages go to the pages with the events, the latest kTrafficPerBatch of each
// batch; the count is always whole. The bytes of the latest kTrafficKept stay for their full
// annotation and for a page that filters by channel.
constexpr size_t kTrafficPerBatch = 200;
constexpr size_t kTrafficKept = 2000;

// One message between the page's engine and the plugins.
struct TrafficEntry {
  uint64_t number;  // from 1, in the order they went
  double at;        // ms since the server started
  bool to_plugin;
  const char* kind;  // call, answer, message, reply or event
  MessageLayout layout;
  std::string channel;
  std::vector<uint8_t> bytes;
};

// The decoded value of a message in one line, as the tool shows it; its bytes when they do not
// decode.
std::string TrafficLine(const std::vector<uint8_t>& bytes, MessageLayout layout) {
  const uint8_t* data = bytes.empty() ? nullptr : bytes.data();
  switch (layout) {
    case MessageLayout::kMethodCall: {
      std::unique_ptr<flutter::MethodCall<flutter::EncodableValue>> call =
          flutter::StandardMethodCodec::GetInstance().DecodeMethodCall(data, bytes.size());
      if (call == nullptr) return "no method call: " + velmoran::FormatHex(bytes);
      return call->method() + (call->args() ? " " + velmoran::FormatValue(*call->args()) : "");
    }
    case MessageLayout::kEnvelope: {
      if (bytes.empty()) return "empty (not implemented, or the stream's end)";
      const velmoran::Envelope envelope = velmoran::Envelope::Decode(bytes);
      if (envelope.kind() == velmoran::Envelope::Kind::kMalformed) {
        return "no envelope: " + velmoran::FormatHex(bytes);
      }
      return velmoran::FormatEnvelope(envelope);
    }
    case MessageLayout::kValues:
      break;
  }
  // An empty message is the null value, as the application reads it.
  std::unique_ptr<flutter::EncodableValue> value =
      flutter::StandardMessageCodec::GetInstance().DecodeMessage(data, bytes.size());
  if (value == nullptr) return "no standard-codec message: " + velmoran::FormatHex(bytes);
  return velmoran::FormatValue(*value);
}

// A traffic entry for the pages, without its bytes.
json TrafficJson(const TrafficEntry& entry) {
  return {{"number", entry.number},
          {"at", entry.at},
          {"direction", entry.to_plugin ? "to plugin" : "from plugin"},
          {"kind", entry.kind},
          {"channel", entry.channel},
          {"size", entry.bytes.size()},
          {"text", TrafficLine(entry.bytes, entry.layout)}};
}

// While a page waits for a texture's next frame, how often the platform thread looks for one:
// the engine pulls textures on a thread of its own.
constexpr std::chrono::milliseconds kFrameLookInterval(4);

// A texture registered with the engine now, as the pages know it: each page shows it from its
// registration on, without asking the plugin for its id.
struct ListedTexture {
  // What the pages know the texture by: ids are each plugin's own, so two plugins' textures may
  // have the same id.
  int64_t key;
  FlutterDesktopPluginRegistrarRef registrar;
  int64_t id;
};

// A texture a page shows: the latest frame the engine pulled goes to the page each time it asks
// for one (after drawing the last, at the display's pace); the frames pulled in between are
// dropped, as the engine drops them. A frame wider than the page draws it goes at the page's
// width, nearest pixel first, so that a large texture costs the page and the connection what it
// shows and no more; the page saves a frame at full size by asking for it again.
struct ShownTexture {
  int64_t key;  // the ListedTexture's
  FlutterDesktopPluginRegistrarRef registrar;
  int64_t id;
  PageServer::ConnectionId connection;
  bool wanted = true;     // the page waits for a frame
  int64_t sent_pull = 0;  // the pulls counted when a frame last went; 0 before the first
  size_t max_width = 0;   // the pixels a row the page draws at; 0 until it says
  // The frames sent last and before it, at full size: the page asks for the next frame only
  // after drawing one, so the frame it shows, which it may save, is one of these.
  TextureFrame sent[2] = {};
};

// How many textures unregistered keep the frames last sent to a page, for saving the one it
// still shows: the latest ones, so that a plugin that keeps making new textures holds no more.
constexpr size_t kKeptUnlistedTextures = 4;

// What a frame message is for: the page draws a frame it shows and saves one it asked for.
enum class FramePurpose : uint32_t { kShow = 0, kSave = 1 };

// A frame for the page: key, the pull that copied it, the frame's width and height, the width
// and height it is sent at, and its purpose as 32-bit little-endian numbers, then the RGBA bytes
// at the size sent. Built in place, in one pass over the frame's pixels.
std::string FrameMessage(int64_t key, const TextureFrame& frame, ShownSize size,
                         FramePurpose purpose) {
  std::string bytes;
  bytes.reserve(7 * 4 + size.width * size.height * 4);
  for (uint64_t number : {static_cast<uint64_t>(key), static_cast<uint64_t>(frame.pull),
                          static_cast<uint64_t>(frame.width), static_cast<uint64_t>(frame.height),
                          static_cast<uint64_t>(size.width), static_cast<uint64_t>(size.height),
                          static_cast<uint64_t>(purpose)}) {
    for (int shift = 0; shift < 32; shift += 8)
      bytes += static_cast<char>((number >> shift) & 0xFF);
  }
  AppendPixelsAt(frame, size, &bytes);
  return bytes;
}

// The last line of text, without its newline: a report, or the answer printed.
std::string LastLine(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const size_t newline = text.rfind('\n');
  return newline == std::string::npos ? text : text.substr(newline + 1);
}

double Since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A thread that runs the work posted to it, in the order posted. Any thread may post; Stop is
// for the thread that made it.
class SerialWorker {
 public:
  SerialWorker() : thread_([this] { RunPosted(); }) {}
  ~SerialWorker() { Stop(); }
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Queues work; after Stop it is dropped.
  void Post(std::function<void()> work) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (stopping_) return;
      queue_.push_back(std::move(work));
    }
    posted_.notify_one();
  }

  // Runs what was posted before it, then ends the thread.
  void Stop() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stopping_ = true;
    }
    posted_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void RunPosted() {
    for (;;) {
      std::deque<std::function<void()>> taken;
      {
        std::unique_lock<std::mutex> guard(mutex_);
        posted_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        taken.swap(queue_);
      }
      for (std::function<void()>& work : taken) work();
    }
  }

  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  // Last: it starts running once the rest is made.
  std::thread thread_;
};

// What goes to the pages of the traffic and the streams' events, which the platform thread only
// takes and hands over: the feed decodes them, formats their lines, keeps the latest and sends
// them to the pages in batches. On a thread of its own (a SerialWorker), so that under a flood of
// events the server's thread stays free to take the pages' requests and send the answers. That
// thread only.
class PageFeed {
 public:
  // A message a plugin sent, as the platform thread took it.
  struct SentOne {
    SentMessage message;  // without its reply
    double at;            // ms since the server started
    bool stream;          // on a channel a page listened to
    bool active;          // ... and listens to still: an event to print
  };
  using Sent = std::vector<SentOne>;

  void TakeSent(Sent sent) {
    for (SentOne& one : sent) {
      const std::vector<uint8_t>& bytes = one.message.message();
      const bool event =
          one.stream || bytes.empty() ||
          velmoran::Envelope::Decode(bytes).kind() != velmoran::Envelope::Kind::kMalformed;
      NoteTraffic(false, event ? "event" : "message",
                  event ? MessageLayout::kEnvelope : MessageLayout::kValues, one.message.channel(),
                  bytes, one.at);
      if (one.active) arrived_[one.message.channel()].push_back(std::move(one.message));
    }
  }

  void NoteTraffic(bool to_plugin, const char* kind, MessageLayout layout, std::string channel,
                   std::vector<uint8_t> bytes, double at) {
    ++traffic_count_;
    ++traffic_counts_[channel];
    kept_traffic_.push_back(TrafficEntry{traffic_count_, at, to_plugin, kind, layout,
                                         std::move(channel), std::move(bytes)});
    if (kept_traffic_.size() > kTrafficKept) kept_traffic_.pop_front();
    ++unsent_traffic_;
  }

  // Sends the traffic since the last time to every page, the latest kTrafficPerBatch of it, with
  // the whole count and each channel's.
  void SendTraffic(PageServer& server) {
    if (unsent_traffic_ == 0) return;
    const size_t shown =
        std::min({unsent_traffic_, kTrafficPerBatch, static_cast<size_t>(kept_traffic_.size())});
    json entries = json::array();
    for (auto it = kept_traffic_.end() - static_cast<std::ptrdiff_t>(shown);
         it != kept_traffic_.end(); ++it) {
      entries.push_back(TrafficJson(*it));
    }
    unsent_traffic_ = 0;
    server.SendToAll(Wire(json({{"op", "traffic"},
                                {"count", traffic_count_},
                                {"counts", traffic_counts_},
                                {"entries", entries}})));
  }

  // Answers with the kept traffic on channel (all of it when empty), the latest
  // kTrafficPerBatch, and the channel's count: what a page shows when it filters.
  void KeptTraffic(PageServer& server, PageServer::ConnectionId connection, const json& id,
                   const std::string& channel) {
    std::vector<const TrafficEntry*> matching;
    for (const TrafficEntry& entry : kept_traffic_) {
      if (channel.empty() || entry.channel == channel) matching.push_back(&entry);
    }
    if (matching.size() > kTrafficPerBatch) {
      matching.erase(matching.begin(), matching.end() - kTrafficPerBatch);
    }
    json entries = json::array();
    for (const TrafficEntry* entry : matching) entries.push_back(TrafficJson(*entry));
    auto counted = traffic_counts_.find(channel);
    const uint64_t count = channel.empty()                    ? traffic_count_
                           : counted == traffic_counts_.end() ? 0
                                                              : counted->second;
    server.Send(connection, Wire(json({{"op", "answer"},
                                       {"id", id},
                                       {"kind", "traffic"},
                                       {"ok", true},
                                       {"channel", channel},
                                       {"count", count},
                                       {"entries", entries}})));
  }

  // Answers with the kept message's full annotation, as velmoran-host decode prints it.
  void Annotate(PageServer& server, PageServer::ConnectionId connection, const json& id,
                uint64_t number) {
    const TrafficEntry* found = nullptr;
    for (const TrafficEntry& entry : kept_traffic_) {
      if (entry.number == number) found = &entry;
    }
    if (found == nullptr) {
      server.Send(
          connection,
          Wire(json({{"op", "refused"},
                     {"id", id},
                     {"error", "no such message kept: the latest " + std::to_string(kTrafficKept) +
                                   " are, numbered from 1"}})));
      return;
    }
    std::ostringstream text;
    WriteAnnotatedMessage(found->bytes.empty() ? nullptr : found->bytes.data(), found->bytes.size(),
                          found->layout, text);
    server.Send(connection, Wire(json({{"op", "answer"},
                                       {"id", id},
                                       {"kind", "annotation"},
                                       {"ok", true},
                                       {"number", found->number},
                                       {"text", text.str()}})));
  }

  // A page listens on channel: its events are counted anew.
  void Listen(const std::string& channel) {
    printers_.insert_or_assign(channel, EventPrinter(channel, "", std::nullopt));
    arrived_.erase(channel);
  }

  // Sends the stream's events that arrived since the last time, if any, in one message: the
  // latest kEventsPerBatch lines and the count of all.
  void SendEvents(PageServer& server, const std::string& channel, double at) {
    auto printer = printers_.find(channel);
    if (printer == printers_.end()) return;
    std::ostringstream out;
    std::ostringstream err;
    const uint64_t before = printer->second.printed();
    const bool done_before = printer->second.done();
    printer->second.Print(arrived_[channel], out, err, kEventsPerBatch);
    arrived_[channel].clear();
    const bool over = printer->second.ended() || (printer->second.done() && !done_before);
    if (printer->second.printed() == before && !over) return;
    std::vector<std::string> lines;
    std::istringstream printed(out.str());
    for (std::string line; std::getline(printed, line);) lines.push_back(std::move(line));
    if (lines.size() > kEventsPerBatch) lines.erase(lines.begin(), lines.end() - kEventsPerBatch);
    json message = {{"op", "events"},  {"channel", channel},
                    {"events", lines}, {"count", printer->second.printed()},
                    {"at", at},        {"ended", printer->second.ended()}};
    if (!err.str().empty()) message["error"] = LastLine(err.str());
    server.SendToAll(Wire(message));
  }

 private:
  uint64_t traffic_count_ = 0;
  std::map<std::string, uint64_t> traffic_counts_;
  std::deque<TrafficEntry> kept_traffic_;
  size_t unsent_traffic_ = 0;  // entries noted since the last batch
  std::map<std::string, EventPrinter> printers_;
  std::map<std::string, std::vector<SentMessage>> arrived_;  // not yet printed
};

// What a page sent, for the platform thread.
struct Arrival {
  enum class Kind { kOpened, kText } kind;
  PageServer::ConnectionId connection;
  std::string text;
};

// The server's state and its steps; platform thread only.
class Serving {
 public:
  Serving(const std::vector<PluginChoice>& choices, const HostEnvironment& environment, bool watch)
      : choices_(choices), environment_(environment), watch_(watch) {}

  // Loads the plugins and serves until Ctrl-C or a page's stop. Returns kExitOk, or the report's
  // exit code when the plugins cannot be loaded or the server cannot start, or kExitPluginFault
  // when a plugin misused the engine.
  int Run(uint16_t port, std::ostream& out, std::ostream& err) {
    std::string token;
    if (!RandomToken(&token)) {
      return Report(err, kExitUsage, "the system gives no random bits for the page's token");
    }
    std::error_code ignored;
    copies_ =
        std::filesystem::temp_directory_path(ignored) / ("velmoran-serve-" + token.substr(0, 16));
    int exit_code = kExitOk;
    session_ = OpenCopies(err, &exit_code);
    if (session_ == nullptr) {
      std::filesystem::remove_all(copies_, ignored);
      return exit_code;
    }
    plugin_ = session_.get();
    ObserveTraffic();
    exit_code = Serve(port, token, out, err);
    exit_code = std::max(exit_code, session_->Close(err));
    session_.reset();
    std::filesystem::remove_all(copies_, ignored);
    return exit_code;
  }

 private:
  // Loads a copy of each chosen library, made now in a directory of its own, as the session's
  // plugins: a rebuilt library is then a new file to load, however the system keeps libraries
  // it loaded before (Linux keeps them in memory; Windows keeps the file locked). Reports name
  // the libraries as chosen.
  std::unique_ptr<PluginSession> OpenCopies(std::ostream& err, int* exit_code) {
    loaded_stamps_ = Stamps();
    seen_stamps_ = loaded_stamps_;
    const std::filesystem::path directory = copies_ / std::to_string(++generation_);
    std::error_code failed;
    std::filesystem::create_directories(directory, failed);
    std::vector<PluginChoice> copies;
    for (const PluginChoice& choice : choices_) {
      const std::filesystem::path copy =
          directory / (std::to_string(copies.size()) + "-" +
                       std::filesystem::path(choice.path).filename().string());
      if (!failed) std::filesystem::copy_file(choice.path, copy, failed);
      if (failed) {
        *exit_code =
            Report(err, kExitLoadFailure, "cannot load " + choice.path + ": " + failed.message());
        return nullptr;
      }
      copies.push_back(PluginChoice{copy.string(), choice.entry});
    }
    std::ostringstream reports;
    std::unique_ptr<PluginSession> session =
        PluginSession::Open(copies, environment_, reports, exit_code);
    std::string text = reports.str();
    for (size_t i = 0; i < copies.size(); ++i) {
      for (size_t at = text.find(copies[i].path); at != std::string::npos;
           at = text.find(copies[i].path, at + choices_[i].path.size())) {
        text.replace(at, copies[i].path.size(), choices_[i].path);
      }
    }
    err << text;
    return session;
  }

  int Serve(uint16_t port, const std::string& token, std::ostream& out, std::ostream& err) {
    auto runner = flutter::PlatformTaskRunner::CreateForCurrentThread();
    PageServer::Callbacks callbacks;
    callbacks.opened = [this, runner](PageServer::ConnectionId connection) {
      runner->RunOnPlatformThread([this, connection] {
        arrivals_.push_back(Arrival{Arrival::Kind::kOpened, connection, std::string()});
      });
    };
    callbacks.received = [this, runner](PageServer::ConnectionId connection, std::string text) {
      runner->RunOnPlatformThread([this, connection, text = std::move(text)]() mutable {
        arrivals_.push_back(Arrival{Arrival::Kind::kText, connection, std::move(text)});
      });
    };
    callbacks.closed = [this, runner](PageServer::ConnectionId connection) {
      runner->RunOnPlatformThread([this, connection] {
        connections_.erase(std::remove(connections_.begin(), connections_.end(), connection),
                           connections_.end());
        for (std::vector<ShownTexture>* textures : {&textures_, &unlisted_}) {
          textures->erase(std::remove_if(textures->begin(), textures->end(),
                                         [connection](const ShownTexture& texture) {
                                           return texture.connection == connection;
                                         }),
                          textures->end());
        }
      });
    };
    callbacks.interrupted = [this, runner] {
      runner->RunOnPlatformThread([this] { stop_ = true; });
    };
    std::string error;
    server_ =
        PageServer::Start(port, kPageFiles, kPageFileCount, token, std::move(callbacks), &error);
    if (server_ == nullptr) {
      runner->Close();
      return Report(err, kExitUsage, error);
    }
    out << server_->address() << '\n' << std::flush;
    if (environment_.on_serving) environment_.on_serving(server_->address());
    start_ = Clock::now();
    while (!stop_) {
      ListChangedTextures();
      if (!arrivals_.empty()) {
        Arrival arrival = std::move(arrivals_.front());
        arrivals_.pop_front();
        Handle(arrival);
        continue;
      }
      // While streams are listened to, their events go out every kEventBatchInterval; with
      // --watch, the libraries' files are looked at every kWatchInterval.
      const bool listening = std::any_of(streams_.begin(), streams_.end(),
                                         [](const auto& each) { return each.second.active; });
      std::chrono::milliseconds wait = std::chrono::hours(1);
      if (listening) wait = kEventBatchInterval;
      if (watch_) wait = std::min(wait, kWatchInterval);
      if (std::any_of(textures_.begin(), textures_.end(),
                      [](const ShownTexture& texture) { return texture.wanted; })) {
        wait = std::min(wait, kFrameLookInterval);
      }
      SendTraffic();
      plugin_->engine().RunUntil(
          [this] { return !arrivals_.empty() || stop_ || plugin_->engine().HasTextureChanges(); },
          wait);
      SendArrivedEvents();
      SendTraffic();
      SendWantedFrames();
      if (watch_) ReloadWhenRebuilt();
    }
    CancelStreams();
    feed_thread_.Stop();  // what the feed was handed goes out first
    server_->Stop();
    runner->Close();
    server_.reset();
    return kExitOk;
  }

  void Handle(const Arrival& arrival) {
    if (arrival.kind == Arrival::Kind::kOpened) {
      connections_.push_back(arrival.connection);
      json textures = json::array();
      for (const ListedTexture& listed : listed_) {
        textures.push_back(TextureMessage(listed, true));
        textures_.push_back(
            ShownTexture{listed.key, listed.registrar, listed.id, arrival.connection});
      }
      json state = {
          {"op", "state"}, {"channels", Channels()}, {"history", history_}, {"textures", textures}};
      server_->Send(arrival.connection, Wire(state));
      return;
    }
    const json request = json::parse(arrival.text, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
      Refuse(arrival.connection, json(), "the request is no JSON object");
      return;
    }
    const json id = request.value("id", json());
    // Fields are read by their type only when they have it: json's value() throws for another.
    const std::string op = Text(request, "op");
    if (op == "call") {
      Call(arrival.connection, id, request);
    } else if (op == "window") {
      Window(arrival.connection, id, request);
    } else if (op == "listen") {
      Listen(arrival.connection, id, request);
    } else if (op == "cancel") {
      Cancel(arrival.connection, id, request);
    } else if (op == "send") {
      Send(arrival.connection, id, request);
    } else if (op == "texture") {
      Texture(arrival.connection, id, request);
    } else if (op == "frame") {
      if (ShownTexture* texture = Shown(textures_, arrival.connection, request)) {
        texture->wanted = true;
        const json& width = request.contains("width") ? request["width"] : json();
        texture->max_width = width.is_number_unsigned() ? width.get<size_t>() : 0;
      }
    } else if (op == "save") {
      SendFrameToSave(arrival.connection, id, request);
    } else if (op == "reload") {
      Reload(arrival.connection, id);
    } else if (op == "annotate") {
      Annotate(arrival.connection, id, request);
    } else if (op == "traffic") {
      KeptTraffic(arrival.connection, id, request);
    } else if (op == "stop") {
      stop_ = true;
    } else {
      Refuse(arrival.connection, id,
             "unknown request \"" + op +
                 "\" (call, listen, cancel, send, window, texture, reload, traffic, annotate or "
                 "stop)");
    }
  }

  // The channels the plugins handle, each with the kinds it has been used as.
  json Channels() const {
    json channels = json::array();
    for (const std::string& name : plugin_->ChannelNames()) {
      auto found = uses_.find(name);
      channels.push_back(
          {{"name", name}, {"uses", found == uses_.end() ? json::array() : json(found->second)}});
    }
    return channels;
  }

  // Tells every page the channels and their uses, which a request may have changed.
  void SendChannels() {
    server_->SendToAll(Wire(json({{"op", "channels"}, {"channels", Channels()}})));
  }

  void NoteUse(const std::string& channel, const std::string& use) {
    std::vector<std::string>& uses = uses_[channel];
    if (std::find(uses.begin(), uses.end(), use) == uses.end()) uses.push_back(use);
  }

  // The request's field name as text; empty when it has none or it is no string.
  static std::string Text(const json& request, const char* name) {
    auto found = request.find(name);
    return found != request.end() && found->is_string() ? found->get<std::string>() : std::string();
  }

  // words, then the request's arguments when they are not blank: the command line of a call,
  // listen or texture request.
  static std::vector<std::string> WithArguments(std::vector<std::string> words,
                                                const json& request) {
    const std::string arguments = Text(request, "arguments");
    if (arguments.find_first_not_of(" \t\r\n") != std::string::npos) words.push_back(arguments);
    return words;
  }

  // The words of the tool's command line that loads the plugins as this server did.
  std::vector<std::string> PluginWords(const std::string& command) const {
    std::vector<std::string> words = {command};
    for (const PluginChoice& choice : choices_) {
      words.insert(words.end(), {"--plugin", choice.path});
      if (!choice.entry.empty()) words.insert(words.end(), {"--entry", choice.entry});
    }
    return words;
  }

  static std::string CommandText(const std::vector<std::string>& words) {
    std::string text = kProgram;
    for (const std::string& word : words) text += " " + ShellWord(word);
    return text;
  }

  // Reads the words as the command line would, runs the command's carry_out with what it
  // printed and reported, and answers the page with the result, the time it took and the
  // equivalent command line; the history keeps it.
  template <typename ReadRequest, typename CarryOut>
  void RunWords(PageServer::ConnectionId connection, const json& id, const std::string& kind,
                const std::vector<std::string>& words, const std::vector<std::string>& options,
                const ReadRequest& read_request, const CarryOut& carry_out) {
    CommandLine command_line;
    std::string error;
    std::ostringstream err;
    if (!ParseCommandLine(words, options, &command_line, &error)) {
      Refuse(connection, id, error);
      return;
    }
    if (read_request(command_line, err) != kExitOk) {
      Refuse(connection, id, LastLine(err.str()));
      return;
    }
    std::ostringstream printed;
    const Clock::time_point start = Clock::now();
    const int exit_code = carry_out(printed, err);
    const double ms = Since(start);
    std::vector<std::string> full = PluginWords(words[0]);
    full.insert(full.end(), words.begin() + 1, words.end());
    json entry = {{"kind", kind}, {"words", words}, {"command", CommandText(full)}, {"ms", ms}};
    if (exit_code == kExitOk) {
      entry["ok"] = true;
      entry["text"] = LastLine(printed.str());
    } else {
      entry["ok"] = false;
      entry["error"] = LastLine(err.str());
    }
    history_.push_back(entry);
    json answer = entry;
    answer["op"] = "answer";
    answer["id"] = id;
    // A texture shown goes by its key, which a re-run gives anew.
    if (kind == "texture" && exit_code == kExitOk) answer["texture"] = answered_texture_key_;
    server_->Send(connection, Wire(answer));
    SendChannels();
  }

  void Call(PageServer::ConnectionId connection, const json& id, const json& request) {
    const std::string channel = Text(request, "channel");
    const std::vector<std::string> words =
        WithArguments({"call", "--channel", channel, Text(request, "method")}, request);
    CallRequest call;
    RunWords(
        connection, id, "call", words, kCallOptions,
        [&](const CommandLine& command_line, std::ostream& err) {
          std::istringstream no_input;
          return ReadCallRequest(command_line, no_input, err, &call);
        },
        [&](std::ostream& out, std::ostream& err) {
          const int exit_code = CallPlugin(*plugin_, call, "", out, err);
          if (exit_code != kExitNoHandler) NoteUse(call.channel, "method calls");
          return exit_code;
        });
  }

  void Listen(PageServer::ConnectionId connection, const json& id, const json& request) {
    const std::string channel = Text(request, "channel");
    const std::vector<std::string> words = WithArguments({"listen", channel}, request);
    auto found = streams_.find(channel);
    if (found != streams_.end() && found->second.active) {
      Refuse(connection, id, "the page listens on channel \"" + channel + "\" already");
      return;
    }
    ListenRequest listen;
    RunWords(
        connection, id, "listen", words, {},
        [&](const CommandLine& command_line, std::ostream& err) {
          std::istringstream no_input;
          return ReadListenRequest(command_line, no_input, err, &listen);
        },
        [&](std::ostream& out, std::ostream& err) {
          bool started = false;
          const int exit_code =
              StartStream(*plugin_, listen.channel, listen.arguments, "", out, err, &started);
          if (exit_code != kExitOk) return exit_code;
          NoteUse(listen.channel, "listen");
          if (started) {
            out << "listening\n";
            streams_.insert_or_assign(listen.channel, Stream());
            feed_thread_.Post([feed = &feed_, channel = listen.channel] { feed->Listen(channel); });
          }
          return exit_code;
        });
  }

  void Cancel(PageServer::ConnectionId connection, const json& id, const json& request) {
    const std::string channel = Text(request, "channel");
    auto found = streams_.find(channel);
    if (found == streams_.end() || !found->second.active) {
      Refuse(connection, id, "the page does not listen on channel \"" + channel + "\"");
      return;
    }
    // What came before the cancel still counts.
    SendEvents(channel, found->second);
    found->second.active = false;
    std::ostringstream err;
    const Clock::time_point start = Clock::now();
    const int exit_code = CancelStream(*plugin_, channel, err);
    const double ms = Since(start);
    json answer = {
        {"op", "answer"}, {"id", id}, {"kind", "cancel"}, {"channel", channel}, {"ms", ms}};
    answer["ok"] = exit_code == kExitOk && err.str().empty();
    answer[answer["ok"] ? "text" : "error"] = err.str().empty() ? "cancelled" : LastLine(err.str());
    SendAfterFeed(connection, Wire(answer));
  }

  // A message on a plain message channel of the standard message codec, and its reply.
  void Send(PageServer::ConnectionId connection, const json& id, const json& request) {
    const std::vector<std::string> words = {"send", Text(request, "channel"),
                                            Text(request, "message")};
    SendRequest send;
    RunWords(
        connection, id, "send", words, kSendOptions,
        [&](const CommandLine& command_line, std::ostream& err) {
          std::istringstream no_input;
          return ReadSendRequest(command_line, no_input, err, &send);
        },
        [&](std::ostream& out, std::ostream& err) {
          calls_ = false;
          const int exit_code = SendToPlugin(*plugin_, send, "", out, err);
          calls_ = true;
          if (exit_code != kExitNoHandler) NoteUse(send.channel, "messages");
          return exit_code;
        });
  }

  void Texture(PageServer::ConnectionId connection, const json& id, const json& request) {
    const std::vector<std::string> words = WithArguments(
        {"texture", "--channel", Text(request, "channel"), Text(request, "method")}, request);
    TextureRequest texture;
    RunWords(
        connection, id, "texture", words, kTextureOptions,
        [&](const CommandLine& command_line, std::ostream& err) {
          std::istringstream no_input;
          return ReadTextureRequest(command_line, no_input, err, &texture);
        },
        [&](std::ostream& out, std::ostream& err) {
          FlutterDesktopPluginRegistrarRef registrar = nullptr;
          int64_t texture_id = 0;
          const int exit_code = AskForTexture(*plugin_, texture, err, &registrar, &texture_id);
          if (exit_code != kExitNoHandler) NoteUse(texture.channel, "method calls");
          if (exit_code != kExitOk) return exit_code;
          out << "texture " << texture_id << '\n';
          // The pages show it already, from its registration on.
          ListChangedTextures();
          answered_texture_key_ = 0;
          for (const ListedTexture& listed : listed_) {
            if (listed.registrar == registrar && listed.id == texture_id) {
              answered_texture_key_ = listed.key;
            }
          }
          return exit_code;
        });
  }

  // A texture's registration or unregistration as the pages hear of it.
  static json TextureMessage(const ListedTexture& listed, bool registered) {
    return {
        {"op", "texture"}, {"texture", listed.key}, {"id", listed.id}, {"registered", registered}};
  }

  // Lists the textures the plugins registered since the last look on every page, and takes
  // those they unregistered off: the pages show every texture without asking for its id.
  void ListChangedTextures() {
    for (const TextureChange& change : plugin_->engine().TakeTextureChanges()) {
      if (change.registered) {
        const ListedTexture listed{++last_texture_key_, change.registrar, change.texture_id};
        listed_.push_back(listed);
        for (PageServer::ConnectionId connection : connections_) {
          textures_.push_back(ShownTexture{listed.key, listed.registrar, listed.id, connection});
        }
        server_->SendToAll(Wire(TextureMessage(listed, true)));
        continue;
      }
      auto found = std::find_if(listed_.begin(), listed_.end(), [&](const ListedTexture& each) {
        return each.registrar == change.registrar && each.id == change.texture_id;
      });
      if (found == listed_.end()) continue;
      Unlist(*found);
      listed_.erase(found);
    }
  }

  // Takes a listed texture off the pages, which keep its last frame on show: the frames last
  // sent stay for saving, among those of the last kKeptUnlistedTextures textures.
  void Unlist(const ListedTexture& listed) {
    for (auto shown = textures_.begin(); shown != textures_.end();) {
      if (shown->key != listed.key) {
        ++shown;
        continue;
      }
      if (shown->sent_pull > 0) {
        if (unlisted_.size() == kKeptUnlistedTextures) unlisted_.erase(unlisted_.begin());
        unlisted_.push_back(std::move(*shown));
      }
      shown = textures_.erase(shown);
    }
    server_->SendToAll(Wire(TextureMessage(listed, false)));
  }

  // The texture among textures that the request names by its key ("texture"), as the page on
  // connection shows it; null for another.
  static ShownTexture* Shown(std::vector<ShownTexture>& textures,
                             PageServer::ConnectionId connection, const json& request) {
    if (!request.contains("texture") || !request["texture"].is_number_integer()) return nullptr;
    const int64_t key = request["texture"].get<int64_t>();
    for (ShownTexture& texture : textures) {
      if (texture.connection == connection && texture.key == key) return &texture;
    }
    return nullptr;
  }

  // Sends each texture a page waits for the latest frame the engine pulled since the last one
  // sent, if any, at the width the page draws it.
  void SendWantedFrames() {
    for (ShownTexture& texture : textures_) {
      if (!texture.wanted) continue;
      const int64_t pulls = plugin_->engine().pulls(texture.registrar, texture.id);
      if (pulls <= texture.sent_pull) continue;
      std::optional<TextureFrame> frame =
          plugin_->engine().LastFrame(texture.registrar, texture.id);
      if (!frame) continue;
      texture.sent_pull = pulls;
      texture.wanted = false;
      texture.sent[0] = std::move(texture.sent[1]);
      texture.sent[1] = std::move(*frame);
      const TextureFrame& sent = texture.sent[1];
      server_->SendBinary(
          texture.connection,
          FrameMessage(texture.key, texture.sent[1],
                       FitWidth(sent.width, sent.height, texture.max_width), FramePurpose::kShow));
    }
  }

  // Sends a frame the page was sent again at full size, for the page to save: the request names
  // the texture and the frame's pull.
  void SendFrameToSave(PageServer::ConnectionId connection, const json& id, const json& request) {
    ShownTexture* texture = Shown(textures_, connection, request);
    if (texture == nullptr) texture = Shown(unlisted_, connection, request);
    if (texture == nullptr) {
      Refuse(connection, id,
             "no texture shown here has the key " + request.value("texture", json()).dump());
      return;
    }
    const json& pull = request.contains("pull") ? request["pull"] : json();
    for (const TextureFrame& sent : texture->sent) {
      if (pull.is_number_integer() && sent.pull > 0 && sent.pull == pull.get<int64_t>()) {
        server_->SendBinary(connection,
                            FrameMessage(texture->key, sent, ShownSize{sent.width, sent.height},
                                         FramePurpose::kSave));
        return;
      }
    }
    Refuse(connection, id,
           "frame " + pull.dump() + " of texture " + std::to_string(texture->key) +
               " is no longer kept: save the one shown now");
  }

  // Cancels the streams still listened to, as the engine's shutdown would leave them.
  void CancelStreams() {
    for (auto& [channel, stream] : streams_) {
      if (!stream.active) continue;
      SendEvents(channel, stream);
      stream.active = false;
      std::ostringstream ignored;
      CancelStream(*plugin_, channel, ignored);
    }
  }

  std::vector<FileStamp> Stamps() const {
    std::vector<FileStamp> stamps;
    for (const PluginChoice& choice : choices_) {
      FileStamp stamp;
      std::error_code failed;
      stamp.time = std::filesystem::last_write_time(choice.path, failed);
      if (!failed) stamp.size = std::filesystem::file_size(choice.path, failed);
      stamp.exists = !failed;
      stamps.push_back(stamp);
    }
    return stamps;
  }

  // --watch: reloads once a library's file has changed since it was loaded and then stayed the
  // same for one look, so that a file the build is still writing is not taken.
  void ReloadWhenRebuilt() {
    const Clock::time_point now = Clock::now();
    if (now < next_look_) return;
    next_look_ = now + kWatchInterval;
    const std::vector<FileStamp> stamps = Stamps();
    const bool settled = stamps == seen_stamps_;
    seen_stamps_ = stamps;
    if (!settled || stamps == loaded_stamps_) return;
    if (std::any_of(stamps.begin(), stamps.end(),
                    [](const FileStamp& stamp) { return !stamp.exists; })) {
      return;
    }
    json reloaded = Reload();
    reloaded["op"] = "reloaded";
    reloaded["by"] = "watch";
    SendAfterFeed(std::nullopt, Wire(reloaded));
    SendChannels();
  }

  // Ends the plugins as the engine's shutdown does, gives the libraries back and loads them
  // again, so that a rebuilt library answers; the history stays. A library that fails to load
  // is reported, and the pages talk to an engine without plugins until the next reload.
  void Reload(PageServer::ConnectionId connection, const json& id) {
    json answer = Reload();
    answer["op"] = "answer";
    answer["id"] = id;
    SendAfterFeed(connection, Wire(answer));
    SendChannels();
  }

  // Reloads and returns the outcome for the pages.
  json Reload() {
    CancelStreams();
    std::ostringstream err;
    const Clock::time_point start = Clock::now();
    // The engine's end unregisters every texture; the new plugins' are listed as they come.
    for (const ListedTexture& listed : listed_) Unlist(listed);
    listed_.clear();
    textures_.clear();
    session_->Close(err);
    session_.reset();
    int exit_code = kExitOk;
    session_ = OpenCopies(err, &exit_code);
    const bool loaded = session_ != nullptr;
    if (!loaded) {
      // An engine of no plugins keeps the platform thread's loop and the answers going.
      int ignored = kExitOk;
      session_ = PluginSession::Open({}, environment_, err, &ignored);
    }
    plugin_ = session_.get();
    ObserveTraffic();
    uses_.clear();
    const double ms = Since(start);
    json answer = {{"kind", "reload"}, {"ms", ms}, {"ok", loaded}};
    answer[loaded ? "text" : "error"] = loaded ? "reloaded" : LastLine(err.str());
    return answer;
  }

  // Sends each active stream's events that arrived since the last time, if any, in one message.
  void SendArrivedEvents() {
    for (auto& [channel, stream] : streams_) {
      if (stream.active) SendEvents(channel, stream);
    }
  }

  // Takes every message the plugins sent since the last time, with the time, and hands them to
  // the page feed, which puts them in the traffic and an active stream's among its events;
  // the rest is dropped, as a new listen would drop it. Here only the bytes are taken: the
  // page feed decodes and formats them.
  void TakeSent() {
    std::vector<SentMessage> taken = plugin_->engine().TakeSentMessages();
    if (taken.empty()) return;
    const double at = Since(start_);
    auto batch = std::make_shared<PageFeed::Sent>();
    batch->reserve(taken.size());
    for (SentMessage& sent : taken) {
      auto found = streams_.find(sent.channel());
      const bool stream = found != streams_.end();
      const bool active = stream && found->second.active;
      if (active) {
        found->second.pending = true;
        if (sent.message().empty()) found->second.ended = true;
      }
      batch->push_back(PageFeed::SentOne{std::move(sent).TakeContent(), at, stream, active});
    }
    traffic_unsent_ = true;
    feed_thread_.Post([feed = &feed_, batch] { feed->TakeSent(std::move(*batch)); });
  }

  // The session's traffic goes to the page feed.
  void ObserveTraffic() {
    plugin_->SetTrafficObserver(
        [this](bool to_plugin, const std::string& channel, const std::vector<uint8_t>& bytes) {
          const char* kind =
              calls_ ? (to_plugin ? "call" : "answer") : (to_plugin ? "message" : "reply");
          const MessageLayout layout =
              !calls_ ? MessageLayout::kValues
                      : (to_plugin ? MessageLayout::kMethodCall : MessageLayout::kEnvelope);
          traffic_unsent_ = true;
          feed_thread_.Post([feed = &feed_, to_plugin, kind, layout, channel, bytes,
                             at = Since(start_)]() mutable {
            feed->NoteTraffic(to_plugin, kind, layout, std::move(channel), std::move(bytes), at);
          });
        });
  }

  // Has the page feed send the traffic noted since the last time to every page.
  void SendTraffic() {
    if (!traffic_unsent_) return;
    traffic_unsent_ = false;
    feed_thread_.Post([feed = &feed_, server = server_.get()] { feed->SendTraffic(*server); });
  }

  // Has the page feed answer with the kept traffic on the request's channel (all of it when
  // it names none).
  void KeptTraffic(PageServer::ConnectionId connection, const json& id, const json& request) {
    TakeSent();  // what the plugins sent before the request counts
    feed_thread_.Post([feed = &feed_, server = server_.get(), connection, id,
                       channel = Text(request, "channel")] {
      feed->KeptTraffic(*server, connection, id, channel);
    });
  }

  // Has the page feed answer with a kept message's full annotation.
  void Annotate(PageServer::ConnectionId connection, const json& id, const json& request) {
    auto found = request.find("number");
    const uint64_t number =
        found != request.end() && found->is_number_unsigned() ? found->get<uint64_t>() : 0;
    feed_thread_.Post([feed = &feed_, server = server_.get(), connection, id, number] {
      feed->Annotate(*server, connection, id, number);
    });
  }

  // Has the page feed send the stream's events that arrived since the last time, if any, in
  // one message; a stream that ended is no longer active.
  void SendEvents(const std::string& channel, Stream& stream) {
    TakeSent();
    if (!stream.pending) return;
    stream.pending = false;
    if (stream.ended) stream.active = false;
    feed_thread_.Post([feed = &feed_, server = server_.get(), channel, at = Since(start_)] {
      feed->SendEvents(*server, channel, at);
    });
  }

  void Window(PageServer::ConnectionId connection, const json& id, const json& request) {
    std::vector<std::string> words = {"window"};
    const std::string lparam_string = Text(request, "lparamString");
    if (request.contains("lparamString")) {
      words.insert(words.end(), {"--lparam-string", lparam_string});
    }
    for (const char* field : {"message", "wparam", "lparam"}) {
      const std::string value = Text(request, field);
      if (!value.empty()) words.push_back(value);
    }
    WindowRequest window;
    RunWords(
        connection, id, "window", words, kWindowOptions,
        [&](const CommandLine& command_line, std::ostream& err) {
          return ReadWindowRequest(command_line, err, &window);
        },
        [&](std::ostream& out, std::ostream&) {
          return SendWindowMessageToPlugins(*plugin_, window, "", out);
        });
  }

  // Sends text to a page (to every page without a connection) after what the page feed has been
  // handed so far: the answer to a cancel or a reload, which ends streams, comes after their
  // last events.
  void SendAfterFeed(std::optional<PageServer::ConnectionId> connection, std::string text) {
    feed_thread_.Post([server = server_.get(), connection, text = std::move(text)]() mutable {
      if (connection) {
        server->Send(*connection, std::move(text));
      } else {
        server->SendToAll(std::move(text));
      }
    });
  }

  void Refuse(PageServer::ConnectionId connection, const json& id, const std::string& why) {
    server_->Send(connection, Wire(json({{"op", "refused"}, {"id", id}, {"error", why}})));
  }

  const std::vector<PluginChoice>& choices_;
  HostEnvironment environment_;
  // Where the copies of the libraries go, a directory for each load.
  std::filesystem::path copies_;
  int generation_ = 0;
  const bool watch_;
  std::vector<FileStamp> loaded_stamps_;  // as the libraries were when last loaded
  std::vector<FileStamp> seen_stamps_;    // at the last look
  Clock::time_point next_look_;
  // The plugins the pages talk to, loaded at the start or by the last reload.
  std::unique_ptr<PluginSession> session_;
  PluginSession* plugin_ = nullptr;
  std::unique_ptr<PageServer> server_;
  std::deque<Arrival> arrivals_;
  std::map<std::string, Stream> streams_;
  // The open pages, the textures registered now and each page's view of them.
  std::vector<PageServer::ConnectionId> connections_;
  std::vector<ListedTexture> listed_;
  std::vector<ShownTexture> textures_;
  // Textures unregistered, whose frames last sent the pages may still save; the latest last.
  std::vector<ShownTexture> unlisted_;
  int64_t last_texture_key_ = 0;
  // The key of the texture whose id the last texture request's method answered.
  int64_t answered_texture_key_ = 0;
  Clock::time_point start_;
  bool stop_ = false;
  json history_ = json::array();
  std::map<std::string, std::vector<std::string>> uses_;
  // Whether what goes to the plugins now is a method call (or a plain message).
  bool calls_ = true;
  // Whether traffic was handed to the page feed since its last batch.
  bool traffic_unsent_ = false;
  // What decodes, formats and batches the traffic and the events, and its thread, which ends
  // (running what it was handed) before the feed goes.
  PageFeed feed_;
  SerialWorker feed_thread_;
};

}  // namespace

const std::vector<std::string> kServeOptions = {"--port"};

int RunServe(const std::vector<std::string>& arguments, const HostEnvironment& environment,
             std::istream&, std::ostream& out, std::ostream& err) {
  std::vector<std::string> options = kServeOptions;
  options.insert(options.end(), kPluginOptions.begin(), kPluginOptions.end());
  // --watch is the one option without a value.
  std::vector<std::string> valued;
  bool watch = false;
  for (const std::string& argument : arguments) {
    if (argument == "--watch") {
      watch = true;
    } else {
      valued.push_back(argument);
    }
  }
  CommandLine command_line;
  std::string error;
  if (!ParseCommandLine(valued, options, kPluginOptions, &command_line, &error)) {
    return Report(err, kExitUsage, error);
  }
  if (!command_line.operands.empty()) {
    return Report(err, kExitUsage, "serve takes no operands, only options");
  }
  uint16_t port = 0;
  if (const std::string* text = command_line.Option("--port")) {
    uint64_t number = 0;
    if (!ParseDecimal(*text, 65535, &number)) {
      return Report(err, kExitUsage,
                    "--port takes a whole number from 0 to 65535, not \"" + *text + "\"");
    }
    port = static_cast<uint16_t>(number);
  }
  std::vector<PluginChoice> choices;
  if (int refused = ChoosePlugins(command_line, environment, err, &choices)) return refused;
  return Serving(choices, environment, watch).Run(port, out, err);
}

}  // namespace velmoran_host::cli
