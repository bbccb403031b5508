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
//
// The library exports its registration function and nothing else, as a plugin library should.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "channel/method_channel.h"
#include "channel/standard_method_codec.h"
#include "codec/encodable_value.h"
#include "engine/flutter_windows.h"
#include "engine/frame_texture.h"
#include "engine/plugin.h"
#include "engine/plugin_registrar.h"
#include "engine/plugin_registrar_manager.h"
#include "engine/texture_registrar.h"

#if defined(_WIN32)
#define TEXTURE_TEST_PLUGIN_EXPORT __declspec(dllexport)
#else
#define TEXTURE_TEST_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

namespace {

using flutter::EncodableMap;
using flutter::EncodableValue;

// The integer under key in the map args, if it is one from 0 to limit.
std::optional<int64_t> Argument(const EncodableValue* args, const char* key, int64_t limit) {
  const auto* map = args == nullptr ? nullptr : std::get_if<EncodableMap>(args);
  if (map == nullptr) return std::nullopt;
  auto found = map->find(EncodableValue(key));
  if (found == map->end()) return std::nullopt;
  std::optional<int64_t> number = found->second.AsInt64();
  if (!number || *number < 0 || *number > limit) return std::nullopt;
  return number;
}

class TextureTestPlugin : public flutter::Plugin {
 public:
  explicit TextureTestPlugin(flutter::PluginRegistrar* registrar)
      : registrar_(registrar),
        channel_(registrar->GetMessenger(), "velmoran_test/texture",
                 &flutter::StandardMethodCodec::GetInstance()) {
    channel_.SetMethodCallHandler(
        [this](const flutter::MethodCall<>& call, std::unique_ptr<flutter::MethodResult<>> result) {
          HandleCall(call, std::move(result));
        });
  }

  ~TextureTestPlugin() override {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  void HandleCall(const flutter::MethodCall<>& call,
                  std::unique_ptr<flutter::MethodResult<>> result) {
    if (call.method() == "none") {
      result->Success(EncodableValue(int64_t{0}));
      return;
    }
    if (call.method() == "echo") {
      result->Success(call.args() != nullptr ? *call.args() : EncodableValue());
      return;
    }
    if (call.method() == "idle") {
      result->Success(EncodableValue(Keep()->id()));
      return;
    }
    if (call.method() == "unregistered") {
      std::shared_ptr<velmoran::FrameTexture> texture = Keep();
      const uint8_t pixel[4] = {1, 2, 3, 4};
      texture->Publish(pixel, 1, 1, 4);
      texture->Unregister();
      result->Success(EncodableValue(texture->id()));
      return;
    }
    if (call.method() == "gpu") {
      gpu_textures_.push_back(std::make_unique<flutter::TextureVariant>(flutter::GpuSurfaceTexture(
          0, [](size_t, size_t) -> const FlutterDesktopGpuSurfaceDescriptor* { return nullptr; })));
      result->Success(EncodableValue(
          registrar_->GetTextureRegistrar()->RegisterTexture(gpu_textures_.back().get())));
      return;
    }
    if (call.method() != "single" && call.method() != "stream") {
      result->NotImplemented();
      return;
    }
    const std::optional<int64_t> width = Argument(call.args(), "width", 4096);
    const std::optional<int64_t> height = Argument(call.args(), "height", 4096);
    if (!width || !height) {
      result->Error("bad_arguments", "width and height from 0 to 4096");
      return;
    }
    const auto w = static_cast<size_t>(*width);
    const auto h = static_cast<size_t>(*height);
    if (call.method() == "single") {
      const std::optional<int64_t> value = Argument(call.args(), "value", 255);
      if (!value) {
        result->Error("bad_arguments", "value from 0 to 255");
        return;
      }
      std::shared_ptr<velmoran::FrameTexture> texture = Keep();
      const std::vector<uint8_t> frame(w * h * 4, static_cast<uint8_t>(*value));
      texture->Publish(frame.data(), w, h, w * 4);
      result->Success(EncodableValue(texture->id()));
    } else {
      std::shared_ptr<velmoran::FrameTexture> texture = Keep();
      threads_.emplace_back([this, texture, w, h] {
        for (uint32_t n = 0; !stop_; ++n) {
          const auto value = static_cast<uint8_t>(n % 256);
          texture->Publish(w, h, [&](uint8_t* rgba, size_t stride) {
            for (size_t y = 0; y < h; ++y) std::fill_n(rgba + y * stride, w * 4, value);
          });
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
      result->Success(EncodableValue(texture->id()));
    }
  }

  std::shared_ptr<velmoran::FrameTexture> Keep() {
    textures_.push_back(velmoran::FrameTexture::Register(*registrar_));
    return textures_.back();
  }

  flutter::PluginRegistrar* registrar_;
  flutter::MethodChannel<> channel_;
  std::vector<std::shared_ptr<velmoran::FrameTexture>> textures_;
  // Registered until the registrar goes, which forgets them before the plugin is destroyed.
  std::vector<std::unique_ptr<flutter::TextureVariant>> gpu_textures_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace

extern "C" TEXTURE_TEST_PLUGIN_EXPORT void VelmoranTextureTestPluginRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar) {
  flutter::PluginRegistrarWindows* windows_registrar =
      flutter::PluginRegistrarManager::GetInstance()->GetRegistrar(registrar);
  windows_registrar->AdoptPlugin(std::make_unique<TextureTestPlugin>(windows_registrar));
}
