#ifndef VELMORAN_HOST_HEADLESS_ENGINE_H_
#define VELMORAN_HOST_HEADLESS_ENGINE_H_

// The headless host: the engine's side of the C interface in engine/flutter_windows.h, running
// in-process with no window and no renderer. It keeps channels, delivers messages exactly as
// the engine does, captures responses, answers or refuses the plugin's own sends, counts
// messenger references and takes a real messenger lock. A plugin library can be loaded,
// registered, driven and torn down with it, on any platform.
//
// The host is strict where the real engine would crash or corrupt memory: an unbalanced
// release, an unlock without a lock, a second response on one handle, a response after the
// engine stopped taking them or outside the lock, an unknown handle. Each such misuse is
// reported through the misuse handler, which by default writes one line and aborts, so that a
// plugin's fault cannot go unnoticed.
//
// The engine has an application window: a top-level window, and for each view a window that is
// its child. On Windows these are real windows, made on the platform thread (the top-level one
// is a normal, hidden window, so that messages broadcast to top-level windows reach it), whose
// window procedure runs the window procedure delegates the plugins registered, then the
// default handling. Elsewhere they are windows of the stand-in in winuser/, which answers a
// plugin's questions about them (top-level ancestor, client size).
//
// Threads: the engine's platform thread is the thread that created the HeadlessEngine. A plugin
// may call these engine functions only there, and a call from any other thread is reported as
// the misuse "<function> called off the platform thread" (and then carried out):
// FlutterDesktopMessengerSend, FlutterDesktopMessengerSendWithReply,
// FlutterDesktopMessengerSetCallback, FlutterDesktopPluginRegistrarGetMessenger,
// FlutterDesktopRegistrarGetTextureRegistrar, FlutterDesktopPluginRegistrarGetView,
// FlutterDesktopPluginRegistrarGetViewById, FlutterDesktopPluginRegistrarSetDestructionHandler,
// FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate and
// FlutterDesktopPluginRegistrarUnregisterTopLevelWindowProcDelegate. Any thread may call
// FlutterDesktopMessengerSendResponse, FlutterDesktopMessengerLock, FlutterDesktopMessengerUnlock,
// FlutterDesktopMessengerIsAvailable, FlutterDesktopMessengerAddRef,
// FlutterDesktopMessengerRelease, the view functions and the texture registrar's functions. Work
// that other threads hand to the platform thread runs when the platform thread runs its message
// loop: through RunUntilIdle, RunFor and RunUntil, or while it waits in WaitForSentMessage.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/flutter_windows.h"

#if defined(_WIN32)
#if defined(VELMORAN_BUILDING_ENGINE)
#define VELMORAN_HOST_API __declspec(dllexport)
#else
#define VELMORAN_HOST_API __declspec(dllimport)
#endif
#else
#define VELMORAN_HOST_API __attribute__((visibility("default")))
#endif

namespace velmoran_host {

// Told of every misuse of the engine interface, with a one-line description.
using MisuseHandler = std::function<void(const std::string& description)>;

// Replaces the process-wide misuse handler and returns the one before. An empty handler
// restores the default: write "velmoran host: <description>" to standard error and abort.
VELMORAN_HOST_API MisuseHandler SetMisuseHandler(MisuseHandler handler);

namespace internal {
struct DeliveryState;
struct PendingReply;
}  // namespace internal

// One message that the engine delivered to a channel, and the response it got. Responses may
// arrive later and on another thread; every accessor is safe to call meanwhile.
class VELMORAN_HOST_API Delivery {
 public:
  explicit Delivery(std::shared_ptr<internal::DeliveryState> state);

  // Whether a callback was set for the channel. The engine answers a message on a channel
  // without one with an empty response itself.
  bool handled() const;
  bool responded() const;
  // The response bytes (empty before a response, and for an empty response).
  std::vector<uint8_t> response() const;
  // The data pointer the response was sent with (null for an empty response), to check that
  // nobody copied the bytes on the way.
  const uint8_t* response_pointer() const;
  // Where the engine kept the message while delivering it.
  const uint8_t* message_pointer() const;
  // Waits until a response has arrived; false when the time ran out first.
  bool WaitForResponse(std::chrono::milliseconds timeout) const;

