/*
 * Implements the FlutterDesktop host side without a rendering engine, keeping each engine's data
 * in an EngineState that its messengers, texture registrars and registrars share. A process-wide
 * LiveHandles table records every handle given out and not yet taken back. Entry points check a
 * handle against that table, and log the call, before they dereference it. Deliver hands incoming
 * messages to registered channel callbacks, and responses return through a DeliveryState that a
 * Delivery reads or waits on. Outgoing SentMessages queue on the engine until taken. Misuse goes
 * through ReportMisuse, which aborts unless a handler has been set.
 */
#include "host/headless_engine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>

#include "host/application_window.h"
#include "host/engine_objects.h"

namespace velmoran_host {

namespace internal {

namespace {

// Allocated and never deleted, so the mutex stays usable even for code that runs while other
// statics are being destroyed.
std::mutex& MisuseMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// Never deleted, for the same reason as the mutex; read and replaced only under MisuseMutex.
MisuseHandler& CurrentMisuseHandler() {
  static MisuseHandler* handler = new MisuseHandler;
  return *handler;
}

// Every handle the host has given out and not taken back, across engines.
struct LiveHandles {
  // Guards every container below and also each engine's call_log, which the Enter functions append
  // to while holding it.
  std::mutex mutex;
  std::set<const FlutterDesktopMessenger*> messengers;
  std::set<const FlutterDesktopTextureRegistrar*> texture_registrars;
  // Keyed by the handle's integer value, because registrar handles are numbers chosen here or by
  // the caller, not addresses of HostRegistrar objects.
  std::map<uintptr_t, HostRegistrar*> registrars;
  // Next automatic handle; CreateRegistrar skips past values that caller-chosen handles already
  // occupy.
  uintptr_t next_registrar = 0x10000;
  std::set<const FlutterDesktopView*> views;
};

// Never deleted, so handle checks still work during static destruction.
LiveHandles& Live() {
  static LiveHandles* live = new LiveHandles;
  return *live;
}

}  // namespace

// Copies the handler under the lock and calls it after unlocking, so a handler may itself call
// SetMisuseHandler or ReportMisuse without deadlock. With no handler set, it prints the message
// and aborts.
void ReportMisuse(const std::string& description) {
  MisuseHandler handler;
  {
    std::lock_guard<std::mutex> guard(MisuseMutex());
    handler = CurrentMisuseHandler();
  }
  if (handler) {
    handler(description);
    return;
  }
  std::fprintf(stderr, "velmoran host: %s\n", description.c_str());
  std::fflush(stderr);
  std::abort();
}

// Checks the handle and appends to the owning engine's call log in one locked step. A false result
// means the pointer was never issued or has since been forgotten, and it is then not dereferenced.
bool EnterMessenger(const FlutterDesktopMessenger* messenger, const char* function) {
  std::lock_guard<std::mutex> guard(Live().mutex);
  if (Live().messengers.count(messenger) == 0) return false;
  messenger->engine->call_log.push_back(function);
  return true;
}

FlutterDesktopMessenger* NewMessenger(std::shared_ptr<EngineState> engine) {
  auto* messenger = new FlutterDesktopMessenger(std::move(engine));
  std::lock_guard<std::mutex> guard(Live().mutex);
  Live().messengers.insert(messenger);
  return messenger;
}

// Runs from the messenger's destructor, so a deleted messenger no longer passes EnterMessenger.
void ForgetMessenger(const FlutterDesktopMessenger* messenger) {
  std::lock_guard<std::mutex> guard(Live().mutex);
  Live().messengers.erase(messenger);
}

bool EnterTextureRegistrar(const FlutterDesktopTextureRegistrar* texture_registrar,
                           const char* function) {
  std::lock_guard<std::mutex> guard(Live().mutex);
  if (Live().texture_registrars.count(texture_registrar) == 0) return false;
  texture_registrar->engine->call_log.push_back(function);
  return true;
}

// Returns a copy, because once the lock is released RemoveView may free the view.
std::optional<FlutterDesktopView> CopyLiveView(const FlutterDesktopView* view) {
  std::lock_guard<std::mutex> guard(Live().mutex);
  if (Live().views.count(view) == 0) return std::nullopt;
  return *view;
}

// Looks up a registrar without logging, unlike EnterRegistrar.
HostRegistrar* FindRegistrar(FlutterDesktopPluginRegistrarRef handle) {
  std::lock_guard<std::mutex> guard(Live().mutex);
  auto found = Live().registrars.find(reinterpret_cast<uintptr_t>(handle));
  return found == Live().registrars.end() ? nullptr : found->second;
}

HostRegistrar* EnterRegistrar(FlutterDesktopPluginRegistrarRef handle, const char* function) {
  std::lock_guard<std::mutex> guard(Live().mutex);
  auto found = Live().registrars.find(reinterpret_cast<uintptr_t>(handle));
  if (found == Live().registrars.end()) return nullptr;
  found->second->engine->call_log.push_back(function);
  return found->second;
}

// Compare-and-swap loop that refuses to drop the last reference while the owner is alive. Example:
// with 2 references and the owner alive, the count becomes 1 and nothing is deleted; at 1 with the
// owner alive, misuse is reported and the count is left alone. After ShutDownMessenger clears
// owner_alive, 1 goes to 0 and the messenger is deleted. A failed exchange reloads references, so
// the check runs again on the current value.
void ReleaseMessenger(FlutterDesktopMessenger* messenger) {
  int64_t references = messenger->references.load();
  do {
    if (references == 1 && messenger->owner_alive) {
      ReportMisuse("messenger released more often than referenced (the engine's own reference)");
      return;
    }
  } while (!messenger->references.compare_exchange_weak(references, references - 1));
  // references still holds the value from before the decrement.
  if (references == 1) delete messenger;
}

// Marks the messenger unavailable, then drops its channel callbacks, and only then clears
// owner_alive so the final release may delete it. lock and state are separate mutexes, each taken
// on its own.
void ShutDownMessenger(FlutterDesktopMessenger* messenger) {
  {
    std::lock_guard<std::mutex> guard(messenger->lock);
    messenger->available = false;
  }
  {
    std::lock_guard<std::mutex> guard(messenger->state);
    messenger->channels.clear();
  }
  messenger->owner_alive = false;
  ReleaseMessenger(messenger);
}

// Works on a snapshot and checks each entry again by serial before calling it. A callback that
// unregisters or re-registers a delegate during the loop is therefore seen, and the current user
// data is passed. Callbacks run without the mutex held; the first one that returns true supplies
// the result.
std::optional<LRESULT> EngineState::RunWindowProcs(HWND hwnd, UINT message, WPARAM wparam,
                                                   LPARAM lparam) {
  std::vector<WindowProcRegistration> registered;
  {
    std::lock_guard<std::mutex> guard(mutex);
    registered = window_procs;
  }
  for (const WindowProcRegistration& candidate : registered) {
    // Still registered, as that same registration, with the user data it has now.
    std::optional<WindowProcRegistration> current;
    {
      std::lock_guard<std::mutex> guard(mutex);
      for (const WindowProcRegistration& now : window_procs) {
        if (now.serial == candidate.serial) current = now;
      }
    }
    if (!current) continue;
    LRESULT result = 0;
    if (current->callback(hwnd, message, wparam, lparam, current->user_data, &result)) {
      return result;
    }
  }
  return std::nullopt;
}

// Reports the misuse but returns normally when a handler is installed, so callers keep running.
void EngineState::CheckPlatformThread(const char* function) const {
  if (!platform_thread.IsCurrent()) {
    ReportMisuse(std::string(function) + " called off the platform thread");
  }
}

// Keeps a copy of the bytes plus the caller's original pointer, for identity checks. The notify
// wakes any WaitForResponse; Nudge wakes the waiting loop when the response comes from another
// thread. Respond(nullptr, 0) stores an empty response.
void DeliveryState::Respond(const uint8_t* data, size_t size) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    responded = true;
    response.assign(data, data + size);
    response_pointer = data;
  }
  response_arrived.notify_all();
  if (!waiter.IsCurrent()) waiter.Nudge();
}

