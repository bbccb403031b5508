#ifndef VELMORAN_HOST_ENGINE_OBJECTS_H_
#define VELMORAN_HOST_ENGINE_OBJECTS_H_

// The host's engine-side objects behind the opaque handles of the C interface. Private to the
// host library.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/flutter_windows.h"
#include "host/headless_engine.h"
#include "host/platform_loop.h"

namespace velmoran_host {
namespace internal {

// Reports a misuse through the process-wide handler.
void ReportMisuse(const std::string& description);

struct DeliveryState {
  explicit DeliveryState(LoopThread waiter) : waiter(std::move(waiter)) {}

  std::vector<uint8_t> message;
  bool handled = true;
  // The engine's platform thread, which may be waiting for the response in its loop; a
  // response given on another thread nudges it.
  const LoopThread waiter;

  mutable std::mutex mutex;
  std::condition_variable response_arrived;
  bool responded = false;
  std::vector<uint8_t> response;
  const uint8_t* response_pointer = nullptr;

  void Respond(const uint8_t* data, size_t size);
};

// A reply the plugin gave with FlutterDesktopMessengerSendWithReply, called at most once.
struct PendingReply {
  PendingReply(FlutterDesktopBinaryReply reply, void* user_data)
      : reply(reply), user_data(user_data) {}
  void Call(const uint8_t* data, size_t size);

  FlutterDesktopBinaryReply reply;
  void* user_data;
  std::atomic<bool> done{false};
};

// An unregistration whose completion the engine still owes.
struct PendingCompletion {
  const FlutterDesktopTextureRegistrar* texture_registrar;
  FlutterDesktopOnTextureUnregistered callback;
  void* user_data;
};

struct HostRegistrar;
struct EngineState;

// A window procedure delegate as the engine keeps it.
struct WindowProcRegistration {
  FlutterDesktopWindowProcCallback callback;
  void* user_data;
  // The registrar it was last registered through; its destruction removes it.
  FlutterDesktopPluginRegistrarRef registrar;
  // Tells this registration from a later one of the same address.
  uint64_t serial;
};

// The engine's raster thread as the host plays it (HeadlessEngine says what it does): one thread
// per engine, started by the first piece of work, that pulls pixel-buffer textures after their
// frame-available and calls unregistration completions, in the order they were asked for.
class TexturePuller {
 public:
  explicit TexturePuller(EngineState& engine);
  // Stop must have been called.
  ~TexturePuller();
  TexturePuller(const TexturePuller&) = delete;
  TexturePuller& operator=(const TexturePuller&) = delete;

  // Any thread, with the engine's mutex held: asks for one pull of the texture, unless one is
  // asked for already and has not begun.
  void RequestPull(FlutterDesktopTextureRegistrar* texture_registrar, int64_t texture_id);
  // Any thread, with the engine's mutex held.
  void QueueCompletion(const PendingCompletion& completion);
  // Any thread but the puller's, without the engine's mutex: waits until everything asked for
  // so far has been done. Returns the completions called since the last Flush.
  size_t Flush();
  // Flushes, then ends the thread. Nothing may be asked for afterwards.
  void Stop();

  void HoldNextPull(const FlutterDesktopTextureRegistrar* texture_registrar, int64_t texture_id);
  std::optional<TextureFrame> WaitForHeldPull(std::chrono::milliseconds timeout);
  std::optional<TextureFrame> ReleaseHeldPull();

 private:
  using TextureKey = std::pair<FlutterDesktopTextureRegistrar*, int64_t>;
  void StartLocked();
  void Run();
  void Pull(FlutterDesktopTextureRegistrar* texture_registrar, int64_t texture_id);