 private:
  std::shared_ptr<internal::DeliveryState> state_;
};

// A message the plugin sent to the engine. If it was sent with a reply, Reply answers it;
// otherwise Reply does nothing.
class VELMORAN_HOST_API SentMessage {
 public:
  SentMessage(std::string channel, std::vector<uint8_t> message,
              std::shared_ptr<internal::PendingReply> reply);

  const std::string& channel() const { return channel_; }
  const std::vector<uint8_t>& message() const { return message_; }
  bool expects_reply() const { return reply_ != nullptr; }
  // Calls the plugin's reply with these bytes, once; later calls do nothing.
  void Reply(const std::vector<uint8_t>& response) const;
  // Moves the channel and the bytes into a message that expects no reply, without copying
  // them, for another thread to read. The reply stays here, to be answered or dropped on this
  // object's thread.
  SentMessage TakeContent() &&;

 private:
  std::string channel_;
  std::vector<uint8_t> message_;
  std::shared_ptr<internal::PendingReply> reply_;
};

// The channel callback the plugin has set, as the engine holds it.
struct ChannelCallback {
  FlutterDesktopMessageCallback callback;
  void* user_data;
};

// How an engine starts.
struct EngineOptions {
  // Whether the engine starts with the implicit view (id 0); without it, the engine has no
  // view until AddView.
  bool implicit_view = true;
};

// How CreateRegistrar sets up an engine registrar.
struct RegistrarOptions {
  // The handle value to give the registrar; null for a fresh one. Handles are tokens that
  // plugins never dereference, so a test can hand out the value of a destroyed registrar again,
  // as an engine may reuse an address.
  FlutterDesktopPluginRegistrarRef handle = nullptr;
  // Whether the registrar reports the engine's implicit view; without it (or without the
  // implicit view) FlutterDesktopPluginRegistrarGetView reports a null view.
  bool with_view = true;
};

// A texture as the plugin registered it: the id the engine gave it and a copy of its record.
struct RegisteredTexture {
  int64_t id;
  FlutterDesktopTextureInfo info;
};

// A texture registered, or one no longer registered (unregistered, or forgotten with its
// registrar), as HeadlessEngine::TakeTextureChanges tells of it.
struct TextureChange {
  FlutterDesktopPluginRegistrarRef registrar;
  int64_t texture_id;
  bool registered;
};

// One frame of a pixel-buffer texture as the engine copied it: RGBA, rows packed.
struct TextureFrame {
  size_t width = 0;
  size_t height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4 bytes
  // The texture's pull that copied the frame, counted from 1 as pulls() counts; 0 for a frame
  // no pull copied.
  int64_t pull = 0;
};

namespace internal {
struct EngineState;
}

// One engine instance. It has a messenger of its own, for code that works on a messenger
// directly, and creates registrars, each with its own messenger, texture registrar and view, so
// that destroying a registrar silences exactly what was set up through it.
//
// The engine holds one reference on each messenger; a messenger itself lives until its last
// reference is released, so replies kept by a plugin stay safe to call after the engine or the
// registrar is gone (they then send nothing). Operations that take a registrar use the engine's
// own messenger when it is null.
class VELMORAN_HOST_API HeadlessEngine {
 public:
  // Makes the engine with its top-level window, and the implicit view unless options say
  // otherwise.
  HeadlessEngine();
  explicit HeadlessEngine(EngineOptions options);
  // Destroys the registrars still alive as DestroyRegistrar does, stops taking responses,
  // answers every reply still pending with an empty response, as the engine does at shutdown,
  // and gives up the engine's references.
  ~HeadlessEngine();
  HeadlessEngine(const HeadlessEngine&) = delete;
  HeadlessEngine& operator=(const HeadlessEngine&) = delete;

  // The engine's own messenger, or the registrar's.
  FlutterDesktopMessengerRef messenger(FlutterDesktopPluginRegistrarRef registrar = nullptr) const;

  // Delivers a message on channel the way the engine does: synchronously, on this thread,
  // through the callback set for the channel on the messenger, with a fresh response handle.
  Delivery Deliver(const std::string& channel, std::vector<uint8_t> message,
                   FlutterDesktopPluginRegistrarRef registrar = nullptr);

  // The callback currently set for channel on the messenger, if any.
  std::optional<ChannelCallback> GetChannelCallback(
      const std::string& channel, FlutterDesktopPluginRegistrarRef registrar = nullptr) const;
  // The channels that have a callback set on the messenger, in byte order of their names.
  std::vector<std::string> ChannelNames(FlutterDesktopPluginRegistrarRef registrar = nullptr) const;

