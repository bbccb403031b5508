// A plugin library of the tests' own for textures, for the fixture's and velmoran-host's texture
// tests:
//
//   "velmoran_test/texture"  a method channel of the standard method codec:
//     single {"width": W, "height": H, "value": V}
//                 registers a FrameTexture, publishes one W x H frame whose every byte is V
//                 (from 0 to 255) on the platform thread and answers the texture's id
//     stream {"width": W, "height": H}
//                 registers a FrameTexture and answers its id; a thread of the plugin's own
//                 then publishes frame after frame, frame n with every byte n % 256, until
//                 the plugin goes
//     none        answers 0, an id that names no texture
//     echo ARGS   answers its arguments as they are (null without)
//     idle        registers a FrameTexture that publishes nothing and answers its id
//     unregistered
//                 registers a FrameTexture, publishes a 1 x 1 frame, unregisters the texture
//                 and answers the id it had
//     gpu         registers a GPU surface texture, which gives no descriptor, and answers its id
//   W and H are from 0 to 4096; arguments that do not fit are refused with "bad_arguments".
//
// The library exports its registration function and nothing else, as a plugin library should.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "channel/argument_reader.h"
#include "channel/methods.h"
#include "channel/outcome.h"
#include "codec/encodable_value.h"
#include "engine/flutter_windows.h"
#include "engine/frame_texture.h"
#include "engine/plugin.h"
#include "engine/plugin_registrar.h"
#include "engine/register_plugin.h"
#include "engine/texture_registrar.h"

#if defined(_WIN32)
#define TEXTURE_TEST_PLUGIN_EXPORT __declspec(dllexport)
#else
#define TEXTURE_TEST_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

namespace {

class TextureTestPlugin : public flutter::Plugin {
 public:
  explicit TextureTestPlugin(flutter::PluginRegistrarWindows& registrar)
      : registrar_(registrar), methods_(registrar.GetMessenger(), "velmoran_test/texture") {
    methods_
        .On("single",
            [this](const flutter::EncodableValue& arguments) -> velmoran::Outcome<int64_t> {
              velmoran::ArgumentReader reader(arguments);
              const auto width = reader.Get<int32_t>("width", {0, 4096});
              const auto height = reader.Get<int32_t>("height", {0, 4096});
              const auto value = reader.Get<int32_t>("value", {0, 255});
              if (!reader.ok()) return reader.error();
              return Single(static_cast<size_t>(width), static_cast<size_t>(height),
                            static_cast<uint8_t>(value));
            })
        .On("stream",
            [this](const flutter::EncodableValue& arguments) -> velmoran::Outcome<int64_t> {
              velmoran::ArgumentReader reader(arguments);
              const auto width = reader.Get<int32_t>("width", {0, 4096});
              const auto height = reader.Get<int32_t>("height", {0, 4096});
              if (!reader.ok()) return reader.error();
              return Stream(static_cast<size_t>(width), static_cast<size_t>(height));
            })
        .On("none", []() -> velmoran::Outcome<int64_t> { return 0; })
        .On("echo",
            [](const flutter::EncodableValue& arguments)
                -> velmoran::Outcome<flutter::EncodableValue> { return arguments; })
        .On("idle", [this]() -> velmoran::Outcome<int64_t> { return Keep()->id(); })
        .On("unregistered",
            [this]() -> velmoran::Outcome<int64_t> {
              std::shared_ptr<velmoran::FrameTexture> texture = Keep();
              const uint8_t pixel[4] = {1, 2, 3, 4};
              texture->Publish(pixel, 1, 1, 4);
              texture->Unregister();
              return texture->id();
            })
        .On("gpu", [this]() -> velmoran::Outcome<int64_t> {
          gpu_textures_.push_back(
              std::make_unique<flutter::TextureVariant>(flutter::GpuSurfaceTexture(
                  0, [](size_t, size_t) -> const FlutterDesktopGpuSurfaceDescriptor* {
                    return nullptr;
                  })));
          return registrar_.GetTextureRegistrar()->RegisterTexture(gpu_textures_.back().get());
        });
  }

  ~TextureTestPlugin() override {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  int64_t Single(size_t width, size_t height, uint8_t value) {
    std::shared_ptr<velmoran::FrameTexture> texture = Keep();
    const std::vector<uint8_t> frame(width * height * 4, value);
    texture->Publish(frame.data(), width, height, width * 4);
    return texture->id();
  }

  int64_t Stream(size_t width, size_t height) {
    std::shared_ptr<velmoran::FrameTexture> texture = Keep();
    threads_.emplace_back([this, texture, width, height] {
      for (uint32_t n = 0; !stop_; ++n) {
        const auto value = static_cast<uint8_t>(n % 256);
        texture->Publish(width, height, [&](uint8_t* rgba, size_t stride) {
          for (size_t y = 0; y < height; ++y) std::fill_n(rgba + y * stride, width * 4, value);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    return texture->id();
  }

  std::shared_ptr<velmoran::FrameTexture> Keep() {
    textures_.push_back(velmoran::FrameTexture::Register(registrar_));
    return textures_.back();
  }

  flutter::PluginRegistrarWindows& registrar_;
  velmoran::Methods methods_;
  std::vector<std::shared_ptr<velmoran::FrameTexture>> textures_;
  // Registered until the registrar goes, which forgets them before the plugin is destroyed.
  std::vector<std::unique_ptr<flutter::TextureVariant>> gpu_textures_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace

extern "C" TEXTURE_TEST_PLUGIN_EXPORT void VelmoranTextureTestPluginRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar) {
  velmoran::RegisterPlugin<TextureTestPlugin>(registrar);
}