void PendingReply::Call(const uint8_t* data, size_t size) {
  // The exchange lets the reply run at most once, even if the engine's destructor and
  // SentMessage::Reply both reach it.
  if (done.exchange(true)) return;
  reply(data, size, user_data);
}

namespace {

// Copies the texture info under the engine mutex, so the caller can invoke its callbacks after
// unlocking.
std::optional<FlutterDesktopTextureInfo> FindTexture(const HostRegistrar* registrar,
                                                     int64_t texture_id) {
  if (registrar == nullptr) return std::nullopt;
  std::lock_guard<std::mutex> guard(registrar->engine->mutex);
  const auto& textures = registrar->texture_registrar->textures;
  auto found = textures.find(texture_id);
  if (found == textures.end()) return std::nullopt;
  return found->second;
}

}  // namespace

}  // namespace internal

using internal::HostRegistrar;

// Returns the previous handler; installing an empty one restores print-and-abort.
MisuseHandler SetMisuseHandler(MisuseHandler handler) {
  std::lock_guard<std::mutex> guard(internal::MisuseMutex());
  std::swap(internal::CurrentMisuseHandler(), handler);
  return handler;
}

Delivery::Delivery(std::shared_ptr<internal::DeliveryState> state) : state_(std::move(state)) {}

// Read without the lock, because Deliver sets it before any Delivery exists.
bool Delivery::handled() const { return state_->handled; }

