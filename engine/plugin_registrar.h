#ifndef VELMORAN_ENGINE_PLUGIN_REGISTRAR_H_
#define VELMORAN_ENGINE_PLUGIN_REGISTRAR_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "engine/binary_messenger.h"
#include "engine/flutter_windows.h"
#include "engine/platform_task_runner.h"
#include "engine/plugin.h"
#include "engine/texture_registrar.h"

namespace velmoran {
class WindowProcRegistration;
}  // namespace velmoran
namespace velmoran::internal {
class FrameTextureCore;
class WindowProcDelegates;
}  // namespace velmoran::internal

namespace flutter {

// What plugins reach the engine through, for one engine registrar: the binary messenger and
// the texture registrar bound to it, which it owns, and the plugins registered on it, which it
// owns too, so that they live exactly as long as the registrar; and the task runner of the
// platform thread, which it shares with whoever may hand work over. Registrars are made and
// destroyed by the PluginRegistrarManager only, on the platform thread: the thread that
// registers the plugins.
//
// The frame textures registered through it stop publishing first (engine/frame_texture.h). The
// task runner is closed next, dropping the work still queued for the platform thread
// before anything it could use goes; then the plugins are destroyed, while the messenger and
// the texture registrar still exist, so a plugin's destructor can still use them; then the
// messenger with every handler installed through it; the texture registrar last. Construction
// only asks the engine for the registrar's objects; destruction sends nothing to the engine.
class PluginRegistrar {
 public:
  // Asks the engine for the registrar's messenger, then its texture registrar, and binds to
  // them; the calling thread becomes the platform thread of the task runner. The handle is
  // borrowed and stored unchecked.
  explicit PluginRegistrar(FlutterDesktopPluginRegistrarRef registrar);
  virtual ~PluginRegistrar();
  PluginRegistrar(const PluginRegistrar&) = delete;
  PluginRegistrar& operator=(const PluginRegistrar&) = delete;

  // The same objects for the registrar's whole life; owned by the registrar.
  BinaryMessenger* GetMessenger() const { return messenger_.get(); }
  TextureRegistrar* GetTextureRegistrar() const { return texture_registrar_.get(); }

  // Takes the plugin over: from now on the registrar owns it and destroys it with itself.
  void AdoptPlugin(std::unique_ptr<Plugin> plugin);

  // Any thread: runs function (any function object callable with no arguments, move-only ones
  // too) on the platform thread, at once when called there, otherwise later from the platform
  // thread's message loop, in the order of the calling thread's hand-overs, exactly once, or
  // not at all once the registrar is gone. Never waits for the platform thread. A thread that
  // may outlive the registrar keeps GetTaskRunner() and hands its work to that instead.
  template <typename Function>
  void RunOnPlatformThread(Function&& function) const {
    task_runner_->RunOnPlatformThread(std::forward<Function>(function));
  }
  // The platform thread's task runner, shared: closed, not freed, when the registrar goes.
  const std::shared_ptr<PlatformTaskRunner>& GetTaskRunner() const { return task_runner_; }

  FlutterDesktopPluginRegistrarRef engine_registrar() const { return registrar_; }

  // Platform thread: keeps a frame texture to stop when the registrar goes. Called by
  // velmoran::FrameTexture::Register.
  void AddFrameTexture(std::weak_ptr<velmoran::internal::FrameTextureCore> texture);

 protected:
  // Stops the frame textures, closes the task runner, then destroys every plugin, the one at the
  // highest address first, and leaves the set empty.
  void DestroyPlugins();

 private:
  FlutterDesktopPluginRegistrarRef registrar_;
  std::shared_ptr<PlatformTaskRunner> task_runner_;
  std::unique_ptr<BinaryMessenger> messenger_;
  std::unique_ptr<TextureRegistrar> texture_registrar_;
  // Ordered by address; each plugin at most once.
  std::set<std::unique_ptr<Plugin>> plugins_;
  std::vector<std::weak_ptr<velmoran::internal::FrameTextureCore>> frame_textures_;
};

// The id of one of the engine's views; the implicit view has id 0.
using FlutterViewId = int64_t;

// A view of the engine: its window and the adapter the engine draws it with. Owned by the
// registrar that gave it out. Its getters may be called on any thread.
class FlutterView {
 public:
  // Holds the engine's view handle (null for none); asks the engine nothing.
  explicit FlutterView(FlutterDesktopViewRef view) : view_(view) {}
  virtual ~FlutterView() = default;
  FlutterView(const FlutterView&) = delete;
  FlutterView& operator=(const FlutterView&) = delete;