  // Whether responses are taken, on every messenger of the engine. Turning it off takes each
  // messenger's lock, so that a response under way finishes first.
  void SetAvailable(bool available);
  // When set, FlutterDesktopMessengerSendWithReply refuses every message (returns false).
  void SetRefuseSendsWithReply(bool refuse);
  // The messages the plugin sent on any messenger since the last call, oldest first.
  std::vector<SentMessage> TakeSentMessages();
  // The messages the plugin sent on channel that have not been taken yet, oldest first; those
  // on other channels stay. An event channel's events arrive this way, in the order sent.
  std::vector<SentMessage> TakeSentMessages(const std::string& channel);
  // Waits until a message sent on channel is there to be taken; false when the time ran out
  // first. On the platform thread it runs the loop meanwhile (as RunUntil does), since what the
  // plugin sends from its other threads reaches the engine only through the loop; on another
  // thread it just waits.
  bool WaitForSentMessage(const std::string& channel, std::chrono::milliseconds timeout);

  // The message loop of the calling thread, which is the platform thread's when called there.
  // On Windows it is the thread's Win32 message queue, run with PeekMessageW (RunUntilIdle) or
  // GetMessageW (RunFor, RunUntil) and DispatchMessageW, as an application runs it; a WM_QUIT
  // met there ends the run and is posted again for the application's own loop. Elsewhere it is
  // the host's loop behind engine/headless_message_loop.h.
  //
  // Runs the work queued until none is left, including work queued meanwhile by what ran.
  void RunUntilIdle();
  // Runs work as it comes, for that long.
  void RunFor(std::chrono::milliseconds duration);
  // Runs work as it comes until done() is true or the time is up, and returns done(). done() is
  // asked first, after each piece of work, and when a response to a delivery of this engine
  // arrives from another thread.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  // References on the messenger: 1 for the engine itself, plus those the plugin holds.
  int64_t messenger_references(FlutterDesktopPluginRegistrarRef registrar = nullptr) const;
  // The names of the engine functions called on any object of this engine since the last call,
  // in order, e.g. "FlutterDesktopMessengerLock".
  std::vector<std::string> TakeCallLog();

  // Creates an engine registrar, alive until DestroyRegistrar or the engine's end.
  FlutterDesktopPluginRegistrarRef CreateRegistrar(RegistrarOptions options = {});
  // What the engine does when it is done with a registrar: calls the destruction handler set
  // for it, if any, then stops its messenger (clearing its channels; it takes no responses any
  // more), removes the window procedure delegates last registered through it, and forgets its
  // texture registrar, its textures and its handle.
  void DestroyRegistrar(FlutterDesktopPluginRegistrarRef registrar);
  bool HasDestructionHandler(FlutterDesktopPluginRegistrarRef registrar) const;
  FlutterDesktopTextureRegistrarRef texture_registrar(
      FlutterDesktopPluginRegistrarRef registrar) const;
  // What FlutterDesktopPluginRegistrarGetView reports for the registrar.
  FlutterDesktopViewRef view(FlutterDesktopPluginRegistrarRef registrar) const;

  // The application window. Platform thread only, except where said.
  //
  // The top-level window's handle; any thread.
  HWND top_level_window() const;
  // Sends the top-level window one message, as the system does: the window procedure
  // delegates run in the order registered until one handles it, whose result is returned;
  // nullopt when none did (on Windows the default handling then answers it, and its result is
  // not returned). A call off the platform thread is reported as a misuse and sends nothing.
  std::optional<LRESULT> SendWindowMessage(UINT message, WPARAM wparam, LPARAM lparam);
  // The window procedure delegates registered now, in their order.
  size_t window_proc_delegate_count() const;
  // Adds a view of that id, with its window and adapter, and returns its handle; null, reported
  // as a misuse, when the engine has a view of that id already. A null window asks the engine
  // to make one, a child of the top-level window (destroyed with the view); the adapter is
  // handed out as it is (an opaque value off Windows).
  FlutterDesktopViewRef AddView(int64_t view_id, HWND window = nullptr,
                                IDXGIAdapter* adapter = nullptr);
  // Removes the view of that id (the implicit view too); false when there is none. Its handle
  // is unknown to the engine from then on.
  bool RemoveView(int64_t view_id);
  // The engine's view of that id, or null; any thread.
  FlutterDesktopViewRef FindView(int64_t view_id) const;
  // Sets the client area of one of the engine's windows (the top-level window or a view's).
  void SetClientSize(HWND window, int32_t width, int32_t height);