bool Delivery::responded() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->responded;
}

std::vector<uint8_t> Delivery::response() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->response;
}

const uint8_t* Delivery::response_pointer() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->response_pointer;
}

// For a non-empty message this is the same buffer the channel callback received as record.message.
const uint8_t* Delivery::message_pointer() const { return state_->message.data(); }

bool Delivery::WaitForResponse(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(state_->mutex);
  // The predicate covers responses that arrived before the wait began and spurious wakeups; the
  // result is false on timeout.
  return state_->response_arrived.wait_for(guard, timeout, [this] { return state_->responded; });
}

SentMessage::SentMessage(std::string channel, std::vector<uint8_t> message,
                         std::shared_ptr<internal::PendingReply> reply)
    : channel_(std::move(channel)), message_(std::move(message)), reply_(std::move(reply)) {}

// Moves the channel and payload into a copy that has no reply, so the copy can never answer; this
// object is left moved-from.
SentMessage SentMessage::TakeContent() && {
  return SentMessage(std::move(channel_), std::move(message_), nullptr);
}

void SentMessage::Reply(const std::vector<uint8_t>& response) const {
  // An empty response is passed as a null pointer with size 0; PendingReply keeps it to one call.
  if (reply_) reply_->Call(response.empty() ? nullptr : response.data(), response.size());
}

HeadlessEngine::HeadlessEngine() : HeadlessEngine(EngineOptions()) {}

// The engine messenger and top-level window exist before any view. The implicit view takes id 0,
// which is the id view() returns for registrars created with_view.
HeadlessEngine::HeadlessEngine(EngineOptions options)
    : state_(std::make_shared<internal::EngineState>()) {
  state_->messenger = internal::NewMessenger(state_);
  state_->top_level_window = internal::CreateTopLevelWindow(state_.get());
  if (options.implicit_view) AddView(0);
}

// Tears down in order: registrars first, which runs their destruction handlers and final pulls;
// then the puller stops; then views and the top-level window. Next, messengers go unavailable,
// outstanding replies are answered, and the engine messenger is released last. Lists are copied
// first because DestroyRegistrar and RemoveView take the mutex themselves.
HeadlessEngine::~HeadlessEngine() {
  std::vector<HostRegistrar*> registrars;
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    registrars = state_->registrars;
  }
  for (HostRegistrar* registrar : registrars) DestroyRegistrar(registrar->handle);
  state_->puller.Stop();
  std::vector<int64_t> view_ids;
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    for (const auto& entry : state_->views) view_ids.push_back(entry.first);
  }
  for (int64_t view_id : view_ids) RemoveView(view_id);
  internal::DestroyHostWindow(state_->top_level_window);

  SetAvailable(false);
  std::vector<std::shared_ptr<internal::PendingReply>> pending;
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    pending.swap(state_->pending_replies);
  }
  // Each reply still owed gets a null, zero-length answer, at most once through PendingReply.
  for (const auto& reply : pending) reply->Call(nullptr, 0);
  FlutterDesktopMessenger* messenger = state_->messenger;
  // Cleared before shutdown, so nothing reaches the messenger through state_ after it may be
  // deleted.
  state_->messenger = nullptr;
  internal::ShutDownMessenger(messenger);
}

