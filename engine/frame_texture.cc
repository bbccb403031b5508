#include "engine/frame_texture.h"

#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

#include "engine/flutter_windows.h"
#include "engine/texture_registrar.h"

namespace velmoran {
namespace internal {

using DrawFunction = void (*)(void* context, uint8_t* rgba, size_t stride);

// What the engine holds on to: the texture's variant (whose address the engine calls back
// with), the three buffers and their roles. The FrameTexture shares it; so does the completion
// of its unregistration, so that nothing the engine may still read is freed before the engine
// is done.
//
// Roles: the back buffer is the publishers' (one at a time, under publish_mutex_), the ready
// buffer holds the latest complete frame, the front buffer is what the engine pulled last. A
// frame is published by swapping back and ready; the engine pulls by swapping ready and front,
// unless the front buffer is still being read (readers > 0). So the buffer being written is
// never one the engine has, and one the engine reads changes role only after its release.
class FrameTextureCore : public std::enable_shared_from_this<FrameTextureCore> {
 public:
  FrameTextureCore()
      : variant_(flutter::PixelBufferTexture([this](size_t, size_t) { return Pull(); })) {
    for (Slot& slot : slots_) slot.core = this;
  }

  // Registers the variant; true when the engine took it.
  bool RegisterWith(flutter::TextureRegistrar* textures) {
    const int64_t id = textures->RegisterTexture(&variant_);
    std::lock_guard<std::mutex> guard(engine_mutex_);
    id_ = id;
    if (id == -1) return false;
    registrar_ = textures;
    live_ = true;
    return true;
  }

  int64_t id() const { return id_; }

  bool Publish(size_t width, size_t height, DrawFunction draw, void* context);
  void Unregister();
  // The registrar is going, from its destruction handler: no call reaches the engine any more,
  // and the engine forgets the texture without a completion. The core may be freed right after:
  // the engine calls nothing set up through a registrar once it has called the registrar's
  // destruction handler, so no pull of this texture is under way or to come.
  void Stop() {
    std::lock_guard<std::mutex> guard(engine_mutex_);
    live_ = false;
    registrar_ = nullptr;
  }

  FrameTexture::Stats stats() const {
    std::lock_guard<std::mutex> guard(state_mutex_);
    return stats_;
  }

 private:
  struct Slot {
    std::vector<uint8_t> pixels;
    FlutterDesktopPixelBuffer record{};
    int readers = 0;  // pulls not yet released
    FrameTextureCore* core = nullptr;
  };

  // The engine's pull, on its raster thread: the latest complete frame, or null before the
  // first.
  const FlutterDesktopPixelBuffer* Pull() {
    std::lock_guard<std::mutex> guard(state_mutex_);
    if (ready_fresh_ && slots_[front_].readers == 0) {
      std::swap(front_, ready_);
      ready_fresh_ = false;
      front_valid_ = true;
      ++stats_.drawn;
    }
    notified_ = false;
    if (!front_valid_) return nullptr;
    Slot& front = slots_[front_];
    ++front.readers;
    return &front.record;
  }

  // The engine is done copying the slot's frame; on its raster thread.
  static void Release(void* context) {
    auto* slot = static_cast<Slot*>(context);
    std::lock_guard<std::mutex> guard(slot->core->state_mutex_);
    --slot->readers;
  }

  flutter::TextureVariant variant_;

  // Guards live_ and registrar_, and is held across every call into the engine, so that when
  // Unregister or Stop returns no call of this texture is still under way there.
  std::mutex engine_mutex_;
  bool live_ = false;
  flutter::TextureRegistrar* registrar_ = nullptr;
  int64_t id_ = -1;

  // One frame written at a time, into slots_[back_]; back_ changes only under it.
  std::mutex publish_mutex_;

