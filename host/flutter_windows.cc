// The engine's C interface, implemented by the headless host.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "engine/flutter_windows.h"
#include "host/engine_objects.h"

namespace {

using velmoran_host::SentMessage;
using velmoran_host::internal::HostRegistrar;
using velmoran_host::internal::PendingReply;
using velmoran_host::internal::ReportMisuse;
using velmoran_host::internal::WindowProcRegistration;

// Each function first checks its handle: one the host does not know is reported and not
// touched. The check puts the call into the engine's call log too.
bool Enter(FlutterDesktopMessengerRef messenger, const char* function) {
  // On a false result the handle may point at freed memory, so the caller must not touch it and
  // returns at once with its own neutral value.
  if (!velmoran_host::internal::EnterMessenger(messenger, function)) {
    ReportMisuse(std::string(function) +
                 " on a messenger that does not exist (released too often?)");
    return false;
  }
  return true;
}

// This overload returns the registrar record itself rather than a bool, since its callers go on to
// use the record's engine, messenger, texture registrar or view setting.
HostRegistrar* Enter(FlutterDesktopPluginRegistrarRef handle, const char* function) {
  HostRegistrar* registrar = velmoran_host::internal::EnterRegistrar(handle, function);
  if (registrar == nullptr) {
    ReportMisuse(std::string(function) + " on a registrar that does not exist (destroyed?)");
  }
  return registrar;
}

bool Enter(FlutterDesktopTextureRegistrarRef texture_registrar, const char* function) {
  if (!velmoran_host::internal::EnterTextureRegistrar(texture_registrar, function)) {
    ReportMisuse(std::string(function) + " on a texture registrar that does not exist");
    return false;
  }
  return true;
}

// The functions a plugin may call only on the engine's platform thread check that too. A call
// from elsewhere is reported and then carried out all the same (the host itself is safe on any
// thread): refusing it would leave, say, a cleared channel's callback behind, pointing at a
// handler that is gone.
HostRegistrar* EnterOnPlatformThread(FlutterDesktopPluginRegistrarRef handle,
                                     const char* function) {
  // The platform-thread check reads the registrar's engine, so it only runs for a live registrar;
  // a dead one has already been reported by Enter.
  HostRegistrar* registrar = Enter(handle, function);
  if (registrar != nullptr) registrar->engine->CheckPlatformThread(function);
  return registrar;
}

bool EnterOnPlatformThread(FlutterDesktopMessengerRef messenger, const char* function) {
  if (!Enter(messenger, function)) return false;
  messenger->engine->CheckPlatformThread(function);
  return true;
}

// lock_owner is set only after the lock is taken and cleared just before it is released, so it
// reads the default id whenever no thread holds the lock, and this is true only on the holder's
// thread.
bool HoldsLock(FlutterDesktopMessengerRef messenger) {
  return messenger->lock_owner.load() == std::this_thread::get_id();
}

}  // namespace