FlutterDesktopMessengerRef HeadlessEngine::messenger(
    FlutterDesktopPluginRegistrarRef registrar) const {
  // A null registrar means the engine's own messenger.
  if (registrar == nullptr) return state_->messenger;
  HostRegistrar* found = internal::FindRegistrar(registrar);
  if (found == nullptr) {
    internal::ReportMisuse("messenger asked of a registrar that does not exist");
    return nullptr;
  }
  return found->messenger;
}

// Finds the channel's callback under the messenger's state lock and parks the DeliveryState under
// a fresh response id, so a later respond call with that id can find it. The lock is released
// before the callback runs, so the callback may respond synchronously or change handlers.
Delivery HeadlessEngine::Deliver(const std::string& channel, std::vector<uint8_t> message,
                                 FlutterDesktopPluginRegistrarRef registrar) {
  auto state = std::make_shared<internal::DeliveryState>(state_->platform_thread);
  state->message = std::move(message);
  FlutterDesktopMessenger* target_messenger = messenger(registrar);
  ChannelCallback target{};
  uintptr_t response_id = 0;
  if (target_messenger != nullptr) {
    std::lock_guard<std::mutex> guard(target_messenger->state);
    auto found = target_messenger->channels.find(channel);
    if (found != target_messenger->channels.end()) {
      target = found->second;
      // Ids count up per messenger, so two deliveries in flight never share a handle.
      response_id = target_messenger->next_response_id++;
      target_messenger->awaiting_response.emplace(response_id, state);
    }
  }
  // With no messenger or no handler, handled is false and the empty response is already recorded
  // on the returned Delivery.
  if (target.callback == nullptr) {
    // Nobody listens: the engine itself answers with an empty response.
    state->handled = false;
    state->Respond(nullptr, 0);
    return Delivery(state);
  }
  FlutterDesktopMessage record{};
  record.struct_size = sizeof(record);
  record.channel = channel.c_str();
  record.message = state->message.empty() ? nullptr : state->message.data();
  record.message_size = state->message.size();
  record.response_handle =
      reinterpret_cast<const FlutterDesktopMessageResponseHandle*>(response_id);
  target.callback(target_messenger, &record, target.user_data);
  return Delivery(state);
}

std::optional<ChannelCallback> HeadlessEngine::GetChannelCallback(
    const std::string& channel, FlutterDesktopPluginRegistrarRef registrar) const {
  FlutterDesktopMessenger* target = messenger(registrar);
  if (target == nullptr) return std::nullopt;
  std::lock_guard<std::mutex> guard(target->state);
  auto found = target->channels.find(channel);
  if (found == target->channels.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string> HeadlessEngine::ChannelNames(
    FlutterDesktopPluginRegistrarRef registrar) const {
  std::vector<std::string> names;
  FlutterDesktopMessenger* target = messenger(registrar);
  if (target == nullptr) return names;
  std::lock_guard<std::mutex> guard(target->state);
  for (const auto& entry : target->channels) names.push_back(entry.first);
  return names;
}

// Collects messenger pointers under the engine mutex, then sets each flag under that messenger's
// own lock, without the engine mutex held.
void HeadlessEngine::SetAvailable(bool available) {
  std::vector<FlutterDesktopMessenger*> messengers;
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    messengers.push_back(state_->messenger);
    for (HostRegistrar* registrar : state_->registrars) messengers.push_back(registrar->messenger);
  }
  for (FlutterDesktopMessenger* messenger : messengers) {
    std::lock_guard<std::mutex> guard(messenger->lock);
    messenger->available = available;
  }
}

void HeadlessEngine::SetRefuseSendsWithReply(bool refuse) {
  state_->refuse_sends_with_reply = refuse;
}

std::vector<SentMessage> HeadlessEngine::TakeSentMessages() {
  std::lock_guard<std::mutex> guard(state_->mutex);
  std::vector<SentMessage> sent;
  sent.swap(state_->sent);
  return sent;
}

// Splits the queue and keeps the relative order in both the taken and the kept messages.
std::vector<SentMessage> HeadlessEngine::TakeSentMessages(const std::string& channel) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  std::vector<SentMessage> taken;
  std::vector<SentMessage> kept;
  for (SentMessage& message : state_->sent) {
    (message.channel() == channel ? taken : kept).push_back(std::move(message));
  }
  state_->sent.swap(kept);
  return taken;
}

