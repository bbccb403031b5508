#include "engine/plugin_registrar.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "engine/binary_messenger_impl.h"
#include "engine/frame_texture.h"
#include "engine/texture_registrar_impl.h"

namespace flutter {

PluginRegistrar::PluginRegistrar(FlutterDesktopPluginRegistrarRef registrar)
    : registrar_(registrar), task_runner_(PlatformTaskRunner::CreateForCurrentThread()) {
  messenger_ = std::make_unique<BinaryMessengerImpl>(
      FlutterDesktopPluginRegistrarGetMessenger(registrar_), task_runner_);
  texture_registrar_ = std::make_unique<TextureRegistrarImpl>(
      FlutterDesktopRegistrarGetTextureRegistrar(registrar_));
}

PluginRegistrar::~PluginRegistrar() {
  DestroyPlugins();
  // The messenger goes before the texture registrar, with every handler installed through it.
  messenger_.reset();
}

void PluginRegistrar::AdoptPlugin(std::unique_ptr<Plugin> plugin) {
  plugins_.insert(std::move(plugin));
}

void PluginRegistrar::AddFrameTexture(std::weak_ptr<velmoran::internal::FrameTextureCore> texture) {
  frame_textures_.erase(std::remove_if(frame_textures_.begin(), frame_textures_.end(),
                                       [](const auto& kept) { return kept.expired(); }),
                        frame_textures_.end());
  frame_textures_.push_back(std::move(texture));
}

void PluginRegistrar::DestroyPlugins() {
  velmoran::internal::StopFrameTextures(frame_textures_);
  frame_textures_.clear();
  task_runner_->Close();
  // Each plugin is taken out of the set before it is destroyed, so that its destructor may use
  // the registrar, even adopt another plugin, without touching a set in the middle of a change.
  while (!plugins_.empty()) {
    auto node = plugins_.extract(std::prev(plugins_.end()));
    node.value().reset();
  }
}

PluginRegistrarWindows::PluginRegistrarWindows(FlutterDesktopPluginRegistrarRef registrar)
    : PluginRegistrar(registrar),
      view_(std::make_unique<FlutterView>(FlutterDesktopPluginRegistrarGetView(registrar))) {}

PluginRegistrarWindows::~PluginRegistrarWindows() {
  // The delegates leave the engine before anything they may use goes; a plugin that
  // unregisters its delegates in its destructor then finds none left, which does nothing, and
  // one that registers a delegate there is refused, so that no id is handed out twice and no
  // plugin being destroyed gets a message.
  window_procs_closed_ = true;
  window_proc_handle_.reset();
  window_proc_delegates_.reset();
  DestroyPlugins();
  views_.clear();
  view_.reset();
}

}  // namespace flutter
