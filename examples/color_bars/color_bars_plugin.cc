// The color_bars plugin: moving colour bars in a texture, drawn on a worker thread.
//
//   "color_bars"  a method channel of the standard method codec:
//     start {"width": W, "height": H, "fps": F}   each optional (640, 360, 30): W and H from 1
//                   to 4096, F from 1 to 240; registers a texture, starts publishing to it, and
//                   answers its id
//     stop {"id": ID}   stops that texture's thread and unregisters it; answers null
//     stats {"id": ID}  {"published": N, "drawn": N, "dropped": N} of that texture

#include "color_bars_plugin.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <velmoran/sdk.h>

#include "color_bars.h"

namespace color_bars {
namespace {

using flutter::EncodableMap;
using flutter::EncodableValue;

// Reads the integer argument key of the map args into *number, from low to high; keeps *number
// when it is not there. False, with the error answered, for anything else.
bool ReadArgument(const EncodableValue* args, const char* key, int64_t low, int64_t high,
                  int64_t* number, flutter::MethodResult<>& result) {
  const auto* map = args == nullptr ? nullptr : std::get_if<EncodableMap>(args);
  if (map == nullptr) {
    if (args == nullptr || args->IsNull()) return true;
    result.Error("bad_arguments", "the arguments are a map", *args);
    return false;
  }
  auto found = map->find(EncodableValue(key));
  if (found == map->end()) return true;
  const std::optional<int64_t> value = found->second.AsInt64();
  if (!value || *value < low || *value > high) {
    result.Error("bad_arguments",
                 std::string(key) + " must be an integer from " + std::to_string(low) + " to " +
                     std::to_string(high),
                 found->second);
    return false;
  }
  *number = *value;
  return true;
}

class ColorBarsPlugin : public flutter::Plugin {
 public:
  explicit ColorBarsPlugin(flutter::PluginRegistrar* registrar)
      : registrar_(registrar),
        channel_(registrar->GetMessenger(), "color_bars",
                 &flutter::StandardMethodCodec::GetInstance()) {
    channel_.SetMethodCallHandler(
        [this](const flutter::MethodCall<>& call, std::unique_ptr<flutter::MethodResult<>> result) {
          HandleCall(call, *result);
        });
  }

 private:
  void HandleCall(const flutter::MethodCall<>& call, flutter::MethodResult<>& result) {
    if (call.method() == "start") {
      int64_t width = 640;
      int64_t height = 360;
      int64_t fps = 30;
      if (!ReadArgument(call.args(), "width", 1, 4096, &width, result) ||
          !ReadArgument(call.args(), "height", 1, 4096, &height, result) ||
          !ReadArgument(call.args(), "fps", 1, 240, &fps, result)) {
        return;
      }
      std::shared_ptr<velmoran::FrameTexture> texture =
          velmoran::FrameTexture::Register(*registrar_);
      const int64_t id = texture->id();
      if (id == -1) {
        result.Error("no_texture", "the engine refused the texture");
        return;
      }
      players_[id] = std::make_unique<BarsPlayer>(std::move(texture), static_cast<size_t>(width),
                                                  static_cast<size_t>(height), fps);
      result.Success(EncodableValue(id));
      return;
    }
    if (call.method() == "stop" || call.method() == "stats") {
      int64_t id = -1;
      if (!ReadArgument(call.args(), "id", 0, INT64_MAX, &id, result)) return;
      auto found = players_.find(id);
      if (found == players_.end()) {
        result.Error("unknown_texture", "no texture of this plugin has that id",
                     EncodableValue(id));
        return;
      }
      if (call.method() == "stop") {
        players_.erase(found);
        result.Success();
        return;
      }
      const velmoran::FrameTexture::Stats stats = found->second->texture().stats();
      result.Success(EncodableValue(EncodableMap{
          {EncodableValue("published"), EncodableValue(static_cast<int64_t>(stats.published))},
          {EncodableValue("drawn"), EncodableValue(static_cast<int64_t>(stats.drawn))},
          {EncodableValue("dropped"), EncodableValue(static_cast<int64_t>(stats.dropped))}}));
      return;
    }
    result.NotImplemented();
  }

  flutter::PluginRegistrar* registrar_;
  flutter::MethodChannel<> channel_;
  // The players stop, and their textures go, with the plugin, before the channel.
  std::map<int64_t, std::unique_ptr<BarsPlayer>> players_;
};

}  // namespace
}  // namespace color_bars

void ColorBarsPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
  flutter::PluginRegistrarWindows* plugin_registrar =
      flutter::PluginRegistrarManager::GetInstance()->GetRegistrar(registrar);
  plugin_registrar->AdoptPlugin(std::make_unique<color_bars::ColorBarsPlugin>(plugin_registrar));
}
