// The color_bars plugin: moving colour bars in a texture, drawn on a worker thread.
//
//   "color_bars"  a method channel of the standard method codec:
//     start {"width": W, "height": H, "fps": F}   each optional (640, 360, 30): W and H from 1
//                   to 4096, F from 1 to 240; registers a texture, starts publishing to it, and
//                   answers its id
//     stop {"id": ID}   stops that texture's thread and unregisters it; answers null
//     stats {"id": ID}  {"published": N, "drawn": N, "dropped": N} of that texture
//   Arguments that do not fit are refused with the error "bad_arguments", an id that names no
//   texture of the plugin with "unknown_texture".

#include "color_bars_plugin.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <utility>

#include <velmoran/sdk.h>

#include "color_bars.h"

namespace color_bars {
namespace {

// The arguments of stop and stats.
struct TextureId {
  int64_t id = 0;
  static constexpr auto Fields() { return std::make_tuple(velmoran::Field("id", &TextureId::id)); }
};

// The answer to stats.
struct Counts {
  int64_t published = 0;
  int64_t drawn = 0;
  int64_t dropped = 0;
  static constexpr auto Fields() {
    return std::make_tuple(velmoran::Field("published", &Counts::published),
                           velmoran::Field("drawn", &Counts::drawn),
                           velmoran::Field("dropped", &Counts::dropped));
  }
};

class ColorBarsPlugin : public flutter::Plugin {
 public:
  explicit ColorBarsPlugin(flutter::PluginRegistrarWindows& registrar)
      : registrar_(registrar), methods_(registrar.GetMessenger(), "color_bars") {
    methods_
        .On("start", [this](const flutter::EncodableValue& arguments) { return Start(arguments); })
        .On("stop",
            [this](const TextureId& texture) -> velmoran::Outcome<void> {
              if (players_.erase(texture.id) == 0) return UnknownTexture(texture.id);
              return {};
            })
        .On("stats", [this](const TextureId& texture) -> velmoran::Outcome<Counts> {
          auto found = players_.find(texture.id);
          if (found == players_.end()) return UnknownTexture(texture.id);
          const velmoran::FrameTexture::Stats stats = found->second->texture().stats();
          return Counts{static_cast<int64_t>(stats.published), static_cast<int64_t>(stats.drawn),
                        static_cast<int64_t>(stats.dropped)};
        });
  }

 private:
  velmoran::Outcome<int64_t> Start(const flutter::EncodableValue& arguments) {
    velmoran::ArgumentReader reader(arguments);
    const int32_t width = reader.Get<int32_t>("width", {1, 4096}, 640);
    const int32_t height = reader.Get<int32_t>("height", {1, 4096}, 360);
    const int32_t fps = reader.Get<int32_t>("fps", {1, 240}, 30);
    if (!reader.ok()) return reader.error();
    std::shared_ptr<velmoran::FrameTexture> texture = velmoran::FrameTexture::Register(registrar_);
    const int64_t id = texture->id();
    if (id == -1) return velmoran::Error{"no_texture", "the engine refused the texture", {}};
    players_[id] = std::make_unique<BarsPlayer>(std::move(texture), static_cast<size_t>(width),
                                                static_cast<size_t>(height), fps);
    return id;
  }

  static velmoran::Error UnknownTexture(int64_t id) {
    return velmoran::Error{"unknown_texture", "no texture of this plugin has that id",
                           flutter::EncodableValue(id)};
  }

  flutter::PluginRegistrarWindows& registrar_;
  velmoran::Methods methods_;
  // The players stop, and their textures go, with the plugin, before its methods.
  std::map<int64_t, std::unique_ptr<BarsPlayer>> players_;
};

}  // namespace
}  // namespace color_bars

void ColorBarsPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
  velmoran::RegisterPlugin<color_bars::ColorBarsPlugin>(registrar);
}