  // The view's window, a child of the application's top-level window (take its top-level
  // ancestor for that one); null when there is no view.
  HWND GetNativeWindow() const;
  // The adapter the engine draws the view with; null when there is no view, when the engine
  // says none, and when the engine is one that cannot tell (its module lacks the function).
  IDXGIAdapter* GetGraphicsAdapter() const;

  FlutterDesktopViewRef engine_view() const { return view_; }

 private:
  friend class PluginRegistrarWindows;
  FlutterDesktopViewRef view_;
};

// Called for a message of the application's top-level window, before the window's own
// handling: a value means the message is handled, with that result, and nothing after it sees
// the message; nullopt lets it go on.
using WindowProcDelegate =
    std::function<std::optional<LRESULT>(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)>;

// The registrar of the Windows embedding, which adds the engine's views and the top-level
// window's messages.
class PluginRegistrarWindows : public PluginRegistrar {
 public:
  // Builds the registrar, then asks the engine for the view; a null view still gives a view
  // object, holding null.
  explicit PluginRegistrarWindows(FlutterDesktopPluginRegistrarRef registrar);
  // The window procedure delegates leave the engine first (unregistered while the engine still
  // takes messages) and are destroyed, so that no message reaches a plugin being destroyed, and
  // no delegate is registered from then on; then the plugins go, then the views, then the rest
  // as PluginRegistrar does.
  ~PluginRegistrarWindows() override;

  // The engine's implicit view, as the engine gave it when the registrar was made: the same
  // object for the registrar's whole life, holding null when the engine started without a view.
  FlutterView* GetView() const { return view_.get(); }

  // Platform thread: the engine's view of that id, or null when the engine has none of that id
  // now (or cannot tell, being an engine without views by id). Owned by the registrar, which
  // gives the same object for the same id for its whole life; GetView()'s object when it is
  // that view. A view that the engine no longer has holds null from then on, once asked for.
  FlutterView* GetViewById(FlutterViewId view_id) const;

  // Platform thread: adds delegate to those that see the messages of the application's
  // top-level window, after the ones registered before it, from the next message on (also
  // when registered by a delegate while it runs). Returns its id, for unregistering; ids are
  // positive and never reused within the registrar. Returns 0, keeping nothing, with a
  // diagnostic line, when 64 other registrars of this plugin library have delegates already,
  // and once the registrar is being destroyed (from a plugin's destructor, say). A
  // velmoran::WindowProcRegistration (engine/window_proc_registration.h) registers one and
  // unregisters it when it goes.
  //
  // Order: within a registrar, delegates run in the order registered and the first that
  // handles a message ends it. Across registrars (the plugins of one library, or of several
  // libraries, on one engine), each registrar takes its place among the engine's delegates
  // when it registers its first delegate, and keeps it until it is destroyed: the delegates of
  // the registrar that came first all run before those of the next. A delegate runs inside a
  // call from the engine: an exception leaving it ends the process there. A delegate may
  // destroy this registrar (closing the window tears the engine's registrars down): it
  // returns into nothing freed, and no other delegate of the registrar runs after it.
  int RegisterTopLevelWindowProcDelegate(WindowProcDelegate delegate);
  // Platform thread: removes the delegate of that id; it sees no message after this, even
  // when it unregisters itself (or another) while running. An unknown id does nothing, and so
  // does every id once the registrar is being destroyed, its delegates gone already.
  void UnregisterTopLevelWindowProcDelegate(int proc_id);

 private:
  friend class velmoran::WindowProcRegistration;
  // What a WindowProcRegistration holds of this registrar, weakly: this registrar, until its
  // delegates leave as it is destroyed; empty from then on.
  std::weak_ptr<PluginRegistrarWindows*> WindowProcHandle();

  std::unique_ptr<FlutterView> view_;
  // The views by id that the registrar gave out.
  mutable std::map<FlutterViewId, std::unique_ptr<FlutterView>> views_;
  // Made by the first delegate. Its code lives in a translation unit of its own, reached only
  // through RegisterTopLevelWindowProcDelegate and this deleter, so that a plugin that
  // registers no delegate links none of it and imports none of the engine's delegate functions.
  std::unique_ptr<velmoran::internal::WindowProcDelegates,
                  void (*)(velmoran::internal::WindowProcDelegates*)>
      window_proc_delegates_{nullptr, nullptr};
  // Made for the first WindowProcRegistration; the sole owner, reset as the delegates leave.
  std::shared_ptr<PluginRegistrarWindows*> window_proc_handle_;
  // Set as the delegates leave: none is registered after that.
  bool window_procs_closed_ = false;
};

}  // namespace flutter

#endif  // VELMORAN_ENGINE_PLUGIN_REGISTRAR_H_
