#ifndef VELMORAN_ENGINE_FRAME_TEXTURE_H_
#define VELMORAN_ENGINE_FRAME_TEXTURE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/plugin_registrar.h"

namespace velmoran {

namespace internal {
class FrameTextureCore;
// Stops every texture still alive from publishing, as its registrar does when it goes.
void StopFrameTextures(const std::vector<std::weak_ptr<FrameTextureCore>>& textures);
}  // namespace internal

// A pixel-buffer texture that a plugin fills with frames from any thread, for video, cameras,
// screen capture: it keeps three buffers, so that the engine always draws the latest complete
// frame, a frame being written is never the one the engine reads, and a buffer the engine reads
// is not written again before the engine releases it. Buffers are reused: at a steady size
// publishing allocates nothing. While a frame-available is on its way and the engine has not
// pulled, a newer frame replaces the older one without a second notification.
//
// The buffers belong to the texture's core, which the engine holds on to until its unregister
// completion has run; so unregistering, dropping the last reference or destroying the registrar
// while the engine draws is safe. When the registrar goes, its textures stop publishing before
// anything else happens, so nothing reaches an engine being torn down.
//
// Threads: Register on the platform thread; everything else on any thread.
class FrameTexture {
 public:
  // Frames published, drawn (handed to the engine at a pull; a frame pulled again counts once)
  // and dropped (replaced by a newer frame before any pull). published == drawn + dropped, plus
  // one while a frame waits for its pull.
  struct Stats {
    uint64_t published = 0;
    uint64_t drawn = 0;
    uint64_t dropped = 0;
  };

  // Registers a pixel-buffer texture with the registrar's texture registrar. Never null; id() is
  // -1 when the engine refused it, and such a texture publishes nothing.
  static std::shared_ptr<FrameTexture> Register(flutter::PluginRegistrar& registrar);

  // Unregisters the texture, as Unregister does.
  ~FrameTexture();
  FrameTexture(const FrameTexture&) = delete;
  FrameTexture& operator=(const FrameTexture&) = delete;

  // The engine's id of the texture, or -1 when it refused it.
  int64_t id() const { return id_; }

  // Copies one RGBA frame of width x height pixels, whose rows start stride bytes apart (at
  // least width * 4), and tells the engine that a frame is available. False, doing nothing, once
  // the texture is unregistered or its registrar is gone, and for a null rgba or a stride too
  // short.
  bool Publish(const uint8_t* rgba, size_t width, size_t height, size_t stride);

  // Draws one frame of width x height pixels straight into the buffer through
  // fill(uint8_t* rgba, size_t stride), stride being the bytes from one row's start to the
  // next, with no copy, and tells the engine as Publish does. fill runs on the calling thread
  // while no other frame is published; it must not publish or unregister this texture itself.
  template <typename Fill>
  bool Publish(size_t width, size_t height, Fill fill) {
    return PublishDrawn(
        width, height,
        [](void* context, uint8_t* rgba, size_t stride) {
          (*static_cast<Fill*>(context))(rgba, stride);
        },
        &fill);
  }

  // After this the engine gets no new frame and every Publish returns false. The buffers are
  // freed once the engine's unregister completion has run and no reference is left. Calling it
  // again does nothing.
  void Unregister();

  Stats stats() const;

 private:
  using DrawFunction = void (*)(void* context, uint8_t* rgba, size_t stride);

  FrameTexture(std::shared_ptr<internal::FrameTextureCore> core, int64_t id);
  bool PublishDrawn(size_t width, size_t height, DrawFunction draw, void* context);

  std::shared_ptr<internal::FrameTextureCore> core_;
  const int64_t id_;
};

}  // namespace velmoran

#endif  // VELMORAN_ENGINE_FRAME_TEXTURE_H_