// On the platform thread a blocking wait would stop the run loop, so the loop is pumped and the
// queue checked under the lock after each step. Other threads sleep on message_sent.
bool HeadlessEngine::WaitForSentMessage(const std::string& channel,
                                        std::chrono::milliseconds timeout) {
  // With the engine's mutex held.
  const auto sent_on_channel = [this, &channel] {
    return std::any_of(state_->sent.begin(), state_->sent.end(),
                       [&](const SentMessage& message) { return message.channel() == channel; });
  };
  if (state_->platform_thread.IsCurrent()) {
    return RunUntil(
        [&] {
          std::lock_guard<std::mutex> guard(state_->mutex);
          return sent_on_channel();
        },
        timeout);
  }
  std::unique_lock<std::mutex> guard(state_->mutex);
  return state_->message_sent.wait_for(guard, timeout, sent_on_channel);
}

void HeadlessEngine::RunUntilIdle() { internal::RunLoopUntilIdle(); }

void HeadlessEngine::RunFor(std::chrono::milliseconds duration) {
  const internal::LoopClock::time_point deadline = internal::LoopClock::now() + duration;
  // Runs loop steps until RunLoopOnce returns false for the deadline.
  while (internal::RunLoopOnce(deadline)) {
  }
}

// Checks done before every step and once more when the loop gives up, so a condition met by the
// final step still returns true.
bool HeadlessEngine::RunUntil(const std::function<bool()>& done,
                              std::chrono::milliseconds timeout) {
  const internal::LoopClock::time_point deadline = internal::LoopClock::now() + timeout;
  while (!done()) {
    if (!internal::RunLoopOnce(deadline)) return done();
  }
  return true;
}

int64_t HeadlessEngine::messenger_references(FlutterDesktopPluginRegistrarRef registrar) const {
  FlutterDesktopMessenger* target = messenger(registrar);
  return target == nullptr ? 0 : target->references.load();
}

std::vector<std::string> HeadlessEngine::TakeCallLog() {
  // Uses the Live mutex rather than the engine mutex, because the Enter functions append to
  // call_log under it.
  std::lock_guard<std::mutex> guard(internal::Live().mutex);
  std::vector<std::string> log(state_->call_log.begin(), state_->call_log.end());
  state_->call_log.clear();
  return log;
}

// A caller-supplied non-zero handle must be unused, or misuse is reported. Otherwise the counter
// skips taken values: if 0x10000 was taken by a caller, 0x10001 is handed out and the counter
// becomes 0x10002.
FlutterDesktopPluginRegistrarRef HeadlessEngine::CreateRegistrar(RegistrarOptions options) {
  auto registrar = std::make_unique<HostRegistrar>();
  registrar->engine = state_;
  registrar->with_view = options.with_view;
  {
    auto& live = internal::Live();
    std::lock_guard<std::mutex> guard(live.mutex);
    uintptr_t handle = reinterpret_cast<uintptr_t>(options.handle);
    if (handle == 0) {
      while (live.registrars.count(live.next_registrar) != 0) ++live.next_registrar;
      handle = live.next_registrar++;
    } else if (live.registrars.count(handle) != 0) {
      internal::ReportMisuse("registrar handle given out twice");
      // The unique_ptr frees the half-built registrar on this path.
      return nullptr;
    }
    registrar->handle = reinterpret_cast<FlutterDesktopPluginRegistrarRef>(handle);
    registrar->texture_registrar = std::make_unique<FlutterDesktopTextureRegistrar>(state_);
    registrar->texture_registrar->registrar = registrar->handle;
    live.texture_registrars.insert(registrar->texture_registrar.get());
    live.registrars.emplace(handle, registrar.get());
  }
  // Created outside the Live lock because NewMessenger takes that mutex itself.
  registrar->messenger = internal::NewMessenger(state_);
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->registrars.push_back(registrar.get());
  // Ownership moves to the engine's registrars list as a raw pointer; DestroyRegistrar takes it
  // back into a unique_ptr.
  return registrar.release()->handle;
}