  // Guards the roles, the readers, the flags and the counts.
  mutable std::mutex state_mutex_;
  Slot slots_[3];
  int back_ = 0;
  int ready_ = 1;
  int front_ = 2;
  bool ready_fresh_ = false;  // ready holds a frame not pulled yet
  bool front_valid_ = false;  // front holds a frame
  bool notified_ = false;     // a frame-available went out and no pull came since
  FrameTexture::Stats stats_;
};

bool FrameTextureCore::Publish(size_t width, size_t height, DrawFunction draw, void* context) {
  constexpr size_t kMax = std::numeric_limits<size_t>::max();
  if (width != 0 && height > kMax / 4 / width) return false;
  std::lock_guard<std::mutex> publishing(publish_mutex_);
  {
    std::lock_guard<std::mutex> guard(engine_mutex_);
    if (!live_) return false;
  }
  Slot& slot = slots_[back_];
  // Grows the buffer only for a larger frame than it held: at a steady size, no allocation.
  slot.pixels.resize(width * height * 4);
  draw(context, slot.pixels.data(), width * 4);
  slot.record.buffer = slot.pixels.data();
  slot.record.width = width;
  slot.record.height = height;
  slot.record.release_callback = &Release;
  slot.record.release_context = &slot;

  std::lock_guard<std::mutex> guard(engine_mutex_);
  if (!live_) return false;
  bool notify = false;
  {
    std::lock_guard<std::mutex> state(state_mutex_);
    std::swap(back_, ready_);
    if (ready_fresh_) ++stats_.dropped;
    ready_fresh_ = true;
    ++stats_.published;
    notify = !notified_;
    notified_ = true;
  }
  if (notify) registrar_->MarkTextureFrameAvailable(id_);
  return true;
}

void FrameTextureCore::Unregister() {
  std::lock_guard<std::mutex> guard(engine_mutex_);
  if (!live_) return;
  live_ = false;
  // The completion keeps the core, buffers and all, until the engine is done with the texture.
  registrar_->UnregisterTexture(id_, [core = shared_from_this()] {});
  registrar_ = nullptr;
}

void StopFrameTextures(const std::vector<std::weak_ptr<FrameTextureCore>>& textures) {
  for (const std::weak_ptr<FrameTextureCore>& texture : textures) {
    if (std::shared_ptr<FrameTextureCore> core = texture.lock()) core->Stop();
  }
}

}  // namespace internal

std::shared_ptr<FrameTexture> FrameTexture::Register(flutter::PluginRegistrar& registrar) {
  auto core = std::make_shared<internal::FrameTextureCore>();
  if (core->RegisterWith(registrar.GetTextureRegistrar())) registrar.AddFrameTexture(core);
  const int64_t id = core->id();
  return std::shared_ptr<FrameTexture>(new FrameTexture(std::move(core), id));
}

FrameTexture::FrameTexture(std::shared_ptr<internal::FrameTextureCore> core, int64_t id)
    : core_(std::move(core)), id_(id) {}

FrameTexture::~FrameTexture() { Unregister(); }

bool FrameTexture::Publish(const uint8_t* rgba, size_t width, size_t height, size_t stride) {
  const size_t row = width * 4;
  if (width != 0 && row / 4 != width) return false;
  if (stride < row || (rgba == nullptr && width != 0 && height != 0)) return false;
  struct Source {
    const uint8_t* rgba;
    size_t stride;
    size_t row;
    size_t height;
  } source{rgba, stride, row, height};
  return PublishDrawn(
      width, height,
      [](void* context, uint8_t* to, size_t) {
        const Source& from = *static_cast<const Source*>(context);
        if (from.height == 0 || from.row == 0) return;
        if (from.stride == from.row) {
          std::memcpy(to, from.rgba, from.row * from.height);
          return;
        }
        for (size_t y = 0; y < from.height; ++y) {
          std::memcpy(to + y * from.row, from.rgba + y * from.stride, from.row);
        }
      },
      &source);
}

bool FrameTexture::PublishDrawn(size_t width, size_t height, DrawFunction draw, void* context) {
  return core_->Publish(width, height, draw, context);
}

void FrameTexture::Unregister() { core_->Unregister(); }

FrameTexture::Stats FrameTexture::stats() const { return core_->stats(); }

}  // namespace velmoran