  EngineState& engine_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Pulls asked for and not begun (a mark meanwhile asks for nothing more), and completions
  // owed. The thread takes both lists at once, pulls first, and gives the emptied vectors back,
  // so that steady frame-available allocates nothing.
  std::vector<TextureKey> pulls_;
  std::vector<PendingCompletion> completions_;
  std::vector<TextureKey> taken_pulls_;
  std::vector<PendingCompletion> taken_completions_;
  uint64_t queued_ = 0;  // pieces of work ever queued
  uint64_t done_ = 0;    // and done
  size_t completions_since_flush_ = 0;
  bool stopping_ = false;
  std::thread thread_;
  // The pull to hold open, the frame held and whether it may go on.
  std::optional<std::pair<const FlutterDesktopTextureRegistrar*, int64_t>> hold_;
  std::optional<TextureFrame> held_;
  bool hold_released_ = false;
  std::optional<TextureFrame> copied_after_hold_;
  // The copy of the pull under way, swapped with the texture's last frame: steady pulls of one
  // size allocate nothing.
  TextureFrame scratch_;
};

// What all objects of one engine share; outlives the engine while any of its messengers does.
struct EngineState {
  // Runs the window procedure delegates for one message of the top-level window, as the engine
  // does, on the calling thread (the platform thread): those registered when the message came
  // and still registered when their turn comes, in order, until one handles it. Takes the mutex
  // only between calls, so that delegates may register and unregister.
  std::optional<LRESULT> RunWindowProcs(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  // Reports the misuse "<function> called off the platform thread" unless the calling thread
  // is the platform thread.
  void CheckPlatformThread(const char* function) const;

  // The engine's platform thread: the thread that created the engine.
  const LoopThread platform_thread;

  std::atomic<bool> refuse_sends_with_reply{false};

  // Names of the engine functions called, as the literals they are: logging a call costs no
  // allocation beyond the vector's growth, so it barely weighs on what is measured through it.
  // Guarded by the lock of the live handles (see EnterMessenger), not by the mutex below.
  std::vector<const char*> call_log;

  // Guards everything below.
  mutable std::mutex mutex;
  std::vector<SentMessage> sent;
  // Textures registered and unregistered, for TakeTextureChanges.
  std::vector<TextureChange> texture_changes;
  // Notified whenever a message joins sent.
  std::condition_variable message_sent;
  std::vector<std::shared_ptr<PendingReply>> pending_replies;
  // The engine's own messenger; null once the engine is gone.
  FlutterDesktopMessenger* messenger = nullptr;
  // Registrars alive, in the order they were created.
  std::vector<HostRegistrar*> registrars;
  // The window procedure delegates, in registration order.
  std::vector<WindowProcRegistration> window_procs;
  uint64_t last_window_proc_serial = 0;
  // The views, by id.
  std::map<int64_t, std::unique_ptr<FlutterDesktopView>> views;
  // Nudged after each pull, for waits on pulls; on the platform thread the loop is nudged.
  std::condition_variable pulled;

  // Not guarded: it has its own.
  TexturePuller puller{*this};

  // The application's top-level window, made once by the engine's constructor; then only read.
  HWND top_level_window = nullptr;
  // On Windows, what the delegates made of the last message the top-level window's procedure
  // finished: the handler's result, or nothing. Platform thread only.
  std::optional<LRESULT> last_window_message_outcome;
};

}  // namespace internal
}  // namespace velmoran_host

// The engine's messenger. It lives while references are held: the engine's own, taken at
// creation and given back when the engine (or the registrar it belongs to) goes, and those the
// plugin adds.
struct FlutterDesktopMessenger {
  explicit FlutterDesktopMessenger(std::shared_ptr<velmoran_host::internal::EngineState> engine);
  ~FlutterDesktopMessenger();

  std::shared_ptr<velmoran_host::internal::EngineState> engine;

  // The messenger lock, and who holds it (to catch an unlock without a lock and a response
  // outside the lock).
  std::mutex lock;
  std::atomic<std::thread::id> lock_owner{};