void HeadlessEngine::DestroyRegistrar(FlutterDesktopPluginRegistrarRef handle) {
  HostRegistrar* registrar = internal::FindRegistrar(handle);
  // Also rejects a registrar that belongs to a different engine.
  if (registrar == nullptr || registrar->engine != state_) {
    internal::ReportMisuse("destroying a registrar that does not exist");
    return;
  }
  std::unique_ptr<HostRegistrar> owned(registrar);
  // The raster thread pulls each pixel-buffer texture still registered once more, as an engine's
  // may be doing at this moment: a plugin keeps a registered texture's memory until the
  // destruction handler, and one that freed it earlier is caught here by the memory checkers,
  // not left to chance.
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    for (const auto& [id, texture] : registrar->texture_registrar->textures) {
      if (texture.type == kFlutterDesktopPixelBufferTexture) {
        state_->puller.RequestPull(registrar->texture_registrar.get(), id);
      }
    }
  }
  state_->puller.Flush();
  // The engine forgets the registrar's textures, then the pulls and unregistrations still owed
  // end first: after the destruction handler, nothing set up through the registrar is called.
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    for (const auto& [id, texture] : registrar->texture_registrar->textures) {
      // Each remaining texture is recorded as an unregistration change, with false as its third
      // field.
      state_->texture_changes.push_back({handle, id, false});
    }
    registrar->texture_registrar->textures.clear();
  }
  // The second Flush makes pending pulls and unregistrations finish before the destruction handler
  // runs.
  state_->puller.Flush();
  if (FlutterDesktopOnPluginRegistrarDestroyed on_destroyed = registrar->destruction_handler) {
    // Called with no locks held, so the handler may call back into the host.
    on_destroyed(handle);
  }
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    auto& registrars = state_->registrars;
    // The registrar is known to be in this list because it was found live and belongs to this
    // engine.
    registrars.erase(std::find(registrars.begin(), registrars.end(), registrar));
    auto& procs = state_->window_procs;
    // Window-proc delegates registered through this registrar are dropped with it.
    procs.erase(std::remove_if(procs.begin(), procs.end(),
                               [handle](const internal::WindowProcRegistration& proc) {
                                 return proc.registrar == handle;
                               }),
                procs.end());
  }
  {
    auto& live = internal::Live();
    std::lock_guard<std::mutex> guard(live.mutex);
    // Forgotten before the messenger shutdown, so later lookups with this handle fail. The
    // registrar itself is freed when owned goes out of scope.
    live.registrars.erase(reinterpret_cast<uintptr_t>(handle));
    live.texture_registrars.erase(registrar->texture_registrar.get());
  }
  // The messenger is deleted here only if no other references remain.
  internal::ShutDownMessenger(registrar->messenger);
}

bool HeadlessEngine::HasDestructionHandler(FlutterDesktopPluginRegistrarRef handle) const {
  HostRegistrar* registrar = internal::FindRegistrar(handle);
  return registrar != nullptr && registrar->destruction_handler != nullptr;
}

FlutterDesktopTextureRegistrarRef HeadlessEngine::texture_registrar(
    FlutterDesktopPluginRegistrarRef handle) const {
  HostRegistrar* registrar = internal::FindRegistrar(handle);
  return registrar == nullptr ? nullptr : registrar->texture_registrar.get();
}

FlutterDesktopViewRef HeadlessEngine::view(FlutterDesktopPluginRegistrarRef handle) const {
  HostRegistrar* registrar = internal::FindRegistrar(handle);
  if (registrar == nullptr || !registrar->with_view) return nullptr;
  // Registrars only ever see view id 0.
  return FindView(0);
}

HWND HeadlessEngine::top_level_window() const { return state_->top_level_window; }

std::optional<LRESULT> HeadlessEngine::SendWindowMessage(UINT message, WPARAM wparam,
                                                         LPARAM lparam) {
  // Returns nullopt after reporting misuse when called from another thread.
  if (!state_->platform_thread.IsCurrent()) {
    internal::ReportMisuse("SendWindowMessage called off the platform thread");
    return std::nullopt;
  }
  return internal::SendToTopLevelWindow(*state_, message, wparam, lparam);
}

size_t HeadlessEngine::window_proc_delegate_count() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->window_procs.size();
}

