#ifndef VELMORAN_ENGINE_PLUGIN_REGISTRAR_H_
#define VELMORAN_ENGINE_PLUGIN_REGISTRAR_H_

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "engine/binary_messenger.h"
#include "engine/flutter_windows.h"
#include "engine/platform_task_runner.h"
#include "engine/plugin.h"
#include "engine/texture_registrar.h"

namespace velmoran::internal {
class FrameTextureCore;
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
// messenger with every handler installed through it; the texture registrar last. Neither
// construction nor destruction sends anything to the engine.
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

// The engine's view of the registrar, or null when the engine has none. Nothing here reads it;
// it is what a plugin would hand back to the engine.
class FlutterView {
 public:
  explicit FlutterView(FlutterDesktopViewRef view) : view_(view) {}
  virtual ~FlutterView() = default;
  FlutterView(const FlutterView&) = delete;
  FlutterView& operator=(const FlutterView&) = delete;

  FlutterDesktopViewRef engine_view() const { return view_; }

 private:
  FlutterDesktopViewRef view_;
};

// The registrar of the Windows embedding, which adds the engine's view.
class PluginRegistrarWindows : public PluginRegistrar {
 public:
  // Builds the registrar, then asks the engine for the view; a null view still gives a view
  // object, holding null.
  explicit PluginRegistrarWindows(FlutterDesktopPluginRegistrarRef registrar);
  // Plugins first, then the view, then the rest as PluginRegistrar does.
  ~PluginRegistrarWindows() override;

  FlutterView* GetView() const { return view_.get(); }

 private:
  std::unique_ptr<FlutterView> view_;
};

}  // namespace flutter

#endif  // VELMORAN_ENGINE_PLUGIN_REGISTRAR_H_