  std::atomic<int64_t> references{1};
  // While its owner lives, the owner's reference must not be released by anybody else.
  std::atomic<bool> owner_alive{true};
  std::atomic<bool> available{true};

  // Guards everything below.
  mutable std::mutex state;
  std::map<std::string, velmoran_host::ChannelCallback> channels;
  // Response handles are tokens (ids), never dereferenced: an answered id is forgotten, and
  // since ids are never reused, a second response on it is recognised.
  std::map<uintptr_t, std::shared_ptr<velmoran_host::internal::DeliveryState>> awaiting_response;
  uintptr_t next_response_id = 1;
};

// A view of the engine. Its fields do not change while it lives.
struct FlutterDesktopView {
  int64_t id;
  HWND window;
  IDXGIAdapter* adapter;
  // Whether the engine made the window, and so destroys it with the view.
  bool owns_window;
};

// A registrar's texture registrar.
struct FlutterDesktopTextureRegistrar {
  explicit FlutterDesktopTextureRegistrar(
      std::shared_ptr<velmoran_host::internal::EngineState> engine);
  ~FlutterDesktopTextureRegistrar();

  std::shared_ptr<velmoran_host::internal::EngineState> engine;
  // The registrar this texture registrar belongs to; set once, when the registrar is made.
  FlutterDesktopPluginRegistrarRef registrar = nullptr;
  // Guarded by the engine state's mutex.
  std::map<int64_t, FlutterDesktopTextureInfo> textures;
  std::map<int64_t, int64_t> frames_marked_available;
  // Per texture: the pulls of the raster thread and the last frame copied, kept after the
  // texture is unregistered.
  struct Pulls {
    int64_t count = 0;
    std::optional<velmoran_host::TextureFrame> last;
  };
  std::map<int64_t, Pulls> pulls;
  int64_t next_texture_id = 1;
};

namespace velmoran_host {
namespace internal {

struct HostRegistrar {
  FlutterDesktopPluginRegistrarRef handle = nullptr;
  std::shared_ptr<EngineState> engine;
  FlutterDesktopMessenger* messenger = nullptr;  // the registrar holds its owner reference
  std::unique_ptr<FlutterDesktopTextureRegistrar> texture_registrar;
  bool with_view = true;
  std::atomic<FlutterDesktopOnPluginRegistrarDestroyed> destruction_handler{nullptr};
};

// Handles the host gave out and has not taken back. A handle that is not here is a misuse
// (typically a release too many, or a destroyed registrar), reported instead of touching
// freed memory.
//
// The Enter functions are what every engine function does first: under one lock, they check
// the handle and, when it is live, add the function to its engine's call log (a second lock
// for the log would cost each call as much again). They return false, or null, for a handle
// that is not live, and log nothing then.
bool EnterMessenger(const FlutterDesktopMessenger* messenger, const char* function);
bool EnterTextureRegistrar(const FlutterDesktopTextureRegistrar* texture_registrar,
                           const char* function);
HostRegistrar* EnterRegistrar(FlutterDesktopPluginRegistrarRef handle, const char* function);
FlutterDesktopMessenger* NewMessenger(std::shared_ptr<EngineState> engine);
void ForgetMessenger(const FlutterDesktopMessenger* messenger);
// The view behind a handle the host gave out and has not taken back, copied while it cannot go.
std::optional<FlutterDesktopView> CopyLiveView(const FlutterDesktopView* view);
HostRegistrar* FindRegistrar(FlutterDesktopPluginRegistrarRef handle);

// Gives back one reference; the last one frees the messenger. Reports an unbalanced release.
void ReleaseMessenger(FlutterDesktopMessenger* messenger);
// Stops a messenger for good: no responses, no channels, and its owner's reference returned.
void ShutDownMessenger(FlutterDesktopMessenger* messenger);

}  // namespace internal
}  // namespace velmoran_host

#endif  // VELMORAN_HOST_ENGINE_OBJECTS_H_