FlutterDesktopViewRef HeadlessEngine::AddView(int64_t view_id, HWND window, IDXGIAdapter* adapter) {
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    // The existence check and the insert use separate lock sections, with window creation in
    // between.
    if (state_->views.count(view_id) != 0) {
      internal::ReportMisuse("a view of id " + std::to_string(view_id) + " exists already");
      return nullptr;
    }
  }
  // Only a window created here is destroyed by RemoveView; a caller's window is left alone.
  const bool owns_window = window == nullptr;
  if (owns_window) window = internal::CreateChildWindow(state_->top_level_window);
  auto view = std::make_unique<FlutterDesktopView>(
      FlutterDesktopView{view_id, window, adapter, owns_window});
  FlutterDesktopView* handle = view.get();
  {
    std::lock_guard<std::mutex> guard(internal::Live().mutex);
    internal::Live().views.insert(handle);
  }
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->views.emplace(view_id, std::move(view));
  return handle;
}

bool HeadlessEngine::RemoveView(int64_t view_id) {
  std::unique_ptr<FlutterDesktopView> view;
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    auto found = state_->views.find(view_id);
    if (found == state_->views.end()) return false;
    view = std::move(found->second);
    state_->views.erase(found);
  }
  {
    std::lock_guard<std::mutex> guard(internal::Live().mutex);
    // Removed from the live set before its window is destroyed, so CopyLiveView fails for this
    // handle from now on; the view is freed on return.
    internal::Live().views.erase(view.get());
  }
  if (view->owns_window) internal::DestroyHostWindow(view->window);
  return true;
}

FlutterDesktopViewRef HeadlessEngine::FindView(int64_t view_id) const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  auto found = state_->views.find(view_id);
  return found == state_->views.end() ? nullptr : found->second.get();
}

void HeadlessEngine::SetClientSize(HWND window, int32_t width, int32_t height) {
  internal::SetHostClientSize(window, width, height);
}

std::vector<TextureChange> HeadlessEngine::TakeTextureChanges() {
  std::lock_guard<std::mutex> guard(state_->mutex);
  std::vector<TextureChange> changes;
  changes.swap(state_->texture_changes);
  return changes;
}

bool HeadlessEngine::HasTextureChanges() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return !state_->texture_changes.empty();
}

std::vector<RegisteredTexture> HeadlessEngine::textures(
    FlutterDesktopPluginRegistrarRef handle) const {
  std::vector<RegisteredTexture> textures;
  HostRegistrar* registrar = internal::FindRegistrar(handle);
  if (registrar == nullptr) return textures;
  std::lock_guard<std::mutex> guard(state_->mutex);
  for (const auto& entry : registrar->texture_registrar->textures) {
    textures.push_back({entry.first, entry.second});
  }
  return textures;
}

int64_t HeadlessEngine::frames_marked_available(FlutterDesktopPluginRegistrarRef handle,
                                                int64_t texture_id) const {
  HostRegistrar* registrar = internal::FindRegistrar(handle);
  if (registrar == nullptr) return 0;
  std::lock_guard<std::mutex> guard(state_->mutex);
  const auto& counts = registrar->texture_registrar->frames_marked_available;
  auto found = counts.find(texture_id);
  return found == counts.end() ? 0 : found->second;
}

const FlutterDesktopPixelBuffer* HeadlessEngine::RequestPixelBuffer(
    FlutterDesktopPluginRegistrarRef handle, int64_t texture_id, size_t width, size_t height) {
  std::optional<FlutterDesktopTextureInfo> texture =
      internal::FindTexture(internal::FindRegistrar(handle), texture_id);
  // Returns null for an unknown registrar or texture, the wrong texture type, or a missing
  // callback. The callback runs without any lock held.
  if (!texture || texture->type != kFlutterDesktopPixelBufferTexture) return nullptr;
  FlutterDesktopPixelBufferTextureConfig config = texture->pixel_buffer_config;
  return config.callback == nullptr ? nullptr : config.callback(width, height, config.user_data);
}