  // The textures registered with the registrar's texture registrar and not unregistered.
  std::vector<RegisteredTexture> textures(FlutterDesktopPluginRegistrarRef registrar) const;
  // The registrations and unregistrations of textures on any registrar since the last call,
  // oldest first, so that a host learns of every texture without asking the plugin for its id.
  // The plugin may register and unregister on any thread; each change nudges the platform
  // thread's loop, so that a RunUntil there asks its done() again (HasTextureChanges, say).
  // Any thread.
  std::vector<TextureChange> TakeTextureChanges();
  bool HasTextureChanges() const;
  // How often FlutterDesktopTextureRegistrarMarkExternalTextureFrameAvailable named the texture.
  int64_t frames_marked_available(FlutterDesktopPluginRegistrarRef registrar,
                                  int64_t texture_id) const;
  // Asks a texture for its content the way the renderer does, through the callback in its
  // record; null for an unknown texture or one of the other kind.
  const FlutterDesktopPixelBuffer* RequestPixelBuffer(FlutterDesktopPluginRegistrarRef registrar,
                                                      int64_t texture_id, size_t width,
                                                      size_t height);
  const FlutterDesktopGpuSurfaceDescriptor* RequestGpuSurface(
      FlutterDesktopPluginRegistrarRef registrar, int64_t texture_id, size_t width, size_t height);
  // Waits until the completion callback of every unregistration so far has been called (on the
  // engine's raster thread, see below), and returns how many were called since the last call.
  size_t CompleteUnregistrations();

  // The engine's raster thread, as the host plays it: a thread of the engine's own, started
  // when first needed. After each frame-available of a pixel-buffer texture it pulls the
  // texture once (marks that arrive before the pull are one pull): calls the texture's
  // callback with the size of the frame it pulled last (0 x 0 at first), copies the frame the
  // record describes and calls the record's release callback. The completion of an
  // unregistration runs on that thread too, after any pull under way has ended; a texture
  // unregistered before its pull began is not pulled. DestroyRegistrar pulls each pixel-buffer
  // texture still registered once more (so that the memory checkers catch a plugin that freed a
  // registered texture's memory early), then waits for the pulls and completions owed by the
  // registrar's textures before it calls the destruction handler: from the handler on, nothing
  // of the registrar's textures is called, and the plugin may free their memory.
  //
  // How often the raster thread pulled the texture (also pulls that got no frame), and the last
  // frame it copied; both stay after the texture is unregistered, until the registrar goes.
  int64_t pulls(FlutterDesktopPluginRegistrarRef registrar, int64_t texture_id) const;
  std::optional<TextureFrame> LastFrame(FlutterDesktopPluginRegistrarRef registrar,
                                        int64_t texture_id) const;
  // Waits until pulls() reaches count; false when the time ran out first. On the platform thread
  // it runs the loop meanwhile, as WaitForSentMessage does.
  bool WaitForPulls(FlutterDesktopPluginRegistrarRef registrar, int64_t texture_id, int64_t count,
                    std::chrono::milliseconds timeout);
  // Holds the texture's next pull open: it stops after the texture's callback has given its
  // record and before the copy and the release, until ReleaseHeldPull. WaitForHeldPull waits
  // for that moment and returns a copy of the frame as the record showed it then (nothing when
  // the time ran out, or the callback gave no frame). ReleaseHeldPull lets the pull go on and
  // returns the frame as the engine then copied it, so that a test sees whether anything wrote
  // to the buffer meanwhile; when no pull was held yet it takes the hold back and returns
  // nothing. While a pull is held the raster thread does nothing else, so release it before
  // DestroyRegistrar or the engine's end. One hold at a time.
  void HoldNextPull(FlutterDesktopPluginRegistrarRef registrar, int64_t texture_id);
  std::optional<TextureFrame> WaitForHeldPull(std::chrono::milliseconds timeout);
  std::optional<TextureFrame> ReleaseHeldPull();

 private:
  std::shared_ptr<internal::EngineState> state_;
};

}  // namespace velmoran_host

#endif  // VELMORAN_HOST_HEADLESS_ENGINE_H_