extern "C" {

FlutterDesktopMessengerRef FlutterDesktopPluginRegistrarGetMessenger(
    FlutterDesktopPluginRegistrarRef registrar) {
  HostRegistrar* found = EnterOnPlatformThread(registrar, __func__);
  // The messenger is handed out without adding a reference; the registrar's owner reference is
  // what keeps it alive.
  return found == nullptr ? nullptr : found->messenger;
}

FlutterDesktopTextureRegistrarRef FlutterDesktopRegistrarGetTextureRegistrar(
    FlutterDesktopPluginRegistrarRef registrar) {
  HostRegistrar* found = EnterOnPlatformThread(registrar, __func__);
  return found == nullptr ? nullptr : found->texture_registrar.get();
}

FlutterDesktopViewRef FlutterDesktopPluginRegistrarGetView(
    FlutterDesktopPluginRegistrarRef registrar) {
  HostRegistrar* found = EnterOnPlatformThread(registrar, __func__);
  // A registrar made without a view gets null; otherwise the view with id 0 is looked up, under
  // the engine mutex that guards views.
  if (found == nullptr || !found->with_view) return nullptr;
  std::lock_guard<std::mutex> guard(found->engine->mutex);
  auto view = found->engine->views.find(0);
  return view == found->engine->views.end() ? nullptr : view->second.get();
}

void FlutterDesktopPluginRegistrarSetDestructionHandler(
    FlutterDesktopPluginRegistrarRef registrar, FlutterDesktopOnPluginRegistrarDestroyed callback) {
  HostRegistrar* found = EnterOnPlatformThread(registrar, __func__);
  // A later call replaces the earlier handler, and a null callback clears it.
  if (found != nullptr) found->destruction_handler = callback;
}

void FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate(
    FlutterDesktopPluginRegistrarRef registrar, FlutterDesktopWindowProcCallback delegate,
    void* user_data) {
  HostRegistrar* found = EnterOnPlatformThread(registrar, __func__);
  if (found == nullptr) return;
  // A null delegate is reported and nothing is registered, since every entry in window_procs gets
  // called for window messages.
  if (delegate == nullptr) {
    ReportMisuse(std::string(__func__) + " with a null callback");
    return;
  }
  auto& engine = *found->engine;
  std::lock_guard<std::mutex> guard(engine.mutex);
  // Keyed by the callback's address: registering it again replaces its user data, in place.
  for (WindowProcRegistration& registered : engine.window_procs) {
    if (registered.callback == delegate) {
      registered.user_data = user_data;
      registered.registrar = registrar;
      return;
    }
  }
  // The serial counter starts at 0, so the first registration gets serial 1 and each new one a
  // higher value.
  engine.window_procs.push_back({delegate, user_data, registrar, ++engine.last_window_proc_serial});
}

void FlutterDesktopPluginRegistrarUnregisterTopLevelWindowProcDelegate(
    FlutterDesktopPluginRegistrarRef registrar, FlutterDesktopWindowProcCallback delegate) {
  HostRegistrar* found = EnterOnPlatformThread(registrar, __func__);
  if (found == nullptr) return;
  auto& engine = *found->engine;
  std::lock_guard<std::mutex> guard(engine.mutex);
  auto& procs = engine.window_procs;
  // Removal goes by callback address alone, whichever registrar registered it; an unknown delegate
  // changes nothing, and the remaining delegates keep their order.
  procs.erase(std::remove_if(procs.begin(), procs.end(),
                             [delegate](const WindowProcRegistration& registered) {
                               return registered.callback == delegate;
                             }),
              procs.end());
}

HWND FlutterDesktopViewGetHWND(FlutterDesktopViewRef view) {
  // A null view yields null without a report; any other handle is checked against the live views,
  // and the HWND is read from the copy, not through the handle.
  if (view == nullptr) return nullptr;
  std::optional<FlutterDesktopView> live = velmoran_host::internal::CopyLiveView(view);
  if (!live) {
    ReportMisuse(std::string(__func__) + " on a view that does not exist (removed?)");
    return nullptr;
  }
  return live->window;
}

// The functions engines gained late. A build of the host without them plays an engine from
// before, for the tests of plugins that must still load into one and do without them.
#if !defined(VELMORAN_HOST_WITHOUT_LATE_FUNCTIONS)

FlutterDesktopViewRef FlutterDesktopPluginRegistrarGetViewById(
    FlutterDesktopPluginRegistrarRef registrar, int64_t view_id) {
  HostRegistrar* found = EnterOnPlatformThread(registrar, __func__);
  if (found == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(found->engine->mutex);
  // Unlike FlutterDesktopPluginRegistrarGetView, any view id may be looked up here, and with_view
  // is not consulted.
  auto view = found->engine->views.find(view_id);
  return view == found->engine->views.end() ? nullptr : view->second.get();
}

IDXGIAdapter* FlutterDesktopViewGetGraphicsAdapter(FlutterDesktopViewRef view) {
  // As in FlutterDesktopViewGetHWND, the adapter is read from a copy of a view found live, never
  // through the handle.
  if (view == nullptr) return nullptr;
  std::optional<FlutterDesktopView> live = velmoran_host::internal::CopyLiveView(view);
  if (!live) {
    ReportMisuse(std::string(__func__) + " on a view that does not exist (removed?)");
    return nullptr;
  }
  return live->adapter;
}

#endif  // !VELMORAN_HOST_WITHOUT_LATE_FUNCTIONS

void FlutterDesktopMessengerSetCallback(FlutterDesktopMessengerRef messenger, const char* channel,
                                        FlutterDesktopMessageCallback callback, void* user_data) {
  if (!EnterOnPlatformThread(messenger, __func__)) return;
  std::lock_guard<std::mutex> guard(messenger->state);
  // A null callback removes the channel even after the owner is gone, and removing an unknown
  // channel does nothing; a new callback replaces any earlier one.
  if (callback == nullptr) {
    messenger->channels.erase(channel);
  } else if (messenger->owner_alive) {
    messenger->channels[channel] = {callback, user_data};
  }
}

bool FlutterDesktopMessengerSend(FlutterDesktopMessengerRef messenger, const char* channel,
                                 const uint8_t* message, size_t message_size) {
  if (!EnterOnPlatformThread(messenger, __func__)) return false;
  // An unavailable messenger records nothing and reports failure.
  if (!messenger->available) return false;
  auto& engine = *messenger->engine;
  {
    std::lock_guard<std::mutex> guard(engine.mutex);
    // The bytes are copied into sent, so the caller's buffer may go as soon as this returns; the
    // null reply marks a message that wants no answer.
    engine.sent.emplace_back(channel, std::vector<uint8_t>(message, message + message_size),
                             nullptr);
  }
  // The waiters are notified after the mutex is released, so they do not wake only to block on it.
  engine.message_sent.notify_all();
  return true;
}

bool FlutterDesktopMessengerSendWithReply(FlutterDesktopMessengerRef messenger, const char* channel,
                                          const uint8_t* message, size_t message_size,
                                          FlutterDesktopBinaryReply reply, void* user_data) {
  if (!EnterOnPlatformThread(messenger, __func__)) return false;
  auto& engine = *messenger->engine;
  // Either refusal returns false with nothing recorded and no PendingReply made.
  if (!messenger->available || engine.refuse_sends_with_reply) return false;
  auto pending = std::make_shared<PendingReply>(reply, user_data);
  {
    std::lock_guard<std::mutex> guard(engine.mutex);
    // Only replies still owed are kept for the shutdown, so that a long run does not pile up
    // the answered ones.
    auto& replies = engine.pending_replies;
    // Answered replies are pruned before the new one is added, so the list holds only replies
    // still owed plus this one.
    replies.erase(
        std::remove_if(replies.begin(), replies.end(),
                       [](const std::shared_ptr<PendingReply>& owed) { return owed->done.load(); }),
        replies.end());
    replies.push_back(pending);
    // The same PendingReply is shared by the sent record and the owed list; its done flag keeps it
    // to a single call.
    engine.sent.emplace_back(channel, std::vector<uint8_t>(message, message + message_size),
                             pending);
  }
  engine.message_sent.notify_all();
  return true;
}

void FlutterDesktopMessengerSendResponse(FlutterDesktopMessengerRef messenger,
                                         const FlutterDesktopMessageResponseHandle* handle,
                                         const uint8_t* data, size_t data_length) {
  // Only the handle is checked, not the thread: a response may come from any thread, as long as
  // that thread holds the messenger lock.
  if (!Enter(messenger, __func__)) return;
  if (!HoldsLock(messenger)) {
    ReportMisuse("response sent without holding the messenger lock");
    return;
  }
  if (!messenger->available) {
    ReportMisuse("response sent after the engine stopped taking responses");
    return;
  }
  // The handle is only an id. For example, with next_response_id at 4, ids 1 to 3 were given out:
  // a repeat on answered id 2 is a second response, while 0 or 7 is unknown.
  const auto id = reinterpret_cast<uintptr_t>(handle);
  std::shared_ptr<velmoran_host::internal::DeliveryState> delivery;
  {
    std::lock_guard<std::mutex> guard(messenger->state);
    auto found = messenger->awaiting_response.find(id);
    if (found != messenger->awaiting_response.end()) {
      // The delivery is taken out and forgotten under the state mutex, and Respond runs after that
      // mutex is released, so it takes only the delivery's own lock.
      delivery = std::move(found->second);
      messenger->awaiting_response.erase(found);
    } else if (id != 0 && id < messenger->next_response_id) {
      ReportMisuse("second response on one response handle");
      return;
    } else {
      ReportMisuse("response on an unknown response handle");
      return;
    }
  }
  delivery->Respond(data, data_length);
}

FlutterDesktopMessengerRef FlutterDesktopMessengerAddRef(FlutterDesktopMessengerRef messenger) {
  // A dead handle is returned unchanged, with no reference added.
  if (!Enter(messenger, __func__)) return messenger;
  ++messenger->references;
  return messenger;
}

void FlutterDesktopMessengerRelease(FlutterDesktopMessengerRef messenger) {
  if (!Enter(messenger, __func__)) return;
  // This may free the messenger, so nothing may touch it afterwards.
  velmoran_host::internal::ReleaseMessenger(messenger);
}

FlutterDesktopMessengerRef FlutterDesktopMessengerLock(FlutterDesktopMessengerRef messenger) {
  if (!Enter(messenger, __func__)) return nullptr;
  // This blocks until the lock is free; the owner is recorded only once the lock is held.
  messenger->lock.lock();
  messenger->lock_owner = std::this_thread::get_id();
  return messenger;
}

void FlutterDesktopMessengerUnlock(FlutterDesktopMessengerRef messenger) {
  if (!Enter(messenger, __func__)) return;
  // An unlock from a thread that does not hold the lock is reported, and the lock stays with its
  // holder.
  if (!HoldsLock(messenger)) {
    ReportMisuse("messenger unlocked by a thread that does not hold its lock");
    return;
  }
  messenger->lock_owner = std::thread::id();
  messenger->lock.unlock();
}

bool FlutterDesktopMessengerIsAvailable(FlutterDesktopMessengerRef messenger) {
  if (!Enter(messenger, __func__)) return false;
  // available is atomic, so it is read here without the state mutex.
  return messenger->available;
}

int64_t FlutterDesktopTextureRegistrarRegisterExternalTexture(
    FlutterDesktopTextureRegistrarRef texture_registrar,
    const FlutterDesktopTextureInfo* texture_info) {
  if (!Enter(texture_registrar, __func__)) return -1;
  // Only the two known texture types are accepted; -1 is the failure id, which is never given out.
  if (texture_info == nullptr || (texture_info->type != kFlutterDesktopPixelBufferTexture &&
                                  texture_info->type != kFlutterDesktopGpuSurfaceTexture)) {
    ReportMisuse("texture registered without a valid texture record");
    return -1;
  }
  auto& engine = *texture_registrar->engine;
  int64_t id = 0;
  {
    std::lock_guard<std::mutex> guard(engine.mutex);
    // Ids count up from 1 per texture registrar, and next_texture_id only grows, so an
    // unregistered id is never handed out again.
    id = texture_registrar->next_texture_id++;
    texture_registrar->textures.emplace(id, *texture_info);
    // The change is recorded for TakeTextureChanges, with the owning registrar so that the change
    // can be told apart per registrar.
    engine.texture_changes.push_back({texture_registrar->registrar, id, true});
  }
  // A registration made off the platform thread nudges that thread's loop so it wakes up; on the
  // platform thread itself no nudge is needed.
  if (!engine.platform_thread.IsCurrent()) engine.platform_thread.Nudge();
  return id;
}

bool FlutterDesktopTextureRegistrarMarkExternalTextureFrameAvailable(
    FlutterDesktopTextureRegistrarRef texture_registrar, int64_t texture_id) {
  if (!Enter(texture_registrar, __func__)) return false;
  std::lock_guard<std::mutex> guard(texture_registrar->engine->mutex);
  // An unknown or unregistered texture returns false, and its counts stay untouched.
  if (texture_registrar->textures.count(texture_id) == 0) return false;
  // operator[] starts a texture's count at 0, so its first mark makes the count 1.
  ++texture_registrar->frames_marked_available[texture_id];
  // Only pixel-buffer textures are pulled; for a GPU surface texture the mark is just counted.
  if (texture_registrar->textures[texture_id].type == kFlutterDesktopPixelBufferTexture) {
    texture_registrar->engine->puller.RequestPull(texture_registrar, texture_id);
  }
  return true;
}

bool FlutterDesktopTextureRegistrarUnregisterExternalTexture(
    FlutterDesktopTextureRegistrarRef texture_registrar, int64_t texture_id,
    FlutterDesktopOnTextureUnregistered callback, void* user_data) {
  if (!Enter(texture_registrar, __func__)) return false;
  auto& engine = *texture_registrar->engine;
  bool known = false;
  {
    std::lock_guard<std::mutex> guard(engine.mutex);
    // The mark count goes with the registration, but the texture's pull record stays, as its field
    // says.
    known = texture_registrar->textures.erase(texture_id) != 0;
    texture_registrar->frames_marked_available.erase(texture_id);
    if (known) engine.texture_changes.push_back({texture_registrar->registrar, texture_id, false});
    // The completion comes once, also for an id the engine did not know, so that whatever the
    // plugin attached to it is released.
    if (callback != nullptr) {
      // The completion is queued while the engine mutex is held, as QueueCompletion requires; it
      // runs later on the puller's thread, not here.
      engine.puller.QueueCompletion({texture_registrar, callback, user_data});
    }
  }
  // An unknown id still gets its completion but returns false, and since nothing changed, the
  // platform thread is not nudged.
  if (known && !engine.platform_thread.IsCurrent()) engine.platform_thread.Nudge();
  return known;
}

}  // extern "C"