const FlutterDesktopGpuSurfaceDescriptor* HeadlessEngine::RequestGpuSurface(
    FlutterDesktopPluginRegistrarRef handle, int64_t texture_id, size_t width, size_t height) {
  std::optional<FlutterDesktopTextureInfo> texture =
      internal::FindTexture(internal::FindRegistrar(handle), texture_id);
  if (!texture || texture->type != kFlutterDesktopGpuSurfaceTexture) return nullptr;
  FlutterDesktopGpuSurfaceTextureConfig config = texture->gpu_surface_config;
  return config.callback == nullptr ? nullptr : config.callback(width, height, config.user_data);
}

size_t HeadlessEngine::CompleteUnregistrations() { return state_->puller.Flush(); }

namespace {

// The texture registrar of the registrar handle, or null (reported) when there is none.
FlutterDesktopTextureRegistrar* TexturesOf(FlutterDesktopPluginRegistrarRef handle) {
  HostRegistrar* registrar = internal::FindRegistrar(handle);
  if (registrar == nullptr) {
    internal::ReportMisuse("textures asked of a registrar that does not exist");
    return nullptr;
  }
  return registrar->texture_registrar.get();
}

}  // namespace

int64_t HeadlessEngine::pulls(FlutterDesktopPluginRegistrarRef handle, int64_t texture_id) const {
  // Unlike textures(), an unknown registrar here counts as misuse.
  FlutterDesktopTextureRegistrar* textures = TexturesOf(handle);
  if (textures == nullptr) return 0;
  std::lock_guard<std::mutex> guard(state_->mutex);
  auto found = textures->pulls.find(texture_id);
  return found == textures->pulls.end() ? 0 : found->second.count;
}

std::optional<TextureFrame> HeadlessEngine::LastFrame(FlutterDesktopPluginRegistrarRef handle,
                                                      int64_t texture_id) const {
  FlutterDesktopTextureRegistrar* textures = TexturesOf(handle);
  if (textures == nullptr) return std::nullopt;
  std::lock_guard<std::mutex> guard(state_->mutex);
  auto found = textures->pulls.find(texture_id);
  return found == textures->pulls.end() ? std::nullopt : found->second.last;
}

// Uses the same two wait strategies as WaitForSentMessage, sleeping on the pulled condition
// variable off the platform thread.
bool HeadlessEngine::WaitForPulls(FlutterDesktopPluginRegistrarRef handle, int64_t texture_id,
                                  int64_t count, std::chrono::milliseconds timeout) {
  FlutterDesktopTextureRegistrar* textures = TexturesOf(handle);
  if (textures == nullptr) return false;
  // With the engine's mutex held.
  const auto reached = [&] {
    auto found = textures->pulls.find(texture_id);
    return found != textures->pulls.end() && found->second.count >= count;
  };
  if (state_->platform_thread.IsCurrent()) {
    return RunUntil(
        [&] {
          std::lock_guard<std::mutex> guard(state_->mutex);
          return reached();
        },
        timeout);
  }
  std::unique_lock<std::mutex> guard(state_->mutex);
  return state_->pulled.wait_for(guard, timeout, reached);
}

void HeadlessEngine::HoldNextPull(FlutterDesktopPluginRegistrarRef handle, int64_t texture_id) {
  // Does nothing beyond reporting misuse when the registrar is unknown.
  if (FlutterDesktopTextureRegistrar* textures = TexturesOf(handle)) {
    state_->puller.HoldNextPull(textures, texture_id);
  }
}

std::optional<TextureFrame> HeadlessEngine::WaitForHeldPull(std::chrono::milliseconds timeout) {
  return state_->puller.WaitForHeldPull(timeout);
}

std::optional<TextureFrame> HeadlessEngine::ReleaseHeldPull() {
  return state_->puller.ReleaseHeldPull();
}

}  // namespace velmoran_host

FlutterDesktopMessenger::FlutterDesktopMessenger(
    std::shared_ptr<velmoran_host::internal::EngineState> engine)
    : engine(std::move(engine)) {}

// Dropping the handle from the live set makes later Enter calls with this pointer fail.
FlutterDesktopMessenger::~FlutterDesktopMessenger() {
  velmoran_host::internal::ForgetMessenger(this);
}

FlutterDesktopTextureRegistrar::FlutterDesktopTextureRegistrar(
    std::shared_ptr<velmoran_host::internal::EngineState> engine)
    : engine(std::move(engine)) {}

FlutterDesktopTextureRegistrar::~FlutterDesktopTextureRegistrar() = default;
