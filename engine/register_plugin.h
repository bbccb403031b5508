#ifndef VELMORAN_ENGINE_REGISTER_PLUGIN_H_
#define VELMORAN_ENGINE_REGISTER_PLUGIN_H_

#include <memory>
#include <type_traits>
#include <utility>

#include "engine/plugin.h"
#include "engine/plugin_registrar.h"
#include "engine/plugin_registrar_manager.h"
#include "engine/registrar_handle.h"

namespace velmoran {

// The body of a plugin's registration function, in one line:
//
//   void MyPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
//     velmoran::RegisterPlugin<MyPlugin>(registrar);
//   }
//
// Constructs a P (a flutter::Plugin) from the registrar of the engine registrar
// (flutter::PluginRegistrarWindows&) followed by arguments, and hands it to that registrar,
// which owns it from then on and destroys it when the engine ends the registrar. Returns the
// plugin, valid until then. Platform thread, like every registration.
template <typename P, typename... Arguments>
P* RegisterPlugin(FlutterDesktopPluginRegistrarRef registrar, Arguments&&... arguments) {
  static_assert(std::is_base_of<flutter::Plugin, P>::value, "P must be a flutter::Plugin");
  flutter::PluginRegistrarWindows* plugin_registrar =
      flutter::PluginRegistrarManager::GetInstance()->GetRegistrar(registrar);
  auto plugin = std::make_unique<P>(*plugin_registrar, std::forward<Arguments>(arguments)...);
  P* adopted = plugin.get();
  plugin_registrar->AdoptPlugin(std::move(plugin));
  return adopted;
}

}  // namespace velmoran

#endif  // VELMORAN_ENGINE_REGISTER_PLUGIN_H_
